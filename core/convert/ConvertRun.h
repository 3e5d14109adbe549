// What one run of conversions knows across its files. Every source of the run is known before any
// work starts, so that
// - one file named twice (directly or through a link) is converted once;
// - a result never takes the place of a file that is itself a source of the run;
// - of two sources with one final path, the later one waits for the earlier one's outcome and is
//   refused only when that one was written, so that the files written and every file's outcome
//   are the same whatever the number of conversions at once.
// Shared by the window's batch driver and vellumtrack-cli.
#pragma once

#include "core/convert/ConvertTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TConvertRun
{
public:
    // A run over files, in this order: the earlier of two files wins.
    TConvertRun(TConvertOptions options, std::vector<std::string> files);

    const TConvertOptions& Options() const { return options_; }
    size_t Count() const { return files_.size(); }
    const std::string& File(size_t index) const { return files_[index]; }

    enum TAdmission : int32_t
    {
        adConvert, // convert it now; its outcome goes to Record
        adDecided, // it ends without a conversion, with the outcome given
        adWait     // an earlier file of the run with the same final path has no outcome yet
    };
    // What becomes of the file at index now.
    TAdmission Admit(size_t index, TConvertResult& outcome);
    // The outcome of a file admitted for conversion; one that waited for it may now go on.
    void Record(size_t index, const TConvertResult& result);

    // Hands out the files in the run's order: the index of the next file to convert now, or
    // nothing when every file left waits for one in work, or none is left. Files that end without
    // a conversion are appended to decided (index and outcome) on the way.
    std::optional<size_t> Next(std::vector<std::pair<size_t, TConvertResult>>& decided);
    // True when no file is left to hand out or waiting.
    bool HandedOut() const { return first_ >= files_.size(); }
    // The files not handed out, in order; they count as decided from now on (a run that cannot
    // go on fails them).
    std::vector<size_t> TakeRemaining();

    // Admit, ConvertFile and Record in one, for a run that converts its files one at a time in
    // their order (nothing ever waits there).
    TConvertResult Convert(size_t index, const TConvertProgress& progress);

private:
    enum TFileState : int32_t
    {
        fsPending,
        fsRunning,
        fsDone
    };
    struct TFile
    {
        TFileState state = fsPending;
        // The first outcome fixed before any work: named twice, or a result onto another song.
        std::optional<TConvertResult> early;
        // Index of the shared final path in groups_ (output folder only).
        std::optional<size_t> group;
    };
    // The files of one final path, in run order.
    struct TGroup
    {
        std::string target;
        std::vector<size_t> members;
        size_t open = 0; // members before it have their outcome
        bool written = false;
    };

    void Decide(size_t index);

    TConvertOptions options_;
    std::vector<std::string> files_;
    std::vector<TFile> state_;
    std::vector<TGroup> groups_;
    size_t first_ = 0; // files before it are handed out or decided
};
