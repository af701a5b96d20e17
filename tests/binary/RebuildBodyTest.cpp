/*
 * Tests how a binary body is rebuilt from the old body and a list of appended blocks, and how
 * views and accessors are checked against their bounds. In a rebuild the old views are packed
 * first in member order, then the blocks in list order, with their starts at multiples of four,
 * and the offsets and the buffer length in the document are updated to match. The fixture loads a
 * document, records blocks for views that already exist, runs the rebuild and keeps the new bytes
 * for comparison. The bounds tests run from tables and compare the complete error message, as well
 * as the document, which the check must not change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "binary/Binary.h"
#include "messages/Messages.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Used mainly to take the document's text before a call and compare it afterwards, which shows
// changes in any member.
std::string Json(const CMyJsonObj& object) { return object.CreateJson(false).Bytes(); }

// The old body 0, 1, 2, ... so every copied byte tells where it came from.
Bytes CountingBody(size_t length) {
    // Values wrap after 255, so in a body longer than 256 bytes a value no longer names a single
    // position.
    Bytes body(length);
    for (size_t i = 0; i < length; ++i) body[i] = static_cast<unsigned char>(i);
    return body;
}

// Shared state for one rebuild. The usual order is Load, Record, Run and then the comparisons:
// Record looks its view up in the loaded document, and Run consumes the blocks recorded until
// then.
class Rebuild : public ::testing::Test {
protected:
    void Load(const char* text) { ASSERT_TRUE(testutil::LoadJson(m_document, text)); }
    // Appends a record for the view `id` (which must be in the document) holding `bytes`.
    void Record(const char* id, const Bytes& bytes) {
        // The block is handed to the record, and the test does not free it. Releasing or moving it
        // is the list's or the rebuild's business.
        unsigned char* block = new unsigned char[bytes.size() + 1];  // a zero-length block is still new[]
        if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
        // The record keeps both the identifier and the view's address as found now. The order of
        // the Append calls is the order in which the blocks are laid.
        m_list.Append(new AppendedData(id, FindBufferView(m_document, id), block, static_cast<int32_t>(bytes.size())));
    }
    // Runs the rebuild over `oldBody` announced as `announcedLength` bytes; the new body ends
    // up in m_newBody.
    void Run(const Bytes& oldBody, unsigned int announcedLength) {
        RebuiltBody rebuilt;
        CKLString message("untouched");
        // Success must leave the message as it was, which the marker text makes visible.
        ASSERT_TRUE(RebuildBinaryBody(m_document, BinaryBody{oldBody.data(), announcedLength}, m_list, rebuilt, message));
        EXPECT_STREQ(message, "untouched");
        ASSERT_FALSE(rebuilt.IsEmpty());
        // The result has to be a block of its own, so the caller can still use or free the old
        // body independently.
        ASSERT_NE(rebuilt.m_pData.get(), oldBody.data());
        const uint64_t length = rebuilt.m_nLength;
        // The result's memory moves into the fixture, and m_newBody receives a copy so that it can
        // be compared with a list of expected bytes.
        m_owned = std::move(rebuilt.m_pData);
        m_newBody.assign(m_owned.get(), m_owned.get() + length);
    }
    // The normal case, where the announced length is the real one.
    void Run(const Bytes& oldBody) { Run(oldBody, static_cast<unsigned int>(oldBody.size())); }
    // A number member of a buffer view as an integer; -1 when it is absent.
    int64_t ViewNumber(const char* id, const char* key) {
        // A missing view, a missing member and a member that is no number all give -1. Offsets,
        // lengths and strides written by a rebuild are not negative, so the marker is unambiguous.
        const CMyJsonObj* view = FindBufferView(m_document, id);
        const CMyJsonValue* value = view ? view->Find(key) : nullptr;
        return value && value->IsNumber() ? static_cast<int64_t>(value->ValueNumber()) : -1;
    }
    int64_t BufferLength() {
        // Reads the length through a path, because it sits two objects below the document.
        // Documents loaded without "buffers" get the entry from the rebuild, and several tests
        // rely on that.
        CMyJsonValue* value = nullptr;
        if (!m_document.ValueEx("buffers\\binary_glTF\\byteLength", value, false) || !value->IsNumber()) return -1;
        return static_cast<int64_t>(value->ValueNumber());
    }

    // The records in m_list refer to views inside m_document, so loading another text calls for
    // clearing the list first.
    CMyJsonObj m_document;
    AppendedDataList m_list;
    std::unique_ptr<unsigned char[]> m_owned;
    Bytes m_newBody;
};

// View "0" ends at 6, so two zeros bring view "1" to 8. It ends at 12, already a multiple of four,
// and the block of "2" follows at once. The length becomes 12 + 3 = 15: the end of the body is not
// padded. View "2" has no byteOffset before the rebuild and so describes no old bytes.
TEST_F(Rebuild, OldViewsThenBlocksAtMultiplesOfFour) {
    Load(R"({"buffers":{"binary_glTF":{"byteLength":20}},"bufferViews":{
        "0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":6},
        "1":{"buffer":"binary_glTF","byteOffset":8,"byteLength":4},
        "2":{"buffer":"binary_glTF","byteLength":3}}})");
    Record("2", {0xE1, 0xE2, 0xE3});
    const Bytes oldBody = CountingBody(20);
    Run(oldBody);
    EXPECT_EQ(m_newBody, (Bytes{0, 1, 2, 3, 4, 5, 0, 0, 8, 9, 10, 11, 0xE1, 0xE2, 0xE3}));
    EXPECT_EQ(ViewNumber("0", "byteOffset"), 0);
    EXPECT_EQ(ViewNumber("1", "byteOffset"), 8);
    EXPECT_EQ(ViewNumber("2", "byteOffset"), 12);
    EXPECT_EQ(BufferLength(), 15);
    EXPECT_EQ(oldBody, CountingBody(20));  // the caller's block is only read
}

// Laid out instead of copied: old views that follow each other stay one piece of the old
// body, the zeros between pieces are pieces without bytes, and the blocks move into the
// result, which the copy then turns into exactly the rebuilt body.
TEST_F(Rebuild, LayoutPointsAtTheOldBodyAndTakesTheBlocksOver) {
    // Views "0" and "1" cover bytes 0 to 10 without a gap, in the old body as in the new one. View
    // "2" goes back to old byte 0 and needs a piece of its own. The layout is 10 bytes, 2 zeros, 2
    // bytes, 2 zeros and the 3-byte block: five pieces and 19 bytes.
    Load(R"({"buffers":{"binary_glTF":{}},"bufferViews":{
        "0":{"byteOffset":0,"byteLength":4},
        "1":{"byteOffset":4,"byteLength":6},
        "2":{"byteOffset":0,"byteLength":2},
        "3":{"byteLength":3}}})");
    Record("3", {0xA1, 0xA2, 0xA3});
    // Remembered before the layout, because the record gives up its pointer and could not be
    // compared afterwards.
    const unsigned char* block = m_list.At(0)->m_pData;
    const Bytes oldBody = CountingBody(10);
    LaidOutBody laid;
    CKLString message;
    ASSERT_TRUE(LayOutBinaryBody(m_document, BinaryBody{oldBody.data(), oldBody.size()}, m_list, laid, message));
    ASSERT_TRUE(laid.m_bLaid);
    ASSERT_EQ(laid.m_pieces.size(), 5u);
    EXPECT_EQ(laid.m_pieces[0].m_pData, oldBody.data());  // views 0 and 1, joined
    EXPECT_EQ(laid.m_pieces[0].m_nLength, 10u);
    EXPECT_EQ(laid.m_pieces[1].m_pData, nullptr);
    EXPECT_EQ(laid.m_pieces[1].m_nLength, 2u);
    EXPECT_EQ(laid.m_pieces[2].m_pData, oldBody.data());
    EXPECT_EQ(laid.m_pieces[4].m_pData, block);
    EXPECT_EQ(laid.m_pieces[4].m_nBlock, 0);
    EXPECT_EQ(laid.m_nLength, 19u);
    // The block now belongs to the layout, and a cleared pointer in the record keeps it from being
    // freed twice.
    EXPECT_EQ(m_list.At(0)->m_pData, nullptr);
    EXPECT_EQ(ViewNumber("3", "byteOffset"), 16);
    RebuiltBody rebuilt;
    // Copies the pieces into one block and empties the layout, so a layout can be assembled once.
    AssembleBody(laid, rebuilt);
    ASSERT_EQ(rebuilt.m_nLength, 19u);
    EXPECT_EQ(Bytes(rebuilt.m_pData.get(), rebuilt.m_pData.get() + 19),
              (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 1, 0, 0, 0xA1, 0xA2, 0xA3}));
    EXPECT_TRUE(laid.m_pieces.empty());
}

// The old bytes 100 and 101 come first because "0" is the first member, although its offset is the
// highest. View "1" follows at 4 and ends at 9, and view "2" takes the single byte at 12. The next
// multiple of four is 16, where both records start: the first has no bytes and does not move the
// position, so the total is 16 + 1 = 17.
TEST_F(Rebuild, ViewsArePackedInMemberOrderNotOldOffsetOrder) {
    Load(R"({"buffers":{"binary_glTF":{}},"bufferViews":{
        "0":{"byteOffset":100,"byteLength":2},
        "1":{"byteOffset":3,"byteLength":5},
        "2":{"byteOffset":0,"byteLength":1}}})");
    Record("0", {});  // a record never hides an old view's bytes: both are laid
    // Added as an empty object before its record is made, because Record needs to find the view.
    // Without byteOffset and byteLength it is not taken for an old view.
    m_document.Find("bufferViews")->ValueObj()->AddItem("3", new CMyJsonObj());
    Record("3", {0xEE});
    Run(CountingBody(102));
    EXPECT_EQ(m_newBody, (Bytes{100, 101, 0, 0, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
    EXPECT_EQ(ViewNumber("1", "byteOffset"), 4);
    EXPECT_EQ(ViewNumber("2", "byteOffset"), 12);
    // The empty record of "0" was laid after the old views and took that view over.
    EXPECT_EQ(ViewNumber("0", "byteOffset"), 16);
    EXPECT_EQ(ViewNumber("3", "byteOffset"), 16);
    EXPECT_EQ(BufferLength(), 17);
}

// The old bytes end at 5, and three zeros lead to 8. The empty block gets that offset and leaves
// the position alone, so the next block shares it and the body ends at 8 + 2 = 10.
TEST_F(Rebuild, ZeroLengthBlockTakesAnOffsetButNoBytes) {
    Load(R"({"bufferViews":{"0":{"byteOffset":0,"byteLength":5},"1":{"byteLength":0},"2":{"byteLength":2}}})");
    Record("1", {});
    Record("2", {0xA1, 0xA2});
    Run(CountingBody(5));
    EXPECT_EQ(m_newBody, (Bytes{0, 1, 2, 3, 4, 0, 0, 0, 0xA1, 0xA2}));
    EXPECT_EQ(ViewNumber("1", "byteOffset"), 8);
    EXPECT_EQ(ViewNumber("2", "byteOffset"), 8);
    EXPECT_EQ(BufferLength(), 10);
}

// View "1" stands first in the dictionary but is recorded second. Its block follows that of "9",
// which takes 2 bytes at 0, so it starts at 4 after two zeros. The old body is empty here, which
// must not stop the blocks from being laid.
TEST_F(Rebuild, BlocksKeepListOrderWhateverTheirIdentifiers) {
    Load(R"({"bufferViews":{"1":{"byteLength":1},"9":{"byteLength":2}}})");
    Record("9", {0x91, 0x92});
    Record("1", {0x11});
    Run(Bytes{});
    EXPECT_EQ(m_newBody, (Bytes{0x91, 0x92, 0, 0, 0x11}));
    EXPECT_EQ(ViewNumber("9", "byteOffset"), 0);
    EXPECT_EQ(ViewNumber("1", "byteOffset"), 4);
}

// The only old view ends at 4 + 3 = 7. Announcing 1000 bytes or exactly 7 must give the same body
// and the same document, since bytes that no view covers are not carried over.
TEST_F(Rebuild, AnnouncedLengthBeyondTheViewsChangesNothing) {
    const char* text = R"({"bufferViews":{"0":{"byteOffset":4,"byteLength":3},"1":{"byteLength":1}}})";
    Load(text);
    Record("1", {0x77});
    const Bytes big = CountingBody(1000);
    Run(big, 1000);
    // Copied now, because the second Run overwrites the fixture's body and the second Load its
    // document.
    const Bytes first = m_newBody;
    const std::string firstJson = Json(m_document);

    // Cleared before loading again: the old record refers to a view of the document being
    // replaced, and its block has already been used up.
    m_list.Clear();
    Load(text);
    Record("1", {0x77});
    Run(CountingBody(7), 7);
    EXPECT_EQ(m_newBody, first);
    EXPECT_EQ(Json(m_document), firstJson);
    EXPECT_EQ(first, (Bytes{4, 5, 6, 0, 0x77}));
}

// View "1" would end at 8 + 4 = 12 in a body of 10, and view "2" starts below zero. Both stay in
// the document with length 0 and the offset 4, the next multiple of four after the two bytes of
// "0". As they add no bytes, the block of "3" starts at 4 too.
TEST_F(Rebuild, ViewOutsideTheOldBodyIsNotReadAndKeptEmpty) {
    Load(R"({"bufferViews":{"0":{"byteOffset":0,"byteLength":2},"1":{"byteOffset":8,"byteLength":4},
        "2":{"byteOffset":-4,"byteLength":2},"3":{"byteLength":1}}})");
    Record("3", {0x33});
    Run(CountingBody(10));  // "1" would need 12 bytes: under ASan a read would be caught
    EXPECT_EQ(m_newBody, (Bytes{0, 1, 0, 0, 0x33}));
    EXPECT_EQ(ViewNumber("1", "byteOffset"), 4);
    EXPECT_EQ(ViewNumber("1", "byteLength"), 0);
    EXPECT_EQ(ViewNumber("2", "byteOffset"), 4);
    EXPECT_EQ(ViewNumber("2", "byteLength"), 0);
    EXPECT_EQ(ViewNumber("3", "byteOffset"), 4);
}

// A member takes part as an old view when it is an object whose offset and length are both
// numbers. A string offset, the number 7 and a view without a length are passed over and keep
// their content, unlike a view with numbers out of range, which is emptied. Bytes 1 and 2 of view
// "3" are therefore the first ones laid.
TEST_F(Rebuild, SkipsMembersThatDescribeNoOldBytes) {
    Load(R"({"bufferViews":{"0":{"byteOffset":"0","byteLength":2},"1":7,"2":{"byteOffset":0},
        "3":{"byteOffset":1,"byteLength":2},"4":{"byteLength":1}}})");
    Record("4", {0x44});
    Run(CountingBody(4));
    EXPECT_EQ(m_newBody, (Bytes{1, 2, 0, 0, 0x44}));
    const CMyJsonObj* zero = FindBufferView(m_document, "0");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(Json(*zero), R"({"byteOffset":"0","byteLength":2})");
    EXPECT_EQ(Json(*FindBufferView(m_document, "2")), R"({"byteOffset":0})");
}

// An appended block replaces what its view described, so a stride set for the former content is
// removed from that view. An old view is moved byte for byte, and its stride still fits.
TEST_F(Rebuild, StrideLeavesAppendedViewsAndStaysOnOldOnes) {
    Load(R"({"bufferViews":{"0":{"byteOffset":0,"byteLength":4,"byteStride":16},"1":{"byteLength":1,"byteStride":24}}})");
    Record("1", {0x01});
    Run(CountingBody(4));
    EXPECT_EQ(ViewNumber("0", "byteStride"), 16);
    EXPECT_EQ(ViewNumber("1", "byteStride"), -1);
}

// With "0" gone, one entry is left, and the new view is named "2" because "1" is taken. Should it
// sit at the freed address, comparing addresses alone would tie the stale record to it; the
// identifier "0", which is no longer in the document, shows that the record is stale. Its two
// bytes are left out, and "1" starts at 0.
TEST_F(Rebuild, RecordWhoseViewLeftTheDocumentIsDropped) {
    Load(R"({"bufferViews":{"0":{"byteLength":2},"1":{"byteLength":1}}})");
    Record("0", {0xA0, 0xA1});
    Record("1", {0xB0});
    RemoveBufferView(m_document, "0");  // without RemoveAppendedData: the record is stale
    CKLString id;
    AddBufferView(m_document, id, new CMyJsonObj());  // may take the freed view's address
    Run(Bytes{});
    EXPECT_EQ(m_newBody, (Bytes{0xB0}));
    EXPECT_EQ(ViewNumber("1", "byteOffset"), 0);
    EXPECT_EQ(BufferLength(), 1);
}

// The two laid blocks start at 4 and 8 after the two old bytes, which gives 9 bytes in all.
// Releasing a block as soon as it is used keeps the peak memory lower. Its record remains with a
// null pointer and length 0, so list positions and lookups by identifier keep working.
TEST_F(Rebuild, LaidBlocksAreReleasedAndTheirRecordsStay) {
    Load(R"({"bufferViews":{"0":{"byteOffset":0,"byteLength":2},"1":{"byteLength":3},"2":{"byteLength":1},
        "3":{"byteLength":2}}})");
    Record("1", {0x11, 0x12, 0x13});
    Record("2", {0x21});
    Record("3", {0x31, 0x32});
    RemoveBufferView(m_document, "3");  // stale: not laid, so its block stays
    Run(CountingBody(2));
    EXPECT_EQ(m_newBody, (Bytes{0, 1, 0, 0, 0x11, 0x12, 0x13, 0, 0x21}));
    ASSERT_EQ(m_list.Count(), 3);
    // Covers the first two records, whose views are still in the document. The third is checked
    // apart below, because it must still hold its bytes.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m_list.At(i)->m_pData, nullptr) << i;
        EXPECT_EQ(m_list.At(i)->m_nLength, 0) << i;
    }
    EXPECT_EQ(m_list.Find("1"), m_list.At(0));
    ASSERT_NE(m_list.At(2)->m_pData, nullptr);
    EXPECT_EQ(m_list.At(2)->m_nLength, 2);
    EXPECT_EQ(m_list.At(2)->m_pData[1], 0x32);
}

// An array is no dictionary of views, so there is nothing to lay out. The call succeeds with an
// empty result, which a caller has to tell apart from a new body: the old body and the stated
// length of 20 remain valid.
TEST_F(Rebuild, MissingBufferViewsChangesNothing) {
    Load(R"({"buffers":{"binary_glTF":{"byteLength":20}},"bufferViews":[{"byteOffset":0,"byteLength":4}]})");
    Bytes oldBody = CountingBody(20);
    const std::string before = Json(m_document);
    RebuiltBody rebuilt;
    CKLString message;
    EXPECT_TRUE(RebuildBinaryBody(m_document, BinaryBody{oldBody.data(), 20}, m_list, rebuilt, message));
    EXPECT_TRUE(rebuilt.IsEmpty());
    EXPECT_EQ(Json(m_document), before);
}

TEST_F(Rebuild, BodyBeyondFourGigabytesIsRefusedBeforeAnyChange) {
    // Three views of 2 GiB - 1 each would make 6 GiB. The announced old length lets them pass
    // the read check; the layout is refused before a byte is read or allocated.
    Load(R"({"buffers":{"binary_glTF":{"byteLength":7}},"bufferViews":{
        "0":{"byteOffset":0,"byteLength":2147483647},"1":{"byteOffset":0,"byteLength":2147483647},
        "2":{"byteOffset":0,"byteLength":2147483647},"3":{"byteLength":1}}})");
    Record("3", {0x33});
    // One real byte stands behind an announced length of almost 4 GiB, so reading the views here
    // would leave the array.
    unsigned char oldBody[1] = {0};
    const std::string before = Json(m_document);
    RebuiltBody rebuilt;
    CKLString message;
    EXPECT_FALSE(RebuildBinaryBody(m_document, BinaryBody{oldBody, 0xFFFFFFFFu}, m_list, rebuilt, message));
    CKLString expected;
    // A view of 2147483647 bytes is one short of a multiple of four, so one zero follows each of
    // the three, and the block adds the last byte. The sum is 6442450945, which does not fit in 32
    // bits; the ull suffixes keep the multiplication itself from overflowing.
    expected.Format(kMsgBinaryBodyTooLarge, 3ull * 2147483647ull + 3ull + 1ull);
    EXPECT_EQ(message, expected) << testutil::GbkToUtf8(message.Bytes());
    EXPECT_TRUE(rebuilt.IsEmpty());
    EXPECT_EQ(Json(m_document), before);
    ASSERT_NE(m_list.At(0)->m_pData, nullptr);  // a refused rebuild releases no block
    EXPECT_EQ(m_list.At(0)->m_pData[0], 0x33);
    EXPECT_EQ(m_list.At(0)->m_nLength, 1);
}

// One dictionary of views checked against a body length. The id and member fields select the
// outcome: no id means the check passes, and a member selects the message about an invalid number
// over the one about a view outside the body.
struct BoundsRow {
    const char* name;
    const char* views;  // the "bufferViews" value
    // 64 bits wide, because two rows need a body of 8 GiB to show that a number beyond int32 is
    // refused even where the body would be long enough.
    uint64_t bodyLength;
    const char* id;     // null: passes
    const char* member; // kMsgBufferViewRangeInvalid's member; null: kMsgBufferViewOutOfBody
    // Offset and length are used just for the message about a view outside the body, and stay 0 in
    // the other rows.
    int offset;
    int length;
};

void PrintTo(const BoundsRow& row, std::ostream* out) { *out << row.name; }

// The check is stricter than the rebuild: a bad range is refused instead of emptied, and fractions
// such as 0.5 are refused instead of cut off. Ending at the body's end is allowed, so 8 + 12 = 20
// passes and 8 + 13 = 21 fails. In the row with the largest lengths the sum is 4294967294, which
// would overflow a 32-bit signed addition. Views that lack one of the two numbers pass, even with
// a length of 400 or an offset of -1.
const BoundsRow kBoundsRows[] = {
    {"Inside", R"({"0":{"byteOffset":0,"byteLength":6},"1":{"byteOffset":8,"byteLength":4}})", 20, nullptr, nullptr, 0, 0},
    {"EndsAtBodyEnd", R"({"0":{"byteOffset":8,"byteLength":12}})", 20, nullptr, nullptr, 0, 0},
    {"EmptyAtBodyEnd", R"({"0":{"byteOffset":20,"byteLength":0}})", 20, nullptr, nullptr, 0, 0},
    {"NotBothNumbers", R"({"0":{"byteLength":400},"1":{"byteOffset":-1},"2":{"byteOffset":"9","byteLength":9},"3":5})",
     20, nullptr, nullptr, 0, 0},
    {"NotADictionary", R"([{"byteOffset":100,"byteLength":100}])", 20, nullptr, nullptr, 0, 0},
    {"OneBytePastEnd", R"({"0":{"byteOffset":0,"byteLength":4},"1":{"byteOffset":8,"byteLength":13}})", 20, "1",
     nullptr, 8, 13},
    {"StartsPastEnd", R"({"0":{"byteOffset":21,"byteLength":0}})", 20, "0", nullptr, 21, 0},
    {"LargestLengths", R"({"7":{"byteOffset":2147483647,"byteLength":2147483647}})", 20, "7", nullptr, 2147483647,
     2147483647},
    {"NoBody", R"({"0":{"byteOffset":0,"byteLength":1}})", 0, "0", nullptr, 0, 1},
    {"NegativeOffset", R"({"0":{"byteOffset":-4,"byteLength":4}})", 20, "0", "byteOffset", 0, 0},
    {"NegativeLength", R"({"0":{"byteOffset":4,"byteLength":-4}})", 20, "0", "byteLength", 0, 0},
    {"FractionalOffset", R"({"0":{"byteOffset":0.5,"byteLength":4}})", 20, "0", "byteOffset", 0, 0},
    {"FractionalLength", R"({"0":{"byteOffset":0,"byteLength":2.5}})", 20, "0", "byteLength", 0, 0},
    {"OffsetBeyondInt32", R"({"0":{"byteOffset":2147483648,"byteLength":0}})", 1ull << 33, "0", "byteOffset", 0, 0},
    {"LengthBeyondInt32", R"({"0":{"byteOffset":0,"byteLength":4294967300}})", 1ull << 33, "0", "byteLength", 0, 0},
    {"FirstBadViewIsNamed", R"({"0":{"byteOffset":0,"byteLength":4},"1":{"byteOffset":-1,"byteLength":1},
        "2":{"byteOffset":100,"byteLength":1}})", 20, "1", "byteOffset", 0, 0},
};

class BufferViewBounds : public ::testing::TestWithParam<BoundsRow> {};

// The same steps serve passing and failing rows, and in both the document must read the same
// afterwards.
TEST_P(BufferViewBounds, RefusesViewsOutsideTheBody) {
    const BoundsRow& row = GetParam();
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, std::string(R"({"bufferViews":)") + row.views + "}"));
    const std::string before = Json(document);
    unsigned char byte = 0;
    const BinaryBody body{&byte, row.bodyLength};  // never read: only the length counts
    CKLString message("untouched");
    const bool ok = CheckBufferViewBounds(document, body, message);
    EXPECT_EQ(Json(document), before);
    // A passing row ends here, after making sure that no message was written.
    if (!row.id) {
        EXPECT_TRUE(ok);
        EXPECT_STREQ(message, "untouched");
        return;
    }
    EXPECT_FALSE(ok);
    CKLString expected;
    // The expected text is built from the same message constants as the real one, so rewording a
    // message does not break the test, while a wrong identifier or number does.
    if (row.member) {
        expected.Format(kMsgBufferViewRangeInvalid, row.id, row.member);
    } else {
        expected.Format(kMsgBufferViewOutOfBody, row.id, row.offset, row.length,
                        static_cast<unsigned long long>(row.bodyLength));
    }
    // Compared as strings in their own encoding; the conversion to UTF-8 is for reading the
    // failure output.
    EXPECT_EQ(message, expected) << testutil::GbkToUtf8(message.Bytes()) << " vs " << testutil::GbkToUtf8(expected.Bytes());
}

INSTANTIATE_TEST_SUITE_P(Rows, BufferViewBounds, ::testing::ValuesIn(kBoundsRows),
                         [](const ::testing::TestParamInfo<BoundsRow>& info) { return std::string(info.param.name); });

// Without views there is no range to compare, so even a body without bytes is accepted.
TEST(BufferViewBoundsMissing, NoBufferViewsPasses) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"accessors":{}})"));
    CKLString message("untouched");
    EXPECT_TRUE(CheckBufferViewBounds(document, BinaryBody{}, message));
    EXPECT_STREQ(message, "untouched");
}

// One set of accessors checked against the views below. The viewId field is needed because the
// message about an accessor outside its view names both entries, while the one about an invalid
// number names the accessor and the member.
struct AccessorBoundsRow {
    const char* name;
    const char* accessors;  // the "accessors" value
    const char* views;      // the "bufferViews" value, inside a 64-byte body
    const char* id;         // null: passes
    const char* member;     // kMsgAccessorRangeInvalid's member; null: kMsgAccessorOutOfBufferView
    const char* viewId;     // kMsgAccessorOutOfBufferView's view
};

void PrintTo(const AccessorBoundsRow& row, std::ostream* out) { *out << row.name; }

// View "1" ends at 36 + 28 = 64, exactly the body's length, and views "2" and "3" lack one of
// their numbers. All four therefore pass the check of the views themselves, so a refusal in the
// rows comes from the accessors.
const char kViews[] = R"({"0":{"byteOffset":0,"byteLength":36},"1":{"byteOffset":36,"byteLength":28,"byteStride":16},
    "2":{"byteLength":8},"3":{"byteOffset":40}})";

// The bytes needed are the offset, plus the stride for all elements but the last, plus one
// element. Three VEC3 floats take 3 * 12 = 36 and fill view "0"; from offset 1 they end at 37 and
// fail. In view "1", a third element ends at 2 * 16 + 12 = 44, past 28. View "0" has no stride, so
// the accessor's own 28 applies, and two elements end at 28 + 12 = 40. A stride of 0 means
// elements without gaps, whereas 8 is below the 12-byte element and is refused as a number.
const AccessorBoundsRow kAccessorBoundsRows[] = {
    {"FillsTheView", R"({"0":{"bufferView":"0","byteOffset":0,"type":"VEC3","componentType":5126,"count":3}})", kViews,
     nullptr, nullptr, nullptr},
    {"TypeNameIgnoresCase", R"({"0":{"bufferView":"0","byteOffset":24,"type":"vec3","componentType":5126,"count":1}})",
     kViews, nullptr, nullptr, nullptr},
    // 16-byte stride: the last of two VEC3 floats ends at 16 + 12 = 28.
    {"ViewStrideCounts", R"({"0":{"bufferView":"1","byteOffset":0,"type":"VEC3","componentType":5126,"count":2}})",
     kViews, nullptr, nullptr, nullptr},
    {"ViewStrideOneTooMany", R"({"0":{"bufferView":"1","byteOffset":0,"type":"VEC3","componentType":5126,"count":3}})",
     kViews, "0", nullptr, "1"},
    {"OneBytePastTheView", R"({"0":{"bufferView":"0","byteOffset":1,"type":"VEC3","componentType":5126,"count":3}})",
     kViews, "0", nullptr, "0"},
    {"AccessorStrideWithoutViewStride",
     R"({"0":{"bufferView":"0","byteOffset":0,"byteStride":28,"type":"VEC3","componentType":5126,"count":2}})", kViews,
     "0", nullptr, "0"},
    {"StrideBelowElement", R"({"0":{"bufferView":"0","byteOffset":0,"byteStride":8,"type":"VEC3","componentType":5126,
       "count":1}})", kViews, "0", "byteStride", nullptr},
    {"StrideZeroIsTight", R"({"0":{"bufferView":"0","byteOffset":0,"byteStride":0,"type":"VEC3","componentType":5126,
       "count":3}})", kViews, nullptr, nullptr, nullptr},
    {"HugeCountSaturates", R"({"0":{"bufferView":"0","byteOffset":0,"type":"MAT4","componentType":5126,"count":1e300}})",
     kViews, "0", nullptr, "0"},
    {"NegativeOffset", R"({"0":{"bufferView":"0","byteOffset":-12,"type":"SCALAR","componentType":5121,"count":1}})",
     kViews, "0", "byteOffset", nullptr},
    {"MissingOffset", R"({"0":{"bufferView":"0","type":"SCALAR","componentType":5121,"count":1}})", kViews, "0",
     "byteOffset", nullptr},
    {"ViewWithoutOffset", R"({"0":{"bufferView":"2","byteOffset":0,"type":"SCALAR","componentType":5121,"count":1}})",
     kViews, "0", nullptr, "2"},
    {"ViewWithoutLength", R"({"0":{"bufferView":"3","byteOffset":0,"type":"SCALAR","componentType":5121,"count":1}})",
     kViews, "0", nullptr, "3"},
    {"MissingView", R"({"0":{"bufferView":"9","byteOffset":0,"type":"SCALAR","componentType":5121,"count":1}})",
     kViews, "0", nullptr, "9"},
    // Elements of unknown size, no elements, or no view: nothing to measure.
    {"NotMeasurable", R"({"0":{"bufferView":"0","byteOffset":900,"type":"VEC5","componentType":5126,"count":1},
       "1":{"bufferView":"0","byteOffset":900,"type":"SCALAR","componentType":5124,"count":1},
       "2":{"bufferView":"0","byteOffset":900,"type":"SCALAR","componentType":5126,"count":0},
       "3":{"byteOffset":900,"type":"SCALAR","componentType":5126,"count":100},"4":7})", kViews,
     nullptr, nullptr, nullptr},
    {"FirstBadAccessorIsNamed", R"({"0":{"bufferView":"0","byteOffset":0,"type":"SCALAR","componentType":5126,"count":9},
       "1":{"bufferView":"0","byteOffset":0,"type":"SCALAR","componentType":5126,"count":10},
       "2":{"bufferView":"0","byteOffset":-1,"type":"SCALAR","componentType":5126,"count":1}})", kViews, "1", nullptr,
     "0"},
};

// Two kinds of missing data are treated differently. An accessor that names no view, or whose
// element size is unknown, has nothing to measure and passes. An accessor that names a view which
// is absent, or which lacks its offset or length, is refused even for a single byte.
class AccessorBounds : public ::testing::TestWithParam<AccessorBoundsRow> {};

// Calls the same function as the view tests, since one check covers both dictionaries. In the last
// row, nine floats fill 36 bytes and ten need 40, so accessor "1" is reported and the negative
// offset of "2" after it is not.
TEST_P(AccessorBounds, RefusesElementsOutsideTheirView) {
    const AccessorBoundsRow& row = GetParam();
    CMyJsonObj document;
    // The views go in beside the accessors because the check resolves each bufferView name within
    // the same document.
    ASSERT_TRUE(testutil::LoadJson(document, std::string(R"({"accessors":)") + row.accessors + R"(,"bufferViews":)" +
                                                 row.views + "}"));
    const std::string before = Json(document);
    unsigned char byte = 0;
    const BinaryBody body{&byte, 64};  // never read: only the length counts
    CKLString message("untouched");
    const bool ok = CheckBufferViewBounds(document, body, message);
    EXPECT_EQ(Json(document), before);
    if (!row.id) {
        EXPECT_TRUE(ok) << testutil::GbkToUtf8(message.Bytes());
        EXPECT_STREQ(message, "untouched");
        return;
    }
    EXPECT_FALSE(ok);
    CKLString expected;
    // A member means that a number of the accessor is unusable by itself; without one the numbers
    // are usable but the elements do not fit the view, or the view cannot be measured.
    if (row.member) {
        expected.Format(kMsgAccessorRangeInvalid, row.id, row.member);
    } else {
        expected.Format(kMsgAccessorOutOfBufferView, row.id, row.viewId);
    }
    EXPECT_EQ(message, expected) << testutil::GbkToUtf8(message.Bytes()) << " vs " << testutil::GbkToUtf8(expected.Bytes());
}

INSTANTIATE_TEST_SUITE_P(Rows, AccessorBounds, ::testing::ValuesIn(kAccessorBoundsRows),
                         [](const ::testing::TestParamInfo<AccessorBoundsRow>& info) { return std::string(info.param.name); });

}  // namespace
