// DecodeDraco over documents whose compressed streams the Draco encoder made here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DracoDocument.h"
#include "DracoTestMesh.h"
#include "draco/Draco.h"
#include "messages/Messages.h"

namespace {

// Swaps the first occurrence of from for to and leaves later ones alone, so a needle must be long
// enough to hit the intended accessor. A needle that isn't found records a non-fatal failure and
// returns the text unchanged, so a test table that has drifted from the shared document text is
// reported instead of silently testing the unmodified document. EXPECT_NE is used because ASSERT
// macros can't be used in a function that returns a value.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// POSITION float x3 (unique id 0), _BYTES uint8 x3 (1), _SHORT uint16 x1 (2), _INTS int32 x2 (3).
SourceMesh MixedMesh() {
    SourceMesh mesh = QuadMesh();
    // Keeps only the first attribute, the positions. The three attributes pushed next then take
    // places 1, 2 and 3, which are the unique ids that MixedIds() names.
    mesh.attributes.resize(1);
    // Four vertices of three bytes each, in vertex order: vertex 0 is 0, 255, 128. Values above
    // 127 matter because one test reads this data through a signed byte accessor.
    mesh.attributes.push_back({draco::GeometryAttribute::GENERIC, draco::DT_UINT8, 3,
                               {0, 255, 128, 1, 2, 3, 200, 100, 50, 9, 8, 7}});
    mesh.attributes.push_back(
        {draco::GeometryAttribute::GENERIC, draco::DT_UINT16, 1, BytesOf(std::vector<uint16_t>{65535, 0, 300, 7})});
    // Four pairs, one per vertex: (-5, 70000), (3, -99999), (0, 12), (1000000, -1). The negative
    // values are what give DeclaredBoundsFollowTheDecodedElements its large unsigned maxima, so
    // changing them changes the numbers expected there.
    mesh.attributes.push_back({draco::GeometryAttribute::GENERIC, draco::DT_INT32, 2,
                               BytesOf(std::vector<int32_t>{-5, 70000, 3, -99999, 0, 12, 1000000, -1})});
    return mesh;
}
// Accessor members for MixedMesh(), without the enclosing braces. Accessor 4 declares 5125,
// unsigned int, over int32 data on purpose. Several rows and tests pass pieces of this text to
// Replace() as needles, so spacing and member order here must match theirs.
const char* MixedAccessors() {
    return R"("0":{"componentType":5125,"count":6,"type":"SCALAR"},)"
           R"("1":{"componentType":5126,"count":4,"type":"VEC3"},)"
           R"("2":{"componentType":5121,"count":4,"type":"VEC3"},)"
           R"("3":{"componentType":5123,"count":4,"type":"SCALAR"},)"
           R"("4":{"componentType":5125,"count":4,"type":"VEC2"})";
}
// Attribute names against accessor ids, which are strings in these documents. MixedIds() gives the
// same names against the stream's unique ids, which are numbers; accessor id and unique id differ
// by one here, so mixing them up would show.
const char* MixedAttributes() { return R"("POSITION":"1","_BYTES":"2","_SHORT":"3","_INTS":"4")"; }
const char* MixedIds() { return R"("POSITION":0,"_BYTES":1,"_SHORT":2,"_INTS":3)"; }

// The quad with a COLOR uint8 x4 (unique id 3).
SourceMesh ColourMesh() {
    SourceMesh mesh = QuadMesh();
    // Sixteen bytes are four vertices of four components. The attribute is appended after the
    // quad's three, hence unique id 3.
    mesh.attributes.push_back(
        {draco::GeometryAttribute::COLOR, draco::DT_UINT8, 4, std::vector<uint8_t>(16, 200)});
    return mesh;
}

// Names the stream a table row uses. Rows hold this value instead of the bytes, so building the
// tables encodes nothing; StreamBytes() does that when a test asks.
enum class Stream { Quad, Mixed, Colour, PointCloud, Garbage, Implausible };

// A valence-traversal edgebreaker header that declares 1,000,000 triangles and 500,000
// vertices for 64 bytes.
std::vector<unsigned char> ImplausibleStream() {
    std::vector<unsigned char> bytes = {'D', 'R', 'A', 'C', 'O', 2, 2, 1, 1, 0, 0, 2};
    // The counts go in as varints, in the order of this list: 500000 is the vertex count and the
    // first 1000000 the triangle count from the comment above.
    for (uint32_t value : {500000u, 1000000u, 0u, 1000000u, 0u, 0u}) {
        if (value == 0) {
            bytes.push_back(0);  // attribute connectivities, split symbols, splits
            continue;
        }
        // Seven bits per byte, lowest first, with the high bit set while more follow; the cast
        // drops the bits above the low byte. 500000 gives 0xA0, then 3906 is left and gives 0xC2,
        // then 30 is left and is written as 0x1E by the line after the loop.
        for (; value >= 0x80; value >>= 7) bytes.push_back(static_cast<unsigned char>(value | 0x80));
        bytes.push_back(static_cast<unsigned char>(value));
    }
    // The header and counts take 24 bytes, and the rest is filled with ones up to 64. The
    // StreamCountsImplausible row expects that 64 in its message, so the two must change together.
    bytes.resize(64, 1);
    return bytes;
}

// Builds all the streams on the first call and keeps them for the rest of the program, so tests
// share one encoding and the returned reference stays valid. A new enumerator needs its own case
// here, since the default branch would hand it the garbage bytes.
const std::vector<unsigned char>& StreamBytes(Stream stream) {
    static const std::vector<unsigned char> quad = EncodeMesh(QuadMesh());
    static const std::vector<unsigned char> mixed = EncodeMesh(MixedMesh());
    static const std::vector<unsigned char> colour = EncodeMesh(ColourMesh());
    static const std::vector<unsigned char> cloud = EncodePointCloud(QuadMesh());
    static const std::vector<unsigned char> garbage(40, 0x5A);
    static const std::vector<unsigned char> implausible = ImplausibleStream();
    switch (stream) {
        case Stream::Quad: return quad;
        case Stream::Mixed: return mixed;
        case Stream::Colour: return colour;
        case Stream::PointCloud: return cloud;
        case Stream::Implausible: return implausible;
        default: return garbage;
    }
}

// ---- Failures: false, the exact message, no record, and the document as it was (less the
// compressed view once the step has reached the decoder) ----

struct FailureRow {
    // Becomes the last part of the test's name, so googletest requires it to be unique in the
    // table and made of letters, digits and underscores.
    const char* name;
    Stream stream;
    // The members of the "accessors" object and the text of one primitive, from which
    // DracoDocumentText() builds the document. Both are ignored when document below is not empty.
    std::string accessors;
    std::string primitive;
    std::string message;
    // Tells how far the step got before it failed: true for rows that reach the decoder, where
    // buffer view "1" is expected to be gone, and false for rows rejected earlier, where the
    // document must be unchanged.
    bool viewRemoved;
    std::string compressedView = "";  // view "1" instead of the one that covers the stream
    std::string document = "";        // the whole text instead of the generated one
};

// Lets googletest print a failing row by its name; without it the parameter would be dumped as raw
// bytes. It has to stay in the namespace of FailureRow to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const FailureRow& row) { return out << row.name; }

// One row for each way the step can fail, roughly in the order the checks run. A row must pass the
// checks before its own, or it would produce an earlier message. FewerNamesThanDecoded, for
// example, drops TEXCOORD_0 from both name lists so that they still agree with each other and the
// mismatch with the three decoded attributes is what fails.
std::vector<FailureRow> FailureRows() {
    const std::string quad = QuadAccessors();
    // Needle for Replace(), so it has to match the text of accessor 1 in QuadAccessors() character
    // for character. Rows swap it for a variant with one thing changed.
    const std::string position = R"("1":{"componentType":5126,"count":4,"type":"VEC3"})";
    // The same kind of needle for accessor 3 of MixedAccessors(), which reads the uint16
    // attribute.
    const std::string shortAccessor = R"("3":{"componentType":5123,"count":4,"type":"SCALAR"})";
    const std::string colourAccessors = quad + R"(,"4":{"componentType":5121,"count":4,"type":"VEC4"})";
    const std::string colourAttributes = std::string(QuadAttributes()) + R"(,"COLOR_0":"4")";
    const std::string colourIds = std::string(QuadIds()) + R"(,"COLOR_0":3)";
    // The count rows sit just past a limit: the quad has 2 triangles, so 6 indices, against an
    // index accessor of 5, and 4 vertices against a position accessor of 3. UniqueIdEqualToCount
    // uses 3, the first id beyond the quad's 0 to 2. ScalarForTwoComponents writes the type as
    // "scalar" in lower case and still expects it to be read as one component, not refused as an
    // unknown type.
    return {
        {"NoMeshes", Stream::Quad, "", "", kMsgDracoMeshesMissing, false, "", R"({"accessors":{},"bufferViews":{}})"},
        {"MeshesArray", Stream::Quad, "", "", kMsgDracoMeshesMissing, false, "", R"({"meshes":[{"primitives":[]}]})"},
        {"UncompressedIndicesMissing", Stream::Quad, quad, R"({"attributes":{"POSITION":"1"},"indices":"9"})",
         Formatted(kMsgDracoIndexAccessorMissing, "9"), false},
        {"ExtensionWithoutAttributes", Stream::Quad, quad,
         R"({"attributes":{"POSITION":"1"},"indices":"0","extensions":{"KHR_draco_mesh_compression":{"bufferView":1}}})",
         kMsgDracoExtensionAttributesMissing, false},
        {"ExtensionNamesFewer", Stream::Quad, quad, Primitive(QuadAttributes(), R"("POSITION":0,"TEXCOORD_0":2)"),
         kMsgDracoAttributeNamesMismatch, false},
        {"ExtensionNamesOther", Stream::Quad, quad, Primitive(QuadAttributes(), R"("POSITION":0,"NORMAL":1,"COLOR_0":2)"),
         kMsgDracoAttributeNamesMismatch, false},
        {"BufferViewString", Stream::Quad, quad, Primitive(QuadAttributes(), QuadIds(), R"("1")"),
         kMsgDracoBufferViewMissing, false},
        {"BufferViewMissing", Stream::Quad, quad,
         R"({"attributes":{"POSITION":"1"},"indices":"0","extensions":{"KHR_draco_mesh_compression":{"attributes":{"POSITION":0}}}})",
         kMsgDracoBufferViewMissing, false},
        {"NoSuchBufferView", Stream::Quad, quad, Primitive(QuadAttributes(), QuadIds(), "7"),
         Formatted(kMsgDracoBufferViewData, 7), false},
        {"BufferViewWithoutByteOffset", Stream::Quad, quad, QuadPrimitive(), Formatted(kMsgDracoBufferViewData, 1), false,
         R"({"buffer":"binary_glTF","byteLength":20})"},
        {"BufferViewPastTheBody", Stream::Quad, quad, QuadPrimitive(), Formatted(kMsgDracoBufferViewOutOfBody, 1), false,
         R"({"buffer":"binary_glTF","byteOffset":8,"byteLength":100000})"},
        {"BufferViewNegativeOffset", Stream::Quad, quad, QuadPrimitive(), Formatted(kMsgDracoBufferViewOutOfBody, 1),
         false, R"({"buffer":"binary_glTF","byteOffset":-8,"byteLength":8})"},
        {"NotDraco", Stream::Garbage, quad, QuadPrimitive(), kMsgDracoDecodeFailed, true},
        {"PointCloud", Stream::PointCloud, quad, QuadPrimitive(), kMsgDracoDecodeFailed, true},
        // The stream's headers against its bytes and against the accessors, before decoding.
        {"StreamCountsImplausible", Stream::Implausible, quad, QuadPrimitive(),
         Formatted(kMsgDracoStreamImplausible, 1000000ull, 500000ull, 64), true},
        {"IndexAccessorCountsFewerIndices", Stream::Quad,
         Replace(quad, R"("0":{"componentType":5125,"count":6,)", R"("0":{"componentType":5125,"count":5,)"),
         QuadPrimitive(), Formatted(kMsgDracoStreamTrianglesExceedIndices, 2ull, "0", 5), true},
        {"PositionAccessorCountsFewerVertices", Stream::Quad,
         Replace(quad, position, R"("1":{"componentType":5126,"count":3,"type":"VEC3"})"), QuadPrimitive(),
         Formatted(kMsgDracoStreamVerticesExceedAccessor, 4ull, "POSITION", "1", 3), true},
        {"TexcoordAccessorCountsFewerVertices", Stream::Quad,
         Replace(quad, R"("3":{"componentType":5126,"count":4,)", R"("3":{"componentType":5126,"count":0,)"),
         QuadPrimitive(), Formatted(kMsgDracoStreamVerticesExceedAccessor, 4ull, "TEXCOORD_0", "3", 0), true},
        {"FewerNamesThanDecoded", Stream::Quad, quad, Primitive(R"("POSITION":"1","NORMAL":"2")", R"("POSITION":0,"NORMAL":1)"),
         kMsgDracoAttributeCountMismatch, true},
        {"UniqueIdString", Stream::Quad, quad, Primitive(QuadAttributes(), R"("POSITION":"0","NORMAL":1,"TEXCOORD_0":2)"),
         kMsgDracoAttributeIdNotNumber, true},
        {"UniqueIdNegative", Stream::Quad, quad, Primitive(QuadAttributes(), R"("POSITION":0,"NORMAL":-1,"TEXCOORD_0":2)"),
         kMsgDracoAttributeIdInvalid, true},
        {"UniqueIdEqualToCount", Stream::Quad, quad, Primitive(QuadAttributes(), R"("POSITION":0,"NORMAL":1,"TEXCOORD_0":3)"),
         kMsgDracoAttributeIdInvalid, true},
        {"AttributeNotAString", Stream::Quad, quad, Primitive(R"("POSITION":1,"NORMAL":"2","TEXCOORD_0":"3")", QuadIds()),
         Formatted(kMsgDracoAttributeNotAccessor, "POSITION"), true},
        {"AttributeAccessorMissing", Stream::Quad, quad,
         Primitive(R"("POSITION":"8","NORMAL":"2","TEXCOORD_0":"3")", QuadIds()),
         Formatted(kMsgDracoAttributeAccessorMissing, "POSITION", "8"), true},
        {"AccessorWithoutComponentType", Stream::Quad, Replace(quad, position, R"("1":{"count":4,"type":"VEC3"})"),
         QuadPrimitive(), Formatted(kMsgDracoAccessorInvalid, "POSITION", "1"), true},
        {"AccessorTypeNotAString", Stream::Quad,
         Replace(quad, position, R"("1":{"componentType":5126,"count":4,"type":3})"), QuadPrimitive(),
         Formatted(kMsgDracoAccessorInvalid, "POSITION", "1"), true},
        {"ColourVec4", Stream::Colour, colourAccessors, Primitive(colourAttributes, colourIds),
         Formatted(kMsgDracoAccessorTypeInvalid, "COLOR_0", "4"), true},
        {"Vec2ForThreeComponents", Stream::Quad,
         Replace(quad, position, R"("1":{"componentType":5126,"count":4,"type":"VEC2"})"), QuadPrimitive(),
         Formatted(kMsgDracoAccessorTypeMismatch, "POSITION", "1", 2, 3), true},
        {"ScalarForTwoComponents", Stream::Mixed,
         Replace(MixedAccessors(), R"("4":{"componentType":5125,"count":4,"type":"VEC2"})",
                 R"("4":{"componentType":5125,"count":4,"type":"scalar"})"),
         Primitive(MixedAttributes(), MixedIds()), Formatted(kMsgDracoAccessorTypeMismatch, "_INTS", "4", 1, 2), true},
        {"FloatForUint16", Stream::Mixed,
         Replace(MixedAccessors(), shortAccessor, R"("3":{"componentType":5126,"count":4,"type":"SCALAR"})"),
         Primitive(MixedAttributes(), MixedIds()), Formatted(kMsgDracoComponentFloatMismatch, "_SHORT", "3", 0x51), true},
        {"UintForUint16", Stream::Mixed,
         Replace(MixedAccessors(), shortAccessor, R"("3":{"componentType":5125,"count":4,"type":"SCALAR"})"),
         Primitive(MixedAttributes(), MixedIds()), Formatted(kMsgDracoComponentUintMismatch, "_SHORT", "3", 0x51), true},
        {"ByteForFloat", Stream::Quad,
         Replace(quad, position, R"("1":{"componentType":5120,"count":4,"type":"VEC3"})"), QuadPrimitive(),
         Formatted(kMsgDracoComponentByteMismatch, "POSITION", "1", 0x13), true},
        {"ShortForFloat", Stream::Quad,
         Replace(quad, position, R"("1":{"componentType":5122,"count":4,"type":"VEC3"})"), QuadPrimitive(),
         Formatted(kMsgDracoComponentShortMismatch, "POSITION", "1", 0x13), true},
        {"UnknownComponentType", Stream::Quad,
         Replace(quad, position, R"("1":{"componentType":5124,"count":4,"type":"VEC3"})"), QuadPrimitive(),
         Formatted(kMsgDracoComponentTypeInvalid, "POSITION", "1", 5124), true},
    };
}

// Needs no shared state: the test builds its document, list and error text from the row alone.
class DracoFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(DracoFailure, FailsWithItsMessageAndChangesNothingElse) {
    const FailureRow& row = GetParam();
    // A reference into the static streams. body is a separate buffer, and it has to stay in scope
    // during the call because BinaryBody is given just its pointer and size.
    const std::vector<unsigned char>& stream = StreamBytes(row.stream);
    const std::vector<unsigned char> body = BodyWith(stream);
    const std::string text = row.document.empty()
                                 ? DracoDocumentText(row.accessors, row.primitive, stream.size(), row.compressedView)
                                 : row.document;
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(text.c_str())) << text;
    // The same text is parsed a second time and given the one permitted change. Comparing two
    // serialised documents, instead of the output with the source text, keeps differences in
    // formatting out of the result.
    CMyJsonObj expected;
    ASSERT_TRUE(expected.Load(text.c_str()));
    if (row.viewRemoved) Member(&expected, "bufferViews")->DelItem("1");

