// One MP3 file found by a scan, with the outcome of its last conversion. Shared by the window and
// the command-line front end.
#pragma once

#include "core/analysis/Mp3Info.h"

#include <cstdint>
#include <string>
#include <string_view>

enum TFileStatus : uint8_t
{
    fsNone,
    fsConverted,
    fsSkipped,
    fsFailed
};

// The settings key a prediction was made under (PlanKey, core/plan/Plan.h). A collection holds
// one or a few distinct keys, so every entry refers to one shared copy of its key's text instead
// of carrying its own; the copies live as long as the process.
class TSettingsKey
{
public:
    TSettingsKey() = default;
    TSettingsKey(std::string_view text) { *this = text; }
    TSettingsKey& operator=(std::string_view text);
    const std::string& str() const { return text_ != nullptr ? *text_ : Empty(); }
    operator const std::string&() const { return str(); }
    bool empty() const { return text_ == nullptr; }
    void clear() { text_ = nullptr; }
    // Shared copies make equal keys the same pointer.
    friend bool operator==(const TSettingsKey& a, const TSettingsKey& b)
    {
        return a.text_ == b.text_;
    }
    friend bool operator==(const TSettingsKey& a, std::string_view b) { return a.str() == b; }

private:
    static const std::string& Empty();
    const std::string* text_ = nullptr;
};

struct TFileEntry
{
    // The path is kept once: the file name and the subfolder are parts of it.
    std::string FullPath;
    int64_t Size = 0;
    int64_t MTime = 0;
    TMp3Info Info;
    std::string StatusText;
    int64_t OrigSize = 0;
    int64_t NewSize = 0;
    // The predicted result of converting the file (bytes, tags and LAME header included) and the
    // encoder's seconds for it (one job), made under the settings PredictedKey names (PlanKey,
    // core/plan/Plan.h); 0 and empty while none is known. A prediction under another key than
    // the settings in force says nothing.
    int64_t PredictedSize = 0;
    float PredictedSeconds = 0;
    TFileStatus Status = fsNone;
    TSettingsKey PredictedKey;

    // Sets the path of a file found below a scanned folder whose own text is folderLength bytes
    // of path (the delimiter after it is not counted).
    void SetPath(std::string path, size_t folderLength);
    // The file's name: the path after its last delimiter (or a drive's colon).
    std::string_view FileName() const;
    // The folders between the scanned folder and the file, delimiters as in the path; empty for a
    // file directly in the scanned folder or an entry made without SetPath.
    std::string_view SubFolder() const;

    // OrigSize when the file was converted or skipped, else Size.
    int64_t DisplaySize() const { return OrigSize > 0 ? OrigSize : Size; }
    // -1000 for an entry without a conversion result; sorts below every real percentage.
    double SavedPercent() const
    {
        return OrigSize <= 0 ? -1000.0
                             : static_cast<double>(OrigSize - NewSize) * 100.0 /
                                   static_cast<double>(OrigSize);
    }

private:
    // Where SubFolder starts in FullPath; NoFolder when it is empty.
    static constexpr uint32_t NoFolder = UINT32_MAX;
    uint32_t folderStart_ = NoFolder;
};

// The candidate rule: analysed and undamaged, bitrate at least minBitrate, no outcome since the
// scan. A cut-off song is converted only when chosen explicitly.
inline bool IsCandidate(const TFileEntry& entry, int32_t minBitrate)
{
    return entry.Info.valid && entry.Info.damage == mdNone && entry.Info.bitrate >= minBitrate &&
           entry.Status == fsNone;
}
