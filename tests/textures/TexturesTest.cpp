// Texture sources, WebP images stored as PNG, and texture transforms baked into coordinates.
#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "json/Lookup.h"
#include "messages/TileMessages.h"
#include "textures/Textures.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed load
// the test therefore runs on with whatever the document holds.
std::unique_ptr<CMyJsonObj> Load(const std::string& text) {
    auto document = std::make_unique<CMyJsonObj>();
    EXPECT_TRUE(document->Load(text.c_str())) << text;
    return document;
}

// Builds the expected message from the same pattern constant the library uses, so tests check
// which message was chosen and what it names, not its wording. The pattern must take exactly one
// string argument.
std::string Formatted(const char* pattern, const char* argument) {
    CKLString text;
    text.Format(pattern, argument);
    return text.Bytes();
}

// ---- texture sources ----

struct SourceCase {
    // Becomes part of the gtest test name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    const char* texture;
    const char* source;   // the texture's "source" afterwards; null: the step fails
};

// Rows print by name: gtest would otherwise print their bytes, padding included.
inline std::ostream& operator<<(std::ostream& out, const SourceCase& row) { return out << row.name; }

class TextureSources : public testing::TestWithParam<SourceCase> {};

// Runs the step on a single texture with the key "7". No row uses 7 as an image number, so a
// message naming "7" can only mean the texture.
TEST_P(TextureSources, UseTheFallbackOrTheWebpImageOrRefuseKtx2) {
    const SourceCase& row = GetParam();
    auto document = Load(std::string(R"({"textures":{"7":)") + row.texture + "}}");
    CKLString message;
    const bool ok = ChooseTextureSources(*document, message);
    const char* source = MemberString(EntryOf(*document, "textures", "7"), "source");
    if (row.source == nullptr) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(message.Bytes(), Formatted(kMsgTextureKtx2WithoutFallback, "7"));
        EXPECT_EQ(source, nullptr);
    } else {
        EXPECT_TRUE(ok) << message.GetString();
        ASSERT_NE(source, nullptr);
        EXPECT_STREQ(source, row.source);
    }
}

// The extensions give "source" as a number, but the chosen one must come out as a string: 2
// becomes "2". An existing source wins over either extension. In the last row KTX2 stands first
// and WebP is still taken, so member order does not decide.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextureSources,
    testing::Values(
        SourceCase{"WebpWithFallback", R"({"source":"1","extensions":{"EXT_texture_webp":{"source":2}}})", "1"},
        SourceCase{"WebpOnly", R"({"extensions":{"EXT_texture_webp":{"source":2}}})", "2"},
        SourceCase{"Ktx2WithFallback", R"({"source":"0","extensions":{"KHR_texture_basisu":{"source":3}}})", "0"},
        SourceCase{"Ktx2Only", R"({"extensions":{"KHR_texture_basisu":{"source":3}}})", nullptr},
        SourceCase{"WebpPreferredToKtx2",
                   R"({"extensions":{"KHR_texture_basisu":{"source":3},"EXT_texture_webp":{"source":4}}})", "4"}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// Image 0 is the fallback of texture 0, and image 1 is named only by that texture's KTX2
// extension, so it goes. Image 2 stays because texture 1 takes it as its source.
TEST(TextureSources, ImagesNoTextureNamesAreRemoved) {
    auto document = Load(R"({"images":{"0":{"uri":"a.png"},"1":{"uri":"b.ktx2"},"2":{"uri":"c.webp"}},)"
                         R"("textures":{"0":{"source":"0","extensions":{"KHR_texture_basisu":{"source":1}}},)"
                         R"("1":{"extensions":{"EXT_texture_webp":{"source":2}}}}})");
    CKLString message;
    ASSERT_TRUE(ChooseTextureSources(*document, message));
    // Must follow ChooseTextureSources: until then texture 1 names image 2 only inside its
    // extension.
    RemoveUnusedImages(*document);
    const CMyJsonObj* images = MemberObject(*document, "images");
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->ValueCount(), 2);
    EXPECT_NE(EntryOf(*document, "images", "0"), nullptr);
    EXPECT_EQ(EntryOf(*document, "images", "1"), nullptr);
    // Still found under "2": the remaining images keep their keys and are not renumbered.
    EXPECT_NE(EntryOf(*document, "images", "2"), nullptr);
}

