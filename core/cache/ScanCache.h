// The scan cache: analyses remembered by path, size and modification time, in one NDJSON file.
#pragma once

#include "core/analysis/Mp3Info.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// An analysis as a cache line holds it: the numbers in place, the two texts as indexes into the
// cache's table of distinct texts, since a collection holds few encoder names and error reasons.
struct TCachedInfo
{
    double duration = 0;
    double promisedSeconds = 0;
    double holeStart = 0;
    double holeEnd = 0;
    int64_t id3v2 = 0;
    int64_t audioStart = 0;
    int64_t audioEnd = 0;
    int32_t mpeg = 0;
    int32_t bitrate = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t delay = -1;
    int32_t padding = -1;
    uint32_t error = 0; // index into the text table; 0 is the empty text
    uint32_t encoder = 0;
    TMp3Mode mode = mmUnknown;
    TMp3Damage damage = mdNone;
    bool valid = false;
    bool id3v1 = false;
};

// The same analysis as an entry keeps it: each number in the smallest type that holds every value
// an MP3 stream can have, the rare hole in the entry's side block. An analysis with a number
// beyond these is not kept (the file is read again at each scan).
struct TPackedInfo
{
    double duration = 0;
    double promisedSeconds = 0;
    int64_t id3v2 = 0;
    int64_t audioStart = 0;
    int64_t audioEnd = 0;
    uint32_t error = 0;
    uint32_t encoder = 0;
    uint16_t bitrate = 0;
    uint16_t sampleRate = 0;
    int16_t delay = -1;
    int16_t padding = -1;
    uint8_t mpeg = 0;
    uint8_t channels = 0;
    uint8_t mode = mmUnknown;
    uint8_t damage = mdNone;
    bool valid = false;
    bool id3v1 = false;
};

// A prediction of the file's conversion under one settings key (PlanKey): the result's bytes and
// the encoder's seconds.
struct TCachedPrediction
{
    int64_t size = 0;
    float seconds = 0;
    uint32_t key = 0; // index into the text table
};

// Predictions kept per file: the settings a user moves between (a few VBR qualities, an ABR
// bitrate) stay planned; a further key gives up the oldest.
constexpr size_t MaxPredictionsPerFile = 4;

using TPredictionList = std::vector<TCachedPrediction>;

// What few files have: where a hole lies, and the predictions of a planned candidate.
struct TCacheRare
{
    double holeStart = 0;
    double holeEnd = 0;
    // Oldest first.
    TPredictionList predictions;
};

// A folder of the cache's entries, with the delimiter after it: its key (platform::PathKey),
// followed by the folder as last given where that differs (a folding file system).
struct TCacheFolder
{
    const char* text = nullptr;
    uint32_t keyLength = 0;
    uint32_t hash = 0; // of the key
    bool hasPath = false;

    std::string_view Key() const { return {text, keyLength}; }
    std::string_view Path() const
    {
        return hasPath ? std::string_view(text + keyLength, keyLength) : Key();
    }
};

// One file's record: no allocation of its own for most files (texts live in the cache's store),
// since a collection may hold a million. The path is its folder's text and the name here.
struct TCacheEntry
{
    TPackedInfo info;
    int64_t size = 0;
    int64_t mtime = 0;
    // Null for most files.
    std::unique_ptr<TCacheRare> rare;
    // In the cache's store: the name's key, followed by the name as given where that differs.
    const char* name = nullptr;
    uint32_t folder = 0; // index into the folder table
    // The hash of the whole key, kept so that growing the table and probing it need not read keys.
    uint32_t hash = 0;
    uint32_t nameLength = 0;
    // The listing this entry was last found in (TScanCache::StartListing).
    mutable uint8_t listed = 0;
    bool hasPath = false;
    // Stored since the file was last read or written: an appending save writes it.
    bool changed = false;

    std::string_view NameKey() const { return {name, nameLength}; }
    std::string_view NamePath() const
    {
        return hasPath ? std::string_view(name + nameLength, nameLength) : NameKey();
    }
};

// Entries in blocks that stay where they are: growing never copies them all, so a million entries
// never stand in memory twice, and none is allocated on its own.
class TCacheEntries
{
public:
    size_t size() const { return count_; }
    TCacheEntry& operator[](size_t index) { return blocks_[index / BlockSize][index % BlockSize]; }
    const TCacheEntry& operator[](size_t index) const
    {
        return blocks_[index / BlockSize][index % BlockSize];
    }
    TCacheEntry& emplace_back();
    // Keeps the first count entries.
    void Truncate(size_t count);
    void clear();

private:
    static constexpr size_t BlockSize = 4096;
    std::vector<std::unique_ptr<TCacheEntry[]>> blocks_;
    size_t count_ = 0;
};

class TScanCache
{
public:
    TScanCache();
    // Keys point into the cache's own store: a copy would point into another's.
    TScanCache(const TScanCache&) = delete;
    TScanCache& operator=(const TScanCache&) = delete;
    TScanCache(TScanCache&& other) noexcept;
    TScanCache& operator=(TScanCache&& other) noexcept;

    // The key of a path: platform::PathKey (ASCII case folded only where the file system folds).
    static std::string KeyOf(const std::string& path);

