// The conversion options described once: each option's key, kind, range, default, command-line
// flag and help. The settings file, the worker's request lines and the convert command's flags
// are read and written from this table, and the Settings dialog takes its ranges from it, so that
// an option is named and bounded in one place only.
#pragma once

#include "core/util/Numbers.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The rows of the Settings dialog's radio groups, in their order.
enum TEncodeMode : int32_t
{
    emVBR, // by quality (LAME -V)
    emABR  // by average bitrate
};

enum TOutputMode : int32_t
{
    omReplace, // in place of the original
    omFolder   // into the output folder
};

// The options, in the order of the table below.
enum TOptionId : int32_t
{
    opEncodeMode,
    opVbrQuality,
    opAbrKbps,
    opAlgoQuality,
    opOutputMode,
    opOutputFolder,
    opKeepStructure,
    opBaseFolder,
    opKeepBackup,
    opMinSavingPercent,
    opPreserveDate,
    opJobs,
    opOverwriteExisting,
    opMirror,
    opMirrorPatterns,
    opMirrorPrune,
    OptionCount
};

enum TOptionKind : int32_t
{
    okInteger, // a whole number within its range
    okFlag,    // true or false
    okText,    // any bytes: the folders
    okChoice   // an enumeration's value, 0 to the last; a word in the settings file
};

// Where an option goes besides the record that holds it.
enum TOptionUse : uint32_t
{
    ouStored = 1, // the settings file
    ouSent = 2,   // the request a worker gets with each file
};

struct TOptionInfo
{
    TOptionId id;
    // The record's member, and its key in the settings file and in the worker's lines.
    std::string_view key;
    TOptionKind kind;
    uint32_t use;
    // okInteger: its bounds; okFlag: 0 to 1; okChoice: 0 to the last value; okText: none.
    TIntRange range{};
    // okInteger and okChoice: the value; okFlag: 0 or 1.
    int32_t defaultValue = 0;
    // okText: the text it starts with.
    std::string_view defaultText{};
    // The default is instead one per online processor, within the range.
    bool perProcessor = false;
    // okChoice: the settings file's word for each value, read without regard to ASCII case.
    std::array<std::string_view, 2> choiceNames{};
    // The convert command's option, empty when it has none, and the name its help gives the
    // value (none for a flag). A flag sets its option to the opposite of the default.
    std::string_view flag{};
    std::string_view valueName{};
    // The option's help: "{lo}", "{hi}" and "{default}" stand for its bounds and its default.
    std::string_view help{};
    // An option that selects a mode when given on the command line (--abr selects ABR): the
    // choice it sets, and to what. OptionCount when it selects nothing.
    TOptionId selects = OptionCount;
    int32_t selectsValue = 0;
};

inline constexpr uint32_t ouBoth = ouStored | ouSent;

// clang-format off
inline constexpr std::array<TOptionInfo, OptionCount> ConvertOptionTable = {{
    {.id = opEncodeMode, .key = "encodeMode", .kind = okChoice, .use = ouBoth,
     .range = {emVBR, emABR}, .defaultValue = emVBR, .choiceNames = {"vbr", "abr"}},
    {.id = opVbrQuality, .key = "vbrQuality", .kind = okInteger, .use = ouBoth,
     .range = {0, 9}, .defaultValue = 5, .flag = "--vbr", .valueName = "Q",
     .help = "Encode as VBR of quality Q, {lo} (best) to {hi} (smallest), as LAME's -V; the "
             "default is {default}",
     .selects = opEncodeMode, .selectsValue = emVBR},
    {.id = opAbrKbps, .key = "abrKbps", .kind = okInteger, .use = ouBoth,
     .range = {32, 320}, .defaultValue = 192, .flag = "--abr", .valueName = "KBPS",
     .help = "Encode as ABR with the average bitrate KBPS, {lo} to {hi}; excludes --vbr",
     .selects = opEncodeMode, .selectsValue = emABR},
    {.id = opAlgoQuality, .key = "algoQuality", .kind = okInteger, .use = ouBoth,
     .range = {0, 9}, .defaultValue = 2, .flag = "--quality", .valueName = "Q",
     .help = "LAME's algorithm quality, {lo} (best, slowest) to {hi} (fastest); the default is "
             "{default}"},
    {.id = opOutputMode, .key = "outputMode", .kind = okChoice, .use = ouBoth,
     .range = {omReplace, omFolder}, .defaultValue = omReplace,
     .choiceNames = {"replace", "folder"}},
    {.id = opOutputFolder, .key = "outputFolder", .kind = okText, .use = ouBoth,
     .flag = "--output-folder", .valueName = "DIR",
     .help = "Write the results below DIR and leave the originals untouched",
     .selects = opOutputMode, .selectsValue = omFolder},
    {.id = opKeepStructure, .key = "keepStructure", .kind = okFlag, .use = ouBoth,
     .range = {0, 1}, .defaultValue = 1, .flag = "--flat",
     .help = "Put every result directly into the output folder, without subfolders"},
    // The scanned folder: each run sets it, so it is never stored.
    {.id = opBaseFolder, .key = "baseFolder", .kind = okText, .use = ouSent,
     .flag = "--base", .valueName = "FOLDER",
     .help = "The folder whose subfolders the results keep below the output folder"},
    {.id = opKeepBackup, .key = "keepBackup", .kind = okFlag, .use = ouBoth,
     .range = {0, 1}, .defaultValue = 0, .flag = "--backup",
     .help = "When replacing in place, keep each original as NAME.bak"},
    {.id = opMinSavingPercent, .key = "minSavingPercent", .kind = okInteger, .use = ouBoth,
     .range = {0, 90}, .defaultValue = 5, .flag = "--min-saving", .valueName = "P",
     .help = "When replacing in place, keep the original unless the result is at least P "
             "percent smaller, {lo} to {hi}; the default is {default}"},
    {.id = opPreserveDate, .key = "preserveDate", .kind = okFlag, .use = ouBoth,
     .range = {0, 1}, .defaultValue = 1, .flag = "--no-preserve-date",
     .help = "Give the results the time of the conversion, not the original's modification "
             "time"},
    // How many files a run converts at once: a matter of the run, not of each file's
    // conversion, so no worker is told it.
    {.id = opJobs, .key = "jobs", .kind = okInteger, .use = ouStored,
     .range = {1, 64}, .perProcessor = true, .flag = "--jobs", .valueName = "N",
     .help = "Convert N files at once, each in a worker process of its own, {lo} to {hi}; {lo} "
             "converts in this process; the default is one per processor ({default} here)"},
    {.id = opOverwriteExisting, .key = "overwriteExisting", .kind = okFlag, .use = ouBoth,
     .range = {0, 1}, .defaultValue = 0, .flag = "--overwrite",
     .help = "Replace a file already at a result's place in the output folder (without it, "
             "such a file stays and the song is skipped)"},
    // The window's output-folder run as a mirror of the whole scanned folder; matters of the
    // run, which the mirror command takes as its own options.
    {.id = opMirror, .key = "mirror", .kind = okFlag, .use = ouStored,
     .range = {0, 1}, .defaultValue = 0},
    {.id = opMirrorPatterns, .key = "mirrorPatterns", .kind = okText, .use = ouStored,
     .defaultText = "*.jpg;*.jpeg;*.png;*.gif;*.webp;*.bmp;*.pdf;*.txt;*.cue;*.m3u;*.m3u8;*.nfo"},
    {.id = opMirrorPrune, .key = "mirrorPrune", .kind = okFlag, .use = ouStored,
     .range = {0, 1}, .defaultValue = 0},
}};
// clang-format on

