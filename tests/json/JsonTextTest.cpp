// Load and CreateJson: round trips of numbers, strings and structure, and the messages of
// malformed texts.
#include <gtest/gtest.h>
#include <pthread.h>
#include <ucontext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/MyJson.h"
#include "platform/StackRoom.h"

namespace {

std::string Compact(const CMyJsonObj& document) { return document.CreateJson(false).Bytes(); }

// The document {"a": followed by `levels` times `open`.
std::string Deep(const std::string& open, size_t levels) {
    std::string text = "{\"a\":";
    for (size_t i = 0; i < levels; ++i) text += open;
    return text;
}

// Runs `work` on a thread with a stack of `bytes`. The loader reads recursively; a text nested
// more than a few levels deep is read again iteratively where the stack has less than a
// mebibyte left. The stacks below lie on either side, and every text must give the same
// results on both.
void OnStackOf(size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}
constexpr size_t kLargeStack = size_t(16) << 20;  // the recursive reader
// The iterative one: recursion through 512 levels crashes here in a release build.
constexpr size_t kSmallStack = size_t(96) << 10;
const size_t kStacks[] = {kLargeStack, kSmallStack};

TEST(JsonReaders, StacksLieOnEitherSideOfTheRecursiveReadersNeed) {
    size_t large = 0, small = 0;
    OnStackOf(kLargeStack, [&] { large = StackRoomLeft(); });
    OnStackOf(kSmallStack, [&] { small = StackRoomLeft(); });
    EXPECT_GT(large, size_t(8) << 20);
    EXPECT_GT(small, 0u);
    EXPECT_LT(small, kSmallStack);
}

struct RoundTrip {
    const char* name;
    std::string text;      // loaded
    std::string expected;  // CreateJson(false) of the result
};

class JsonRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JsonRoundTrip, WritesExpectedText) {
    const RoundTrip& row = GetParam();
    for (const size_t stack : kStacks) {
        OnStackOf(stack, [&] {
            CMyJsonObj document;
            ASSERT_TRUE(document.Load(row.text.data(), row.text.size())) << document.GetErrMsg().GetString();
            EXPECT_EQ(Compact(document), row.expected) << "stack " << stack;
            EXPECT_TRUE(document.GetErrMsg().IsEmpty());
        });
    }
    // The written text loads back to the same document.
    CMyJsonObj again;
    ASSERT_TRUE(again.Load(row.expected.data(), row.expected.size())) << again.GetErrMsg().GetString();
    EXPECT_EQ(Compact(again), row.expected);
}

