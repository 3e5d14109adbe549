/*
 * Loads LAME's shared library at most once per process and binds its entry points into one shared
 * TLameApi. LoadLameFrom tries a configured path, then each library name beside the program, then
 * each name through the system's search, and keeps the first that loads. BindAll then fills the
 * table, and a library that lacks any required entry point is unloaded again. The state lives in a
 * function-local static that Lame() exposes and UnloadLame resets. Calls into the decoder are
 * serialized through one mutex, and encoder and decoder handles get message callbacks when the
 * library exports the setters.
 */
#include "core/lame/LameLoader.h"

#include "core/lame/LameMessages.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

namespace {

// The names of LAME's library (interface version 0) on this system, tried in this order beside
// the program and then through the system's search. The not-found message names the first.
const std::vector<std::string>& LameLibraryNames()
{
    // Built on the first call only; C++ makes that initialization thread-safe.
    static const std::vector<std::string> names = platform::SharedLibraryFileNames("mp3lame", 0);
    return names;
}

struct TLameState
{
    // A non-null handle is the only test of "loaded" in this file.
    void* handle = nullptr;
    std::string loadedPath;
    TLameApi api;
};

TLameState& State()
{
    static TLameState state;
    return state;
}

// One mutex for the init, exit and decode calls of every decoder handle, so only one such call
// runs at a time in the process.
std::mutex& DecoderMutex()
{
    static std::mutex mutex;
    return mutex;
}

template <typename TFn> void Assign(TFn& slot, void* address)
{
    // Converting a data address to a function pointer needs the two to be the same size, which
    // this checks at compile time.
    static_assert(sizeof(TFn) == sizeof(void*));
    slot = reinterpret_cast<TFn>(address);
}

// One row per entry point, in binding order: the exported name and the slot that receives it.
struct TLameSymbol
{
    const char* name;
    // A captureless lambda converts to this plain function pointer, which lets the tables be
    // constexpr.
    void (*bind)(TLameApi& api, void* address);
};

// clang-format off
constexpr std::array<TLameSymbol, 19> LameSymbols = {{
    {"lame_init",                       [](TLameApi& a, void* p) { Assign(a.lame_init, p); }},
    {"lame_close",                      [](TLameApi& a, void* p) { Assign(a.lame_close, p); }},
    {"lame_set_in_samplerate",          [](TLameApi& a, void* p) { Assign(a.lame_set_in_samplerate, p); }},
    {"lame_set_out_samplerate",         [](TLameApi& a, void* p) { Assign(a.lame_set_out_samplerate, p); }},
    {"lame_set_num_channels",           [](TLameApi& a, void* p) { Assign(a.lame_set_num_channels, p); }},
    {"lame_set_quality",                [](TLameApi& a, void* p) { Assign(a.lame_set_quality, p); }},
    {"lame_set_VBR",                    [](TLameApi& a, void* p) { Assign(a.lame_set_VBR, p); }},
    {"lame_set_VBR_q",                  [](TLameApi& a, void* p) { Assign(a.lame_set_VBR_q, p); }},
    {"lame_set_VBR_mean_bitrate_kbps",  [](TLameApi& a, void* p) { Assign(a.lame_set_VBR_mean_bitrate_kbps, p); }},
    {"lame_set_bWriteVbrTag",           [](TLameApi& a, void* p) { Assign(a.lame_set_bWriteVbrTag, p); }},
    {"lame_set_write_id3tag_automatic", [](TLameApi& a, void* p) { Assign(a.lame_set_write_id3tag_automatic, p); }},
    {"lame_init_params",                [](TLameApi& a, void* p) { Assign(a.lame_init_params, p); }},
    {"lame_encode_buffer",              [](TLameApi& a, void* p) { Assign(a.lame_encode_buffer, p); }},
    {"lame_encode_flush",               [](TLameApi& a, void* p) { Assign(a.lame_encode_flush, p); }},
    {"lame_get_lametag_frame",          [](TLameApi& a, void* p) { Assign(a.lame_get_lametag_frame, p); }},
    {"get_lame_version",                [](TLameApi& a, void* p) { Assign(a.get_lame_version, p); }},
    {"hip_decode_init",                 [](TLameApi& a, void* p) { Assign(a.hip_decode_init, p); }},
    {"hip_decode_exit",                 [](TLameApi& a, void* p) { Assign(a.hip_decode_exit, p); }},
    {"hip_decode1_headersB",            [](TLameApi& a, void* p) { Assign(a.hip_decode1_headersB, p); }},
}};

// Bound when present; a library without them is used all the same.
constexpr std::array<TLameSymbol, 6> LameOptionalSymbols = {{
    {"lame_set_errorf", [](TLameApi& a, void* p) { Assign(a.lame_set_errorf, p); }},
    {"lame_set_debugf", [](TLameApi& a, void* p) { Assign(a.lame_set_debugf, p); }},
    {"lame_set_msgf",   [](TLameApi& a, void* p) { Assign(a.lame_set_msgf, p); }},
    {"hip_set_errorf",  [](TLameApi& a, void* p) { Assign(a.hip_set_errorf, p); }},
    {"hip_set_debugf",  [](TLameApi& a, void* p) { Assign(a.hip_set_debugf, p); }},
    {"hip_set_msgf",    [](TLameApi& a, void* p) { Assign(a.hip_set_msgf, p); }},
}};
// clang-format on

// One load attempt; stores handle and path on success. Nothing happens once a library is held.
void TryLoad(const std::string& path)
{
    TLameState& state = State();
    // Because a held library makes this a no-op, callers may try every candidate in turn, and only
    // the first that loads counts.
    if (state.handle != nullptr) {
        return;
    }
    void* handle = platform::LoadSharedLibrary(path);
    if (handle != nullptr) {
        state.handle = handle;
        state.loadedPath = path;
    }
}

// Binds every entry point; returns the names not found, in table order, joined by ", ".
std::string BindAll(TLameState& state)
{
    std::string missing;
    for (const TLameSymbol& symbol : LameSymbols) {
        void* address = platform::LibrarySymbol(state.handle, symbol.name);
        if (address == nullptr) {
            missing += missing.empty() ? "" : ", ";
            missing += symbol.name;
        }
        // A missing entry point is still bound, as a null address; the caller unloads the library
        // when any is missing.
        symbol.bind(state.api, address);
    }
    for (const TLameSymbol& symbol : LameOptionalSymbols) {
        // Absent optional entry points stay null; the Install functions check for that.
        symbol.bind(state.api, platform::LibrarySymbol(state.handle, symbol.name));
    }
    return missing;
}

} // namespace

