// Shared accessors and buffer views: an entry goes only when nothing in the document names
// it any more; appended blocks go with their views.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "IndexFixtures.h"
#include "indices/Indices.h"
#include "support/TestUtil.h"

namespace {

using indexfixture::Bytes;
using indexfixture::Model;
using indexfixture::ModelBuilder;
using indexfixture::Number;
using indexfixture::Primitives;
using indexfixture::Text;

// Uses EXPECT rather than ASSERT because the function returns a value. A failure is recorded here
// with the step's own error text, converted from GBK so that it prints as UTF-8, and the returned
// flag lets callers stop the test with ASSERT_TRUE.
bool RunStep(Model& model, int32_t vertexLimit) {
    IndexLimits limits;
    limits.m_nVertexLimit = vertexLimit;
    CKLString error;
    const bool ok = UpdateTriIndexFrom32To16(model.document, model.Body(), model.list, error, limits);
    EXPECT_TRUE(ok) << testutil::GbkToUtf8(error.Bytes());
    return ok;
}

// Two primitives "A" and "B" whose indices lie in one view and whose positions lie in one
// other view, each through accessors of its own (or, when `sharedPosition`, one accessor).
struct SharedViews {
    // Kept beside the identifiers so that a test can load the same document twice: one copy to run
    // the step on, one untouched copy to compare with.
    ModelBuilder builder;
    std::string positionView, indexView;
    std::string positionA, positionB, indicesA, indicesB;
};

// Lays out 24 vertices of 12 bytes and 24 indices of 4 bytes, then gives each primitive half. B's
// positions start at byte 144 = 12 * 12 and its indices at byte 48 = 12 * 4. With
// `sharedPosition`, B reads A's accessor and so vertices 0 to 11.
SharedViews MakeSharedViews(bool sharedPosition) {
    SharedViews model;
    std::vector<float> positions;
    for (int v = 0; v < 24; ++v) positions.insert(positions.end(), {static_cast<float>(v), 0.5f, 2.0f});
    model.positionView = model.builder.AddView(Bytes(positions), 0, 34962);
    model.positionA = model.builder.AddAccessor(model.positionView, 0, 5126, "VEC3", 12);
    // With one shared accessor, `positionA` and `positionB` hold the same identifier, so a check
    // over both simply looks at that entry twice.
    model.positionB = sharedPosition ? model.positionA
                                     : model.builder.AddAccessor(model.positionView, 144, 5126, "VEC3", 12);
    // Both lists are relative to the primitive's own accessor, hence 0 to 11 in each. B runs
    // backwards, so mixing up the two halves of the index view would change the values read.
    const std::vector<uint32_t> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,  // A
                                           11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};  // B
    model.indexView = model.builder.AddView(Bytes(indices), 0, 34963);
    model.indicesA = model.builder.AddAccessor(model.indexView, 0, 5125, "SCALAR", 12);
    model.indicesB = model.builder.AddAccessor(model.indexView, 48, 5125, "SCALAR", 12);
    model.builder.AddPrimitive({{"POSITION", model.positionA}}, model.indicesA, "\"material\":\"A\"");
    model.builder.AddPrimitive({{"POSITION", model.positionB}}, model.indicesB, "\"material\":\"B\"");
    return model;
}

// The triangles of all primitives of each material, as vertex keys.
std::multiset<std::string> TrianglesOf(const Model& model, const std::string& material) {
    // A multiset makes the comparison independent of how triangles are spread over pieces and of
    // piece order, while a triangle lost or drawn twice still shows.
    std::multiset<std::string> triangles;
    for (const CMyJsonObj* primitive : Primitives(model.document)) {
        if (Text(*primitive, "material") != material) continue;
        const std::multiset<std::string> units = indexfixture::Units(model, *primitive, 3);
        triangles.insert(units.begin(), units.end());
    }
    return triangles;
}

