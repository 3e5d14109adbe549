#include "core/cache/ScanCache.h"

#include "core/cache/CacheLine.h"
#include "core/json/JsonText.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

namespace {

constexpr uint64_t MaxTimeDifferenceMs = 2000;

// A save writes its working file in well under a minute; one untouched for this long belongs to a
// save that was killed (a crash, a closed session) and would otherwise stay for good.
constexpr int64_t AbandonedSaveMs = 10 * 60 * 1000;

// The working file of a save of the cache file cacheName: cacheName + "." + 8 random letters or
// digits + ".tmp" (platform::WriteFileAtomically).
bool IsSaveWorkingName(std::string_view name, std::string_view cacheName)
{
    constexpr std::string_view Suffix = ".tmp";
    constexpr size_t RandomLength = 8;
    if (name.size() != cacheName.size() + 1 + RandomLength + Suffix.size() ||
        name.substr(0, cacheName.size()) != cacheName || name[cacheName.size()] != '.' ||
        name.substr(name.size() - Suffix.size()) != Suffix) {
        return false;
    }
    const std::string_view random = name.substr(cacheName.size() + 1, RandomLength);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Removes the working files that killed saves of the cache at fileName left beside it. Files of
// saves still running are young and stay.
void RemoveAbandonedSaves(const std::string& fileName)
{
    const std::string folder = FolderWithDelimiter(fileName);
    const std::string cacheName = FileNameOf(fileName);
    std::vector<std::string> abandoned;
    const int64_t now = platform::NowMs();
    // An unreadable folder keeps its leftovers until a later save.
    (void)platform::ListDirectory(
        folder.empty() ? "." : folder, [&](std::string_view name, platform::TDirEntryKind kind) {
            int64_t size = 0, mtime = 0;
            if (kind == platform::dkFile && IsSaveWorkingName(name, cacheName) &&
                platform::FileSizeAndTime(folder + std::string(name), size, mtime) &&
                mtime <= now - AbandonedSaveMs) {
                abandoned.emplace_back(folder + std::string(name));
            }
            return true;
        });
    for (const std::string& path : abandoned) {
        (void)platform::DeleteFile(path); // one that cannot go is tried again at the next save
    }
}

// An analysis that no file of size bytes can have (a hand-edited or damaged line) is a miss, so
// that the file is analysed again instead of being shown, or converted, from impossible numbers.
bool IsPlausible(const TCachedInfo& info, int64_t size)
{
    if (size < 0 || !(info.duration >= 0) || info.id3v2 < 0 || info.id3v2 > size ||
        info.mode < mmUnknown || info.mode > mmABR) {
        return false;
    }
    if (!info.valid) {
        return true;
    }
    const bool knownVersion = info.mpeg == 1 || info.mpeg == 2 || info.mpeg == 25;
    return knownVersion && info.mode != mmUnknown;
}

// The store grows in blocks of this size; a longer text gets a block of its own.
constexpr size_t StoreBlockSize = size_t{1} << 16;

uint32_t HashOf(std::string_view key)
{
    const uint64_t h = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// The hash of a whole key from its folder's hash and its name.
uint32_t EntryHashOf(uint32_t folderHash, std::string_view nameKey)
{
    uint64_t h =
        std::hash<std::string_view>{}(nameKey) ^ (uint64_t{folderHash} * 0x9E3779B97F4A7C15u);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9u;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Where the name starts in a key or path: after its last delimiter.
size_t NameStart(std::string_view text)
{
    size_t i = text.size();
    while (i > 0 && !platform::IsPathDelimiter(text[i - 1])) {
        --i;
    }
    return i;
}

template <typename T> bool Fits(int64_t value)
{
    return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
}

// A slot: the entry's index plus one below, the key's hash above.
uint64_t SlotOf(uint32_t hash, uint32_t index)
{
    return (uint64_t{hash} << 32) | (uint64_t{index} + 1);
}

} // namespace

TCacheEntry& TCacheEntries::emplace_back()
{
    if (count_ == blocks_.size() * BlockSize) {
        blocks_.push_back(std::make_unique<TCacheEntry[]>(BlockSize));
    }
    return (*this)[count_++];
}

void TCacheEntries::Truncate(size_t count)
{
    if (count >= count_) {
        return;
    }
    for (size_t i = count; i < count_; ++i) {
        (*this)[i] = TCacheEntry{}; // lets go of its predictions
    }
    count_ = count;
    blocks_.resize((count + BlockSize - 1) / BlockSize);
}

void TCacheEntries::clear()
{
    blocks_.clear();
    count_ = 0;
}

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
        entries_ = std::move(other.entries_);
        slots_ = std::move(other.slots_);
        folders_ = std::move(other.folders_);
        folderIndex_ = std::move(other.folderIndex_);
        lastFolder_ = other.lastFolder_;
        store_ = std::move(other.store_);
        storeNext_ = std::exchange(other.storeNext_, nullptr);
        storeFree_ = std::exchange(other.storeFree_, 0);
        texts_ = std::move(other.texts_);
        textIndex_ = std::move(other.textIndex_);
        dirty_ = other.dirty_;
        listing_ = other.listing_;
        fileName_ = std::move(other.fileName_);
        fileSize_ = other.fileSize_;
        fileDevice_ = other.fileDevice_;
        fileInode_ = other.fileInode_;
        fileLines_ = other.fileLines_;
        rewrite_ = other.rewrite_;
        changed_ = std::move(other.changed_);
        other.Clear();
    }
    return *this;
}

void TScanCache::Clear()
{
    entries_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    folders_.clear();
    folders_.shrink_to_fit();
    folderIndex_.clear();
    lastFolder_ = NotFound;
    store_.clear();
    storeNext_ = nullptr;
    storeFree_ = 0;
    texts_.assign(1, std::string_view());
    textIndex_.clear();
    dirty_ = false;
    listing_ = 1;
    fileName_.clear();
    fileSize_ = -1;
    fileDevice_ = 0;
    fileInode_ = 0;
    fileLines_ = 0;
    rewrite_ = false;
    changed_.clear();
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
    cached.promisedSeconds = info.promisedSeconds;
    cached.damage = info.damage;
    cached.holeStart = info.holeStart;
    cached.holeEnd = info.holeEnd;
    return cached;
}

TCachedInfo TScanCache::Wide(const TCacheEntry& entry)
{
    const TPackedInfo& packed = entry.info;
    TCachedInfo cached;
    cached.valid = packed.valid;
    cached.error = packed.error;
    cached.mpeg = packed.mpeg;
    cached.bitrate = packed.bitrate;
    cached.mode = static_cast<TMp3Mode>(packed.mode);
    cached.sampleRate = packed.sampleRate;
    cached.channels = packed.channels;
    cached.duration = packed.duration;
    cached.id3v2 = packed.id3v2;
    cached.id3v1 = packed.id3v1;
    cached.audioStart = packed.audioStart;
    cached.audioEnd = packed.audioEnd;
    cached.delay = packed.delay;
    cached.padding = packed.padding;
    cached.encoder = packed.encoder;
    cached.promisedSeconds = packed.promisedSeconds;
    cached.damage = static_cast<TMp3Damage>(packed.damage);
    if (entry.rare) {
        cached.holeStart = entry.rare->holeStart;
        cached.holeEnd = entry.rare->holeEnd;
    }
    return cached;
}

void TScanCache::Expand(const TCacheEntry& entry, TMp3Info& info) const
{
    const TCachedInfo cached = Wide(entry);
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
    info.promisedSeconds = cached.promisedSeconds;
    info.damage = cached.damage;
    info.holeStart = cached.holeStart;
    info.holeEnd = cached.holeEnd;
}

uint32_t TScanCache::FolderIndexOf(std::string_view folderKey) const
{
    const auto found = folderIndex_.find(folderKey);
    return found == folderIndex_.end() ? NotFound : found->second;
}

uint32_t TScanCache::IndexOf(uint32_t folder, std::string_view nameKey, uint32_t hash) const
{
    if (slots_.empty()) {
        return NotFound;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint64_t slot = slots_[i];
        if (slot == 0) {
            return NotFound;
        }
        const auto index = static_cast<uint32_t>((slot & 0xFFFFFFFFu) - 1);
        if ((slot >> 32) == hash) {
            const TCacheEntry& entry = entries_[index];
            if (entry.folder == folder && entry.NameKey() == nameKey) {
                return index;
            }
        }
    }
}

uint32_t TScanCache::IndexOfPath(const std::string& path) const
{
    // Where paths compare exactly the key is the path itself: no copy per looked-up file.
    std::string folded;
    std::string_view key = path;
    if (platform::PathsCaseInsensitive()) {
        folded = KeyOf(path);
        key = folded;
    }
    const size_t nameStart = NameStart(key);
    const uint32_t folder = FolderIndexOf(key.substr(0, nameStart));
    if (folder == NotFound) {
        return NotFound;
    }
    const std::string_view name = key.substr(nameStart);
    return IndexOf(folder, name, EntryHashOf(folders_[folder].hash, name));
}

void TScanCache::Link(uint32_t index)
{
    const size_t mask = slots_.size() - 1;
    const uint32_t hash = entries_[index].hash;
    size_t i = hash & mask;
    while (slots_[i] != 0) {
        i = (i + 1) & mask;
    }
    slots_[i] = SlotOf(hash, index);
}

void TScanCache::GrowTable(size_t count)
{
    // At most seven slots in ten taken: probes stay short.
    size_t size = 16;
    while (size * 7 < count * 10) {
        size *= 2;
    }
    if (size <= slots_.size()) {
        return;
    }
    slots_.assign(size, 0);
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        Link(i);
    }
}