const RoundTrip kRoundTrips[] = {
    {"Zero", R"({"a":0})", R"({"a":0})"},
    {"MinusZeroKeepsItsSign", R"({"a":-0})", R"({"a":-0})"},
    {"MinusZeroDouble", R"({"a":[-0.0,-1e-400]})", R"({"a":[-0,-0]})"},
    // A zero significand with a large exponent is still zero (RapidJSON's own conversion
    // gave 2.4e21 for 0E+40).
    {"ZeroWithLargeExponent", R"({"a":[0E+40,0.000e100,-0e300,0e308]})", R"({"a":[0,0,-0,0]})"},
    {"BeyondTheDoubles", R"({"a":[1.8e308,-1.8e308,1e-400,1e-99999999999]})", R"({"a":[null,null,0,0]})"},
    {"Huge", R"({"a":1e300})", R"({"a":1e+300})"},
    {"Tenth", R"({"a":0.1})", R"({"a":0.1})"},
    {"SumNeedsSeventeenDigits", R"({"a":0.30000000000000004})", R"({"a":0.30000000000000004})"},
    {"SmallestDenormal", R"({"a":5e-324})", R"({"a":5e-324})"},
    {"LargestDouble", R"({"a":1.7976931348623157e308})", R"({"a":1.7976931348623157e+308})"},
    {"TwoTo53Integer", R"({"a":9007199254740992})", R"({"a":9007199254740992})"},
    {"TwoTo53Double", R"({"a":9007199254740992.0})", R"({"a":9007199254740992})"},
    // Up to 18 digits are read in one pass, longer ones by the general path.
    {"EighteenAndNineteenDigits", R"({"a":[999999999999999999,-999999999999999999,1000000000000000000,-1000000000000000000]})",
     R"({"a":[999999999999999999,-999999999999999999,1000000000000000000,-1000000000000000000]})"},
    {"Int64Max", R"({"a":9223372036854775807})", R"({"a":9223372036854775807})"},
    {"Int64Min", R"({"a":-9223372036854775808})", R"({"a":-9223372036854775808})"},
    {"BeyondInt64BecomesDouble", R"({"a":18446744073709551615})", R"({"a":18446744073709551616})"},
    {"BeyondUint64", R"({"a":123456789012345678901234567890})", R"({"a":1.2345678901234568e+29})"},
    {"IntegralDoubles", R"({"a":[1.0,-2.5e3,1e15,4096.0]})", R"({"a":[1,-2500,1000000000000000,4096]})"},
    {"Fractions", R"({"a":[-1.5,3.25e-7,0.7071067811865476]})", R"({"a":[-1.5,3.25e-07,0.7071067811865476]})"},
    {"Literals", R"({"t":true,"f":false,"n":null})", R"({"t":true,"f":false,"n":null})"},
    {"Escapes", R"({"s":"\"\\\/\b\f\n\r\t"})", R"({"s":"\"\\/\b\f\n\r\t"})"},
    {"ControlEscapes", R"({"s":"\u0001\u001f\u007f"})", "{\"s\":\"\\u0001\\u001f\x7f\"}"},
    {"NulInsideString", R"({"s":"a\u0000b"})", R"({"s":"a\u0000b"})"},
    {"NulInsideKey", R"({"a\u0000b":1})", R"({"a\u0000b":1})"},
    {"UnicodeEscapeToUtf8", R"({"s":"caf\u00e9"})", "{\"s\":\"caf\xC3\xA9\"}"},
    {"SurrogatePairToUtf8", R"({"s":"\ud83d\ude00"})", "{\"s\":\"\xF0\x9F\x98\x80\"}"},
    {"GbkBytesPassThrough", "{\"\xD6\xD0\":\"\xB2\xC4\xD6\xCA\\\\\"}", "{\"\xD6\xD0\":\"\xB2\xC4\xD6\xCA\\\\\"}"},
    {"InvalidUtf8PassesThrough", "{\"s\":\"\xFF\xFE\x80\"}", "{\"s\":\"\xFF\xFE\x80\"}"},
    {"Utf8Bom", "\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
    {"Whitespace", " \t\r\n{ \"a\" : [ 1 , { } , [ ] ] }\n ", R"({"a":[1,{},[]]})"},
    {"EmptyTexts", R"({"":"","e":[""]})", R"({"":"","e":[""]})"},
    {"EmptyKeyAndLongKey", R"({"":1,"KHR_materials_pbrSpecularGlossiness":2})",
     R"({"":1,"KHR_materials_pbrSpecularGlossiness":2})"},
    {"DuplicateKeyLastWinsAtFirstPlace", R"({"a":1,"b":2,"a":{"x":[3]},"a":4})", R"({"a":4,"b":2})"},
    // Keys alike in their first eight bytes are not the same key; long keys (in blocks) merge.
    {"KeysAlikeInTheirFirstWord", R"({"sameword_1":1,"sameword_2":2,"sameword":3})", R"({"sameword_1":1,"sameword_2":2,"sameword":3})"},
    {"DuplicateLongKey", R"({"a key longer than fourteen":1,"b":2,"a key longer than fourteen":3})",
     R"({"a key longer than fourteen":3,"b":2})"},
    {"DuplicateKeyInLargeObject", R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k1":"x","k9":9,"k8":[]})",
     R"({"k0":0,"k1":"x","k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":[],"k9":9})"},
};