// With 12 vertices per primitive and a limit of 65535 nothing is split, so just the index type
// changes. The shared index view may go once both accessors have moved to new data; dropping it
// after the first one would take away the indices the second still has to read.
TEST(SharedReferencesTest, BothNarrowedKeepTheVertexViewAndDropTheIndexView) {
    SharedViews shared = MakeSharedViews(false);
    Model model, source;
    ASSERT_TRUE(indexfixture::Load(shared.builder, model));
    // The step changes the document and the list in place, so the expected indices must come from
    // a second, unprocessed load.
    ASSERT_TRUE(indexfixture::Load(shared.builder, source));
    ASSERT_TRUE(RunStep(model, 65535));
    EXPECT_EQ(FindBufferView(model.document, shared.indexView.c_str()), nullptr);
    EXPECT_TRUE(FindBufferView(model.document, shared.positionView.c_str()));
    for (const std::string& id : {shared.indicesA, shared.indicesB}) {
        const CMyJsonObj* accessor = FindAccessor(model.document, id.c_str());
        ASSERT_TRUE(accessor);
        EXPECT_EQ(Number(*accessor, "componentType"), 5123);
        // The accessor identifiers survive narrowing, so the same id reads 16-bit values in
        // `model` and the former 32-bit values in `source`.
        EXPECT_EQ(indexfixture::ReadIndices(model, id.c_str()), indexfixture::ReadIndices(source, id.c_str()));
    }
    // One appended block of 16-bit indices for each of the two primitives.
    EXPECT_EQ(model.list.Count(), 2);
}

// The parameter tells whether both primitives name one POSITION accessor (true) or each has its
// own over the same view (false).
class SharedSplitTest : public ::testing::TestWithParam<bool> {};

