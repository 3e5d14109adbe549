#include "core/cache/ScanCache.h"

#include "core/json/JsonNumbers.h"
#include "core/json/JsonText.h"
#include "core/platform/Platform.h"

#include <charconv>
#include <limits>
#include <simdjson.h>
#include <string_view>
#include <unordered_set>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::string_view HeaderLine =
    "{ \"format\" : \"Vellumtrack-scancache\", \"version\" : 1 }";
constexpr uint64_t MaxTimeDifferenceMs = 2000;

// ---- Reading ----------------------------------------------------------------------------------

// A member is taken only when it has the JSON type of its field; numbers round and saturate.
bool ReadInt64(element value, int64_t& out)
{
    switch (value.type()) {
    case element_type::INT64:
        out = value.get_int64().value_unsafe();
        return true;
    case element_type::UINT64:
        out = SaturateToInt64(value.get_uint64().value_unsafe());
        return true;
    case element_type::DOUBLE:
        out = RoundToInt64(value.get_double().value_unsafe());
        return true;
    default:
        return false;
    }
}

void ReadInt32(element value, int32_t& out)
{
    int64_t wide = 0;
    if (ReadInt64(value, wide)) {
        out = SaturateToInt32(wide);
    }
}

void ReadString(element value, std::string& out)
{
    if (value.type() == element_type::STRING) {
        out = value.get_string().value_unsafe();
    }
}

// The members an entry line may hold; the bit of each marks it seen, so that the first of two
// members with one name wins.
enum TMember : uint32_t
{
    kPath,
    kSize,
    kMtime,
    kError,
    kMode,
    kBitrate,
    kSampleRate,
    kChannels,
    kDurationMs,
    kMpeg,
    kId3v2,
    kId3v1,
    kAudioStart,
    kAudioEnd,
    kDelay,
    kPadding,
    kEncoder,
    kUnknown
};

// Indexed by TMember.
constexpr std::array<std::string_view, kUnknown> MemberNames = {
    "path",       "size",     "mtime",      "error",   "mode",   "bitrate",
    "sampleRate", "channels", "durationMs", "mpeg",    "id3v2",  "id3v1",
    "audioStart", "audioEnd", "delay",      "padding", "encoder"};

TMember MemberOf(std::string_view key)
{
    for (uint32_t i = 0; i < MemberNames.size(); ++i) {
        if (MemberNames[i] == key) {
            return static_cast<TMember>(i);
        }
    }
    return kUnknown;
}

void ReadInfoMember(TMember member, element value, TMp3Info& info)
{
    switch (member) {
    case kMode:
        info.mode = value.type() == element_type::STRING
                        ? Mp3ModeFromName(value.get_string().value_unsafe())
                        : mmUnknown;
        break;
    case kBitrate:
        ReadInt32(value, info.bitrate);
        break;
    case kSampleRate:
        ReadInt32(value, info.sampleRate);
        break;
    case kChannels:
        ReadInt32(value, info.channels);
        break;
    case kDurationMs: {
        int64_t ms = 0;
        if (ReadInt64(value, ms)) {
            info.duration = static_cast<double>(ms) / 1000.0;
        }
        break;
    }
    case kMpeg:
        ReadInt32(value, info.mpeg);
        break;
    case kId3v2:
        ReadInt64(value, info.id3v2);
        break;
    case kId3v1:
        if (value.type() == element_type::BOOL) {
            info.id3v1 = value.get_bool().value_unsafe();
        }
        break;
    case kAudioStart:
        ReadInt64(value, info.audioStart);
        break;
    case kAudioEnd:
        ReadInt64(value, info.audioEnd);
        break;
    case kDelay:
        ReadInt32(value, info.delay);
        break;
    case kPadding:
        ReadInt32(value, info.padding);
        break;
    case kEncoder:
        ReadString(value, info.encoder);
        break;
    default:
        break;
    }
}

// False when the object is no entry (no "path", or an empty one: the header line among them).
bool EntryFromObject(simdjson::dom::object object, TCacheEntry& entry)
{
    uint32_t seen = 0;
    bool hasError = false;
    std::string errorText;
    for (const auto field : object) {
        const TMember member = MemberOf(field.key);
        if (member == kUnknown || (seen & (1u << member)) != 0) {
            continue;
        }
        seen |= 1u << member;
        switch (member) {
        case kPath:
            ReadString(field.value, entry.path);
            break;
        case kSize:
            ReadInt64(field.value, entry.size);
            break;
        case kMtime:
            ReadInt64(field.value, entry.mtime);
            break;
        case kError:
            hasError = true;
            ReadString(field.value, errorText);
            break;
        default:
            ReadInfoMember(member, field.value, entry.info);
            break;
        }
    }
    if (entry.path.empty()) {
        return false;
    }
    // A failed analysis carries its reason only; whatever else the line holds is not read.
    if (hasError) {
        entry.info = TMp3Info{};
        entry.info.error = std::move(errorText);
    } else {
        entry.info.valid = true;
    }
    return true;
}

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// ---- Writing ----------------------------------------------------------------------------------