INSTANTIATE_TEST_SUITE_P(Text, JsonRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(JsonNumbers, ParsedKindsAndValues) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"i":7,"big":9223372036854775807,"d":7.5,"w":7.0})"));
    EXPECT_EQ(document.Find("i")->GetKind(), CMyJsonValue::Integer);
    EXPECT_EQ(document.Find("big")->GetKind(), CMyJsonValue::Integer);
    EXPECT_EQ(document.Find("d")->GetKind(), CMyJsonValue::Number);
    EXPECT_EQ(document.Find("w")->GetKind(), CMyJsonValue::Number);
    EXPECT_DOUBLE_EQ(document.Find("i")->ValueNumber(), 7.0);
    EXPECT_DOUBLE_EQ(document.Find("d")->ValueNumber(), 7.5);
    EXPECT_TRUE(document.Find("w")->IsNumber());
}

TEST(JsonNumbers, WritesNumbersMadeByCode) {
    struct Row {
        double number;
        const char* text;
    };
    const Row rows[] = {
        {3.0, "3"},
        {-0.0, "-0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9007199254740991.0, "9007199254740991"},
        {-9007199254740991.0, "-9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {1e21, "1e+21"},
        {123456.5, "123456.5"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Row& row : rows) {
        CMyJsonObj document;
        document.AddItem("n", row.number);
        EXPECT_EQ(Compact(document), std::string("{\"n\":") + row.text + "}") << row.text;
    }
    CMyJsonObj document;
    document.AddItem("i", 42);
    document.AddItem("l", static_cast<int64_t>(-5000000000LL));
    const int ints[] = {1, -2};
    const double doubles[] = {0.5, 2.0};
    document.AddItem("ia", ints, 2);
    document.AddItem("da", doubles, 2);
    document.AddItem("none", static_cast<const int*>(nullptr), 3);
    EXPECT_EQ(Compact(document), R"({"i":42,"l":-5000000000,"ia":[1,-2],"da":[0.5,2],"none":[]})");
    EXPECT_EQ(document.Find("i")->GetKind(), CMyJsonValue::Integer);
    EXPECT_EQ(document.Find("ia")->ValueArrItem(1)->GetKind(), CMyJsonValue::Integer);
    EXPECT_EQ(document.Find("da")->ValueArrItem(1)->GetKind(), CMyJsonValue::Number);
}

TEST(JsonNumbers, DoublesAreShortestAndReadBack) {
    // Random bit patterns, floats widened to double and short decimals, as model files hold.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 60000; ++i) {
        double number = 0;
        const uint64_t bits = random();
        switch (i % 3) {
            case 0: std::memcpy(&number, &bits, sizeof number); break;
            case 1: {
                const uint32_t floatBits = static_cast<uint32_t>(bits);
                float narrow;
                std::memcpy(&narrow, &floatBits, sizeof narrow);
                number = narrow;
                break;
            }
            default:
                number = static_cast<double>(static_cast<int64_t>(bits % 200000001) - 100000000) /
                         std::pow(10.0, static_cast<double>(bits >> 60));
                break;
        }
        if (!std::isfinite(number)) continue;
        CMyJsonObj document;
        document.AddItem("n", number);
        const std::string text = Compact(document);
        const std::string written = text.substr(5, text.size() - 6);
        double back = 0;
        const auto parsed = std::from_chars(written.data(), written.data() + written.size(), back);
        ASSERT_EQ(parsed.ptr, written.data() + written.size()) << written;
        ASSERT_EQ(std::memcmp(&back, &number, sizeof back), 0) << written;
        if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0) continue;
        char shortest[32];
        const auto reference = std::to_chars(shortest, shortest + sizeof shortest, number);
        ASSERT_EQ(written.size(), static_cast<size_t>(reference.ptr - shortest))
            << written << " vs " << std::string(shortest, reference.ptr);
    }
}

TEST(JsonWrite, PrettyIsTabIndented) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"a":[1,{"b":"x"},[],{}],"c":{}})"));
    EXPECT_EQ(document.CreateJson(true).Bytes(),
              "{\n\t\"a\": [\n\t\t1,\n\t\t{\n\t\t\t\"b\": \"x\"\n\t\t},\n\t\t[],\n\t\t{}\n\t],\n\t\"c\": {}\n}");
    CMyJsonObj empty;
    EXPECT_EQ(empty.CreateJson(true).Bytes(), "{}");
    EXPECT_EQ(Compact(empty), "{}");
    CMyJsonObj again;
    ASSERT_TRUE(again.Load(document.CreateJson(true)));
    EXPECT_EQ(Compact(again), Compact(document));
}

