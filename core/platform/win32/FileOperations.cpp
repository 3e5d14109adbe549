// Renames, deletes, folders, attributes, and whole-file reads and atomic writes on Win32.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

#include <aclapi.h>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

std::string RenameError(const std::string& from, const std::string& to, DWORD err)
{
    return win32::ErrorText("rename", from + " to " + to, err);
}

bool Move(const std::string& from, const std::string& to, DWORD flags, std::string* errorText)
{
    if (::MoveFileExW(win32::FilePath(from).c_str(), win32::FilePath(to).c_str(), flags)) {
        return true;
    }
    const DWORD err = ::GetLastError();
    layer::SetError(errorText, RenameError(from, to, err));
    errno = win32::ErrnoOf(err);
    return false;
}

// Where the folder levels of path begin: after "C:\", "\\server\share\" or "\\?\C:\".
size_t FirstLevel(const std::string& path)
{
    size_t start = 0;
    if (path.rfind("\\\\?\\UNC\\", 0) == 0) {
        start = 8;
    } else if (path.rfind("\\\\?\\", 0) == 0) {
        start = 4;
    } else if (path.size() >= 2 && IsPathDelimiter(path[0]) && IsPathDelimiter(path[1])) {
        start = 2;
    }
    if (start == 2 || start == 8) {
        // A share: \\server\share is the root, never created.
        const size_t server = path.find_first_of("\\/", start);
        if (server == std::string::npos) {
            return path.size();
        }
        const size_t share = path.find_first_of("\\/", server + 1);
        return share == std::string::npos ? path.size() : share + 1;
    }
    if (path.size() >= start + 2 && path[start + 1] == ':') {
        start += 2;
    }
    while (start < path.size() && IsPathDelimiter(path[start])) {
        ++start;
    }
    return start;
}

} // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("rename", from); fault != 0) {
        layer::SetError(errorText, layer::ErrorText("rename", from + " to " + to, fault));
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when to exists; without
    // MOVEFILE_COPY_ALLOWED it never turns into a copy and a delete. Write-through returns only
    // once the new name is on disk, which is what a folder sync does elsewhere.
    return Move(from, to, MOVEFILE_WRITE_THROUGH, errorText);
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("replace", from); fault != 0) {
        layer::SetError(errorText, layer::ErrorText("rename", from + " to " + to, fault));
        return false;
    }
    return Move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, errorText);
}

