/*
 * Checks how PrepareGltf2Model turns glTF 2.0 JSON and its resources into one document with one
 * body. SplitTextured takes a GLB fixture apart into external files and keeps the original chunk,
 * so that the merged body and the moved views can be compared with it. Other tests cover padding
 * between buffers, embedding of images and the case where a GLB's chunk is used in place. The
 * refusal rows run against a folder holding a link that leads out of it, and they expect an exact
 * message and an untouched model.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestModels.h"
#include "cli/FileIO.h"
#include "model/Model.h"
#include "tiles/Tiles.h"

namespace {

// textured.glb (glTF-Transform) as a .gltf whose body is split over two external files, the
// second in a subfolder and named with a blank (percent-encoded in its URI), and whose PNG is
// an external file beside it.
struct SplitModel {
    std::string m_strGltf;
    std::string m_strBin;  // the original BIN chunk
};

// Returns false when the fixture can't be read or parsed, which the callers turn into a fatal
// failure. The numbers below are tied to the layout of textured.glb and must change with it.
bool SplitTextured(const TemporaryFolder& folder, SplitModel& split) {
    std::vector<unsigned char> glb;
    std::string error;
    if (!ReadWholeFile(FixturePath("textured.glb"), glb, error)) return false;
    Glb2Content content;
    if (!ReadGlb2(glb.data(), glb.size(), content, error)) return false;
    // Copied because the content points into `glb`, which is gone when this function returns.
    split.m_strBin.assign(reinterpret_cast<const char*>(content.m_pBody), static_cast<size_t>(content.m_nBodyLength));
    CMyJsonObj document;
    if (!document.Load(content.m_pJson, static_cast<size_t>(content.m_nJsonLength))) return false;
    // The body is cut at 576: bytes 0 to 575 go into the first file and 576 to 935 into the
    // second. The PNG at 840 to 931 is written to its own file as well, while its bytes also stay
    // in the second buffer.
    folder.Write("model/a.bin", split.m_strBin.substr(0, 576));
    folder.Write("model/sub/b c.bin", split.m_strBin.substr(576, 360));
    folder.Write("model/tex.png", split.m_strBin.substr(840, 92));
    CMyJsonValue* views = document.Find("bufferViews");
    for (int i = 0; i < views->ValueArrLength(); ++i) {
        CMyJsonObj* view = views->ValueArrItem(i)->ValueObj();
        const double offset = view->Find("byteOffset")->ValueNumber();
        // Views from 576 on move to buffer 1 and count from its start, so 840 becomes 264 and 576
        // becomes 0. This works because no view straddles the cut.
        if (offset >= 576) {
            view->SetMember("buffer", new CMyJsonValue(1));
            view->SetMember("byteOffset", new CMyJsonValue(offset - 576));
        }
    }
    CMyJsonObj buffers;
    if (!buffers.Load(R"({"list":[{"byteLength":576,"uri":"a.bin"},{"byteLength":360,"uri":"./sub/b%20c.bin"}]})"))
        return false;
    // The array is wrapped in an object for loading, and the document gets a clone because
    // `buffers` is destroyed with its whole tree at the end of this function.
    document.SetMember("buffers", buffers.Find("list")->Clone());
    CMyJsonObj* image = document.Find("images")->ValueArrItem(0)->ValueObj();
    // The image now names a file instead of a view. Its old view stays in the list, so the indices
    // of the other views don't shift.
    image->DelItem("bufferView");
    image->SetMember("uri", new CMyJsonValue("tex.png"));
    document.CreateJson(true, split.m_strGltf);
    folder.Write("model/model.gltf", split.m_strGltf);
    return true;
}

TEST(PrepareGltf2Model, MergesTwoExternalBuffersIntoTheOriginalBody) {
    TemporaryFolder folder;
    SplitModel split;
    ASSERT_TRUE(SplitTextured(folder, split));
    Gltf2Model model;
    std::string error;
    // No GLB chunk is passed, so both buffers must come through the reader, whose root is the
    // model folder. The `false` leaves images external.
    ASSERT_TRUE(PrepareGltf2Model(split.m_strGltf.data(), split.m_strGltf.size(), nullptr, 0,
                                  FolderResourceReader(folder / "model"), false, model, error))
        << error;
    // The second buffer starts at 576, a multiple of 4, so the merged body is the GLB's body
    // and every view is back at its GLB offset.
    EXPECT_EQ(std::string(model.m_body.begin(), model.m_body.end()), split.m_strBin.substr(0, 936));
    ASSERT_NE(model.m_pDocument, nullptr);
    CMyJsonObj& document = *model.m_pDocument;
    // Offsets in view order. View 0 was at 264 in the second buffer and returns to 576 + 264 =
    // 840, while 0 and 288 lie in the first buffer and don't move.
    const double offsets[] = {840, 0, 288, 576, 768};
    for (int i = 0; i < 5; ++i) {
        CMyJsonObj* view = document.Find("bufferViews")->ValueArrItem(i)->ValueObj();
        EXPECT_EQ(view->Find("byteOffset")->ValueNumber(), offsets[i]) << i;
        EXPECT_EQ(view->Find("buffer")->ValueNumber(), 0) << i;
    }
    CMyJsonValue* buffers = document.Find("buffers");
    // The two buffers become one without a URI, and the views must all name buffer 0.
    ASSERT_EQ(buffers->ValueArrLength(), 1);
    EXPECT_EQ(buffers->ValueArrItem(0)->ValueObj()->Find("byteLength")->ValueNumber(), 936);
    EXPECT_EQ(buffers->ValueArrItem(0)->ValueObj()->Find("uri"), nullptr);
    // The image stays external without --embed-images.
    EXPECT_EQ(StringAt(*document.Find("images")->ValueArrItem(0)->ValueObj(), "uri"), "tex.png");
}

TEST(PrepareGltf2Model, AlignsEachBufferStartToFour) {
    // Two data: URIs of 3 and 2 bytes. The first view names the second buffer and has no
    // byteOffset, which counts as 0.
    const std::string json =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":3,"uri":"data:application/octet-stream;base64,)" +
        EncodeBase64("abc") + R"("},{"byteLength":2,"uri":"data:;base64,)" + EncodeBase64("XY") +
        R"("}],"bufferViews":[{"buffer":1,"byteLength":2},{"buffer":0,"byteOffset":1,"byteLength":2}]})";
    Gltf2Model model;
    std::string error;
    ASSERT_TRUE(PrepareGltf2Model(json.data(), json.size(), nullptr, 0, NoResourceReader(), false, model, error)) << error;
    // One zero byte pads "abc" to 4, and nothing is added after the last buffer. The explicit
    // length 6 is needed because the string would otherwise end at that zero.
    EXPECT_EQ(std::string(model.m_body.begin(), model.m_body.end()), std::string("abc\0XY", 6));
    ASSERT_NE(model.m_pDocument, nullptr);
    CMyJsonObj& document = *model.m_pDocument;
    CMyJsonValue* views = document.Find("bufferViews");
    // The start of buffer 1 is added to the missing offset, 4 + 0; the view into buffer 0 keeps
    // its 1.
    EXPECT_EQ(views->ValueArrItem(0)->ValueObj()->Find("byteOffset")->ValueNumber(), 4);
    EXPECT_EQ(views->ValueArrItem(1)->ValueObj()->Find("byteOffset")->ValueNumber(), 1);
}

TEST(PrepareGltf2Model, EmbedsExternalAndDataUriImages) {
    TemporaryFolder folder;
    SplitModel split;
    ASSERT_TRUE(SplitTextured(folder, split));
    // A second image as a data: URI of the same PNG, without a mimeType.
    CMyJsonObj source;
    ASSERT_TRUE(source.Load(split.m_strGltf.data(), split.m_strGltf.size()));
    CMyJsonObj* second = new CMyJsonObj();
    second->AddItem("uri", "data:image/png;base64," + EncodeBase64(split.m_strBin.substr(840, 92)));
    source.Find("images")->AddValueToArr(new CMyJsonValue(second), -1);
    std::string json;
    source.CreateJson(false, json);

    Gltf2Model model;
    std::string error;
    // With `true`, images are fetched or decoded and appended to the body, each with a view of its
    // own.
    ASSERT_TRUE(PrepareGltf2Model(json.data(), json.size(), nullptr, 0, FolderResourceReader(folder / "model"), true,
                                  model, error))
        << error;
    ASSERT_NE(model.m_pDocument, nullptr);
    CMyJsonObj& document = *model.m_pDocument;
    CMyJsonValue* images = document.Find("images");
    CMyJsonValue* views = document.Find("bufferViews");
    // The five views of the fixture plus one for each image. New views go at the end, so image 0
    // gets view 5 and image 1 gets view 6, and existing indices stay valid.
    ASSERT_EQ(views->ValueArrLength(), 7);
    for (int i = 0; i < 2; ++i) {
        CMyJsonObj* image = images->ValueArrItem(i)->ValueObj();
        EXPECT_EQ(image->Find("uri"), nullptr) << i;
        EXPECT_EQ(StringAt(*image, "mimeType"), "image/png") << i;
        EXPECT_EQ(image->Find("bufferView")->ValueNumber(), 5 + i) << i;
        CMyJsonObj* view = views->ValueArrItem(5 + i)->ValueObj();
        const size_t offset = static_cast<size_t>(view->Find("byteOffset")->ValueNumber());
        EXPECT_EQ(offset % 4, 0u);
        EXPECT_EQ(view->Find("byteLength")->ValueNumber(), 92);
        // Fatal on failure, because the iterators formed next would otherwise run past the end of
        // the body.
        ASSERT_LE(offset + 92, model.m_body.size());
        EXPECT_EQ(std::string(model.m_body.begin() + static_cast<std::ptrdiff_t>(offset),
                              model.m_body.begin() + static_cast<std::ptrdiff_t>(offset + 92)),
                  split.m_strBin.substr(840, 92));
    }
    // The buffer's length must have grown along with the appended images.
    EXPECT_EQ(document.Find("buffers")->ValueArrItem(0)->ValueObj()->Find("byteLength")->ValueNumber(),
              static_cast<double>(model.m_body.size()));
}

TEST(PrepareGltf2Model, GlbWithALoneBinChunkKeepsItsDocumentAndChunk) {
    std::vector<unsigned char> glb;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(FixturePath("textured.glb"), glb, error)) << error;
    Glb2Content content;
    ASSERT_TRUE(ReadGlb2(glb.data(), glb.size(), content, error)) << error;
    Gltf2Model model;
    ASSERT_TRUE(PrepareGltf2Model(content.m_pJson, static_cast<size_t>(content.m_nJsonLength), content.m_pBody,
                                  content.m_nBodyLength, NoResourceReader(), false, model, error))
        << error;
    // Nothing to rewrite: the document is the text as parsed.
    CMyJsonObj parsed;
    ASSERT_TRUE(parsed.Load(content.m_pJson, static_cast<size_t>(content.m_nJsonLength)));
    // Compared as serialized text, so a changed, added or reordered member would show up.
    EXPECT_EQ(model.m_pDocument->CreateJson(false).Bytes(), parsed.CreateJson(false).Bytes());
    // The chunk is the body where it lies, not a copy.
    EXPECT_TRUE(model.m_body.empty());
    // BodyData leads into `glb` itself, which must therefore stay alive as long as the model is
    // used.
    EXPECT_EQ(model.BodyData(), content.m_pBody);
    EXPECT_EQ(model.BodyLength(), content.m_nBodyLength);

    // Images to embed go behind the chunk's bytes: then the body is a copy that grows.
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(content.m_pJson, static_cast<size_t>(content.m_nJsonLength)));
    CMyJsonObj* image = document.Find("images")->ValueArrItem(0)->ValueObj();
    image->DelItem("bufferView");
    image->SetMember("uri", new CMyJsonValue("data:image/png;base64,iVBORw0KGgo="));
    std::string json;
    document.CreateJson(false, json);
    Gltf2Model embedded;
    ASSERT_TRUE(PrepareGltf2Model(json.data(), json.size(), content.m_pBody, content.m_nBodyLength,
                                  NoResourceReader(), true, embedded, error))
        << error;
    // Once the body has to grow, the GLB pointer is given up and BodyData switches to the model's
    // own vector. The caller's chunk isn't changed.
    EXPECT_EQ(embedded.m_pGlbBody, nullptr);
    EXPECT_EQ(embedded.BodyData(), embedded.m_body.data());
    ASSERT_EQ(embedded.BodyLength(), content.m_nBodyLength + 8);  // the chunk is a multiple of 4 long
    // The old chunk must stay at the front so that existing view offsets hold; the 8 image bytes
    // follow it directly, with no padding between.
    EXPECT_EQ(std::vector<unsigned char>(embedded.m_body.begin(), embedded.m_body.begin() + content.m_nBodyLength),
              std::vector<unsigned char>(content.m_pBody, content.m_pBody + content.m_nBodyLength));
    EXPECT_EQ(std::string(embedded.m_body.end() - 8, embedded.m_body.end()), "\x89PNG\r\n\x1a\n");
}

struct RefusalRow {
    const char* name;
    std::string json;
    std::string message;
};

// Puts three JSON array texts into a document with a valid version. The parts left out are empty
// arrays, so a row shows just the part it is about.
std::string Model(const std::string& buffers, const std::string& views = "[]", const std::string& images = "[]") {
    return R"({"asset":{"version":"2.0"},"buffers":)" + buffers + R"(,"bufferViews":)" + views + R"(,"images":)" +
           images + "}";
}

std::vector<RefusalRow> RefusalRows() {
    // A sound 4-byte buffer for the rows on views and images, which must get past the buffer
    // checks to reach their own error.
    const std::string okBuffer = R"([{"byteLength":4,"uri":"data:;base64,AAAAAA=="}])";
    // In BufferShort the first buffer is sound, which shows that the message names the right
    // index. ViewPastBuffer ends at 2 + 3 = 5, one byte past the 4 there are. The offset 1e300
    // fits no integer type, so it must be refused as a number before any conversion. BufferMissing
    // expects the system's own error text, here the POSIX wording.
    return {
        {"Version1", R"({"asset":{"version":"1.0"}})", "the model is glTF 1.0 already"},
        {"NoVersion", R"({"asset":{}})", "the glTF JSON has no \"asset\" \"version\""},
        {"Version3", R"({"asset":{"version":"3.0"}})", "unsupported glTF version \"3.0\" (expected 2.0)"},
        {"NotJson", "{\"asset\":", "the glTF JSON does not parse: "},
        {"BufferEscapes", Model(R"([{"byteLength":4,"uri":"../secret.bin"}])"),
         "buffer 0: refused URI \"../secret.bin\": it leads outside the model's folder"},
        {"BufferUrl", Model(R"([{"byteLength":4,"uri":"https://example.com/a.bin"}])"),
         "buffer 0: refused URI \"https://example.com/a.bin\": URLs (\"https:\") are not followed; only relative "
         "paths are"},
        {"BufferAbsolute", Model(R"([{"byteLength":4,"uri":"/etc/passwd"}])"),
         "buffer 0: refused URI \"/etc/passwd\": absolute paths are not allowed"},
        {"BufferMissing", Model(R"([{"byteLength":4,"uri":"missing.bin"}])"),
         "buffer 0: cannot open missing.bin: No such file or directory"},
        {"BufferSymlinkOut", Model(R"([{"byteLength":4,"uri":"leak.bin"}])"),
         "buffer 0: refused leak.bin: a symbolic link leads outside the model's folder"},
        {"BufferNoUri", Model(R"([{"byteLength":4}])"), "buffer 0 has no \"uri\" and no GLB BIN chunk holds it"},
        {"BufferBadBase64", Model(R"([{"byteLength":4,"uri":"data:;base64,AAAA AA=="}])"),
         "buffer 0: malformed data: URI: invalid base64: its length 9 is not a multiple of 4"},
        {"BufferShort",
         Model(R"([{"byteLength":1,"uri":"data:;base64,AA=="},{"byteLength":5,"uri":"data:;base64,AAAAAA=="}])"),
         "buffer 1 holds 4 bytes, fewer than its byteLength 5"},
        {"BufferLengthFraction", Model(R"([{"byteLength":4.5,"uri":"data:;base64,AAAAAA=="}])"),
         "buffer 0 has no \"byteLength\" that is a whole number from 0 to 4294967295"},
        {"BufferNotObject", Model("[3]"), "buffer 0 is not an object"},
        {"ViewPastBuffer", Model(okBuffer, R"([{"buffer":0,"byteOffset":2,"byteLength":3}])"),
         "bufferView 0 (byteOffset 2, byteLength 3) reaches past the end of buffer 0 (4 bytes)"},
        {"ViewHugeOffset", Model(okBuffer, R"([{"buffer":0,"byteOffset":1e300,"byteLength":3}])"),
         "bufferView 0 has a \"byteOffset\" that is not a whole number from 0 to 4294967295"},
        {"ViewMissingBuffer", Model(okBuffer, R"([{"buffer":1,"byteLength":1}])"),
         "bufferView 0 does not name one of the 1 buffers"},
        {"ImageEscapes", Model(okBuffer, "[]", R"([{"uri":"../../etc/passwd"}])"),
         "image 0: refused URI \"../../etc/passwd\": it leads outside the model's folder"},
        {"ImageUrl", Model(okBuffer, "[]", R"([{"uri":"file:///etc/passwd"}])"),
         "image 0: refused URI \"file:///etc/passwd\": URLs (\"file:\") are not followed; only relative paths are"},
    };
}

class PrepareGltf2ModelRefusals : public testing::TestWithParam<RefusalRow> {};

TEST_P(PrepareGltf2ModelRefusals, RefusesWithMessage) {
    const RefusalRow& row = GetParam();
    TemporaryFolder folder;
    folder.Write("outside/secret.bin", "SECRET!!");
    // This empty file brings the model folder into being, which create_symlink needs. The link's
    // target exists and is readable, so a refusal can't be mistaken for a missing file.
    folder.Write("model/placeholder", "");
    std::filesystem::create_symlink(folder / "outside/secret.bin", folder / "model/leak.bin");
    Gltf2Model model;
    // A marker body: with the null document checked below, it shows that a refusal leaves the
    // model as it was passed in.
    model.m_body = {7};
    std::string error;
    // Embedding is on so that the image rows have their URIs resolved too.
    EXPECT_FALSE(PrepareGltf2Model(row.json.data(), row.json.size(), nullptr, 0, FolderResourceReader(folder / "model"),
                                   true, model, error));
    // The NotJson row gives just the start of its message, since the parser's own words follow the
    // colon. The other rows must match to the last character.
    EXPECT_EQ(error.substr(0, row.message.size()), row.message);
    if (std::string(row.name) != "NotJson") {
        EXPECT_EQ(error, row.message);
    }
    EXPECT_EQ(model.m_pDocument, nullptr);
    EXPECT_EQ(model.m_body, std::vector<unsigned char>{7});
}

INSTANTIATE_TEST_SUITE_P(Rows, PrepareGltf2ModelRefusals, testing::ValuesIn(RefusalRows()),
                         [](const testing::TestParamInfo<RefusalRow>& info) { return info.param.name; });

}  // namespace
