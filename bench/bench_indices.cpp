// Speed of UpdateTriIndexFrom32To16 on generated grids with POSITION, NORMAL, TEXCOORD_0
// (floats) and 32-bit indices.
//
//   bench_indices                                  all benchmarks
//   bench_indices --benchmark_filter=Split         splitting only
//
// BM_Split: one grid primitive of N vertices, split into 16-bit pieces (gathering included).
// BM_Narrow: the same N vertices as grids of 255 x 255 vertices, each narrowed in place.
// Each iteration times the whole step on a freshly loaded document; loading and releasing
// are outside the timing. Blocks of any size come from the heap and stay there when freed
// (as in the tool's tileset mode). With cold:1 the memory released after an iteration goes
// back to the system (malloc_trim) before the next one, so that, as in a single conversion,
// the step fills pages the process never had; with cold:0 it reuses the pages of the
// iteration before it (a warm heap). Counters: indices_per_s = source indices handled per second,
// appended_MB = bytes the step put on the list, pieces = primitives afterwards.
#include <benchmark/benchmark.h>

#include <memory>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>

#include "bench/bench_indices_grid.h"
#include "binary/Binary.h"
#include "indices/Indices.h"
#include "json/MyJson.h"

namespace {

struct Input {
    uint64_t vertices = 0;
    int tileSide = -1;
    benchgrid::GridModel model;
    std::string json;
};

// One input at a time: the 5,000,000-vertex body alone is 280 MB.
const Input& InputFor(uint64_t vertices, int tileSide) {
    static std::unique_ptr<Input> input;
    if (!input || input->vertices != vertices || input->tileSide != tileSide) {
        input.reset();
        input.reset(new Input);
        input->vertices = vertices;
        input->tileSide = tileSide;
        input->model = benchgrid::MakeGridModel(vertices, tileSide);
        input->json = benchgrid::GridJson(input->model, true);
    }
    return *input;
}

void RunStep(benchmark::State& state, int tileSide) {
#if defined(__GLIBC__)
    // Left to itself glibc maps blocks above a threshold that it moves as blocks are freed,
    // and gives the top of the heap back now and then: whether a block finds used pages
    // would depend on the benchmarks run before.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    const Input& input = InputFor(static_cast<uint64_t>(state.range(0)), tileSide);
    const BinaryBody body{input.model.body.data(), input.model.body.size()};
    double appended = 0;
    double pieces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CMyJsonObj> document(new CMyJsonObj);
        if (!document->Load(input.json.c_str(), input.json.size())) {
            state.SkipWithError("the generated JSON does not load");
            break;
        }
        std::unique_ptr<AppendedDataList> list(new AppendedDataList);
        CKLString error;
        state.ResumeTiming();

        const bool converted = UpdateTriIndexFrom32To16(*document, body, *list, error);

        state.PauseTiming();
        if (!converted) {
            state.SkipWithError("UpdateTriIndexFrom32To16 failed");
            break;
        }
        appended = 0;
        for (int i = 0; i < list->Count(); ++i) appended += list->At(i)->m_nLength;
        CMyJsonValue* primitives = nullptr;
        document->ValueEx("meshes\\0\\primitives", primitives, false);
        pieces = primitives ? primitives->ValueArrLength() : 0;
        list.reset();
        document.reset();
#if defined(__GLIBC__)
        if (state.range(1) != 0) malloc_trim(0);
#endif
        state.ResumeTiming();
    }
    state.counters["indices_per_s"] = benchmark::Counter(static_cast<double>(input.model.indices),
                                                         benchmark::Counter::kIsIterationInvariantRate);
    state.counters["vertices"] = static_cast<double>(input.model.vertices);
    state.counters["indices"] = static_cast<double>(input.model.indices);
    state.counters["appended_MB"] = appended / 1e6;
    state.counters["pieces"] = pieces;
}

void BM_Split(benchmark::State& state) { RunStep(state, 0); }
void BM_Narrow(benchmark::State& state) { RunStep(state, 255); }

void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"vertices", "cold"});
    for (int64_t cold : {1, 0}) {
        for (int64_t vertices : {100000, 1000000, 5000000}) benchmark->Args({vertices, cold});
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Split)->Apply(Sizes);
BENCHMARK(BM_Narrow)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