// ---- WebP images ----

// A small image with every pixel different, alpha included.
std::vector<unsigned char> Pixels(int width, int height) {
    std::vector<unsigned char> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For 5 x 3 pixels nothing wraps: red reaches 160, green 120, blue falls to 160 and
            // alpha to 155. Alpha must stay above 0, because the lossless encoder may change the
            // colour of fully transparent pixels, and the exact comparison would then fail.
            pixels.insert(pixels.end(), {static_cast<unsigned char>(40 * x), static_cast<unsigned char>(60 * y),
                                         static_cast<unsigned char>(200 - 10 * x), static_cast<unsigned char>(255 - 50 * y)});
        }
    }
    return pixels;
}

// The row stride is given in bytes, four per pixel. A failed encode reports size 0 and gives an
// empty vector, which the caller has to check.
std::vector<unsigned char> LosslessWebp(const std::vector<unsigned char>& pixels, int width, int height) {
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &output);
    std::vector<unsigned char> webp(output, output + size);
    // The buffer belongs to libwebp and has to go back through its own free function, after the
    // copy.
    WebPFree(output);
    return webp;
}

// Reads a PNG with libpng into RGBA rows; false when libpng refuses it.
bool ReadPng(const unsigned char* bytes, size_t length, std::vector<unsigned char>& pixels, png_uint_32& width,
             png_uint_32& height) {
    png_image image;
    // libpng's simplified API requires a zeroed structure with the version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, length)) return false;
    // Set after the header is read and before the size is computed: PNG_IMAGE_SIZE depends on the
    // format as well as on width and height. A 5 x 3 image needs 60 bytes as RGBA.
    image.format = PNG_FORMAT_RGBA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    width = image.width;
    height = image.height;
    return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// A document whose image "0" lies in the body as the conversion leaves it after ConvertImages.
std::string ImageDocument(size_t length, const char* mimeType) {
    // The view starts at offset 0, so the body passed with this document must be the image bytes
    // alone.
    return std::string(R"({"bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":)") +
           std::to_string(length) + R"(}},"images":{"0":{"extensions":{"KHR_binary_glTF":{"bufferView":"0","mimeType":")" +
           mimeType + R"("}}}}})";
}

// Encodes known pixels as WebP, lets the step store them as PNG, and reads that back with libpng.
// Width and height differ so that swapping them would show.
TEST(WebpImages, BecomeLosslessPngsWithTheirSize) {
    const int width = 5, height = 3;
    const std::vector<unsigned char> pixels = Pixels(width, height);
    const std::vector<unsigned char> webp = LosslessWebp(pixels, width, height);
    ASSERT_FALSE(webp.empty());
    // The bytes decide, not the declared type.
    auto document = Load(ImageDocument(webp.size(), "image/png"));
    AppendedDataList list;
    CKLString message;
    ASSERT_TRUE(DecodeWebpImages(*document, BinaryBody{webp.data(), webp.size()}, list, message)) << message.GetString();
    const CMyJsonObj* binary = MemberObject(MemberObject(EntryOf(*document, "images", "0"), "extensions"), "KHR_binary_glTF");
    ASSERT_NE(binary, nullptr);
    EXPECT_STREQ(MemberString(binary, "mimeType"), "image/png");
    EXPECT_EQ(MemberNumber(binary, "width")->ValueNumber(), width);
    EXPECT_EQ(MemberNumber(binary, "height")->ValueNumber(), height);
    // The PNG does not go into the body: it is looked up in the list under the view name the image
    // now carries.
    const AppendedData* block = FindAppendedData(list, MemberString(binary, "bufferView"));
    ASSERT_NE(block, nullptr);
    std::vector<unsigned char> decoded;
    png_uint_32 pngWidth = 0, pngHeight = 0;
    ASSERT_TRUE(ReadPng(block->m_pData, static_cast<size_t>(block->m_nLength), decoded, pngWidth, pngHeight));
    EXPECT_EQ(pngWidth, static_cast<png_uint_32>(width));
    EXPECT_EQ(pngHeight, static_cast<png_uint_32>(height));
    // Exact equality is right here because both WebP lossless and PNG keep every bit, alpha
    // included.
    EXPECT_EQ(decoded, pixels);
}

