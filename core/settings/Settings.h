// The settings model and its JSON configuration file.
#pragma once

#include "core/convert/ConvertTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A monitor's full bounds, handed in by the window (the CLI passes none: see Load).
struct TMonitorRect
{
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// The ranges integer settings are clamped to when the file is read (those of the conversion
// options are in ConvertOptionTable). The Settings dialog and the command line offer the same
// ranges, so that nothing typed there is out of range.
constexpr TIntRange MinBitrateRange = {32, 320};
// A column narrower than this could no longer be found to be widened again.
constexpr TIntRange ColumnWidthRange = {16, 4000};
constexpr TIntRange LogHeightRange = {40, 10000};
// More widths than the list could ever have columns are not read.
constexpr size_t MaxColumnWidths = 32;

struct TfrmMainSettings
{
    int32_t x = 80;
    int32_t y = 80;
    int32_t width = 1200;
    int32_t height = 600;
    bool maximized = false;
    // The file list's column widths in column order; empty keeps the list's own widths.
    std::vector<int32_t> columnWidths;
    // The height of the log pane below the list, which places the divider between the two.
    int32_t logHeight = 90;
};

struct TGeneralSettings
{
    std::vector<std::string> folders; // most recent first, at most 15
    bool recursive = true;
    bool candidatesOnly = true;
    std::string lamePath;
    int32_t sortColumn = 0;
    bool sortDescending = false;

    void AddFolder(const std::string& folder);
};

struct TScanSettings
{
    int32_t minBitrate = 256;
    // Names starting with a dot are listed too.
    bool showHidden = false;
};

// The conversion settings are a run's options themselves, defaults included, so that the two
// never drift apart; baseFolder is the one option that is no setting (each scan sets it) and is
// never stored.
struct TConvertSettings : TRunOptions
{
    // The options for a conversion: these settings with baseFolder empty, for the caller to set.
    void ToConvertOptions(TConvertOptions& options) const;
};

class TAppSettings
{
public:
    // Locates the configuration file beside the program, or in the per-user folder.
    TAppSettings();
    // Uses the file named outright (tests, vellumtrack-cli --config).
    explicit TAppSettings(std::string configPath);

    // Reads configPath. monitors: the attached monitors' full bounds; an empty list skips the
    // window-position check (no monitor knowledge, as in the CLI).
    void Load(const std::vector<TMonitorRect>& monitors = {});
    void Save() const;
    std::string CachePath() const;
    const std::string& configPath() const { return configPath_; }

    // The whole file as Save writes it; and applying a whole file's text as Load reads it.
    std::string ToJSONText() const;
    void LoadFromJSONText(const std::string& text, const std::vector<TMonitorRect>& monitors);

    TfrmMainSettings frmMain;
    TGeneralSettings general;
    TScanSettings scan;
    TConvertSettings convert;

private:
    std::string configPath_;
};

// The one settings object of the program, created at first use with the located path.
TAppSettings& AppSettings();
// Replaces the program's settings object (tests, and a CLI given --config).
void InstallAppSettings(std::unique_ptr<TAppSettings> settings);