    AppendedDataList list;
    // Starts with other text so that the exact comparison below catches a message that was
    // appended to it, or never set.
    CKLString error("earlier text");
    EXPECT_FALSE(DecodeDraco(document, BinaryBody{body.data(), body.size()}, list, error));
    EXPECT_EQ(error.Bytes(), row.message);
    // Holds because each of these documents has at most one primitive to decode.
    // FailureAfterADecodedPrimitiveKeepsIt covers the case where an earlier primitive has already
    // added records.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(document.CreateJson(false).Bytes(), expected.CreateJson(false).Bytes());
}

INSTANTIATE_TEST_SUITE_P(Rows, DracoFailure, ::testing::ValuesIn(FailureRows()),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// ---- Successes ----

class DracoStep : public ::testing::Test {
protected:
    // Wraps the stream in a body, loads the document and runs the step, leaving the results in the
    // fixture's members, which the helpers below read. It has to be called before any of them. The
    // result is returned, not checked, so that a test can expect failure as well as success.
    bool Run(const std::string& text, const std::vector<unsigned char>& stream) {
        body = BodyWith(stream);
        EXPECT_TRUE(document.Load(text.c_str())) << text;
        return DecodeDraco(document, BinaryBody{body.data(), body.size()}, list, error);
    }

    // The record that the accessor now reads, after checking that accessor, view and record
    // agree: the view has no "byteOffset" yet and as many bytes as the record.
    const AppendedData* BlockOf(const char* accessorId, int target) {
        // The target argument is 34963 (element array buffer) for indices and 34962 (array buffer)
        // for vertex attributes, the values glTF gives a buffer view's "target".
        const CMyJsonObj* accessor = FindAccessor(document, accessorId);
        EXPECT_NE(accessor, nullptr) << accessorId;
        const std::string viewId = StringMember(accessor, "bufferView");
        EXPECT_EQ(NumberMember(accessor, "byteOffset"), 0.0) << accessorId;
        const AppendedData* record = FindAppendedData(list, viewId.c_str());
        EXPECT_NE(record, nullptr) << accessorId;
        // The checks below read through the record, so a missing one ends the helper here. Callers
        // assert on the returned pointer before they use it.
        if (!record) return nullptr;
        const CMyJsonObj* view = FindBufferView(document, viewId.c_str());
        // Compares addresses: the record must point at the view object inside this document, not
        // at an equal one elsewhere.
        EXPECT_EQ(record->m_pBufferView, view);
        EXPECT_EQ(StringMember(view, "buffer"), "binary_glTF");
        EXPECT_EQ(NumberMember(view, "byteLength"), record->m_nLength);
        EXPECT_EQ(NumberMember(view, "target"), target);
        EXPECT_EQ(view->Find("byteOffset"), nullptr);
        return record;
    }
    // Position of a record in the list, found by address, which shows the order the blocks were
    // added in. Gives -1 for a null or unknown record, so an order check fails cleanly when
    // BlockOf() found nothing.
    int RecordIndex(const AppendedData* record) const {
        for (int i = 0; i < list.Count(); ++i) {
            if (list.At(i) == record) return i;
        }
        return -1;
    }
    // The quad's triangles, read back through the accessors the primitive names.
    void ExpectQuadValues() {
        const AppendedData* indices = BlockOf("0", 34963);
        const AppendedData* positions = BlockOf("1", 34962);
        const AppendedData* normals = BlockOf("2", 34962);
        const AppendedData* uvs = BlockOf("3", 34962);
        // A fatal failure here leaves this helper but not the test that called it, which carries
        // on with its next line.
        ASSERT_TRUE(indices && positions && normals && uvs);
        const CMyJsonObj* indexAccessor = FindAccessor(document, "0");
        // The document declares 5125 for this accessor. Four vertices fit 16-bit indices, so the
        // step is expected to write them that way and change the type to 5123.
        EXPECT_EQ(NumberMember(indexAccessor, "componentType"), 5123);
        EXPECT_EQ(NumberMember(indexAccessor, "count"), 6);
        EXPECT_EQ(StringMember(indexAccessor, "type"), "SCALAR");
        // Lengths are exact, with no padding: 6 indices of 2 bytes, then 4 vertices of 12 bytes
        // for three floats or 8 bytes for two.
        EXPECT_EQ(indices->m_nLength, 6 * 2);
        EXPECT_EQ(positions->m_nLength, 4 * 12);
        EXPECT_EQ(normals->m_nLength, 4 * 12);
        EXPECT_EQ(uvs->m_nLength, 4 * 8);
        for (const char* id : {"1", "2", "3"}) EXPECT_EQ(NumberMember(FindAccessor(document, id), "count"), 4);
        // Draco may renumber vertices and reorder faces, so the blocks can't be compared with the
        // source arrays byte by byte. Both sides are turned into triangles made of their corners'
        // attribute data instead. The number beside each pointer is the bytes per vertex, and {0,
        // 1, 2} picks the matching attributes of the source mesh.
        EXPECT_EQ(CanonicalTriangles(FacesOf(indices->m_pData, true, 6),
                                     {{positions->m_pData, 12}, {normals->m_pData, 12}, {uvs->m_pData, 8}}),
                  SourceTriangles(QuadMesh(), {0, 1, 2}));
    }

    CMyJsonObj document;
    std::vector<unsigned char> body;
    AppendedDataList list;
    // Preset so that a test can tell whether the step touched it: success must leave it alone, and
    // failure must replace it.
    CKLString error{"earlier text"};
};

TEST_F(DracoStep, QuadBecomesAPlainPrimitive) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Quad);
    ASSERT_TRUE(Run(DracoDocumentText(QuadAccessors(), QuadPrimitive(), stream.size()), stream)) << error.GetString();
    EXPECT_EQ(error.Bytes(), "earlier text");
    // One block for the indices and one for each of the three attributes.
    ASSERT_EQ(list.Count(), 4);
    ExpectQuadValues();
    // The index block first, then the attributes in the extension's member order.
    EXPECT_EQ(RecordIndex(BlockOf("0", 34963)), 0);
    EXPECT_EQ(RecordIndex(BlockOf("1", 34962)), 1);
    EXPECT_EQ(RecordIndex(BlockOf("2", 34962)), 2);
    EXPECT_EQ(RecordIndex(BlockOf("3", 34962)), 3);
    const CMyJsonObj* primitive = FirstPrimitive(document);
    // The whole "extensions" member has to go, not just be emptied, for the primitive to read as
    // plain glTF.
    EXPECT_EQ(primitive->Find("extensions"), nullptr);
    EXPECT_EQ(NumberMember(primitive, "mode"), 4);
    EXPECT_EQ(StringMember(primitive, "indices"), "0");
    ExpectStreamViewGone(document);
    EXPECT_NE(FindBufferView(document, "0"), nullptr);  // other views stay
}