// The body is only a PNG signature, so no decoder could read an image from it. The step must
// succeed all the same, leaving the document's JSON text unchanged and appending nothing.
TEST(WebpImages, OtherImagesStayAsTheyAre) {
    const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto document = Load(ImageDocument(sizeof png, "image/png"));
    const std::string before = document->CreateJson(false).Bytes();
    AppendedDataList list;
    CKLString message;
    EXPECT_TRUE(DecodeWebpImages(*document, BinaryBody{png, sizeof png}, list, message));
    EXPECT_EQ(document->CreateJson(false).Bytes(), before);
    EXPECT_EQ(list.Count(), 0);
}

struct WebpFailure {
    const char* name;
    // A std::string rather than a pointer, because the image bytes contain zeros and their length
    // must be kept.
    std::string bytes;
    const char* document;  // null: an image in the body holding `bytes`
    const char* message;
};

// Rows print by name: gtest would otherwise print their bytes, padding included.
inline std::ostream& operator<<(std::ostream& out, const WebpFailure& row) { return out << row.name; }

class WebpFailures : public testing::TestWithParam<WebpFailure> {};

// Each row must fail with its own message naming image "0", and must leave nothing appended.
TEST_P(WebpFailures, NameTheImage) {
    const WebpFailure& row = GetParam();
    // Rows without a document get one that declares image/webp. That matters for
    // DeclaredWebpThatIsNot, whose bytes are plain text: the declared type alone is enough to make
    // the step try them and fail.
    auto document = Load(row.document ? row.document : ImageDocument(row.bytes.size(), "image/webp"));
    AppendedDataList list;
    CKLString message;
    const BinaryBody body{reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size()};
    EXPECT_FALSE(DecodeWebpImages(*document, body, list, message));
    EXPECT_EQ(message.Bytes(), Formatted(row.message, "0"));
    EXPECT_EQ(list.Count(), 0);
}

// The explicit lengths 36 and 25 keep the zero bytes; without them the first string would end
// after five characters. The second row would need about 1 GB as RGBA for an input of 33 bytes.
// The last row has an upper-case file extension, so the check must ignore case, and it expects a
// different message because the image is not in the body.
INSTANTIATE_TEST_SUITE_P(
    Rows, WebpFailures,
    testing::Values(WebpFailure{"CorruptStream", std::string("RIFF\x20\0\0\0WEBPVP8L\x10\0\0\0garbagegarbage!!", 36),
                                nullptr, kMsgWebpUnreadable},
                    // A lossless header of 16383 x 16383 pixels and nothing behind it.
                    WebpFailure{"DeclaresTooManyPixels",
                                std::string("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\xfe\xbf\xff\x0f", 25) +
                                    std::string(8, '\0'),
                                nullptr, kMsgWebpUnreadable},
                    WebpFailure{"DeclaredWebpThatIsNot", "not an image at all", nullptr, kMsgWebpUnreadable},
                    WebpFailure{"FileBesideTheModel", "", R"({"images":{"0":{"uri":"a/b.WEBP"}}})", kMsgWebpExternal}),
    [](const testing::TestParamInfo<WebpFailure>& info) { return std::string(info.param.name); });

// ---- PNG writing ----

TEST(Png, RefusesEmptyImages) {
    // Filled beforehand so that the size check at the end shows a refused call leaves the output
    // alone.
    std::vector<unsigned char> png = {1, 2, 3};
    const unsigned char pixel[4] = {0, 0, 0, 0};
    EXPECT_FALSE(EncodePngRgba(pixel, 0, 1, png));
    EXPECT_FALSE(EncodePngRgba(nullptr, 1, 1, png));
    EXPECT_EQ(png.size(), 3u);
}

// ---- texture transforms ----

// Three texture coordinates of TEXCOORD_0 and, reversed, of TEXCOORD_1.
const float kCoordinates[6] = {0.0f, 0.0f, 1.0f, 0.0f, 0.25f, 0.75f};
// The first and last points differ from kCoordinates, the middle one is the same in both.
const float kSecondSet[6] = {0.25f, 0.75f, 1.0f, 0.0f, 0.0f, 0.0f};

