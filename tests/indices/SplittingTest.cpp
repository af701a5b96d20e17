// SplitPrimitive through UpdateTriIndexFrom32To16: renumbering, piece boundaries, order,
// drawing modes, bounds, and the geometry of all pieces against the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "IndexFixtures.h"
#include "indices/Indices.h"
#include "messages/Messages.h"
#include "support/Gltf1Invariants.h"
#include "support/TestUtil.h"

namespace {

using indexfixture::AttributeList;
using indexfixture::Bytes;
using indexfixture::Model;
using indexfixture::ModelBuilder;
using indexfixture::Number;
using indexfixture::Primitives;
using indexfixture::Text;

// `count` VEC3 float vertices whose first component is the vertex number.
std::vector<float> NumberedVertices(int count) {
    // A float holds whole numbers exactly up to 2^24, far above the 300000 vertices of the largest
    // use here, so the vertex number can be read back without rounding.
    std::vector<float> values;
    for (int v = 0; v < count; ++v) values.insert(values.end(), {static_cast<float>(v), 1.0f, -2.0f});
    return values;
}

// The default is the real limit for 16-bit indices; tests pass a small one to reach piece
// boundaries with a handful of vertices.
bool RunStep(Model& model, int32_t vertexLimit = 65535) {
    IndexLimits limits;
    limits.m_nVertexLimit = vertexLimit;
    CKLString error;
    const bool ok = UpdateTriIndexFrom32To16(model.document, model.Body(), model.list, error, limits);
    EXPECT_TRUE(ok) << testutil::GbkToUtf8(error.Bytes());
    return ok;
}

const CMyJsonObj& Attributes(const CMyJsonObj& primitive) { return *primitive.Find("attributes")->ValueObj(); }

// The first component of each POSITION element of a piece: the source vertex numbers.
std::vector<int> SourceVertices(const Model& model, const CMyJsonObj& piece) {
    const std::string position = Text(Attributes(piece), "POSITION");
    std::vector<int> vertices;
    const int count = static_cast<int>(Number(*FindAccessor(model.document, position.c_str()), "count"));
    for (int v = 0; v < count; ++v) {
        float x = 0;
        // Copies x out of the element's first four bytes, which avoids reading a float through a
        // pointer that may not be aligned. The value ElementBytes returns lives until the end of
        // this statement, long enough for the copy.
        std::memcpy(&x, indexfixture::ElementBytes(model, position.c_str(), static_cast<uint32_t>(v)).data(), 4);
        vertices.push_back(static_cast<int>(x));
    }
    return vertices;
}

// Takes the POSITION accessor's count as the piece's vertex count.
int VertexCount(const Model& model, const CMyJsonObj& piece) {
    return static_cast<int>(Number(*FindAccessor(model.document, Text(Attributes(piece), "POSITION").c_str()), "count"));
}

// The accessor has 11 elements, above the limit of 10, so the primitive is split even though it
// uses four vertices and gives a single piece. Numbers are handed out at first sight: 5 becomes 0,
// 9 becomes 1, the repeats reuse them, then 2 becomes 2 and 7 becomes 3.
TEST(SplitPrimitiveTest, VerticesAreRenumberedInTheOrderFirstMet) {
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(NumberedVertices(11), "VEC3");
    builder.AddPrimitive({{"POSITION", position}}, builder.AddIndices({5, 9, 5, 9, 2, 7}));
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 10));
    const std::vector<const CMyJsonObj*> pieces = Primitives(model.document);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(indexfixture::ReadIndices(model, Text(*pieces[0], "indices").c_str()),
              (std::vector<uint32_t>{0, 1, 0, 1, 2, 3}));
    EXPECT_EQ(SourceVertices(model, *pieces[0]), (std::vector<int>{5, 9, 2, 7}));
    // The source's accessors and views are gone; only the piece's remain.
    EXPECT_EQ(FindAccessor(model.document, position.c_str()), nullptr);
    // Accessor "1" and view "1" are those of the source indices, created after the positions.
    EXPECT_EQ(FindAccessor(model.document, "1"), nullptr);
    EXPECT_EQ(FindBufferView(model.document, "0"), nullptr);
    EXPECT_EQ(FindBufferView(model.document, "1"), nullptr);
    // One block for the piece's indices and one for its positions.
    EXPECT_EQ(model.list.Count(), 2);
}

