#include "core/settings/Settings.h"

#include "core/json/JsonNumber.h"
#include "core/json/JsonText.h"
#include "core/json/PrettyWriter.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"

#include <algorithm>
#include <simdjson.h>
#include <string_view>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

constexpr size_t MaxFolders = 15;
// A saved window position still counts as on a monitor this far beyond its right and bottom edges.
constexpr int64_t MonitorTolerance = 40;
constexpr int32_t DefaultPosition = 80;

// ---- Paths ------------------------------------------------------------------------------------

std::string LocateConfigPath()
{
    const std::string program = platform::ExecutablePath();
    std::string besideProgram = ChangeExtension(program, ".cfg");
    const std::string folder = FolderWithDelimiter(program);
    // A program installed for every user keeps each user's settings in that user's folder, also
    // when run by root, who may write beside it; an existing file beside it still wins.
    const std::string programFolder = folder.empty() ? std::string(".") : folder;
    if (platform::FileExists(besideProgram) || (!platform::IsSharedProgramFolder(programFolder) &&
                                                platform::IsDirectoryWritable(programFolder))) {
        return besideProgram;
    }
    const std::string name = ChangeExtension(FileNameOf(program), "");
    const std::string userFolder = platform::UserConfigRoot() + name;
    // A folder that cannot be made shows when the file is saved, and saving fails silently.
    (void)platform::CreateDirectories(userFolder);
    return userFolder + platform::PathDelimiter() + "Vellumtrack.cfg";
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// ---- Reading ----------------------------------------------------------------------------------

// The member of that exact name when present with the wanted type.
bool Member(object section, std::string_view name, element_type type, element& out)
{
    element value;
    if (section.at_key(name).get(value) != simdjson::SUCCESS || value.type() != type) {
        return false;
    }
    out = value;
    return true;
}

// An integer field: any JSON number, rounded, saturated, then clamped.
void ReadInt(object section, std::string_view name, int32_t& field, TIntRange range)
{
    element value;
    int64_t wide = 0;
    if (section.at_key(name).get(value) == simdjson::SUCCESS && JsonNumberToInt64(value, wide)) {
        field = range.Clamp(wide);
    }
}

void ReadInt(object section, std::string_view name, int32_t& field, int32_t lo, int32_t hi)
{
    ReadInt(section, name, field, TIntRange{lo, hi});
}

// The column widths are taken only as a whole: one element that is not a number would shift the
// widths after it onto the wrong columns.
void ReadColumnWidths(object section, std::vector<int32_t>& widths)
{
    element value;
    if (!Member(section, "columnWidths", element_type::ARRAY, value)) {
        return;
    }
    std::vector<int32_t> read;
    const simdjson::dom::array items = value.get_array().value_unsafe();
    for (const element item : items) {
        int64_t wide = 0;
        if (!JsonNumberToInt64(item, wide)) {
            return;
        }
        if (read.size() < MaxColumnWidths) {
            read.push_back(ColumnWidthRange.Clamp(wide));
        }
    }
    widths = std::move(read);
}

void ReadInt(object section, std::string_view name, int32_t& field)
{
    ReadInt(section, name, field, INT32_MIN, INT32_MAX);
}

void ReadBool(object section, std::string_view name, bool& field)
{
    element value;
    if (Member(section, name, element_type::BOOL, value)) {
        field = value.get_bool().value_unsafe();
    }
}

void ReadString(object section, std::string_view name, std::string& field)
{
    element value;
    if (Member(section, name, element_type::STRING, value)) {
        field = value.get_string().value_unsafe();
    }
}

// A choice is stored as its word: the value whose word the text is (ignoring ASCII case); a
// missing key, another type or another word give the default.
int32_t ReadChoice(object section, const TOptionInfo& row)
{
    element value;
    if (Member(section, row.key, element_type::STRING, value)) {
        const std::string_view text = value.get_string().value_unsafe();
        for (size_t i = 0; i < row.choiceNames.size(); ++i) {
            if (EqualsIgnoringAsciiCase(text, row.choiceNames[i])) {
                return static_cast<int32_t>(i);
            }
        }
    }
    return OptionDefault(row);
}

// The word a choice is stored as; a value that has none is stored as the default.
std::string_view ChoiceName(const TOptionInfo& row, int32_t value)
{
    const bool named = value >= 0 && static_cast<size_t>(value) < row.choiceNames.size();
    return row.choiceNames[static_cast<size_t>(named ? value : OptionDefault(row))];
}

bool OnSomeMonitor(int32_t x, int32_t y, const std::vector<TMonitorRect>& monitors)
{
    // 64-bit sums: a monitor's far edge plus the tolerance may pass the 32-bit range.
    return std::any_of(monitors.begin(), monitors.end(), [&](const TMonitorRect& m) {
        return m.left <= x && x < int64_t{m.left} + m.width + MonitorTolerance && m.top <= y &&
               y < int64_t{m.top} + m.height + MonitorTolerance;
    });
}

void LoadFrmMain(object section, TfrmMainSettings& s, const std::vector<TMonitorRect>& monitors)
{
    ReadInt(section, "x", s.x);
    ReadInt(section, "y", s.y);
    // Without monitor knowledge (the command line) the position is kept as read.
    if (!monitors.empty() && !OnSomeMonitor(s.x, s.y, monitors)) {
        s.x = DefaultPosition;
        s.y = DefaultPosition;
    }
    ReadInt(section, "width", s.width, 400, 10000);
    ReadInt(section, "height", s.height, 300, 10000);
    ReadBool(section, "maximized", s.maximized);
    ReadColumnWidths(section, s.columnWidths);
    ReadInt(section, "logHeight", s.logHeight, LogHeightRange);
}

void LoadGeneral(object section, TGeneralSettings& s)
{
    element folders;
    if (Member(section, "folders", element_type::ARRAY, folders)) {
        s.folders.clear();
        const simdjson::dom::array items = folders.get_array().value_unsafe();
        for (const element item : items) {
            if (s.folders.size() >= MaxFolders) {
                break;
            }
            // Elements that are not strings are skipped.
            if (item.type() == element_type::STRING) {
                s.folders.emplace_back(item.get_string().value_unsafe());
            }
        }
    }
    ReadBool(section, "recursive", s.recursive);
    ReadBool(section, "candidatesOnly", s.candidatesOnly);
    ReadString(section, "lamePath", s.lamePath);
    ReadInt(section, "sortColumn", s.sortColumn, 0, 20);
    ReadBool(section, "sortDescending", s.sortDescending);
}

void LoadScan(object section, TScanSettings& s)
{
    ReadInt(section, "minBitrate", s.minBitrate, MinBitrateRange);
    ReadBool(section, "showHidden", s.showHidden);
}

void LoadConvert(object section, TConvertSettings& s)
{
    for (const TOptionInfo& row : ConvertOptionTable) {
        if ((row.use & ouStored) == 0) {
            continue;
        }
        switch (row.kind) {
        case okInteger: {
            int32_t value = NumberOf(s, row.id);
            ReadInt(section, row.key, value, row.range);
            SetNumber(s, row.id, value);
            break;
        }
        case okFlag: {
            bool value = NumberOf(s, row.id) != 0;
            ReadBool(section, row.key, value);
            SetNumber(s, row.id, value ? 1 : 0);
            break;
        }
        case okText: {
            std::string value = TextOf(s, row.id);
            ReadString(section, row.key, value);
            SetText(s, row.id, std::move(value));
            break;
        }
        case okChoice:
            SetNumber(s, row.id, ReadChoice(section, row));
            break;
        }
    }
}

// ---- Writing ----------------------------------------------------------------------------------

void WriteConvert(TPrettyWriter& w, const TConvertSettings& s)
{
    for (const TOptionInfo& row : ConvertOptionTable) {
        if ((row.use & ouStored) == 0) {
            continue;
        }
        switch (row.kind) {
        case okInteger:
            w.Int(row.key, NumberOf(s, row.id));
            break;
        case okFlag:
            w.Bool(row.key, NumberOf(s, row.id) != 0);
            break;
        case okText:
            w.Text(row.key, TextOf(s, row.id));
            break;
        case okChoice:
            w.Text(row.key, ChoiceName(row, NumberOf(s, row.id)));
            break;
        }
    }
}

} // namespace

