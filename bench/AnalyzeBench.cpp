// Speed of AnalyzeMp3 over a folder of generated MP3 files in the page cache, against the I/O
// floor: a loop doing the same opens, bounded reads and closes on the same files.
//
//   AnalyzeBench [--benchmark_repetitions=5] [--benchmark_report_aggregates_only=true]
//
// The folder is made on first use under $VT_BENCH_DIR (default: the system's temporary folder)
// and kept for later runs. Each benchmark iteration covers every file once; items per second are
// files per second.
#include "core/analysis/Mp3Info.h"
#include "core/platform/Platform.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int FileCount = 1200;

// Deterministic, so that every run measures the same folder.
using TRng = std::mt19937;

uint32_t Next(TRng& rng)
{
    return static_cast<uint32_t>(rng());
}

struct TBenchFile
{
    std::string path;
    int64_t id3v2 = 0;      // where the frame search starts
    int64_t audioStart = 0; // where the 256-byte read goes
};

constexpr std::array<int, 15> Mpeg1Kbps = {0,   32,  40,  48,  56,  64,  80, 96,
                                           112, 128, 160, 192, 224, 256, 320};

void PutBE32(std::string& bytes, size_t pos, uint32_t value)
{
    for (int k = 0; k < 4; ++k) {
        bytes[pos + static_cast<size_t>(k)] = static_cast<char>(value >> (24 - 8 * k));
    }
}

// An MPEG-1 44.1 kHz stereo frame of bitrate index b with a random body.
std::string Frame(uint32_t b, TRng& rng)
{
    const int length = 144000 * Mpeg1Kbps[b] / 44100;
    std::string frame(static_cast<size_t>(length), '\0');
    for (size_t k = 4; k < frame.size(); ++k) {
        frame[k] = static_cast<char>(Next(rng) & 0x7F); // body without 0xFF, like most real frames
    }
    PutBE32(frame, 0, 0xFFFB0000u | b << 12);
    return frame;
}

// The first frame carries a Xing ("VBR") or Info ("CBR") header with a LAME extension.
void PutVbrHeader(std::string& first, bool vbr, uint32_t frames, uint32_t bytes)
{
    std::string header = vbr ? "Xing" : "Info";
    header += std::string("\0\0\0\x0F", 4);
    header.resize(header.size() + 8 + 100 + 4, '\0');
    PutBE32(header, 8, frames);
    PutBE32(header, 12, bytes);
    std::string lame = "LAME3.100";
    lame.resize(36, '\0');
    lame[9] = vbr ? 4 : 1;
    lame[21] = 0x24; // delay 576, padding 1350
    lame[22] = 0x05;
    lame[23] = 0x46;
    header += lame;
    first.replace(36, header.size(), header);
}

std::string MakeFile(int index, TRng& rng, TBenchFile& file)
{
    std::string bytes;
    if (index % 3 == 0) {
        // ID3v2 tags from 1 to 40 KB, so that the audio starts inside and past the first page.
        const uint32_t body = 1000 + Next(rng) % 40000;
        bytes = std::string("ID3\x04\0\0", 6);
        for (int shift = 21; shift >= 0; shift -= 7) {
            bytes += static_cast<char>((body >> shift) & 0x7F);
        }
        bytes.resize(10 + body, '\0');
    }
    file.id3v2 = static_cast<int64_t>(bytes.size());
    file.audioStart = file.id3v2;
    const bool vbr = index % 2 == 0;
    const uint32_t cbrIndex = 9 + Next(rng) % 6; // 128 to 320 kbps
    const int frames = 150 + static_cast<int>(Next(rng) % 100);
    std::string audio = Frame(cbrIndex, rng);
    for (int k = 0; k < frames; ++k) {
        audio += Frame(vbr ? 5 + Next(rng) % 10 : cbrIndex, rng);
    }
    PutVbrHeader(audio, vbr, static_cast<uint32_t>(frames), static_cast<uint32_t>(audio.size()));
    bytes += audio;
    if (index % 2 == 1) {
        bytes += "TAG";
        bytes.resize(bytes.size() + 125, ' ');
    }
    return bytes;
}

const std::vector<TBenchFile>& Files()
{
    static const std::vector<TBenchFile> files = [] {
        const char* base = std::getenv("VT_BENCH_DIR");
        const std::filesystem::path folder =
            std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
            "vt-analyze-bench";
        std::filesystem::create_directories(folder);
        TRng rng(20240601u);
        std::vector<TBenchFile> list(FileCount);
        for (int k = 0; k < FileCount; ++k) {
            TBenchFile& file = list[static_cast<size_t>(k)];
            file.path = (folder / ("song" + std::to_string(k) + ".mp3")).string();
            const std::string bytes = MakeFile(k, rng, file);
            if (!std::filesystem::exists(file.path) ||
                std::filesystem::file_size(file.path) != bytes.size()) {
                std::ofstream(file.path, std::ios::binary)
                    .write(bytes.data(), std::streamsize(bytes.size()));
            }
            // Warm the page cache and check that every file analyses as intended.
            const TMp3Info info = AnalyzeMp3(file.path);
            if (!info.valid || info.audioStart != file.audioStart) {
                std::abort();
            }
        }
        return list;
    }();
    return files;
}

void BM_AnalyzeMp3(benchmark::State& state)
{
    const auto& files = Files();
    for (auto _ : state) {
        for (const TBenchFile& file : files) {
            TMp3Info info = AnalyzeMp3(file.path);
            benchmark::DoNotOptimize(info);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}

// The reads the analysis is allowed: 10 bytes for the ID3v2 header, 3 bytes of the ID3v1 probe,
// the 131072-byte search window (or what the file has of it) and 256 bytes at the first frame.
void BM_IoFloorBoundedReads(benchmark::State& state)
{
    const auto& files = Files();
    std::vector<uint8_t> buffer(131072);
    for (auto _ : state) {
        for (const TBenchFile& file : files) {
            platform::TFile f;
            if (!f.OpenRead(file.path)) {
                state.SkipWithError("open failed");
                return;
            }
            const int64_t size = f.Size();
            benchmark::DoNotOptimize(f.ReadAt(buffer.data(), 10, 0));
            benchmark::DoNotOptimize(f.ReadAt(buffer.data(), 3, size - 128));
            benchmark::DoNotOptimize(f.ReadAt(buffer.data(), buffer.size(), file.id3v2));
            benchmark::DoNotOptimize(f.ReadAt(buffer.data(), 256, file.audioStart));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}

// The least any analysis must do: open, size, one page at the start, the ID3v1 probe, close.
void BM_IoFloorFirstPage(benchmark::State& state)
{
    const auto& files = Files();
    std::vector<uint8_t> buffer(4096);
    for (auto _ : state) {
        for (const TBenchFile& file : files) {
            platform::TFile f;
            if (!f.OpenRead(file.path)) {
                state.SkipWithError("open failed");
                return;
            }
            const int64_t size = f.Size();
            benchmark::DoNotOptimize(f.ReadAt(buffer.data(), buffer.size(), 0));
            benchmark::DoNotOptimize(f.ReadAt(buffer.data(), 3, size - 128));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}

} // namespace

BENCHMARK(BM_IoFloorBoundedReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IoFloorFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeMp3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