// Where paths compare exactly the key is the path itself (PathKey folds nothing there): the entry
// and its folder then keep no second copy of it, and Save writes the key.
uint32_t TScanCache::Put(std::string_view path, int64_t size, int64_t mtime,
                         const TCachedInfo& info, TPredictionList&& predictions)
{
    const bool folding = platform::PathsCaseInsensitive();
    std::string folded;
    if (folding) {
        folded = platform::PathKey(path);
    }
    const std::string_view key = folding ? std::string_view(folded) : path;
    // Folding changes letters only: the name starts at one place in both.
    const size_t nameStart = NameStart(key);
    const std::string_view folderKey = key.substr(0, nameStart), nameKey = key.substr(nameStart);
    const std::string_view folderPath = path.substr(0, nameStart),
                           namePath = path.substr(nameStart);
    const bool fits = Fits<uint16_t>(info.bitrate) && Fits<uint16_t>(info.sampleRate) &&
                      Fits<int16_t>(info.delay) && Fits<int16_t>(info.padding) &&
                      Fits<uint8_t>(info.mpeg) && Fits<uint8_t>(info.channels) &&
                      Fits<uint8_t>(info.mode) && Fits<uint8_t>(info.damage) &&
                      Fits<uint32_t>(static_cast<int64_t>(nameKey.size()));

    uint32_t folder = lastFolder_;
    if (folder == NotFound || folders_[folder].Key() != folderKey) {
        folder = FolderIndexOf(folderKey);
    }
    uint32_t index = NotFound, hash = 0;
    if (folder != NotFound) {
        hash = EntryHashOf(folders_[folder].hash, nameKey);
        index = IndexOf(folder, nameKey, hash);
    }
    if (!fits) {
        // What the entry held belongs to the file as it was: it must not be found any more.
        if (index != NotFound) {
            entries_[index].size = -1;
            MarkChanged(index);
        }
        return NotFound;
    }
    if (folder == NotFound) {
        folder = static_cast<uint32_t>(folders_.size());
        TCacheFolder& made = folders_.emplace_back();
        made.keyLength = static_cast<uint32_t>(folderKey.size());
        made.text = Keep(folderKey).data();
        made.hash = HashOf(folderKey);
        folderIndex_.emplace(made.Key(), folder);
        hash = EntryHashOf(made.hash, nameKey);
    }
    lastFolder_ = folder;
    // The folder as given follows its latest spelling.
    TCacheFolder& within = folders_[folder];
    if (folding && within.Path() != folderPath) {
        within.hasPath = folderPath != folderKey;
        within.text = within.hasPath ? Keep(std::string(folderKey) + std::string(folderPath)).data()
                                     : Keep(folderKey).data();
    }
    TCacheEntry* found = nullptr;
    if (index == NotFound) {
        GrowTable(entries_.size() + 1);
        index = static_cast<uint32_t>(entries_.size());
        found = &entries_.emplace_back();
        found->hash = hash;
        found->folder = folder;
        found->nameLength = static_cast<uint32_t>(nameKey.size());
        Link(index);
    } else {
        found = &entries_[index];
    }
    // The name as given goes after its key, both kept anew when its letter case changed.
    const bool hasPath = folding && nameKey != namePath;
    if (found->name == nullptr || hasPath != found->hasPath ||
        (hasPath && found->NamePath() != namePath)) {
        found->name = hasPath ? Keep(std::string(nameKey) + std::string(namePath)).data()
                              : Keep(nameKey).data();
    }
    found->hasPath = hasPath;
    found->size = size;
    found->mtime = mtime;
    TPackedInfo& packed = found->info;
    packed.valid = info.valid;
    packed.error = info.error;
    packed.mpeg = static_cast<uint8_t>(info.mpeg);
    packed.bitrate = static_cast<uint16_t>(info.bitrate);
    packed.mode = static_cast<uint8_t>(info.mode);
    packed.sampleRate = static_cast<uint16_t>(info.sampleRate);
    packed.channels = static_cast<uint8_t>(info.channels);
    packed.duration = info.duration;
    packed.id3v2 = info.id3v2;
    packed.id3v1 = info.id3v1;
    packed.audioStart = info.audioStart;
    packed.audioEnd = info.audioEnd;
    packed.delay = static_cast<int16_t>(info.delay);
    packed.padding = static_cast<int16_t>(info.padding);
    packed.encoder = info.encoder;
    packed.promisedSeconds = info.promisedSeconds;
    packed.damage = static_cast<uint8_t>(info.damage);
    if (info.holeStart != 0 || info.holeEnd != 0 || !predictions.empty()) {
        found->rare = std::make_unique<TCacheRare>();
        found->rare->holeStart = info.holeStart;
        found->rare->holeEnd = info.holeEnd;
        found->rare->predictions = std::move(predictions);
    } else {
        found->rare.reset();
    }
    return index;
}

