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
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "bench/bench_json_gltf.h"
#include "json/MyJson.h"

#ifdef GLTF2TO1_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

const std::string& GltfText() {
    static const std::string text = bench_json::GltfTextGenerator::Make(45000);
    return text;
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void SetHeapRatio(benchmark::State& state, size_t before, size_t after) {
    state.counters["heap_ratio"] = static_cast<double>(after - before) / static_cast<double>(GltfText().size());
    state.counters["text_MB"] = static_cast<double>(GltfText().size()) / 1e6;
}

void BM_MyJsonLoadCreate(benchmark::State& state) {
    const std::string& text = GltfText();
    {
        const size_t before = HeapInUse();
        CMyJsonObj document;
        if (!document.Load(text.data(), text.size())) state.SkipWithError(document.GetErrMsg().GetString());
        SetHeapRatio(state, before, HeapInUse());
    }
    for (auto _ : state) {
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
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MyJsonCreate(benchmark::State& state) {
    const std::string& text = GltfText();
    CMyJsonObj document;
    document.Load(text.data(), text.size());
    for (auto _ : state) {
        std::string out;
        document.CreateJson(false, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MyJsonClone(benchmark::State& state) {
    const std::string& text = GltfText();
    CMyJsonObj document;
    document.Load(text.data(), text.size());
    for (auto _ : state) {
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

}  // namespace

#ifdef GLTF2TO1_BENCH_SIMDJSON
// Builds the document from simdjson's DOM, to compare that parser as the loader's base.
struct JsonDomBuilder {
    static CMyJsonValue* Make(simdjson::dom::element element) {
        switch (element.type()) {
            case simdjson::dom::element_type::OBJECT: {
                std::unique_ptr<CMyJsonObj> object(new CMyJsonObj());
                Fill(*object, element.get_object().value_unsafe());
                return new CMyJsonValue(object.release());
            }
            case simdjson::dom::element_type::ARRAY: {
                simdjson::dom::array array = element.get_array().value_unsafe();
                std::unique_ptr<CMyJsonValue> value(CMyJsonValue::NewArray());
                value->m_arr->reserve(array.size());
                for (simdjson::dom::element item : array) value->m_arr->push_back(Make(item));
                return value.release();
            }
            case simdjson::dom::element_type::INT64:
                return new CMyJsonValue(static_cast<int64_t>(element.get_int64().value_unsafe()));
            case simdjson::dom::element_type::UINT64:
                return new CMyJsonValue(static_cast<double>(element.get_uint64().value_unsafe()));
            case simdjson::dom::element_type::DOUBLE: return new CMyJsonValue(element.get_double().value_unsafe());
            case simdjson::dom::element_type::STRING: {
                const std::string_view text = element.get_string().value_unsafe();
                return new CMyJsonValue(text.data(), text.size());
            }
            case simdjson::dom::element_type::BOOL: return new CMyJsonValue(element.get_bool().value_unsafe());
            case simdjson::dom::element_type::NULL_VALUE: return new CMyJsonValue();
        }
        return new CMyJsonValue();
    }
    static void Fill(CMyJsonObj& object, simdjson::dom::object source) {
        object.m_members.reserve(source.size());
        for (simdjson::dom::key_value_pair field : source) {
            object.m_members.push_back({std::string(field.key), nullptr});
            object.m_members.back().value = Make(field.value);
        }
        object.MergeDuplicateKeys();
    }
    static bool Load(simdjson::dom::parser& parser, const std::string& text, CMyJsonObj& document) {
        document.Clear();
        simdjson::dom::element root;
        if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return false;
        if (root.type() != simdjson::dom::element_type::OBJECT) return false;
        Fill(document, root.get_object().value_unsafe());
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
BENCHMARK(BM_MyJsonClone)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RapidJsonParseWrite, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RapidJsonParseWrite, rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
