// Shared libraries (DLLs) loaded at run time on Win32.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

namespace platform {

std::vector<std::string> SharedLibraryFileNames(std::string_view name, int32_t version)
{
    // The name of the library's own Windows build first, then that of a mingw build (which adds
    // the interface version), then that of a build without the "lib" lead.
    const std::string bare(name);
    return {"lib" + bare + ".dll", "lib" + bare + "-" + std::to_string(version) + ".dll",
            bare + ".dll"};
}

void* LoadSharedLibrary(const std::string& path, std::string* errorText)
{
    std::wstring name = win32::Widen(path);
    const bool hasFolder = name.find_first_of(L"\\/") != std::wstring::npos;
    for (wchar_t& c : name) {
        if (c == L'/') {
            c = L'\\'; // LoadLibrary takes only "\" in a path
        }
    }
    // A path loads that file, with its own folder searched first for what it needs in turn; a
    // bare name goes through the system's DLL search. No error box when a drive is not ready.
    DWORD previousMode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE library =
        ::LoadLibraryExW(name.c_str(), nullptr, hasFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    const DWORD err = ::GetLastError();
    ::SetThreadErrorMode(previousMode, nullptr);
    if (library == nullptr) {
        layer::SetError(errorText, win32::ErrorText("load", path, err));
    }
    return reinterpret_cast<void*>(library);
}

void* LibrarySymbol(void* library, const char* name)
{
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeSharedLibrary(void* library)
{
    if (library != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(library));
    }
}

} // namespace platform
