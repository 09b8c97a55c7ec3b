// Loading a 6000 x 4000 colour Float32 XISF file stored plain, with zlib, and
// with Zstandard over shuffled bytes; beside each, the bare decoding of the
// same data block, so the reader's own cost shows as the difference.
#include "bench_measure.h"
#include "lv_xisf.h"

#include "../tests/support/xisf_builder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

constexpr int kW = 6000, kH = 4000, kC = 3;
constexpr size_t kBytes = size_t(kW) * kH * kC * 4;

struct Variant {
    std::string path;
    uint64_t dataPos = 0; // where the data block starts in the file
    lvtest::Bytes block;  // the data block as stored in the file
    std::string compression;
};

// A photograph-like field: smooth gradients per channel, a few bright blobs
// and low-level noise in the low mantissa bits, so the codecs see realistic
// entropy rather than a constant.
std::vector<float> makeSamples() {
    std::vector<float> v(size_t(kW) * kH * kC);
    uint32_t seed = 12345;
    for (int c = 0; c < kC; ++c) {
        float* p = v.data() + size_t(c) * kW * kH;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const float noise = float(seed >> 8) * (1.0f / 16777216.0f) * 0.02f;
                const float gx = float(x) / kW, gy = float(y) / kH;
                const float blob = ((x / 37 + y / 41 + c) % 53 == 0) ? 0.5f : 0.0f;
                p[size_t(y) * kW + x] = 0.08f + 0.1f * gx * (c + 1) + 0.05f * gy + blob + noise;
            }
        }
    }
    return v;
}