// A piece closes once it holds limit - 3 vertices or more, here 65532 = 3 * 21844. Four such
// pieces take 87376 of the 100000 triangles, which leaves 12624 for the last.
TEST(SplitPrimitiveTest, UnsharedTrianglesFillPiecesOf21844Triangles) {
    const int triangles = 100000;
    std::vector<uint32_t> indices(3 * triangles);
    // Every index is new, so three vertices are added per triangle and the vertex count of a piece
    // is exactly three times its triangle count.
    for (uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(NumberedVertices(3 * triangles), "VEC3");
    builder.AddPrimitive({{"POSITION", position}}, builder.AddIndices(indices));
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model));
    const std::vector<const CMyJsonObj*> pieces = Primitives(model.document);
    ASSERT_EQ(pieces.size(), 5u);
    const int expectedTriangles[5] = {21844, 21844, 21844, 21844, 12624};
    int firstVertex = 0;
    for (size_t p = 0; p < pieces.size(); ++p) {
        const std::vector<uint32_t> pieceIndices = indexfixture::ReadIndices(model, Text(*pieces[p], "indices").c_str());
        EXPECT_EQ(pieceIndices.size(), static_cast<size_t>(3 * expectedTriangles[p])) << p;
        EXPECT_EQ(VertexCount(model, *pieces[p]), 3 * expectedTriangles[p]) << p;
        // 65533 is the highest index any piece may reach at this limit; a piece with 65532
        // vertices stops at 65531.
        EXPECT_LE(*std::max_element(pieceIndices.begin(), pieceIndices.end()), 65533u);
        const std::string pieceView =
            Text(*FindAccessor(model.document, Text(Attributes(*pieces[p]), "POSITION").c_str()), "bufferView");
        // Three vertices of 12 bytes make 36 bytes per triangle, so the view holds the piece's own
        // vertices and nothing more.
        EXPECT_EQ(Number(*FindBufferView(model.document, pieceView.c_str()), "byteLength"), 36 * expectedTriangles[p]);
        // Triangles are taken in source order without gaps, so a piece starts at the vertex that
        // follows all those of the pieces before it.
        EXPECT_EQ(SourceVertices(model, *pieces[p]).front(), firstVertex) << p;
        firstVertex += 3 * expectedTriangles[p];
    }
    EXPECT_EQ(VertexCount(model, *pieces[0]), 65532);
    EXPECT_EQ(VertexCount(model, *pieces[4]), 37872);
}

// The fullest piece possible: 65531 is one short of the closing count 65532, so another triangle
// is admitted and brings three new vertices. This is why a piece is closed three below the limit
// and not at it.
TEST(SplitPrimitiveTest, PieceOf65531VerticesTakesOneMoreTriangleAndEndsAt65534) {
    // (0, 0, 1) brings two vertices, 21843 unshared triangles bring 65529 more: 65531.
    std::vector<uint32_t> indices = {0, 0, 1};
    uint32_t next = 2;
    // Two triangles beyond the 21843 are added: one fills the first piece to 65534, the other must
    // open a second piece. `next` ends at 2 + 3 * 21845 = 65537, which is above the limit, so the
    // split does take place.
    for (int t = 0; t < 21843 + 2; ++t, next += 3) indices.insert(indices.end(), {next, next + 1, next + 2});
    ModelBuilder builder;
    builder.AddPrimitive({{"POSITION", builder.AddFloatAttribute(NumberedVertices(static_cast<int>(next)), "VEC3")}},
                         builder.AddIndices(indices));
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model));
    const std::vector<const CMyJsonObj*> pieces = Primitives(model.document);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(VertexCount(model, *pieces[0]), 65534);
    const std::vector<uint32_t> first = indexfixture::ReadIndices(model, Text(*pieces[0], "indices").c_str());
    EXPECT_EQ(*std::max_element(first.begin(), first.end()), 65533u);
    EXPECT_EQ(VertexCount(model, *pieces[1]), 3);
}

