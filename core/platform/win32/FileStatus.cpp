// File status on Win32: size, last-write time, existence and identity.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

namespace platform {

namespace {

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data)
{
    return ::GetFileAttributesExW(win32::FilePath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

} // namespace

bool FileSizeAndTime(const std::string& path, int64_t& size, int64_t& mtimeMs)
{
    if (posix::InjectedFault("stat", path) != 0) {
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!Attributes(path, data)) {
        return false;
    }
    size = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    mtimeMs = win32::FileTimeToMs(data.ftLastWriteTime);
    return true;
}

TFileStatusReader::~TFileStatusReader() = default;

bool TFileStatusReader::SizeAndTime(const std::string& path, int64_t& size, int64_t& mtimeMs)
{
    // GetFileAttributesExW is one call by path: there is no folder handle worth keeping.
    return FileSizeAndTime(path, size, mtimeMs);
}

bool SetFileTime(const std::string& path, int64_t mtimeMs)
{
    if (posix::InjectedFault("settime", path) != 0) {
        return false;
    }
    FILETIME written{};
    if (!win32::MsToFileTime(mtimeMs, written)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const win32::THandle file(win32::OpenShared(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING));
    // Null for the creation and access times: they stay as they are.
    return file.IsValid() && ::SetFileTime(file.Get(), nullptr, nullptr, &written) != 0;
}

bool FileExists(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode)
{
    if (posix::InjectedFault("stat", path) != 0) {
        return false;
    }
    // No access right is needed to read the identity; the handle follows links.
    const win32::THandle file(win32::OpenShared(path, 0, OPEN_EXISTING));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.IsValid() || !::GetFileInformationByHandle(file.Get(), &info)) {
        return false;
    }
    device = info.dwVolumeSerialNumber;
    inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

} // namespace platform
