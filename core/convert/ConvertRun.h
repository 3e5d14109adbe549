// What one run of conversions remembers across its files: the songs it took and the targets it
// wrote, so that one file named twice (directly or through a link) is converted once and two
// sources never end on one target. Shared by the window's batch driver and vellumtrack-cli.
#pragma once

#include "core/convert/ConvertTypes.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

class TConvertRun
{
public:
    explicit TConvertRun(TConvertOptions options) : options_(std::move(options)) {}

    const TConvertOptions& Options() const { return options_; }

    // The outcome that ends fileName before any conversion, when the run has seen it already or
    // its target was written (or is being written) by an earlier file of the run; nothing when
    // it may be converted. Remembers the song as taken and its target as claimed, so that files
    // converted at the same time in several workers obey the same rules.
    std::optional<TConvertResult> Admit(const std::string& fileName);
    // The outcome of an admitted file: the target stays claimed only when it was written.
    void Record(const std::string& fileName, const TConvertResult& result);

    // Admit, ConvertFile and Record in one.
    TConvertResult Convert(const std::string& fileName, const TConvertProgress& progress);

private:
    TConvertOptions options_;
    std::set<std::pair<uint64_t, uint64_t>> songs_; // device and inode
    std::set<std::string> paths_;                   // keys of the songs' real paths
    std::set<std::string> written_;                 // keys of the targets written or claimed
};
