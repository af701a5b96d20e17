// UpdateTriIndexFrom32To16: narrowing in place, the vertex limit, the primitives it leaves
// alone, and every failure (false, exact message, nothing changed).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IndexFixtures.h"
#include "indices/Indices.h"
#include "messages/Messages.h"
#include "support/TestUtil.h"

namespace {

using indexfixture::AttributeList;
using indexfixture::Bytes;
using indexfixture::Model;
using indexfixture::ModelBuilder;
using indexfixture::Number;
using indexfixture::Primitives;
using indexfixture::Text;

// `count` is a number of floats, not of vertices: 12 give four VEC3 elements, (0, 0.5, 1), (1.5,
// 2, 2.5) and so on. The values only rise, so no two vertices have the same bytes.
std::vector<float> Scalars(int count) {
    std::vector<float> values;
    for (int v = 0; v < count; ++v) values.push_back(0.5f * static_cast<float>(v));
    return values;
}

// The default is the real limit. Tests that need a split without a huge model pass 10, which a
// primitive of 12 vertices exceeds.
bool RunStep(Model& model, CKLString& error, int32_t vertexLimit = 65535) {
    IndexLimits limits;
    limits.m_nVertexLimit = vertexLimit;
    return UpdateTriIndexFrom32To16(model.document, model.Body(), model.list, error, limits);
}

TEST(NarrowInPlaceTest, IndexAccessorGetsANewSixteenBitView) {
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(Scalars(12), "VEC3");  // 4 vertices
    // Eight bytes in front of the indices: the accessor's "byteOffset" is 8.
    std::vector<unsigned char> viewBytes(8, 0xee);
    // 24 bytes of indices follow the eight filler bytes, so the view is 32 bytes long. A reader
    // that ignored the accessor's offset would take 0xeeeeeeee for the first index.
    const std::vector<unsigned char> indexBytes = Bytes(std::vector<uint32_t>{0, 1, 2, 2, 3, 0});
    viewBytes.insert(viewBytes.end(), indexBytes.begin(), indexBytes.end());
    const std::string indices =
        builder.AddAccessor(builder.AddView(viewBytes, 0, 34963), 8, 5125, "SCALAR", 6, "\"min\":[0],\"max\":[3]");
    builder.AddPrimitive({{"POSITION", position}}, indices, "\"mode\":4");
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));

    CKLString error;
    ASSERT_TRUE(RunStep(model, error)) << testutil::GbkToUtf8(error.Bytes());
    // Looked up under the old id: narrowing rewrites the accessor where it is, so the primitive
    // that names it needs no change.
    const CMyJsonObj* accessor = FindAccessor(model.document, indices.c_str());
    ASSERT_TRUE(accessor);
    EXPECT_EQ(Number(*accessor, "componentType"), 5123);
    // The offset of 8 belonged to the old view; in the new one the indices start at the front.
    EXPECT_EQ(Number(*accessor, "byteOffset"), 0);
    EXPECT_EQ(Number(*accessor, "count"), 6);
    // Narrowing changes the width of the indices and not their values, so the bounds stay valid
    // and have to survive.
    EXPECT_EQ(accessor->CreateJson(false).Bytes().find("\"min\":[0],\"max\":[3]") != std::string::npos, true);
    const std::string viewId = Text(*accessor, "bufferView");
    const CMyJsonObj* view = FindBufferView(model.document, viewId.c_str());
    ASSERT_TRUE(view);
    // Six indices of 2 bytes, without the filler that stood before them in the old view.
    EXPECT_EQ(Number(*view, "byteLength"), 12);
    // The new data is in the list and not in the body, so the view has no place in the body to
    // state yet.
    EXPECT_EQ(view->Find("byteOffset"), nullptr);
    EXPECT_EQ(Number(*view, "target"), 34963);
    EXPECT_EQ(Text(*view, "buffer"), "binary_glTF");
    // The former view is named by nothing else and goes.
    EXPECT_EQ(FindBufferView(model.document, "1"), nullptr);
    ASSERT_EQ(model.list.Count(), 1);
    const AppendedData* record = model.list.At(0);
    EXPECT_EQ(std::string(record->m_strBufferViewId), viewId);
    // The record points at the very view object in the document, not at a copy of it.
    EXPECT_EQ(record->m_pBufferView, view);
    const unsigned char expected[12] = {0, 0, 1, 0, 2, 0, 2, 0, 3, 0, 0, 0};
    // Fatal on a mismatch, because the comparison below reads 12 bytes from the record.
    ASSERT_EQ(record->m_nLength, 12);
    EXPECT_EQ(std::memcmp(record->m_pData, expected, 12), 0);
    EXPECT_EQ(indexfixture::ReadIndices(model, indices.c_str()), (std::vector<uint32_t>{0, 1, 2, 2, 3, 0}));
}

