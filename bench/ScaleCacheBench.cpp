// The scan cache at scale, beside its floors, on a cache file that a scan wrote:
// - reading the file whole (the I/O floor);
// - reading it and parsing every line with simdjson's on-demand API, every member's value taken
//   (the parse floor);
// - TScanCache::Load; a Save of the whole cache; an end-of-run save after a few entries changed.
// Each as MB/s of the file and the time, best of a few runs.
//
//   ScaleCacheBench CACHE.ndjson [runs]
#include "core/analysis/Mp3Info.h"
#include "core/cache/ScanCache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <simdjson.h>
#include <string>
#include <vector>

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ReadWhole(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fseek(file, 0, SEEK_END);
        text.resize(static_cast<size_t>(std::max(std::ftell(file), 0L)));
        std::fseek(file, 0, SEEK_SET);
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
    }
    return text;
}

// Every value of every line taken as its type, so that nothing is skipped unparsed.
uint64_t ParseOnDemand(const std::string& path)
{
    const simdjson::padded_string text = simdjson::padded_string::load(path).value();
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document_stream docs;
    if (parser.iterate_many(text, 1 << 20).get(docs) != simdjson::SUCCESS) {
        return 0;
    }
    uint64_t sum = 0;
    for (auto doc : docs) {
        simdjson::ondemand::object object;
        if (doc.get_object().get(object) != simdjson::SUCCESS) {
            continue;
        }
        for (auto field : object) {
            std::string_view key = field.unescaped_key().value_unsafe();
            sum += key.size();
            simdjson::ondemand::value value = field.value().value_unsafe();
            switch (value.type().value_unsafe()) {
            case simdjson::ondemand::json_type::string:
                sum += value.get_string().value_unsafe().size();
                break;
            case simdjson::ondemand::json_type::number:
                sum += static_cast<uint64_t>(value.get_int64().value_unsafe());
                break;
            case simdjson::ondemand::json_type::boolean:
                sum += value.get_bool().value_unsafe() ? 1 : 0;
                break;
            default:
                break;
            }
        }
    }
    return sum;
}

template <typename F> double Best(int runs, F run)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = Now();
        run();
        best = std::min(best, Now() - start);
    }
    return best;
}

void Report(const char* what, double seconds, double megabytes, double floor)
{
    std::printf("%-34s %7.3f s %8.0f MB/s", what, seconds, megabytes / seconds);
    if (floor > 0) {
        std::printf("  %.2fx the parse floor", seconds / floor);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CACHE.ndjson [runs]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const double megabytes = static_cast<double>(ReadWhole(path).size()) / 1e6;
    std::printf("cache file %.1f MB\n", megabytes);

    uint64_t sink = 0;
    Report("read whole", Best(runs, [&] { sink += ReadWhole(path).size(); }), megabytes, 0);
    const double floor = Best(runs, [&] { sink += ParseOnDemand(path); });
    Report("simdjson on-demand, every value", floor, megabytes, 0);
    TScanCache cache;
    Report("TScanCache::Load", Best(runs, [&] { cache.Load(path); }), megabytes, floor);
    std::printf("entries %d\n", cache.Count());

    const std::string copy = path + ".bench-copy";
    std::string error;
    // Each run saves to a name of its own: a second save to the same file would find nothing
    // changed there and only append, which is the next figure's case, not this one.
    int wholeRun = 0;
    Report("Save, whole cache",
           Best(runs,
                [&] {
                    const std::string target = copy + "." + std::to_string(wholeRun++);
                    if (!cache.Save(target, error)) {
                        std::fprintf(stderr, "save failed: %s\n", error.c_str());
                    }
                    std::remove(target.c_str());
                }),
           megabytes, 0);
    if (!cache.Save(copy, error)) {
        std::fprintf(stderr, "save failed: %s\n", error.c_str());
    }
    // The end of a run that analysed a few new files: a hundred entries changed.
    TScanCache changed;
    changed.Load(copy);
    int changedRun = 0;
    Report("Save after 100 entries changed",
           Best(runs,
                [&] {
                    TMp3Info info;
                    info.valid = true;
                    info.mpeg = 1;
                    info.mode = mmCBR;
                    info.bitrate = 320;
                    // New sizes every run, so that each run has a hundred changes to save.
                    ++changedRun;
                    for (int i = 0; i < 100; ++i) {
                        changed.Store("/bench/changed/" + std::to_string(i) + ".mp3",
                                      1000 * changedRun + i, 1, info);
                    }
                    if (!changed.Save(copy, error)) {
                        std::fprintf(stderr, "save failed: %s\n", error.c_str());
                    }
                }),
           megabytes, 0);
    std::remove(copy.c_str());
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
    return 0;
}
