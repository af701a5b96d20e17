// The walk and the plan over trees held in memory: every way a content URI can fail, external
// tilesets and their cycles, the names glb tiles get, the legacy key, "contents" arrays and
// links that stay inside the root or leave it.
#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>
#include <string>
#include <vector>

#include "MemoryFileAccess.h"
#include "gzip/Gzip.h"
#include "tiles/Tiles.h"
#include "tileset/Tileset.h"

namespace {

// One file or link of the tree in memory. Format and glTF version are stated here and passed on to
// the file access, so most entries get by with placeholder bytes such as "b3dm tile". Tilesets,
// instanced tiles, composites and gzip entries need real bytes, because the plan depends on what
// is in them.
struct TreeEntry {
    std::string m_strPath;
    std::string m_strBytes;
    FileFormat m_format = FileFormat::Other;
    // A b3dm or glb with version 1 is expected among the copies, while 0 and 2 both give a
    // conversion: unread.b3dm with 0 is planned as a tile.
    uint32_t m_nGltfVersion = 0;
    bool m_bLink = false;  // m_strBytes is then the link's target
};

// The text is 9 bytes long, which is the count the copy lines expect, as in "one.b3dm 9". Changing
// its length means changing those rows; the same goes for "glb model" (9), "plain file" (10) and
// "content" (7).
TreeEntry B3dm(const std::string& path, uint32_t gltfVersion = 2) {
    return {path, "b3dm tile", FileFormat::B3dm, gltfVersion, false};
}
TreeEntry Glb(const std::string& path, uint32_t gltfVersion = 2) {
    return {path, "glb model", FileFormat::Glb, gltfVersion, false};
}
// The members left out take their defaults, so the entry is an ordinary file of format Other,
// whatever extension its path has.
TreeEntry Plain(const std::string& path, const std::string& text = "plain file") { return {path, text}; }
TreeEntry Kind(const std::string& path, FileFormat format) { return {path, "content", format, 0, false}; }
// An instanced tile of one instance naming its model by `uri`.
TreeEntry I3dm(const std::string& path, const std::string& uri) {
    B3dmTables tables;
    tables.m_strFeatureTableJson = R"({"INSTANCES_LENGTH":1,"POSITION":{"byteOffset":0}})";
    // One POSITION is three 32-bit floats, so the single instance at byteOffset 0 needs exactly 12
    // bytes; zeros put it at the origin.
    tables.m_featureTableBinary.assign(12, 0);
    std::vector<unsigned char> bytes;
    std::string error;
    // An EXPECT is used because the ASSERT macros return without a value and so do not compile in
    // a function that returns an entry.
    EXPECT_TRUE(WriteI3dm(tables, 0, reinterpret_cast<const unsigned char*>(uri.data()), uri.size(), bytes, error));
    return {path, std::string(bytes.begin(), bytes.end()), FileFormat::I3dm, 0, false};
}
// A composite of the tiles `inner` (entries made by I3dm or Composite) at `path`.
TreeEntry Composite(const std::string& path, const std::vector<TreeEntry>& inner) {
    std::vector<std::vector<unsigned char>> tiles;
    // Only the bytes of the inner entries are used. Their paths and formats are dropped, which is
    // why the rows give inner tiles an empty path.
    for (const TreeEntry& tile : inner) tiles.emplace_back(tile.m_strBytes.begin(), tile.m_strBytes.end());
    std::vector<unsigned char> bytes;
    std::string error;
    EXPECT_TRUE(WriteCmpt(tiles, bytes, error)) << error;
    return {path, std::string(bytes.begin(), bytes.end()), FileFormat::Cmpt, 0, false};
}
// `tile` gzip-compressed.
TreeEntry Gzipped(TreeEntry tile) {
    // The entry is taken by value, so path and glTF version carry over and only bytes and format
    // change. A packed b3dm is thus still a version 2 tile, now under format Gzip.
    std::vector<unsigned char> packed;
    std::string error;
    EXPECT_TRUE(Gzip(reinterpret_cast<const unsigned char*>(tile.m_strBytes.data()), tile.m_strBytes.size(), packed, error));
    tile.m_strBytes.assign(packed.begin(), packed.end());
    tile.m_format = FileFormat::Gzip;
    return tile;
}
// A relative target counts from the folder of the link, not from the root: tiles/up.b3dm with
// target "../top.b3dm" leads to top.b3dm in the root.
TreeEntry Link(const std::string& path, const std::string& target) {
    return {path, target, FileFormat::Other, 0, true};
}

// The URI goes into the JSON text without escaping, so it must hold no quotes or backslashes.
// Percent escapes such as "%2E" pass through as written.
std::string Content(const std::string& key, const std::string& uri) {
    return R"({"geometricError":0,"content":{")" + key + R"(":")" + uri + R"("}})";
}
std::string Uri(const std::string& uri) { return Content("uri", uri); }
std::string Url(const std::string& uri) { return Content("url", uri); }
std::string Contents(const std::vector<std::string>& uris) {
    std::string entries;
    // The comma goes before every entry but the first, told by `entries` still being empty, so an
    // empty list gives a valid empty array.
    for (const std::string& uri : uris) entries += (entries.empty() ? "" : ",") + std::string(R"({"uri":")") + uri + "\"}";
    return R"({"geometricError":0,"contents":[)" + entries + "]}";
}

// `tiles` are JSON texts of whole tiles, as Uri, Url and Contents return them. They become
// children of a root tile that has no content of its own, so each expected URI comes from a child.
TreeEntry Tileset(const std::string& path, const std::vector<std::string>& tiles) {
    std::string children;
    for (const std::string& tile : tiles) children += (children.empty() ? "" : ",") + tile;
    return Plain(path, R"({"asset":{"version":"1.0"},"geometricError":1,"root":{"geometricError":1,"children":[)" +
                           children + "]}}");
}

void AddTree(MemoryFileAccess& files, const std::vector<TreeEntry>& tree) {
    for (const TreeEntry& entry : tree) {
        if (entry.m_bLink) {
            files.AddLink(entry.m_strPath, entry.m_strBytes);
        } else {
            files.AddFile(entry.m_strPath, entry.m_strBytes, entry.m_format, entry.m_nGltfVersion);
        }
    }
}

// The content URIs of a tile and its children in document order: the URI when "uri" and the
// legacy "url" both hold it, else "uri:" or "url:" before what each holds.
void CollectUris(const CMyJsonObj& tile, std::vector<std::string>& uris) {
    // Adds the text for one content object, shared by "content" and the entries of "contents" so
    // that both are reported in the same form.
    auto add = [&uris](const CMyJsonObj& content) {
        const CMyJsonValue* uri = content.Find("uri");
        const CMyJsonValue* url = content.Find("url");
        // A value that is not a string counts as empty, like a missing key. Text is built from
        // pointer and length, so it does not depend on a terminating zero.
        const std::string uriText = uri != nullptr && uri->IsStr() ? std::string(uri->ValueStr(), uri->ValueStrLength()) : "";
        const std::string urlText = url != nullptr && url->IsStr() ? std::string(url->ValueStr(), url->ValueStrLength()) : "";
        if (uriText.empty() && urlText.empty()) return;
        // A content with only "uri":"a.b3dm" gives "uri:a.b3dm url:", which matches no expected
        // line. The plain names in the rows therefore also check that the plan left the same URI
        // under both keys.
        uris.push_back(uriText == urlText ? uriText : "uri:" + uriText + " url:" + urlText);
    };
    const CMyJsonValue* content = tile.Find("content");
    if (content != nullptr && content->ValueObj() != nullptr) add(*content->ValueObj());
    const CMyJsonValue* contents = tile.Find("contents");
    for (int i = 0; contents != nullptr && i < contents->ValueArrLength(); ++i) {
        // Entries that are not objects are passed over, such as the 7 in the row
        // ContentsArraysBesideContent.
        if (contents->ValueArrItem(i)->ValueObj() != nullptr) add(*contents->ValueArrItem(i)->ValueObj());
    }
    const CMyJsonValue* children = tile.Find("children");
    for (int i = 0; children != nullptr && i < children->ValueArrLength(); ++i) {
        // Goes depth first, so all URIs below one child come before those of the next. Each child
        // is dereferenced unchecked and must be an object in the trees used here.
        CollectUris(*children->ValueArrItem(i)->ValueObj(), uris);
    }
}

// Its length, with the closing slash, is cut from the front of each source path, so those paths
// must start with it. The last folder name matters too: the link target "../root/tiles" leaves the
// root and comes back in by that name.
const std::string kRoot = "/memory/root/";

// "source -> target", and " from PATH" when a link led to another file.
std::vector<std::string> TileLines(const TilesetPlan& plan) {
    std::vector<std::string> lines;
    for (const TileTask& tile : plan.m_tiles) {
        const std::string located = tile.m_sourcePath.generic_string().substr(kRoot.size());
        std::string model = tile.m_bInstancedModel ? " (model)" : "";
        // Overrides the line above. A tile whose model URIs are known shows " names" and the new
        // URIs, or " keeps its model" when there are none to change, as for a model that is
        // already glTF 1.
        if (tile.m_bModelUriKnown) model = tile.m_modelUris.empty() ? " keeps its model" : " names";
        // Prints only the second of each pair, the URI after the plan, in the order m_modelUris
        // holds them. In the row with c/both.cmpt that puts "../m/./tree-gltf1.glb" before
        // "../m/tree-gltf1.glb", though the composite names them the other way round.
        for (const auto& uri : tile.m_modelUris) model += " " + uri.second;
        lines.push_back(tile.m_strSource + " -> " + tile.m_strTarget + (located != tile.m_strSource ? " from " + located : "") +
                        model);
    }
    return lines;
}

// "path bytes", and " from PATH" when a link led to another file.
std::vector<std::string> CopyLines(const TilesetPlan& plan) {
    std::vector<std::string> lines;
    for (const TileTask& copy : plan.m_copies) {
        // A copy must keep its name, so the line shows the source alone and this check covers the
        // target for every row.
        EXPECT_EQ(copy.m_strTarget, copy.m_strSource);
        const std::string located = copy.m_sourcePath.generic_string().substr(kRoot.size());
        lines.push_back(copy.m_strSource + " " + std::to_string(copy.m_nBytes) +
                        (located != copy.m_strSource ? " from " + located : ""));
    }
    return lines;
}

std::vector<std::string> FailureLines(const TilesetPlan& plan) {
    std::vector<std::string> lines;
    for (const TileFailure& failure : plan.m_failures) {
        // An empty URI leaves two spaces between the bars, as in "gone.json |  | ...". In the
        // rows, a URI refused for its own text is reported under the file that holds it, and a
        // content that cannot be opened under its own path.
        lines.push_back(failure.m_strPath + " | " + failure.m_strUri + " | " + failure.m_strMessage);
    }
    return lines;
}

// "path: URIs after the plan", with " (rewritten)" when the plan changed some.
std::vector<std::string> TilesetLines(const TilesetPlan& plan) {
    std::vector<std::string> lines;
    for (const PlannedTileset& tileset : plan.m_tilesets) {
        std::vector<std::string> uris;
        // The root can be dereferenced because a tileset without one is reported as a failure and
        // left out of m_tilesets, as noroot.json shows.
        CollectUris(*tileset.m_pDocument->Find("root")->ValueObj(), uris);
        std::string line = tileset.m_strPath + (tileset.m_bRewritten ? " (rewritten):" : ":");
        for (const std::string& uri : uris) line += " " + uri;
        lines.push_back(line);
    }
    return lines;
}

// One tree and everything the plan must say about it. Whole vectors are compared, so order counts
// as well: tiles and copies are expected sorted by source path, tilesets in the order the walk
// meets them. An empty list means that nothing of that kind may turn up.
struct WalkRow {
    const char* name;
    std::vector<TreeEntry> tree;        // the root tileset is tileset.json
    std::vector<std::string> tiles;     // TileLines
    std::vector<std::string> copies;    // "path bytes"
    std::vector<std::string> failures;  // "path | uri | message"
    std::vector<std::string> tilesets;  // TilesetLines, in walk order
};

// The URI is quoted exactly as the tileset writes it, before any dots are resolved.
std::string Refused(const std::string& uri, const std::string& reason) {
    return "refused URI \"" + uri + "\": " + reason;
}

std::vector<WalkRow> WalkRows() {
    // Leaving the root is judged after joining the URI to the folder of the file holding it:
    // "../a.b3dm" in sub/ext.json is a.b3dm and allowed, while "../../a.b3dm" is one step too far.
    // "sub/../missing.b3dm" resolves to missing.b3dm even though there is no folder sub, so both
    // spellings share one failure.
    const std::string outside = "it leads outside the tileset root";
    const std::string url = "are not followed; only relative paths are";
    // Used for links, where the URI itself stays inside. What counts is where the path ends up:
    // "far" leads to /mnt/elsewhere and is refused, "back" goes out and returns to tiles and is
    // followed.
    const std::string linkOut = ": a symbolic link leads outside the tileset root";
    // Instanced models are written beside the original under a free name. With
    // models/tree-gltf1.glb already there, tree.glb goes to tree-gltf1-2.glb, once, though two
    // tiles name it. A folder link can take a name as well: sub leads to real, so sub/a.b3dm is
    // real/a.b3dm and sub/a.glb has to become sub/a.glb.b3dm.
    return {
        {"MissingFileFailsOnceForAllItsUris",
         {Tileset("tileset.json", {Uri("a.b3dm"), Uri("missing.b3dm"), Uri("sub/../missing.b3dm")}), B3dm("a.b3dm")},
         {"a.b3dm -> a.b3dm"},
         {},
         {"missing.b3dm | missing.b3dm | cannot open missing.b3dm: No such file or directory"},
         {"tileset.json (rewritten): a.b3dm missing.b3dm sub/../missing.b3dm"}},
        {"DotDotLeavingTheRootIsRefused",
         {Tileset("tileset.json", {Uri("../outside.b3dm"), Uri("sub/ext.json")}),
          Tileset("sub/ext.json", {Uri("../a.b3dm"), Uri("../../a.b3dm")}), B3dm("a.b3dm")},
         {"a.b3dm -> a.b3dm"},
         {},
         {"tileset.json | ../outside.b3dm | " + Refused("../outside.b3dm", outside),
          "sub/ext.json | ../../a.b3dm | " + Refused("../../a.b3dm", outside)},
         {"tileset.json (rewritten): ../outside.b3dm sub/ext.json", "sub/ext.json (rewritten): ../a.b3dm ../../a.b3dm"}},
        {"UrlsAreRefusedTilesetsToo",
         {Tileset("tileset.json", {Uri("https://example.com/t.b3dm"), Uri("http://example.com/ext.json")})},
         {},
         {},
         {"tileset.json | https://example.com/t.b3dm | " + Refused("https://example.com/t.b3dm", "URLs (\"https:\") " + url),
          "tileset.json | http://example.com/ext.json | " + Refused("http://example.com/ext.json", "URLs (\"http:\") " + url)},
         {"tileset.json (rewritten): https://example.com/t.b3dm http://example.com/ext.json"}},
        {"CycleOfExternalTilesetsLoadsEachOnce",
         {Tileset("tileset.json", {Uri("ext/a.json"), Uri("t0.b3dm")}),
          Tileset("ext/a.json", {Uri("b.json"), Uri("../tileset.json"), Uri("t1.b3dm")}),
          Tileset("ext/b.json", {Uri("a.json"), Uri("./a.json"), Uri("t2.glb")}), B3dm("t0.b3dm"), B3dm("ext/t1.b3dm"),
          Glb("ext/t2.glb")},
         {"ext/t1.b3dm -> ext/t1.b3dm", "ext/t2.glb -> ext/t2.b3dm", "t0.b3dm -> t0.b3dm"},
         {},
         {},
         {"tileset.json (rewritten): ext/a.json t0.b3dm", "ext/a.json (rewritten): b.json ../tileset.json t1.b3dm",
          "ext/b.json (rewritten): a.json ./a.json t2.b3dm"}},
        {"GlbTargetsAvoidTakenNames",
         {Tileset("tileset.json", {Uri("a.glb?v=1#f"), Uri("b.glb"), Uri("c.glb"), Uri("./c%2Eglb"), Uri("d.glb")}),
          Glb("a.glb"), Glb("b.glb"), Plain("b.b3dm"), Glb("c.glb"), Glb("d.glb"), Plain("d.b3dm"), Plain("d.glb.b3dm")},
         {"a.glb -> a.b3dm", "b.glb -> b.glb.b3dm", "c.glb -> c.glb.b3dm"},
         {"b.b3dm 10", "d.b3dm 10", "d.glb 9", "d.glb.b3dm 10"},
         {"d.glb |  | no free name for the converted tile: d.glb.b3dm exists already"},
         {"tileset.json (rewritten): a.b3dm?v=1#f b.glb.b3dm c.glb.b3dm ./c%2Eglb.b3dm d.glb"}},
        {"LegacyUrlKeyIsFollowedAndRewritten",
         {Tileset("tileset.json", {Url("c.b3dm"), Url("g.glb"), R"({"content":{"uri":5,"url":"h.b3dm"}})"}),
          B3dm("c.b3dm"), Glb("g.glb"), B3dm("h.b3dm")},
         {"c.b3dm -> c.b3dm", "g.glb -> g.b3dm", "h.b3dm -> h.b3dm"},
         {},
         {},
         {"tileset.json (rewritten): c.b3dm g.b3dm h.b3dm"}},
        {"ContentsArraysBesideContent",
         {Tileset("tileset.json", {Contents({"a.b3dm", "b.glb", "ext.json"}), R"({"contents":[{"uri":"c.b3dm"},7,{"url":"d.b3dm"}]})",
                                   R"({"content":{"uri":"f.b3dm"},"contents":[{"uri":"g.b3dm"}]})"}),
          Tileset("ext.json", {Uri("e.b3dm")}), B3dm("a.b3dm"), Glb("b.glb"), B3dm("c.b3dm"), B3dm("d.b3dm"), B3dm("e.b3dm"),
          B3dm("f.b3dm"), B3dm("g.b3dm")},
         {"a.b3dm -> a.b3dm", "b.glb -> b.b3dm", "c.b3dm -> c.b3dm", "d.b3dm -> d.b3dm", "e.b3dm -> e.b3dm",
          "f.b3dm -> f.b3dm", "g.b3dm -> g.b3dm"},
         {},
         {},
         {"tileset.json (rewritten): a.b3dm b.b3dm ext.json c.b3dm d.b3dm f.b3dm g.b3dm", "ext.json (rewritten): e.b3dm"}},
        {"LinksInsideTheRootAreFollowed",
         {Tileset("tileset.json", {Uri("l.b3dm"), Uri("alias/a.b3dm"), Uri("tiles/up.b3dm")}), B3dm("tiles/a.b3dm"),
          Link("l.b3dm", "tiles/a.b3dm"), Link("alias", "tiles"), Link("tiles/up.b3dm", "../top.b3dm"), B3dm("top.b3dm")},
         {"alias/a.b3dm -> alias/a.b3dm from tiles/a.b3dm", "l.b3dm -> l.b3dm from tiles/a.b3dm",
          "tiles/up.b3dm -> tiles/up.b3dm from top.b3dm"},
         {"tiles/a.b3dm 9", "top.b3dm 9"},
         {},
         {"tileset.json (rewritten): l.b3dm alias/a.b3dm tiles/up.b3dm"}},
        // A name reached through a folder link is taken, though the listing does not hold it;
        // a content reached through one is copied under the name its URI gives it.
        {"FolderLinksTakeNamesAndCopyUnderTheirUris",
         {Tileset("tileset.json", {Uri("sub/a.glb"), Uri("real/a.b3dm"), Uri("sub/p.pnts")}), Link("sub", "real"),
          Glb("real/a.glb"), B3dm("real/a.b3dm"), Plain("real/p.pnts")},
         {"real/a.b3dm -> real/a.b3dm", "sub/a.glb -> sub/a.glb.b3dm from real/a.glb"},
         {"real/a.glb 9", "real/p.pnts 10", "sub/p.pnts 10 from real/p.pnts"},
         {},
         {"tileset.json (rewritten): sub/a.glb.b3dm real/a.b3dm sub/p.pnts"}},
        {"LinksLeavingTheRootAreRefused",
         {Tileset("tileset.json", {Uri("out.b3dm"), Uri("far/t.b3dm"), Uri("back/t.b3dm"), Uri("far/ext.json")}),
          Link("out.b3dm", "../outside.b3dm"), Link("far", "/mnt/elsewhere"), Link("back", "../root/tiles"),
          B3dm("tiles/t.b3dm")},
         {"back/t.b3dm -> back/t.b3dm from tiles/t.b3dm"},
         {"tiles/t.b3dm 9"},
         {"far/ext.json |  | refused far/ext.json" + linkOut, "out.b3dm | out.b3dm | refused out.b3dm" + linkOut,
          "far/t.b3dm | far/t.b3dm | refused far/t.b3dm" + linkOut},
         {"tileset.json (rewritten): out.b3dm far/t.b3dm back/t.b3dm far/ext.json"}},
        {"Gltf1AndOtherContentsAreCopied",
         {Tileset("tileset.json", {Uri("one.glb"), Uri("one.b3dm"), Uri("unread.b3dm"), Uri("short.glb"), Uri("p.pnts")}),
          Glb("one.glb", 1), B3dm("one.b3dm", 1), B3dm("unread.b3dm", 0), Glb("short.glb", 0), Plain("p.pnts"),
          Plain("notes.txt", "notes")},
         {"short.glb -> short.b3dm", "unread.b3dm -> unread.b3dm"},
         {"notes.txt 5", "one.b3dm 9", "one.glb 9", "p.pnts 10"},
         {},
         {"tileset.json (rewritten): one.glb one.b3dm unread.b3dm short.b3dm p.pnts"}},
        {"BrokenExternalTilesetsFailAndAreCopied",
         {Tileset("tileset.json", {Uri("gone.json"), Uri("noroot.json"), Uri("folder.json"), Uri("a.b3dm")}),
          Plain("noroot.json", R"({"asset":{}})"), Plain("folder.json/x", "x"), B3dm("a.b3dm")},
         {"a.b3dm -> a.b3dm"},
         {"folder.json/x 1", "noroot.json 12"},
         {"gone.json |  | cannot open gone.json: No such file or directory",
          "noroot.json |  | the tileset has no \"root\" tile",
          "folder.json |  | cannot read folder.json: not a regular file"},
         {"tileset.json (rewritten): gone.json noroot.json folder.json a.b3dm"}},
        {"InstancedModelsAreConvertedOnceBesideThemselves",
         {Tileset("tileset.json", {Uri("a/one.i3dm"), Uri("b/two.i3dm"), Uri("b/old.i3dm"), Uri("b/out.i3dm"),
                                   Uri("k.gltf"), Uri("p.pnts"), Uri("o.bin")}),
          I3dm("a/one.i3dm", "../models/tree.glb"), I3dm("b/two.i3dm", "../models/tree.glb?v=1"),
          I3dm("b/old.i3dm", "../models/old.glb"), I3dm("b/out.i3dm", "../../x.glb"), Glb("models/tree.glb"),
          Plain("models/tree-gltf1.glb"), Glb("models/old.glb", 1), Kind("k.gltf", FileFormat::Gltf),
          Kind("p.pnts", FileFormat::Pnts), Kind("o.bin", FileFormat::Other)},
         {"a/one.i3dm -> a/one.i3dm names ../models/tree-gltf1-2.glb", "b/old.i3dm -> b/old.i3dm keeps its model",
          "b/two.i3dm -> b/two.i3dm names ../models/tree-gltf1-2.glb?v=1", "k.gltf -> k.b3dm",
          "models/tree.glb -> models/tree-gltf1-2.glb (model)"},
         {"models/old.glb 9", "models/tree-gltf1.glb 10", "o.bin 7", "p.pnts 7"},
         {"b/out.i3dm | ../../x.glb | " + Refused("../../x.glb", outside)},
         {"tileset.json (rewritten): a/one.i3dm b/two.i3dm b/old.i3dm b/out.i3dm k.b3dm p.pnts o.bin"}},
        {"InstancedModelsNamedFromCompositesAndGzipAreConvertedOnce",
         {Tileset("tileset.json", {Uri("c/both.cmpt"), Uri("c/packed.i3dm"), Uri("c/out.cmpt"), Uri("c/gone.cmpt"),
                                   Uri("c/old.cmpt"), Uri("one.i3dm"), Uri("c/packed.b3dm")}),
          Composite("c/both.cmpt", {I3dm("", "../m/tree.glb"), Composite("", {I3dm("", "../m/./tree.glb"), I3dm("", "../m/old.glb")})}),
          Gzipped(I3dm("c/packed.i3dm", "../m/tree.glb")),
          Composite("c/out.cmpt", {I3dm("", "../m/lone.glb"), Composite("", {I3dm("", "../../x.glb")})}),
          Gzipped(Composite("c/gone.cmpt", {I3dm("", "gone.glb")})), Composite("c/old.cmpt", {I3dm("", "../m/old.glb")}),
          I3dm("one.i3dm", "m/tree.glb"), Gzipped(B3dm("c/packed.b3dm")), Glb("m/tree.glb"), Glb("m/old.glb", 1),
          Glb("m/lone.glb")},
         {"c/both.cmpt -> c/both.cmpt names ../m/./tree-gltf1.glb ../m/tree-gltf1.glb",
          "c/old.cmpt -> c/old.cmpt keeps its model", "c/packed.b3dm -> c/packed.b3dm",
          "c/packed.i3dm -> c/packed.i3dm names ../m/tree-gltf1.glb", "m/tree.glb -> m/tree-gltf1.glb (model)",
          "one.i3dm -> one.i3dm names m/tree-gltf1.glb"},
         {"m/lone.glb 9", "m/old.glb 9"},  // a content failing on its second model leaves its first unconverted
         {"c/gone.cmpt | gone.glb | cannot open c/gone.glb: No such file or directory",
          "c/out.cmpt | ../../x.glb | " + Refused("../../x.glb", outside)},
         {"tileset.json (rewritten): c/both.cmpt c/packed.i3dm c/out.cmpt c/gone.cmpt c/old.cmpt one.i3dm c/packed.b3dm"}},
    };
}

// GoogleTest finds this overload through the namespace of WalkRow, so it must stay beside the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const WalkRow& row, std::ostream* out) { *out << row.name; }

class TilesetWalkRows : public testing::TestWithParam<WalkRow> {};

TEST_P(TilesetWalkRows, PlansTheTree) {
    const WalkRow& row = GetParam();
    MemoryFileAccess files;
    AddTree(files, row.tree);
    TilesetPlan plan;
    std::string error;
    // The plan succeeds even in rows full of failures: broken contents and external tilesets are
    // listed in m_failures, and only trouble with the root tileset makes the call return false.
    ASSERT_TRUE(PlanTileset(files, "tileset.json", RunInOrder, plan, error)) << error;
    EXPECT_EQ(TileLines(plan), row.tiles);
    EXPECT_EQ(CopyLines(plan), row.copies);
    EXPECT_EQ(FailureLines(plan), row.failures);
    EXPECT_EQ(TilesetLines(plan), row.tilesets);
}

// The row name becomes part of the test name, so it must be unique in the list and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TilesetWalkRows, testing::ValuesIn(WalkRows()),
                         [](const testing::TestParamInfo<WalkRow>& info) { return std::string(info.param.name); });