TEST(SplitPrimitiveTest, VertexSharedAcrossABoundaryIsCopiedIntoBothPieces) {
    // Limit 10: a piece closes at 7 vertices or more. Vertex 0 is used on both sides.
    ModelBuilder builder;
    builder.AddPrimitive({{"POSITION", builder.AddFloatAttribute(NumberedVertices(11), "VEC3")}},
                         builder.AddIndices({0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 0, 10}));
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 10));
    const std::vector<const CMyJsonObj*> pieces = Primitives(model.document);
    ASSERT_EQ(pieces.size(), 2u);
    // The first two triangles bring six vertices, still below 7, so the third joins them. It adds
    // 6 and 7 and finds 0 already known, which closes the piece at eight vertices.
    EXPECT_EQ(SourceVertices(model, *pieces[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(indexfixture::ReadIndices(model, Text(*pieces[0], "indices").c_str()),
              (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 0, 7}));
    // The second piece starts its numbering afresh: 8 becomes 0, the shared vertex 0 becomes 1 and
    // 10 becomes 2.
    EXPECT_EQ(SourceVertices(model, *pieces[1]), (std::vector<int>{8, 0, 10}));
    EXPECT_EQ(indexfixture::ReadIndices(model, Text(*pieces[1], "indices").c_str()), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(SplitPrimitiveTest, MoreThan65535PiecesStillGatherEveryVertexAnew) {
    // Limit 1: every point is a piece of its own. Vertex 0 is met by the first piece only,
    // then again by piece 65535, the first after the remap's 16-bit generations wrapped.
    std::vector<uint32_t> indices = {0};
    // Uses vertices 1 to 3 only, so whatever the remap noted for vertex 0 in the first piece stays
    // untouched until piece 65535 asks for it again. A stale note taken as current would leave
    // that piece without its vertex.
    for (uint32_t p = 1; p < 65535; ++p) indices.push_back(1 + p % 3);
    indices.insert(indices.end(), {0, 3});
    ModelBuilder builder;
    builder.AddPrimitive({{"POSITION", builder.AddFloatAttribute(NumberedVertices(4), "VEC3")}},
                         builder.AddIndices(indices), "\"mode\":0");
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 1));
    const std::vector<const CMyJsonObj*> pieces = Primitives(model.document);
    // 1 + 65534 + 2 = 65537 indices and as many pieces, enough to pass the wrap and go one piece
    // further.
    ASSERT_EQ(pieces.size(), indices.size());
    for (size_t p = 0; p < pieces.size(); ++p) {
        // ASSERT instead of EXPECT, so the first wrong piece ends the test rather than adding a
        // message for each of thousands.
        ASSERT_EQ(SourceVertices(model, *pieces[p]), std::vector<int>{static_cast<int>(indices[p])}) << "piece " << p;
    }
}

// Eight indices hold two whole triangles; the remaining 10 and 9 do not form a third. Their
// vertices must not be gathered either, so the piece has six vertices and not eight.
TEST(SplitPrimitiveTest, IncompleteLastTriangleIsDropped) {
    ModelBuilder builder;
    builder.AddPrimitive({{"POSITION", builder.AddFloatAttribute(NumberedVertices(11), "VEC3")}},
                         builder.AddIndices({0, 1, 2, 3, 4, 5, 10, 9}));
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 10));
    const std::vector<const CMyJsonObj*> pieces = Primitives(model.document);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(indexfixture::ReadIndices(model, Text(*pieces[0], "indices").c_str()),
              (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(VertexCount(model, *pieces[0]), 6);
}

// The 11 vertices send the primitive down the splitting path, where no index means no piece. The
// source is removed all the same, together with its accessors and views, and no block is appended.
TEST(SplitPrimitiveTest, NoIndicesRemovesThePrimitiveAndWhatOnlyItNamed) {
    ModelBuilder builder;
    builder.AddPrimitive({{"POSITION", builder.AddFloatAttribute(NumberedVertices(11), "VEC3")}},
                         builder.AddIndices({}));
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 10));
    EXPECT_TRUE(Primitives(model.document).empty());
    // The dictionaries themselves remain in the document, empty; both lookups rely on that.
    EXPECT_EQ(model.document.Find("accessors")->ValueObj()->ValueCount(), 0);
    EXPECT_EQ(model.document.Find("bufferViews")->ValueObj()->ValueCount(), 0);
    EXPECT_EQ(model.list.Count(), 0);
}

