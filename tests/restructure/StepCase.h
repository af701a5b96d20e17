// One row of a restructuring step table: the step runs on the input document and must leave
// exactly the expected document and result behind.
#ifndef GLTF2TO1_TESTS_RESTRUCTURE_STEPCASE_H
#define GLTF2TO1_TESTS_RESTRUCTURE_STEPCASE_H

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "json/KLString.h"
#include "json/MyJson.h"

using Step = std::function<bool(CMyJsonObj&, CKLString&)>;

struct StepCase {
    const char* name;
    Step step;
    const char* input;
    // Compact JSON of the document afterwards; null means "exactly the input".
    const char* expected;
    // The message a failing step writes; empty for a step that must succeed.
    std::string message;
};

inline std::ostream& operator<<(std::ostream& out, const StepCase& row) { return out << row.name; }

inline std::string CaseName(const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; }

// A failure message formatted as the steps format it.
inline std::string Formatted(const char* pattern, const char* argument) {
    CKLString text;
    text.Format(pattern, argument);
    return text.Bytes();
}
inline std::string Formatted(const char* pattern, int argument) {
    CKLString text;
    text.Format(pattern, argument);
    return text.Bytes();
}

// Steps that cannot fail, as table steps.
inline Step Always(void (*step)(CMyJsonObj&)) {
    return [step](CMyJsonObj& document, CKLString&) {
        step(document);
        return true;
    };
}

inline void RunStepCase(const StepCase& row) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(row.input)) << document.GetErrMsg().GetString();
    const std::string before = document.CreateJson(false).Bytes();
    // A step writes its message only when it fails, and then replaces what was there.
    CKLString message("earlier text");
    const bool result = row.step(document, message);
    if (row.message.empty()) {
        EXPECT_TRUE(result);
        EXPECT_EQ(message.Bytes(), "earlier text");
    } else {
        EXPECT_FALSE(result);
        EXPECT_EQ(message.Bytes(), row.message);
    }
    EXPECT_EQ(document.CreateJson(false).Bytes(), row.expected != nullptr ? std::string(row.expected) : before);
}

#endif
