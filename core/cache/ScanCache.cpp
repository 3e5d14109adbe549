#include "core/cache/ScanCache.h"

#include "core/json/JsonText.h"
#include "core/platform/Platform.h"
#include "core/util/Numbers.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <simdjson.h>
#include <string_view>
#include <utility>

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

// The view lives as long as the parsed line.
void ReadString(element value, std::string_view& out)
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

// One line's entry, its texts still in the parser's buffer.
struct TLineEntry
{
    std::string_view path;
    std::string_view error;
    std::string_view encoder;
    bool hasError = false;
    int64_t size = 0;
    int64_t mtime = 0;
    TCachedInfo info;
};

void ReadInfoMember(TMember member, element value, TLineEntry& entry)
{
    TCachedInfo& info = entry.info;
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
        ReadString(value, entry.encoder);
        break;
    default:
        break;
    }
}

// False when the object is no entry (no "path", or an empty one: the header line among them).
bool EntryFromObject(simdjson::dom::object object, TLineEntry& entry)
{
    uint32_t seen = 0;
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
            entry.hasError = true;
            ReadString(field.value, entry.error);
            break;
        default:
            ReadInfoMember(member, field.value, entry);
            break;
        }
    }
    if (entry.path.empty()) {
        return false;
    }
    // A failed analysis carries its reason only; whatever else the line holds is not read.
    if (entry.hasError) {
        entry.info = TCachedInfo{};
        entry.encoder = {};
    } else {
        entry.info.valid = true;
        entry.error = {};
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
void AppendText(std::string& out, std::string_view text)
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

void AppendEntryLine(std::string& out, std::string_view path, const TCacheEntry& entry,
                     const std::vector<std::string_view>& texts)
{
    const TCachedInfo& info = entry.info;
    out += "{ \"path\" : ";
    AppendString(out, path);
    AppendMember(out, "size", entry.size);
    AppendMember(out, "mtime", entry.mtime);
    if (!info.valid) {
        out += ", \"error\" : ";
        AppendText(out, texts[info.error]);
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
    AppendText(out, texts[info.encoder]);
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

// The store grows in blocks of this size; a longer text gets a block of its own.
constexpr size_t StoreBlockSize = size_t{1} << 16;

} // namespace

TScanCache::TScanCache()
{
    Clear();
}

TScanCache::TScanCache(TScanCache&& other) noexcept
{
    *this = std::move(other);
}

TScanCache& TScanCache::operator=(TScanCache&& other) noexcept
{
    if (this != &other) {
        // The views move along with the blocks they point into, which stay where they are.
        map_ = std::move(other.map_);
        store_ = std::move(other.store_);
        storeNext_ = std::exchange(other.storeNext_, nullptr);
        storeFree_ = std::exchange(other.storeFree_, 0);
        texts_ = std::move(other.texts_);
        textIndex_ = std::move(other.textIndex_);
        dirty_ = other.dirty_;
        other.Clear();
    }
    return *this;
}

void TScanCache::Clear()
{
    map_.clear();
    store_.clear();
    storeNext_ = nullptr;
    storeFree_ = 0;
    texts_.assign(1, std::string_view());
    textIndex_.clear();
    dirty_ = false;
}

std::string_view TScanCache::Keep(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    if (text.size() > storeFree_) {
        const size_t size = std::max(text.size(), StoreBlockSize);
        store_.push_back(std::make_unique_for_overwrite<char[]>(size));
        // A text larger than a block keeps the current block's free room for the next ones.
        if (size == StoreBlockSize) {
            storeNext_ = store_.back().get();
            storeFree_ = size;
        } else {
            std::memcpy(store_.back().get(), text.data(), text.size());
            return {store_.back().get(), text.size()};
        }
    }
    char* copy = storeNext_;
    std::memcpy(copy, text.data(), text.size());
    storeNext_ += text.size();
    storeFree_ -= text.size();
    return {copy, text.size()};
}

uint32_t TScanCache::KeepText(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    const auto found = textIndex_.find(text);
    if (found != textIndex_.end()) {
        return found->second;
    }
    const auto index = static_cast<uint32_t>(texts_.size());
    texts_.push_back(Keep(text));
    textIndex_.emplace(texts_.back(), index);
    return index;
}

TCachedInfo TScanCache::Compact(const TMp3Info& info)
{
    TCachedInfo cached;
    cached.valid = info.valid;
    cached.error = KeepText(info.error);
    cached.mpeg = info.mpeg;
    cached.bitrate = info.bitrate;
    cached.mode = info.mode;
    cached.sampleRate = info.sampleRate;
    cached.channels = info.channels;
    cached.duration = info.duration;
    cached.id3v2 = info.id3v2;
    cached.id3v1 = info.id3v1;
    cached.audioStart = info.audioStart;
    cached.audioEnd = info.audioEnd;
    cached.delay = info.delay;
    cached.padding = info.padding;
    cached.encoder = KeepText(info.encoder);
    return cached;
}

void TScanCache::Expand(const TCachedInfo& cached, TMp3Info& info) const
{
    info.valid = cached.valid;
    info.error.assign(texts_[cached.error]);
    info.mpeg = cached.mpeg;
    info.bitrate = cached.bitrate;
    info.mode = cached.mode;
    info.sampleRate = cached.sampleRate;
    info.channels = cached.channels;
    info.duration = cached.duration;
    info.id3v2 = cached.id3v2;
    info.id3v1 = cached.id3v1;
    info.audioStart = cached.audioStart;
    info.audioEnd = cached.audioEnd;
    info.delay = cached.delay;
    info.padding = cached.padding;
    info.encoder.assign(texts_[cached.encoder]);
}

// Where paths compare exactly the key is the path itself (PathKey folds nothing there): the entry
// then keeps no second copy of it, and Save writes the key.
void TScanCache::Put(std::string_view path, const TCacheEntry& entry)
{
    const bool folding = platform::PathsCaseInsensitive();
    std::string folded;
    if (folding) {
        folded = platform::PathKey(path);
    }
    const std::string_view key = folding ? std::string_view(folded) : path;
    auto found = map_.find(key);
    if (found == map_.end()) {
        found = map_.emplace(Keep(key), TCacheEntry{}).first;
    }
    found->second = entry;
    found->second.path = folding ? Keep(path) : std::string_view();
}

std::string TScanCache::KeyOf(const std::string& path)
{
    return platform::PathKey(path);
}

void TScanCache::Load(const std::string& fileName)
{
    Clear();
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
        TLineEntry parsed;
        if (EntryFromObject(root.get_object().value_unsafe(), parsed)) {
            TCacheEntry entry;
            entry.size = parsed.size;
            entry.mtime = parsed.mtime;
            entry.info = parsed.info;
            entry.info.error = KeepText(parsed.error);
            entry.info.encoder = KeepText(parsed.encoder);
            Put(parsed.path, entry);
        }
    });
    // A file that cannot be read to its end gives an empty cache, as one that cannot be opened.
    if (!read) {
        Clear();
    }
}

