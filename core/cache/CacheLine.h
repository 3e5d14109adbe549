// One line of the scan cache file: an entry read from its JSON text, and an entry written as one.
#pragma once

#include "core/cache/ScanCache.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class TFile;
}
namespace simdjson::dom {
class parser;
}

// Version 2 keeps what the headers promise and the damage found; a file's entries saved by version
// 1 lack them, so a damaged song would pass for whole: they are analysed once more instead.
inline constexpr int32_t CacheVersion = 2;
inline constexpr std::string_view CacheFormatName = "Vellumtrack-scancache";
inline constexpr std::string_view CacheHeaderLine =
    "{ \"format\" : \"Vellumtrack-scancache\", \"version\" : 2 }";

// A prediction as a line holds it: "plans" : { "V5q2" : { "size" : 3145728, "encodeMs" : 2150 } }.
struct TLinePrediction
{
    std::string_view key;
    int64_t size = 0;
    float seconds = 0;
};

// One line's entry, its texts still in the reader's buffer.
struct TCacheLine
{
    std::string_view path;
    std::string_view error;
    std::string_view encoder;
    bool hasError = false;
    int64_t size = 0;
    int64_t mtime = 0;
    TCachedInfo info;
    // At most MaxPredictionsPerFile, in the line's order (oldest first).
    std::vector<TLinePrediction> predictions;
};

enum TLineKind : int32_t
{
    lkBlank,     // nothing but blanks
    lkMalformed, // not JSON
    lkNoEntry,   // JSON, but no entry object (the header line among them)
    lkEntry
};

// Reads entry lines; one parser serves every line of a file.
class TCacheLineReader
{
public:
    TCacheLineReader();
    ~TCacheLineReader();
    TCacheLineReader(const TCacheLineReader&) = delete;
    TCacheLineReader& operator=(const TCacheLineReader&) = delete;

    // line must stay readable for the parser's padding beyond length (ParseCacheFile sees to it);
    // entry's texts point into it.
    TLineKind Read(const char* line, size_t length, TCacheLine& entry);

    // The version of a header line of this program's cache; 0 for any other line.
    int32_t HeaderVersion(const char* line, size_t length);

private:
    std::unique_ptr<simdjson::dom::parser> parser_;
};

// The entry lines of a stretch of a cache file, parsed, in the file's order; their texts point
// into the stretch's own buffers.
struct TParsedChunk
{
    std::vector<TCacheLine> entries;
    // Lines that are not JSON.
    size_t malformed = 0;
    // HeaderVersion of the file's first line, in the first stretch only.
    int32_t headerVersion = 0;
    // The file's text, and copies of texts the parser unescaped.
    std::string text;
    std::deque<std::string> unescaped;
};

// Reads file in stretches of whole lines (a line ends at CR LF, LF or CR), parses them on worker
// threads and hands each stretch to take in the file's order, on the calling thread. A few
// stretches are in flight at most, so a large cache costs no memory of its own size. False when
// reading fails.
bool ParseCacheFile(platform::TFile& file, const std::function<void(TParsedChunk&)>& take);

// Appends an entry as one line, CR LF included; texts resolves the text indexes of info and
// predictions (null for none).
void AppendCacheLine(std::string& out, std::string_view path, int64_t size, int64_t mtime,
                     const TCachedInfo& info, const TPredictionList* predictions,
                     const std::vector<std::string_view>& texts);
