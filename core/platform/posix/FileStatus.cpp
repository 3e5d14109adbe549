// File status: size, times, existence and identity.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Size and time from a status; false when the time does not fit in 64-bit milliseconds.
bool SizeAndTimeOf(const struct stat& st, int64_t& size, int64_t& mtimeMs)
{
    // The time goes into a local first, so size and mtimeMs stay untouched unless both can be
    // given.
    int64_t ms = 0;
    if (!posix::TimespecToMs(st.st_mtim, ms)) {
        return false; // a time beyond 64-bit milliseconds counts as unreadable
    }
    size = static_cast<int64_t>(st.st_size);
    mtimeMs = ms;
    return true;
}

} // namespace

// stat follows symbolic links, so a link yields the size and time of its target; on any failure
// the outputs are left as they were.
bool FileSizeAndTime(const std::string& path, int64_t& size, int64_t& mtimeMs)
{
    if (layer::InjectedFault("stat", path) != 0) {
        return false;
    }
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && SizeAndTimeOf(st, size, mtimeMs);
}

// Closes the folder descriptor kept by SizeAndTime, if one is open.
TFileStatusReader::~TFileStatusReader()
{
    if (folderHandle_ != NoSystemHandle) {
        ::close(static_cast<int>(folderHandle_));
    }
}

// Keeps one folder open across calls, so a run of paths in one folder opens it once and looks up
// only each last name: "/music/a.flac" then "/music/b.flac" share "/music/", and "/other/c.flac"
// closes it and opens "/other/".
bool TFileStatusReader::SizeAndTime(const std::string& path, int64_t& size, int64_t& mtimeMs)
{
    const size_t slash = path.rfind('/');
    // A bare name such as "song.flac", or a path ending in "/", has no last name to look up within
    // a folder, so it takes the full-path stat.
    if (slash == std::string::npos || slash + 1 == path.size()) {
        return FileSizeAndTime(path, size, mtimeMs);
    }
    if (layer::InjectedFault("stat", path) != 0) {
        return false;
    }
    // The folder's text up to its delimiter; "/" names the root.
    const std::string_view folder(path.data(), slash + 1);
    // The text comparison, not the folder's identity, decides reuse, so "/music/" and "/music//"
    // open the folder separately.
    if (folderHandle_ == NoSystemHandle || folder != folder_) {
        if (folderHandle_ != NoSystemHandle) {
            ::close(static_cast<int>(folderHandle_));
        }
        folder_.assign(folder);
        // O_PATH asks no permission of the folder beyond the search one that a stat needs too.
        folderHandle_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    struct stat st
    {
    };
    // A folder that cannot be opened gets the full path's answer (and its reason for failing).
    const int result = folderHandle_ != NoSystemHandle ? ::fstatat(static_cast<int>(folderHandle_),
                                                                   path.c_str() + slash + 1, &st, 0)
                                                       : ::stat(path.c_str(), &st);
    return result == 0 && SizeAndTimeOf(st, size, mtimeMs);
}

// The path is followed through symbolic links, and only the modification time changes.
bool SetFileTime(const std::string& path, int64_t mtimeMs)
{
    if (layer::InjectedFault("settime", path) != 0) {
        return false;
    }
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // the access time stays as it is
    times[1] = posix::MsToTimespec(mtimeMs);
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A symbolic link to a regular file counts as a file; any stat failure reads as absent.
bool FileExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Identifies what a symbolic link leads to, where EntryIdentity identifies the link itself.
bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode)
{
    if (layer::InjectedFault("stat", path) != 0) {
        return false;
    }
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool EntryIdentity(const std::string& path, uint64_t& device, uint64_t& inode)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

// Unlike FileExists, true for a dangling symbolic link and for folders or devices.
bool EntryExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsSymbolicLink(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The last name's length in bytes is compared against its folder's limit: "/music/song.flac"
// checks 10 bytes against "/music/", and a name without a slash checks against ".".
bool FileNameFits(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const size_t length = path.size() - (slash == std::string::npos ? 0 : slash + 1);
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 when the limit is unknown or the call fails; 255 stands in then.
    return length <= static_cast<size_t>(limit > 0 ? limit : 255);
}

bool ReadFileFacts(const std::string& path, TFileFacts& facts, std::string* errorText)
{
    struct stat st
    {
    };
    if (layer::InjectedFault("stat", path) != 0 || ::stat(path.c_str(), &st) != 0) {
        layer::SetError(errorText, layer::ErrorText("read the status of", path, errno));
        return false;
    }
    facts.device = static_cast<uint64_t>(st.st_dev);
    facts.inode = static_cast<uint64_t>(st.st_ino);
    facts.links = static_cast<uint64_t>(st.st_nlink);
    // True when any write bit is set: mode 0644 gives true, 0444 false.
    facts.writableByAnyone = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return true;
}

bool ResolvePath(const std::string& path, std::string& resolved, std::string* errorText)
{
    // realpath allocates the result, freed once copied; it fails when any part of the path is
    // missing.
    char* full = ::realpath(path.c_str(), nullptr);
    if (full == nullptr) {
        layer::SetError(errorText, layer::ErrorText("resolve", path, errno));
        return false;
    }
    resolved = full;
    std::free(full);
    return true;
}

bool ReadSymbolicLink(const std::string& path, std::string& target, std::string* errorText)
{
    // A link's text can be as long as a path; the buffer grows until the whole of it fits.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            layer::SetError(errorText, layer::ErrorText("read the link", path, errno));
            return false;
        }
        // readlink neither ends the text with NUL nor reports truncation, so a length equal to the
        // buffer may be cut short and the buffer doubles: 256, 512, 1024.
        if (static_cast<size_t>(length) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace platform