void TGeneralSettings::AddFolder(const std::string& folder)
{
    // A name that is not UTF-8 cannot go into the JSON file; such a folder is scanned, not kept.
    if (folder.empty() || !IsValidUtf8(folder)) {
        return;
    }
    const std::string key = platform::PathKey(folder);
    std::erase_if(folders, [&](const std::string& f) { return platform::PathKey(f) == key; });
    folders.insert(folders.begin(), folder);
    if (folders.size() > MaxFolders) {
        folders.resize(MaxFolders);
    }
}

void TConvertSettings::ToConvertOptions(TConvertOptions& options) const
{
    options = *this;
    options.baseFolder.clear();
}

TAppSettings::TAppSettings() : configPath_(LocateConfigPath()) {}

TAppSettings::TAppSettings(std::string configPath) : configPath_(std::move(configPath)) {}

void TAppSettings::Load(const std::vector<TMonitorRect>& monitors)
{
    std::string text;
    if (platform::ReadWholeFile(configPath_, text)) {
        LoadFromJSONText(text, monitors);
    }
}

void TAppSettings::LoadFromJSONText(const std::string& text,
                                    const std::vector<TMonitorRect>& monitors)
{
    // The whole text is parsed before anything is applied, so a syntax error applies nothing.
    simdjson::dom::parser parser;
    element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS || root.type() != element_type::OBJECT) {
        return;
    }
    const object sections = root.get_object().value_unsafe();
    element section;
    if (Member(sections, "frmMain", element_type::OBJECT, section)) {
        LoadFrmMain(section.get_object().value_unsafe(), frmMain, monitors);
    }
    if (Member(sections, "general", element_type::OBJECT, section)) {
        LoadGeneral(section.get_object().value_unsafe(), general);
    }
    if (Member(sections, "scan", element_type::OBJECT, section)) {
        LoadScan(section.get_object().value_unsafe(), scan);
    }
    if (Member(sections, "convert", element_type::OBJECT, section)) {
        LoadConvert(section.get_object().value_unsafe(), convert);
    }
}

