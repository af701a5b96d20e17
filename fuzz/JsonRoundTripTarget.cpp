// CMyJsonObj::Load and CreateJson: whatever loads, serialises to text that loads again and
// serialises to the same text, compact and pretty alike.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzChecks.h"
#include "json/MyJson.h"

// The first compact text is the reference for every later comparison. The input itself cannot be,
// since spacing alone may make it differ from what is written back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMyJsonObj doc;
    if (!doc.Load(reinterpret_cast<const char*>(data), size)) {
        FUZZ_CHECK(!doc.GetErrMsg().IsEmpty(), "a failed Load gave no message");
        // A refused document must also be left empty, so a caller cannot pick up members read
        // before the error.
        FUZZ_CHECK(doc.ValueCount() == 0, "a failed Load left %d members", doc.ValueCount());
        return 0;
    }
    std::string compact;
    doc.CreateJson(false, compact);
    CMyJsonObj again;
    FUZZ_CHECK(again.Load(compact.data(), compact.size()), "the compact output does not load again: %s",
               again.GetErrMsg().GetString());
    std::string compactAgain;
    again.CreateJson(false, compactAgain);
    // Loading alone could hide a value that shifts slightly on each pass; comparing the texts
    // exposes it.
    FUZZ_CHECK(compactAgain == compact, "the compact output changed on a second round trip");

    std::string pretty;
    doc.CreateJson(true, pretty);
    CMyJsonObj fromPretty;
    FUZZ_CHECK(fromPretty.Load(pretty.data(), pretty.size()), "the pretty output does not load again: %s",
               fromPretty.GetErrMsg().GetString());
    std::string compactFromPretty;
    // Written compactly so that indentation drops out and only content is compared.
    fromPretty.CreateJson(false, compactFromPretty);
    FUZZ_CHECK(compactFromPretty == compact, "the pretty output loads to a different document");

    // A deep copy serialises like its original.
    CMyJsonObj* copy = doc.Clone();
    std::string copied;
    copy->CreateJson(false, copied);
    // The caller owns the clone. Its text is taken before the delete, so the check needs only the
    // strings.
    delete copy;
    FUZZ_CHECK(copied == compact, "a clone serialises differently from its original");
    return 0;
}