    void Load(const std::string& fileName);
    // Writes the cache to fileName. When the file is the one this cache was read from or last
    // saved to, untouched since, and only a few entries changed, their lines are appended to it
    // (a later line of a path replaces an earlier one); otherwise, or when the file holds too many
    // replaced lines, the file is written anew through a working file renamed over it, so that it
    // is whole whatever happens meanwhile. False with errorText only when neither way succeeds.
    bool Save(const std::string& fileName, std::string& errorText);
    bool Lookup(const std::string& path, int64_t size, int64_t mtime, TMp3Info& info) const;
    // An analysis stored again for a file of the same size and time keeps its predictions; any
    // other change of the file drops them.
    void Store(const std::string& path, int64_t size, int64_t mtime, const TMp3Info& info);
    // The prediction kept for the file under key, while the file's size and time are those of
    // its analysis.
    bool LookupPrediction(const std::string& path, int64_t size, int64_t mtime,
                          std::string_view key, int64_t& predictedSize, float& seconds) const;
    // Keeps a prediction for a file whose analysis is stored with this size and time (otherwise
    // nothing happens: the prediction belongs to a file the cache does not know as it is).
    void StorePrediction(const std::string& path, int64_t size, int64_t mtime, std::string_view key,
                         int64_t predictedSize, float seconds);
    // A listing of files begins: from now on each entry that Lookup finds, Store stores or
    // MarkListed names is marked listed, until the next listing begins.
    void StartListing();
    // Marks the entry of a listed file that needs no lookup (its analysis is known elsewhere).
    void MarkListed(const std::string& path);
    // Removes the entries below rootFolder (at any depth) that the listing did not mark: the files
    // a complete listing of the folder did not find.
    void PruneUnlisted(const std::string& rootFolder);
    // Removes the entries below rootFolder of files not in files.
    void Prune(const std::string& rootFolder, const std::vector<std::string>& files);
    // Calls visit with the path, size, time and analysis of each plausible entry below rootFolder
    // (at any depth), in no particular order. visit must not change the cache.
    void ForEachBelow(const std::string& rootFolder,
                      const std::function<void(const std::string& path, int64_t size, int64_t mtime,
                                               const TMp3Info& info)>& visit) const;
    int32_t Count() const;
    bool dirty() const { return dirty_; }

private:
    void Clear();
    // Files an entry for path under its key (the texts copied into the store unless there
    // already) and gives its index; the entry's changed and listed marks stay as they were.
    // NotFound, with nothing filed, for an analysis or name beyond what an entry holds.
    uint32_t Put(std::string_view path, int64_t size, int64_t mtime, const TCachedInfo& info,
                 TPredictionList&& predictions);
    // Marks the entry for the next appending save.
    void MarkChanged(uint32_t index);
    static constexpr uint32_t NotFound = UINT32_MAX;
    // The index into folders_ of a folder's key (its delimiter included), or NotFound.
    uint32_t FolderIndexOf(std::string_view folderKey) const;
    // The index into entries_ of the name in a folder, or NotFound.
    uint32_t IndexOf(uint32_t folder, std::string_view nameKey, uint32_t hash) const;
    // The index of path's entry, or NotFound.
    uint32_t IndexOfPath(const std::string& path) const;
    // Makes the table hold at least count entries at its load limit.
    void GrowTable(size_t count);
    void Link(uint32_t index);
    bool Append(const std::string& fileName);
    bool WriteWhole(const std::string& fileName, std::string& errorText);
    // The entry's line, CR LF included, appended to out; path is room for its path.
    void AppendLine(std::string& out, std::string& path, const TCacheEntry& entry) const;
    // Notes the file's identity and size as this cache left it.
    void RememberFile(const std::string& fileName);
    void ForgetChanges();
    // A copy of text in the store, which never moves what it holds.
    std::string_view Keep(std::string_view text);
    uint32_t KeepText(std::string_view text);
    TCachedInfo Compact(const TMp3Info& info);
    // The entry's analysis as a line holds it.
    static TCachedInfo Wide(const TCacheEntry& entry);
    void Expand(const TCacheEntry& entry, TMp3Info& info) const;
    // The entry of path whose size and time match, or null.
    const TCacheEntry* Find(const std::string& path, int64_t size, int64_t mtime) const;
    // For each folder, whether it lies below rootFolder (at any depth).
    std::vector<bool> FoldersBelow(const std::string& rootFolder) const;

    // The entries in the order first stored, and an open-addressing table over them: each slot
    // holds an entry's index plus one (0 for a free slot) and the upper half of its key's hash.
    // Names and texts are views into store_, so an entry costs no allocation of its own.
    TCacheEntries entries_;
    std::vector<uint64_t> slots_;
    // The folders of the entries, each once, and the index of each by its key.
    std::vector<TCacheFolder> folders_;
    std::unordered_map<std::string_view, uint32_t> folderIndex_;
    // The folder of the last entry filed: lines of one folder come together.
    uint32_t lastFolder_ = NotFound;
    std::vector<std::unique_ptr<char[]>> store_;
    char* storeNext_ = nullptr;
    size_t storeFree_ = 0;
    // Distinct texts (the first is the empty one), and the index of each.
    std::vector<std::string_view> texts_;
    std::unordered_map<std::string_view, uint32_t> textIndex_;
    bool dirty_ = false;
    // The mark of the current listing (never 0, which no entry found in a listing carries).
    uint8_t listing_ = 1;

    // The file last read or written, as it was then; fileSize_ < 0 when there is none.
    std::string fileName_;
    int64_t fileSize_ = -1;
    uint64_t fileDevice_ = 0;
    uint64_t fileInode_ = 0;
    // Its entry lines, replaced ones included.
    size_t fileLines_ = 0;
    // It holds lines that must go (removed entries, broken or older lines): written anew.
    bool rewrite_ = false;
    // The entries marked changed, in the order stored.
    std::vector<uint32_t> changed_;
};