TEST_P(SharedSplitTest, BothSplitDrawTheirTrianglesAndLeaveNothingBehind) {
    SharedViews shared = MakeSharedViews(GetParam());
    Model model, source;
    ASSERT_TRUE(indexfixture::Load(shared.builder, model));
    ASSERT_TRUE(indexfixture::Load(shared.builder, source));
    // Limit 10 with 12 vertices: both are split, each into two pieces.
    ASSERT_TRUE(RunStep(model, 10));
    // A piece closes at 7 vertices or more. Each primitive has four triangles without common
    // vertices, so its count goes 3, 6, 9 and closes there; the fourth triangle forms a second
    // piece. Two primitives give four pieces.
    EXPECT_EQ(Primitives(model.document).size(), 4u);
    EXPECT_EQ(TrianglesOf(model, "A"), TrianglesOf(source, "A"));
    EXPECT_EQ(TrianglesOf(model, "B"), TrianglesOf(source, "B"));
    // By now every piece names accessors of its own, so neither the source accessors nor the two
    // views below them have a user left, whichever primitive was handled last.
    for (const std::string& id : {shared.positionA, shared.positionB, shared.indicesA, shared.indicesB}) {
        EXPECT_EQ(FindAccessor(model.document, id.c_str()), nullptr) << id;
    }
    EXPECT_EQ(FindBufferView(model.document, shared.indexView.c_str()), nullptr);
    EXPECT_EQ(FindBufferView(model.document, shared.positionView.c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(OwnOrSharedPositionAccessor, SharedSplitTest, ::testing::Bool());

TEST(SharedReferencesTest, AccessorOfANarrowedPrimitiveSurvivesTheSplitOfItsNeighbour) {
    // A (position 0) is small and narrowed, B (position 1) is split first; they share POSITION.
    ModelBuilder builder;
    std::vector<float> positions;
    for (int v = 0; v < 12; ++v) positions.insert(positions.end(), {static_cast<float>(v), 0, 0});
    const std::string position = builder.AddFloatAttribute(positions, "VEC3");
    // Three elements only, against 12 in `position`. This NORMAL is what sets A apart from B: it
    // keeps A on the narrowing side of limit 10, although A's POSITION is as long as B's.
    const std::string few = builder.AddFloatAttribute({0, 0, 0, 1, 1, 1, 2, 2, 2}, "VEC3");
    builder.AddPrimitive({{"NORMAL", few}, {"POSITION", position}}, builder.AddIndices({0, 1, 2}), "\"material\":\"A\"");
    // One triangle over 12 vertices: B exceeds the limit and is split, yet yields a single piece,
    // so the document still ends with two primitives.
    builder.AddPrimitive({{"POSITION", position}}, builder.AddIndices({0, 5, 11}), "\"material\":\"B\"");
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 10));
    // Splitting B takes away one of two references to `position`. Removing the entry at that point
    // would leave A with a name that leads nowhere.
    EXPECT_TRUE(FindAccessor(model.document, position.c_str()));
    const std::vector<const CMyJsonObj*> primitives = Primitives(model.document);
    ASSERT_EQ(primitives.size(), 2u);
    // A stays in place and B's piece is put after it, so index 0 is A.
    EXPECT_EQ(Text(*primitives[0], "material"), "A");
    EXPECT_EQ(Text(*primitives[0]->Find("attributes")->ValueObj(), "POSITION"), position);
}

// Names of an entry outside the primitive that is split or narrowed keep the entry alive.
struct OutsideNameRow {
    const char* name;
    // The document has 12 vertices, so 65535 means the primitive is narrowed and 10 means it is
    // split.
    int32_t limit;
    // Returns the text of a top-level JSON member that names one of the given entries, or none of
    // them.
    std::function<std::string(const std::string& positionAccessor, const std::string& positionView,
                              const std::string& indexView)>
        topLevel;
    // Expected state after the step. A kept accessor also keeps its view, since it names that view
    // itself; a kept view says nothing about the accessor.
    bool keepsPositionAccessor;
    bool keepsPositionView;
    bool keepsIndexView;
};

class OutsideNameTest : public ::testing::TestWithParam<OutsideNameRow> {};

TEST_P(OutsideNameTest, NamedEntriesStay) {
    const OutsideNameRow& row = GetParam();
    ModelBuilder builder;
    std::vector<float> positions;
    for (int v = 0; v < 12; ++v) positions.insert(positions.end(), {static_cast<float>(v), 0, 0});
    const std::string position = builder.AddFloatAttribute(positions, "VEC3");  // accessor 0, view 0
    const std::string indices = builder.AddIndices({0, 1, 2, 9, 10, 11});     // accessor 1, view 1
    builder.AddPrimitive({{"POSITION", position}}, indices);
    // The literals "0" and "1" are the view identifiers the builder hands out in order of
    // creation, so the two Add calls above must stay in this order.
    builder.SetTopLevel(row.topLevel(position, "0", "1"));
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, row.limit));
    EXPECT_EQ(FindAccessor(model.document, position.c_str()) != nullptr, row.keepsPositionAccessor);
    EXPECT_EQ(FindBufferView(model.document, "0") != nullptr, row.keepsPositionView);
    EXPECT_EQ(FindBufferView(model.document, "1") != nullptr, row.keepsIndexView);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OutsideNameTest,
    ::testing::Values(
        OutsideNameRow{"ImageNamesTheIndexViewWhenNarrowed", 65535,
                       [](const std::string&, const std::string&, const std::string& indexView) {
                           // The reference sits two levels down, inside an extension object of the
                           // image. If it went uncounted, the index view would be removed as soon
                           // as the indices had moved to their new block.
                           return "\"images\":{\"0\":{\"extensions\":{\"KHR_binary_glTF\":{\"bufferView\":\"" +
                                  indexView + "\"}}}}";
                       },
                       true, true, true},
        OutsideNameRow{"NothingElseWhenNarrowed", 65535,
                       [](const std::string&, const std::string&, const std::string&) { return std::string("\"x\":0"); },
                       true, true, false},
        OutsideNameRow{"NothingElseWhenSplit", 10,
                       [](const std::string&, const std::string&, const std::string&) { return std::string("\"x\":0"); },
                       false, false, false},
        OutsideNameRow{"SkinNamesThePositionAccessorByNumber", 10,
                       [](const std::string& position, const std::string&, const std::string&) {
                           // Written without quotes, so the reference is the JSON number 0, while
                           // the dictionary key is the text "0". Both must count as the same
                           // accessor.
                           return "\"skins\":[{\"inverseBindMatrices\":" + position + "}]";
                       },
                       true, true, false},
        OutsideNameRow{"AnimationSamplerNamesThePositionAccessor", 10,
                       [](const std::string& position, const std::string&, const std::string&) {
                           // The output "9" names an accessor that the document does not have; the
                           // step has to succeed all the same.
                           return "\"animations\":[{\"samplers\":[{\"input\":\"" + position + "\",\"output\":\"9\"}]}]";
                       },
                       true, true, false},
        OutsideNameRow{"ImageNamesThePositionViewWhenSplit", 10,
                       [](const std::string&, const std::string& positionView, const std::string&) {
                           // Here the view alone is named from outside. The accessor goes with the
                           // split, but the bytes it read must stay for the image.
                           return "\"images\":{\"0\":{\"bufferView\":\"" + positionView + "\"}}";
                       },
                       false, true, false}),
    [](const ::testing::TestParamInfo<OutsideNameRow>& info) { return info.param.name; });

