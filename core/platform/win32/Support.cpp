// Text and path conversion, error texts and FILETIME arithmetic for the Win32 layer.
#include "core/platform/win32/Win32Support.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace platform::win32 {

namespace {

// 100-ns intervals from 1601-01-01 to 1970-01-01, and in one millisecond.
constexpr int64_t EpochDifferenceMs = 11644473600000;
constexpr int64_t TicksPerMs = 10000;

bool IsSlash(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

} // namespace

std::wstring Widen(std::string_view utf8)
{
    if (utf8.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(utf8.size());
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
    return wide;
}

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(wide.size());
    const int count =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(count), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), count, nullptr, nullptr);
    return utf8;
}

std::wstring FilePath(const std::string& path)
{
    std::wstring wide = Widen(path);
    if (wide.empty()) {
        return wide;
    }
    // Already in the raw form, or a device: no rewriting.
    if (wide.size() >= 4 && IsSlash(wide[0]) && IsSlash(wide[1]) &&
        (wide[2] == L'?' || wide[2] == L'.') && IsSlash(wide[3])) {
        return wide;
    }
    // The full path: "." and ".." resolved, "/" turned into "\", relative paths made absolute.
    DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return wide;
    }
    std::vector<wchar_t> buffer(needed);
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, buffer.data(), nullptr);
    if (length == 0 || length >= needed) {
        return wide;
    }
    std::wstring full(buffer.data(), length);
    if (full.size() >= 4 && full.compare(0, 4, L"\\\\.\\") == 0) {
        return full; // a device name such as NUL
    }
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
        return L"\\\\?\\UNC\\" + full.substr(2); // \\server\share\...
    }
    return L"\\\\?\\" + full;
}

std::string WithoutRawPrefix(std::string path)
{
    if (path.rfind("\\\\?\\UNC\\", 0) == 0) {
        path.erase(0, 6); // "\\?\UNC\server" -> "\\server"
        path[0] = '\\';
    } else if (path.rfind("\\\\?\\", 0) == 0) {
        path.erase(0, 4);
    }
    return path;
}

std::string ReasonText(DWORD err)
{
    // The common reasons read as on every other system ("No such file or directory"), so that
    // messages and logs say the same everywhere; a sharing violation and the rarer errors keep
    // the system's own, more telling text.
    const int mapped = ErrnoOf(err);
    if (mapped != EIO && mapped != EBUSY) {
        return std::strerror(mapped);
    }
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string reason;
    if (length != 0 && message != nullptr) {
        reason = Narrow(std::wstring_view(message, length));
        // The system's text ends with ".\r\n"; the program's messages carry no such ending.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                                   reason.back() == '.' || reason.back() == ' ')) {
            reason.pop_back();
        }
    } else {
        reason = "error " + std::to_string(err);
    }
    if (message != nullptr) {
        ::LocalFree(message);
    }
    return reason;
}

std::string ErrorText(std::string_view verb, const std::string& path, DWORD err)
{
    std::string text = "cannot ";
    text += verb;
    text += ' ';
    text += path;
    text += ": ";
    return text + ReasonText(err);
}

int ErrnoOf(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

int64_t FileTimeToMs(const FILETIME& ft)
{
    const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    // Unsigned division floors; the epoch difference is a whole number of milliseconds, so the
    // result stays floored on both sides of 1970.
    return static_cast<int64_t>(ticks / TicksPerMs) - EpochDifferenceMs;
}

bool MsToFileTime(int64_t ms, FILETIME& ft)
{
    // FILETIME counts from 1601; file times are at most 0x7FFFFFFFFFFFFFFF ticks.
    if (ms < -EpochDifferenceMs || ms > INT64_MAX / TicksPerMs - EpochDifferenceMs) {
        return false;
    }
    const auto ticks = static_cast<uint64_t>((ms + EpochDifferenceMs) * TicksPerMs);
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

HANDLE OpenShared(const std::string& path, DWORD access, DWORD disposition, DWORD flags)
{
    return ::CreateFileW(FilePath(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// One argument quoted so that the child's C run-time gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are doubled only before a quote, which is escaped itself.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

} // namespace platform::win32
