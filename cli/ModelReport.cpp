/*
 * Builds the JSON report of one model run in a CMyJsonObj and returns it as text ending in a
 * newline; `converted` alone decides the two counts and whether the failures array gets its single
 * entry.
 */
#include "cli/ModelReport.h"

#include <cmath>

#include "cli/Report.h"
#include "json/MyJson.h"

std::string ModelReportJson(const std::string& input, bool converted, const ModelFileOutcome& outcome,
                            const std::string& error, double seconds) {
    CMyJsonObj report;
    report.AddItem("converted", converted ? 1 : 0);
    report.AddItem("failed", converted ? 0 : 1);
    report.AddItem("bytesIn", static_cast<int64_t>(outcome.m_nBytesIn));
    report.AddItem("bytesOut", static_cast<int64_t>(outcome.m_nBytesOut));
    // Rounded to whole milliseconds: 1.23456 becomes 1235 / 1000 = 1.235.
    report.AddItem("seconds", std::round(seconds * 1000) / 1000);
    report.AddItem("input", ValidUtf8(input));
    if (!outcome.m_strOutput.empty()) {
        report.AddItem("output", ValidUtf8(outcome.m_strOutput));
        report.AddItem("format", outcome.m_container == OutputContainer::B3dm ? "b3dm" : "glb");
    }
    // Added before its entry is known, so a successful run still has the key, with an empty array.
    CMyJsonValue* failures = CMyJsonValue::NewArray();
    report.AddItem("failures", failures);
    if (!converted) {
        CMyJsonObj* entry = new CMyJsonObj();
        entry->AddItem("path", ValidUtf8(input));
        entry->AddItem("message", ValidUtf8(error));
        failures->AddValueToArr(CMyJsonValue::Adopting(entry), -1);
    }
    std::string text;
    report.CreateJson(true, text);
    text += '\n';
    return text;
}
