// How a converted file takes a song's place: temporary file, working names and
// renames that never replace an existing file. Also the file-time helpers of the converter.
#pragma once

#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

bool SameFilePath(const std::string& a, const std::string& b);
// True when target, normalised, lies inside folder (below it, not the folder itself).
bool LiesInsideFolder(const std::string& target, const std::string& folder);
// NormalizedAbsolutePath against the current folder.
std::string NormalizedAbsolute(const std::string& path);

// ---- Working names ----------------------------------------------------------------------------
// A conversion writes its result to a working file of a name of its own, in the final folder:
// ".vt" + 16 hex digits of the final file name's hash + "-" + 8 random letters or digits +
// ".tmp~". Fixed in length (33 bytes), so that a song of the longest name still converts, and
// tied to its song by the hash, so that a repair can tell whose leftover it is.
constexpr std::string_view WorkingFileSuffix = ".tmp~";
constexpr std::string_view BackupSuffix = ".bak";
constexpr std::string_view AsideSuffix = ".~old";
// ".vt<hash>-": the part of a working name before its random part.
std::string WorkingFilePrefix(std::string_view finalFileName);
bool IsWorkingFileName(std::string_view name);
bool IsWorkingFileFor(std::string_view name, std::string_view finalFileName);

// ---- Placing ----------------------------------------------------------------------------------
struct TPlaceRequest
{
    std::string tempPath;
    // The working file as this process made it: placement refuses a file that stands at the
    // working name but is not this one.
    uint64_t tempDevice = 0;
    uint64_t tempInode = 0;
    std::string targetPath;
    bool keepBackup = false;
    // False: a file already at the target stays and nothing is placed (prTargetExists).
    bool replaceExisting = true;
    // Lock the file at the target while it is swapped out, so that no other conversion or repair
    // moves it meanwhile (an output folder; in place the caller holds the source's lock).
    bool lockTarget = false;
    // Asked once the working file is on disk, right before the first rename: true leaves
    // everything as it was (prStopped). Once the renames have begun they are completed.
    std::function<bool()> stopRequested;
};

enum TPlaceOutcome : int32_t
{
    prPlaced,
    prTargetExists,
    prStopped,
    prFailed
};

struct TPlaceResult
{
    TPlaceOutcome outcome = prFailed;
    // A backup was wanted, but the one from an earlier conversion was kept.
    bool keptEarlierBackup = false;
    std::string errorText;
};

// Moves the working file to the target through renames that never replace a file. The file at the
// target steps aside to ".bak" (a backup wanted and none there yet) or ".~old" (deleted last).
// Where the ".~old" name would be too long for the file system, the two files are exchanged in one
// step instead; a backup wanted where none can be named fails before anything moves. On failure
// or a stop the working file still exists and the target is as it was.
TPlaceResult PlaceFile(const TPlaceRequest& request);
// PlaceFile for a working file identified by what now stands at tempPath, replacing any target.
bool PlaceConvertedFile(const std::string& tempPath, const std::string& targetPath, bool keepBackup,
                        std::string& errorText);
// False when a backup beside path (path + ".bak") cannot be named on its file system: the name
// would be too long.
bool BackupNameFits(const std::string& path);
// The system's reason at the end of a platform error text ("cannot ... : reason").
std::string ReasonOf(const std::string& errorText);

bool GetFileSizeAndTime(const std::string& fileName, int64_t& size, int64_t& mtimeMs);
bool SetFileModifiedTime(const std::string& fileName, int64_t mtimeMs);
// The local calendar time (year down to millisecond) of a UTC instant; the UTC calendar time
// when the local conversion fails. The window formats it.
platform::TCalendarTime UnixMsToLocalDateTime(int64_t mtimeMs);