std::string TAppSettings::ToJSONText() const
{
    TPrettyWriter w;
    w.Open("frmMain");
    w.Int("x", frmMain.x);
    w.Int("y", frmMain.y);
    w.Int("width", frmMain.width);
    w.Int("height", frmMain.height);
    w.Bool("maximized", frmMain.maximized);
    w.Ints("columnWidths", frmMain.columnWidths);
    w.Int("logHeight", frmMain.logHeight);
    w.Close();
    w.Open("general");
    w.Bool("recursive", general.recursive);
    w.Bool("candidatesOnly", general.candidatesOnly);
    w.Text("lamePath", general.lamePath);
    w.Int("sortColumn", general.sortColumn);
    w.Bool("sortDescending", general.sortDescending);
    w.Strings("folders", general.folders);
    w.Close();
    w.Open("scan");
    w.Int("minBitrate", scan.minBitrate);
    w.Bool("showHidden", scan.showHidden);
    w.Close();
    w.Open("convert");
    WriteConvert(w, convert);
    w.Close();
    return w.Finish();
}

void TAppSettings::Save() const
{
    // Through a temporary file renamed over the old one: a full disk or a crash never leaves an
    // empty file that would reset every setting. Failures stay silent by design.
    (void)platform::WriteFileAtomically(configPath_, ToJSONText());
}

std::string TAppSettings::CachePath() const
{
    return ChangeExtension(configPath_, ".cache.ndjson");
}

namespace {

std::unique_ptr<TAppSettings>& SettingsHolder()
{
    static std::unique_ptr<TAppSettings> holder;
    return holder;
}

} // namespace

TAppSettings& AppSettings()
{
    auto& holder = SettingsHolder();
    if (!holder) {
        holder = std::make_unique<TAppSettings>();
    }
    return *holder;
}

void InstallAppSettings(std::unique_ptr<TAppSettings> settings)
{
    SettingsHolder() = std::move(settings);
}
