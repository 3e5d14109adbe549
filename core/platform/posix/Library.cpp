// Shared libraries loaded at run time.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <dlfcn.h>

namespace platform {

// Gives the names to try in order: for name "sound" and version 2, "libsound.so.2" comes first,
// then the unversioned "libsound.so".
std::vector<std::string> SharedLibraryFileNames(std::string_view name, int32_t version)
{
    const std::string base = "lib" + std::string(name) + ".so";
    return {base + "." + std::to_string(version), base};
}

void* LoadSharedLibrary(const std::string& path, std::string* errorText)
{
    dlerror(); // forget any earlier error
    // RTLD_NOW resolves every symbol at load, so a missing one fails here and not at its first
    // call; RTLD_LOCAL keeps this library's symbols from resolving those of libraries loaded
    // later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        layer::SetError(errorText, reason != nullptr ? reason : "cannot load " + path);
    }
    return library;
}

void* LibrarySymbol(void* library, const char* name)
{
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(library, name);
}

void FreeSharedLibrary(void* library)
{
    if (library != nullptr) {
        dlclose(library);
    }
}

} // namespace platform
