/*
 * Loads small JSON models, runs the image, texture and material rename steps on them and checks
 * which keys, names, references and error texts result. LoadDocument parses the text, the steps
 * change the document in place, and Keys, ObjectAt and TextAt read single places back while
 * Serialised compares whole documents. Expected identifiers come mostly from Id, with a few
 * literal digests as an independent check. The steps run in the order images, textures, materials:
 * a renamed dictionary moves to the end of the top level, so the order shows in the result. The
 * last tests compare the steps with a plain entry-by-entry renaming.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "messages/Messages.h"
#include "rename/Rename.h"

namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void. A
// parse failure is therefore reported with the parser's message and the test goes on with the
// document as it is.
std::unique_ptr<CMyJsonObj> LoadDocument(const std::string& json) {
    auto document = std::make_unique<CMyJsonObj>();
    EXPECT_TRUE(document->Load(json.c_str())) << document->GetErrMsg().GetString();
    return document;
}

// The text depends on member order as well as content, so comparing two of these also catches an
// entry that landed in a different place.
std::string Serialised(const CMyJsonObj& document) { return document.CreateJson(false).Bytes(); }

// Returns the names in member order. A null object gives an empty list, so an absent dictionary
// and an empty one look alike here; a test that cares must check the parent's keys too.
std::vector<std::string> Keys(const CMyJsonObj* object) {
    std::vector<std::string> keys;
    for (int i = 0; object != nullptr && i < object->ValueCount(); ++i) keys.push_back(object->ItemKey(i));
    return keys;
}

// Path parts are separated by backslashes, and a path that isn't found gives null. The result
// still belongs to the document, so it must not be deleted or kept beyond the document's life.
const CMyJsonObj* ObjectAt(const CMyJsonObj& document, const std::string& path) {
    CMyJsonValue* value = nullptr;
    return document.ValueEx(path.c_str(), value, true) ? value->ValueObj() : nullptr;
}

// The string at `path`, or "<absent>" / "<not a string>".
std::string TextAt(const CMyJsonObj& document, const std::string& path) {
    CMyJsonValue* value = nullptr;
    if (!document.ValueEx(path.c_str(), value, true)) return "<absent>";
    // The length is passed along so that a NUL byte inside the string doesn't cut the text short.
    return value->IsStr() ? std::string(value->ValueStr(), value->ValueStrLength()) : "<not a string>";
}

// Takes its result from the same MakeDigestId the steps are compared against, so it proves where
// an identifier ends up, not that the digest is right.
std::string Id(const char* prefix, const char* oldId) { return MakeDigestId(CString(prefix), CString(oldId)).Bytes(); }

// Ignores the three results on purpose of running on: a step that fails doesn't keep the later
// ones from working. The error text left at the end is that of the last step that failed.
void RenameAll(const CString& prefix, CMyJsonObj& document, CString& error) {
    RenameImages(prefix, document, error);
    RenameTextures(prefix, document, error);
    RenameMaterials(prefix, document, error);
}

// A converted model: image "2", texture "3" and mesh "1" are not objects; texture "2" names no
// image; material "1" has no sampler parameter; material "2" names no technique.
const char kConvertedModel[] = R"({
  "asset": {"version": "1.0"},
  "images": {"0": {"uri": "a.png", "name": "old"},
             "1": {"extensions": {"KHR_binary_glTF": {"bufferView": "2"}}}, "2": 5},
  "samplers": {"0": {"magFilter": 9729}},
  "textures": {"0": {"source": "1", "sampler": "0", "name": "t0"}, "1": {"source": "0", "sampler": "0"},
               "2": {"source": "9"}, "3": "junk"},
  "techniques": {"0": {"parameters": {"tex": {"type": 35678}, "diffuse": {"type": 35666},
                                      "alphaMask": {"type": 5126}}},
                 "1": {"parameters": {"diffuse": {"type": 35666}}}},
  "materials": {"0": {"technique": "0", "values": {"tex": "1", "diffuse": "0", "alphaMask": "2"}, "name": "m"},
                "1": {"technique": "1", "values": {"diffuse": "0"}},
                "2": {"technique": "7", "values": {"tex": "0"}}},
  "meshes": {"0": {"primitives": [{"material": "0"}, {"material": "2"}, {"attributes": {}}, 3]}, "1": "x"},
  "nodes": {"0": {"meshes": ["0"]}},
  "scene": "defaultScene"
})";

// Runs the three steps over one model in which the identifiers "0", "1" and "2" recur in several
// dictionaries. A reference rewritten through the wrong dictionary, or a text that merely looks
// like a reference, would show up as a changed value.
TEST(RenameSteps, RenameEntriesAndRewriteEveryReference) {
    auto document = LoadDocument(kConvertedModel);
    const CString prefix("tile_7/");
    // The text is set beforehand to show that successful steps leave the caller's error untouched
    // instead of clearing it.
    CString error("kept");
    EXPECT_TRUE(RenameImages(prefix, *document, error));
    EXPECT_TRUE(RenameTextures(prefix, *document, error));
    EXPECT_TRUE(RenameMaterials(prefix, *document, error));
    EXPECT_EQ(error.Bytes(), "kept");

    const std::string id0 = Id("tile_7/", "0"), id1 = Id("tile_7/", "1"), id2 = Id("tile_7/", "2");
    // The renamed dictionaries stand behind "scene" in the order the steps ran, while the other
    // members keep their relative order. Image "2" is the number 5, so it gets no new key and is
    // gone from the next list.
    EXPECT_EQ(Keys(document.get()), (std::vector<std::string>{"asset", "samplers", "techniques", "meshes", "nodes",
                                                               "scene", "images", "textures", "materials"}));
    // The same old identifier in three dictionaries gives one new identifier in each.
    EXPECT_EQ(Keys(ObjectAt(*document, "images")), (std::vector<std::string>{id0, id1}));
    // Texture "3" is a string and is dropped, but texture "2" stays although its source names no
    // image.
    EXPECT_EQ(Keys(ObjectAt(*document, "textures")), (std::vector<std::string>{id0, id1, id2}));
    EXPECT_EQ(Keys(ObjectAt(*document, "materials")), (std::vector<std::string>{id0, id1, id2}));

    // An image's name is set to its new identifier: "old" is replaced in the first one, and the
    // second, which had no name, gains one.
    EXPECT_EQ(TextAt(*document, "images\\" + id0 + "\\name"), id0);
    EXPECT_EQ(TextAt(*document, "images\\" + id0 + "\\uri"), "a.png");
    EXPECT_EQ(TextAt(*document, "images\\" + id1 + "\\name"), id1);
    EXPECT_EQ(TextAt(*document, "images\\" + id1 + "\\extensions\\KHR_binary_glTF\\bufferView"), "2");

    // Source "1" follows image "1" to its new key. Sampler "0" stays, although an image and a
    // texture were both called "0", because samplers aren't renamed.
    EXPECT_EQ(TextAt(*document, "textures\\" + id0 + "\\source"), id1);
    EXPECT_EQ(TextAt(*document, "textures\\" + id0 + "\\sampler"), "0");
    // Textures differ from images and materials here: an existing name is kept, and the next
    // texture shows that none is added.
    EXPECT_EQ(TextAt(*document, "textures\\" + id0 + "\\name"), "t0");
    EXPECT_EQ(TextAt(*document, "textures\\" + id1 + "\\source"), id0);
    EXPECT_EQ(TextAt(*document, "textures\\" + id1 + "\\name"), "<absent>");
    // No image is called "9", so the reference stays as it was read.
    EXPECT_EQ(TextAt(*document, "textures\\" + id2 + "\\source"), "9");

    EXPECT_EQ(TextAt(*document, "materials\\" + id0 + "\\name"), id0);
    EXPECT_EQ(TextAt(*document, "materials\\" + id1 + "\\name"), id1);
    EXPECT_EQ(TextAt(*document, "materials\\" + id2 + "\\name"), id2);
    // Material "0" uses technique "0", where "tex" has type 35678, so its value "1" becomes the
    // new identifier of texture "1".
    EXPECT_EQ(TextAt(*document, "materials\\" + id0 + "\\values\\tex"), id1);
    // The values "0" and "2" here would both match a texture, but the technique gives these
    // parameters types 35666 and 5126, so they stay.
    EXPECT_EQ(TextAt(*document, "materials\\" + id0 + "\\values\\diffuse"), "0");
    EXPECT_EQ(TextAt(*document, "materials\\" + id0 + "\\values\\alphaMask"), "2");
    EXPECT_EQ(TextAt(*document, "materials\\" + id0 + "\\technique"), "0");
    EXPECT_EQ(TextAt(*document, "materials\\" + id1 + "\\values\\diffuse"), "0");
    // Technique "7" doesn't exist. Without its parameter types nothing marks "tex" as a texture
    // reference, so "0" stays even though texture "0" was renamed.
    EXPECT_EQ(TextAt(*document, "materials\\" + id2 + "\\values\\tex"), "0");

    CMyJsonValue* primitives = nullptr;
    ASSERT_TRUE(document->ValueEx("meshes\\0\\primitives", primitives, true));
    // The fourth element is the number 3. It must neither stop the walk nor be removed, so the
    // length is unchanged.
    ASSERT_EQ(primitives->ValueArrLength(), 4);
    EXPECT_EQ(TextAt(*primitives->ValueArrItem(0)->ValueObj(), "material"), id0);
    EXPECT_EQ(TextAt(*primitives->ValueArrItem(1)->ValueObj(), "material"), id2);
    EXPECT_EQ(TextAt(*primitives->ValueArrItem(2)->ValueObj(), "material"), "<absent>");
    EXPECT_EQ(TextAt(*document, "meshes\\1"), "x");
    EXPECT_EQ(Keys(ObjectAt(*document, "techniques")), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(Keys(ObjectAt(*document, "samplers")), (std::vector<std::string>{"0"}));
}

// The keys are written out as literals here, so a mistake shared by the steps and Id would still
// be noticed. The texture's key is the digest of "1", while its source is the digest of "0", the
// image it refers to. The empty materials dictionary counts as present and raises no error.
TEST(RenameSteps, EmptyPrefixDigestsTheOldIdentifierAlone) {
    auto document = LoadDocument(R"({"images": {"0": {}}, "textures": {"1": {"source": "0"}}, "materials": {}})");
    CString error;
    RenameAll(CString(""), *document, error);
    EXPECT_EQ(Keys(ObjectAt(*document, "images")), (std::vector<std::string>{"cfcd208495d565ef66e7dff9f98764da"}));
    EXPECT_EQ(Keys(ObjectAt(*document, "textures")), (std::vector<std::string>{"c4ca4238a0b923820dcc509a6f75849b"}));
    EXPECT_EQ(TextAt(*document, "textures\\c4ca4238a0b923820dcc509a6f75849b\\source"),
              "cfcd208495d565ef66e7dff9f98764da");
    EXPECT_TRUE(error.IsEmpty());
}

// The new identifier is the digest of the key as the entry spells it: source "iMG" becomes the
// digest of "pImg", not of "piMG". The technique is found the same way, "TECH" matching "Tech"; if
// it weren't, "u_tex" wouldn't be known as a sampler and would stay "tEX".
TEST(RenameSteps, ReferencesMatchIgnoringCase) {
    auto document = LoadDocument(R"({
      "images": {"Img": {}},
      "textures": {"Tex": {"source": "iMG"}},
      "techniques": {"Tech": {"parameters": {"u_tex": {"type": 35678}}}},
      "materials": {"Mat": {"technique": "TECH", "values": {"u_tex": "tEX"}}},
      "meshes": {"0": {"primitives": [{"material": "mAT"}]}}})");
    CString error;
    RenameAll(CString("p"), *document, error);
    EXPECT_EQ(TextAt(*document, "textures\\" + Id("p", "Tex") + "\\source"), Id("p", "Img"));
    EXPECT_EQ(TextAt(*document, "materials\\" + Id("p", "Mat") + "\\values\\u_tex"), Id("p", "Tex"));
    EXPECT_EQ(TextAt(*document, "meshes\\0\\primitives"), "<not a string>");
    CMyJsonValue* primitives = nullptr;
    ASSERT_TRUE(document->ValueEx("meshes\\0\\primitives", primitives, true));
    EXPECT_EQ(TextAt(*primitives->ValueArrItem(0)->ValueObj(), "material"), Id("p", "Mat"));
}

// A parameter name read from the input is a name, not a path: a backslash in it stays a byte.
TEST(RenameSteps, SamplerParameterNamesAreTakenLiterally) {
    // After JSON unescaping, the first member of "values" is called a\b. Read as a path, the same
    // text would lead to member "b" inside "a", which is there as a decoy.
    auto document = LoadDocument(R"({
      "textures": {"0": {}},
      "techniques": {"t": {"parameters": {"a\\b": {"type": 35678}}}},
      "materials": {"m": {"technique": "t", "values": {"a\\b": "0", "a": {"b": "0"}}}}})");
    CString error;
    EXPECT_TRUE(RenameTextures(CString(""), *document, error));
    const CMyJsonObj* values = ObjectAt(*document, "materials\\m\\values");
    ASSERT_NE(values, nullptr);
    CMyJsonValue* literal = nullptr;
    // Value takes one member name, whereas ValueEx splits at backslashes, so the literal member
    // has to be fetched through Value.
    ASSERT_TRUE(values->Value("a\\b", literal));
    EXPECT_EQ(std::string(literal->ValueStr()), Id("", "0"));
    // The decoy reached by the path must still hold the old identifier.
    EXPECT_EQ(TextAt(*document, "materials\\m\\values\\a\\b"), "0");
}

// The name becomes part of the gtest test name, so it must be unique and consist of letters,
// digits or underscores.
struct SamplerTypeCase {
    const char* name;
    const char* parameter;  // the JSON of technique parameter "tex"
    bool rewritten;
};

class SamplerParameterType : public testing::TestWithParam<SamplerTypeCase> {};

// The fraction is cut off, not rounded: 35678.75 counts as 35678, while 35677.999 becomes 35677
// and is refused. A value far beyond the int range, a string of the same digits and a missing type
// are refused as well. The model also spells the technique "T" and "t", so its lookup has to
// ignore case.
TEST_P(SamplerParameterType, OnlyTypesTruncatingTo35678AreSamplers) {
    // The parameter is spliced in unquoted, so a row can supply an object or, as in NotObject, a
    // bare number.
    auto document = LoadDocument(std::string(R"({"textures": {"0": {}}, "techniques": {"T": {"parameters": {"tex": )") +
                                 GetParam().parameter +
                                 R"(}}}, "materials": {"0": {"technique": "t", "values": {"tex": "0"}}}})");
    CString error;
    // The step succeeds even when no material value is rewritten; having a textures dictionary is
    // enough.
    EXPECT_TRUE(RenameTextures(CString("x"), *document, error));
    const std::string material = "materials\\0\\values\\tex";
    EXPECT_EQ(TextAt(*document, material), GetParam().rewritten ? Id("x", "0") : std::string("0"));
}

INSTANTIATE_TEST_SUITE_P(Types, SamplerParameterType,
                         testing::Values(SamplerTypeCase{"Sampler2D", R"({"type": 35678})", true},
                                         SamplerTypeCase{"FractionTruncates", R"({"type": 35678.75})", true},
                                         SamplerTypeCase{"Next", R"({"type": 35679})", false},
                                         SamplerTypeCase{"JustBelow", R"({"type": 35677.999})", false},
                                         SamplerTypeCase{"Negative", R"({"type": -35678})", false},
                                         SamplerTypeCase{"Huge", R"({"type": 1e300})", false},
                                         SamplerTypeCase{"StringType", R"({"type": "35678"})", false},
                                         SamplerTypeCase{"NoType", R"({"value": 35678})", false},
                                         SamplerTypeCase{"NotObject", R"(35678)", false}),
                         [](const testing::TestParamInfo<SamplerTypeCase>& info) { return info.param.name; });

// Member "a" matches exactly but is a number, so the search goes on to "A". "a2" must not match on
// its beginning, or "x" would appear among the names.
TEST(CollectSamplerParameters, FirstMatchingObjectTechniqueInMemberOrder) {
    auto document = LoadDocument(R"({"techniques": {
        "a": 1,
        "A": {"parameters": {"s1": {"type": 35678}, "c": {"type": 35666}, "s2": {"type": 35678}}},
        "a2": {"parameters": {"x": {"type": 35678}}}}})");
    // The stale entry shows that the list is replaced, not appended to.
    std::vector<std::string> names{"stale"};
    EXPECT_TRUE(CollectSamplerParameters(*document, CString("a"), names));
    EXPECT_EQ(names, (std::vector<std::string>{"s1", "s2"}));
    // The list still holds "s1" and "s2" from the call before, so this checks that a failed search
    // empties it.
    EXPECT_FALSE(CollectSamplerParameters(*document, CString("b"), names));
    EXPECT_TRUE(names.empty());
    auto noTechniques = LoadDocument(R"({"techniques": []})");
    names = {"stale"};
    EXPECT_FALSE(CollectSamplerParameters(*noTechniques, CString("a"), names));
    EXPECT_TRUE(names.empty());
}

struct MissingCase {
    const char* name;
    const char* json;
    bool (*step)(const CString&, CMyJsonObj&, CString&);
    const char* message;
};

class MissingDictionary : public testing::TestWithParam<MissingCase> {};

// Each model contains something a half-done step could have changed, and the text taken beforehand
// would reveal it. The message must replace the earlier error text, not be added to it.
TEST_P(MissingDictionary, FailsWithMessageAndLeavesDocument) {
    auto document = LoadDocument(GetParam().json);
    const std::string before = Serialised(*document);
    CString error("earlier text");
    EXPECT_FALSE(GetParam().step(CString("p"), *document, error));
    EXPECT_EQ(error.Bytes(), GetParam().message);
    EXPECT_EQ(Serialised(*document), before);
}

// Each of the three dictionaries is tried once absent and once with another JSON type; both cases
// give the same message.
INSTANTIATE_TEST_SUITE_P(
    Steps, MissingDictionary,
    testing::Values(
        MissingCase{"ImagesAbsent", R"({"textures": {"0": {"source": "0"}}})", RenameImages, kMsgRenameImagesMissing},
        MissingCase{"ImagesArray", R"({"images": [{}], "textures": {}})", RenameImages, kMsgRenameImagesMissing},
        MissingCase{"TexturesAbsent", R"({"images": {"0": {}}})", RenameTextures, kMsgRenameTexturesMissing},
        MissingCase{"TexturesString", R"({"textures": "0"})", RenameTextures, kMsgRenameTexturesMissing},
        MissingCase{"MaterialsAbsent", R"({"meshes": {"0": {"primitives": [{"material": "0"}]}}})", RenameMaterials,
                    kMsgRenameMaterialsMissing},
        MissingCase{"MaterialsArray", R"({"materials": [{}]})", RenameMaterials, kMsgRenameMaterialsMissing}),
    [](const testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

// The images step fails and sets its message, and the two successful steps after it must not clear
// that message.
TEST(RenameSteps, LaterStepsProceedAfterMissingDictionary) {
    auto document = LoadDocument(R"({"textures": {"0": {}}, "materials": {"0": {}},
                                     "meshes": {"0": {"primitives": [{"material": "0"}]}}})");
    CString error;
    RenameAll(CString(""), *document, error);
    EXPECT_EQ(error.Bytes(), kMsgRenameImagesMissing);
    EXPECT_EQ(Keys(ObjectAt(*document, "textures")), (std::vector<std::string>{Id("", "0")}));
    EXPECT_EQ(Keys(ObjectAt(*document, "materials")), (std::vector<std::string>{Id("", "0")}));

    // With images and textures both missing the textures step's message is the one left.
    auto bare = LoadDocument(R"({"materials": {"0": {}}})");
    RenameAll(CString(""), *bare, error);
    EXPECT_EQ(error.Bytes(), kMsgRenameTexturesMissing);
    EXPECT_EQ(Keys(ObjectAt(*bare, "materials")), (std::vector<std::string>{Id("", "0")}));
}

// An empty dictionary isn't rebuilt, so it doesn't move: images and materials go to the end, while
// textures and asset keep their places and lead the list.
TEST(RenameSteps, EmptyDictionaryStaysInPlace) {
    auto document = LoadDocument(R"({"images": {"0": {}}, "textures": {}, "asset": {}, "materials": {"0": {}}})");
    CString error("kept");
    RenameAll(CString(""), *document, error);
    EXPECT_EQ(error.Bytes(), "kept");
    // This also proves that "textures" still exists, which the empty key list checked next
    // couldn't do alone.
    EXPECT_EQ(Keys(document.get()), (std::vector<std::string>{"textures", "asset", "images", "materials"}));
    EXPECT_TRUE(Keys(ObjectAt(*document, "textures")).empty());
}

// ---- The one-walk updaters against renaming entry by entry ----

// Renames `key` the slow way: per entry, the single-rename updater walks the referring
// dictionary, then the entry is renamed.
void RenameEntryByEntry(const CString& prefix, CMyJsonObj& document, const char* key,
                        bool (*update)(CMyJsonObj&, const CString&, const CString&), bool setName) {
    CMyJsonValue* value = nullptr;
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to compare the
    // documents.
    ASSERT_TRUE(document.Value(key, value));
    CMyJsonObj* dictionary = value->ValueObj();
    ASSERT_NE(dictionary, nullptr);
    // Returns before the delete and append below, so an empty dictionary keeps its place as it
    // does in the real step.
    if (dictionary->ValueCount() == 0) return;
    auto renamed = new CMyJsonObj;
    for (int i = 0; i < dictionary->ValueCount(); ++i) {
        CKLString oldId;
        CMyJsonValue* entry = nullptr;
        ASSERT_TRUE(dictionary->Item(i, oldId, entry));
        if (!entry->IsObj()) continue;
        const CString newId = MakeDigestId(prefix, CString(oldId.Bytes()));
        // References are updated at once for this entry, before the next one is looked at. That
        // order defines the expected result: a reference changed here can match a later entry
        // again, but not an earlier one.
        update(document, CString(oldId.Bytes()), newId);
        // The name is set before cloning so that the copy in the new dictionary carries it.
        if (setName) entry->ValueObj()->SetItem("name", new CMyJsonValue(newId.GetString()), true, true);
        // A clone is needed because the old dictionary, with its entries, is deleted below.
        renamed->AddItem(newId.GetString(), entry->ValueObj()->Clone());
    }
    // The delete comes first because the new dictionary takes the same key; appending it
    // afterwards puts it last. The pointers into the old dictionary must not be used from here on.
    document.DelItemEx(key, true);
    document.AddItem(key, renamed);
}

// Old identifiers that differ in case, and one that is the digest of another, so that a
// reference rewritten by one rename is matched again by a later one.
std::string ChainedModel(const std::string& prefix, bool digestKeyFirst, unsigned seed) {
    const std::string digestOfA = Id(prefix.c_str(), "a");
    // "B" and "b" differ only in case, so a reference "b" goes to whichever comes first: it
    // becomes the digest for "B", and the later rename of "b" no longer matches it.
    std::vector<std::string> ids = {"a", "B", "b", "0", "1"};
    ids.insert(digestKeyFirst ? ids.begin() : ids.end(), digestOfA);
    std::vector<std::string> references = ids;
    // Adds another spelling of "a", an identifier no entry has, and the empty text.
    references.insert(references.end(), {"A", "9", ""});
    for (std::string id : ids) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        references.push_back(id);
    }
    // The standard fixes the output of mt19937 for a given seed, and taking the remainder avoids
    // the library-dependent distributions, so a failing seed gives the same model again.
    std::mt19937 random(seed);
    auto pick = [&] { return references[random() % references.size()]; };
    // The body has to include the closing brace of each entry: "}" yields empty objects.
    auto dictionary = [&](const std::string& body) {
        std::string json = "{";
        for (size_t i = 0; i < ids.size(); ++i) json += (i ? ",\"" : "\"") + ids[i] + "\": {" + body;
        return json + "}";
    };
    std::string textures = "{";
    for (size_t i = 0; i < ids.size(); ++i) {
        textures += (i ? ",\"" : "\"") + ids[i] + "\": {\"source\": \"" + pick() + "\"}";
    }
    textures += "}";
    std::string materials = "{";
    // The technique is written "T" and "t" in turn although the model has just "t". Both values
    // are drawn from the same references, but only "s" is a sampler, so a changed "c" would be an
    // error.
    for (size_t i = 0; i < ids.size(); ++i) {
        materials += (i ? ",\"" : "\"") + ids[i] + "\": {\"technique\": \"" + (i % 2 ? "T" : "t") +
                     "\", \"values\": {\"s\": \"" + pick() + "\", \"c\": \"" + pick() + "\"}}";
    }
    materials += "}";
    std::string primitives = "[";
    for (int i = 0; i < 12; ++i) primitives += (i ? ",{\"material\": \"" : "{\"material\": \"") + pick() + "\"}";
    primitives += ",{}]";
    return "{\"images\": " + dictionary("}") + ", \"textures\": " + textures +
           ", \"techniques\": {\"t\": {\"parameters\": {\"s\": {\"type\": 35678}, \"c\": {\"type\": 35666}}}}" +
           ", \"materials\": " + materials + ", \"meshes\": {\"0\": {\"primitives\": " + primitives + "}}}";
}

// Covers 40 models, 20 seeds for each position of the digest key. Both documents are parsed from
// the same text, so any difference comes from the renaming.
TEST(RenameSteps, OneWalkEqualsRenamingEntryByEntry) {
    for (bool digestKeyFirst : {false, true}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            const std::string json = ChainedModel("p", digestKeyFirst, seed);
            auto fast = LoadDocument(json);
            auto slow = LoadDocument(json);
            CString error;
            RenameAll(CString("p"), *fast, error);
            // The dictionaries must be taken in the same order as in RenameAll. The last argument
            // is false for textures because that step sets no name.
            RenameEntryByEntry(CString("p"), *slow, "images", UpdateImageReferences, true);
            RenameEntryByEntry(CString("p"), *slow, "textures", UpdateTextureReferences, false);
            RenameEntryByEntry(CString("p"), *slow, "materials", UpdateMaterialReferences, true);
            EXPECT_EQ(Serialised(*fast), Serialised(*slow)) << "seed " << seed << " digest key first "
                                                            << digestKeyFirst << "\n" << json;
        }
    }
}

// The chain itself: a source "A" is rewritten by the rename of "a" and, when the entry whose
// identifier is that digest comes later, once more by it.
TEST(RenameSteps, RewrittenReferenceIsSeenByLaterRenames) {
    const std::string digestOfA = Id("", "a");
    for (bool digestKeyFirst : {false, true}) {
        const std::string images = digestKeyFirst ? "{\"" + digestOfA + "\": {}, \"a\": {}}"
                                                  : "{\"a\": {}, \"" + digestOfA + "\": {}}";
        auto document = LoadDocument("{\"images\": " + images + ", \"textures\": {\"0\": {\"source\": \"A\"}}}");
        CString error;
        EXPECT_TRUE(RenameImages(CString(""), *document, error));
        // With the digest key first, its rename is already over when "A" turns into that digest,
        // so the reference stays there. With it last, "A" becomes the digest of "a" and then the
        // digest of that digest.
        EXPECT_EQ(TextAt(*document, "textures\\0\\source"),
                  digestKeyFirst ? digestOfA : MakeDigestId(CString(""), CString(digestOfA)).Bytes());
    }
}

}  // namespace
