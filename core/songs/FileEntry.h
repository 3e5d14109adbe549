// One MP3 file found by a scan, with the outcome of its last conversion. Shared by the window and
// the command-line front end.
#pragma once

#include "core/analysis/Mp3Info.h"

#include <cstdint>
#include <string>

enum TFileStatus : int32_t
{
    fsNone,
    fsConverted,
    fsSkipped,
    fsFailed
};

struct TFileEntry
{
    std::string FullPath;
    std::string SubFolder;
    std::string FileName;
    int64_t Size = 0;
    int64_t MTime = 0;
    TMp3Info Info;
    TFileStatus Status = fsNone;
    std::string StatusText;
    int64_t OrigSize = 0;
    int64_t NewSize = 0;
    // The predicted result of converting the file (bytes, tags and LAME header included) and the
    // encoder's seconds for it (one job), made under the settings PredictedKey names (PlanKey,
    // core/plan/Plan.h); 0 and empty while none is known. A prediction under another key than
    // the settings in force says nothing.
    int64_t PredictedSize = 0;
    float PredictedSeconds = 0;
    std::string PredictedKey;

    // OrigSize when the file was converted or skipped, else Size.
    int64_t DisplaySize() const { return OrigSize > 0 ? OrigSize : Size; }
    // -1000 for an entry without a conversion result; sorts below every real percentage.
    double SavedPercent() const
    {
        return OrigSize <= 0 ? -1000.0
                             : static_cast<double>(OrigSize - NewSize) * 100.0 /
                                   static_cast<double>(OrigSize);
    }
};

// The candidate rule: analysed and undamaged, bitrate at least minBitrate, no outcome since the
// scan. A cut-off song is converted only when chosen explicitly.
inline bool IsCandidate(const TFileEntry& entry, int32_t minBitrate)
{
    return entry.Info.valid && entry.Info.damage == mdNone && entry.Info.bitrate >= minBitrate &&
           entry.Status == fsNone;
}