void TScanCache::MarkChanged(uint32_t index)
{
    TCacheEntry& entry = entries_[index];
    if (!entry.changed) {
        entry.changed = true;
        changed_.push_back(index);
    }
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
    // Lines are some 300 bytes or more: the table is sized once instead of growing as they arrive.
    GrowTable(static_cast<size_t>(std::max<int64_t>(file.Size(), 0) / 300));
    // Lines mostly repeat the text of the line before (one encoder across an album): the last
    // index of each is tried before the table.
    uint32_t lastError = 0, lastEncoder = 0;
    const auto textIndex = [this](std::string_view text, uint32_t& last) {
        if (texts_[last] != text) {
            last = KeepText(text);
        }
        return last;
    };
    bool firstChunk = true;
    bool older = false;
    size_t lines = 0;
    // Lines are parsed on other threads; their entries are filed here in the file's order, so
    // that a later line of a path still replaces an earlier one.
    const bool read = ParseCacheFile(file, [&](TParsedChunk& chunk) {
        if (std::exchange(firstChunk, false)) {
            older = chunk.headerVersion > 0 && chunk.headerVersion < CacheVersion;
            // Its songs are read again at the next scan and the file is rewritten in this form.
            dirty_ = dirty_ || older;
        }
        if (older) {
            return;
        }
        if (chunk.malformed > 0) {
            // Rewritten without the broken lines at the next save.
            dirty_ = true;
        }
        for (TCacheLine& parsed : chunk.entries) {
            ++lines;
            parsed.info.error = textIndex(parsed.error, lastError);
            parsed.info.encoder = textIndex(parsed.encoder, lastEncoder);
            TPredictionList predictions;
            for (const TLinePrediction& prediction : parsed.predictions) {
                predictions.push_back(TCachedPrediction{prediction.size, prediction.seconds,
                                                        KeepText(prediction.key)});
            }
            if (Put(parsed.path, parsed.size, parsed.mtime, parsed.info, std::move(predictions)) ==
                NotFound) {
                dirty_ = true; // a number no MP3 stream has: the file is read again
            }
        }
    });
    // A file that cannot be read to its end gives an empty cache, as one that cannot be opened.
    if (!read) {
        Clear();
        return;
    }
    (void)file.Close();
    // A line whose entry was refused must go at the next save, as a broken one.
    for (const uint32_t index : changed_) {
        entries_[index].changed = false;
    }
    changed_.clear();
    RememberFile(fileName);
    fileLines_ = lines;
    rewrite_ = dirty_;
}

