// Speed and heap of the JSON document on a ~50 MB glTF text, against the bare parsers.
//
//   bench_json                       all benchmarks
//   bench_json --benchmark_filter=Load
//
// Counters: heap_ratio = bytes the document holds on the heap / bytes of text (mallinfo2);
// peak_ratio = the same at the highest point during loading (parser buffers included).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "bench/bench_json_gltf.h"
#include "json/JsonDetail.h"
#include "json/MyJson.h"

#ifdef GLTF2TO1_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

// Measures one document class on a single generated glTF text, next to RapidJSON and, when built
// in, simdjson on the same text. The text is a function-local static made on first call, and the
// benchmarks fetch it before any heap reading or loop, so making it counts in neither. Benchmarks
// that report heap do one extra load in a block of its own, which ends and frees the document
// before the timed loop starts. The loops report iterations times text size as bytes processed, so
// their throughputs compare directly even where one only parses and another also writes.
const std::string& GltfText() {
    static const std::string text = bench_json::GltfTextGenerator::Make(45000);
    return text;
}

// Sums two glibc counters because large allocations get their own mapped regions: uordblks covers
// blocks in use in the arenas, hblkhd the mapped ones. Without the second, big arrays and strings
// would be missing from the ratio.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The difference is unsigned, so `after` must not be below `before`. For example, a growth of
// 75,000,000 bytes over a text of 50,000,000 bytes gives a heap_ratio of 1.5. text_MB counts
// decimal megabytes.
void SetHeapRatio(benchmark::State& state, size_t before, size_t after) {
    state.counters["heap_ratio"] = static_cast<double>(after - before) / static_cast<double>(GltfText().size());
    state.counters["text_MB"] = static_cast<double>(GltfText().size()) / 1e6;
}