TEST(SplitPrimitiveTest, PiecesFollowTheUnchangedPrimitivesLastSplitFirst) {
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(NumberedVertices(11), "VEC3");
    // Three triangles bring nine vertices and close the first piece. The fourth shares vertex 8
    // with it and forms the second.
    const std::vector<uint32_t> twoPieces = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10};
    // These indices are 16-bit already, so U is left as it is, although its POSITION accessor has
    // more vertices than the limit.
    const std::string small = builder.AddAccessor(builder.AddView(Bytes(std::vector<uint16_t>{0, 1, 2})), 0, 5123,
                                                  "SCALAR", 3);
    builder.AddPrimitive({{"POSITION", position}}, builder.AddIndices(twoPieces), "\"material\":\"A\"");
    builder.AddPrimitive({{"POSITION", position}}, small, "\"material\":\"U\"");
    builder.AddPrimitive({{"POSITION", position}}, builder.AddIndices(twoPieces), "\"material\":\"B\"");
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 10));
    std::string order;
    for (const CMyJsonObj* primitive : Primitives(model.document)) order += Text(*primitive, "material");
    // U moves to the front because the split primitives are taken out and their pieces added at
    // the end. B is handled before A, so its two pieces come first.
    EXPECT_EQ(order, "UBBAA");
    // U still names the shared POSITION accessor, so it stays.
    EXPECT_TRUE(FindAccessor(model.document, position.c_str()));
}

// A piece is meant to differ from its source just in "indices" and in the accessors its attributes
// name. Nested values such as "extras" must arrive whole, and the attributes in their former
// order.
TEST(SplitPrimitiveTest, PieceKeepsTheSourcesMembersAndAttributeOrder) {
    ModelBuilder builder;
    const std::string normal = builder.AddFloatAttribute(NumberedVertices(11), "VEC3");
    const std::string position = builder.AddFloatAttribute(NumberedVertices(11), "VEC3");
    builder.AddPrimitive({{"NORMAL", normal}, {"POSITION", position}}, builder.AddIndices({0, 1, 2}),
                         "\"material\":\"m\",\"extras\":{\"k\":[1,2]},\"mode\":4");
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 10));
    const std::vector<const CMyJsonObj*> pieces = Primitives(model.document);
    ASSERT_EQ(pieces.size(), 1u);
    const CMyJsonObj& piece = *pieces[0];
    EXPECT_EQ(Text(piece, "material"), "m");
    EXPECT_EQ(piece.Find("extras")->ValueObj()->CreateJson(false), CKLString("{\"k\":[1,2]}"));
    EXPECT_EQ(Number(piece, "mode"), 4);
    ASSERT_EQ(Attributes(piece).ValueCount(), 2);
    EXPECT_STREQ(Attributes(piece).ItemKey(0), "NORMAL");
    EXPECT_STREQ(Attributes(piece).ItemKey(1), "POSITION");
    // Dictionaries held views 0..2 and accessors 0..2 (2 being the source indices, all
    // removed afterwards): index view 3, index accessor 3, then NORMAL accessor 4 and
    // view 4, POSITION accessor 5 and view 5.
    EXPECT_EQ(Text(piece, "indices"), "3");
    EXPECT_EQ(Text(*FindAccessor(model.document, "3"), "bufferView"), "3");
    EXPECT_EQ(Text(Attributes(piece), "NORMAL"), "4");
    EXPECT_EQ(Text(*FindAccessor(model.document, "4"), "bufferView"), "4");
    EXPECT_EQ(Text(Attributes(piece), "POSITION"), "5");
    EXPECT_EQ(Text(*FindAccessor(model.document, "5"), "bufferView"), "5");
    // Each attribute of the piece has a view to itself, so its data starts at the view's first
    // byte.
    EXPECT_EQ(Number(*FindAccessor(model.document, "5"), "byteOffset"), 0);
    // Blocks on the list in the same order: indices, NORMAL, POSITION.
    ASSERT_EQ(model.list.Count(), 3);
    // The list order follows the order in which the entries are created, so the first and last
    // record are enough to tell indices from POSITION.
    EXPECT_EQ(std::string(model.list.At(0)->m_strBufferViewId), "3");
    EXPECT_EQ(std::string(model.list.At(2)->m_strBufferViewId), "5");
}