// A piece gets new accessors for its attributes, while "targets" is carried over as it stands. The
// base POSITION therefore loses its last user, whereas the target accessor is still named by the
// piece and has to remain.
TEST(SharedReferencesTest, MorphTargetAccessorsStayNamedByThePieces) {
    ModelBuilder builder;
    std::vector<float> positions;
    for (int v = 0; v < 12; ++v) positions.insert(positions.end(), {static_cast<float>(v), 0, 0});
    const std::string position = builder.AddFloatAttribute(positions, "VEC3");
    const std::string target = builder.AddFloatAttribute(positions, "VEC3");
    builder.AddPrimitive({{"POSITION", position}}, builder.AddIndices({0, 1, 2}),
                         "\"targets\":[{\"POSITION\":\"" + target + "\"}]");
    Model model;
    ASSERT_TRUE(indexfixture::Load(builder, model));
    ASSERT_TRUE(RunStep(model, 10));
    EXPECT_EQ(FindAccessor(model.document, position.c_str()), nullptr);
    EXPECT_TRUE(FindAccessor(model.document, target.c_str()));
}

// The parameter is the vertex limit: 65535 narrows the 12-vertex primitive, 10 splits it.
class AppendedIndexTest : public ::testing::TestWithParam<int32_t> {};

// Index data that an earlier step appended: a view without "byteOffset", a record on the list.
TEST_P(AppendedIndexTest, RecordOfTheFormerIndexViewGoesWithIt) {
    ModelBuilder builder;
    std::vector<float> positions;
    for (int v = 0; v < 12; ++v) positions.insert(positions.end(), {static_cast<float>(v), 0, 0});
    const std::string position = builder.AddFloatAttribute(positions, "VEC3");  // accessor 0, view 0
    // The builder knows just the position data here. The index entries are patched into its text,
    // because their bytes must lie in an appended block and not in the body.
    std::string json = builder.Json();
    // View "1" describes an appended block; accessor "1" reads it.
    json.replace(json.find("},\"accessors\":{"), 2,
                 ",\"1\":{\"buffer\":\"binary_glTF\",\"byteLength\":24,\"target\":34963}},");
    // Replaces the two braces that close accessor "0" and the dictionary; the new text puts both
    // back around the added entry, so the nesting stays balanced.
    json.replace(json.find("}},\"meshes\""), 2,
                 "},\"1\":{\"bufferView\":\"1\",\"byteOffset\":0,\"componentType\":5125,\"count\":6,\"type\":\"SCALAR\"}}");
    // The 11 characters are exactly `"meshes":{}`, which is present because no primitive was added
    // through the builder.
    json.replace(json.find("\"meshes\":{}"), 11,
                 "\"meshes\":{\"0\":{\"primitives\":[{\"attributes\":{\"POSITION\":\"0\"},\"indices\":\"1\"}]}}");
    Model model;
    ASSERT_TRUE(model.document.Load(json.c_str())) << json;
    model.bodyBytes = builder.Body();
    // Six 32-bit indices make the 24 bytes that view "1" and the list record both state.
    const std::vector<unsigned char> indexBytes = Bytes(std::vector<uint32_t>{0, 1, 2, 9, 10, 11});
    unsigned char* block = new unsigned char[indexBytes.size()];
    std::memcpy(block, indexBytes.data(), indexBytes.size());
    // The record takes a pointer to the view's object inside the document, so the document has to
    // be loaded before this line.
    model.list.Append(new AppendedData("1", FindBufferView(model.document, "1"), block, 24));

    ASSERT_TRUE(RunStep(model, GetParam()));
    // Entry and record must go together: a record left behind would point to a view object that is
    // no longer in the document.
    EXPECT_EQ(FindBufferView(model.document, "1"), nullptr);
    EXPECT_EQ(FindAppendedData(model.list, "1"), nullptr);
    const std::vector<const CMyJsonObj*> primitives = Primitives(model.document);
    ASSERT_FALSE(primitives.empty());
    // Narrowing keeps the values. Splitting renumbers vertices in the order met, so 0, 1, 2, 9,
    // 10, 11 become 0 to 5; six vertices stay below the closing count of 7, so there is one piece.
    const std::vector<uint32_t> indices = indexfixture::ReadIndices(model, Text(*primitives[0], "indices").c_str());
    const std::vector<uint32_t> expected =
        GetParam() == 65535 ? std::vector<uint32_t>{0, 1, 2, 9, 10, 11} : std::vector<uint32_t>{0, 1, 2, 3, 4, 5};
    EXPECT_EQ(indices, expected);
}

