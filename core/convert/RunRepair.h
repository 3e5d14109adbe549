// The repair a run of conversions makes before its first file: a song that an interrupted run left
// only as NAME.~old or NAME.bak is named by no list of files ("DIR/*.mp3" no longer matches it),
// and the working files of a run killed whole lie beside songs that still exist, so the songs'
// own look before each conversion would miss both. Every folder the run touches is put right
// once instead, as a scan would.
#pragma once

#include "core/convert/ConvertTypes.h"
#include "core/songs/Repair.h"

#include <string>
#include <vector>

// Repairs the leftovers in the folders of files, of the songs their links lead to, and (into an
// output folder) of their targets, each folder once, logging one line per repair.
void RepairBeforeRun(const std::vector<std::string>& files, const TConvertOptions& options,
                     const TRepairLog& log);
