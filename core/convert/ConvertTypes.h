// The records that travel into and out of a conversion.
#pragma once

#include "core/convert/ConvertOptions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How each file is converted and where its result goes; ConvertOptionTable describes every
// member.
struct TConvertOptions
{
    TEncodeMode encodeMode = static_cast<TEncodeMode>(DefaultOf(opEncodeMode));
    int32_t vbrQuality = DefaultOf(opVbrQuality); // 0 best .. 9 smallest
    int32_t abrKbps = DefaultOf(opAbrKbps);
    int32_t algoQuality = DefaultOf(opAlgoQuality); // 0 best .. 9 fastest
    TOutputMode outputMode = static_cast<TOutputMode>(DefaultOf(opOutputMode));
    std::string outputFolder;
    bool keepStructure = DefaultOf(opKeepStructure) != 0;
    std::string baseFolder; // the scanned folder; set by the caller
    bool keepBackup = DefaultOf(opKeepBackup) != 0;
    int32_t minSavingPercent = DefaultOf(opMinSavingPercent);
    bool preserveDate = DefaultOf(opPreserveDate) != 0;
    // Into the output folder, replace a file already at the final path (through ".~old");
    // otherwise such a file stays and the source is skipped.
    bool overwriteExisting = DefaultOf(opOverwriteExisting) != 0;

    bool operator==(const TConvertOptions&) const = default;
};

TConvertOptions DefaultConvertOptions();

// What a batch run is given: the options of each file's conversion, and how many files it
// converts at once (each in a worker process of its own when more than one).
struct TRunOptions : TConvertOptions
{
    int32_t jobs = DefaultJobs();
    // An output-folder run makes the output folder a mirror of the whole scanned folder: the
    // other songs and the files these patterns pick copied too; with prune, files the mirror
    // wrote whose source is gone deleted.
    bool mirror = DefaultOf(opMirror) != 0;
    std::string mirrorPatterns = std::string(OptionInfo(opMirrorPatterns).defaultText);
    bool mirrorPrune = DefaultOf(opMirrorPrune) != 0;

    bool operator==(const TRunOptions&) const = default;
};

enum TConvertStatus : int32_t
{
    csConverted,
    csSkipped,
    csCancelled,
    csFailed
};

// The tag blocks a receipt accounts for, in the order of its texts.
enum TTagBlock : int32_t
{
    tbId3v2,
    tbId3v1,
    tbApe,
    tbLyrics3
};

// Indexed by TTagBlock: the names receipts and reports give the blocks.
constexpr std::array<const char*, 4> TagBlockNames = {"ID3v2", "ID3v1", "APEv2", "Lyrics3"};
static_assert(TagBlockNames.size() == tbLyrics3 + 1);

struct TConvertResult
{
    TConvertStatus status = csFailed;
    std::string message;
    std::string outputPath;
    int64_t oldSize = 0;
    int64_t newSize = 0;
    // What LAME complained about while converting (damaged frames, resyncs): how many messages,
    // and the first one's text. Set for every outcome once decoding began.
    int32_t decoderWarnings = 0;
    std::string firstDecoderWarning;
    // A backup was wanted, but an earlier one was there and was kept instead.
    bool keptEarlierBackup = false;
    // Converted although a stop was asked for: it came once the renames had begun, and those
    // are always completed.
    bool stopCameDuringSwap = false;
    // The working file the result was written to (empty when none was made).
    std::string workingPath;
    // Leftovers of interrupted conversions put right before this one, one log line each.
    std::vector<std::string> repairs;

    // The receipt of a result that passed its check before it took its place (empty otherwise):
    // samples per channel of the song in source and result, one text per tag block in the order
    // of TagBlockNames ("identical", "absent", "rewritten: iTunSMPB"), the fields changed on
    // purpose, and the fields kept as they are though they describe the source's audio.
    int64_t sourceSamples = 0;
    int64_t resultSamples = 0;
    std::vector<std::string> tags;
    std::vector<std::string> rewritten;
    std::vector<std::string> describesSource;
    // The name the replaced song was kept under, when a backup was made.
    std::string backupPath;
};

// Called after every input block: done = bytes of the source read so far, total = its size.
// Setting cancel to true stops the conversion after that block.
// It is called again, with done = total, once the result is on disk and right before the first
// rename, so that a stop arriving while the result is flushed still leaves the song untouched; and
// once more after the result took its place, where cancel only tells that a stop came during the
// swap (the renames are completed once begun).
using TConvertProgress = std::function<void(int64_t done, int64_t total, bool& cancel)>;

// Told the name of the working file as soon as the conversion has made it (its name has a random
// part), before anything is written to it, so that the parent of a worker process can remove it
// should that process die in the middle of the file.
using TWorkingFileNotice = std::function<void(const std::string& path)>;