// The per-component bounds of an accessor's elements, read back, as "min;max" JSON text.
std::string ComputedBounds(const Model& model, const char* accessorId) {
    // Reads through the accessor class, so data in the body and in appended blocks is found alike.
    const CB3DMAccessor reader(model.document, model.Body(), model.list, accessorId);
    const int components = ComponentsOfType(reader.m_nType);
    // Start values lie outside the range of finite floats and of the 16-bit types, so the first
    // element read replaces both.
    std::vector<double> low(static_cast<size_t>(components), 1e300), high(static_cast<size_t>(components), -1e300);
    for (int32_t v = 0; v < reader.m_nCount; ++v) {
        for (int c = 0; c < components; ++c) {
            double value = 0;
            // Steps by the accessor's stride, while the components inside an element follow each
            // other at their own size, 4 or 2 bytes.
            const unsigned char* at = reader.m_pData + static_cast<size_t>(v) * reader.m_nByteStride;
            if (reader.m_nComponentType == 5126) {
                float f;
                std::memcpy(&f, at + 4 * c, 4);
                value = f;
            } else if (reader.m_nComponentType == 5123) {
                uint16_t u;
                std::memcpy(&u, at + 2 * c, 2);
                value = u;
            } else if (reader.m_nComponentType == 5122) {
                int16_t s;
                std::memcpy(&s, at + 2 * c, 2);
                value = s;
            }
            low[static_cast<size_t>(c)] = std::min(low[static_cast<size_t>(c)], value);
            high[static_cast<size_t>(c)] = std::max(high[static_cast<size_t>(c)], value);
        }
    }
    // Both functions build their text from doubles through the same AddItem call, so equal bounds
    // give equal text and number formatting cannot cause a difference.
    CMyJsonObj bounds;
    bounds.AddItem("min", low.data(), components);
    bounds.AddItem("max", high.data(), components);
    return bounds.CreateJson(false).Bytes();
}

// Returns the bounds as the document states them, in the same form as ComputedBounds. An absent
// "min" or "max" becomes an empty array, which cannot match the computed text of an accessor with
// elements.
std::string WrittenBounds(const Model& model, const char* accessorId) {
    const CMyJsonObj* accessor = FindAccessor(model.document, accessorId);
    CMyJsonObj bounds;
    std::vector<double> low, high;
    const CMyJsonValue* min = accessor->Find("min");
    const CMyJsonValue* max = accessor->Find("max");
    for (int c = 0; min && c < min->ValueArrLength(); ++c) low.push_back(min->ValueArrItem(c)->ValueNumber());
    for (int c = 0; max && c < max->ValueArrLength(); ++c) high.push_back(max->ValueArrItem(c)->ValueNumber());
    bounds.AddItem("min", low.data(), static_cast<int>(low.size()));
    bounds.AddItem("max", high.data(), static_cast<int>(high.size()));
    return bounds.CreateJson(false).Bytes();
}

// Bounds copied from the source would still enclose every piece, so equality with the piece's own
// elements is required, for indices as well as attributes.
TEST(SplitPrimitiveTest, BoundsOfEveryPieceAreThoseOfItsOwnElements) {
    const indexfixture::Grid grid = indexfixture::MakeGrid(6, 5);
    std::vector<int16_t> signedPairs;
    for (int v = 0; v < grid.vertices; ++v) {
        // The first component falls from 0 to -29000 and the second rises from -50 to 7 * 29 - 50
        // = 153 over 30 vertices. Signs and opposite directions reveal a value read as unsigned or
        // a swapped minimum and maximum.
        signedPairs.push_back(static_cast<int16_t>(-1000 * v));
        signedPairs.push_back(static_cast<int16_t>(7 * v - 50));
    }
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(grid.positions, "VEC3", true);
    // Marked as normalized, yet the bounds are the stored integers, not values scaled to -1 to 1;
    // ComputedBounds likewise compares raw integers.
    const std::string weights = builder.AddAccessor(builder.AddView(Bytes(signedPairs)), 0, 5122, "VEC2", grid.vertices,
                                                    "\"normalized\":true,\"min\":[-29000,-50],\"max\":[0,153]");
    // The source indices state bounds too, 0 to 29. A piece's indices are renumbered, so these
    // have to be computed anew.
    const std::string indices = builder.AddIndices(
        grid.indices, "\"min\":[0],\"max\":[" + std::to_string(grid.vertices - 1) + "]");
    builder.AddPrimitive({{"POSITION", position}, {"WEIGHTS_0", weights}}, indices);
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 10));
    const std::vector<const CMyJsonObj*> pieces = Primitives(model.document);
    // With several pieces, each covers just a part of the grid and its bounds can differ from
    // those of the whole.
    ASSERT_GT(pieces.size(), 3u);
    for (const CMyJsonObj* piece : pieces) {
        for (const std::string& id :
             {Text(*piece, "indices"), Text(Attributes(*piece), "POSITION"), Text(Attributes(*piece), "WEIGHTS_0")}) {
            EXPECT_EQ(WrittenBounds(model, id.c_str()), ComputedBounds(model, id.c_str())) << "accessor " << id;
        }
    }
}

