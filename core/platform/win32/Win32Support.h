// Helpers shared by the Win32 implementation files of the platform layer; not for use above it.
#pragma once

#include "core/platform/LayerSupport.h"

#include <cstdint>
#include <string>
#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Names of the platform layer that windows.h defines as macros for its A/W pairs.
#undef DeleteFile
#undef ReplaceFile
#undef CreateHardLink

namespace platform::win32 {

// UTF-8 to UTF-16 and back. Bytes that are not valid UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The form of path that Win32 file calls take: made absolute, with "\" delimiters, and in the
// "\\?\" form, so that a path longer than MAX_PATH (260 characters) works as any other. Device
// names ("\\.\...") and an empty path stay as they are.
std::wstring FilePath(const std::string& path);

// A path the system handed back in the "\\?\" form, as a user writes it ("C:\...", "\\server\...").
std::string WithoutRawPrefix(std::string path);

// One command-line argument quoted so that the C run-time of the program started gives it back
// unchanged.
std::wstring QuoteArgument(const std::wstring& argument);

// The system's text for a Win32 error code (the C library's for the common ones).
std::string ReasonText(DWORD err);
// "cannot <verb> <path>: <reason>" with the system's text for a Win32 error code.
std::string ErrorText(std::string_view verb, const std::string& path, DWORD err);
// The errno closest to a Win32 error code, so that callers that look at errno see the reason.
int ErrnoOf(DWORD err);

// FILETIME (100 ns since 1601 UTC) and milliseconds since 1970 UTC, floored both ways. The
// conversion to FILETIME fails for times before 1601 and beyond FILETIME's range.
int64_t FileTimeToMs(const FILETIME& ft);
bool MsToFileTime(int64_t ms, FILETIME& ft);

// A handle that closes itself.
class THandle
{
public:
    explicit THandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~THandle()
    {
        if (IsValid()) {
            ::CloseHandle(handle_);
        }
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// Opens path for the given access with every share mode (read, write and delete), so that the
// program never stands in the way of another program's rename or delete. flags adds to
// FILE_FLAG_BACKUP_SEMANTICS (which lets folders be opened too).
HANDLE OpenShared(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0);

} // namespace platform::win32
