// Puts right what an interrupted conversion (a crash, a kill, a power cut between two renames)
// left beside a song, before a folder is listed or a song converted:
//   NAME.~old without NAME          -> renamed back to NAME
//   NAME.bak without NAME, beside a working file for NAME (the swap was under way)
//                                   -> renamed back to NAME (a lone .bak may be the user's wish)
//   NAME.~old beside NAME           -> deleted (the swap had finished)
//   working files of ours           -> deleted
// A file that another conversion holds locked is left alone: that conversion is still running.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

using TRepairLog = std::function<void(const std::string& line)>;

// The names a repair looks at: "*.~old", "*.bak" and working files.
bool IsLeftoverName(std::string_view name);

// Repairs the leftovers among names, entries of folder (which ends in a delimiter), logging one
// line per repair. Returns the names of the songs put back under their own name.
std::vector<std::string> RepairLeftovers(const std::string& folder,
                                         const std::vector<std::string>& names,
                                         const TRepairLog& log);

// Repairs what concerns the one song at path (its ".~old", its ".bak" and its working files).
void RepairSong(const std::string& path, const TRepairLog& log);

// True when the song at path has a backup (path + ".bak").
bool HasBackup(const std::string& path);
// Puts the backup of the song at path back under its name, through the same renames that never
// replace a file: the converted file steps aside to ".~old" and is deleted last. Empty text on
// success, else the reason ("no backup of PATH", ...).
std::string RestoreFromBackup(const std::string& path, const TRepairLog& log);
// "Restored PATH from its backup".
std::string RestoredLine(const std::string& path);
