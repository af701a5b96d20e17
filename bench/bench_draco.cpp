// DecodeDraco on a compressed 1,000,000-vertex grid against the Draco library decoding the
// same bytes alone, in one run: time (median of repetitions) and peak heap.
//
//   bench_draco [google-benchmark flags]
//
// Prints, after the benchmark table, the step's time over the library's, the peak heap of
// each (bytes obtained through operator new beyond what was held before the call), and the
// same time ratio from rounds that run the two by turns.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "draco/Draco.h"
#include "draco/DracoDecoder.h"
#include "draco/compression/decode.h"
#include "draco/compression/encode.h"
#include "draco/mesh/mesh.h"
#include "json/MyJson.h"

// ---- Heap accounting: every operator new of the process goes through here ----

namespace {
// Bytes held in live blocks, measured with malloc_usable_size on both allocation and release, so
// no size has to be stored beside a block. The two counters are plain variables, so the figures
// hold for allocations made by one thread at a time.
size_t g_heapNow = 0;
// Only grows while blocks are taken; PeakOf sets it back to the current holding before each
// measured call.
size_t g_heapPeak = 0;

// The common end of the replaced operator new forms: a null block becomes std::bad_alloc, because
// these forms must not return null.
void* Counted(void* block) {
    if (!block) throw std::bad_alloc();
    // The usable size can exceed the size asked for. Uncounted reads it the same way, so taking
    // and releasing a block leaves g_heapNow where it was.
    g_heapNow += malloc_usable_size(block);
    if (g_heapNow > g_heapPeak) g_heapPeak = g_heapNow;
    return block;
}
void Uncounted(void* block) {
    // Deleting a null pointer is legal and must leave the counter alone.
    if (!block) return;
    // The size has to be read before free, since the block may not be inspected afterwards.
    g_heapNow -= malloc_usable_size(block);
    std::free(block);
}
// The result is released with plain free, as posix_memalign allows, which is why the aligned
// deletes can share Uncounted with the ordinary ones.
void* Aligned(size_t size, std::align_val_t alignment) {
    void* block = nullptr;
    // After a failure the output pointer is not to be relied on, so it is set to null and Counted
    // throws.
    if (posix_memalign(&block, static_cast<size_t>(alignment), size ? size : 1) != 0) block = nullptr;
    return Counted(block);
}
}  // namespace

