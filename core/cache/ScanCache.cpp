#include "core/cache/ScanCache.h"

#include "core/json/JsonNumbers.h"
#include "core/json/JsonText.h"
#include "core/platform/Platform.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <simdjson.h>
#include <string_view>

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
        // Most names differ in length or first letter; the full comparison runs rarely.
        const std::string_view name = MemberNames[i];
        if (name.size() == key.size() && name[0] == key[0] && name == key) {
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

// Most paths and texts need no escaping at all; they are copied in one piece.
void AppendString(std::string& out, std::string_view text)
{
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == 0x7F;
    });
    if (!plain) {
        AppendJsonString(out, text);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// Strings from a file's own bytes (an encoder name, an error text) may not be UTF-8; a line that
// held them raw could never be read back.
void AppendText(std::string& out, const std::string& text)
{
    if (IsValidUtf8(text)) {
        AppendString(out, text);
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

void AppendEntryLine(std::string& out, const std::string& key, const TCacheEntry& entry)
{
    const TMp3Info& info = entry.info;
    out += "{ \"path\" : ";
    AppendString(out, entry.path.empty() ? key : entry.path);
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

// Hands each line of the file to take, without its line end (CR LF, LF or CR). The file is read
// in chunks into one buffer, so a large cache costs no memory of its own size; the buffer keeps
// the padding that the JSON parser may read past a line's end. False when reading fails.
template <typename TTake> bool ForEachLine(platform::TFile& file, TTake&& take)
{
    size_t capacity = size_t{1} << 16;
    std::string buffer(capacity + simdjson::SIMDJSON_PADDING, ' ');
    size_t filled = 0;
    bool atEnd = false;
    while (!atEnd || filled > 0) {
        if (!atEnd) {
            const int64_t got = file.Read(buffer.data() + filled, capacity - filled);
            if (got < 0) {
                return false;
            }
            atEnd = got == 0;
            filled += static_cast<size_t>(got);
        }
        const char* data = buffer.data();
        size_t pos = 0;
        for (;;) {
            const auto* nl = static_cast<const char*>(std::memchr(data + pos, '\n', filled - pos));
            const auto* cr = static_cast<const char*>(std::memchr(
                data + pos, '\r', static_cast<size_t>((nl ? nl : data + filled) - data) - pos));
            const char* end = cr ? cr : nl;
            if (end == nullptr) {
                if (atEnd && pos < filled) {
                    take(data + pos, filled - pos);
                    pos = filled;
                }
                break;
            }
            take(data + pos, static_cast<size_t>(end - (data + pos)));
            pos = static_cast<size_t>(end - data) + 1;
        }
        std::memmove(buffer.data(), buffer.data() + pos, filled - pos);
        filled -= pos;
        // A line longer than the buffer: make room for it.
        if (filled == capacity) {
            capacity *= 2;
            buffer.resize(capacity + simdjson::SIMDJSON_PADDING, ' ');
        }
    }
    return true;
}

// Files entry under the key of its path. Where paths compare exactly the key is the path itself
// (PathKey folds nothing there): the entry then keeps no second copy of it, since a large cache
// holds many long paths, and Save writes the key.
void Put(std::unordered_map<std::string, TCacheEntry>& map, TCacheEntry&& entry)
{
    std::string key;
    if (platform::PathsCaseInsensitive()) {
        key = platform::PathKey(entry.path);
    } else {
        key = std::move(entry.path);
        entry.path = std::string();
    }
    map.insert_or_assign(std::move(key), std::move(entry));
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
    platform::TFile file;
    if (!file.OpenRead(fileName)) {
        return;
    }
    // About one entry per 300 bytes: the table is sized once instead of rehashing as it grows.
    map_.reserve(static_cast<size_t>(std::max<int64_t>(file.Size(), 0) / 300));
    simdjson::dom::parser parser;
    const bool read = ForEachLine(file, [&](const char* line, size_t length) {
        size_t first = 0, last = length;
        while (first < last && IsBlank(line[first])) {
            ++first;
        }
        while (last > first && IsBlank(line[last - 1])) {
            --last;
        }
        if (first == last) {
            return;
        }
        simdjson::dom::element root;
        if (parser.parse(line + first, last - first, false).get(root) != simdjson::SUCCESS) {
            dirty_ = true;
            return;
        }
        if (root.type() != element_type::OBJECT) {
            return;
        }
        TCacheEntry entry;
        if (EntryFromObject(root.get_object().value_unsafe(), entry)) {
            Put(map_, std::move(entry));
        }
    });
    // A file that cannot be read to its end gives an empty cache, as one that cannot be opened.
    if (!read) {
        map_.clear();
        dirty_ = false;
    }
}

bool TScanCache::Save(const std::string& fileName, std::string& errorText)
{
    std::string content;
    content.reserve(HeaderLine.size() + 2 + map_.size() * 384);
    content += HeaderLine;
    content += "\r\n";
    for (const auto& item : map_) {
        AppendEntryLine(content, item.first, item.second);
    }
    if (!platform::WriteFileAtomically(fileName, content, &errorText)) {
        return false;
    }
    dirty_ = false;
    return true;
}

bool TScanCache::Lookup(const std::string& path, int64_t size, int64_t mtime, TMp3Info& info) const
{
    // Where paths compare exactly the key is the path itself: no copy per looked-up file.
    const auto found = platform::PathsCaseInsensitive() ? map_.find(KeyOf(path)) : map_.find(path);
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
    Put(map_, std::move(entry));
    dirty_ = true;
}

void TScanCache::Prune(const std::string& rootFolder, const std::vector<std::string>& files)
{
    std::string prefix = KeyOf(rootFolder);
    if (prefix.empty() || !platform::IsPathDelimiter(prefix.back())) {
        prefix += platform::PathDelimiter();
    }
    // The keys of the found files, sorted for binary search: one allocation, not one per file.
    std::vector<std::string> folded;
    std::vector<std::string_view> found;
    found.reserve(files.size());
    if (platform::PathsCaseInsensitive()) {
        folded.reserve(files.size());
        for (const auto& file : files) {
            found.emplace_back(folded.emplace_back(KeyOf(file)));
        }
    } else {
        found.assign(files.begin(), files.end());
    }
    std::sort(found.begin(), found.end());
    bool removed = false;
    for (auto it = map_.begin(); it != map_.end();) {
        const std::string& key = it->first;
        if (key.starts_with(prefix) && !std::binary_search(found.begin(), found.end(), key)) {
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
