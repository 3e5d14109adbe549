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
        store_ = std::move(other.store_);
        storeNext_ = std::exchange(other.storeNext_, nullptr);
        storeFree_ = std::exchange(other.storeFree_, 0);
        texts_ = std::move(other.texts_);
        textIndex_ = std::move(other.textIndex_);
        dirty_ = other.dirty_;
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
    store_.clear();
    storeNext_ = nullptr;
    storeFree_ = 0;
    texts_.assign(1, std::string_view());
    textIndex_.clear();
    dirty_ = false;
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
    info.promisedSeconds = cached.promisedSeconds;
    info.damage = cached.damage;
    info.holeStart = cached.holeStart;
    info.holeEnd = cached.holeEnd;
}

uint32_t TScanCache::IndexOf(std::string_view key, uint64_t hash) const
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
        if ((slot >> 32) == hash && entries_[index].Key() == key) {
            return index;
        }
    }
}

uint32_t TScanCache::IndexOf(std::string_view key) const
{
    return IndexOf(key, HashOf(key));
}

uint32_t TScanCache::IndexOfPath(const std::string& path) const
{
    // Where paths compare exactly the key is the path itself: no copy per looked-up file.
    return platform::PathsCaseInsensitive() ? IndexOf(KeyOf(path)) : IndexOf(path);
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
// then keeps no second copy of it, and Save writes the key.
TCacheEntry& TScanCache::Put(std::string_view path, TCacheEntry&& entry)
{
    const bool folding = platform::PathsCaseInsensitive();
    std::string folded;
    if (folding) {
        folded = platform::PathKey(path);
    }
    const std::string_view key = folding ? std::string_view(folded) : path;
    const uint32_t hash = HashOf(key);
    uint32_t index = IndexOf(key, hash);
    TCacheEntry* found = nullptr;
    if (index == NotFound) {
        GrowTable(entries_.size() + 1);
        index = static_cast<uint32_t>(entries_.size());
        found = &entries_.emplace_back();
        found->hash = hash;
        found->keyLength = static_cast<uint32_t>(key.size());
        Link(index);
    } else {
        found = &entries_[index];
    }
    // The path as given goes after the key, both kept anew when its letter case changed.
    const bool hasPath = folding && key != path;
    if (found->text == nullptr || hasPath != found->hasPath || (hasPath && found->Path() != path)) {
        found->text =
            hasPath ? Keep(std::string(key) + std::string(path)).data() : Keep(key).data();
    }
    found->hasPath = hasPath;
    found->info = entry.info;
    found->size = entry.size;
    found->mtime = entry.mtime;
    found->predictions = std::move(entry.predictions);
    return *found;
}

void TScanCache::MarkChanged(TCacheEntry& entry)
{
    if (!entry.changed && entry.keyLength > 0) {
        entry.changed = true;
        changed_.push_back(entry.Key());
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
    TCacheLineReader reader;
    // Lines mostly repeat the text of the line before (one encoder across an album): the last
    // index of each is tried before the table.
    uint32_t lastError = 0, lastEncoder = 0;
    const auto textIndex = [this](std::string_view text, uint32_t& last) {
        if (texts_[last] != text) {
            last = KeepText(text);
        }
        return last;
    };
    bool firstLine = true;
    bool older = false;
    size_t lines = 0;
    const bool read = ForEachLineOf(file, [&](const char* line, size_t length) {
        if (std::exchange(firstLine, false)) {
            const int32_t version = reader.HeaderVersion(line, length);
            older = version > 0 && version < CacheVersion;
            // Its songs are read again at the next scan and the file is rewritten in this form.
            dirty_ = dirty_ || older;
        }
        TCacheLine parsed;
        switch (older ? lkNoEntry : reader.Read(line, length, parsed)) {
        case lkMalformed:
            // Rewritten without the broken line at the next save.
            dirty_ = true;
            break;
        case lkEntry: {
            ++lines;
            TCacheEntry entry;
            entry.size = parsed.size;
            entry.mtime = parsed.mtime;
            entry.info = parsed.info;
            entry.info.error = textIndex(parsed.error, lastError);
            entry.info.encoder = textIndex(parsed.encoder, lastEncoder);
            if (!parsed.predictions.empty()) {
                entry.predictions = std::make_unique<TPredictionList>();
                for (const TLinePrediction& prediction : parsed.predictions) {
                    entry.predictions->push_back(TCachedPrediction{
                        prediction.size, prediction.seconds, KeepText(prediction.key)});
                }
            }
            Put(parsed.path, std::move(entry));
            break;
        }
        default:
            break;
        }
    });
    // A file that cannot be read to its end gives an empty cache, as one that cannot be opened.
    if (!read) {
        Clear();
        return;
    }
    (void)file.Close();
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
    for (const std::string_view key : changed_) {
        if (const uint32_t index = IndexOf(key); index != NotFound) {
            entries_[index].changed = false;
        }
    }
    changed_.clear();
}

bool TScanCache::Append(const std::string& fileName)
{
    std::string lines;
    size_t count = 0;
    for (const std::string_view key : changed_) {
        const uint32_t index = IndexOf(key);
        if (index == NotFound) {
            return false; // removed meanwhile: its old line must go too
        }
        const TCacheEntry& entry = entries_[index];
        if (entry.changed) {
            AppendCacheLine(lines, entry.Path(), entry, texts_);
            ++count;
        }
    }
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
    std::string block;
    block.reserve(BlockSize + 4096);
    block += CacheHeaderLine;
    block += "\r\n";
    bool written = true;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const TCacheEntry& entry = entries_[i];
        AppendCacheLine(block, entry.Path(), entry, texts_);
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
    if (distance > MaxTimeDifferenceMs || !IsPlausible(entry.info, entry.size)) {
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
    Expand(entry->info, info);
    return true;
}

bool TScanCache::LookupPrediction(const std::string& path, int64_t size, int64_t mtime,
                                  std::string_view key, int64_t& predictedSize,
                                  float& seconds) const
{
    const TCacheEntry* entry = Find(path, size, mtime);
    if (entry == nullptr || key.empty() || !entry->predictions) {
        return false;
    }
    for (const TCachedPrediction& prediction : *entry->predictions) {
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
    auto* entry = const_cast<TCacheEntry*>(Find(path, size, mtime));
    if (entry == nullptr || !entry->info.valid) {
        return;
    }
    const uint32_t keyIndex = KeepText(key);
    if (!entry->predictions) {
        entry->predictions = std::make_unique<TPredictionList>();
    }
    auto& predictions = *entry->predictions;
    std::erase_if(predictions, [&](const TCachedPrediction& p) { return p.key == keyIndex; });
    if (predictions.size() >= MaxPredictionsPerFile) {
        predictions.erase(predictions.begin());
    }
    predictions.push_back(TCachedPrediction{predictedSize, seconds, keyIndex});
    MarkChanged(*entry);
    dirty_ = true;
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
    if (const TCacheEntry* earlier = Find(path, size, mtime); earlier != nullptr && info.valid) {
        if (earlier->predictions) {
            entry.predictions = std::make_unique<TPredictionList>(*earlier->predictions);
        }
    }
    MarkChanged(Put(path, std::move(entry)));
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
    for (const auto& file : files) {
        if (const uint32_t index = IndexOfPath(file); index != NotFound) {
            entries_[index].listed = true;
        }
    }
    // The entries kept move down over the removed ones, in their order.
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        TCacheEntry& entry = entries_[i];
        const bool listed = std::exchange(entry.listed, false);
        if (!listed && entry.Key().starts_with(prefix)) {
            continue;
        }
        if (kept != i) {
            entries_[kept] = std::move(entry);
        }
        ++kept;
    }
    if (kept != entries_.size()) {
        entries_.Truncate(kept);
        // The entries kept moved down: the table is made again over them.
        slots_.clear();
        GrowTable(entries_.size());
        dirty_ = true;
        rewrite_ = true;
    }
}

void TScanCache::ForEachBelow(
    const std::string& rootFolder,
    const std::function<void(const std::string& path, int64_t size, int64_t mtime,
                             const TMp3Info& info)>& visit) const
{
    std::string prefix = KeyOf(rootFolder);
    if (prefix.empty() || !platform::IsPathDelimiter(prefix.back())) {
        prefix += platform::PathDelimiter();
    }
    std::string path;
    TMp3Info info;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const TCacheEntry& entry = entries_[i];
        if (!entry.Key().starts_with(prefix) || !IsPlausible(entry.info, entry.size)) {
            continue;
        }
        path.assign(entry.Path());
        Expand(entry.info, info);
        visit(path, entry.size, entry.mtime, info);
    }
}

int32_t TScanCache::Count() const
{
    return entries_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(entries_.size());
}
