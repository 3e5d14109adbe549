// Path rules of Windows file systems, and the program's and user's folders.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

#include <cstdlib>
#include <shellapi.h>
#include <shlobj.h>
#include <vector>

namespace platform {

std::string LastErrorText()
{
    return win32::ReasonText(::GetLastError());
}

char PathDelimiter()
{
    return '\\';
}

bool IsPathDelimiter(char c)
{
    return c == '\\' || c == '/';
}

bool PathsHaveDriveLetters()
{
    return true;
}

bool PathsCaseInsensitive()
{
    // "Song.mp3" and "song.mp3" name one file on Windows' file systems.
    return true;
}

std::string PathKey(std::string_view path)
{
    std::string key(path);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

std::string CurrentDirectory()
{
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) {
        return std::string();
    }
    std::vector<wchar_t> buffer(needed);
    const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0 || length >= needed) {
        return std::string();
    }
    std::string path =
        win32::WithoutRawPrefix(win32::Narrow(std::wstring_view(buffer.data(), length)));
    // "C:\" keeps its delimiter: "C:" alone would mean the current folder of drive C.
    while (path.size() > 3 && IsPathDelimiter(path.back())) {
        path.pop_back();
    }
    return path;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(win32::Narrow(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

namespace {

UINT consoleCodePageBefore = 0;

void RestoreConsoleCodePage()
{
    ::SetConsoleOutputCP(consoleCodePageBefore);
}

} // namespace

void UseUtf8Console()
{
    // A code page stays with the console after the program ends: it is put back at exit.
    DWORD mode = 0;
    const UINT current = ::GetConsoleOutputCP();
    if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
        !::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        return; // output into a pipe or a file takes the bytes as they are
    }
    if (current == 0 || current == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) {
        return;
    }
    consoleCodePageBefore = current;
    std::atexit(RestoreConsoleCodePage);
}

std::string ExecutablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < buffer.size()) {
            return win32::WithoutRawPrefix(win32::Narrow(std::wstring_view(buffer.data(), length)));
        }
        buffer.resize(buffer.size() * 2); // the name was cut off
    }
}

std::string HomeDirectory()
{
    // The user's profile folder ("C:\Users\name").
    std::string home;
    wchar_t* known = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known) == S_OK && known != nullptr) {
        home = win32::Narrow(known);
    } else if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr) {
        home = profile;
    }
    ::CoTaskMemFree(known);
    return home;
}

std::string UserConfigRoot()
{
    // The per-user local application-data folder (%LOCALAPPDATA%).
    std::string root;
    wchar_t* known = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known) == S_OK &&
        known != nullptr) {
        root = win32::Narrow(known);
    } else if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr) {
        root = local;
    }
    ::CoTaskMemFree(known);
    if (root.empty() || !IsPathDelimiter(root.back())) {
        root += '\\';
    }
    return root;
}

bool IsSharedProgramFolder(const std::string& folder)
{
    // Below "Program Files" (either of them): installed for every user, whatever this user may
    // write there.
    const std::string key = PathKey(folder);
    for (const KNOWNFOLDERID& id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        wchar_t* known = nullptr;
        std::string root;
        if (::SHGetKnownFolderPath(id, 0, nullptr, &known) == S_OK && known != nullptr) {
            root = PathKey(win32::Narrow(known));
        }
        ::CoTaskMemFree(known);
        // A whole folder name must match, not its first letters.
        if (!root.empty() && key.rfind(root, 0) == 0 &&
            (key.size() == root.size() || IsPathDelimiter(key[root.size()]))) {
            return true;
        }
    }
    return false;
}

} // namespace platform