// A request for 0 bytes becomes 1, because malloc(0) may return null and Counted would take that
// for exhausted memory.
void* operator new(size_t size) { return Counted(std::malloc(size ? size : 1)); }
void* operator new[](size_t size) { return Counted(std::malloc(size ? size : 1)); }
void* operator new(size_t size, std::align_val_t alignment) { return Aligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return Aligned(size, alignment); }
void operator delete(void* block) noexcept { Uncounted(block); }
void operator delete[](void* block) noexcept { Uncounted(block); }
// The sized and aligned deletes ignore their extra arguments: the count comes from the block
// itself.
void operator delete(void* block, size_t) noexcept { Uncounted(block); }
void operator delete[](void* block, size_t) noexcept { Uncounted(block); }
void operator delete(void* block, std::align_val_t) noexcept { Uncounted(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Uncounted(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { Uncounted(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { Uncounted(block); }

namespace {

// 1000 x 1000 gives 1,000,000 vertices and 2 x 999 x 999 = 1,996,002 triangles.
constexpr int kSide = 1000;  // kSide x kSide vertices

// A rolling height field with POSITION, NORMAL and TEX_COORD per vertex, quantised as glTF
// tools commonly do (14, 10 and 12 bits), edgebreaker at the default speed.
std::vector<unsigned char> EncodeGrid() {
    const uint32_t points = kSide * kSide;
    draco::Mesh mesh;
    mesh.set_num_points(points);
    // Adds a float attribute with an identity mapping, so value k belongs to point k. The mesh
    // allocates the values and owns the attribute; the returned pointer is good only while the
    // mesh lives.
    auto add = [&mesh, points](draco::GeometryAttribute::Type type, int components) {
        draco::GeometryAttribute attribute;
        attribute.Init(type, nullptr, static_cast<uint8_t>(components), draco::DT_FLOAT32, false,
                       static_cast<int64_t>(sizeof(float) * components), 0);
        return mesh.attribute(mesh.AddAttribute(attribute, true, points));
    };
    // The order of these three calls fixes the attribute ids 0, 1 and 2, which the Draco extension
    // in DocumentText refers to. Reordering them means changing the ids there too.
    draco::PointAttribute* position = add(draco::GeometryAttribute::POSITION, 3);
    draco::PointAttribute* normal = add(draco::GeometryAttribute::NORMAL, 3);
    draco::PointAttribute* uv = add(draco::GeometryAttribute::TEX_COORD, 2);
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            // Dividing by kSide - 1 makes the last column exactly 1, so x ends at 100, the maximum
            // DocumentText declares for it.
            const float u = static_cast<float>(i) / (kSide - 1);
            const float v = static_cast<float>(j) / (kSide - 1);
            // The height stays within -0.05 to 0.05, hence within -5 to 5 after the scaling by
            // 100, as the declared bounds say.
            const float height = 0.05f * std::sin(u * 25.0f) * std::cos(v * 17.0f);
            // dx and dy are the partial derivatives of the height in u and v, so (-dx, -dy, 1)
            // divided by its length is the unit normal. Scaling all three axes by the same 100
            // leaves it unchanged.
            const float dx = 0.05f * 25.0f * std::cos(u * 25.0f) * std::cos(v * 17.0f);
            const float dy = -0.05f * 17.0f * std::sin(u * 25.0f) * std::sin(v * 17.0f);
            const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
            const float p[3] = {u * 100.0f, v * 100.0f, height * 100.0f};
            const float n[3] = {-dx / length, -dy / length, 1.0f / length};
            const float t[2] = {u, v};
            const draco::AttributeValueIndex at(static_cast<uint32_t>(j * kSide + i));
            position->SetAttributeValue(at, p);
            normal->SetAttributeValue(at, n);
            uv->SetAttributeValue(at, t);
        }
    }
    // Stops one row and one column early, because each cell also reads the vertices to its right
    // and in the next row. The cell at 0 gives (0, 1, 1000) and (1, 1001, 1000), two triangles of
    // equal winding that share the diagonal from 1 to 1000.
    for (int j = 0; j + 1 < kSide; ++j) {
        for (int i = 0; i + 1 < kSide; ++i) {
            const uint32_t a = j * kSide + i;
            mesh.AddFace({draco::PointIndex(a), draco::PointIndex(a + 1), draco::PointIndex(a + kSide)});
            mesh.AddFace({draco::PointIndex(a + 1), draco::PointIndex(a + kSide + 1), draco::PointIndex(a + kSide)});
        }
    }
    draco::Encoder encoder;
    // With 14 bits over the largest extent of 100, a position step is 100 / 16383, about 0.006.
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 14);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, 10);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 12);
    draco::EncoderBuffer buffer;
    const draco::Status status = encoder.EncodeMeshToBuffer(mesh, &buffer);
    if (!status.ok()) {
        std::fprintf(stderr, "encoding failed: %s\n", status.error_msg_string().c_str());
        std::exit(1);
    }
    // Copied out because the encoder's buffer ends with this function.
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(buffer.data());
    return std::vector<unsigned char>(begin, begin + buffer.size());
}

const std::vector<unsigned char>& Stream() {
    // Encoded on the first call and kept until the process ends, so pointers into it stay good.
    // The first call must come before any measurement, or the encoding would be counted in it.
    static const std::vector<unsigned char> stream = EncodeGrid();
    return stream;
}

// The restructured document that names the stream as buffer view "0" of the body.
// The accessors count what the grid decodes to, as a valid document's do.
std::string DocumentText() {
    const std::string length = std::to_string(Stream().size());
    // Six indices per grid cell: 6 x 999 x 999 = 5,988,006, which still fits an int.
    const std::string indices = std::to_string(6 * (kSide - 1) * (kSide - 1));
    const std::string vertices = std::to_string(kSide * kSide);
    // The accessors name no buffer view; the extension alone leads to the data. Its "bufferView"
    // is a plain number, while the references to accessors are strings.
    return R"({"accessors":{"0":{"componentType":5125,"count":)" + indices + R"(,"type":"SCALAR"},)"
           R"("1":{"componentType":5126,"count":)" + vertices + R"(,"type":"VEC3","min":[0,0,-5],"max":[100,100,5]},)"
           R"("2":{"componentType":5126,"count":)" + vertices + R"(,"type":"VEC3"},"3":{"componentType":5126,"count":)" +
           vertices + R"(,"type":"VEC2"}},)"
           R"("bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":)" + length +
           R"(}},"buffers":{"binary_glTF":{"byteLength":)" + length +
           R"(}},"meshes":{"0":{"primitives":[{"attributes":{"POSITION":"1","NORMAL":"2","TEXCOORD_0":"3"},)"
           R"("indices":"0","extensions":{"KHR_draco_mesh_compression":{"bufferView":0,)"
           R"("attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2}}}}]}}})";
}