// A count of 0 is neither skipped nor an error: the accessor goes through the same narrowing and
// gets a record and a view of length 0.
TEST(NarrowInPlaceTest, EmptyIndexAccessorGetsAnEmptyBlock) {
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(Scalars(3), "VEC3");
    const std::string indices = builder.AddIndices({});
    builder.AddPrimitive({{"POSITION", position}}, indices);
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    CKLString error;
    ASSERT_TRUE(RunStep(model, error));
    ASSERT_EQ(model.list.Count(), 1);
    EXPECT_EQ(model.list.At(0)->m_nLength, 0);
    EXPECT_EQ(Number(*model.list.At(0)->m_pBufferView, "byteLength"), 0);
}

// The real limit: 65535 vertices are narrowed in place, 65536 are split.
class VertexLimitTest : public ::testing::TestWithParam<int> {};

TEST_P(VertexLimitTest, NarrowsUpToTheLimitAndSplitsAboveIt) {
    const int vertices = GetParam();
    // The highest valid index: 65534 below the split and 65535 above it. Both would fit 16 bits,
    // so it is the number of vertices that decides, not the size of the indices.
    const uint32_t last = static_cast<uint32_t>(vertices - 1);
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(Scalars(3 * vertices), "VEC3");
    const std::string indices = builder.AddIndices({0, 1, last, last, 1, 2});
    builder.AddPrimitive({{"POSITION", position}}, indices);
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    // A second, unconverted copy. The split removes the old position accessor from `model`, so the
    // original bytes have to be read from here.
    Model source;
    ASSERT_TRUE(indexfixture::Load(builder, source));

    CKLString error;
    ASSERT_TRUE(RunStep(model, error)) << testutil::GbkToUtf8(error.Bytes());
    const std::vector<const CMyJsonObj*> primitives = Primitives(model.document);
    // The split also ends with one primitive, since the two triangles use only four vertices and
    // these fit into one part.
    ASSERT_EQ(primitives.size(), 1u);
    const std::string indicesId = Text(*primitives[0], "indices");
    const CMyJsonObj* accessor = FindAccessor(model.document, indicesId.c_str());
    ASSERT_TRUE(accessor);
    EXPECT_EQ(Number(*accessor, "componentType"), 5123);
    if (vertices <= 65535) {
        // Narrowed in place: the primitive keeps naming the same index and position accessors.
        EXPECT_EQ(indicesId, indices);
        EXPECT_EQ(Text(*primitives[0]->Find("attributes")->ValueObj(), "POSITION"), position);
        // 65534 keeps all 16 bits: 0xfffe.
        EXPECT_EQ(indexfixture::ReadIndices(model, indicesId.c_str()), (std::vector<uint32_t>{0, 1, last, last, 1, 2}));
    } else {
        // The split writes new accessors and numbers the vertices by first use: 0 to 0, 1 to 1,
        // `last` to 2 and 2 to 3. So 0 1 last, last 1 2 becomes 0 1 2, 2 1 3.
        EXPECT_NE(indicesId, indices);
        EXPECT_EQ(indexfixture::ReadIndices(model, indicesId.c_str()), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
        const std::string newPosition = Text(*primitives[0]->Find("attributes")->ValueObj(), "POSITION");
        // Only the vertices in use are copied: four of the 65536.
        EXPECT_EQ(Number(*FindAccessor(model.document, newPosition.c_str()), "count"), 4);
        // New vertex 2 has to carry the bytes of the old last vertex, which shows that the data
        // moved along with the numbers.
        EXPECT_EQ(indexfixture::ElementBytes(model, newPosition.c_str(), 2),
                  indexfixture::ElementBytes(source, position.c_str(), last));
        // No primitive names the old position accessor any more, so it leaves the document.
        EXPECT_EQ(FindAccessor(model.document, position.c_str()), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(RealLimit, VertexLimitTest, ::testing::Values(65535, 65536));

// Primitives the step leaves exactly as they are.
struct UnchangedRow {
    // Becomes the last part of the test's name, so it has to be unique among the rows and made of
    // letters, digits or underscores.
    const char* name;
    std::function<void(ModelBuilder&)> build;
};

class UnchangedTest : public ::testing::TestWithParam<UnchangedRow> {};

TEST_P(UnchangedTest, DocumentAndListStayAsTheyWere) {
    ModelBuilder builder;
    GetParam().build(builder);
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    // The whole document as text, so a change to any member shows up and not just one in the
    // indices.
    const CKLString before = model.document.CreateJson(false);
    // A marker: a successful run must leave the caller's error text alone, not even clear it.
    CKLString error("untouched");
    EXPECT_TRUE(RunStep(model, error));
    EXPECT_EQ(model.document.CreateJson(false), before);
    EXPECT_EQ(model.list.Count(), 0);
    EXPECT_EQ(error, CKLString("untouched"));
}

// The first row still has a "meshes" member, an empty dictionary, which the step accepts. A
// document without that member is a failure row further down.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnchangedTest,
    ::testing::Values(
        UnchangedRow{"EmptyMeshes", [](ModelBuilder&) {}},
        UnchangedRow{"NotIndexed",
                     [](ModelBuilder& b) { b.AddPrimitive({{"POSITION", b.AddFloatAttribute(Scalars(9), "VEC3")}}, ""); }},
        UnchangedRow{"EightBitIndicesWithoutAttributes",
                     [](ModelBuilder& b) {
                         // 8-bit indices need no narrowing, so missing attributes do not matter
                         // here. With 32-bit indices the same primitive fails, as the NoAttributes
                         // row shows.
                         const std::string id = b.AddAccessor(b.AddView({0, 1, 2}), 0, 5121, "SCALAR", 3);
                         // Written raw because AddPrimitive would add an "attributes" object.
                         b.AddRawPrimitive("{\"indices\":\"" + id + "\"}");
                     }},
        UnchangedRow{"SixteenBitIndicesWithoutAttributes",
                     [](ModelBuilder& b) {
                         const std::string id =
                             b.AddAccessor(b.AddView(Bytes(std::vector<uint16_t>{0, 1, 2})), 0, 5123, "SCALAR", 3);
                         b.AddRawPrimitive("{\"indices\":\"" + id + "\"}");
                     }},
        UnchangedRow{"PrimitiveNotAnObject", [](ModelBuilder& b) { b.AddRawPrimitive("7"); }}),
    [](const ::testing::TestParamInfo<UnchangedRow>& info) { return info.param.name; });

TEST(UpdateTriIndexTest, TwoPrimitivesOfOneIndexAccessorBothUseTheNarrowedOne) {
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(Scalars(9), "VEC3");
    const std::string indices = builder.AddIndices({0, 1, 2});
    builder.AddPrimitive({{"POSITION", position}}, indices, "\"material\":\"a\"");
    builder.AddPrimitive({{"POSITION", position}}, indices, "\"material\":\"b\"");
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    CKLString error;
    ASSERT_TRUE(RunStep(model, error));
    const std::vector<const CMyJsonObj*> primitives = Primitives(model.document);
    ASSERT_EQ(primitives.size(), 2u);
    EXPECT_EQ(Text(*primitives[0], "indices"), indices);
    EXPECT_EQ(Text(*primitives[1], "indices"), indices);
    EXPECT_EQ(Number(*FindAccessor(model.document, indices.c_str()), "componentType"), 5123);
    // One record for two primitives: the second one finds the accessor already at 16 bits.
    // Narrowing it again would append another record.
    EXPECT_EQ(model.list.Count(), 1);
}

// An index accessor may name a view that the run adds itself: the record an earlier narrowing
// appended for it holds the data, and the readers must not pass over the list for it.
TEST(UpdateTriIndexTest, IndexAccessorNamingAViewTheRunAddedReadsItsRecord) {
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(Scalars(9), "VEC3");  // view "0"
    const std::string first = builder.AddIndices({1, 0, 2});                     // view "1"
    // View "2" is the one narrowing `first` adds: its block starts 01 00 00 00, which reads as
    // the 32-bit index 1. The body has no view "2", so only the record locates the data.
    const std::string second = builder.AddAccessor("2", 0, 5125, "SCALAR", 1);
    // Primitives are visited from the last to the first, so this one is reached only after `first`
    // has been narrowed and view "2" exists. The order of these two calls is what makes the case.
    builder.AddPrimitive({{"POSITION", position}}, second);
    builder.AddPrimitive({{"POSITION", position}}, first);  // visited first
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    CKLString error;
    ASSERT_TRUE(RunStep(model, error)) << testutil::GbkToUtf8(error.Bytes());
    // Confirms the number that `second` was built on; had the new view another id, the reads below
    // would test something else.
    EXPECT_EQ(Text(*FindAccessor(model.document, first.c_str()), "bufferView"), "2");
    EXPECT_EQ(indexfixture::ReadIndices(model, first.c_str()), (std::vector<uint32_t>{1, 0, 2}));
    EXPECT_EQ(indexfixture::ReadIndices(model, second.c_str()), std::vector<uint32_t>{1});
    EXPECT_EQ(Number(*FindAccessor(model.document, second.c_str()), "componentType"), 5123);
}

// After a split the views may number fewer than at the start, and a later narrowing adds its
// view under a number the run's first records stayed above: that record must be found too.
TEST(UpdateTriIndexTest, IndexAccessorNamingAViewAddedAfterASplitReadsItsRecord) {
    ModelBuilder builder;
    // Twelve vertices that differ in x, two more than the limit of 10 used below.
    std::vector<float> twelve;
    for (int v = 0; v < 12; ++v) twelve.insert(twelve.end(), {static_cast<float>(v), 0, 0});
    // Accessor "0" names views "5" and "6" besides its own, so that the split of its primitive
    // releases four views and adds two.
    const std::string large = builder.AddAccessor(builder.AddView(Bytes(twelve), 0, 34962), 0, 5126, "VEC3", 12,
                                                  "\"extras\":{\"bufferView\":\"5\",\"k\":{\"bufferView\":\"6\"}}");
    const std::string largeIndices = builder.AddIndices({0, 1, 2});   // view "1"
    const std::string small = builder.AddFloatAttribute(Scalars(9), "VEC3");  // view "2"
    const std::string smallIndices = builder.AddIndices({1, 0, 2});   // view "3"
    // Views "4", "5" and "6", one index each. The last two are held only by the extras of accessor
    // "0", so they go when that accessor goes.
    for (int view = 4; view <= 6; ++view) builder.AddView(Bytes(std::vector<uint32_t>{0}));
    // View "4" leaves the document below: a free number under the views' count of six.
    const std::string named = builder.AddAccessor("4", 0, 5125, "SCALAR", 1);
    builder.AddPrimitive({{"POSITION", small}}, named);
    builder.AddPrimitive({{"POSITION", small}}, smallIndices);
    // Six views lose "0", "1", "5" and "6" and gain two, which leaves four, and number 4 is still
    // unused when the next primitive is narrowed.
    builder.AddPrimitive({{"POSITION", large}}, largeIndices);  // visited first, split
    // The builder cannot leave a gap in its numbers, so the view is cut out of the text before
    // loading.
    std::string json = builder.Json();
    const size_t view4 = json.find(",\"4\":{\"buffer\":\"");
    // View entries open with "buffer" and accessor entries with "bufferView", so this pattern
    // cannot match accessor "4".
    ASSERT_NE(view4, std::string::npos);
    // Cuts from the comma to the first closing brace. A view holds no inner object, so that brace
    // is its own, and taking the comma along keeps the JSON valid.
    json.erase(view4, json.find('}', view4) + 1 - view4);
    Model model;
    ASSERT_TRUE(model.document.Load(json.c_str())) << json;
    model.bodyBytes = builder.Body();
    CKLString error;
    // With a limit of 10 only the primitive of 12 vertices is split; the two with 3 vertices are
    // narrowed in place.
    ASSERT_TRUE(RunStep(model, error, 10)) << testutil::GbkToUtf8(error.Bytes());
    // The narrowing after the split took the free number 4; its block starts 01 00 00 00.
    EXPECT_EQ(Text(*FindAccessor(model.document, smallIndices.c_str()), "bufferView"), "4");
    EXPECT_EQ(indexfixture::ReadIndices(model, named.c_str()), std::vector<uint32_t>{1});
}

// The keyed lookups the step makes to narrow `meshes` meshes of one small primitive each.
uint64_t LookupsToNarrow(int meshes) {
    ModelBuilder builder;
    for (int mesh = 0; mesh < meshes; ++mesh) {
        // Each mesh gets its own position and index accessor, so no narrowing is shared and the
        // work grows with `meshes`.
        const std::string position = builder.AddFloatAttribute(Scalars(9), "VEC3");
        builder.AddPrimitive({{"POSITION", position}}, builder.AddIndices({0, 1, 2}), "", mesh);
    }
    Model model;
    // A count of 0 cannot pass for a good result: the caller expects more than 1000 lookups.
    if (!indexfixture::Load(builder, model)) return 0;
    CKLString error;
    // The counter keeps running over the whole thread, loading included, so only the difference
    // across the run counts.
    const uint64_t before = CMyJsonObj::KeyedLookupsOnThisThread();
    EXPECT_TRUE(RunStep(model, error)) << testutil::GbkToUtf8(error.Bytes());
    const uint64_t lookups = CMyJsonObj::KeyedLookupsOnThisThread() - before;
    // One record per mesh shows that each was narrowed; a run that did less would otherwise look
    // cheap.
    EXPECT_EQ(model.list.Count(), meshes);
    return lookups;
}

// Every narrowing adds a view before the old one leaves, so the views' count stays put while
// the taken numbers move up: finding each new identifier must not walk all those before it.
TEST(UpdateTriIndexTest, LookupsGrowLinearlyWithTheNarrowedPrimitives) {
    const uint64_t small = LookupsToNarrow(1000);
    const uint64_t large = LookupsToNarrow(4000);
    EXPECT_GT(small, 1000u);
    // Four times the primitives may cost at most 4.5 times the lookups: 20000 for the small run
    // would allow 90000 for the large one. A search that walked all earlier numbers would come
    // near sixteen times. Multiplying before dividing keeps the half.
    EXPECT_LE(large, small * 9 / 2) << small << " lookups for 1000 primitives, " << large << " for 4000";
}

TEST(UpdateTriIndexTest, MeshThatIsNotAnObjectStopsAfterTheFirstMeshIsConverted) {
    ModelBuilder builder;
    const std::string position = builder.AddFloatAttribute(Scalars(9), "VEC3");
    const std::string indices = builder.AddIndices({0, 1, 2});
    builder.AddPrimitive({{"POSITION", position}}, indices);
    Model model;
    std::string json = builder.Json();
    // "]}}" closes the primitives array, mesh "0" and the dictionary. Two characters in is just
    // before the last brace, so the text becomes {"0":{...},"1":5}.
    json.insert(json.find("]}}") + 2, ",\"1\":5");
    ASSERT_TRUE(model.document.Load(json.c_str())) << json;
    model.bodyBytes = builder.Body();
    CKLString error;
    EXPECT_FALSE(RunStep(model, error));
    CKLString expected;
    expected.Format(kMsgIndexMeshNotObject, 1, "1");
    EXPECT_EQ(error, expected);
    // Mesh "0" stays narrowed although the run returned false: the step does not roll back meshes
    // it has finished. The rows below fail before their first change, so there nothing differs.
    EXPECT_EQ(Number(*FindAccessor(model.document, indices.c_str()), "componentType"), 5123);
}

// Every failure: false, the exact message, and the document and list as they were.
struct FailureRow {
    const char* name;
    // Picks the path: at 65535 the small models are narrowed in place, at 10 those with 12
    // vertices are split.
    int32_t vertexLimit;
    // Builds the model; may add records to the list after loading (second hook).
    std::function<void(ModelBuilder&)> build;
    // A function and not a string, so the message is formatted while the test runs and not when
    // the rows are registered.
    std::function<std::string()> message;
    // Runs after loading and before the snapshot, so what it changes counts as the starting state.
    // By default it does nothing.
    std::function<void(Model&)> prepare = [](Model&) {};
};

// Chosen over the template when there are no arguments; the pattern is returned as it stands,
// without going through Format.
std::string Formatted(const char* pattern) { return pattern; }
// The arguments reach Format with the types the rows give them, an index as 4u and a count as 4.
template <typename... Args>
std::string Formatted(const char* pattern, Args... args) {
    CKLString text;
    text.Format(pattern, args...);
    return text.Bytes();
}

// A split-sized primitive for the small limit: 12 vertices, POSITION first.
std::string TwelveVertexPosition(ModelBuilder& b) { return b.AddFloatAttribute(Scalars(36), "VEC3"); }

class FailureTest : public ::testing::TestWithParam<FailureRow> {};

// Takes the document's text and the number of records before the run and compares both afterwards,
// so a partial change fails even when the message is right.
TEST_P(FailureTest, FailsBeforeChangingAnything) {
    const FailureRow& row = GetParam();
    ModelBuilder builder;
    row.build(builder);
    Model model;
    const std::string json = builder.Json();
    ASSERT_TRUE(model.document.Load(json.c_str()));
    model.bodyBytes = builder.Body();
    row.prepare(model);
    const CKLString before = model.document.CreateJson(false);
    const int recordsBefore = model.list.Count();

    CKLString error("untouched");
    EXPECT_FALSE(RunStep(model, error, row.vertexLimit));
    EXPECT_EQ(error.Bytes(), row.message()) << testutil::GbkToUtf8(error.Bytes());
    EXPECT_EQ(model.document.CreateJson(false), before);
    // Compared with the earlier count and not with 0, because `prepare` may have appended a
    // record.
    EXPECT_EQ(model.list.Count(), recordsBefore);
}

// Appends a record of `bytes` for view `viewId` that the document does not hold.
std::function<void(Model&)> RecordFor(const char* viewId, std::vector<unsigned char> bytes) {
    // The bytes are captured by value, because the hook runs during the test, long after the
    // vector passed in is gone.
    return [viewId, bytes](Model& model) {
        unsigned char* block = new unsigned char[bytes.size()];
        std::memcpy(block, bytes.data(), bytes.size());
        // The view pointer is null because the document has no such view: the data can be found
        // while the view itself is missing.
        model.list.Append(new AppendedData(viewId, nullptr, block, static_cast<int32_t>(bytes.size())));
    };
}

// The builder always writes "meshes", so the first row deletes it after loading. In most other
// rows the position is added first and is accessor "0", which makes the accessor named "1" in a
// message the second one added.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailureTest,
    ::testing::Values(
        FailureRow{"MeshesMissing", 65535,
                   [](ModelBuilder&) {},
                   [] { return Formatted(kMsgIndexMeshesMissing); },
                   [](Model& m) { m.document.DelItem("meshes"); }},
        FailureRow{"IndexAccessorMissing", 65535,
                   [](ModelBuilder& b) { b.AddPrimitive({{"POSITION", b.AddFloatAttribute(Scalars(9), "VEC3")}}, "99"); },
                   [] { return Formatted(kMsgIndexAccessorMissing, "99"); }},
        FailureRow{"IndexViewMissing", 65535,
                   [](ModelBuilder& b) {
                       // The record for "77" supplies the index data, so the only thing missing is
                       // the view in the document.
                       const std::string position = b.AddFloatAttribute(Scalars(9), "VEC3");
                       b.AddPrimitive({{"POSITION", position}}, b.AddAccessor("77", 0, 5125, "SCALAR", 3));
                   },
                   [] { return Formatted(kMsgIndexBufferViewMissing); },
                   RecordFor("77", Bytes(std::vector<uint32_t>{0, 1, 2}))},
        // 32-bit indices that cannot be read would reach the output as they are.
        FailureRow{"IndexDataNowhere", 65535,
                   [](ModelBuilder& b) {
                       // Here neither the body nor the list has data for view "42"; the message is
                       // the same as with a record but no view.
                       const std::string id = b.AddAccessor("42", 0, 5125, "SCALAR", 3);
                       b.AddPrimitive({{"POSITION", b.AddFloatAttribute(Scalars(9), "VEC3")}}, id);
                   },
                   [] { return Formatted(kMsgIndexBufferViewMissing); }},
        // The reader knows no component type for an accessor of an unknown type.
        FailureRow{"IndexTypeNotScalar", 65535,
                   [](ModelBuilder& b) {
                       const std::string position = b.AddFloatAttribute(Scalars(9), "VEC3");
                       const std::string view = b.AddView(Bytes(std::vector<uint32_t>{0, 1, 2}), 0, 34963);
                       b.AddPrimitive({{"POSITION", position}}, b.AddAccessor(view, 0, 5125, "SCA?AR", 3));
                   },
                   [] { return Formatted(kMsgAccessorRangeInvalid, "1", "type"); }},
        FailureRow{"IndexDataPastItsView", 65535,
                   [](ModelBuilder& b) {
                       // Six indices need 24 bytes and the view has 20.
                       const std::string position = b.AddFloatAttribute(Scalars(9), "VEC3");
                       // Six indices declared, five in the view.
                       const std::string view = b.AddView(Bytes(std::vector<uint32_t>{0, 1, 2, 0, 1}), 0, 34963);
                       b.AddPrimitive({{"POSITION", position}}, b.AddAccessor(view, 0, 5125, "SCALAR", 6));
                   },
                   [] { return Formatted(kMsgIndexDataOutOfView, "1"); }},
        FailureRow{"NoAttributes", 65535,
                   [](ModelBuilder& b) { b.AddRawPrimitive("{\"indices\":\"" + b.AddIndices({0, 1, 2}) + "\"}"); },
                   [] { return Formatted(kMsgIndexPrimitiveNoAttributes, 0); }},
        FailureRow{"EmptyAttributes", 65535,
                   [](ModelBuilder& b) { b.AddPrimitive({}, b.AddIndices({0, 1, 2})); },
                   [] { return Formatted(kMsgIndexPrimitiveNoAttributes, 0); }},
        FailureRow{"FirstAttributeNotString", 65535,
                   [](ModelBuilder& b) {
                       // Written raw because AddPrimitive puts quotes around each attribute value,
                       // and this one has to be a number.
                       b.AddRawPrimitive("{\"attributes\":{\"POSITION\":3},\"indices\":\"" + b.AddIndices({0, 1, 2}) + "\"}");
                   },
                   [] { return Formatted(kMsgIndexAttributeNotString, "POSITION"); }},
        FailureRow{"FirstAttributeMissing", 65535,
                   [](ModelBuilder& b) { b.AddPrimitive({{"POSITION", "99"}}, b.AddIndices({0, 1, 2})); },
                   [] { return Formatted(kMsgIndexAttributeMissing, "POSITION", "99"); }},
        FailureRow{"NarrowedIndexBeyondVertexCount", 65535,
                   [](ModelBuilder& b) {
                       // Valid indices are 0 to 3, so the 4 in the list is the first value past
                       // the end.
                       const std::string position = b.AddFloatAttribute(Scalars(12), "VEC3");  // 4 vertices
                       b.AddPrimitive({{"POSITION", position}}, b.AddIndices({0, 1, 2, 2, 4, 0}));
                   },
                   [] { return Formatted(kMsgIndexOutOfRange, "1", 4u, "POSITION", 4); }},
        FailureRow{"NarrowedIndexBeyondSecondAttribute", 65535,
                   [](ModelBuilder& b) {
                       // Index 3 is valid for the four positions but not for the three normals:
                       // each attribute is held to its own count, not just the first.
                       const std::string position = b.AddFloatAttribute(Scalars(12), "VEC3");  // 4 vertices
                       const std::string normal = b.AddFloatAttribute(Scalars(9), "VEC3");     // 3 vertices
                       b.AddPrimitive({{"POSITION", position}, {"NORMAL", normal}}, b.AddIndices({0, 1, 3}));
                   },
                   [] { return Formatted(kMsgIndexOutOfRange, "2", 3u, "NORMAL", 3); }},
        FailureRow{"SplitIndexBeyondVertexCount", 10,
                   [](ModelBuilder& b) {
                       // Indices 9 and 10 pass although the limit is 10, since the limit is about
                       // how many vertices there are. Only 12 lies past the last vertex, 11.
                       const std::string position = TwelveVertexPosition(b);
                       b.AddPrimitive({{"POSITION", position}}, b.AddIndices({0, 1, 2, 9, 10, 12}));
                   },
                   [] { return Formatted(kMsgIndexOutOfRange, "1", 12u, "POSITION", 12); }},
        FailureRow{"SplitIndexBeyondSecondAttribute", 10,
                   [](ModelBuilder& b) {
                       // The split makes the same check per attribute: 11 is the last position but
                       // one past the last normal.
                       const std::string position = TwelveVertexPosition(b);
                       const std::string normal = b.AddFloatAttribute(Scalars(33), "VEC3");  // 11 vertices
                       b.AddPrimitive({{"POSITION", position}, {"NORMAL", normal}}, b.AddIndices({0, 1, 11}));
                   },
                   [] { return Formatted(kMsgIndexOutOfRange, "2", 11u, "NORMAL", 11); }},
        FailureRow{"SplitSecondAttributeAccessorMissing", 10,
                   [](ModelBuilder& b) {
                       // The position is sound and decides that the primitive is split; the
                       // failure comes from the second attribute.
                       const std::string position = TwelveVertexPosition(b);
                       b.AddPrimitive({{"POSITION", position}, {"NORMAL", "99"}}, b.AddIndices({0, 1, 2}));
                   },
                   [] { return Formatted(kMsgIndexAttributeMissing, "NORMAL", "99"); }},
        FailureRow{"SplitSecondAttributePastItsView", 10,
                   [](ModelBuilder& b) {
                       const std::string position = TwelveVertexPosition(b);
                       // Twelve VEC3 floats declared, eleven in the view.
                       const std::string view = b.AddView(Bytes(Scalars(33)), 0, 34962);
                       // Twelve elements of 12 bytes need 144 and the view has 132. The message is
                       // the one for a missing accessor, here with the id "1" of an accessor that
                       // exists.
                       const std::string normal = b.AddAccessor(view, 0, 5126, "VEC3", 12);
                       b.AddPrimitive({{"POSITION", position}, {"NORMAL", normal}}, b.AddIndices({0, 1, 2}));
                   },
                   [] { return Formatted(kMsgIndexAttributeMissing, "NORMAL", "1"); }},
        FailureRow{"SplitSecondAttributeViewMissing", 10,
                   [](ModelBuilder& b) {
                       const std::string position = TwelveVertexPosition(b);
                       // The record for "88" holds 36 floats, enough for all 12 normals, so only
                       // the missing view can fail. The message names accessor "1" and not the
                       // view.
                       const std::string normal = b.AddAccessor("88", 0, 5126, "VEC3", 12);
                       b.AddPrimitive({{"POSITION", position}, {"NORMAL", normal}}, b.AddIndices({0, 1, 2}));
                   },
                   [] { return Formatted(kMsgIndexAttributeBufferViewMissing, "NORMAL", "1"); },
                   RecordFor("88", Bytes(Scalars(36)))},
        FailureRow{"SplitThirdAttributeNotString", 10,
                   [](ModelBuilder& b) {
                       // The normal reuses the position accessor, so two attributes are in order
                       // before the third is reached. The message differs from the one for a first
                       // attribute that is not a string.
                       const std::string position = TwelveVertexPosition(b);
                       b.AddRawPrimitive("{\"attributes\":{\"POSITION\":\"" + position + "\",\"NORMAL\":\"" + position +
                                         "\",\"TEXCOORD_0\":5},\"indices\":\"" + b.AddIndices({0, 1, 2}) + "\"}");
                   },
                   [] { return Formatted(kMsgBuilderAttributeNotString, "TEXCOORD_0"); }}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

}  // namespace
