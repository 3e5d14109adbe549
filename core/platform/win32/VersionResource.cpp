// The fixed part of the running program's version resource (type 16, id 1).
#include "core/platform/Platform.h"

#include <cstring>
#include <windows.h>

namespace platform {

namespace {

// The resource opens with a VS_VERSIONINFO header: three 16-bit words (total length, value length,
// type), the key "VS_VERSION_INFO" in UTF-16 with its terminator, padding to a 32-bit boundary,
// then the VS_FIXEDFILEINFO value, whose first word is the signature.
constexpr size_t FixedInfoOffset = 40;
constexpr DWORD FixedInfoSignature = 0xFEEF04BD;

bool ParseFixedFileInfo(const unsigned char* data, size_t size, std::array<uint16_t, 4>& version)
{
    VS_FIXEDFILEINFO info{};
    if (size < FixedInfoOffset + sizeof(info)) {
        return false;
    }
    uint16_t valueLength = 0;
    std::memcpy(&valueLength, data + 2, sizeof(valueLength));
    std::memcpy(&info, data + FixedInfoOffset, sizeof(info));
    if (valueLength < sizeof(info) || info.dwSignature != FixedInfoSignature) {
        return false;
    }
    version = {HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS),
               HIWORD(info.dwFileVersionLS), LOWORD(info.dwFileVersionLS)};
    return true;
}

} // namespace

bool ProgramFileVersion(std::array<uint16_t, 4>& version)
{
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    if (found == nullptr) {
        return false;
    }
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return false;
    }
    return ParseFixedFileInfo(static_cast<const unsigned char*>(data),
                              ::SizeofResource(module, found), version);
}

} // namespace platform