constexpr const TOptionInfo& OptionInfo(TOptionId id)
{
    return ConvertOptionTable[id];
}

// The fixed default of an option (the records' members start from these).
constexpr int32_t DefaultOf(TOptionId id)
{
    return ConvertOptionTable[id].defaultValue;
}

namespace convert_options_detail {

constexpr bool TableIsSound()
{
    for (size_t i = 0; i < ConvertOptionTable.size(); ++i) {
        const TOptionInfo& row = ConvertOptionTable[i];
        const bool numeric = row.kind != okText;
        if (row.id != static_cast<TOptionId>(i) || row.key.empty() ||
            (numeric && !row.perProcessor && !row.range.Contains(row.defaultValue)) ||
            (row.kind == okFlag && (row.range.lo != 0 || row.range.hi != 1)) ||
            (row.kind == okChoice && (row.range.lo != 0 || row.range.hi != 1)) ||
            (row.kind == okFlag && !row.valueName.empty()) ||
            (row.kind != okText && !row.defaultText.empty()) ||
            (!row.flag.empty() && row.help.empty()) ||
            (row.selects != OptionCount && ConvertOptionTable[row.selects].kind != okChoice)) {
            return false;
        }
    }
    return true;
}
static_assert(TableIsSound(), "every row in its place, its default in its range");

} // namespace convert_options_detail

struct TConvertOptions;
struct TRunOptions;

// The default of an option, the machine's where it has one.
int32_t OptionDefault(const TOptionInfo& row);
// How many conversions a run makes at once unless told: one per online processor, within range.
int32_t DefaultJobs();

// An option's value in a record as a number: an integer as it is, a flag 0 or 1, a choice its
// enumeration value. For texts, and for the jobs of a record without them, 0.
int32_t NumberOf(const TConvertOptions& options, TOptionId id);
int32_t NumberOf(const TRunOptions& options, TOptionId id);
// Sets an option that NumberOf reads; a flag takes any value but 0 as true.
void SetNumber(TConvertOptions& options, TOptionId id, int32_t value);
void SetNumber(TRunOptions& options, TOptionId id, int32_t value);
// A text option of a record; for any other option an empty text, and setting it does nothing.
const std::string& TextOf(const TConvertOptions& options, TOptionId id);
const std::string& TextOf(const TRunOptions& options, TOptionId id);
void SetText(TConvertOptions& options, TOptionId id, std::string value);
void SetText(TRunOptions& options, TOptionId id, std::string value);

// The option's help with its bounds and default filled in.
std::string OptionHelp(const TOptionInfo& row);

// Whether options that came from outside (a worker's request) are fit to convert with: every
// number within its range, no text holding a NUL byte (the system would cut the name there and
// act on another file), a folder when results go to one. Otherwise false with the first problem,
// naming the option's key: "\"vbrQuality\" out of range".
bool ValidateConvertOptions(const TConvertOptions& options, std::string& problem);
