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
    return posix::ErrorText("rename", from + " to " + to, err);
}

// link + unlink: for file systems without RENAME_NOREPLACE. link fails when to exists.
bool LinkThenUnlink(const std::string& from, const std::string& to, std::string* errorText)
{
    if (::link(from.c_str(), to.c_str()) != 0) {
        posix::SetError(errorText, RenameError(from, to, errno));
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str()); // undo, so the file keeps exactly one name
        posix::SetError(errorText, RenameError(from, to, err));
        return false;
    }
    return true;
}

// The folder part of path, without its trailing delimiter ("." for a bare name, "/" for root).
std::string ParentFolder(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

} // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* errorText)
{
    if (const int fault = posix::InjectedFault("rename", from); fault != 0) {
        posix::SetError(errorText, RenameError(from, to, fault));
        return false;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    const int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        return LinkThenUnlink(from, to, errorText);
    }
    posix::SetError(errorText, RenameError(from, to, err));
    return false;
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string* errorText)
{
    if (const int fault = posix::InjectedFault("replace", from); fault != 0) {
        posix::SetError(errorText, RenameError(from, to, fault));
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        posix::SetError(errorText, RenameError(from, to, errno));
        return false;
    }
    return true;
}

bool DeleteFile(const std::string& path)
{
    if (posix::InjectedFault("delete", path) != 0) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

bool CreateDirectories(const std::string& path)
{
    if (posix::InjectedFault("mkdir", path) != 0) {
        return false;
    }
    if (path.empty()) {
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
            return false;
        }
    }
    return DirectoryExists(path);
}

bool SyncDirectory(const std::string& path)
{
    if (posix::InjectedFault("sync", path) != 0) {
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

bool CopyOwnerAndMode(const std::string& from, const std::string& to)
{
    struct stat st
    {
    };
    if (::stat(from.c_str(), &st) != 0) {
        return false;
    }
    // Owner first: chown clears the set-user and set-group bits, which chmod then restores.
    if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) {
            return false;
        }
        // Only root may give a file away; the group may still be one of ours.
        if (::chown(to.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) {
            return false;
        }
    }
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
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

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* errorText)
{
    const std::string temp = path + ".tmp";
    TFile file;
    const bool written = file.CreateNew(temp) && file.Write(content.data(), content.size()) &&
                         file.Sync() && file.Close();
    if (!written) {
        posix::SetError(errorText, file.LastError());
        file = TFile(); // closes the descriptor before the name goes
        ::unlink(temp.c_str());
        return false;
    }
    if (!ReplaceFile(temp, path, errorText)) {
        ::unlink(temp.c_str());
        return false;
    }
    if (!SyncDirectory(ParentFolder(path))) {
        // The new content is in place, but not yet known to be on disk.
        posix::SetError(errorText, posix::ErrorText("sync", ParentFolder(path), errno));
        return false;
    }
    return true;
}

} // namespace platform