// Three points of two 4-byte floats make 24 bytes per set. The offsets 0 and 24 must match the two
// buffer views in TransformDocument.
std::vector<unsigned char> CoordinateBody() {
    std::vector<unsigned char> body(48);
    std::memcpy(body.data(), kCoordinates, 24);
    std::memcpy(body.data() + 24, kSecondSet, 24);
    return body;
}

// Two primitives share both coordinate accessors but have a material each: firstInfo is the base
// colour texture of primitive 0, secondInfo that of primitive 1. Both are inserted as raw JSON
// objects.
std::string TransformDocument(const std::string& firstInfo, const std::string& secondInfo) {
    return R"({"bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":24},)"
           R"("1":{"buffer":"binary_glTF","byteOffset":24,"byteLength":24}},)"
           R"("accessors":{"0":{"bufferView":"0","byteOffset":0,"componentType":5126,"count":3,"type":"VEC2"},)"
           R"("1":{"bufferView":"1","byteOffset":0,"componentType":5126,"count":3,"type":"VEC2"}},)"
           R"("meshes":{"0":{"primitives":[{"attributes":{"TEXCOORD_0":"0","TEXCOORD_1":"1"},"material":"0"},)"
           R"({"attributes":{"TEXCOORD_0":"0","TEXCOORD_1":"1"},"material":"1"}]}},)"
           R"("materials":{"0":{"pbrMetallicRoughness":{"baseColorTexture":)" + firstInfo +
           R"(}},"1":{"pbrMetallicRoughness":{"baseColorTexture":)" + secondInfo + "}}}}";
}

// glTF 2.0's placement, written out independently of the step.
void Place(const double offset[2], double rotation, const double scale[2], const float in[2], double out[2]) {
    // The order is scale, rotation, offset. With scale (2,3), rotation 0.7 and offset (0.5,-1),
    // the point (1,0) first becomes (2,0) and ends near (2.030,-2.288).
    const double u = in[0] * scale[0], v = in[1] * scale[1];
    out[0] = std::cos(rotation) * u + std::sin(rotation) * v + offset[0];
    out[1] = -std::sin(rotation) * u + std::cos(rotation) * v + offset[1];
}

// Gives the name of the accessor the primitive uses, which shows whether the step put a new one in
// place.
const char* Texcoord0Of(const CMyJsonObj& document, int primitive) {
    const CMyJsonValue* primitives = MemberArray(EntryOf(document, "meshes", "0"), "primitives");
    return MemberString(MemberObject(ObjectOf(primitives->ValueArrItem(primitive)), "attributes"), "TEXCOORD_0");
}

TEST(TextureTransforms, BakeOffsetRotationAndScaleIntoANewAccessor) {
    const std::string info =
        R"({"index":0,"extensions":{"KHR_texture_transform":{"offset":[0.5,-1],"rotation":0.7,"scale":[2,3]}}})";
    auto document = Load(TransformDocument(info, info));
    const std::vector<unsigned char> body = CoordinateBody();
    AppendedDataList list;
    CKLString message;
    ASSERT_TRUE(BakeTextureTransforms(*document, BinaryBody{body.data(), body.size()}, list, message));
    // One transform of one set: one accessor for both primitives.
    const std::string placed = Texcoord0Of(*document, 0);
    EXPECT_EQ(placed, Texcoord0Of(*document, 1));
    EXPECT_NE(placed, "0");
    EXPECT_EQ(list.Count(), 1);
    // Needs the list as well as the body, since the new coordinates were appended there.
    CB3DMAccessor accessor(*document, BinaryBody{body.data(), body.size()}, list, placed.c_str());
    ASSERT_NE(accessor.m_pData, nullptr);
    ASSERT_EQ(accessor.m_nCount, 3);
    const double offset[2] = {0.5, -1}, scale[2] = {2, 3};
    for (int i = 0; i < 3; ++i) {
        float got[2];
        // Each element is two packed floats, 8 bytes. Copying them out makes no demand on the
        // alignment of m_pData.
        std::memcpy(got, accessor.m_pData + 8 * i, 8);
        double want[2];
        Place(offset, 0.7, scale, kCoordinates + 2 * i, want);
        // The step stores floats while Place computes in doubles. Near 2.3 neighbouring floats are
        // about 2.4e-7 apart, so 1e-6 leaves room for rounding only.
        EXPECT_NEAR(got[0], want[0], 1e-6) << i;
        EXPECT_NEAR(got[1], want[1], 1e-6) << i;
    }
    const CMyJsonValue* minimum = MemberArray(accessor.m_pAccessor, "min");
    ASSERT_NE(minimum, nullptr);
    // One minimum per component, so two for VEC2.
    EXPECT_EQ(minimum->ValueArrLength(), 2);
}

