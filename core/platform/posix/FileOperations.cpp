// Renames, deletes, folders, ownership, and whole-file reads and atomic writes.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

std::string RenameError(const std::string& from, const std::string& to, int err)
{
    return layer::ErrorText("rename", from + " to " + to, err);
}

// The answers of a file system that cannot rename without replacing: it knows no flags (EINVAL,
// also from FUSE file systems), no renameat2 at all (ENOSYS), or refuses the call (EPERM).
bool RefusesNoReplaceRename(int err)
{
    return err == EINVAL || err == ENOSYS || err == EPERM;
}

// The answers of link on a file system without hard links (FAT, some network shares, FUSE file
// systems that leave link out).
bool LacksHardLinks(int err)
{
    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP;
}

// link + unlink: for file systems without RENAME_NOREPLACE. link fails when to exists. On failure
// errno holds the reason.
bool LinkThenUnlink(const std::string& from, const std::string& to)
{
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str()); // undo, so the file keeps exactly one name
        errno = err;
        return false;
    }
    return true;
}

// For file systems with neither of the two: the name is looked up, and the file renamed only when
// nothing stands there, a link or a name that differs in letter case only on a file system that
// folds case included. On failure errno holds the reason.
bool RenameWhereFree(const std::string& from, const std::string& to)
{
    struct stat st
    {
    };
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) {
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("rename", from); fault != 0) {
        layer::SetError(errorText, RenameError(from, to, fault));
        return false;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int err = errno;
    if (RefusesNoReplaceRename(err)) {
        if (LinkThenUnlink(from, to)) {
            return true;
        }
        err = errno;
        if (LacksHardLinks(err)) {
            if (RenameWhereFree(from, to)) {
                return true;
            }
            err = errno;
        }
    }
    layer::SetError(errorText, RenameError(from, to, err));
    return false;
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("replace", from); fault != 0) {
        layer::SetError(errorText, RenameError(from, to, fault));
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        layer::SetError(errorText, RenameError(from, to, errno));
        return false;
    }
    return true;
}

bool DeleteFile(const std::string& path)
{
    if (layer::InjectedFault("delete", path) != 0) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

bool ExchangeFiles(const std::string& a, const std::string& b, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("exchange", a); fault != 0) {
        layer::SetError(errorText, layer::ErrorText("exchange", a + " with " + b, fault));
        return false;
    }
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
        layer::SetError(errorText, layer::ErrorText("exchange", a + " with " + b, errno));
        return false;
    }
    return true;
}

bool CreateDirectories(const std::string& path, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("mkdir", path); fault != 0) {
        layer::SetError(errorText, layer::ErrorText("create folder", path, fault));
        return false;
    }
    if (path.empty()) {
        layer::SetError(errorText, layer::ErrorText("create folder", path, ENOENT));
        return false;
    }
    // mkdir each level in turn; a level that already exists is fine as long as it is a folder.
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string level = path.substr(0, pos);
        if (level.empty() || level.back() == '/') {
            continue; // a doubled delimiter
        }
        if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) {
            layer::SetError(errorText, layer::ErrorText("create folder", level, errno));
            return false;
        }
    }
    if (!DirectoryExists(path)) {
        layer::SetError(errorText, layer::ErrorText("create folder", path, ENOTDIR));
        return false;
    }
    return true;
}

bool SyncDirectory(const std::string& path)
{
    if (layer::InjectedFault("sync", path) != 0) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int result = 0;
    while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    // Some file systems cannot sync a folder and say EINVAL; nothing more can be done there.
    const bool ok = result == 0 || errno == EINVAL;
    return ::close(fd) == 0 && ok;
}

bool CopyOwnerAndMode(const std::string& from, const std::string& to, std::string* errorText)
{
    struct stat want
    {
    };
    struct stat have
    {
    };
    if (::stat(from.c_str(), &want) != 0 || ::stat(to.c_str(), &have) != 0) {
        layer::SetError(errorText, layer::ErrorText("keep the owner of", from, errno));
        return false;
    }
    // Owner first: chown clears the set-user and set-group bits, which chmod then restores.
    if (have.st_uid != want.st_uid || have.st_gid != want.st_gid) {
        const int fault = layer::InjectedFault("chown", to);
        if (fault != 0 || ::chown(to.c_str(), want.st_uid, want.st_gid) != 0) {
            // Only root may give a file away. Silently handing the song to whoever converts
            // it would change who may change or delete it.
            layer::SetError(errorText, layer::ErrorText("keep the owner of", from, errno));
            return false;
        }
    }
    const mode_t mode = want.st_mode & 07777;
    if (::chmod(to.c_str(), mode) != 0) {
        const int err = errno;
        // File systems without permissions (FAT) refuse chmod but already give both the same.
        if (::stat(to.c_str(), &have) != 0 || (have.st_mode & 07777) != mode) {
            layer::SetError(errorText,
                            layer::ErrorText("give", to + " the permissions of " + from, err));
            return false;
        }
    }
    return true;
}

bool IsDirectoryWritable(const std::string& folder)
{
    std::string pattern = folder;
    if (pattern.empty() || pattern.back() != '/') {
        pattern += '/';
    }
    pattern += ".vellumtrack-probe-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const char byte = 0;
    bool ok = ::write(fd, &byte, 1) == 1;
    ok = ::close(fd) == 0 && ok;
    ok = ::unlink(pattern.c_str()) == 0 && ok;
    return ok;
}

bool CreateHardLink(const std::string& existing, const std::string& newPath, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("link", existing); fault != 0) {
        layer::SetError(errorText, layer::ErrorText("link", existing + " to " + newPath, fault));
        return false;
    }
    // A link names the file a symbolic link leads to, never the symbolic link itself.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, newPath.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        layer::SetError(errorText, layer::ErrorText("link", existing + " to " + newPath, errno));
        return false;
    }
    return true;
}

bool RemoveEmptyDirectory(const std::string& path)
{
    if (layer::InjectedFault("rmdir", path) != 0) {
        return false;
    }
    return ::rmdir(path.c_str()) == 0;
}

} // namespace platform