bool TScanCache::Save(const std::string& fileName, std::string& errorText)
{
    std::string content;
    content.reserve(HeaderLine.size() + 2 + map_.size() * 384);
    content += HeaderLine;
    content += "\r\n";
    for (const auto& item : map_) {
        const TCacheEntry& entry = item.second;
        AppendEntryLine(content, entry.path.empty() ? item.first : entry.path, entry, texts_);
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
    Expand(entry.info, info);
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
    entry.size = size;
    entry.mtime = mtime;
    entry.info = Compact(info);
    Put(path, entry);
    dirty_ = true;
}

void TScanCache::Prune(const std::string& rootFolder, const std::vector<std::string>& files)
{
    std::string prefix = KeyOf(rootFolder);
    if (prefix.empty() || !platform::IsPathDelimiter(prefix.back())) {
        prefix += platform::PathDelimiter();
    }
    // Marks the entries of the files found, then removes the unmarked ones below the root and
    // clears the marks: one lookup per file, no copy of the listing.
    const bool folding = platform::PathsCaseInsensitive();
    for (const auto& file : files) {
        const auto found = folding ? map_.find(KeyOf(file)) : map_.find(file);
        if (found != map_.end()) {
            found->second.listed = true;
        }
    }
    bool removed = false;
    for (auto it = map_.begin(); it != map_.end();) {
        const bool listed = std::exchange(it->second.listed, false);
        if (!listed && it->first.starts_with(prefix)) {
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
