// Folder listing on Win32 in the file system's own order.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

namespace platform {

namespace {

bool IsDotOrDotDot(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// A folder reached through a symbolic link or a junction is never entered; a link to a file
// counts as the file.
TDirEntryKind EntryKind(const WIN32_FIND_DATAW& entry)
{
    const DWORD attributes = entry.dwFileAttributes;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         entry.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
        return folder ? dkDirLink : dkFile;
    }
    if (folder) {
        return dkDirectory;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? dkOther : dkFile;
}

struct TFindCloser
{
    HANDLE handle;
    ~TFindCloser() { ::FindClose(handle); }
};

} // namespace

bool ListDirectory(const std::string& folder,
                   const std::function<bool(std::string_view name, TDirEntryKind kind)>& visit,
                   std::string* errorText)
{
    const auto fail = [&](DWORD err) {
        layer::SetError(errorText, win32::ErrorText("read folder", folder, err));
        return false;
    };
    if (const int fault = layer::InjectedFault("open", folder); fault != 0) {
        layer::SetError(errorText, layer::ErrorText("read folder", folder, fault));
        return false;
    }
    std::wstring pattern = win32::FilePath(folder);
    if (pattern.empty() || (pattern.back() != L'\\' && pattern.back() != L'/')) {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW entry{};
    const HANDLE find =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                           FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // A drive's root has no "." entry, so an empty one lists nothing at all.
        if (err == ERROR_FILE_NOT_FOUND && DirectoryExists(folder)) {
            return true;
        }
        return fail(err);
    }
    const TFindCloser closer{find};
    do {
        if (IsDotOrDotDot(entry.cFileName)) {
            continue;
        }
        if (!visit(win32::Narrow(entry.cFileName), EntryKind(entry))) {
            return true;
        }
    } while (::FindNextFileW(find, &entry));
    const DWORD err = ::GetLastError();
    return err == ERROR_NO_MORE_FILES || fail(err); // the end, or a read error
}

} // namespace platform