struct SetCase {
    const char* name;
    const char* first;
    const char* second;
    int newAccessors;         // accessors the step adds
    const char* firstSource;  // TEXCOORD_0 of primitive 0 afterwards; null: a new accessor
};

// Rows print by name: gtest would otherwise print their bytes, padding included.
inline std::ostream& operator<<(std::ostream& out, const SetCase& row) { return out << row.name; }

class TextureSets : public testing::TestWithParam<SetCase> {};

// Counts accessors to show when coordinates are shared, reused or newly written. Each new accessor
// must bring exactly one appended block.
TEST_P(TextureSets, OneAccessorPerTransformAndSet) {
    const SetCase& row = GetParam();
    auto document = Load(TransformDocument(row.first, row.second));
    const std::vector<unsigned char> body = CoordinateBody();
    AppendedDataList list;
    CKLString message;
    ASSERT_TRUE(BakeTextureTransforms(*document, BinaryBody{body.data(), body.size()}, list, message));
    // TransformDocument starts with two accessors, and they stay even when no primitive uses them
    // any more.
    EXPECT_EQ(MemberObject(*document, "accessors")->ValueCount(), 2 + row.newAccessors);
    EXPECT_EQ(list.Count(), row.newAccessors);
    // The name of a new accessor is not fixed by the table, so those rows check the counts only.
    if (row.firstSource) {
        EXPECT_STREQ(Texcoord0Of(*document, 0), row.firstSource);
    }
}

// Without an effective transform the step only points TEXCOORD_0 at the set the texture uses,
// hence "1" for texCoord 1. A scale of [1,1] counts as no transform, and a texCoord inside the
// transform overrides the one outside. The last two rows need two accessors each: one has two
// offsets on the same set, the other has the same offset on two sets.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextureSets,
    testing::Values(
        SetCase{"NoTransform", R"({"index":0})", R"({"index":0})", 0, "0"},
        SetCase{"SecondSetWithoutTransform", R"({"index":0,"texCoord":1})", R"({"index":0})", 0, "1"},
        SetCase{"IdentityTransform", R"({"index":0,"extensions":{"KHR_texture_transform":{"scale":[1,1]}}})",
                R"({"index":0})", 0, "0"},
        SetCase{"TransformNamesItsSet",
                R"({"index":0,"texCoord":0,"extensions":{"KHR_texture_transform":{"texCoord":1}}})", R"({"index":0})", 0,
                "1"},
        SetCase{"TwoTransforms", R"({"index":0,"extensions":{"KHR_texture_transform":{"offset":[1,0]}}})",
                R"({"index":0,"extensions":{"KHR_texture_transform":{"offset":[0,1]}}})", 2, nullptr},
        SetCase{"OneTransformOnTwoSets", R"({"index":0,"extensions":{"KHR_texture_transform":{"offset":[1,0]}}})",
                R"({"index":0,"texCoord":1,"extensions":{"KHR_texture_transform":{"offset":[1,0]}}})", 2, nullptr}),
    [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

TEST(TextureTransforms, CoordinatesOutsideTheBodyAreRefused) {
    // The rotation is not an identity, so the coordinates have to be read and accessor "0" cannot
    // simply be reused.
    auto document = Load(TransformDocument(R"({"index":0,"extensions":{"KHR_texture_transform":{"rotation":1}}})",
                                           R"({"index":0})"));
    // Three points need 24 bytes. With 20, the last point, at bytes 16 to 23, runs past the end.
    const std::vector<unsigned char> shortBody(20);
    AppendedDataList list;
    CKLString message;
    EXPECT_FALSE(BakeTextureTransforms(*document, BinaryBody{shortBody.data(), shortBody.size()}, list, message));
    EXPECT_EQ(message.Bytes(), Formatted(kMsgTexCoordUnreadable, "0"));
    // A refused transform must leave no half-written block behind.
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
