// TFile on Win32: a file handle opened with every share mode, with checked, complete reads and
// writes.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

#include <bcrypt.h>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

// The handle a TFile holds, and back.
HANDLE Native(TSystemHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

TSystemHandle Neutral(HANDLE handle)
{
    return reinterpret_cast<TSystemHandle>(handle);
}

// Set when the fault hook made the last operation of this thread fail: its reason is in errno,
// not in the thread's last Win32 error.
thread_local bool faultInjected = false;

// Sets errno to the injected fault, if any, and tells whether there was one.
bool Injected(std::string_view operation, const std::string& path)
{
    faultInjected = layer::InjectedFault(operation, path) != 0;
    return faultInjected;
}

// The offset as the OVERLAPPED structure of a positioned read or write wants it.
OVERLAPPED At(int64_t offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return overlapped;
}

// Windows locks are mandatory: a locked byte cannot be read or written through any other handle.
// The lock that stands for the whole file therefore covers one byte far beyond the end of any
// song, where no read or write ever reaches.
constexpr int64_t LockOffset = INT64_MAX - 1;

// A chunk no larger than a DWORD can count.
DWORD Chunk(size_t remaining)
{
    return static_cast<DWORD>(std::min<size_t>(remaining, size_t{1} << 30));
}

} // namespace

bool layer::FillRandom(layer::TRandomPart& random)
{
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random.data(),
                                            static_cast<ULONG>(random.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void TFile::Drop()
{
    if (handle_ != NoSystemHandle) {
        ::CloseHandle(Native(std::exchange(handle_, NoSystemHandle)));
    }
}

bool TFile::Fail(const char* what)
{
    const DWORD err = ::GetLastError();
    if (std::exchange(faultInjected, false)) {
        error_ = layer::ErrorText(what, path_, errno);
    } else {
        error_ = win32::ErrorText(what, path_, err);
        errno = win32::ErrnoOf(err);
    }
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
    const DWORD rights = forWriting ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ;
    const HANDLE handle = win32::OpenShared(path, rights, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        return Fail("open");
    }
    // Only a file on a disk: a folder, a pipe or a device such as CON or NUL is refused.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        error_ = "cannot open " + path + ": not a regular file";
        errno = 0;
        return false;
    }
    handle_ = Neutral(handle);
    return true;
}

bool TFile::CreateNew(const std::string& path, unsigned mode)
{
    (void)mode; // Windows files carry no permission bits; they inherit the folder's ACL.
    Drop();
    path_ = path;
    error_.clear();
    if (Injected("create", path)) {
        return Fail("create");
    }
    // Whatever stands at the name goes first; CREATE_NEW then refuses anything that appears
    // there meanwhile, and never opens through a link planted at the name.
    if (!DeleteFile(path) && ::GetLastError() != ERROR_FILE_NOT_FOUND &&
        ::GetLastError() != ERROR_PATH_NOT_FOUND) {
        return Fail("create");
    }
    const HANDLE handle = win32::OpenShared(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                                            FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return Fail("create");
    }
    handle_ = Neutral(handle);
    return true;
}

bool TFile::CreateExclusive(unsigned mode, bool& taken)
{
    (void)mode; // Windows files carry no permission bits; they inherit the folder's ACL.
    if (Injected("create", path_)) {
        taken = errno == EEXIST;
        return false;
    }
    // CREATE_NEW fails on anything that stands at the name, a link included.
    const HANDLE handle = win32::OpenShared(path_, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                                            FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle != INVALID_HANDLE_VALUE) {
        handle_ = Neutral(handle);
        return true;
    }
    const DWORD err = ::GetLastError();
    taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
    return false;
}

TFile::TLockResult TFile::TryLock()
{
    if (Injected("lock", path_)) {
        return errno == EWOULDBLOCK ? lrBusy : lrUnsupported;
    }
    OVERLAPPED where = At(LockOffset);
    if (::LockFileEx(Native(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &where)) {
        return lrLocked; // released when the handle closes
    }
    // Any other answer comes from a file system that keeps no locks (some network shares).
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? lrBusy : lrUnsupported;
}

bool TFile::Identity(uint64_t& device, uint64_t& inode)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(Native(handle_), &info)) {
        return Fail("read the status of");
    }
    device = info.dwVolumeSerialNumber;
    inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

int64_t TFile::Size()
{
    LARGE_INTEGER size{};
    if (Injected("stat", path_) || !::GetFileSizeEx(Native(handle_), &size)) {
        Fail("read the size of");
        return -1;
    }
    return static_cast<int64_t>(size.QuadPart);
}

int64_t TFile::Read(void* buffer, size_t count)
{
    DWORD n = 0;
    if (Injected("read", path_) ||
        !::ReadFile(Native(handle_), buffer, Chunk(count), &n, nullptr)) {
        Fail("read");
        return -1;
    }
    return static_cast<int64_t>(n);
}

int64_t TFile::ReadAt(void* buffer, size_t count, int64_t offset)
{
    if (Injected("read", path_)) {
        Fail("read");
        return -1;
    }
    // A positioned read on a synchronous handle moves the file pointer; it is put back after.
    const int64_t position = Position();
    if (position < 0) {
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        OVERLAPPED where = At(offset + static_cast<int64_t>(done));
        DWORD n = 0;
        if (!::ReadFile(Native(handle_), bytes + done, Chunk(count - done), &n, &where)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            Fail("read");
            return -1;
        }
        if (n == 0) {
            break; // end of file
        }
        done += n;
    }
    if (!Seek(position)) {
        return -1;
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
        DWORD n = 0;
        if (!::WriteFile(Native(handle_), bytes + done, Chunk(count - done), &n, nullptr)) {
            return Fail("write");
        }
        if (n == 0) {
            ::SetLastError(ERROR_DISK_FULL); // no progress: a full device rather than a loop
            return Fail("write");
        }
        done += n;
    }
    return true;
}

bool TFile::WriteAt(const void* buffer, size_t count, int64_t offset)
{
    if (Injected("write", path_)) {
        return Fail("write");
    }
    const int64_t position = Position();
    if (position < 0) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        OVERLAPPED where = At(offset + static_cast<int64_t>(done));
        DWORD n = 0;
        if (!::WriteFile(Native(handle_), bytes + done, Chunk(count - done), &n, &where)) {
            return Fail("write");
        }
        if (n == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return Fail("write");
        }
        done += n;
    }
    return Seek(position);
}