// Members listed against unique-id order fill each accessor from its own unique id, and the
// blocks follow the member order.
TEST_F(DracoStep, MembersOutOfUniqueIdOrder) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Quad);
    const std::string primitive =
        Primitive(R"("TEXCOORD_0":"3","POSITION":"1","NORMAL":"2")", R"("TEXCOORD_0":2,"NORMAL":1,"POSITION":0)");
    ASSERT_TRUE(Run(DracoDocumentText(QuadAccessors(), primitive, stream.size()), stream)) << error.GetString();
    ASSERT_EQ(list.Count(), 4);
    ExpectQuadValues();
    // The primitive lists its attributes as 3, 1, 2 by accessor and the extension as 3, 2, 1. The
    // expected order is the extension's, so an implementation that walked the primitive's list
    // would fail here.
    EXPECT_EQ(RecordIndex(BlockOf("0", 34963)), 0);
    EXPECT_EQ(RecordIndex(BlockOf("3", 34962)), 1);
    EXPECT_EQ(RecordIndex(BlockOf("2", 34962)), 2);
    EXPECT_EQ(RecordIndex(BlockOf("1", 34962)), 3);
}

// The accessors bound the stream's counts from above only: counts above the decoded ones
// (an encoder that merged vertices), a missing count, and the index count of a primitive
// that is not a triangle list let the stream decode, and the decoded counts replace them.
struct CountRow {
    const char* name;
    std::string accessors;
    std::string primitive;
};
std::ostream& operator<<(std::ostream& out, const CountRow& row) { return out << row.name; }

