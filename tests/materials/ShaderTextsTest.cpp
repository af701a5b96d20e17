// The built-in texts are stored byte for byte: their lengths and digests are fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "MaterialsTestSupport.h"
#include "materials/ShaderTexts.h"

namespace {

uint64_t Fnv1a64(const char* text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char* p = text; *p; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

struct TextCase {
    const char* name;
    const char* text;
    size_t length;
    uint64_t digest;  // FNV-1a 64 of the published text
};

// Rows print by name in test failures.
void PrintTo(const TextCase& row, std::ostream* os) { *os << row.name; }

const TextCase kTextCases[] = {
    {"Template", kBuiltInTechniqueTemplate, 649, 0x9615468bf40cb34cull},
    {"GlslVertexTextured", kGlslVertexTextured, 194, 0xc6c7b03193f6f118ull},
    {"GlslVertexConstantColor", kGlslVertexConstantColor, 131, 0xe2ae711174e4c736ull},
    {"GlslFragmentTextured", kGlslFragmentTextured, 108, 0x4eeb98dfa88cd908ull},
    {"GlslFragmentAlphaMask", kGlslFragmentAlphaMask, 184, 0x6fa071a7e1721e93ull},
    {"GlslFragmentConstantColor", kGlslFragmentConstantColor, 71, 0x4bc82589d389fe43ull},
    {"HlslVertexTextured", kHlslVertexTextured, 411, 0xd73809bcf362e3d1ull},
    {"HlslVertexConstantColor", kHlslVertexConstantColor, 442, 0xabc07b455f32af5dull},
    {"HlslPixelTextured", kHlslPixelTextured, 195, 0x1e74c1e5ba919678ull},
    {"HlslPixelAlphaMask", kHlslPixelAlphaMask, 271, 0x343fa84955427e51ull},
    {"HlslPixelConstantColor", kHlslPixelConstantColor, 148, 0x54db5a091a333412ull},
};

class ShaderTextsTest : public testing::TestWithParam<TextCase> {};

TEST_P(ShaderTextsTest, StoredByteForByte) {
    const TextCase& row = GetParam();
    const size_t length = std::strlen(row.text);
    EXPECT_EQ(length, row.length);
    ASSERT_GT(length, 0u);
    EXPECT_NE(row.text[length - 1], '\n');
    EXPECT_EQ(std::string(row.text).find('\r'), std::string::npos);
    EXPECT_EQ(Fnv1a64(row.text), row.digest);
}

INSTANTIATE_TEST_SUITE_P(Texts, ShaderTextsTest, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(ShaderTextsTest, TexturedPixelShaderEntryLine) {
    const std::string text = kHlslPixelTextured;
    size_t start = 0;
    for (int line = 1; line < 6; ++line) start = text.find('\n', start) + 1;
    const std::string sixth = text.substr(start, text.find('\n', start) - start);
    EXPECT_EQ(sixth, "float4 PS(PS_INPUT In) : COLOR   {  float4 baseColour = tex2D(u_tex, In.uv);");
}

TEST(ShaderTextsTest, TemplateIsTabIndentedAndParses) {
    const std::string text = kBuiltInTechniqueTemplate;
    EXPECT_EQ(text.substr(0, 4), "{\n\t\"");
    EXPECT_EQ(text.find("  "), std::string::npos);
    auto document = LoadDocument(text);
    EXPECT_EQ(document->ValueCount(), 4);
}

}  // namespace