bool TScanCache::Save(const std::string& fileName, std::string& errorText)
{
    // Appending pays while the file stays mostly live lines; a file a third replaced lines, or a
    // save that changes a good part of it, is written anew.
    const size_t live = entries_.size();
    const bool few = changed_.size() <= live / 4 && fileLines_ + changed_.size() <= live + live / 2;
    if (fileSize_ >= 0 && fileName == fileName_ && !rewrite_ && few && Append(fileName)) {
        ForgetChanges();
        dirty_ = false;
        return true;
    }
    if (!WriteWhole(fileName, errorText)) {
        return false;
    }
    ForgetChanges();
    fileLines_ = live;
    rewrite_ = false;
    dirty_ = false;
    RemoveAbandonedSaves(fileName);
    return true;
}

void TScanCache::RememberFile(const std::string& fileName)
{
    fileName_ = fileName;
    int64_t mtime = 0;
    if (!platform::FileSizeAndTime(fileName, fileSize_, mtime) ||
        !platform::FileIdentity(fileName, fileDevice_, fileInode_)) {
        fileSize_ = -1;
    }
}

void TScanCache::ForgetChanges()
{
    for (const uint32_t index : changed_) {
        entries_[index].changed = false;
    }
    changed_.clear();
}

void TScanCache::AppendLine(std::string& out, std::string& path, const TCacheEntry& entry) const
{
    path.assign(folders_[entry.folder].Path());
    path += entry.NamePath();
    AppendCacheLine(out, path, entry.size, entry.mtime, Wide(entry),
                    entry.rare ? &entry.rare->predictions : nullptr, texts_);
}

