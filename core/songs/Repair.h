// Puts right what an interrupted conversion (a crash, a kill, a power cut between two renames)
// left beside a song, before a folder is listed or a song converted. Only names this program can
// have left are touched, and only with the proof that a conversion of that song left them: one of
// its working files or swap markers beside them, which carry a hash of the song's name
// (Placement.h, SwapMarker.h).
//   NAME.~old without NAME, with proof   -> renamed back to NAME
//   NAME.bak without NAME, with proof    -> renamed back to NAME (a lone .bak may be the user's
//   wish) NAME.~old beside NAME, with a marker -> deleted (the swap had finished) working files and
//   markers of ours    -> deleted, unless a repair they prove could not be made
// Anything else (NAME.~old beside NAME with no marker, a lone NAME.~old, notes.txt.~old) is left
// as it is, silently. A file that another conversion holds locked is left alone: that conversion
// is still running.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

using TRepairLog = std::function<void(const std::string& line)>;

// The names a repair looks at: "*.~old", "*.bak", working files and swap markers.
bool IsLeftoverName(std::string_view name);

// Repairs the leftovers among names, entries of folder (which ends in a delimiter), logging one
// line per repair. Returns the names of the songs put back under their own name.
std::vector<std::string> RepairLeftovers(const std::string& folder,
                                         const std::vector<std::string>& names,
                                         const TRepairLog& log);

// Lists folder (not its subfolders) and repairs its leftovers. An unreadable folder is left as it
// is; an empty folder is the current one. Returns the names of the songs put back.
std::vector<std::string> RepairFolder(const std::string& folder, const TRepairLog& log);

// The song a path names: the path itself, or for a symbolic link the file it leads to, in that
// file's own folder, also when nothing stands there now (the song may be aside under another
// name). A link that cannot be followed gives the path itself.
std::string ResolveSongPath(const std::string& path);

// Repairs what concerns the one song at path, a link's target for a link (its ".~old", its ".bak"
// and the working files and markers that prove them).
void RepairSong(const std::string& path, const TRepairLog& log);
// The same for the file at path itself, a link included: where a swap replaces whatever stands at
// a name (a file in an output folder).
void RepairSwapAt(const std::string& path, const TRepairLog& log);

// Repairs what a conversion that ended without placing its result (its process died) left behind,
// known by the working file it had announced: that file's song is put back where the swap had
// moved it, and the working file goes. A path that is no working file of ours is left alone.
void RepairAfterWorkingFile(const std::string& workingPath, const TRepairLog& log);

// True when the song at path (a link's target for a link) has a backup (its name + ".bak").
bool HasBackup(const std::string& path);
// Puts the backup of the song at path (a link's target for a link) back under its name, through
// the same renames that never replace a file: the converted file steps aside to ".~old" and is
// deleted last. Empty text on success, else the reason ("no backup of PATH", "the backup is a
// link", ...).
std::string RestoreFromBackup(const std::string& path, const TRepairLog& log);
// "Restored PATH from its backup".
std::string RestoredLine(const std::string& path);
