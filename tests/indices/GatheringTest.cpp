// ChunkedBuffer growth and content, and the SubPrimitiveBuilder's streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "IndexFixtures.h"
#include "indices/Gathering.h"
#include "messages/Messages.h"

namespace {

using indexfixture::Bytes;
using indexfixture::Model;
using indexfixture::ModelBuilder;

// The first 10 values fill a chunk of 10 and the other 15 go into one of 20. Growth is negative:
// its magnitude is the size the next chunk would get, here 40.
TEST(ChunkedBufferTest, SingleAppendsDoubleTheChunkSize) {
    ChunkedBuffer<uint32_t> buffer;
    for (uint32_t i = 0; i < 25; ++i) buffer.Append(&i, 1);
    EXPECT_EQ(buffer.ChunkCapacities(), (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(buffer.Total(), 25);
    EXPECT_EQ(buffer.Growth(), -40);
}

// An append larger than the rule's 10 gets a chunk that fits it exactly. The rule still advances
// by one doubling, from 10 to 20, and does not jump to 200.
TEST(ChunkedBufferTest, LargeAppendGetsAChunkOfItsOwnSize) {
    ChunkedBuffer<uint16_t> buffer;
    const std::vector<uint16_t> values(100, 7);
    buffer.Append(values.data(), 100);
    EXPECT_EQ(buffer.ChunkCapacities(), (std::vector<int32_t>{100}));
    EXPECT_EQ(buffer.Growth(), -20);
}

// An empty buffer is reported by a null block and a length of 0, so callers must test the pointer
// before reading.
TEST(ChunkedBufferTest, EmptyBufferGivesNoBlock) {
    ChunkedBuffer<uint8_t> buffer;
    int32_t length = 0;
    EXPECT_EQ(buffer.ToArray(length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(ChunkedBufferTest, ContentSurvivesChunkBoundariesAndUnalignedSources) {
    ChunkedBuffer<uint16_t> buffer;
    std::vector<uint16_t> expected(5000);
    std::iota(expected.begin(), expected.end(), 1);
    // Copy the elements from an odd address, in appends of varying sizes that straddle chunks.
    std::vector<unsigned char> source(expected.size() * 2 + 1);
    // Starting one byte in puts each 16-bit element at an odd address, so Append has to copy bytes
    // and can't read the source as uint16_t.
    std::memcpy(source.data() + 1, expected.data(), expected.size() * 2);
    size_t done = 0;
    // The sizes run 1, 4, 7 and so on up to 37, then wrap to 3, 6, 9. They stay between 1 and 39,
    // so chunk ends fall at varying places within an append.
    for (int32_t step = 1; done < expected.size(); step = step % 37 + 3) {
        // The last append is cut to what is left, so the source is not read past its end.
        const int32_t count = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(step), expected.size() - done));
        // The count is in elements while the source offset is in bytes, hence the factor 2 on one
        // and not on the other.
        buffer.Append(source.data() + 1 + done * 2, count);
        done += static_cast<size_t>(count);
    }
    int32_t length = 0;
    // The caller owns the returned array and must free it with delete[]. The length is in bytes:
    // 5000 elements of 2 bytes are 10000.
    std::unique_ptr<unsigned char[]> block(buffer.ToArray(length));
    ASSERT_EQ(length, 10000);
    EXPECT_EQ(std::memcmp(block.get(), expected.data(), 10000), 0);
}

// n doubling chunks hold 10 * (2^n - 1) floats. The 65534 * 3 = 196602 floats don't fit 14 chunks
// (163830) but fit 15 (327670).
TEST(ChunkedBufferTest, SixtyFiveThousandVec3FloatsFillFifteenChunks) {
    ChunkedBuffer<float> buffer;
    const float element[3] = {1, 2, 3};
    for (int v = 0; v < 65534; ++v) buffer.Append(element, 3);
    EXPECT_EQ(buffer.Total(), 196602);
    EXPECT_EQ(buffer.ChunkCapacities().size(), 15u);
}

TEST(ChunkedBufferTest, ClearStartsOverWithChunksOfTen) {
    ChunkedBuffer<uint8_t> buffer;
    const std::vector<uint8_t> values(300, 1);
    buffer.Append(values.data(), 300);
    buffer.Append(values.data(), 30);
    // Clear drops the chunks and also sets the growth rule back to 10. The single append
    // afterwards shows both: the one chunk present has size 10, and nothing of the earlier 330
    // bytes remains.
    buffer.Clear();
    EXPECT_EQ(buffer.Total(), 0);
    EXPECT_EQ(buffer.Growth(), -10);
    buffer.Append(values.data(), 1);
    EXPECT_EQ(buffer.ChunkCapacities(), (std::vector<int32_t>{10}));
}

TEST(ChunkedBufferTest, RewindKeepsTheChunksAndRefillsThemFromTheHead) {
    ChunkedBuffer<uint32_t> buffer;
    for (uint32_t i = 0; i < 25; ++i) buffer.Append(&i, 1);
    // Unlike Clear, Rewind keeps the chunks and the growth rule and only empties the content. That
    // is why the chunk opened below has 40 elements and not 10.
    buffer.Rewind();
    EXPECT_EQ(buffer.Total(), 0);
    std::vector<uint32_t> second(40);
    std::iota(second.begin(), second.end(), 100);
    for (const uint32_t& value : second) buffer.Append(&value, 1);
    // 30 elements fit the kept chunks; the other 10 open a chunk of 40.
    EXPECT_EQ(buffer.ChunkCapacities(), (std::vector<int32_t>{10, 20, 40}));
    int32_t length = 0;
    std::unique_ptr<unsigned char[]> block(buffer.ToArray(length));
    // 40 elements of 4 bytes. Values from 100 up differ from the first round's 0 to 24, so stale
    // content in a kept chunk would show.
    ASSERT_EQ(length, 160);
    EXPECT_EQ(std::memcmp(block.get(), second.data(), 160), 0);
}

TEST(ChunkedBufferTest, FixedAppendsStoreWhatAppendStores) {
    // Three-float elements straddle the chunks of 10, 20, 40 ... elements at every third one.
    ChunkedBuffer<float> fixed;
    ChunkedBuffer<float> counted;
    std::vector<float> expected;
    // 1500 floats need 8 chunks. Chunk ends after 10 and 70 floats split a vertex, those after 30
    // and 150 fall between two vertices, so the fixed-size path meets both cases.
    for (int v = 0; v < 500; ++v) {
        const float element[3] = {1.0f * v, -0.5f * v, 3.0f + v};
        fixed.AppendFixed<3>(element);
        counted.Append(element, 3);
        expected.insert(expected.end(), element, element + 3);
    }
    // Equal content is not enough: AppendFixed must also open the same chunks and leave the same
    // growth rule, so that the two calls can be exchanged.
    EXPECT_EQ(fixed.ChunkCapacities(), counted.ChunkCapacities());
    EXPECT_EQ(fixed.Growth(), counted.Growth());
    int32_t length = 0;
    std::unique_ptr<unsigned char[]> block(fixed.ToArray(length));
    ASSERT_EQ(length, 6000);
    EXPECT_EQ(std::memcmp(block.get(), expected.data(), 6000), 0);
}

TEST(ChunkedBufferTest, ReservedHeadChunkIsHandedOverWholeAndTheNextOneReservedAgain) {
    ChunkedBuffer<uint16_t> buffer;
    // The reserve is counted in elements, not bytes: 1000 elements of uint16_t.
    buffer.Reserve(1000);
    std::vector<uint16_t> values(700);
    std::iota(values.begin(), values.end(), 3);
    for (const uint16_t& value : values) buffer.Append(&value, 1);
    // One chunk of the reserved size instead of 10, 20, 40 ...; the growth rule waits.
    EXPECT_EQ(buffer.ChunkCapacities(), (std::vector<int32_t>{1000}));
    EXPECT_EQ(buffer.Growth(), -10);
    int32_t length = 0;
    // TakeArray gives the block to the caller and empties the buffer. The length counts only what
    // was appended, 700 * 2 = 1400 bytes, although the chunk has room for 2000.
    std::unique_ptr<unsigned char[]> block(buffer.TakeArray(length));
    ASSERT_EQ(length, 1400);
    EXPECT_EQ(std::memcmp(block.get(), values.data(), 1400), 0);
    // The chunk left with the block.
    EXPECT_EQ(buffer.Total(), 0);
    EXPECT_TRUE(buffer.ChunkCapacities().empty());
    // Reserve is not used up by the first chunk: it applies again to the next head chunk, so one
    // call covers a series of pieces.
    buffer.Append(values.data(), 5);
    EXPECT_EQ(buffer.ChunkCapacities(), (std::vector<int32_t>{1000}));
}

// Piece after piece handed over, each head chunk is of the reserved size: the growth rule
// alone would have made the 30th one 10 MB. An append larger than the reserve gets a chunk
// of its own size.
TEST(ChunkedBufferTest, EveryReservedPieceTakesTheReservedRoom) {
    ChunkedBuffer<float> buffer;
    buffer.Reserve(300);
    const std::vector<float> values(300, 1.5f);
    for (int piece = 0; piece < 30; ++piece) {
        // The pieces grow from 1 to 30 elements, all well inside the reserve, so the chunk size
        // can only come from the reserve and not from the append.
        buffer.Append(values.data(), 1 + piece % 300);
        ASSERT_EQ(buffer.ChunkCapacities(), (std::vector<int32_t>{300})) << "piece " << piece;
        int32_t length = 0;
        std::unique_ptr<unsigned char[]> block(buffer.TakeArray(length));
        ASSERT_EQ(length, 4 * (1 + piece % 300));
    }
    const std::vector<float> more(500, 2.5f);
    // 500 elements exceed the reserved 300, so the head chunk takes the size of the append
    // instead.
    buffer.Append(more.data(), 500);
    EXPECT_EQ(buffer.ChunkCapacities(), (std::vector<int32_t>{500}));
}

TEST(ChunkedBufferTest, TakeArrayCopiesWhatSpansChunksAndKeepsThem) {
    ChunkedBuffer<uint32_t> buffer;
    std::vector<uint32_t> values(25);
    std::iota(values.begin(), values.end(), 100);
    for (const uint32_t& value : values) buffer.Append(&value, 1);
    int32_t length = 0;
    // The 25 values lie in two chunks, so no single chunk can be handed over as the block.
    // TakeArray joins them in a new array of 25 * 4 = 100 bytes, and the buffer keeps its chunks
    // of 10 and 20, empty, for the next round.
    std::unique_ptr<unsigned char[]> block(buffer.TakeArray(length));
    ASSERT_EQ(length, 100);
    EXPECT_EQ(std::memcmp(block.get(), values.data(), 100), 0);
    EXPECT_EQ(buffer.Total(), 0);
    EXPECT_EQ(buffer.ChunkCapacities(), (std::vector<int32_t>{10, 20}));

    // As with ToArray, nothing appended means a null block and a length of 0.
    ChunkedBuffer<uint32_t> empty;
    length = 0;
    EXPECT_EQ(empty.TakeArray(length), nullptr);
    EXPECT_EQ(length, 0);
}

// The chunk size stops doubling once a chunk reaches 10,000,000 bytes.
template <typename Element>
int32_t LargestChunkRule() {
    ChunkedBuffer<Element> buffer;
    std::vector<Element> values;
    for (;;) {
        // Each pass appends exactly the size the rule asks for. This fills one new chunk to the
        // brim, so the next pass opens another and the rule moves one step. The loop ends when an
        // append leaves the rule unchanged, and returns that size in elements.
        const int32_t rule = -buffer.Growth();
        values.resize(static_cast<size_t>(rule));
        buffer.Append(values.data(), rule);
        if (-buffer.Growth() == rule) return rule;
    }
}

// The cap is on bytes but is reached by doubling from 10, so the last chunk overshoots it: 5242880
// bytes are still below 10,000,000, and the next doubling gives 10485760. The three results are
// this same byte size divided by 1, 2 and 4.
TEST(ChunkedBufferTest, ChunkSizeCapsAtTenMegabytes) {
    EXPECT_EQ(LargestChunkRule<uint8_t>(), 10485760);
    EXPECT_EQ(LargestChunkRule<uint16_t>(), 5242880);
    EXPECT_EQ(LargestChunkRule<uint32_t>(), 2621440);
}

// One attribute of the gathering fixture: its type, component type and element size.
struct AttributeShape {
    const char* name;
    const char* type;
    int componentType;
    // Bytes of one packed element: component size times component count, such as 3 for a VEC3 of
    // one-byte components and 64 for a MAT4 of floats.
    int elementSize;
};

// Five attributes of different shapes over the same 4 vertices are gathered together. The checks
// pair shapes[s] with stream s, so they rely on the streams being in the order of the members in
// the attributes object.
TEST(SubPrimitiveBuilderTest, StreamsTakeTheirElementSizes) {
    const AttributeShape shapes[] = {
        {"A_VEC2_5123", "VEC2", 5123, 4},
        {"B_MAT4_5126", "MAT4", 5126, 64},
        {"C_SCALAR_5121", "SCALAR", 5121, 1},
        {"D_VEC3_5120", "VEC3", 5120, 3},
        {"E_VEC4_5125", "VEC4", 5125, 16},
    };
    ModelBuilder builder;
    std::string attributesJson = "{";
    for (const AttributeShape& shape : shapes) {
        std::vector<unsigned char> bytes(static_cast<size_t>(shape.elementSize) * 4);
        // Steps of 7 repeat only after 256 bytes, and the longest view has 64 * 4 = 256, so no
        // byte value occurs twice in a view. An element taken from the wrong vertex therefore
        // can't match by chance.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + shape.elementSize);
        const std::string id = builder.AddAccessor(builder.AddView(bytes), 0, shape.componentType, shape.type, 4);
        // The comma goes in only once the text is longer than its opening brace, that is, from the
        // second attribute on.
        attributesJson += std::string(attributesJson.size() > 1 ? "," : "") + "\"" + shape.name + "\":\"" + id + "\"";
    }
    attributesJson += "}";
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    CMyJsonObj attributes;
    ASSERT_TRUE(attributes.Load(attributesJson.c_str()));

    SubPrimitiveBuilder gatherer(model.document, model.Body(), model.list, attributes);
    ASSERT_FALSE(gatherer.Failed());
    ASSERT_EQ(gatherer.Streams().size(), 5u);
    // AddVertex takes the source index and returns the position in the gathered piece, counting
    // from 0 in the order of the calls: source vertex 3 becomes 0 and source vertex 1 becomes 1.
    EXPECT_EQ(gatherer.AddVertex(3), 0);
    EXPECT_EQ(gatherer.AddVertex(1), 1);
    EXPECT_EQ(gatherer.VertexCount(), 2);
    for (size_t s = 0; s < gatherer.Streams().size(); ++s) {
        AttributeStream& stream = *gatherer.Streams()[s];
        EXPECT_EQ(stream.VertexCount(), 2) << shapes[s].name;
        CKLString accessorId;
        // Emitting writes a new accessor into the document, returns its id through the second
        // argument and hands the gathered bytes to the caller as a record.
        std::unique_ptr<AppendedData> record = stream.EmitAttributeAccessor(model.document, accessorId);
        ASSERT_TRUE(record) << shapes[s].name;
        // The elements are packed without padding: the VEC3 of bytes gives 2 * 3 = 6 bytes, not 8.
        ASSERT_EQ(record->m_nLength, 2 * shapes[s].elementSize) << shapes[s].name;
        // Vertex 3's element, then vertex 1's, byte for byte.
        const std::string expected = indexfixture::ElementBytes(model, stream.Reader().m_strAccessorId, 3) +
                                     indexfixture::ElementBytes(model, stream.Reader().m_strAccessorId, 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->m_pData), 2 * shapes[s].elementSize), expected)
            << shapes[s].name;
        // The new accessor must stand on its own: count 2, offset 0, and a bufferView that names
        // the record just returned.
        const CMyJsonObj* accessor = FindAccessor(model.document, accessorId);
        ASSERT_TRUE(accessor);
        EXPECT_EQ(indexfixture::Number(*accessor, "count"), 2);
        EXPECT_EQ(indexfixture::Number(*accessor, "byteOffset"), 0);
        EXPECT_EQ(indexfixture::Text(*accessor, "bufferView"), record->m_strBufferViewId.GetString());
    }
    // Reset begins a new piece: the builder and its streams go back to 0 vertices, and the next
    // vertex gets index 0 again.
    gatherer.Reset();
    EXPECT_EQ(gatherer.VertexCount(), 0);
    EXPECT_EQ(gatherer.Streams()[0]->VertexCount(), 0);
    EXPECT_EQ(gatherer.AddVertex(2), 0);
}

TEST(SubPrimitiveBuilderTest, ReservedPiecesComeOutWholeOneAfterTheOther) {
    // Three pieces of a VEC3 float attribute, the last one overflowing the reserved room.
    std::vector<float> positions;
    for (int v = 0; v < 8; ++v) positions.insert(positions.end(), {1.0f * v, 10.0f * v, 100.0f * v});
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(positions, "VEC3");
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    CMyJsonObj attributes;
    ASSERT_TRUE(attributes.Load(("{\"POSITION\":\"" + position + "\"}").c_str()));
    SubPrimitiveBuilder gatherer(model.document, model.Body(), model.list, attributes);
    // The reserve is given in vertices. For this VEC3 attribute 3 vertices are 9 floats, so the
    // first two pieces fit, with 9 and 6 floats, and the third needs 12.
    gatherer.ReservePieceVertices(3);
    const std::vector<std::vector<int32_t>> pieces = {{7, 0, 3}, {1, 2}, {6, 5, 4, 3}};
    for (const std::vector<int32_t>& piece : pieces) {
        for (const int32_t vertex : piece) gatherer.AddVertex(vertex);
        CKLString accessorId;
        std::unique_ptr<AppendedData> record = gatherer.Streams()[0]->EmitAttributeAccessor(model.document, accessorId);
        ASSERT_TRUE(record);
        std::vector<float> expected;
        for (const int32_t vertex : piece) {
            // Vertex v occupies floats 3 * v to 3 * v + 2 of the source, so vertex 7 starts at
            // float 21.
            expected.insert(expected.end(), positions.begin() + 3 * vertex, positions.begin() + 3 * vertex + 3);
        }
        // The pieces come out at 36, 24 and 48 bytes; the overflowing one must be as complete as
        // the others.
        ASSERT_EQ(record->m_nLength, static_cast<int32_t>(expected.size() * 4));
        EXPECT_EQ(std::memcmp(record->m_pData, expected.data(), expected.size() * 4), 0);
        EXPECT_EQ(indexfixture::Number(*FindAccessor(model.document, accessorId), "count"),
                  static_cast<double>(piece.size()));
        // Emitting already empties the stream. Reset on the next line does the same for the
        // builder's own count, so the next piece is numbered from 0.
        EXPECT_EQ(gatherer.Streams()[0]->VertexCount(), 0);
        gatherer.Reset();
    }
}

// The attributes differ in length, 2 positions against 1 normal, so vertex 1 exists in only one of
// them.
TEST(SubPrimitiveBuilderTest, VertexOutsideTheAttributesGathersNothing) {
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute({0, 0, 0, 1, 1, 1}, "VEC3");  // 2 vertices
    const std::string normal = builder.AddFloatAttribute({0, 0, 1}, "VEC3");            // 1 vertex
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    CMyJsonObj attributes;
    ASSERT_TRUE(attributes.Load(("{\"POSITION\":\"" + position + "\",\"NORMAL\":\"" + normal + "\"}").c_str()));
    SubPrimitiveBuilder gatherer(model.document, model.Body(), model.list, attributes);
    // A vertex has to be inside all streams before one of them takes it. Otherwise the position
    // stream would be one element ahead of the normals, and later indices would pair the wrong
    // elements.
    EXPECT_EQ(gatherer.AddVertex(1), -1);
    EXPECT_EQ(gatherer.AddVertex(-1), -1);
    EXPECT_EQ(gatherer.VertexCount(), 0);
    EXPECT_EQ(gatherer.Streams()[0]->VertexCount(), 0);
    // A refusal doesn't block the builder: the next valid vertex still gets index 0.
    EXPECT_EQ(gatherer.AddVertex(0), 0);
}

TEST(SubPrimitiveBuilderTest, BuilderWithoutStreamsCountsButGivesNoIndex) {
    Model model;
    ASSERT_TRUE(indexfixture::Load(ModelBuilder(), model));
    CMyJsonObj attributes;
    SubPrimitiveBuilder gatherer(model.document, model.Body(), model.list, attributes);
    EXPECT_FALSE(gatherer.Failed());
    // With no attributes there is no stream to give an index, so the result is -1, yet the vertex
    // is counted. Here -1 does not mean that the count stayed the same, as it does for a vertex
    // out of range.
    EXPECT_EQ(gatherer.AddVertex(0), -1);
    EXPECT_EQ(gatherer.VertexCount(), 1);
}

TEST(SubPrimitiveBuilderTest, NonStringMemberFailsWithItsName) {
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute({0, 0, 0}, "VEC3");
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    CMyJsonObj attributes;
    ASSERT_TRUE(attributes.Load(
        ("{\"POSITION\":\"" + position + "\",\"NORMAL\":\"" + position + "\",\"TEXCOORD_0\":3,\"COLOR_0\":\"0\"}").c_str()));
    // Members are taken in document order and the first one that is not a string stops the
    // builder. POSITION and NORMAL have become streams by then, and COLOR_0, which comes after the
    // bad member, has not, hence the 2 streams below.
    SubPrimitiveBuilder gatherer(model.document, model.Body(), model.list, attributes);
    ASSERT_TRUE(gatherer.Failed());
    CKLString expected;
    expected.Format(kMsgBuilderAttributeNotString, "TEXCOORD_0");
    EXPECT_EQ(gatherer.Message(), expected);
    EXPECT_EQ(gatherer.Streams().size(), 2u);
    // After a failure the builder gathers nothing, even though two usable streams exist.
    EXPECT_EQ(gatherer.AddVertex(0), -1);
    EXPECT_EQ(gatherer.VertexCount(), 0);
}

TEST(SubPrimitiveBuilderTest, InterleavedSourceIsGatheredPacked) {
    // One view, stride 20: a VEC3 float position then a VEC2 float texcoord per vertex.
    std::vector<float> interleaved;
    for (int v = 0; v < 4; ++v) interleaved.insert(interleaved.end(), {1.0f * v, 2.0f * v, 3.0f * v, -1.0f * v, 0.5f});
    ModelBuilder builder;
    // The stride of 20 is 12 bytes of position plus 8 of texcoord, which is why the texcoord
    // accessor starts at byte 12 of the same view.
    const std::string view = builder.AddView(Bytes(interleaved), 20, 34962);
    const std::string position = builder.AddAccessor(view, 0, 5126, "VEC3", 4, "\"min\":[0,0,0],\"max\":[3,6,9]");
    const std::string texcoord = builder.AddAccessor(view, 12, 5126, "VEC2", 4);
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    CMyJsonObj attributes;
    ASSERT_TRUE(attributes.Load(("{\"POSITION\":\"" + position + "\",\"TEXCOORD_0\":\"" + texcoord + "\"}").c_str()));
    SubPrimitiveBuilder gatherer(model.document, model.Body(), model.list, attributes);
    // The vertices are added in descending order, so the result must follow the calls and not the
    // order in the source.
    gatherer.AddVertex(2);
    gatherer.AddVertex(1);

    CKLString accessorId;
    std::unique_ptr<AppendedData> positions = gatherer.Streams()[0]->EmitAttributeAccessor(model.document, accessorId);
    ASSERT_TRUE(positions);
    const float expectedPositions[6] = {2, 4, 6, 1, 2, 3};
    ASSERT_EQ(positions->m_nLength, 24);
    EXPECT_EQ(std::memcmp(positions->m_pData, expectedPositions, 24), 0);
    // The gathered data is no longer interleaved, so the new view must not keep the stride of 20
    // or an offset. The target carries over from the source view.
    EXPECT_EQ(positions->m_pBufferView->Find("byteStride"), nullptr);
    EXPECT_EQ(indexfixture::Number(*positions->m_pBufferView, "target"), 34962);
    EXPECT_EQ(positions->m_pBufferView->Find("byteOffset"), nullptr);
    const CMyJsonObj* accessor = FindAccessor(model.document, accessorId);
    ASSERT_TRUE(accessor);
    // The bounds are computed again from the gathered vertices (2, 4, 6) and (1, 2, 3): the
    // smallest y is 2 and the largest z is 6, where the source accessor had 0 and 9.
    EXPECT_EQ(accessor->Find("min")->ValueArrItem(1)->ValueNumber(), 2);
    EXPECT_EQ(accessor->Find("max")->ValueArrItem(2)->ValueNumber(), 6);

    // The second stream reads the same view from its own offset: vertex 2 gives (-2, 0.5) and
    // vertex 1 gives (-1, 0.5), together 16 bytes.
    std::unique_ptr<AppendedData> texcoords = gatherer.Streams()[1]->EmitAttributeAccessor(model.document, accessorId);
    const float expectedTexcoords[4] = {-2, 0.5f, -1, 0.5f};
    ASSERT_EQ(texcoords->m_nLength, 16);
    EXPECT_EQ(std::memcmp(texcoords->m_pData, expectedTexcoords, 16), 0);
}

// The same bytes give different bounds depending on the component type: 0xff and 0x80 are -1 and
// -128 when signed, but 255 and 128 when unsigned.
TEST(WriteElementBoundsTest, BoundsFollowTheComponentTypesValueDomain) {
    struct Row {
        const char* name;
        int componentType;
        std::vector<unsigned char> bytes;  // two VEC2 elements
        std::string min;
        std::string max;
    };
    // The bytes are little-endian: 0x00, 0x80 is -32768 and 0xff, 0x7f is 32767 as signed shorts.
    // The largest unsigned int, 4294967295, has no exact float value, so bounds kept as float
    // would come out as 4294967296.
    const std::vector<Row> rows = {
        {"signed bytes", 5120, {0xff, 0x05, 0x80, 0x7f}, "[-128,5]", "[-1,127]"},
        {"unsigned bytes", 5121, {0xff, 0x05, 0x80, 0x7f}, "[128,5]", "[255,127]"},
        {"signed shorts", 5122, {0x00, 0x80, 0x01, 0x00, 0xff, 0x7f, 0xff, 0xff}, "[-32768,-1]", "[32767,1]"},
        {"unsigned ints", 5125, {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, "[1,0]", "[4294967295,2]"},
    };
    for (const Row& row : rows) {
        CMyJsonObj accessor;
        // Both members have to exist beforehand, because the function fills in those it finds. The
        // zeros are overwritten, not included: the unsigned bytes end with a minimum of 128.
        ASSERT_TRUE(accessor.Load("{\"min\":[0,0],\"max\":[0,0]}"));
        WriteElementBounds(accessor, row.bytes.data(), 2, 2, row.componentType);
        // Comparing the whole text also checks that integers are written without a fraction and
        // that the order of the members is kept.
        EXPECT_EQ(accessor.CreateJson(false), CKLString(("{\"min\":" + row.min + ",\"max\":" + row.max + "}").c_str()))
            << row.name;
    }
}

TEST(WriteElementBoundsTest, FloatsIgnoreNanAndOnlyExistingMembersAreWritten) {
    // The elements are (NaN, 2.5) and (-1.5, 7). NaN comes first on purpose of the check:
    // comparisons with it are false, so a bound that started from the first element would stay NaN
    // instead of becoming -1.5.
    const float values[4] = {std::nanf(""), 2.5f, -1.5f, 7.0f};
    CMyJsonObj accessor;
    ASSERT_TRUE(accessor.Load("{\"max\":[0,0]}"));
    WriteElementBounds(accessor, reinterpret_cast<const unsigned char*>(values), 2, 2, 5126);
    // The accessor had only max, and the call must not add a min to it.
    EXPECT_EQ(accessor.Find("min"), nullptr);
    EXPECT_EQ(accessor.Find("max")->ValueArrItem(0)->ValueNumber(), -1.5);
    EXPECT_EQ(accessor.Find("max")->ValueArrItem(1)->ValueNumber(), 7.0);
}

}  // namespace
