#include "core/songs/FileEntry.h"

#include "core/platform/PathNames.h"

#include <mutex>
#include <unordered_set>

namespace {

// Nodes of a set stay where they are, so the pointers entries hold stay good as it grows.
struct TKeyTable
{
    std::mutex lock;
    std::unordered_set<std::string> texts;
};

TKeyTable& Keys()
{
    static TKeyTable* table = new TKeyTable; // outlives every entry, static ones included
    return *table;
}

} // namespace

const std::string& TSettingsKey::Empty()
{
    static const std::string empty;
    return empty;
}

TSettingsKey& TSettingsKey::operator=(std::string_view text)
{
    if (text.empty()) {
        text_ = nullptr;
        return *this;
    }
    if (text_ != nullptr && *text_ == text) {
        return *this;
    }
    TKeyTable& table = Keys();
    const std::lock_guard hold(table.lock);
    text_ = &*table.texts.emplace(text).first;
    return *this;
}

void TFileEntry::SetPath(std::string path, size_t folderLength)
{
    FullPath = std::move(path);
    const size_t nameStart = FileNameStart(FullPath);
    // The folder's own text plus the delimiter that follows it ("/" already ends in one).
    const size_t start =
        folderLength +
        (EndsWithDelimiter(std::string_view(FullPath).substr(0, folderLength)) ? 0 : 1);
    folderStart_ =
        start < nameStart && nameStart <= UINT32_MAX ? static_cast<uint32_t>(start) : NoFolder;
}

std::string_view TFileEntry::FileName() const
{
    return std::string_view(FullPath).substr(FileNameStart(FullPath));
}

std::string_view TFileEntry::SubFolder() const
{
    const size_t nameStart = FileNameStart(FullPath);
    if (folderStart_ == NoFolder || folderStart_ >= nameStart) {
        return {};
    }
    return std::string_view(FullPath).substr(folderStart_, nameStart - folderStart_ - 1);
}