bool DeleteFile(const std::string& path)
{
    if (layer::InjectedFault("delete", path) != 0) {
        return false;
    }
    const std::wstring name = win32::FilePath(path);
    if (::DeleteFileW(name.c_str())) {
        return true;
    }
    // A read-only file refuses to be deleted on Windows, unlike on POSIX systems where only the
    // folder's permission counts. The attribute is cleared for the delete and put back when the
    // delete still fails.
    const DWORD err = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (err != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        !::SetFileAttributesW(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        ::SetLastError(err);
        return false;
    }
    if (::DeleteFileW(name.c_str())) {
        return true;
    }
    const DWORD again = ::GetLastError();
    ::SetFileAttributesW(name.c_str(), attributes);
    ::SetLastError(again);
    return false;
}

bool CreateDirectories(const std::string& path, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("mkdir", path); fault != 0) {
        layer::SetError(errorText, layer::ErrorText("create folder", path, fault));
        return false;
    }
    if (path.empty()) {
        layer::SetError(errorText, win32::ErrorText("create folder", path, ERROR_PATH_NOT_FOUND));
        return false;
    }
    // CreateDirectoryW for each level in turn; a level that already exists is fine as long as
    // it is a folder. The drive or share at the root is never created.
    size_t pos = FirstLevel(path);
    while (pos < path.size()) {
        pos = path.find_first_of("\\/", pos + 1);
        const std::string level = path.substr(0, pos);
        if (level.empty() || IsPathDelimiter(level.back())) {
            continue; // a doubled delimiter
        }
        if (!::CreateDirectoryW(win32::FilePath(level).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            layer::SetError(errorText, win32::ErrorText("create folder", level, ::GetLastError()));
            return false;
        }
    }
    if (!DirectoryExists(path)) {
        layer::SetError(errorText, win32::ErrorText("create folder", path, ERROR_DIRECTORY));
        return false;
    }
    return true;
}

bool SyncDirectory(const std::string& path)
{
    if (layer::InjectedFault("sync", path) != 0) {
        return false;
    }
    // Windows has no folder flush: renames are made durable by MOVEFILE_WRITE_THROUGH instead.
    return DirectoryExists(path);
}

bool ExchangeFiles(const std::string& a, const std::string& b, std::string* errorText)
{
    // Windows has no rename that swaps two files in one step, and a swap in three renames could
    // leave the song under a name that nothing knows to bring back. It is refused: the caller
    // then leaves the song as it is.
    const int fault = layer::InjectedFault("exchange", a);
    layer::SetError(errorText, fault != 0 ? layer::ErrorText("exchange", a + " with " + b, fault)
                                          : win32::ErrorText("exchange", a + " with " + b,
                                                             ERROR_NOT_SUPPORTED));
    return false;
}

bool CopyOwnerAndMode(const std::string& from, const std::string& to, std::string* errorText)
{
    // Windows files have no mode bits, and their owner and ACL come from the folder they are
    // created in. What a user sets on a song by hand are its attributes: read-only, hidden,
    // system and archive travel to the new file.
    constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE;
    const DWORD source = ::GetFileAttributesW(win32::FilePath(from).c_str());
    const std::wstring target = win32::FilePath(to);
    const DWORD current = ::GetFileAttributesW(target.c_str());
    if (source == INVALID_FILE_ATTRIBUTES || current == INVALID_FILE_ATTRIBUTES) {
        layer::SetError(errorText,
                        win32::ErrorText("keep the attributes of", from, ::GetLastError()));
        return false;
    }
    DWORD wanted = (current & ~kept) | (source & kept);
    if ((wanted & ~FILE_ATTRIBUTE_NORMAL) != 0) {
        wanted &= ~DWORD{FILE_ATTRIBUTE_NORMAL}; // "normal" stands only alone
    }
    if (wanted != current && !::SetFileAttributesW(target.c_str(), wanted)) {
        layer::SetError(errorText, win32::ErrorText("give", to + " the attributes of " + from,
                                                    ::GetLastError()));
        return false;
    }
    return true;
}

bool CopyExtendedAttributes(const std::string& from, const std::string& to, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("xattr", to); fault != 0) {
        layer::SetError(errorText,
                        layer::ErrorText("give", to + " the permissions of " + from, fault));
        return false;
    }
    // What extended attributes and ACLs carry on Linux, the access control list carries on
    // Windows. The new file lies in the song's folder and already inherits what the song
    // inherits; only a song with permissions of its own (entries of its own, or none inherited)
    // needs its list copied.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring source = win32::FilePath(from);
    DWORD err = ::GetNamedSecurityInfoW(source.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (err == ERROR_NOT_SUPPORTED) {
        return true; // a file system without permissions (FAT)
    }
    if (err != ERROR_SUCCESS) {
        layer::SetError(errorText, win32::ErrorText("read the permissions of", from, err));
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool isProtected = ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                             (control & SE_DACL_PROTECTED) != 0;
    bool ownEntries = false;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ownEntries = ownEntries || (::GetAce(dacl, i, &ace) &&
                                    (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0);
    }
    err = ERROR_SUCCESS;
    if (dacl != nullptr && (isProtected || ownEntries)) {
        std::wstring target = win32::FilePath(to);
        err = ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION |
                                          (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION),
                                      nullptr, nullptr, dacl, nullptr);
    }
    ::LocalFree(descriptor);
    if (err != ERROR_SUCCESS) {
        layer::SetError(errorText,
                        win32::ErrorText("give", to + " the permissions of " + from, err));
        return false;
    }
    return true;
}

bool IsDirectoryWritable(const std::string& folder)
{
    std::string probe = folder;
    if (probe.empty() || !IsPathDelimiter(probe.back())) {
        probe += '\\';
    }
    probe += ".vellumtrack-probe-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(::GetTickCount64());
    // Deleted when the handle closes, so that no probe is left behind even by a crash.
    const win32::THandle file(
        ::CreateFileW(win32::FilePath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file.IsValid()) {
        return false;
    }
    const char byte = 0;
    DWORD written = 0;
    return ::WriteFile(file.Get(), &byte, 1, &written, nullptr) && written == 1;
}

bool CreateHardLink(const std::string& existing, const std::string& newPath, std::string* errorText)
{
    if (const int fault = layer::InjectedFault("link", existing); fault != 0) {
        layer::SetError(errorText, layer::ErrorText("link", existing + " to " + newPath, fault));
        return false;
    }
    if (::CreateHardLinkW(win32::FilePath(newPath).c_str(), win32::FilePath(existing).c_str(),
                          nullptr)) {
        return true;
    }
    const DWORD err = ::GetLastError();
    layer::SetError(errorText, win32::ErrorText("link", existing + " to " + newPath, err));
    errno = win32::ErrnoOf(err);
    return false;
}

bool RemoveEmptyDirectory(const std::string& path)
{
    if (layer::InjectedFault("rmdir", path) != 0) {
        return false;
    }
    return ::RemoveDirectoryW(win32::FilePath(path).c_str()) != 0;
}

} // namespace platform