// The baseline. The mesh is released before the function returns, so its release counts in the
// time.
void LibraryDecode() {
    draco::DecoderBuffer buffer;
    // The buffer only refers to the bytes and makes no copy, so the input adds nothing to the
    // library's peak.
    buffer.Init(reinterpret_cast<const char*>(Stream().data()), Stream().size());
    draco::Decoder decoder;
    std::unique_ptr<draco::Mesh> mesh = decoder.DecodeMeshFromBuffer(&buffer).value();
    // Aborting keeps a failed or empty decode from being reported as a very fast one.
    if (!mesh || mesh->num_points() == 0) std::abort();
}

// Calls the decoder without any JSON document, which separates the cost of decoding from what
// DecodeDraco adds around it.
void LayerDecode() {
    CDecoderMemory data, codes, extra, indices;
    int32_t attributeCount = 0, vertexCount = 0, indexCount = 0;
    bool indices16 = false;
    if (!klMeshDracoDecode(Stream().data(), static_cast<int32_t>(Stream().size()), data, codes, extra, attributeCount,
                           vertexCount, indices, indices16, indexCount)) {
        std::abort();
    }
}

// Takes the document by non-const reference, and each caller passes one that was freshly loaded.
// The list goes out of scope on return, inside the caller's timing.
void StepDecode(CMyJsonObj& document) {
    AppendedDataList list;
    CKLString error;
    const BinaryBody body{Stream().data(), Stream().size()};
    // Four blocks are expected, matching the document's four accessors: the indices and three
    // vertex attributes.
    if (!DecodeDraco(document, body, list, error) || list.Count() != 4) {
        std::fprintf(stderr, "DecodeDraco failed\n");
        std::abort();
    }
}

void BM_DracoLibrary(benchmark::State& state) {
    for (auto _ : state) LibraryDecode();
}

void BM_DecoderLayer(benchmark::State& state) {
    for (auto _ : state) LayerDecode();
}

// The whole step on a fresh document each time; loading it is not timed, releasing the
// blocks is (as the library's run releases its mesh).
void BM_DecodeDraco(benchmark::State& state) {
    // Built once outside the loop, which also makes sure the stream is encoded before timing
    // starts.
    const std::string text = DocumentText();
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<CMyJsonObj>();
        if (!document->Load(text.c_str())) std::abort();
        // The timer runs from here to the end of the loop body, so the document's destruction is
        // timed along with the step.
        state.ResumeTiming();
        StepDecode(*document);
    }
}