// DracoStep already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class DracoAccessorCounts : public DracoStep, public ::testing::WithParamInterface<CountRow> {};

TEST_P(DracoAccessorCounts, ThatHoldTheStreamLetItDecode) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Quad);
    ASSERT_TRUE(Run(DracoDocumentText(GetParam().accessors, GetParam().primitive, stream.size()), stream))
        << error.GetString();
    // Checks for 6 indices and 4 vertices whatever the row declared, and so proves that the
    // decoded counts were written back.
    ExpectQuadValues();
}

// In StripIndexCount, mode 5 is a triangle strip, where 4 indices describe the quad's 2 triangles.
// Decoding gives a list of 6, so applying the triangle-list limit to this primitive would reject a
// valid document.
INSTANTIATE_TEST_SUITE_P(
    Rows, DracoAccessorCounts,
    ::testing::Values(
        CountRow{"CountsAboveTheDecodedOnes",
                 Replace(Replace(QuadAccessors(), R"("count":6,)", R"("count":600,)"),
                         R"("1":{"componentType":5126,"count":4,)", R"("1":{"componentType":5126,"count":40,)"),
                 QuadPrimitive()},
        CountRow{"NoCounts",
                 Replace(Replace(QuadAccessors(), R"("count":6,)", ""), R"("1":{"componentType":5126,"count":4,)",
                         R"("1":{"componentType":5126,)"),
                 QuadPrimitive()},
        CountRow{"StripIndexCount", Replace(QuadAccessors(), R"("count":6,)", R"("count":4,)"),
                 Replace(QuadPrimitive(), R"("mode":4)", R"("mode":5)")}),
    [](const ::testing::TestParamInfo<CountRow>& info) { return std::string(info.param.name); });