bool TScanCache::Append(const std::string& fileName)
{
    std::string lines, path;
    for (const uint32_t index : changed_) {
        AppendLine(lines, path, entries_[index]);
    }
    const size_t count = changed_.size();
    // Only to the very file this cache knows, as it left it, and after a whole last line: a file
    // another process saved meanwhile, or one that a killed append left cut, is written anew.
    const auto known = [this](platform::TFile& file) {
        uint64_t device = 0, inode = 0;
        return file.Identity(device, inode) && device == fileDevice_ && inode == fileInode_ &&
               file.Size() == fileSize_ && fileSize_ > 0;
    };
    char last = 0;
    {
        platform::TFile reader;
        if (!reader.OpenRead(fileName) || !known(reader) ||
            reader.ReadAt(&last, 1, fileSize_ - 1) != 1 || last != '\n') {
            return false;
        }
    }
    platform::TFile file;
    if (!file.OpenWrite(fileName) || !known(file)) {
        return false;
    }
    if (!file.WriteAt(lines.data(), lines.size(), fileSize_) || !file.Sync() || !file.Close()) {
        // What was written may end in a cut line: the next save writes the file anew.
        rewrite_ = true;
        return false;
    }
    fileSize_ += static_cast<int64_t>(lines.size());
    fileLines_ += count;
    return true;
}

