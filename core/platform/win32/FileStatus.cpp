// File status on Win32: size, last-write time, existence and identity.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>
#include <winioctl.h>

namespace platform {

namespace {

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data)
{
    return ::GetFileAttributesExW(win32::FilePath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

// Volume serial number and file index: what device and inode are elsewhere.
void IdentityOf(const BY_HANDLE_FILE_INFORMATION& info, uint64_t& device, uint64_t& inode)
{
    device = info.dwVolumeSerialNumber;
    inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// The handle information of path; flags FILE_FLAG_OPEN_REPARSE_POINT asks for a link itself.
// No access right is needed for it. False with the thread's last error set on failure.
bool HandleInformation(const std::string& path, DWORD flags, BY_HANDLE_FILE_INFORMATION& info)
{
    const win32::THandle file(win32::OpenShared(path, 0, OPEN_EXISTING, flags));
    return file.IsValid() && ::GetFileInformationByHandle(file.Get(), &info);
}

// "cannot <verb> <path>: <reason>" for the failure just seen: the injected fault's errno, or
// the thread's last Win32 error.
std::string FailureText(std::string_view verb, const std::string& path, int injected)
{
    return injected != 0 ? layer::ErrorText(verb, path, injected)
                         : win32::ErrorText(verb, path, ::GetLastError());
}

} // namespace

bool FileSizeAndTime(const std::string& path, int64_t& size, int64_t& mtimeMs)
{
    if (layer::InjectedFault("stat", path) != 0) {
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
    if (layer::InjectedFault("settime", path) != 0) {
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
    if (layer::InjectedFault("stat", path) != 0) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!HandleInformation(path, 0, info)) {
        return false;
    }
    IdentityOf(info, device, inode);
    return true;
}

bool EntryIdentity(const std::string& path, uint64_t& device, uint64_t& inode)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!HandleInformation(path, FILE_FLAG_OPEN_REPARSE_POINT, info)) {
        return false;
    }
    IdentityOf(info, device, inode);
    return true;
}

bool EntryExists(const std::string& path)
{
    // The attributes of a link are its own: a dangling one stands there too.
    return ::GetFileAttributesW(win32::FilePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsSymbolicLink(const std::string& path)
{
    // Only the folder's entry carries the kind of reparse point.
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileExW(win32::FilePath(path).c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::FindClose(find);
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

bool FileNameFits(const std::string& path)
{
    // Windows counts a name's length in UTF-16 units, against the limit of the volume it is on.
    const std::wstring full = win32::FilePath(path);
    const size_t slash = full.find_last_of(L"\\/");
    const size_t length = full.size() - (slash == std::wstring::npos ? 0 : slash + 1);
    DWORD limit = 255;
    std::wstring volume(full.size() + 1, L'\0');
    DWORD volumeLimit = 0;
    if (::GetVolumePathNameW(full.c_str(), volume.data(), static_cast<DWORD>(volume.size())) &&
        ::GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, &volumeLimit, nullptr, nullptr,
                                0) &&
        volumeLimit > 0) {
        limit = volumeLimit;
    }
    return length <= limit;
}

bool ReadFileFacts(const std::string& path, TFileFacts& facts, std::string* errorText)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const int injected = layer::InjectedFault("stat", path);
    if (injected != 0 || !HandleInformation(path, 0, info)) {
        layer::SetError(errorText, FailureText("read the status of", path, injected));
        return false;
    }
    IdentityOf(info, facts.device, facts.inode);
    facts.links = info.nNumberOfLinks;
    // The read-only attribute is what a user sets on Windows to keep a file from being changed.
    facts.writableByAnyone = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    return true;
}

bool ResolvePath(const std::string& path, std::string& resolved, std::string* errorText)
{
    const win32::THandle file(win32::OpenShared(path, 0, OPEN_EXISTING));
    if (!file.IsValid()) {
        layer::SetError(errorText, win32::ErrorText("resolve", path, ::GetLastError()));
        return false;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            layer::SetError(errorText, win32::ErrorText("resolve", path, ::GetLastError()));
            return false;
        }
        if (length < buffer.size()) {
            resolved =
                win32::WithoutRawPrefix(win32::Narrow(std::wstring_view(buffer.data(), length)));
            return true;
        }
        buffer.resize(length); // the size needed, terminating zero included
    }
}

bool ReadSymbolicLink(const std::string& path, std::string& target, std::string* errorText)
{
    const win32::THandle link(
        win32::OpenShared(path, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!link.IsValid()) {
        layer::SetError(errorText, win32::ErrorText("read the link", path, ::GetLastError()));
        return false;
    }
    // The reparse data of a symbolic link: tag, sizes, then the offsets and lengths (in bytes) of
    // its two names within the path buffer, a flag word, and the buffer itself.
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    if (!::DeviceIoControl(link.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                           static_cast<DWORD>(data.size()), &returned, nullptr)) {
        layer::SetError(errorText, win32::ErrorText("read the link", path, ::GetLastError()));
        return false;
    }
    constexpr size_t HeaderSize = 8;
    constexpr size_t NamesAt = HeaderSize + 12;
    DWORD tag = 0;
    std::memcpy(&tag, data.data(), sizeof tag);
    if (tag != IO_REPARSE_TAG_SYMLINK || returned < NamesAt) {
        layer::SetError(errorText, layer::ErrorText("read the link", path, EINVAL));
        return false;
    }
    const auto word = [&](size_t at) {
        WORD value = 0;
        std::memcpy(&value, data.data() + at, sizeof value);
        return static_cast<size_t>(value);
    };
    const auto name = [&](size_t offset, size_t length) {
        std::wstring text(length / sizeof(wchar_t), L'\0');
        if (NamesAt + offset + length <= returned) {
            std::memcpy(text.data(), data.data() + NamesAt + offset, length);
        }
        return text;
    };
    std::wstring text = name(word(HeaderSize + 4), word(HeaderSize + 6)); // the name shown to users
    if (text.empty()) {
        text = name(word(HeaderSize), word(HeaderSize + 2));
        if (text.rfind(L"\\??\\", 0) == 0) {
            text.erase(0, 4);
        }
    }
    target = win32::Narrow(text);
    return true;
}

} // namespace platform