// 70000 vertices are more than 16-bit indices can address, so the index block must use 4 bytes
// each and the accessor must end as 5125. With the quad, whose accessor also declares 5125 but
// ends as 5123, this shows that the width follows the decoded vertex count and not the
// declaration.
TEST_F(DracoStep, ManyVerticesGive32BitIndices) {
    const SourceMesh source = StripMesh(70000);
    const std::vector<unsigned char> stream = EncodeMesh(source, draco::MESH_EDGEBREAKER_ENCODING);
    const int32_t indexCount = static_cast<int32_t>(source.faces.size() * 3);
    const std::string accessors = R"("0":{"componentType":5125,"count":)" + std::to_string(indexCount) +
                                  R"(,"type":"SCALAR"},"1":{"componentType":5126,"count":70000,"type":"VEC3"})";
    ASSERT_TRUE(Run(DracoDocumentText(accessors, Primitive(R"("POSITION":"1")", R"("POSITION":0)"), stream.size()),
                    stream))
        << error.GetString();
    const AppendedData* indices = BlockOf("0", 34963);
    const AppendedData* positions = BlockOf("1", 34962);
    ASSERT_TRUE(indices && positions);
    EXPECT_EQ(NumberMember(FindAccessor(document, "0"), "componentType"), 5125);
    EXPECT_EQ(NumberMember(FindAccessor(document, "0"), "count"), indexCount);
    EXPECT_EQ(NumberMember(FindAccessor(document, "1"), "count"), 70000);
    EXPECT_EQ(indices->m_nLength, indexCount * 4);
    // The false tells FacesOf() to read 32-bit indices; the quad tests pass true for 16-bit ones.
    EXPECT_EQ(CanonicalTriangles(FacesOf(indices->m_pData, false, indexCount), {{positions->m_pData, 12}}),
              SourceTriangles(source, {0}));
}