// --- text appended behind other bytes ------------------------------------------------------

struct AppendRow {
    const char* name;
    std::string text;  // loaded; "" builds the document by code
    int addedMembers;  // long members added after loading, to outgrow the reserved room
    bool pretty;
};

void PrintTo(const AppendRow& row, std::ostream* out) { *out << row.name; }

class JsonAppend : public ::testing::TestWithParam<AppendRow> {};

// The appended text is CreateJson's, right behind the bytes that were there, however far the
// writer had to grow its room past the guess it started from.
TEST_P(JsonAppend, WritesTheSameTextBehindTheBytesThere) {
    const AppendRow& row = GetParam();
    CMyJsonObj document;
    if (!row.text.empty()) {
        ASSERT_TRUE(document.Load(row.text.data(), row.text.size()));
    }
    for (int i = 0; i < row.addedMembers; ++i) {
        document.AddItem(("member number " + std::to_string(i)).c_str(), std::string(40, static_cast<char>('a' + i % 26)));
    }
    const std::string expected = document.CreateJson(row.pretty).Bytes();
    const std::vector<unsigned char> head = {'H', 'E', 0, 'D'};
    std::vector<unsigned char> bytes = head;
    document.AppendJson(row.pretty, bytes);
    ASSERT_EQ(bytes.size(), head.size() + expected.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    EXPECT_EQ(std::string(bytes.begin() + head.size(), bytes.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonAppend,
    testing::Values(AppendRow{"empty_built", "", 0, false}, AppendRow{"loaded", R"({"a":[1,"x",{"b":null}]})", 0, false},
                    AppendRow{"loaded_pretty", R"({"a":[1,"x",{"b":null}]})", 0, true},
                    AppendRow{"built_past_the_first_room", "", 3000, false},
                    AppendRow{"loaded_then_grown_past_the_reservation", R"({"a":1})", 5000, false},
                    AppendRow{"pretty_grown_past_the_reservation", R"({"a":1})", 5000, true}),
    [](const testing::TestParamInfo<AppendRow>& info) { return std::string(info.param.name); });

// --- writing while releasing ---------------------------------------------------------------

// Documents shaped the ways the releasing writer meets them: dictionaries of entries (the
// members it releases one by one), values handed out before, removed members, members adopted
// from another document, and text long enough that freed pages are handed back on the way.
struct ReleasingRow {
    const char* name;
    void (*build)(CMyJsonObj& document);
};

void PrintTo(const ReleasingRow& row, std::ostream* out) { *out << row.name; }

void LoadedDictionaries(CMyJsonObj& document) {
    ASSERT_TRUE(document.Load(R"({"asset":{"version":"1.0"},"accessors":{"a0":{"count":3,"min":[0,1]},)"
                              R"("a1":{"type":"a longer text than a slot holds"}},"scene":"s","list":[{"x":[]},"y",2.5]})"));
}

void HandedOutValues(CMyJsonObj& document) {
    LoadedDictionaries(document);
    // Materialised at the top level, inside a dictionary and inside an array.
    ASSERT_NE(document.Find("scene"), nullptr);
    ASSERT_NE(document.FindObj("accessors")->Find("a1"), nullptr);
    ASSERT_NE(document.FindObj("accessors")->FindObj("a0")->Find("count"), nullptr);
    ASSERT_NE(document.Find("list")->ValueArrItem(0), nullptr);
}

void RemovedMembers(CMyJsonObj& document) {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += "\"m" + std::to_string(i) + "\":{\"e\":{\"v\":" + std::to_string(i) + "}},";
    text += "\"last\":true}";
    ASSERT_TRUE(document.Load(text.data(), text.size()));
    for (int i = 0; i < 40; i += 3) document.DelItem(("m" + std::to_string(i)).c_str());
    document.FindObj("m1")->DelItem("e");
}

void AdoptedFromAnotherDocument(CMyJsonObj& document) {
    ASSERT_TRUE(document.Load(R"({"kept":{"a":1}})"));
    CMyJsonObj other;
    ASSERT_TRUE(other.Load(R"({"moved":{"b":{"c":"text of the other document"}},"list":[1,{"d":2}]})"));
    CMyJsonValue* moved = other.Find("moved");
    document.FindObj("kept")->SetMember("moved", moved->Clone());
    CMyJsonObj* elements = other.Find("list")->TakeElementsAsMembers();
    document.AddItem("elements", elements);
}

void LongerThanSeveralTrims(CMyJsonObj& document) {
    // About 12 MB of text in dictionaries of entries, so that pages are handed back a few
    // times while the writer grows its room many times.
    for (int d = 0; d < 3; ++d) {
        CMyJsonObj* dictionary = new CMyJsonObj();
        for (int i = 0; i < 20000; ++i) {
            CMyJsonObj* entry = new CMyJsonObj();
            entry->AddItem("name", std::string(180, static_cast<char>('a' + i % 26)));
            entry->AddItem("count", i);
            dictionary->AddItem(("entry_" + std::to_string(i)).c_str(), entry);
        }
        document.AddItem(("dictionary" + std::to_string(d)).c_str(), dictionary);
    }
}

void StringsLongerThanABlock(CMyJsonObj& document) {
    // One plain text and one full of escapes, each longer than a block of the writer.
    document.AddItem("plain", std::string((size_t(3) << 20) + 5, 'p'));
    std::string escaped;
    for (int i = 0; i < 400000; ++i) escaped += "a\"\n\x01";
    document.AddItem("escaped", escaped);
    document.AddItem("after", 1);
}

class JsonAppendReleasing : public ::testing::TestWithParam<ReleasingRow> {};

// The text is AppendJson's, behind the bytes there, and the document is empty and usable
// afterwards; the sanitizer builds catch a member released twice or never. In blocks, the
// text begins behind the bytes there and goes on in the blocks, in order; no block is empty,
// and none holds more than a mebibyte unless one run of a string does.
TEST_P(JsonAppendReleasing, WritesTheSameTextAndLeavesTheDocumentEmpty) {
    for (const bool inBlocks : {false, true}) {
        SCOPED_TRACE(inBlocks ? "in blocks" : "in one vector");
        CMyJsonObj document;
        ASSERT_NO_FATAL_FAILURE(GetParam().build(document));
        const std::vector<unsigned char> head = {'H', 0, 'D'};
        std::vector<unsigned char> expected = head;
        document.AppendJson(false, expected);
        const bool longStrings = document.Has("plain");
        std::vector<unsigned char> bytes = head;
        std::vector<std::vector<unsigned char>> more;
        if (inBlocks) {
            document.AppendJsonReleasing(bytes, more);
            EXPECT_LE(bytes.size() - head.size(), size_t(1) << 20);
        } else {
            document.AppendJsonReleasing(bytes);
        }
        for (const std::vector<unsigned char>& block : more) {
            EXPECT_FALSE(block.empty());
            if (!longStrings) {
                EXPECT_LE(block.size(), size_t(1) << 20);
            }
            bytes.insert(bytes.end(), block.begin(), block.end());
        }
        if (inBlocks && expected.size() > (size_t(3) << 20)) {
            EXPECT_GE(more.size(), 3u);
        }
        EXPECT_TRUE(bytes == expected);
        EXPECT_EQ(document.ValueCount(), 0);
        EXPECT_EQ(Compact(document), "{}");
        ASSERT_TRUE(document.Load(R"({"again":[1]})"));
        EXPECT_EQ(Compact(document), R"({"again":[1]})");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonAppendReleasing,
    testing::Values(ReleasingRow{"empty", [](CMyJsonObj&) {}}, ReleasingRow{"loaded_dictionaries", LoadedDictionaries},
                    ReleasingRow{"values_handed_out_before", HandedOutValues},
                    ReleasingRow{"removed_members", RemovedMembers},
                    ReleasingRow{"adopted_from_another_document", AdoptedFromAnotherDocument},
                    ReleasingRow{"longer_than_several_trims", LongerThanSeveralTrims},
                    ReleasingRow{"strings_longer_than_a_block", StringsLongerThanABlock}),
    [](const testing::TestParamInfo<ReleasingRow>& info) { return std::string(info.param.name); });

// --- letting the text go once copied -------------------------------------------------------

struct CopiedRow {
    const char* name;
    std::string text;
    bool parses;
};

void PrintTo(const CopiedRow& row, std::ostream* out) { *out << row.name; }

class JsonLoadTextCopied : public ::testing::TestWithParam<CopiedRow> {};

// The hook runs once, before the document holds anything, for texts that parse and texts that
// do not; overwriting the text then (as a caller letting it go may) changes neither the
// document nor anything but a parse error's quoted position.
TEST_P(JsonLoadTextCopied, RunsOnceBeforeTheDocumentIsBuilt) {
    const CopiedRow& row = GetParam();
    CMyJsonObj expected;
    const bool parses = expected.Load(row.text.data(), row.text.size());
    ASSERT_EQ(parses, row.parses);
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"old":1})"));
    std::string text = row.text;
    int calls = 0;
    int countAtCall = -1;
    const bool loaded = document.Load(text.data(), text.size(), [&] {
        ++calls;
        countAtCall = document.ValueCount();
        if (parses) std::fill(text.begin(), text.end(), 'x');
    });
    EXPECT_EQ(loaded, row.parses);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(countAtCall, 0);
    EXPECT_EQ(Compact(document), Compact(expected));
    EXPECT_EQ(document.GetErrMsg().Bytes(), expected.GetErrMsg().Bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonLoadTextCopied,
    testing::Values(CopiedRow{"object", R"({"a":[1,"text with \" escape",{"b":null}]})", true},
                    CopiedRow{"with_byte_order_mark", "\xEF\xBB\xBF{\"a\":1}", true},
                    CopiedRow{"malformed", R"({"a":[1,})", false}, CopiedRow{"empty", "", false}),
    [](const testing::TestParamInfo<CopiedRow>& info) { return std::string(info.param.name); });

// --- malformed texts -----------------------------------------------------------------------

struct Malformed {
    const char* name;
    std::string text;
    std::string message;
};

// A stack of the caller's own making inside a thread (a coroutine's): nothing tells its size,
// so the loader takes it for small, also for nesting that the recursive reader would not
// survive there. The coroutine's stack lies right above the thread's own, so that its frames
// stand more than a mebibyte above the bottom the system reports for the thread.
ucontext_t g_caller, g_coroutine;
size_t g_roomOnCoroutine = 1;
std::string g_messageOnCoroutine;
void OnCoroutine() {
    g_roomOnCoroutine = StackRoomLeft();
    CMyJsonObj document;
    const std::string text = Deep("[", 100000);
    if (!document.Load(text.data(), text.size())) g_messageOnCoroutine = document.GetErrMsg().Bytes();
    swapcontext(&g_coroutine, &g_caller);
}

TEST(JsonReaders, CoroutineStacksAreTakenForSmall) {
    constexpr size_t kThreadStack = size_t(2) << 20, kCoroutineStack = size_t(96) << 10;
    std::vector<char> region(kThreadStack + kCoroutineStack + 64);
    char* const threadStack = region.data() + (16 - reinterpret_cast<uintptr_t>(region.data()) % 16);
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstack(&attributes, threadStack, kThreadStack), 0);
    auto run = [](void* coroutineStack) -> void* {
        getcontext(&g_coroutine);
        g_coroutine.uc_stack.ss_sp = coroutineStack;
        g_coroutine.uc_stack.ss_size = kCoroutineStack;
        g_coroutine.uc_link = nullptr;
        makecontext(&g_coroutine, OnCoroutine, 0);
        swapcontext(&g_caller, &g_coroutine);
        return nullptr;
    };
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run, threadStack + kThreadStack), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(g_roomOnCoroutine, 0u);
    EXPECT_EQ(g_messageOnCoroutine, "JSON parse error at line 1, column 517 (byte 516): Nesting deeper than 512 levels.");
}

class JsonMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(JsonMalformed, FailsWithPositionAndLeavesDocumentEmpty) {
    const Malformed& row = GetParam();
    for (const size_t stack : kStacks) {
        OnStackOf(stack, [&] {
            CMyJsonObj document;
            ASSERT_TRUE(document.Load(R"({"old":1})"));
            EXPECT_FALSE(document.Load(row.text.data(), row.text.size()));
            EXPECT_EQ(document.GetErrMsg().Bytes(), row.message) << "stack " << stack;
            EXPECT_EQ(document.ValueCount(), 0);
            EXPECT_EQ(document.Find("old"), nullptr);
            EXPECT_EQ(Compact(document), "{}");
            // A later good text clears the message.
            ASSERT_TRUE(document.Load(R"({"new":2})"));
            EXPECT_TRUE(document.GetErrMsg().IsEmpty());
        });
    }
}

const std::string kAt = "JSON parse error at ";

const Malformed kMalformed[] = {
    {"Empty", "", kAt + "line 1, column 1 (byte 0): The document is empty."},
    {"OnlySpace", "  \n ", kAt + "line 2, column 2 (byte 4): The document is empty."},
    {"Truncated", R"({"a":1)", kAt + "line 1, column 7 (byte 6): Missing a comma or '}' after an object member."},
    {"TruncatedString", R"({"a":"abc)", kAt + "line 1, column 10 (byte 9): Missing a closing quotation mark in string."},
    {"TrailingGarbage", R"({"a":1} x)", kAt + "line 1, column 9 (byte 8): The document root must not be followed by other values."},
    {"SecondRoot", R"({}{})", kAt + "line 1, column 3 (byte 2): The document root must not be followed by other values."},
    {"BadEscape", R"({"a":"\q"})", kAt + "line 1, column 7 (byte 6): Invalid escape character in string."},
    {"RawControlCharacter", "{\"a\":\"\x01\"}", kAt + "line 1, column 7 (byte 6): Control character inside a string."},
    {"LoneSurrogate", R"({"a":"\ud800"})", kAt + "line 1, column 7 (byte 6): The surrogate pair in string is invalid."},
    {"BadHexDigit", R"({"a":"\u12G4"})", kAt + "line 1, column 7 (byte 6): Incorrect hex digit after \\u escape in string."},
    {"NumberTooBig", R"({"a":1e400})", kAt + "line 1, column 6 (byte 5): Number too big to be stored in double."},
    {"MissingFraction", R"({"a":1.})", kAt + "line 1, column 8 (byte 7): Miss fraction part in number."},
    {"LeadingZero", R"({"a":01})", kAt + "line 1, column 7 (byte 6): Missing a comma or '}' after an object member."},
    {"TrailingComma", R"({"a":1,})", kAt + "line 1, column 8 (byte 7): Missing a name for object member."},
    {"MissingColon", "{\n\n  \"a\" 1}", kAt + "line 3, column 7 (byte 9): Missing a colon after a name of object member."},
    {"BadLiteral", R"({"a":tru})", kAt + "line 1, column 9 (byte 8): Invalid value."},
    {"TopLevelArray", "[1,2]", kAt + "line 1, column 1 (byte 0): The document root must be an object."},
    {"TopLevelNumber", " 5", kAt + "line 1, column 2 (byte 1): The document root must be an object."},
    {"TopLevelString", "\"x\"", kAt + "line 1, column 1 (byte 0): The document root must be an object."},
    {"BomThenError", "\xEF\xBB\xBF{\"a\" 1}", kAt + "line 1, column 9 (byte 8): Missing a colon after a name of object member."},
    {"NulAfterRoot", std::string("{\"a\":1}\0{}", 10), kAt + "line 1, column 8 (byte 7): NUL character inside the text."},
    {"NulAfterRootBehindBom", std::string("\xEF\xBB\xBF{\"a\":1}\0 ", 12),
     kAt + "line 1, column 11 (byte 10): NUL character inside the text."},
    {"NulInWhitespace", std::string("{\"a\":\0 1}", 9), kAt + "line 1, column 6 (byte 5): NUL character inside the text."},
    {"NulInString", std::string("{\"a\":\"x\0y\"}", 11), kAt + "line 1, column 8 (byte 7): NUL character inside the text."},
    {"ErrorBeforeNul", std::string("{\"a\" 1}\0", 8), kAt + "line 1, column 6 (byte 5): Missing a colon after a name of object member."},
    {"DeepArrays", Deep("[", 100000), kAt + "line 1, column 517 (byte 516): Nesting deeper than 512 levels."},
    {"DeepObjects", Deep("{\"a\":", 100000), kAt + "line 1, column 2561 (byte 2560): Nesting deeper than 512 levels."},
};