// The whole cache through a working file beside fileName, written a block at a time, so that a
// large cache is never held twice in memory.
bool TScanCache::WriteWhole(const std::string& fileName, std::string& errorText)
{
    const std::string folder = FolderWithDelimiter(fileName);
    platform::TFile file;
    // A name of its own, so that two processes saving at once never write into one file.
    if (!file.CreateUnique(folder, FileNameOf(fileName) + ".", ".tmp")) {
        errorText = file.LastError();
        return false;
    }
    const std::string temp = file.Path();
    constexpr size_t BlockSize = size_t{1} << 20;
    std::string block, path;
    block.reserve(BlockSize + 4096);
    block += CacheHeaderLine;
    block += "\r\n";
    bool written = true;
    for (size_t i = 0; i < entries_.size(); ++i) {
        AppendLine(block, path, entries_[i]);
        if (block.size() >= BlockSize) {
            written = file.Write(block.data(), block.size());
            block.clear();
            if (!written) {
                break;
            }
        }
    }
    if (!(written && file.Write(block.data(), block.size()) && file.Sync() && file.Close())) {
        errorText = file.LastError();
        file = platform::TFile(); // closes the file before its name goes
        (void)platform::DeleteFile(temp);
        return false;
    }
    if (!platform::ReplaceFile(temp, fileName, &errorText)) {
        (void)platform::DeleteFile(temp);
        return false;
    }
    RememberFile(fileName);
    fileLines_ = entries_.size();
    const std::string syncFolder = folder.empty() ? std::string(".") : FolderOf(fileName);
    if (!platform::SyncDirectory(syncFolder)) {
        // The new content is in place, but not yet known to be on disk.
        errorText = "cannot sync " + syncFolder + ": " + platform::LastErrorText();
        return false;
    }
    return true;
}

const TCacheEntry* TScanCache::Find(const std::string& path, int64_t size, int64_t mtime) const
{
    const uint32_t index = IndexOfPath(path);
    if (index == NotFound) {
        return nullptr;
    }
    const TCacheEntry& entry = entries_[index];
    if (entry.size != size) {
        return nullptr;
    }
    // The distance in unsigned arithmetic: exact for any two int64 values, so a hand-edited time
    // at either end of the range is a plain miss.
    const auto a = static_cast<uint64_t>(entry.mtime), b = static_cast<uint64_t>(mtime);
    const uint64_t distance = entry.mtime >= mtime ? a - b : b - a;
    if (distance > MaxTimeDifferenceMs || !IsPlausible(Wide(entry), entry.size)) {
        return nullptr;
    }
    return &entry;
}

bool TScanCache::Lookup(const std::string& path, int64_t size, int64_t mtime, TMp3Info& info) const
{
    const TCacheEntry* entry = Find(path, size, mtime);
    if (entry == nullptr) {
        return false;
    }
    // Lookups of one listing run on several threads, each for a file of its own: each mark is
    // written by one of them only.
    entry->listed = listing_;
    Expand(*entry, info);
    return true;
}

bool TScanCache::LookupPrediction(const std::string& path, int64_t size, int64_t mtime,
                                  std::string_view key, int64_t& predictedSize,
                                  float& seconds) const
{
    const TCacheEntry* entry = Find(path, size, mtime);
    if (entry == nullptr || key.empty() || !entry->rare) {
        return false;
    }
    for (const TCachedPrediction& prediction : entry->rare->predictions) {
        if (texts_[prediction.key] == key) {
            predictedSize = prediction.size;
            seconds = prediction.seconds;
            return true;
        }
    }
    return false;
}

void TScanCache::StorePrediction(const std::string& path, int64_t size, int64_t mtime,
                                 std::string_view key, int64_t predictedSize, float seconds)
{
    if (key.empty() || predictedSize <= 0 || !(seconds >= 0)) {
        return;
    }
    const uint32_t index = IndexOfPath(path);
    if (index == NotFound || Find(path, size, mtime) == nullptr) {
        return;
    }
    TCacheEntry& entry = entries_[index];
    if (!entry.info.valid) {
        return;
    }
    const uint32_t keyIndex = KeepText(key);
    if (!entry.rare) {
        entry.rare = std::make_unique<TCacheRare>();
    }
    auto& predictions = entry.rare->predictions;
    std::erase_if(predictions, [&](const TCachedPrediction& p) { return p.key == keyIndex; });
    if (predictions.size() >= MaxPredictionsPerFile) {
        predictions.erase(predictions.begin());
    }
    predictions.push_back(TCachedPrediction{predictedSize, seconds, keyIndex});
    MarkChanged(index);
    dirty_ = true;
}