template <typename T> void AppendNumber(std::string& out, T value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Strings from a file's own bytes (an encoder name, an error text) may not be UTF-8; a line that
// held them raw could never be read back.
void AppendText(std::string& out, const std::string& text)
{
    if (IsValidUtf8(text)) {
        AppendJsonString(out, text);
    } else {
        AppendJsonString(out, SanitizeUtf8(text));
    }
}

template <typename T> void AppendMember(std::string& out, std::string_view name, T value)
{
    out += ", \"";
    out += name;
    out += "\" : ";
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else {
        AppendNumber(out, value);
    }
}

void AppendEntryLine(std::string& out, const TCacheEntry& entry)
{
    const TMp3Info& info = entry.info;
    out += "{ \"path\" : ";
    AppendJsonString(out, entry.path);
    AppendMember(out, "size", entry.size);
    AppendMember(out, "mtime", entry.mtime);
    if (!info.valid) {
        out += ", \"error\" : ";
        AppendText(out, info.error);
        out += " }\r\n";
        return;
    }
    const auto mode = static_cast<size_t>(info.mode);
    out += ", \"mode\" : ";
    AppendJsonString(out, mode < Mp3ModeNames.size() ? Mp3ModeNames[mode] : Mp3ModeNames[0]);
    AppendMember(out, "bitrate", info.bitrate);
    AppendMember(out, "sampleRate", info.sampleRate);
    AppendMember(out, "channels", info.channels);
    AppendMember(out, "durationMs", RoundToInt64(info.duration * 1000.0));
    AppendMember(out, "mpeg", info.mpeg);
    AppendMember(out, "id3v2", info.id3v2);
    AppendMember(out, "id3v1", info.id3v1);
    AppendMember(out, "audioStart", info.audioStart);
    AppendMember(out, "audioEnd", info.audioEnd);
    AppendMember(out, "delay", info.delay);
    AppendMember(out, "padding", info.padding);
    out += ", \"encoder\" : ";
    AppendText(out, info.encoder);
    out += " }\r\n";
}

} // namespace

std::string TScanCache::KeyOf(const std::string& path)
{
    return platform::PathKey(path);
}

void TScanCache::Load(const std::string& fileName)
{
    map_.clear();
    dirty_ = false;
    std::string content;
    if (!platform::ReadWholeFile(fileName, content)) {
        return;
    }
    const size_t length = content.size();
    // The parser reads a little past each line; the padding keeps the last line's reads inside.
    content.append(simdjson::SIMDJSON_PADDING, ' ');
    simdjson::dom::parser parser;
    size_t pos = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && content[end] != '\r' && content[end] != '\n') {
            ++end;
        }
        size_t first = pos, last = end;
        pos = end + 1;
        while (first < last && IsBlank(content[first])) {
            ++first;
        }
        while (last > first && IsBlank(content[last - 1])) {
            --last;
        }
        if (first == last) {
            continue;
        }
        simdjson::dom::element root;
        if (parser.parse(content.data() + first, last - first, false).get(root) !=
            simdjson::SUCCESS) {
            dirty_ = true;
            continue;
        }
        if (root.type() != element_type::OBJECT) {
            continue;
        }
        TCacheEntry entry;
        if (EntryFromObject(root.get_object().value_unsafe(), entry)) {
            std::string key = KeyOf(entry.path);
            map_.insert_or_assign(std::move(key), std::move(entry));
        }
    }
}

bool TScanCache::Save(const std::string& fileName, std::string& errorText)
{
    std::string content;
    content.reserve(HeaderLine.size() + 2 + map_.size() * 320);
    content += HeaderLine;
    content += "\r\n";
    for (const auto& item : map_) {
        AppendEntryLine(content, item.second);
    }
    if (!platform::WriteFileAtomically(fileName, content, &errorText)) {
        return false;
    }
    dirty_ = false;
    return true;
}

bool TScanCache::Lookup(const std::string& path, int64_t size, int64_t mtime, TMp3Info& info) const
{
    const auto found = map_.find(KeyOf(path));
    if (found == map_.end()) {
        return false;
    }
    const TCacheEntry& entry = found->second;
    if (entry.size != size) {
        return false;
    }
    // The distance in unsigned arithmetic: exact for any two int64 values, so a hand-edited time
    // at either end of the range is a plain miss.
    const auto a = static_cast<uint64_t>(entry.mtime), b = static_cast<uint64_t>(mtime);
    const uint64_t distance = entry.mtime >= mtime ? a - b : b - a;
    if (distance > MaxTimeDifferenceMs) {
        return false;
    }
    info = entry.info;
    return true;
}

void TScanCache::Store(const std::string& path, int64_t size, int64_t mtime, const TMp3Info& info)
{
    // A JSON string cannot carry a path that is not UTF-8 (an old Latin-1 name): such a file is
    // simply analysed at every scan.
    if (path.empty() || !IsValidUtf8(path)) {
        return;
    }
    TCacheEntry entry;
    entry.path = path;
    entry.size = size;
    entry.mtime = mtime;
    entry.info = info;
    map_.insert_or_assign(KeyOf(path), std::move(entry));
    dirty_ = true;
}

void TScanCache::Prune(const std::string& rootFolder, const std::vector<std::string>& files)
{
    std::string prefix = KeyOf(rootFolder);
    if (prefix.empty() || !platform::IsPathDelimiter(prefix.back())) {
        prefix += platform::PathDelimiter();
    }
    std::unordered_set<std::string> found;
    found.reserve(files.size());
    for (const auto& file : files) {
        found.insert(KeyOf(file));
    }
    bool removed = false;
    for (auto it = map_.begin(); it != map_.end();) {
        const std::string& key = it->first;
        if (key.starts_with(prefix) && !found.contains(key)) {
            it = map_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) {
        dirty_ = true;
    }
}

int32_t TScanCache::Count() const
{
    return map_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(map_.size());
}