// Integer data of either signedness is accepted for both component types of its width, and
// is carried as it was encoded.
TEST_F(DracoStep, IntegerAttributesKeepTheirBytes) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Mixed);
    // Makes accessor 2 signed over uint8 data, while accessor 4 is already unsigned over int32
    // data. The test so covers a sign mismatch in each direction, and accessor 3 covers a matching
    // type.
    const std::string accessors = Replace(MixedAccessors(), R"("2":{"componentType":5121)", R"("2":{"componentType":5120)");
    ASSERT_TRUE(Run(DracoDocumentText(accessors, Primitive(MixedAttributes(), MixedIds()), stream.size()), stream))
        << error.GetString();
    const AppendedData* indices = BlockOf("0", 34963);
    const AppendedData* positions = BlockOf("1", 34962);
    const AppendedData* bytes = BlockOf("2", 34962);
    const AppendedData* shorts = BlockOf("3", 34962);
    const AppendedData* ints = BlockOf("4", 34962);
    ASSERT_TRUE(indices && positions && bytes && shorts && ints);
    EXPECT_EQ(bytes->m_nLength, 4 * 3);
    EXPECT_EQ(shorts->m_nLength, 4 * 2);
    EXPECT_EQ(ints->m_nLength, 4 * 8);
    // Each stride is the attribute's own element size: 12 bytes for three floats, 3 for three
    // bytes, 2 for one uint16 and 8 for two int32 values.
    EXPECT_EQ(CanonicalTriangles(FacesOf(indices->m_pData, true, 6), {{positions->m_pData, 12},
                                                                     {bytes->m_pData, 3},
                                                                     {shorts->m_pData, 2},
                                                                     {ints->m_pData, 8}}),
              SourceTriangles(MixedMesh(), {0, 1, 2, 3}));
}

