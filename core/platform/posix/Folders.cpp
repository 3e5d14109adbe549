// Folder listing in the file system's own order.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace platform {

namespace {

struct TDirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A symbolic link counts by what it points at; a folder behind it is never entered. Names are
// looked up within the open folder: no full path is built per entry.
TDirEntryKind LinkKind(int folderFd, const char* name)
{
    struct stat st
    {
    };
    if (::fstatat(folderFd, name, &st, 0) != 0) {
        return dkOther; // dangling, or a loop
    }
    if (S_ISDIR(st.st_mode)) {
        return dkDirLink;
    }
    return S_ISREG(st.st_mode) ? dkFile : dkOther;
}

TDirEntryKind KindFromStat(int folderFd, const char* name)
{
    struct stat st
    {
    };
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return dkOther;
    }
    if (S_ISLNK(st.st_mode)) {
        return LinkKind(folderFd, name);
    }
    if (S_ISDIR(st.st_mode)) {
        return dkDirectory;
    }
    return S_ISREG(st.st_mode) ? dkFile : dkOther;
}

TDirEntryKind EntryKind(const dirent& entry, int folderFd)
{
    switch (entry.d_type) {
    case DT_REG:
        return dkFile;
    case DT_DIR:
        return dkDirectory;
    case DT_LNK:
        return LinkKind(folderFd, entry.d_name);
    case DT_UNKNOWN:
        return KindFromStat(folderFd, entry.d_name); // file systems that give no type in the entry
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
                   const std::function<bool(std::string_view name, TDirEntryKind kind)>& visit,
                   std::string* errorText)
{
    const auto fail = [&](int err) {
        layer::SetError(errorText, layer::ErrorText("read folder", folder, err));
        return false;
    };
    if (const int fault = layer::InjectedFault("open", folder); fault != 0) {
        return fail(fault);
    }
    std::unique_ptr<DIR, TDirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return fail(errno);
    }
    const int folderFd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0 || fail(errno); // end of the listing, or a read error
        }
        if (IsDotOrDotDot(entry->d_name)) {
            continue;
        }
        const TDirEntryKind kind = EntryKind(*entry, folderFd);
        if (!visit(entry->d_name, kind)) {
            return true;
        }
    }
}

} // namespace platform