INSTANTIATE_TEST_SUITE_P(NarrowedOrSplit, AppendedIndexTest, ::testing::Values(65535, 10));

// Counted by number or by text, every identifier keeps its own count: the decimal text of a
// number and the number itself are one identifier, a leading zero, a sign or a number past
// the table's bound are identifiers of their own.
struct IdentifierRow {
    const char* m_name;
    const char* m_reference;  // JSON of the "indices" reference, three times in the document
    const char* m_same;       // another spelling of the same identifier
    const char* m_other;      // a look-alike that must count apart
};

class IdentifierCountTest : public ::testing::TestWithParam<IdentifierRow> {};

TEST_P(IdentifierCountTest, EachIdentifierKeepsItsOwnCount) {
    const IdentifierRow& row = GetParam();
    const std::string primitive = std::string("{\"indices\":") + row.m_reference + "}";
    CMyJsonObj document;
    // Except in the row for 0, the referenced accessor has no entry in "accessors"; references are
    // counted regardless.
    ASSERT_TRUE(testutil::LoadJson(document, ("{\"accessors\":{\"0\":{}},\"meshes\":{\"m\":{\"primitives\":[" +
                                              primitive + "," + primitive + "," + primitive + "]}}}")
                                                 .c_str()));
    DocumentReferences references;
    references.Count(document);
    EXPECT_EQ(references.AccessorReferences(row.m_same), 3);
    EXPECT_EQ(references.AccessorReferences(row.m_other), 0);
    // Changes both counts by different amounts to show they are separate: 0 + 2 = 2 and 3 - 1 = 2.
    // One common count would end at 3 + 2 - 1 = 4.
    references.CountAccessor(row.m_other, 2);
    references.CountAccessor(row.m_same, -1);
    EXPECT_EQ(references.AccessorReferences(row.m_same), 2);
    EXPECT_EQ(references.AccessorReferences(row.m_other), 2);
}

// Each look-alike differs in one respect: a leading zero, an extra digit, a missing digit, a
// missing sign or the case of a letter.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, IdentifierCountTest,
    ::testing::Values(IdentifierRow{"DecimalText", "\"5\"", "5", "05"},
                      IdentifierRow{"NumberReference", "5", "5", "50"},
                      IdentifierRow{"Zero", "0", "0", "00"},
                      IdentifierRow{"PastTheBound", "\"99999999\"", "99999999", "9999999"},
                      IdentifierRow{"NegativeNumber", "-3", "-3", "3"},
                      IdentifierRow{"Name", "\"idx\"", "idx", "Idx"}),
    [](const ::testing::TestParamInfo<IdentifierRow>& info) { return info.param.m_name; });

}  // namespace
