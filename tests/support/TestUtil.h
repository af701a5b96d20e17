// Small helpers shared by the test programs: file bytes, readable GBK, JSON fixtures.
#ifndef GLTF2TO1_TESTS_SUPPORT_TESTUTIL_H
#define GLTF2TO1_TESTS_SUPPORT_TESTUTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/MyJson.h"

namespace testutil {

// The whole file; false (bytes emptied) when it cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes);

// GBK text as UTF-8, so gtest prints library messages readably. Bytes that are not GBK
// appear as \xNN.
std::string GbkToUtf8(const std::string& gbk);

// Loads `text` into `document`; use as ASSERT_TRUE(testutil::LoadJson(doc, text)). The
// failure names the parser's message.
::testing::AssertionResult LoadJson(CMyJsonObj& document, const std::string& text);

}  // namespace testutil

#endif
