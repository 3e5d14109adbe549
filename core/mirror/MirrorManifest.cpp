/*
 * Turns mirror records into one JSON object per line and back. Load replays the manifest and then
 * the journal into an ordered map: later lines override earlier ones, and "removed" lines erase a
 * record. Note and Remove first append a line to the journal, which is opened or created on the
 * first change, and only then update the map. Save writes a header line plus every record into a
 * new manifest, and deletes the journal only after that write succeeds. A source path that is not
 * valid UTF-8 is stored as lower-case hex.
 */
#include "core/mirror/MirrorManifest.h"

#include "core/json/JsonText.h"

#include <array>
#include <simdjson.h>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::string_view HeaderLine = R"({"format":"Vellumtrack-mirror","version":1})";

// Indexed by TMirrorAction.
constexpr std::array<std::string_view, 5> ActionNames = {"converted", "copied", "linked", "pending",
                                                         "removed"};
// The names must stay in enum order: an action is written as ActionNames[action] and read back as
// the index of the matching name.
static_assert(ActionNames.size() == maRemoved + 1);

std::string HexOf(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first: byte 0xC3 gives "c" then "3".
        hex += Digits[byte >> 4];
        hex += Digits[byte & 15];
    }
    return hex;
}

bool FromHex(std::string_view hex, std::string& bytes)
{
    const auto digit = [](char c) {
        // Only the lower-case digits HexOf writes are accepted. An odd length or any other
        // character makes the line unreadable.
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

bool ReadInt(element object, const char* key, int64_t& out)
{
    element value;
    // Only a value simdjson types as a signed 64-bit integer is accepted; a fraction, or a number
    // above the int64 range, makes the line unreadable.
    if (object[key].get(value) != simdjson::SUCCESS || value.type() != element_type::INT64) {
        return false;
    }
    out = value.get_int64().value_unsafe();
    return true;
}

bool ReadText(element object, const char* key, std::string_view& out)
{
    element value;
    if (object[key].get(value) != simdjson::SUCCESS || value.type() != element_type::STRING) {
        return false;
    }
    // The view points into the thread's parser buffer and is only valid until the next parse on
    // this thread; callers copy what they keep.
    out = value.get_string().value_unsafe();
    return true;
}

simdjson::dom::parser& Parser()
{
    // One parser per thread reuses its buffers from line to line, and parses on different threads
    // never share one.
    static thread_local simdjson::dom::parser parser;
    return parser;
}

// Calls take for each line of text, without its line end.
template <class Take> void ForEachLine(std::string_view text, Take&& take)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        take(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

} // namespace

std::string ManifestLine(const std::string& source, const TMirrorRecord& record)
{
    std::string line = "{";
    if (IsValidUtf8(source)) {
        line += "\"source\":";
        AppendJsonString(line, source);
    } else {
        line += "\"sourceHex\":\"" + HexOf(source) + "\"";
    }
    line += ",\"size\":" + std::to_string(record.size);
    line += ",\"mtime\":" + std::to_string(record.mtime);
    line += ",\"action\":\"" + std::string(ActionNames[record.action]) + "\"";
    line += ",\"resultSize\":" + std::to_string(record.resultSize);
    line += ",\"resultMtime\":" + std::to_string(record.resultMtime);
    line += "}\n";
    return line;
}

bool ParseManifestLine(std::string_view line, std::string& source, TMirrorRecord& record)
{
    element root;
    // The true argument lets simdjson copy the line into padded memory, since the line is a view
    // into file content that has no padding.
    if (Parser().parse(line.data(), line.size(), true).get(root) != simdjson::SUCCESS ||
        root.type() != element_type::OBJECT) {
        return false;
    }
    std::string_view text;
    if (ReadText(root, "source", text)) {
        source.assign(text);
    } else if (!ReadText(root, "sourceHex", text) || !FromHex(text, source)) {
        return false;
    }
    std::string_view action;
    // An empty source is refused. When both "source" and "sourceHex" appear, "source" wins.
    if (source.empty() || !ReadText(root, "action", action)) {
        return false;
    }
    // An unknown action name makes the line unreadable instead of falling back to some action.
    record.action = maRemoved;
    bool known = false;
    for (size_t i = 0; i < ActionNames.size(); ++i) {
        if (ActionNames[i] == action) {
            record.action = static_cast<TMirrorAction>(i);
            known = true;
        }
    }
    // Every numeric field must be present; a line missing one is skipped like a torn one.
    return known && ReadInt(root, "size", record.size) && ReadInt(root, "mtime", record.mtime) &&
           ReadInt(root, "resultSize", record.resultSize) &&
           ReadInt(root, "resultMtime", record.resultMtime);
}

TMirrorManifest::TMirrorManifest(std::string outputFolder) : folder_(std::move(outputFolder)) {}

bool TMirrorManifest::Load(std::string& errorText)
{
    records_.clear();
    // The manifest is read first and the journal second: the journal's lines are the later changes
    // and overwrite the manifest's records in the map.
    for (const std::string_view name : {ManifestFileName, JournalFileName}) {
        const std::string path = folder_ + std::string(name);
        if (!platform::EntryExists(path)) {
            continue;
        }
        std::string content;
        if (!platform::ReadWholeFile(path, content, &errorText)) {
            return false;
        }
        // A journal found on load means the manifest on disk is out of date, so Save rewrites it
        // even when this run changes nothing more.
        changed_ = changed_ || name == JournalFileName;
        // A line that cannot be read (the journal's last one, torn by a kill) is left out: the
        // step it announced is found undone and done again.
        ForEachLine(content, [this](std::string_view line) {
            std::string source;
            TMirrorRecord record;
            if (!ParseManifestLine(line, source, record)) {
                return;
            }
            if (record.action == maRemoved) {
                records_.erase(source);
            } else {
                records_[source] = record;
            }
        });
    }
    return true;
}

const TMirrorRecord* TMirrorManifest::Find(const std::string& source) const
{
    const auto found = records_.find(source);
    return found == records_.end() ? nullptr : &found->second;
}

bool TMirrorManifest::Append(const std::string& line, std::string& errorText)
{
    // Set even when the append fails below, so Save still rewrites the manifest.
    changed_ = true;
    // The journal is opened on the first change only, so a run that changes nothing never creates
    // one.
    if (!journal_.IsOpen()) {
        const std::string path = folder_ + std::string(JournalFileName);
        // The journal of a killed run is read already and stays until the manifest holds it.
        const bool opened = platform::EntryExists(path)
                                ? journal_.OpenWrite(path) && journal_.Seek(journal_.Size())
                                : journal_.CreateNew(path);
        if (!opened) {
            errorText = journal_.LastError();
            static_cast<void>(journal_.Close());
            return false;
        }
    }
    if (!journal_.Write(line.data(), line.size())) {
        errorText = journal_.LastError();
        return false;
    }
    return true;
}

bool TMirrorManifest::Note(const std::string& source, const TMirrorRecord& record,
                           std::string& errorText)
{
    // Journal first, map second: if the line cannot be written, the in-memory record stays as it
    // was.
    if (!Append(ManifestLine(source, record), errorText)) {
        return false;
    }
    records_[source] = record;
    return true;
}

bool TMirrorManifest::Remove(const std::string& source, std::string& errorText)
{
    TMirrorRecord removed;
    // A removal line carries zero sizes and times; on load it only erases the record.
    removed.action = maRemoved;
    if (!Append(ManifestLine(source, removed), errorText)) {
        return false;
    }
    records_.erase(source);
    return true;
}

bool TMirrorManifest::Save(std::string& errorText)
{
    // An unchanged manifest is not written again: a run that finds nothing to do writes nothing.
    if (!changed_ && platform::EntryExists(folder_ + std::string(ManifestFileName))) {
        return true;
    }
    // A folder with no manifest yet gets one even when empty, holding at least the header line.
    std::string content(HeaderLine);
    content += '\n';
    // The map is ordered, so the manifest lists sources sorted by byte value.
    for (const auto& [source, record] : records_) {
        content += ManifestLine(source, record);
    }
    if (!platform::WriteFileAtomically(folder_ + std::string(ManifestFileName), content,
                                       &errorText)) {
        return false;
    }
    // The manifest holds everything the journal told; a kill before this delete only makes the
    // next run read the same changes twice.
    changed_ = false;
    // The journal is closed before it is deleted; a later Note opens the path again or creates it
    // anew.
    static_cast<void>(journal_.Close());
    const std::string journal = folder_ + std::string(JournalFileName);
    if (platform::EntryExists(journal)) {
        static_cast<void>(platform::DeleteFile(journal));
    }
    return true;
}