INSTANTIATE_TEST_SUITE_P(Text, JsonMalformed, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(JsonLoad, NestingLimitIsExact) {
    for (const size_t stack : kStacks) {
        OnStackOf(stack, [&] {
            // The document is level 1; 511 arrays or objects below it make 512 levels, which load.
            for (const std::string open : {"[", "{\"a\":"}) {
                const std::string close = open == "[" ? "]" : "}";
                std::string text = Deep(open, 511) + (open == "[" ? "" : "1");
                for (int i = 0; i < 511; ++i) text += close;
                text += "}";
                CMyJsonObj document;
                ASSERT_TRUE(document.Load(text.c_str())) << document.GetErrMsg().GetString();
                EXPECT_EQ(Compact(document), text);
                text = Deep(open, 512);
                EXPECT_FALSE(document.Load(text.c_str()));
            }
        });
    }
}

TEST(JsonLoad, LengthBoundsTheText) {
    // Bytes after the given length are never read: the text ends inside the object.
    const char text[] = "{\"a\":1}garbage";
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(text, 7));
    EXPECT_EQ(Compact(document), R"({"a":1})");
    EXPECT_FALSE(document.Load(text, 6));
    EXPECT_FALSE(document.Load(nullptr, 5));
    EXPECT_EQ(document.GetErrMsg().Bytes(), kAt + "line 1, column 1 (byte 0): The document is empty.");
}

