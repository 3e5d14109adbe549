// The scan cache: analyses remembered by path, size and modification time, in one NDJSON file.
#pragma once

#include "core/analysis/Mp3Info.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct TCacheEntry
{
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;
    TMp3Info info;
};

class TScanCache
{
public:
    // The key of a path: platform::PathKey (ASCII case folded only where the file system folds).
    static std::string KeyOf(const std::string& path);

    void Load(const std::string& fileName);
    // False with errorText only when the temporary file cannot be written.
    bool Save(const std::string& fileName, std::string& errorText);
    bool Lookup(const std::string& path, int64_t size, int64_t mtime, TMp3Info& info) const;
    void Store(const std::string& path, int64_t size, int64_t mtime, const TMp3Info& info);
    void Prune(const std::string& rootFolder, const std::vector<std::string>& files);
    int32_t Count() const;
    bool dirty() const { return dirty_; }

private:
    std::unordered_map<std::string, TCacheEntry> map_;
    bool dirty_ = false;
};
