// TFile on POSIX systems: a file descriptor with checked, complete reads and writes.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// The descriptor a TFile holds.
int Fd(TSystemHandle handle)
{
    return static_cast<int>(handle);
}

// Sets errno to the injected fault, if any, and tells whether there was one.
bool Injected(std::string_view operation, const std::string& path)
{
    const int fault = layer::InjectedFault(operation, path);
    if (fault != 0) {
        errno = fault;
        return true;
    }
    return false;
}

// Opens path with access | O_NONBLOCK and keeps it only when it is a regular file: a FIFO
// without a writer or a device would otherwise hang the open or the reads. The reads of a regular
// file ignore O_NONBLOCK, so a file opened for reading keeps it (a scan opens files by the
// thousand, and two calls more each would cost it a fifth of its calls); a file opened for
// writing has it cleared once it is known to be regular. Returns the descriptor, or -1 with errno
// set (0 for "not a regular file").
int OpenRegularFile(const std::string& path, int access)
{
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st
    {
    };
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = 0;
    } else if (access == O_RDONLY) {
        return fd;
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            return fd;
        }
        err = errno;
    }
    ::close(fd);
    errno = err;
    return -1;
}

} // namespace

bool layer::FillRandom(layer::TRandomPart& random)
{
    return ::getrandom(random.data(), random.size(), 0) == static_cast<ssize_t>(random.size());
}

void TFile::Drop()
{
    if (handle_ != NoSystemHandle) {
        ::close(Fd(std::exchange(handle_, NoSystemHandle)));
    }
}

bool TFile::Fail(const char* what)
{
    error_ = layer::ErrorText(what, path_, errno);
    return false;
}

bool TFile::OpenExisting(const std::string& path, bool forWriting)
{
    Drop();
    path_ = path;
    error_.clear();
    if (Injected("open", path)) {
        return Fail("open");
    }
    const int fd = OpenRegularFile(path, forWriting ? O_WRONLY : O_RDONLY);
    if (fd < 0) {
        if (errno == 0) {
            error_ = "cannot open " + path + ": not a regular file";
            return false;
        }
        return Fail("open");
    }
    handle_ = fd;
    return true;
}

bool TFile::CreateNew(const std::string& path, unsigned mode)
{
    Drop();
    path_ = path;
    error_.clear();
    if (Injected("create", path)) {
        return Fail("create");
    }
    // Whatever stands at the name goes first; O_EXCL|O_NOFOLLOW then refuses anything that
    // appears there meanwhile, so a link planted at the name is never written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Fail("create");
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        return Fail("create");
    }
    handle_ = fd;
    return true;
}

bool TFile::CreateExclusive(unsigned mode, bool& taken)
{
    const int fd = Injected("create", path_)
                       ? -1
                       : ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(mode));
    if (fd >= 0) {
        handle_ = fd;
        return true;
    }
    taken = errno == EEXIST;
    return false;
}

TFile::TLockResult TFile::TryLock()
{
    if (Injected("lock", path_)) {
        return errno == EWOULDBLOCK ? lrBusy : lrUnsupported;
    }
    while (::flock(Fd(handle_), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // ENOLCK, EOPNOTSUPP, EINVAL: a file system that keeps no locks.
        return errno == EWOULDBLOCK ? lrBusy : lrUnsupported;
    }
    return lrLocked;
}

bool TFile::Identity(uint64_t& device, uint64_t& inode)
{
    struct stat st
    {
    };
    if (::fstat(Fd(handle_), &st) != 0) {
        return Fail("read the status of");
    }
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

int64_t TFile::Size()
{
    if (Injected("stat", path_)) {
        Fail("read the size of");
        return -1;
    }
    struct stat st
    {
    };
    if (::fstat(Fd(handle_), &st) != 0) {
        Fail("read the size of");
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

int64_t TFile::Read(void* buffer, size_t count)
{
    if (Injected("read", path_)) {
        Fail("read");
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(Fd(handle_), buffer, count);
        if (n >= 0) {
            return static_cast<int64_t>(n);
        }
        if (errno != EINTR) {
            Fail("read");
            return -1;
        }
    }
}

int64_t TFile::ReadAt(void* buffer, size_t count, int64_t offset)
{
    if (Injected("read", path_)) {
        Fail("read");
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(Fd(handle_), bytes + done, count - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("read");
            return -1;
        }
        if (n == 0) {
            break; // end of file
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool TFile::Write(const void* buffer, size_t count)
{
    if (Injected("write", path_)) {
        return Fail("write");
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(Fd(handle_), bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail("write");
        }
        if (n == 0) {
            errno = ENOSPC; // no progress: treat as a full device rather than loop forever
            return Fail("write");
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TFile::WriteAt(const void* buffer, size_t count, int64_t offset)
{
    if (Injected("write", path_)) {
        return Fail("write");
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(Fd(handle_), bytes + done, count - done,
                                   static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail("write");
        }
        if (n == 0) {
            errno = ENOSPC;
            return Fail("write");
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TFile::Seek(int64_t offset)
{
    if (::lseek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return Fail("seek in");
    }
    return true;
}

int64_t TFile::Position()
{
    const off_t pos = ::lseek(Fd(handle_), 0, SEEK_CUR);
    if (pos < 0) {
        Fail("seek in");
        return -1;
    }
    return static_cast<int64_t>(pos);
}

bool TFile::Sync()
{
    if (Injected("sync", path_)) {
        return Fail("sync");
    }
    while (::fsync(Fd(handle_)) != 0) {
        if (errno != EINTR) {
            return Fail("sync");
        }
    }
    return true;
}

bool TFile::SetTime(int64_t mtimeMs)
{
    if (Injected("settime", path_)) {
        return Fail("set the time of");
    }
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // the access time stays as it is
    times[1] = posix::MsToTimespec(mtimeMs);
    if (::futimens(Fd(handle_), times) != 0) {
        return Fail("set the time of");
    }
    return true;
}

bool TFile::Close()
{
    if (handle_ == NoSystemHandle) {
        return true;
    }
    const int fd = Fd(std::exchange(handle_, NoSystemHandle));
    const bool injected = Injected("close", path_);
    const int injectedErr = errno;
    // close is never retried: on Linux the descriptor is gone even when it reports EINTR.
    if (::close(fd) != 0) {
        return Fail("close");
    }
    if (injected) {
        errno = injectedErr;
        return Fail("close");
    }
    return true;
}

bool TFile::CloneFrom(const TFile& source)
{
    if (Injected("clone", path_)) {
        return Fail("clone");
    }
    if (::ioctl(Fd(handle_), FICLONE, Fd(source.handle_)) != 0) {
        return Fail("clone");
    }
    return true;
}

} // namespace platform
