// File status: size, times, existence and identity.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

bool FileSizeAndTime(const std::string& path, int64_t& size, int64_t& mtimeMs)
{
    if (posix::InjectedFault("stat", path) != 0) {
        return false;
    }
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    int64_t ms = 0;
    if (!posix::TimespecToMs(st.st_mtim, ms)) {
        return false; // a time beyond 64-bit milliseconds counts as unreadable
    }
    size = static_cast<int64_t>(st.st_size);
    mtimeMs = ms;
    return true;
}

bool SetFileTime(const std::string& path, int64_t mtimeMs)
{
    if (posix::InjectedFault("settime", path) != 0) {
        return false;
    }
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // the access time stays as it is
    times[1] = posix::MsToTimespec(mtimeMs);
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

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

bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode)
{
    if (posix::InjectedFault("stat", path) != 0) {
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

} // namespace platform