bool TFile::Seek(int64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    if (!::SetFilePointerEx(Native(handle_), to, nullptr, FILE_BEGIN)) {
        return Fail("seek in");
    }
    return true;
}

int64_t TFile::Position()
{
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(Native(handle_), zero, &position, FILE_CURRENT)) {
        Fail("seek in");
        return -1;
    }
    return static_cast<int64_t>(position.QuadPart);
}

bool TFile::Sync()
{
    if (Injected("sync", path_)) {
        return Fail("sync");
    }
    if (::FlushFileBuffers(Native(handle_))) {
        return true;
    }
    // A handle opened for reading may not flush; the file's cached data is the same through a
    // second handle that may write.
    if (::GetLastError() == ERROR_ACCESS_DENIED) {
        const win32::THandle writer(win32::OpenShared(path_, GENERIC_WRITE, OPEN_EXISTING));
        if (writer.IsValid() && ::FlushFileBuffers(writer.Get())) {
            return true;
        }
    }
    return Fail("sync");
}

bool TFile::SetTime(int64_t mtimeMs)
{
    if (Injected("settime", path_)) {
        return Fail("set the time of");
    }
    FILETIME written{};
    if (!win32::MsToFileTime(mtimeMs, written)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return Fail("set the time of");
    }
    // Null for the creation and access times: they stay as they are.
    if (!::SetFileTime(Native(handle_), nullptr, nullptr, &written)) {
        return Fail("set the time of");
    }
    return true;
}

bool TFile::Close()
{
    if (handle_ == NoSystemHandle) {
        return true;
    }
    const HANDLE handle = Native(std::exchange(handle_, NoSystemHandle));
    const bool injected = Injected("close", path_);
    const int injectedErr = errno;
    if (!::CloseHandle(handle)) {
        faultInjected = false;
        return Fail("close");
    }
    if (injected) {
        errno = injectedErr;
        faultInjected = true;
        return Fail("close");
    }
    return true;
}

// Windows offers block cloning only on ReFS, through a volume-specific call; plain copies serve.
bool TFile::CloneFrom(const TFile& /*source*/)
{
    errno = ENOTSUP;
    faultInjected = true; // the reason is in errno
    return Fail("clone");
}

} // namespace platform