TEST_F(DracoStep, PrimitiveWithoutIndicesIsLeftAndTheNextIsDecoded) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Quad);
    const std::string withoutIndices =
        R"({"attributes":{"POSITION":"1"},"extensions":{"KHR_draco_mesh_compression":{"bufferView":1,"attributes":{"POSITION":0}}}})";
    ASSERT_TRUE(Run(DracoDocumentText(QuadAccessors(), withoutIndices + "," + QuadPrimitive(), stream.size()), stream))
        << error.GetString();
    CMyJsonObj untouched;
    ASSERT_TRUE(untouched.Load(withoutIndices.c_str()));
    // The skipped primitive must come through whole, including its compression extension.
    // Comparing it with a fresh parse of its own text shows that no member was added, dropped or
    // changed.
    EXPECT_EQ(FirstPrimitive(document, 0)->CreateJson(false).Bytes(), untouched.CreateJson(false).Bytes());
    EXPECT_EQ(FirstPrimitive(document, 1)->Find("extensions"), nullptr);
    // Four blocks belong to the second primitive alone; the skipped one adds none.
    EXPECT_EQ(list.Count(), 4);
    ExpectQuadValues();
}

TEST_F(DracoStep, OtherExtensionsOfThePrimitiveGoToo) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Quad);
    // Puts another extension ahead of the Draco one in the same object. The step is expected to
    // remove the object as a whole, so this one is lost with it.
    const std::string primitive = Replace(QuadPrimitive(), R"("extensions":{)", R"("extensions":{"KHR_materials_variants":{"mappings":[]},)");
    ASSERT_TRUE(Run(DracoDocumentText(QuadAccessors(), primitive, stream.size()), stream)) << error.GetString();
    EXPECT_EQ(FirstPrimitive(document)->Find("extensions"), nullptr);
}

// Two members with one unique id get a block each; the decoded attribute that no member
// names is released (LeakSanitizer watches both).
TEST_F(DracoStep, SharedUniqueIdGetsACopyPerMember) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Quad);
    // NORMAL borrows the positions' id, which leaves id 1 without a member. There are still three
    // names for three decoded attributes, so the count check passes and the stream is decoded.
    const std::string primitive = Primitive(QuadAttributes(), R"("POSITION":0,"NORMAL":0,"TEXCOORD_0":2)");
    ASSERT_TRUE(Run(DracoDocumentText(QuadAccessors(), primitive, stream.size()), stream)) << error.GetString();
    ASSERT_EQ(list.Count(), 4);
    const AppendedData* positions = BlockOf("1", 34962);
    const AppendedData* normals = BlockOf("2", 34962);
    ASSERT_TRUE(positions && normals);
    // Equal contents but different addresses: each record needs a buffer of its own. The lengths
    // are asserted next so that memcmp() can't read past the shorter block.
    EXPECT_NE(positions->m_pData, normals->m_pData);
    ASSERT_EQ(positions->m_nLength, normals->m_nLength);
    EXPECT_EQ(std::memcmp(positions->m_pData, normals->m_pData, static_cast<size_t>(positions->m_nLength)), 0);
}