// ---- Geometry: the drawing units of all pieces are those of the source ----

enum class Layout { Packed, Interleaved };

struct GeometryRow {
    const char* name;
    int mode;         // the source's "mode"; -1 writes none
    int pieceMode;    // the "mode" the pieces must carry; -1 none
    int unit;         // corners per unit of the pieces
    // Must be below gridWidth * gridHeight, otherwise nothing is split; the test asserts this.
    int32_t limit;
    Layout layout;
    int gridWidth;    // the source vertices: a grid of gridWidth x gridHeight
    int gridHeight;
    bool gridIndices; // the grid's triangle list, else a generated sequence over the vertices
    // Number of generated indices; unused, and 0, where `gridIndices` is set.
    int sequenceLength;
};

// The corner positions of the source's units, from glTF's definition of each mode.
std::vector<int64_t> SourceCorners(int mode, int64_t n) {
    // Entries are positions in the index list, not vertex numbers; Units is given them along with
    // the source primitive. They are worked out independently of the code under test, so both
    // would have to make the same error to agree.
    std::vector<int64_t> corners;
    switch (mode) {
        case 0:
            for (int64_t i = 0; i < n; ++i) corners.push_back(i);
            break;
        case 1:
            // An odd last index forms no line: 151 indices give 75 lines.
            for (int64_t i = 0; i + 1 < n; i += 2) corners.insert(corners.end(), {i, i + 1});
            break;
        case 2:
            // The modulo joins the last corner to the first, so n corners give n lines. Without
            // the check for n >= 2, a single index would yield a line from corner 0 to itself.
            for (int64_t i = 0; n >= 2 && i < n; ++i) corners.insert(corners.end(), {i, (i + 1) % n});
            break;
        case 3:
            // One line fewer than there are indices: 150 give 149.
            for (int64_t i = 0; i + 1 < n; ++i) corners.insert(corners.end(), {i, i + 1});
            break;
        case 5:
            // Every second triangle swaps its last two corners so that all keep the same winding:
            // i = 0 gives 0, 1, 2; i = 1 gives 1, 3, 2; i = 2 gives 2, 3, 4.
            for (int64_t i = 0; i + 2 < n; ++i) corners.insert(corners.end(), {i, i + 1 + i % 2, i + 2 - i % 2});
            break;
        case 6:
            // All triangles share corner 0, listed last: 1, 2, 0, then 2, 3, 0. The result is n -
            // 2 triangles, 118 for 120 indices.
            for (int64_t i = 0; i + 2 < n; ++i) corners.insert(corners.end(), {i + 1, i + 2, 0});
            break;
        default:
            // Separate triangles, also used for a source without "mode"; one or two indices left
            // over at the end are ignored.
            for (int64_t i = 0; i + 2 < n; i += 3) corners.insert(corners.end(), {i, i + 1, i + 2});
            break;
    }
    return corners;
}

class GeometryTest : public ::testing::TestWithParam<GeometryRow> {};

