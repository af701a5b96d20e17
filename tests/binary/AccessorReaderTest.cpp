/*
 * Checks how CB3DMAccessor turns an accessor in a JSON document into a data pointer, stride and
 * element count, and when it must leave the pointer null. A table drives the main test: each row
 * is assembled into a document, a body of exact length and at times one appended record, and the
 * reader's fields are then compared with the row. Where data is located, its whole range is also
 * read. Separate tests cover lookup by identifier, the buffer view's name, release of owned
 * memory, and the type and size helpers the main test relies on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "binary/Binary.h"

namespace {

// One accessor "a" over one buffer view "v" (or over an appended block for "v").
struct ReaderRow {
    // GoogleTest takes this as the last part of the test name, so it must be unique in the table
    // and hold only letters, digits and underscores.
    const char* name;
    const char* accessor;    // JSON object of accessor "a"
    const char* view;        // JSON object of buffer view "v"; null: no such view
    uint64_t bodyLength;     // the body is exactly this long, so ASan sees any overread
    // When set, dataAt counts from the start of this record's block instead of the body.
    const char* recordId;    // identifier of one appended record; null: empty list
    int32_t recordLength;
    // A negative value ends the test before the stride is compared, so rows without data can leave
    // stride at 0.
    int64_t dataAt;          // expected m_pData as an offset into the body (or the block); -1: null
    // -1 when no offset could be taken, as with an unknown view or a negative accessor offset. A
    // negative offset in the view itself is kept: -4 stays -4.
    int32_t viewOffset;
    int32_t type;
    // 0 when the member is missing or the type name was not recognised; an unsupported code such
    // as 5124 is kept as read.
    int32_t componentType;
    // Also 0 when the type or component type is missing, even if the document gives a count.
    // Values beyond the 32-bit range saturate, so 1e30 becomes 2147483647.
    int32_t count;
    int32_t stride;          // expected m_nByteStride when data is located
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReaderRow; without it a failing row is printed as raw bytes.
void PrintTo(const ReaderRow& row, std::ostream* out) { *out << row.name; }

// Values are positional, so a change in the field order of ReaderRow must be repeated in each row.
// Many rows sit on a boundary. In the first, 12 + 2 * 12 = 36 fills the view and 100 + 36 = 136
// fills the body. CountWrapsIn32Bits needs 268435457 * 16 = 4294967312 bytes, which cut to 32 bits
// would be 16 and seem to fit in 64. StrideShortensPastView needs 2 * 24 + 12 = 60 of 48 bytes,
// though three packed elements would take only 36.
const ReaderRow kReaderRows[] = {
    // Located data.
    {"ViewPlusAccessorOffset", R"({"bufferView":"v","byteOffset":12,"componentType":5126,"count":2,"type":"VEC3"})",
     R"({"byteOffset":100,"byteLength":36})", 136, nullptr, 0, 112, 100, 2, 5126, 2, 12},
    {"TypeNameIgnoresCase", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"vec3"})",
     R"({"byteOffset":0,"byteLength":12})", 12, nullptr, 0, 0, 0, 2, 5126, 1, 12},
    {"LastElementEndsAtViewEnd", R"({"bufferView":"v","byteOffset":12,"componentType":5123,"count":12,"type":"SCALAR"})",
     R"({"byteOffset":4,"byteLength":36})", 40, nullptr, 0, 16, 4, 0, 5123, 12, 2},
    {"MissingCountIsZeroAndLocated", R"({"bufferView":"v","byteOffset":4,"componentType":5126,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":12})", 12, nullptr, 0, 4, 0, 2, 5126, 0, 12},
    {"ByteStrideFromView", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":2,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":36,"byteStride":24})", 36, nullptr, 0, 0, 0, 2, 5126, 2, 24},
    {"ByteStrideZeroMeansPacked", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":3,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":36,"byteStride":0})", 36, nullptr, 0, 0, 0, 2, 5126, 3, 12},
    {"ByteStride255", R"({"bufferView":"v","byteOffset":0,"componentType":5121,"count":2,"type":"SCALAR"})",
     R"({"byteOffset":0,"byteLength":256,"byteStride":255})", 256, nullptr, 0, 0, 0, 0, 5121, 2, 255},
    {"MatrixElement", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"MAT4"})",
     R"({"byteOffset":0,"byteLength":64})", 64, nullptr, 0, 0, 0, 6, 5126, 1, 64},
    {"AppendedBlockIgnoresAccessorOffset",
     R"({"bufferView":"v","byteOffset":12,"componentType":5126,"count":2,"type":"VEC3"})",
     R"({"byteLength":24})", 0, "v", 24, 0, 0, 2, 5126, 2, 12},
    {"AppendedBlockFoundIgnoringCase", R"({"bufferView":"v","byteOffset":0,"componentType":5123,"count":3,"type":"SCALAR"})",
     nullptr, 0, "V", 6, 0, 0, 0, 5123, 3, 2},
    {"AppendedBlockIsPackedWhateverTheViewSays",
     R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":2,"type":"VEC3"})",
     R"({"byteLength":24,"byteStride":32})", 0, "v", 24, 0, 0, 2, 5126, 2, 12},
    {"CountZeroAtViewEnd", R"({"bufferView":"v","byteOffset":8,"componentType":5126,"count":0,"type":"VEC2"})",
     R"({"byteOffset":0,"byteLength":8})", 8, nullptr, 0, 8, 0, 1, 5126, 0, 8},

    // Not located: the document says too little.
    {"UnknownTypeReadsNothingElse", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":3,"type":"VEC5"})",
     R"({"byteOffset":0,"byteLength":36})", 36, nullptr, 0, -1, 0, -1, 0, 0, 0},
    {"TypeNotAString", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":3,"type":3})",
     R"({"byteOffset":0,"byteLength":36})", 36, nullptr, 0, -1, 0, -1, 0, 0, 0},
    {"NoComponentTypeNoCount", R"({"bufferView":"v","byteOffset":0,"count":3,"type":"SCALAR"})",
     R"({"byteOffset":0,"byteLength":36})", 36, nullptr, 0, -1, 0, 0, 0, 0, 0},
    {"UnknownComponentType", R"({"bufferView":"v","byteOffset":0,"componentType":5124,"count":3,"type":"SCALAR"})",
     R"({"byteOffset":0,"byteLength":36})", 36, nullptr, 0, -1, 0, 0, 5124, 3, 0},
    {"AccessorWithoutByteOffset", R"({"bufferView":"v","componentType":5126,"count":1,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":12})", 12, nullptr, 0, -1, -1, 2, 5126, 1, 0},
    {"BufferViewNotAString", R"({"bufferView":0,"byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":12})", 12, nullptr, 0, -1, -1, 2, 5126, 1, 0},
    {"NoSuchView", R"({"bufferView":"w","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":12})", 12, nullptr, 0, -1, -1, 2, 5126, 1, 0},
    {"ViewWithoutByteOffset", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"})",
     R"({"byteLength":12})", 12, nullptr, 0, -1, -1, 2, 5126, 1, 0},
    {"ViewWithoutByteLength", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"})",
     R"({"byteOffset":0})", 12, nullptr, 0, -1, 0, 2, 5126, 1, 0},
    {"NegativeViewOffsetIsKept", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"})",
     R"({"byteOffset":-4,"byteLength":12})", 12, nullptr, 0, -1, -4, 2, 5126, 1, 0},
    {"NegativeAccessorOffset", R"({"bufferView":"v","byteOffset":-4,"componentType":5126,"count":1,"type":"VEC3"})",
     R"({"byteOffset":4,"byteLength":12})", 16, nullptr, 0, -1, -1, 2, 5126, 1, 0},
    {"NegativeCount", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":-1,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":12})", 12, nullptr, 0, -1, 0, 2, 5126, -1, 0},

    // Not located: the elements would reach outside.
    {"ViewOneBytePastBody", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"})",
     R"({"byteOffset":100,"byteLength":37})", 136, nullptr, 0, -1, 100, 2, 5126, 1, 0},
    {"ViewStartsPastBody", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":0,"type":"VEC3"})",
     R"({"byteOffset":137,"byteLength":0})", 136, nullptr, 0, -1, 137, 2, 5126, 0, 0},
    {"LastElementOneBytePastView", R"({"bufferView":"v","byteOffset":13,"componentType":5126,"count":2,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":36})", 100, nullptr, 0, -1, 0, 2, 5126, 2, 0},
    {"AccessorOffsetPastViewWithCountZero",
     R"({"bufferView":"v","byteOffset":9,"componentType":5126,"count":0,"type":"VEC2"})",
     R"({"byteOffset":0,"byteLength":8})", 16, nullptr, 0, -1, 0, 1, 5126, 0, 0},
    {"CountWrapsIn32Bits", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":268435457,"type":"VEC4"})",
     R"({"byteOffset":0,"byteLength":64})", 64, nullptr, 0, -1, 0, 3, 5126, 268435457, 0},
    {"CountSaturates", R"({"bufferView":"v","byteOffset":0,"componentType":5121,"count":1e30,"type":"SCALAR"})",
     R"({"byteOffset":0,"byteLength":64})", 64, nullptr, 0, -1, 0, 0, 5121, 2147483647, 0},
    {"HugeViewOffset", R"({"bufferView":"v","byteOffset":0,"componentType":5121,"count":1,"type":"SCALAR"})",
     R"({"byteOffset":4294967296,"byteLength":1})", 64, nullptr, 0, -1, 2147483647, 0, 5121, 1, 0},
    {"StrideShortensPastView", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":3,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":48,"byteStride":24})", 48, nullptr, 0, -1, 0, 2, 5126, 3, 0},
    {"StrideBelowElementSize", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":2,"type":"VEC3"})",
     R"({"byteOffset":0,"byteLength":36,"byteStride":8})", 36, nullptr, 0, -1, 0, 2, 5126, 2, 0},
    {"StrideAbove255", R"({"bufferView":"v","byteOffset":0,"componentType":5121,"count":2,"type":"SCALAR"})",
     R"({"byteOffset":0,"byteLength":512,"byteStride":256})", 512, nullptr, 0, -1, 0, 0, 5121, 2, 0},
    {"NegativeStride", R"({"bufferView":"v","byteOffset":0,"componentType":5121,"count":2,"type":"SCALAR"})",
     R"({"byteOffset":0,"byteLength":512,"byteStride":-4})", 512, nullptr, 0, -1, 0, 0, 5121, 2, 0},
    {"AppendedBlockTooShort", R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":2,"type":"VEC3"})",
     nullptr, 0, "v", 23, -1, 0, 2, 5126, 2, 0},
};

// Holds no state; it only ties the row type to the test, which builds a fresh document, body and
// list for each row.
class AccessorReader : public ::testing::TestWithParam<ReaderRow> {};

// The scalar fields are compared for rejected rows too, which pins down how far the reader gets
// before it gives up on the data.
TEST_P(AccessorReader, LocatesOnlyWhatLiesInside) {
    const ReaderRow& row = GetParam();
    std::string text = std::string(R"({"accessors":{"a":)") + row.accessor + "}";
    // A null view leaves out the whole bufferViews member, not just "v", so such a row can find
    // data only through the appended record.
    if (row.view) text += std::string(R"(,"bufferViews":{"v":)") + row.view + "}";
    text += "}";
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, text));

    std::vector<unsigned char> bodyBytes(static_cast<size_t>(row.bodyLength));
    // Since 7 is odd, the values repeat only after 256 bytes, so neighbouring positions never hold
    // the same value.
    for (size_t i = 0; i < bodyBytes.size(); ++i) bodyBytes[i] = static_cast<unsigned char>(i * 7 + 1);
    const BinaryBody body{bodyBytes.data(), row.bodyLength};
    AppendedDataList list;
    // Remembers the block's address for the pointer check below, after the record has been handed
    // to the list.
    const unsigned char* block = nullptr;
    if (row.recordId) {
        // Allocated at exactly recordLength bytes, so that reading past a short block (23 bytes
        // where 24 are needed) is caught as it is for the body.
        unsigned char* bytes = new unsigned char[static_cast<size_t>(row.recordLength)];
        for (int32_t i = 0; i < row.recordLength; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
        block = bytes;
        list.Append(new AppendedData(row.recordId, FindBufferView(document, "v"), bytes, row.recordLength));
    }

    const CB3DMAccessor reader(document, body, list, "a");
    // Compares addresses, not contents: the reader refers to the document's own node, so the
    // document has to outlive it.
    EXPECT_EQ(reader.m_pAccessor, FindAccessor(document, "a"));
    EXPECT_STREQ(reader.m_strAccessorId, "a");
    EXPECT_EQ(reader.m_nViewOffset, row.viewOffset);
    EXPECT_EQ(reader.m_nType, row.type);
    EXPECT_EQ(reader.m_nComponentType, row.componentType);
    EXPECT_EQ(reader.m_nCount, row.count);
    // The data lies inside the vector or the record's block and the accessor inside the document.
    // A set flag would make the reader release memory that has another owner.
    EXPECT_FALSE(reader.m_bOwnData);
    EXPECT_FALSE(reader.m_bOwnAccessor);
    if (row.dataAt < 0) {
        EXPECT_EQ(reader.m_pData, nullptr);
        return;
    }
    const unsigned char* base = row.recordId ? block : bodyBytes.data();
    // Stops the test on a mismatch, because the code below reads through this pointer.
    ASSERT_EQ(reader.m_pData, base + row.dataAt);
    EXPECT_EQ(reader.m_nByteStride, row.stride);
    // Touch every byte the reader vouches for: under ASan a range that is one byte too long
    // shows up here even when the pointer is right.
    const size_t elementSize = static_cast<size_t>(ComponentsOfType(row.type) * ComponentSize(row.componentType));
    // The last element needs its own size, not a full stride: count 2, stride 24 and element size
    // 12 give 24 + 12 = 36, not 48. Zero is handled apart because count - 1 would turn into a huge
    // size_t.
    const size_t needed = row.count == 0 ? 0 : static_cast<size_t>(row.count - 1) * row.stride + elementSize;
    std::vector<unsigned char> copy(needed);
    // With nothing to copy, the vector's data() may be null, which memcpy does not allow even for
    // a length of zero.
    if (needed > 0) std::memcpy(copy.data(), reader.m_pData, needed);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), base + row.dataAt));
}

// Names each case after its row instead of its index, so a single row can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Rows, AccessorReader, ::testing::ValuesIn(kReaderRows),
                         [](const ::testing::TestParamInfo<ReaderRow>& info) { return std::string(info.param.name); });

// The node "n" exists but is a number, which has to count as missing just like an absent name.
TEST(AccessorReaderLookup, MissingAccessorLeavesEverythingInitial) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"accessors":{"a":{"type":"VEC3"},"n":5}})"));
    const AppendedDataList list;
    // "A" differs from the existing "a" only in case: accessor identifiers are matched exactly,
    // while type names and appended identifiers ignore case.
    for (const char* id : {"b", "n", "", "A"}) {
        const CB3DMAccessor reader(document, BinaryBody{}, list, id);
        EXPECT_EQ(reader.m_pAccessor, nullptr) << id;
        EXPECT_TRUE(reader.m_strAccessorId.IsEmpty()) << id;
        EXPECT_EQ(reader.m_nType, -1) << id;
        EXPECT_EQ(reader.m_nViewOffset, -1) << id;
        EXPECT_EQ(reader.GetBufferViewId(), nullptr) << id;
    }
    const CB3DMAccessor nullId(document, BinaryBody{}, list, nullptr);
    EXPECT_EQ(nullId.m_pAccessor, nullptr);
}

TEST(AccessorReaderLookup, AccessorIdIsOneMemberNameNotAPath) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"accessors":{"x":{"y":{"type":"VEC2"}},"x\\y":{"type":"VEC4"}}})"));
    // The temporary list is gone after this statement, so only fields taken from the document may
    // be examined afterwards.
    const CB3DMAccessor reader(document, BinaryBody{}, AppendedDataList(), "x\\y");
    ASSERT_NE(reader.m_pAccessor, nullptr);
    EXPECT_EQ(reader.m_nType, 3);
}

TEST(AccessorReaderLookup, GetBufferViewIdIsTheDocumentsText) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"accessors":{"a":{"bufferView":"v7"},"b":{"bufferView":7}}})"));
    const AppendedDataList list;
    const CB3DMAccessor named(document, BinaryBody{}, list, "a");
    EXPECT_STREQ(named.GetBufferViewId(), "v7");
    const CB3DMAccessor numbered(document, BinaryBody{}, list, "b");
    // The number 7 is not converted to the text "7"; a bufferView that is not a string gives null.
    EXPECT_EQ(numbered.GetBufferViewId(), nullptr);
}

// Contains no expectations: it fails only through a leak or a bad release noticed at run time.
TEST(AccessorReaderLookup, OwnedAccessorAndDataAreReleasedThroughTheBase) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"accessors":{"a":{"type":"SCALAR"}}})"));
    CB3DMAccessor* reader = new CB3DMAccessor(document, BinaryBody{}, AppendedDataList(), "a");
    // The pointer overwritten here belongs to the document, which still frees that node, so
    // replacing it loses nothing.
    reader->m_pAccessor = new CMyJsonObj();
    reader->m_bOwnAccessor = true;
    reader->m_pData = new unsigned char[16];
    reader->m_bOwnData = true;
    delete reader;  // LeakSanitizer reports the two blocks if the destructor forgets them
}

// The position in both arrays is the type code, so their order matters. VEC4 and MAT2 both have 4
// components, which means a code cannot be recovered from a component count.
TEST(AccessorTypeNames, CodesComponentsAndSizes) {
    const char* const names[] = {"SCALAR", "VEC2", "VEC3", "VEC4", "MAT2", "MAT3", "MAT4"};
    const int components[] = {1, 2, 3, 4, 4, 9, 16};
    for (int code = 0; code < 7; ++code) {
        EXPECT_EQ(AccessorTypeCode(names[code]), code);
        EXPECT_EQ(ComponentsOfType(code), components[code]);
    }
    EXPECT_EQ(AccessorTypeCode("Mat4"), 6);
    // A mere prefix of a known name is not accepted.
    EXPECT_EQ(AccessorTypeCode("VEC"), -1);
    EXPECT_EQ(AccessorTypeCode(""), -1);
    EXPECT_EQ(AccessorTypeCode(nullptr), -1);
    // Codes outside 0 to 6 give 0 components, including the -1 that AccessorTypeCode returns for
    // an unknown name.
    EXPECT_EQ(ComponentsOfType(-1), 0);
    EXPECT_EQ(ComponentsOfType(7), 0);
    EXPECT_EQ(ComponentSize(5120), 1);
    EXPECT_EQ(ComponentSize(5121), 1);
    EXPECT_EQ(ComponentSize(5122), 2);
    EXPECT_EQ(ComponentSize(5123), 2);
    EXPECT_EQ(ComponentSize(5125), 4);
    EXPECT_EQ(ComponentSize(5126), 4);
    // Code 0 still gives 4, so a nonzero size does not show that a component type is supported.
    // The UnknownComponentType row checks that an unsupported one locates no data.
    EXPECT_EQ(ComponentSize(0), 4);
}

}  // namespace