BENCHMARK(BM_DracoLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecoderLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecodeDraco)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps the console table and remembers each benchmark's median (or only) real time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class prints the table; without this call the console would stay empty.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // The first plain run fills the slot as a fallback and the median overwrites it when
            // the aggregates arrive. With a single repetition there is no median, and that run's
            // time stays.
            if (median || (run.run_type == Run::RT_Iteration && !m_median.count(run.run_name.function_name))) {
                // The key is the bare function name, without suffixes such as the minimum time, so
                // main can look it up by name. The value is in the benchmark's own unit, here
                // milliseconds.
                m_median[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    double Time(const std::string& name) const {
        const auto found = m_median.find(name);
        // 0 stands for a benchmark that did not run, for instance one excluded by a filter.
        return found == m_median.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> m_median;
};

double Milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Library and step run by turns, the order swapped every round, so that load from elsewhere
// on the machine falls on both alike; gives the median of the per-round ratios and the ratio
// of the fastest runs.
void PairedRounds(int rounds) {
    const std::string text = DocumentText();
    std::vector<double> ratios;
    double fastestLibrary = 1e300;
    double fastestStep = 1e300;
    for (int round = 0; round < rounds; ++round) {
        // Loaded anew each round, before either clock starts.
        auto document = std::make_unique<CMyJsonObj>();
        if (!document->Load(text.c_str())) std::abort();
        double library = 0;
        double step = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = std::chrono::steady_clock::now();
            // Round 0 runs the library first and round 1 the step first. The two turns of a round
            // differ in parity, so both times are set before the division below.
            if ((turn + round) % 2 == 0) {
                LibraryDecode();
                library = Milliseconds(std::chrono::steady_clock::now() - start);
            } else {
                StepDecode(*document);
                step = Milliseconds(std::chrono::steady_clock::now() - start);
            }
        }
        ratios.push_back(step / library);
        fastestLibrary = std::min(fastestLibrary, library);
        fastestStep = std::min(fastestStep, step);
    }
    // With 21 rounds, index 10 is the true middle of the sorted ratios. At least one round is
    // needed, or there is no element to read.
    std::sort(ratios.begin(), ratios.end());
    std::printf("paired rounds (%d): median ratio %.3f; fastest library %.1f ms, fastest DecodeDraco %.1f ms, ratio %.3f\n",
                rounds, ratios[ratios.size() / 2], fastestLibrary, fastestStep, fastestStep / fastestLibrary);
}

// Heap bytes beyond the current holding that `work` needed at its peak.
template <typename Work>
size_t PeakOf(Work work) {
    // Lowering the peak to the current holding forgets earlier, higher peaks. With 10 MB held and
    // a rise to 35 MB during the work, the result is 25 MB; it cannot go below zero, because the
    // peak starts at the value subtracted.
    const size_t before = g_heapNow;
    g_heapPeak = before;
    work();
    return g_heapPeak - before;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Inserted right after the program name, ahead of the user's flags, so that a repetition count
    // given on the command line is parsed later and wins. Both strings must outlive the parsing,
    // as the array points into them.
    arguments.insert(arguments.begin() + 1, {repetitions.data(), interleave.data()});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());

    // Asking for the size here also encodes the stream, so the peaks measured next do not include
    // the encoder's memory.
    std::printf("stream: %zu bytes for %d vertices, %d triangles\n", Stream().size(), kSide * kSide,
                2 * (kSide - 1) * (kSide - 1));
    const size_t libraryPeak = PeakOf(LibraryDecode);
    const size_t layerPeak = PeakOf(LayerDecode);
    const std::string text = DocumentText();
    CMyJsonObj document;
    if (!document.Load(text.c_str())) return 1;
    // The document is loaded beforehand and thus part of the starting level; only what the step
    // needs on top is counted.
    const size_t stepPeak = PeakOf([&document] { StepDecode(document); });

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double library = reporter.Time("BM_DracoLibrary");
    const double layer = reporter.Time("BM_DecoderLayer");
    const double step = reporter.Time("BM_DecodeDraco");
    std::printf("\nmedian time: library %.1f ms, decoder layer %.1f ms, DecodeDraco %.1f ms\n", library, layer, step);
    // Skipped when the library benchmark was filtered out, since its time is then 0.
    if (library > 0) std::printf("time ratio DecodeDraco / library: %.3f (decoder layer %.3f)\n", step / library, layer / library);
    std::printf("peak heap: library %.1f MB, decoder layer %.1f MB, DecodeDraco %.1f MB; ratio %.3f\n",
                libraryPeak / 1e6, layerPeak / 1e6, stepPeak / 1e6,
                libraryPeak ? static_cast<double>(stepPeak) / libraryPeak : 0.0);
    PairedRounds(21);
    return 0;
}
