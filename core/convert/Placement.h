// Where a converted file goes and how it takes its place: temporary file, working names and
// renames that never replace an existing file. Also the file-time helpers of the converter.
#pragma once

#include "core/convert/ConvertTypes.h"
#include "core/platform/Platform.h"

#include <cstdint>
#include <string>

std::string BuildTargetPath(const std::string& fileName, const TConvertOptions& options);
bool SameFilePath(const std::string& a, const std::string& b);
// Moves tempPath to targetPath. On failure errorText holds the reason and tempPath still exists.
bool PlaceConvertedFile(const std::string& tempPath, const std::string& targetPath, bool keepBackup,
                        std::string& errorText);

bool GetFileSizeAndTime(const std::string& fileName, int64_t& size, int64_t& mtimeMs);
bool SetFileModifiedTime(const std::string& fileName, int64_t mtimeMs);
// The local calendar time (year down to millisecond) of a UTC instant; the UTC calendar time
// when the local conversion fails. The window formats it.
platform::TCalendarTime UnixMsToLocalDateTime(int64_t mtimeMs);