class Files {
public:
    Files() {
        const std::vector<float> samples = makeSamples();
        const lvtest::Bytes raw = lvtest::sampleBytes(samples);
        const std::string dir =
            std::filesystem::temp_directory_path().string() + "/xisf_bench_" + std::to_string(::getpid());
        std::filesystem::create_directories(dir);
        m_dir = dir;
        add("plain", raw, "", dir);
        const lvtest::Encoded z = lvtest::encode(raw, "zlib");
        add("zlib", z.block, z.compression, dir);
        const lvtest::Encoded zs = lvtest::encode(raw, "zstd", 4);
        add("zstd+sh", zs.block, zs.compression, dir);
        const lvtest::Encoded zs8 = lvtest::encode(raw, "zstd", 4, true, 8);
        add("zstd+sh/8 frames", zs8.block, zs8.compression, dir);
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const Variant& get(const std::string& name) const { return m_variants.at(name); }

private:
    void add(const std::string& name, const lvtest::Bytes& block, const std::string& compression,
             const std::string& dir) {
        lvtest::XisfImageSpec s;
        s.geometry = std::to_string(kW) + ":" + std::to_string(kH) + ":" + std::to_string(kC);
        s.sampleFormat = "Float32";
        s.compression = compression;
        s.data = block;
        const lvtest::Bytes file = lvtest::buildXisf(s);
        Variant v;
        std::string stem = name;
        for (char& ch : stem)
            if (ch == '/' || ch == ' ' || ch == '+') ch = '_';
        v.path = dir + "/" + stem + ".xisf";
        std::ofstream(v.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        v.dataPos = 16 + (uint64_t(file[8]) | uint64_t(file[9]) << 8 | uint64_t(file[10]) << 16 |
                          uint64_t(file[11]) << 24);
        v.block = block;
        v.compression = compression;
        std::fprintf(stderr, "%s: data block %.1f MB of %.1f MB\n", name.c_str(), block.size() / 1048576.0,
                     kBytes / 1048576.0);
        m_variants[name] = std::move(v);
    }

    std::string m_dir;
    std::map<std::string, Variant> m_variants;
};

const Files& files() {
    static const Files f;
    return f;
}

// Loads the variant's file once per iteration.
void timeLoads(benchmark::State& state, const Variant& v) {
    for (auto _ : state) {
        lve::Image img;
        lve::Wcs wcs;
        std::string err;
        if (!lve::loadXisf(v.path, img, wcs, &err)) state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(img.data.data());
    }
}

void BM_LoadXisf(benchmark::State& state, const char* variant) {
    const Variant& v = files().get(variant);
    timeLoads(state, v);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// The bare work on the same block: reading it from the file (plain), or
// decoding the in-memory block with the codec alone (no unshuffle, no
// conversion).
void BM_BareBlock(benchmark::State& state, const char* variant) {
    const Variant& v = files().get(variant);
    std::unique_ptr<uint8_t[]> out(new uint8_t[kBytes]);
    const std::string name = variant;
    for (auto _ : state) {
        bool ok = false;
        if (name == "plain") {
            std::FILE* f = std::fopen(v.path.c_str(), "rb");
            if (f) {
                ok = std::fseek(f, long(v.dataPos), SEEK_SET) == 0 &&
                     std::fread(out.get(), 1, kBytes, f) == kBytes;
                std::fclose(f);
            }
        } else if (name == "zlib") {
            uLongf len = kBytes;
            ok = uncompress(out.get(), &len, v.block.data(), uLong(v.block.size())) == Z_OK && len == kBytes;
        } else {
            const size_t r = ZSTD_decompress(out.get(), kBytes, v.block.data(), v.block.size());
            ok = !ZSTD_isError(r) && r == kBytes;
        }
        if (!ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// The floor under every load: allocating the engine image the file fills.
// On machines where first-touch page faults are slow this dominates.
void BM_ImageAllocation(benchmark::State& state) {
    for (auto _ : state) {
        lve::Image img(kW, kH, 1);
        benchmark::DoNotOptimize(img.data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// The bare decoding the reader is held against: ZSTD_decompress of the whole
// block, then a plain unshuffle of the 4-byte items into the sample buffer.
void BM_BareZstdUnshuffle(benchmark::State& state, const char* variant) {
    const Variant& v = files().get(variant);
    std::unique_ptr<uint8_t[]> shuffled(new uint8_t[kBytes]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[kBytes]);
    for (auto _ : state) {
        size_t done = 0, read = 0;
        bool ok = true;
        while (ok && read < v.block.size()) {
            const size_t frame = ZSTD_findFrameCompressedSize(v.block.data() + read, v.block.size() - read);
            const size_t r =
                ok && !ZSTD_isError(frame)
                    ? ZSTD_decompress(shuffled.get() + done, kBytes - done, v.block.data() + read, frame)
                    : frame;
            ok = !ZSTD_isError(frame) && !ZSTD_isError(r);
            read += frame;
            done += ok ? r : 0;
        }
        if (!ok || done != kBytes) state.SkipWithError("decode failed");
        const size_t m = kBytes / 4;
        for (size_t i = 0; i < m; ++i)
            for (size_t b = 0; b < 4; ++b) out[i * 4 + b] = shuffled[b * m + i];
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// Decodes the block as BM_BareZstdUnshuffle does, into the touched buffers given.
bool bareZstdUnshuffle(const Variant& v, uint8_t* shuffled, uint8_t* out) {
    size_t done = 0, read = 0;
    while (read < v.block.size()) {
        const size_t frame = ZSTD_findFrameCompressedSize(v.block.data() + read, v.block.size() - read);
        if (ZSTD_isError(frame)) return false;
        const size_t r = ZSTD_decompress(shuffled + done, kBytes - done, v.block.data() + read, frame);
        if (ZSTD_isError(r)) return false;
        read += frame;
        done += r;
    }
    const size_t m = kBytes / 4;
    for (size_t i = 0; i < m; ++i)
        for (size_t b = 0; b < 4; ++b) out[i * 4 + b] = shuffled[b * m + i];
    return done == kBytes;
}

// The reader on 8 threads beside the bare decode and unshuffle into touched
// memory, in the same iteration: `ratio` is the load's time over the bare
// decode's. `load_first_ms` is the first load of the run alone, and
// `ratio_warm` the ratio of the other iterations: the reader fills fresh
// memory (the image it returns, the decoded block), and on some virtual
// machines memory the process has not had lately (the first load of a run
// gets none: the run's own buffers took what the previous run left) costs
// many times more to touch the first time.
void BM_LoadXisfVsBareDecode(benchmark::State& state, const char* variant) {
    const Variant& v = files().get(variant);
    const lvbench::EngineThreads limit(8);
    std::unique_ptr<uint8_t[]> shuffled(new uint8_t[kBytes]());
    std::unique_ptr<uint8_t[]> out(new uint8_t[kBytes]());
    using Clock = std::chrono::steady_clock;
    double load = 0.0, bare = 0.0, first = -1.0, firstBare = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            lve::Image img;
            lve::Wcs wcs;
            std::string err;
            if (!lve::loadXisf(v.path, img, wcs, &err)) state.SkipWithError(err.c_str());
            benchmark::DoNotOptimize(img.data.data());
        }
        const auto t1 = Clock::now();
        if (!bareZstdUnshuffle(v, shuffled.get(), out.get())) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.get());
        const auto t2 = Clock::now();
        load += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
        if (first < 0.0) {
            first = std::chrono::duration<double>(t1 - t0).count();
            firstBare = std::chrono::duration<double>(t2 - t1).count();
        }
    }
    const double n = double(state.iterations());
    state.counters["load_first_ms"] = 1e3 * first;
    if (n > 1) state.counters["ratio_warm"] = (load - first) / (bare - firstBare);
    state.counters["load_ms"] = 1e3 * load / n;
    state.counters["bare_ms"] = 1e3 * bare / n;
    state.counters["ratio"] = load / bare;
}

// The reader on 1 thread and on 8.
void BM_LoadXisfThreads(benchmark::State& state, const char* variant) {
    const Variant& v = files().get(variant);
    const lvbench::EngineThreads limit(int(state.range(0)));
    timeLoads(state, v);
    state.counters["cores"] = limit.cores();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// Every case: five timed runs, reported in milliseconds.
void fiveRuns(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(5);
}

// Five runs on one and on eight threads, timed by the wall clock.
void fiveRunsOnOneAndEightThreads(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(8)->ArgName("threads")->UseRealTime();
    fiveRuns(b);
}

BENCHMARK(BM_ImageAllocation)->Apply(fiveRuns);
BENCHMARK_CAPTURE(BM_LoadXisf, plain, "plain")->Apply(fiveRuns);
BENCHMARK_CAPTURE(BM_BareBlock, plain_read, "plain")->Apply(fiveRuns);
BENCHMARK_CAPTURE(BM_LoadXisf, zlib, "zlib")->Apply(fiveRuns);
BENCHMARK_CAPTURE(BM_BareBlock, zlib_uncompress, "zlib")->Apply(fiveRuns);
BENCHMARK_CAPTURE(BM_LoadXisf, zstd_shuffled, "zstd+sh")->Apply(fiveRuns);
BENCHMARK_CAPTURE(BM_BareBlock, zstd_decompress, "zstd+sh")->Apply(fiveRuns);

BENCHMARK_CAPTURE(BM_BareZstdUnshuffle, zstd_shuffled, "zstd+sh")->Apply(fiveRuns);
BENCHMARK_CAPTURE(BM_LoadXisfThreads, zstd_shuffled, "zstd+sh")->Apply(fiveRunsOnOneAndEightThreads);
BENCHMARK_CAPTURE(BM_BareZstdUnshuffle, zstd_shuffled_8_frames, "zstd+sh/8 frames")->Apply(fiveRuns);
BENCHMARK_CAPTURE(BM_LoadXisfThreads, zstd_shuffled_8_frames, "zstd+sh/8 frames")
    ->Apply(fiveRunsOnOneAndEightThreads);
BENCHMARK_CAPTURE(BM_LoadXisfVsBareDecode, zstd_shuffled, "zstd+sh")->Apply(fiveRuns)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadXisfVsBareDecode, zstd_shuffled_8_frames, "zstd+sh/8 frames")
    ->Apply(fiveRuns)
    ->UseRealTime();

} // namespace