// A tile's URIs given back their old name; its tileset stays rewritten while another tile's
// new name is in it, and goes back to its original bytes after the last.
TEST(RestoreTileUris, GivesBackOldNamesAndMarksUntouchedTilesets) {
    MemoryFileAccess files;
    // a.glb is named from two tilesets, once with a query, so giving back one tile has to reach
    // both documents and keep "?v=1".
    AddTree(files, {Tileset("tileset.json", {Uri("a.glb?v=1"), Uri("b.glb"), Uri("ext.json")}),
                    Tileset("ext.json", {Uri("a.glb")}), Glb("a.glb"), Glb("b.glb")});
    TilesetPlan plan;
    std::string error;
    ASSERT_TRUE(PlanTileset(files, "tileset.json", RunInOrder, plan, error)) << error;
    // Counts files, not URIs: three URIs name two renamed tiles. This is an ASSERT because the
    // lines below index the list.
    ASSERT_EQ(plan.m_renamed.size(), 2u);
    EXPECT_EQ(plan.m_renamed[0].m_strSource, "a.glb");
    EXPECT_EQ(plan.m_renamed[0].m_strTarget, "a.b3dm");
    RestoreTileUris(plan, plan.m_renamed[0]);
    // tileset.json still holds b.b3dm and stays rewritten, while ext.json held only the name of
    // a.glb. Its plain "a.glb" also shows that both keys now hold the old name.
    EXPECT_EQ(TilesetLines(plan), (std::vector<std::string>{"tileset.json (rewritten): a.glb?v=1 b.b3dm ext.json",
                                                            "ext.json: a.glb"}));
    // The task lets go of its URIs once they have been given back.
    EXPECT_TRUE(plan.m_renamed[0].m_uris.empty());
    RestoreTileUris(plan, plan.m_renamed[1]);
    EXPECT_EQ(TilesetLines(plan), (std::vector<std::string>{"tileset.json: a.glb?v=1 b.glb ext.json", "ext.json: a.glb"}));
    // Every file of the plan, for a name no output of any shard takes.
    const std::vector<std::string> names = PlannedNames(plan);
    // Both names of each tile must be listed, even though both tiles have just been given back
    // their old ones. Only presence is checked, so further names or another order do not fail the
    // test.
    for (const char* name : {"tileset.json", "ext.json", "a.glb", "a.b3dm", "b.glb", "b.b3dm"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// A tree whose root tileset cannot be used, with the whole message expected. The same fault in an
// external tileset is only an entry in m_failures.
struct RootRow {
    const char* name;
    std::vector<TreeEntry> tree;
    std::string error;
};

void PrintTo(const RootRow& row, std::ostream* out) { *out << row.name; }

class RootTilesetRows : public testing::TestWithParam<RootRow> {};

TEST_P(RootTilesetRows, FailsThePlan) {
    MemoryFileAccess files;
    AddTree(files, GetParam().tree);
    TilesetPlan plan;
    std::string error;
    EXPECT_FALSE(PlanTileset(files, "tileset.json", RunInOrder, plan, error));
    EXPECT_EQ(error, GetParam().error);
}

// The link's target is not in the tree, yet the message is a refusal and not a missing file. The
// extension row requires three extensions and only the vendor's is reported, so the two 3DTILES
// names do not fail a plan.
INSTANTIATE_TEST_SUITE_P(
    Rows, RootTilesetRows,
    testing::ValuesIn(std::vector<RootRow>{
        {"Missing", {B3dm("a.b3dm")}, "cannot open tileset.json: No such file or directory"},
        {"NoRootTile", {Plain("tileset.json", R"({"asset":{"version":"1.0"}})")}, "the tileset has no \"root\" tile"},
        {"RootNotAnObject", {Plain("tileset.json", R"({"asset":{"version":"1.0"},"root":[]})")},
         "the tileset's \"root\" is not an object"},
        {"LinkLeavingTheRoot", {Link("tileset.json", "../elsewhere.json")},
         "refused tileset.json: a symbolic link leads outside the tileset root"},
        {"RequiresAnExtension",
         {Plain("tileset.json", R"({"asset":{"version":"1.1"},"extensionsRequired":["3DTILES_content_gltf","3DTILES_implicit_tiling","VENDOR_unknown_extension"],"root":{}})")},
         "the tileset requires the extension \"VENDOR_unknown_extension\", which the viewers of 3D Tiles 1.0 cannot honour"},
    }),
    [](const testing::TestParamInfo<RootRow>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct LegacyFormRow {
    const char* name;
    std::string input;
    std::string output;  // compact JSON; "" when the tileset fails
    // Not compared for a row that fails, because the test returns before reaching it.
    bool changed;
};

void PrintTo(const LegacyFormRow& row, std::ostream* out) { *out << row.name; }

class LegacyFormRows : public testing::TestWithParam<LegacyFormRow> {};

TEST_P(LegacyFormRows, TilesetIsWrittenForTheOlderViewers) {
    const LegacyFormRow& row = GetParam();
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(row.input.data(), row.input.size()));
    bool changed = false;
    std::string error;
    const bool prepared = PrepareTilesetForLegacyViewers(document, changed, error);
    // An empty output doubles as the mark of an expected failure, so no row can expect an empty
    // text from a tileset that succeeds.
    EXPECT_EQ(prepared, !row.output.empty()) << error;
    if (!prepared) {
        // Only part of the message is looked for here; RootTilesetRows compares it in full.
        EXPECT_NE(error.find("cannot honour"), std::string::npos) << error;
        return;
    }
    std::string text;
    document.CreateJson(false, text);
    // Compared as text, so the order of keys counts: an added key follows the one already there,
    // giving "url" then "uri" when the tileset had only "url".
    EXPECT_EQ(text, row.output);
    EXPECT_EQ(changed, row.changed);
}

// In the first row the dropped extension was the only one, and both lists and the "extensions"
// object vanish instead of staying empty. The version becomes "1.0" from "1.1" and from "0.0"
// alike. When the keys differ, "uri" wins and "url" is overwritten.
INSTANTIATE_TEST_SUITE_P(
    Rows, LegacyFormRows,
    testing::ValuesIn(std::vector<LegacyFormRow>{
        {"GltfContentsExtensionDropped",
         R"({"asset":{"version":"1.1"},"extensionsUsed":["3DTILES_content_gltf"],"extensionsRequired":["3DTILES_content_gltf"],)"
         R"("extensions":{"3DTILES_content_gltf":{}},"root":{"content":{"uri":"a.glb"}}})",
         R"({"asset":{"version":"1.0"},"root":{"content":{"uri":"a.glb","url":"a.glb"}}})", true},
        {"OldKeyGetsTheNewOne", R"({"asset":{"version":"0.0"},"root":{"children":[{"content":{"url":"t.b3dm"}}]}})",
         R"({"asset":{"version":"1.0"},"root":{"children":[{"content":{"url":"t.b3dm","uri":"t.b3dm"}}]}})", true},
        {"DifferingKeysTakeTheUri", R"({"asset":{"version":"1.0"},"root":{"content":{"uri":"a.b3dm","url":"b.b3dm"}}})",
         R"({"asset":{"version":"1.0"},"root":{"content":{"uri":"a.b3dm","url":"a.b3dm"}}})", true},
        {"AlreadyInFormIsLeftAlone", R"({"asset":{"version":"1.0"},"root":{"content":{"uri":"a.b3dm","url":"a.b3dm"}}})",
         R"({"asset":{"version":"1.0"},"root":{"content":{"uri":"a.b3dm","url":"a.b3dm"}}})", false},
        {"OtherRequiredExtensionFails",
         R"({"asset":{"version":"1.0"},"extensionsRequired":["VENDOR_unknown_extension"],"root":{}})", "", false},
    }),
    [](const testing::TestParamInfo<LegacyFormRow>& info) { return std::string(info.param.name); });

}  // namespace
