// The cost of the check every result passes before it takes a song's place (a whole decode of the
// result, its samples counted, the tags compared), against the conversion that makes it.
//
//   ResultCheckBench [--benchmark_repetitions=3] [--benchmark_report_aggregates_only=true]
//
// The song (a minute of a tone sweep over noise, 320 kbps, ID3v2 and ID3v1 tags) is made with the
// sox and lame commands under $VT_BENCH_DIR (default: the system's temporary folder) on first use.
// BM_Convert is a whole conversion into a folder, check included; BM_Check the check alone on its
// result. The check's share of a conversion is BM_Check / (BM_Convert - BM_Check), in CPU time.
#include "core/analysis/Mp3Info.h"
#include "core/convert/Converter.h"
#include "core/convert/ResultCheck.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string BenchFolder()
{
    const char* base = std::getenv("VT_BENCH_DIR");
    const std::filesystem::path folder =
        std::filesystem::path(base != nullptr ? base : std::filesystem::temp_directory_path()) /
        "vt-result-check";
    std::filesystem::create_directories(folder);
    return folder.string();
}

// The song, made once.
const std::string& Song()
{
    static const std::string song = [] {
        const std::string folder = BenchFolder();
        const std::string path = folder + "/song.mp3";
        if (!std::filesystem::exists(path)) {
            const std::string make =
                "sox -n -r 44100 -c 2 -b 16 '" + folder + "/pcm.wav' synth 60 sine 220:1760 " +
                "pinknoise remix 1,2 1,2v0.8 gain -6 && lame --quiet -b 320 --tt Title --ta " +
                "Artist --add-id3v2 '" + folder + "/pcm.wav' '" + path + "' && rm -f '" + folder +
                "/pcm.wav'";
            if (std::system(make.c_str()) != 0) {
                std::abort();
            }
        }
        return path;
    }();
    return song;
}

TConvertOptions Options()
{
    TConvertOptions options = DefaultConvertOptions();
    options.outputMode = omFolder;
    options.outputFolder = BenchFolder() + "/out";
    options.overwriteExisting = true;
    return options;
}

void BM_Convert(benchmark::State& state)
{
    for (auto _ : state) {
        const TConvertResult result = ConvertFile(Song(), Options(), nullptr);
        if (result.status != csConverted) {
            state.SkipWithError(result.message.c_str());
            return;
        }
    }
}

void BM_Check(benchmark::State& state)
{
    const TConvertResult converted = ConvertFile(Song(), Options(), nullptr);
    if (converted.status != csConverted) {
        state.SkipWithError(converted.message.c_str());
        return;
    }
    const TCheckedSource source{Song(), AnalyzeMp3(Song()), converted.sourceSamples};
    // The check reads and writes the working file through one descriptor, as the conversion
    // leaves it: a fresh file with the result's bytes.
    std::string bytes;
    platform::TFile result;
    if (!platform::ReadWholeFile(converted.outputPath, bytes) ||
        !result.CreateNew(converted.outputPath + ".check") ||
        !result.Write(bytes.data(), bytes.size())) {
        state.SkipWithError("cannot make the working file");
        return;
    }
    for (auto _ : state) {
        TConvertResult receipt;
        const std::string problem = FinishAndCheckResult(source, result, receipt);
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
    }
}

// CPU time is the measure: on a shared machine the wall clock says more about the neighbours.
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    if (!LoadLame("", error)) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