TEST_F(DracoStep, AccessorReferencesAreReplacedNotAdded) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Quad);
    // Gives accessor 1 a view and an offset of 16 beforehand, as a document with an uncompressed
    // fallback might have.
    const std::string accessors = Replace(QuadAccessors(), R"("1":{"componentType":5126,)",
                                          R"("1":{"bufferView":"0","byteOffset":16,"componentType":5126,)");
    ASSERT_TRUE(Run(DracoDocumentText(accessors, QuadPrimitive(), stream.size()), stream)) << error.GetString();
    const AppendedData* positions = BlockOf("1", 34962);
    ASSERT_NE(positions, nullptr);
    // The full text is compared so that a duplicate "bufferView" or "byteOffset" would show. It
    // also fixes the member order: the two references keep their places at the front with new
    // values, and the offset goes from 16 to 0.
    EXPECT_EQ(FindAccessor(document, "1")->CreateJson(false).Bytes(),
              R"({"bufferView":")" + std::string(positions->m_strBufferViewId.GetString()) +
                  R"(","byteOffset":0,"componentType":5126,"count":4,"type":"VEC3"})");
}

// Declared bounds are replaced by those of the decoded elements: floats for 5126, integers
// otherwise, the indices' own for the index accessor. Undeclared bounds stay undeclared.
TEST_F(DracoStep, DeclaredBoundsFollowTheDecodedElements) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Mixed);
    // The declared bounds are wrong on purpose, [5] to [99] for indices that run from 0 to 3, so
    // the expected numbers can come from the decoded data and not from the document.
    std::string accessors = Replace(MixedAccessors(), R"("count":6,"type":"SCALAR"})",
                                    R"("count":6,"type":"SCALAR","min":[5],"max":[99]})");
    accessors = Replace(accessors, R"("1":{"componentType":5126,"count":4,"type":"VEC3"})",
                        R"("1":{"componentType":5126,"count":4,"type":"VEC3","min":[-9,-9,-9],"max":[9,9,9]})");
    accessors = Replace(accessors, R"("4":{"componentType":5125,"count":4,"type":"VEC2"})",
                        R"("4":{"componentType":5125,"count":4,"type":"VEC2","min":[0,0],"max":[0,0]})");
    ASSERT_TRUE(Run(DracoDocumentText(accessors, Primitive(MixedAttributes(), MixedIds()), stream.size()), stream))
        << error.GetString();
    // Returns an empty list when the accessor lacks the key, so a missing bound shows up as a
    // failed comparison and not as a null dereference.
    auto bounds = [this](const char* accessorId, const char* key) {
        std::vector<double> numbers;
        const CMyJsonValue* array = FindAccessor(document, accessorId)->Find(key);
        for (int i = 0; array && i < array->ValueArrLength(); ++i) numbers.push_back(array->ValueArrItem(i)->ValueNumber());
        return numbers;
    };
    EXPECT_EQ(bounds("0", "min"), std::vector<double>({0}));
    EXPECT_EQ(bounds("0", "max"), std::vector<double>({3}));
    // Exact comparison works because these coordinates, such as -0.125 and 2.25, are sums of
    // powers of two and survive the trip from float to JSON and back.
    EXPECT_EQ(bounds("1", "min"), std::vector<double>({0, 0, -0.125}));
    EXPECT_EQ(bounds("1", "max"), std::vector<double>({1.5, 2.25, 0}));
    // int32 data under a 5125 accessor is bounded as the accessor reads it: unsigned.
    EXPECT_EQ(bounds("4", "min"), std::vector<double>({0, 12}));
    // Read as unsigned, -5 is 4294967291 and -1 is 4294967295, the largest value in each column.
    // The minima follow the same reading: the first column holds 4294967291, 3, 0 and 1000000, so
    // its minimum is 0 and not -5.
    EXPECT_EQ(bounds("4", "max"), std::vector<double>({4294967291.0, 4294967295.0}));
    EXPECT_EQ(FindAccessor(document, "2")->Find("min"), nullptr);
    EXPECT_EQ(FindAccessor(document, "3")->Find("max"), nullptr);
}

// A later primitive that fails leaves the earlier one decoded.
TEST_F(DracoStep, FailureAfterADecodedPrimitiveKeepsIt) {
    const std::vector<unsigned char>& stream = StreamBytes(Stream::Quad);
    // Points at buffer view 5, which the document doesn't have, while using the same accessors as
    // the first primitive. The failure comes before the decoder, so those accessors must still
    // describe the first primitive's blocks when ExpectQuadValues() reads them.
    const std::string failing = Primitive(QuadAttributes(), QuadIds(), "5");
    EXPECT_FALSE(Run(DracoDocumentText(QuadAccessors(), QuadPrimitive() + "," + failing, stream.size()), stream));
    EXPECT_EQ(error.Bytes(), Formatted(kMsgDracoBufferViewData, 5));
    EXPECT_EQ(list.Count(), 4);
    ExpectQuadValues();
}

}  // namespace
