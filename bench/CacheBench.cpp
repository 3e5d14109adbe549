// Load and Save of a large scan cache, in entries per second.
#include "core/cache/ScanCache.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int EntryCount = 100000;

// Every fiftieth entry is a failed analysis that carries only its error, so the file holds both
// shapes of result. The others vary with i: i = 7 gives CBR at 135 kbps, padding 7 and no ID3v1.
TMp3Info SampleInfo(int i)
{
    TMp3Info info;
    if (i % 50 == 0) {
        info.error = "no MPEG audio frames";
        return info;
    }
    info.valid = true;
    info.mode = i % 3 == 0 ? mmVBR : mmCBR;
    info.bitrate = 128 + i % 193;
    info.sampleRate = 44100;
    info.channels = 2;
    info.duration = 180.0 + i % 120;
    info.mpeg = 1;
    info.id3v2 = 4096 + i % 1000;
    info.id3v1 = i % 2 == 0;
    info.audioStart = info.id3v2;
    info.audioEnd = 5000000 + i;
    info.delay = 576;
    info.padding = i % 1152;
    info.encoder = "LAME3.100";
    return info;
}

// A cache file of EntryCount entries with paths of a typical depth, written once per process.
const std::string& SampleFile()
{
    static const std::string path = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / "vt-cachebench.ndjson").string();
        TScanCache cache;
        for (int i = 0; i < EntryCount; ++i) {
            // Paths run 200 entries per artist and 12 per album, track number i % 12 + 1. For
            // example, i = 2413 gives "Artist 12/Album 201/2 - Some Song Title.mp3". Size and time
            // both grow with i.
            cache.Store("/home/user/Music/Artist " + std::to_string(i / 200) + "/Album " +
                            std::to_string(i / 12) + "/" + std::to_string(i % 12 + 1) +
                            " - Some Song Title.mp3",
                        5000000 + i, 1700000000000 + i * 1000LL, SampleInfo(i));
        }
        std::string error;
        // The benchmarks cannot run without the file, so a failed save stops the process.
        if (!cache.Save(file, error)) {
            std::abort();
        }
        return file;
    }();
    return path;
}

void BM_CacheLoad(benchmark::State& state)
{
    const std::string& file = SampleFile();
    for (auto _ : state) {
        TScanCache cache;
        cache.Load(file);
        // The count check catches a load that silently dropped lines, which would otherwise look
        // fast.
        if (cache.Count() != EntryCount) {
            state.SkipWithError("wrong count");
        }
        benchmark::DoNotOptimize(cache);
    }
    state.SetItemsProcessed(state.iterations() * EntryCount);
}

void BM_CacheSave(benchmark::State& state)
{
    const std::string& file = SampleFile();
    // Loaded once, outside the loop, so each iteration times only Save, and every iteration after
    // the first saves over the same target.
    TScanCache cache;
    cache.Load(file);
    const std::string target = file + ".save";
    for (auto _ : state) {
        std::string error;
        if (!cache.Save(target, error)) {
            state.SkipWithError(error.c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * EntryCount);
    // Only the copy is removed; the sample file stays in the temporary folder.
    std::filesystem::remove(target);
}

BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheSave)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