// Splits one copy of a document and compares the units its pieces draw, with all attribute data,
// against those of an untouched copy. Strips, fans and loops come back as plain triangles or
// lines, so units are compared and not index lists.
TEST_P(GeometryTest, PiecesDrawExactlyTheSourceUnits) {
    const GeometryRow& row = GetParam();
    const indexfixture::Grid grid = indexfixture::MakeGrid(row.gridWidth, row.gridHeight);
    std::vector<uint32_t> indices = grid.indices;
    if (!row.gridIndices) {
        // A walk over the vertices with repeats and jumps, so pieces share vertices.
        indices.clear();
        // A fixed seed gives the same sequence on every run, so a failure can be repeated.
        uint32_t state = 12345;
        for (int i = 0; i < row.sequenceLength; ++i) {
            // Unsigned arithmetic wraps at 2^32, which the generator relies on.
            state = state * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, the lowest one merely
            // alternating, so they are shifted out before the remainder is taken.
            indices.push_back((state >> 8) % static_cast<uint32_t>(grid.vertices));
        }
    }
    std::vector<unsigned char> colors, batchIds;
    for (int v = 0; v < grid.vertices; ++v) {
        // The cast keeps the low byte, so values wrap: vertex 10 gives 310, stored as 54.
        for (int c = 0; c < 4; ++c) colors.push_back(static_cast<unsigned char>(v * 31 + c * 7));
        const uint16_t batch = static_cast<uint16_t>(v % 1000);
        // Low byte first, as glTF stores its numbers: 300 is 0x012c and becomes 2c 01.
        batchIds.insert(batchIds.end(), {static_cast<unsigned char>(batch & 0xff), static_cast<unsigned char>(batch >> 8)});
    }

    ModelBuilder builder;
    AttributeList attributes;
    // Puts three attributes into one view, so gathering must step by the view's stride and start
    // at each accessor's own offset.
    if (row.layout == Layout::Interleaved) {
        std::vector<float> interleaved;
        for (int v = 0; v < grid.vertices; ++v) {
            interleaved.insert(interleaved.end(), grid.positions.begin() + 3 * v, grid.positions.begin() + 3 * v + 3);
            interleaved.insert(interleaved.end(), grid.normals.begin() + 3 * v, grid.normals.begin() + 3 * v + 3);
            interleaved.insert(interleaved.end(), grid.texcoords.begin() + 2 * v, grid.texcoords.begin() + 2 * v + 2);
        }
        // The stride is 12 + 12 + 8 = 32 bytes, which puts NORMAL at byte 12 and TEXCOORD_0 at
        // byte 24.
        const std::string view = builder.AddView(Bytes(interleaved), 32, 34962);
        attributes = {{"POSITION", builder.AddAccessor(view, 0, 5126, "VEC3", grid.vertices)},
                      {"NORMAL", builder.AddAccessor(view, 12, 5126, "VEC3", grid.vertices)},
                      {"TEXCOORD_0", builder.AddAccessor(view, 24, 5126, "VEC2", grid.vertices)}};
    } else {
        attributes = {{"POSITION", builder.AddFloatAttribute(grid.positions, "VEC3", true)},
                      {"NORMAL", builder.AddFloatAttribute(grid.normals, "VEC3")},
                      {"TEXCOORD_0", builder.AddFloatAttribute(grid.texcoords, "VEC2")}};
    }
    // Attributes of 4 and 2 bytes per vertex besides the float ones, so an element size taken from
    // POSITION would spoil them.
    attributes.push_back({"COLOR_0", builder.AddAccessor(builder.AddView(colors), 0, 5121, "VEC4", grid.vertices,
                                                         "\"normalized\":true")});
    attributes.push_back({"_BATCHID", builder.AddAccessor(builder.AddView(batchIds), 0, 5123, "SCALAR", grid.vertices)});
    builder.AddPrimitive(attributes, builder.AddIndices(indices),
                         "\"material\":\"m\"" + (row.mode >= 0 ? ",\"mode\":" + std::to_string(row.mode) : std::string()));
    // Completes the chain from the primitive's material through technique and program to the
    // shaders, and adds a scene, so that the glTF 1.0 check at the end looks at a document with
    // these parts in place.
    builder.SetTopLevel(
        "\"extensionsUsed\":[\"KHR_binary_glTF\"],\"materials\":{\"m\":{\"technique\":\"t\"}},"
        "\"techniques\":{\"t\":{\"program\":\"p\"}},\"programs\":{\"p\":{\"vertexShader\":\"vs\","
        "\"fragmentShader\":\"fs\"}},\"shaders\":{\"vs\":{\"type\":35633,\"uri\":\"data:,\"},"
        "\"fs\":{\"type\":35632,\"uri\":\"data:,\"}},\"scene\":\"defaultScene\","
        "\"scenes\":{\"defaultScene\":{\"nodes\":[]}}");

    Model source;
    ASSERT_TRUE(indexfixture::Load(builder, source));
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    // Ensures that the row really reaches the split; a grid within the limit would be narrowed and
    // the comparison would prove little.
    ASSERT_GT(grid.vertices, row.limit);
    ASSERT_TRUE(RunStep(model, row.limit));

    const CMyJsonObj& sourcePrimitive = *Primitives(source.document)[0];
    // A row with mode -1 writes no "mode", which glTF reads as 4, separate triangles.
    const std::multiset<std::string> expected =
        indexfixture::Units(source, sourcePrimitive, row.unit,
                            SourceCorners(row.mode < 0 ? 4 : row.mode, static_cast<int64_t>(indices.size())));
    std::multiset<std::string> produced;
    const std::vector<const CMyJsonObj*> pieces = Primitives(model.document);
    ASSERT_GT(pieces.size(), 1u);
    for (const CMyJsonObj* piece : pieces) {
        const std::multiset<std::string> units = indexfixture::Units(model, *piece, row.unit);
        produced.insert(units.begin(), units.end());
        // For the row without "mode" the expected -1 relies on Number returning -1 for an absent
        // member: the pieces must not gain a "mode" the source lacked.
        EXPECT_EQ(Number(*piece, "mode"), row.pieceMode);
        // A piece at limit - 4 vertices may still take a triangle with three new ones, which makes
        // limit - 1 the most it can hold.
        EXPECT_LE(VertexCount(model, *piece), row.limit - 1);
        const CMyJsonObj* indexAccessor = FindAccessor(model.document, Text(*piece, "indices").c_str());
        EXPECT_EQ(Number(*indexAccessor, "componentType"), 5123);
        const CMyJsonObj& pieceAttributes = Attributes(*piece);
        for (int a = 0; a < pieceAttributes.ValueCount(); ++a) {
            const CMyJsonObj* accessor = FindAccessor(model.document, pieceAttributes.ItemValue(a)->ValueStr());
            const CMyJsonObj* view = FindBufferView(model.document, Text(*accessor, "bufferView").c_str());
            ASSERT_TRUE(view);
            // Vertices are gathered without gaps into a view of their own, so even pieces of the
            // interleaved source need no stride.
            EXPECT_EQ(view->Find("byteStride"), nullptr);
        }
    }
    // The sizes are compared first because they print as two numbers and tell lost or doubled
    // units from altered ones; the full comparison below reports no more than true or false.
    EXPECT_EQ(produced.size(), expected.size());
    EXPECT_TRUE(produced == expected);

    // The finished document, laid into a new body, holds together as glTF 1.0.
    RebuiltBody rebuilt;
    CKLString message;
    // Lays the body and the appended blocks on the list into one new body, so the check below sees
    // the document as it would be written out.
    ASSERT_TRUE(RebuildBinaryBody(model.document, BinaryBody{model.bodyBytes.data(), model.bodyBytes.size()},
                                  model.list, rebuilt, message));
    const std::vector<std::string> problems = CheckGltf1Invariants(
        model.document, rebuilt.m_pData.get(), static_cast<unsigned int>(rebuilt.m_nLength), true);
    // Each problem becomes a failure of its own, so one run lists them all.
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

// Strips and fans must come back as mode 4, loops and line strips as mode 1. The 8 x 5 grid has 40
// vertices, four times the small limit, and the two large grids, with 90000 and 67600 vertices,
// pass the real one. The 151 indices of "Lines" leave one over on purpose.
INSTANTIATE_TEST_SUITE_P(
    Rows, GeometryTest,
    ::testing::Values(
        GeometryRow{"GridAboveTheRealLimit", -1, -1, 3, 65535, Layout::Packed, 300, 300, true, 0},
        GeometryRow{"InterleavedGrid", 4, 4, 3, 10, Layout::Interleaved, 12, 9, true, 0},
        GeometryRow{"InterleavedGridRealLimit", 4, 4, 3, 65535, Layout::Interleaved, 260, 260, true, 0},
        GeometryRow{"TriangleStrip", 5, 4, 3, 10, Layout::Packed, 8, 5, false, 301},
        GeometryRow{"TriangleFan", 6, 4, 3, 10, Layout::Packed, 8, 5, false, 120},
        GeometryRow{"LineLoop", 2, 1, 2, 10, Layout::Packed, 8, 5, false, 151},
        GeometryRow{"LineStrip", 3, 1, 2, 10, Layout::Packed, 8, 5, false, 150},
        GeometryRow{"Lines", 1, 1, 2, 10, Layout::Packed, 8, 5, false, 151},
        GeometryRow{"Points", 0, 0, 1, 10, Layout::Packed, 8, 5, false, 200}),
    [](const ::testing::TestParamInfo<GeometryRow>& info) { return info.param.name; });

}  // namespace