bool LoadLameFrom(const std::string& configuredPath, const std::string& programFolder,
                  std::string& errorText)
{
    errorText.clear();
    TLameState& state = State();
    // A library already held is kept, even if configuredPath names another.
    if (state.handle != nullptr) {
        return true;
    }
    // A configured path that does not load is passed over silently: the search goes on.
    if (!configuredPath.empty()) {
        TryLoad(configuredPath);
    }
    for (const std::string& name : LameLibraryNames()) {
        const std::string besideProgram = programFolder + name;
        // An empty folder would leave the bare name, which the system-search loop below tries
        // anyway; programFolder is expected to end with a delimiter.
        if (state.handle == nullptr && !programFolder.empty() &&
            platform::FileExists(besideProgram)) {
            TryLoad(besideProgram);
        }
    }
    // Runs without a break; once a name loads, the remaining calls return at once.
    for (const std::string& name : LameLibraryNames()) {
        TryLoad(name);
    }
    if (state.handle == nullptr) {
        errorText = "LAME library (" + LameLibraryNames().front() +
                    ") not found. Place it next to the program or set its path in Settings.";
        return false;
    }
    const std::string missing = BindAll(state);
    if (!missing.empty()) {
        // Composed before the unload, which empties the loaded path.
        errorText = state.loadedPath + " is not a usable libmp3lame (missing: " + missing + ")";
        UnloadLame();
        return false;
    }
    return true;
}

bool LoadLame(const std::string& configuredPath, std::string& errorText)
{
    // Returns before asking for the executable's path when a library is already held.
    if (IsLameLoaded()) {
        errorText.clear();
        return true;
    }
    return LoadLameFrom(configuredPath, FolderWithDelimiter(platform::ExecutablePath()), errorText);
}

void UnloadLame()
{
    TLameState& state = State();
    if (state.handle != nullptr) {
        platform::FreeSharedLibrary(state.handle);
    }
    state.handle = nullptr;
    state.loadedPath.clear();
    // Replaced with a default-constructed table, so no address from the freed library is kept.
    state.api = TLameApi();
}

bool IsLameLoaded()
{
    return State().handle != nullptr;
}

std::string LameLoadedPath()
{
    return State().loadedPath;
}

std::string LameVersionText()
{
    const TLameState& state = State();
    // Empty text when no library is held or it has no version entry point.
    if (state.handle == nullptr || state.api.get_lame_version == nullptr) {
        return std::string();
    }
    const char* text = state.api.get_lame_version();
    return text != nullptr ? std::string(text) : std::string();
}

const TLameApi& Lame()
{
    return State().api;
}

void InstallDecoderReports(hip_t hip)
{
    const TLameApi& lame = Lame();
    // A null handle, or a library lacking any one of the three setters, gets none of them
    // installed.
    if (hip == nullptr || lame.hip_set_errorf == nullptr || lame.hip_set_msgf == nullptr ||
        lame.hip_set_debugf == nullptr) {
        return;
    }
    lame.hip_set_errorf(hip, &CollectLameReport);
    lame.hip_set_msgf(hip, &CollectLameReport);
    // Debug output is dropped, while errors and messages are collected.
    lame.hip_set_debugf(hip, &DropLameReport);
}

void InstallEncoderReports(lame_t gfp)
{
    const TLameApi& lame = Lame();
    if (gfp == nullptr || lame.lame_set_errorf == nullptr || lame.lame_set_msgf == nullptr ||
        lame.lame_set_debugf == nullptr) {
        return;
    }
    lame.lame_set_errorf(gfp, &CollectLameReport);
    lame.lame_set_msgf(gfp, &CollectLameReport);
    lame.lame_set_debugf(gfp, &DropLameReport);
}

hip_t LameDecoderInit()
{
    // hip_decode_init fills the decoder's shared tables, so it takes the lock as well.
    std::lock_guard<std::mutex> lock(DecoderMutex());
    // Requires a loaded library, since the entry point is called without a check; a null result
    // passes through, and InstallDecoderReports ignores it.
    hip_t hip = Lame().hip_decode_init();
    InstallDecoderReports(hip);
    return hip;
}

void LameDecoderExit(hip_t hip)
{
    // Exit also takes the lock, so no handle is freed while another call into the decoder runs.
    std::lock_guard<std::mutex> lock(DecoderMutex());
    Lame().hip_decode_exit(hip);
}

int LameDecode(hip_t hip, unsigned char* input, size_t length, short* left, short* right,
               mp3data_struct* header, int* delay, int* padding)
{
    // The lock is held for the whole call, so decoding on several threads proceeds one frame at a
    // time.
    std::lock_guard<std::mutex> lock(DecoderMutex());
    return Lame().hip_decode1_headersB(hip, input, length, left, right, header, delay, padding);
}