void TScanCache::Store(const std::string& path, int64_t size, int64_t mtime, const TMp3Info& info)
{
    // A JSON string cannot carry a path that is not UTF-8 (an old Latin-1 name): such a file is
    // simply analysed at every scan.
    if (path.empty() || !IsValidUtf8(path)) {
        return;
    }
    TPredictionList predictions;
    if (const TCacheEntry* earlier = Find(path, size, mtime);
        earlier != nullptr && info.valid && earlier->rare) {
        predictions = earlier->rare->predictions;
    }
    dirty_ = true;
    const uint32_t index = Put(path, size, mtime, Compact(info), std::move(predictions));
    if (index == NotFound) {
        return;
    }
    entries_[index].listed = listing_;
    MarkChanged(index);
}

void TScanCache::StartListing()
{
    if (++listing_ == 0) {
        // The marks wrapped around: the oldest listings' marks are cleared.
        for (size_t i = 0; i < entries_.size(); ++i) {
            entries_[i].listed = 0;
        }
        listing_ = 1;
    }
}

void TScanCache::MarkListed(const std::string& path)
{
    if (const uint32_t index = IndexOfPath(path); index != NotFound) {
        entries_[index].listed = listing_;
    }
}

std::vector<bool> TScanCache::FoldersBelow(const std::string& rootFolder) const
{
    std::string prefix = KeyOf(rootFolder);
    if (prefix.empty() || !platform::IsPathDelimiter(prefix.back())) {
        prefix += platform::PathDelimiter();
    }
    // A name holds no delimiter, and the prefix ends in one: a key lies below the root exactly
    // when its folder does.
    std::vector<bool> below(folders_.size());
    for (size_t i = 0; i < folders_.size(); ++i) {
        below[i] = folders_[i].Key().starts_with(prefix);
    }
    return below;
}

void TScanCache::PruneUnlisted(const std::string& rootFolder)
{
    const std::vector<bool> below = FoldersBelow(rootFolder);
    // The entries kept move down over the removed ones, in their order.
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        TCacheEntry& entry = entries_[i];
        if (entry.listed != listing_ && below[entry.folder]) {
            continue;
        }
        if (kept != i) {
            entries_[kept] = std::move(entry);
        }
        ++kept;
    }
    if (kept == entries_.size()) {
        return;
    }
    entries_.Truncate(kept);
    // The entries kept moved down: the table is made again over them, and the changed ones are
    // found anew.
    slots_.clear();
    GrowTable(entries_.size());
    changed_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].changed) {
            changed_.push_back(static_cast<uint32_t>(i));
        }
    }
    dirty_ = true;
    rewrite_ = true;
}

void TScanCache::Prune(const std::string& rootFolder, const std::vector<std::string>& files)
{
    StartListing();
    for (const auto& file : files) {
        MarkListed(file);
    }
    PruneUnlisted(rootFolder);
}

void TScanCache::ForEachBelow(
    const std::string& rootFolder,
    const std::function<void(const std::string& path, int64_t size, int64_t mtime,
                             const TMp3Info& info)>& visit) const
{
    const std::vector<bool> below = FoldersBelow(rootFolder);
    std::string path;
    TMp3Info info;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const TCacheEntry& entry = entries_[i];
        if (!below[entry.folder] || !IsPlausible(Wide(entry), entry.size)) {
            continue;
        }
        path.assign(folders_[entry.folder].Path());
        path += entry.NamePath();
        Expand(entry, info);
        visit(path, entry.size, entry.mtime, info);
    }
}

int32_t TScanCache::Count() const
{
    return entries_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(entries_.size());
}
