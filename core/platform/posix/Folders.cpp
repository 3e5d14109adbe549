// Folder listing in the file system's own order.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace platform {

namespace {

struct TDirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A symbolic link counts by what it points at; a folder behind it is never entered.
TDirEntryKind LinkKind(const std::string& full)
{
    struct stat st
    {
    };
    if (::stat(full.c_str(), &st) != 0) {
        return dkOther; // dangling, or a loop
    }
    if (S_ISDIR(st.st_mode)) {
        return dkDirLink;
    }
    return S_ISREG(st.st_mode) ? dkFile : dkOther;
}

TDirEntryKind KindFromStat(const std::string& full)
{
    struct stat st
    {
    };
    if (::lstat(full.c_str(), &st) != 0) {
        return dkOther;
    }
    if (S_ISLNK(st.st_mode)) {
        return LinkKind(full);
    }
    if (S_ISDIR(st.st_mode)) {
        return dkDirectory;
    }
    return S_ISREG(st.st_mode) ? dkFile : dkOther;
}

TDirEntryKind EntryKind(const dirent& entry, const std::string& full)
{
    switch (entry.d_type) {
    case DT_REG:
        return dkFile;
    case DT_DIR:
        return dkDirectory;
    case DT_LNK:
        return LinkKind(full);
    case DT_UNKNOWN:
        return KindFromStat(full); // file systems that give no type in the entry
    default:
        return dkOther;
    }
}

bool IsDotOrDotDot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

} // namespace

bool ListDirectory(const std::string& folder,
                   const std::function<bool(std::string_view name, TDirEntryKind kind)>& visit)
{
    if (posix::InjectedFault("open", folder) != 0) {
        return false;
    }
    std::unique_ptr<DIR, TDirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return false;
    }
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0; // end of the listing, or a read error
        }
        if (IsDotOrDotDot(entry->d_name)) {
            continue;
        }
        const TDirEntryKind kind = EntryKind(*entry, prefix + entry->d_name);
        if (!visit(entry->d_name, kind)) {
            return true;
        }
    }
}

} // namespace platform