// The escaped form of any bytes, one byte at a time: what the writer must produce.
std::string EscapedByHand(const std::string& bytes) {
    std::string out = "\"";
    for (const char byte : bytes) {
        const unsigned char c = static_cast<unsigned char>(byte);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", c);
                    out += code;
                } else {
                    out += byte;
                }
        }
    }
    return out + "\"";
}

TEST(JsonWrite, EveryByteAtEveryPlaceOfShortAndLongStrings) {
    // The writer copies plain bytes eight or sixteen at a time: a byte that needs an escape
    // must be caught wherever it stands, next to bytes from 0x80 up, in strings and keys of
    // every length up to the whole-vector limit (16) and below and above the short-string
    // limit. Strings of up to 8 bytes sit in their slot, keys of up to 14 in their member.
    const unsigned char specials[] = {0x00, 0x01, 0x08, 0x1f, '"', '\\', 0x20, 0x21, 0x5b, 0x5d, 0x7f, 0x80, 0xa2, 0xdc, 0xff};
    std::vector<size_t> lengths = {63, 64, 65, 80};
    for (size_t length = 1; length <= 17; ++length) lengths.push_back(length);
    for (const size_t length : lengths) {
        for (size_t place = 0; place < length; ++place) {
            for (const unsigned char special : specials) {
                std::string bytes(length, 'a');
                for (size_t i = 0; i < length; i += 3) bytes[i] = static_cast<char>(0xe9);
                bytes[place] = static_cast<char>(special);
                CMyJsonObj document;
                document.AddItem("k", bytes);
                const std::string expected = "{\"k\":" + EscapedByHand(bytes) + "}";
                ASSERT_EQ(Compact(document), expected) << "length " << length << ", byte " << int(special) << " at " << place;
                // The same bytes as a key and as a loaded string.
                const std::string keyed = "{" + EscapedByHand(bytes) + ":" + EscapedByHand(bytes) + "}";
                CMyJsonObj loaded;
                ASSERT_TRUE(loaded.Load(keyed.data(), keyed.size())) << loaded.GetErrMsg().GetString();
                ASSERT_EQ(Compact(loaded), keyed) << "key of length " << length << ", byte " << int(special) << " at " << place;
            }
        }
    }
}

}  // namespace