void BM_MyJsonLoadCreate(benchmark::State& state) {
    const std::string& text = GltfText();
    {
        const size_t before = HeapInUse();
        CMyJsonObj document;
        // An error set before the loop makes the library skip the iterations, so a text that does
        // not load yields an error line instead of a time.
        if (!document.Load(text.data(), text.size())) state.SkipWithError(document.GetErrMsg().GetString());
        // Read while the document is still alive; after the closing brace its memory would no
        // longer count.
        SetHeapRatio(state, before, HeapInUse());
    }
    for (auto _ : state) {
        // Built and destroyed inside the loop, so the time covers freeing the document and the
        // output string as well as loading and writing.
        CMyJsonObj document;
        document.Load(text.data(), text.size());
        std::string out;
        document.CreateJson(false, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MyJsonLoad(benchmark::State& state) {
    const std::string& text = GltfText();
    for (auto _ : state) {
        CMyJsonObj document;
        document.Load(text.data(), text.size());
        // Passing the address makes the compiler assume the document is used, so the load cannot
        // be dropped as dead work. Its destructor runs after this, still within the timed
        // iteration.
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MyJsonCreate(benchmark::State& state) {
    const std::string& text = GltfText();
    // Loaded once outside the loop; every iteration then writes the same document, which must
    // therefore come out of CreateJson unchanged.
    CMyJsonObj document;
    document.Load(text.data(), text.size());
    for (auto _ : state) {
        // A new string each time keeps the cost of growing the output in the measurement; a reused
        // one would keep its capacity after the first iteration.
        std::string out;
        document.CreateJson(false, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The glb writer's path: the compact text appended while the document is released, each part
// as soon as it is written (loading the document is not timed).
void BM_MyJsonAppendReleasing(benchmark::State& state) {
    const std::string& text = GltfText();
    for (auto _ : state) {
        // Releasing uses the document up, so each iteration needs a newly loaded one, and the
        // timer stops for that. The destructors of the previous iteration's locals have already
        // run with the timer on.
        state.PauseTiming();
        CMyJsonObj document;
        document.Load(text.data(), text.size());
        std::vector<unsigned char> out;
        state.ResumeTiming();
        document.AppendJsonReleasing(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MyJsonClone(benchmark::State& state) {
    const std::string& text = GltfText();
    CMyJsonObj document;
    document.Load(text.data(), text.size());
    for (auto _ : state) {
        // The caller owns the clone, so the delete is needed here, and its cost is part of the
        // measured time.
        CMyJsonObj* copy = document.Clone();
        benchmark::DoNotOptimize(copy);
        delete copy;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The bare parser: its own document and writer. `flags` 0 is its default (recursive, fast
// number conversion); the other run uses the flags the document's loader uses.
template <unsigned flags>
void BM_RapidJsonParseWrite(benchmark::State& state) {
    const std::string& text = GltfText();
    {
        const size_t before = HeapInUse();
        rapidjson::Document document;
        document.Parse<flags>(text.data(), text.size());
        // Taken before any writer exists, so the figure is RapidJSON's document alone, comparable
        // to the one for CMyJsonObj.
        SetHeapRatio(state, before, HeapInUse());
    }
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<flags>(text.data(), text.size());
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Parsing alone: the bare parser's document, and its reader with a handler that does nothing
// (the floor under any document built from its events).
void BM_RapidJsonParseOnly(benchmark::State& state) {
    const std::string& text = GltfText();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RapidJsonReaderOnly(benchmark::State& state) {
    const std::string& text = GltfText();
    for (auto _ : state) {
        // The base handler accepts every event and discards it, so the reader runs through to the
        // end of the text without building anything. Stream and reader are made anew because a
        // parse consumes the stream.
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::Reader reader;
        benchmark::DoNotOptimize(
            reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(stream, handler));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

#ifdef GLTF2TO1_BENCH_SIMDJSON
// Builds the document from simdjson's DOM, to compare that parser as the loader's base.
namespace {

using jsondetail::Content;

// Declared ahead because MakeObject and MakeContent call each other for nested values.
Content MakeContent(simdjson::dom::element element);

// Returns an object the caller owns. The unique_ptr frees a half-built one if an exception passes
// through, and release() hands it over only once it is complete. Duplicate keys are merged in one
// pass after the last field.
CMyJsonObj* MakeObject(simdjson::dom::object source) {
    std::unique_ptr<CMyJsonObj> object(new CMyJsonObj());
    for (simdjson::dom::key_value_pair field : source) {
        JsonTree::AppendMember(*object, field.key.data(), field.key.size(), MakeContent(field.value));
    }
    JsonTree::MergeDuplicateKeys(*object);
    return object.release();
}

// Turns one simdjson element into a payload and tag pair, recursing into objects and arrays, so
// the depth of the call stack follows the nesting of the text. The value_unsafe calls skip the
// error check, which holds because the switch has just established the element's type.
Content MakeContent(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
        case element_type::OBJECT:
            return {jsondetail::FromPointer(MakeObject(element.get_object().value_unsafe())), jsondetail::kObject};
        case element_type::ARRAY: {
            simdjson::dom::array array = element.get_array().value_unsafe();
            const size_t size = array.size();
            // An empty array is a zero payload with the array tag and has no block, so code that
            // reads an array must expect a null pointer.
            if (size == 0) return {0, jsondetail::kArray};
            JsonArrBlock* block = JsonArrBlock::Make(size);
            for (simdjson::dom::element item : array) {
                const Content content = MakeContent(item);
                // The running size is the write index for both tables, so it may only advance
                // after payload and tag are stored in the same slot.
                block->Payloads()[block->size] = content.payload;
                block->Tags()[block->size] = content.tag;
                ++block->size;
            }
            return {jsondetail::FromPointer(block), jsondetail::kArray};
        }
        case element_type::INT64:
            // The cast keeps the bit pattern: -1 is stored as 64 one bits and comes back by
            // casting to int64_t.
            return {static_cast<uint64_t>(element.get_int64().value_unsafe()), jsondetail::kInteger};
        case element_type::UINT64:
            // simdjson reports this type only for integers above the int64_t range, so they become
            // doubles and may round: 18446744073709551615 is stored as 18446744073709551616.
            return {jsondetail::FromDouble(static_cast<double>(element.get_uint64().value_unsafe())), jsondetail::kNumber};
        case element_type::DOUBLE: return {jsondetail::FromDouble(element.get_double().value_unsafe()), jsondetail::kNumber};
        case element_type::STRING: {
            // The view points into the parser's memory, valid only while that parser lives and has
            // not parsed again.
            const std::string_view text = element.get_string().value_unsafe();
            return jsondetail::MakeString(text.data(), text.size());
        }
        case element_type::BOOL: return {element.get_bool().value_unsafe() ? 1u : 0u, jsondetail::kBool};
        case element_type::NULL_VALUE: break;
    }
    return {0, jsondetail::kNull};
}

}  // namespace

struct JsonDomBuilder {
    // Fills the caller's document from a parsed text and returns false if the text does not parse
    // or its root is not an object; no member has been added in either case. The `true` lets
    // simdjson copy the text into a padded buffer, since it reads past the end of its input.
    static bool Load(simdjson::dom::parser& parser, const std::string& text, CMyJsonObj& document) {
        document.Clear();
        simdjson::dom::element root;
        if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return false;
        simdjson::dom::object object;
        if (root.get_object().get(object) != simdjson::SUCCESS) return false;
        for (simdjson::dom::key_value_pair field : object) {
            JsonTree::AppendMember(document, field.key.data(), field.key.size(), MakeContent(field.value));
        }
        JsonTree::MergeDuplicateKeys(document);
        return true;
    }
};

namespace {

void BM_SimdjsonLoadCreate(benchmark::State& state) {
    const std::string& text = GltfText();
    {
        const size_t before = HeapInUse();
        CMyJsonObj document;
        size_t peak = 0;
        {
            simdjson::dom::parser parser;
            if (!JsonDomBuilder::Load(parser, text, document)) state.SkipWithError("simdjson failed");
            // Read with both parser and document alive, so it includes the parser's buffers. The
            // closing brace then destroys the parser, and heap_ratio below counts only what the
            // document keeps.
            peak = HeapInUse();
        }
        SetHeapRatio(state, before, HeapInUse());
        state.counters["peak_ratio"] = static_cast<double>(peak - before) / static_cast<double>(text.size());
    }
    for (auto _ : state) {
        simdjson::dom::parser parser;  // a fresh parser per text, as one conversion call would have
        CMyJsonObj document;
        JsonDomBuilder::Load(parser, text, document);
        std::string out;
        document.CreateJson(false, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SimdjsonParseOnly(benchmark::State& state) {
    const std::string& text = GltfText();
    // One parser serves all iterations and keeps its buffers, so this shows parsing without the
    // allocation cost that the load benchmark above pays for every text.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        benchmark::DoNotOptimize(parser.parse(text.data(), text.size(), true).get(root));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_SimdjsonLoadCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonParseOnly)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_MyJsonLoadCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyJsonLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyJsonCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyJsonAppendReleasing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyJsonClone)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RapidJsonParseWrite, 0)->Unit(benchmark::kMillisecond);
// The second instance uses an explicit stack instead of recursion and exact number conversion, the
// same flags as the reader-only run.
BENCHMARK_TEMPLATE(BM_RapidJsonParseWrite, rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RapidJsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonReaderOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
