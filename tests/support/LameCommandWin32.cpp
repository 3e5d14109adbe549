// The `lame` command for the tests on Windows. Wine cannot start the Linux lame program, so
// RunCommand plays it in the process with the cross-built LAME library beside the test program,
// for the options the fixtures use: -b, -V, --abr, --resample, -m m|s|j, -t, -p and --quiet, from a
// 16-bit PCM WAV file to an MP3 file with its Xing/Info tag.
#if defined(_WIN32)
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"

#include <cstdio>
#include <lame/lame.h>
#include <vector>

namespace mp3fix {

namespace {

// The entry points the stand-in needs, looked up in its own handle of the library, so that the
// program's loader (which tests load and unload) is left alone.
struct TLameEncoder
{
    void* library = nullptr;
    decltype(&::lame_init) init = nullptr;
    decltype(&::lame_close) close = nullptr;
    decltype(&::lame_set_in_samplerate) setInRate = nullptr;
    decltype(&::lame_set_out_samplerate) setOutRate = nullptr;
    decltype(&::lame_set_num_channels) setChannels = nullptr;
    decltype(&::lame_set_mode) setMode = nullptr;
    decltype(&::lame_set_brate) setBitrate = nullptr;
    decltype(&::lame_set_VBR) setVbr = nullptr;
    decltype(&::lame_set_VBR_q) setVbrQuality = nullptr;
    decltype(&::lame_set_VBR_mean_bitrate_kbps) setAbrBitrate = nullptr;
    decltype(&::lame_set_bWriteVbrTag) setWriteTag = nullptr;
    decltype(&::lame_set_error_protection) setCrc = nullptr;
    decltype(&::lame_init_params) initParams = nullptr;
    decltype(&::lame_encode_buffer) encode = nullptr;
    decltype(&::lame_encode_flush) flush = nullptr;
    decltype(&::lame_get_lametag_frame) tagFrame = nullptr;

    ~TLameEncoder()
    {
        if (library != nullptr) {
            platform::FreeSharedLibrary(library);
        }
    }

    template <typename T> bool Bind(T& slot, const char* name)
    {
        slot = reinterpret_cast<T>(platform::LibrarySymbol(library, name));
        return slot != nullptr;
    }

    bool Load(std::string& error)
    {
        library = platform::LoadSharedLibrary(
            FolderWithDelimiter(platform::ExecutablePath()) + "libmp3lame-0.dll", &error);
        return library != nullptr && Bind(init, "lame_init") && Bind(close, "lame_close") &&
               Bind(setInRate, "lame_set_in_samplerate") &&
               Bind(setOutRate, "lame_set_out_samplerate") &&
               Bind(setChannels, "lame_set_num_channels") && Bind(setMode, "lame_set_mode") &&
               Bind(setBitrate, "lame_set_brate") && Bind(setVbr, "lame_set_VBR") &&
               Bind(setVbrQuality, "lame_set_VBR_q") &&
               Bind(setAbrBitrate, "lame_set_VBR_mean_bitrate_kbps") &&
               Bind(setWriteTag, "lame_set_bWriteVbrTag") &&
               Bind(setCrc, "lame_set_error_protection") && Bind(initParams, "lame_init_params") &&
               Bind(encode, "lame_encode_buffer") && Bind(flush, "lame_encode_flush") &&
               Bind(tagFrame, "lame_get_lametag_frame");
    }
};

uint32_t LittleEndian(const std::string& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

// Applies the command's options to flags; false with the first it does not know.
bool ApplyOptions(const TLameEncoder& lame, lame_t flags, const std::vector<std::string>& options,
                  std::string& error)
{
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& option = options[i];
        const bool hasValue = i + 1 < options.size();
        if (option == "--quiet") {
            continue;
        }
        if (option == "-t") {
            lame.setWriteTag(flags, 0);
        } else if (option == "-p") {
            lame.setCrc(flags, 1);
        } else if (option == "-b" && hasValue) {
            lame.setVbr(flags, vbr_off);
            lame.setBitrate(flags, std::stoi(options[++i]));
        } else if (option == "-V" && hasValue) {
            lame.setVbr(flags, vbr_default);
            lame.setVbrQuality(flags, std::stoi(options[++i]));
        } else if (option == "--abr" && hasValue) {
            lame.setVbr(flags, vbr_abr);
            lame.setAbrBitrate(flags, std::stoi(options[++i]));
        } else if (option == "--resample" && hasValue) {
            // In kHz, as the lame command takes it: 22.05 is 22050 Hz.
            lame.setOutRate(flags, static_cast<int>(std::stod(options[++i]) * 1000 + 0.5));
        } else if (option == "-m" && hasValue) {
            const std::string mode = options[++i];
            lame.setMode(flags, mode == "m" ? MONO : mode == "s" ? STEREO : JOINT_STEREO);
        } else {
            error = "lame stand-in: option " + option + " is not supported";
            return false;
        }
    }
    return true;
}

// Encodes the interleaved 16-bit samples of a WAV file's bytes; false with the reason.
bool EncodeWav(const TLameEncoder& lame, lame_t flags, const std::string& wav, std::string& mp3,
               std::string& error)
{
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0) {
        error = "lame stand-in: not a WAV file";
        return false;
    }
    const auto channels = static_cast<int>(LittleEndian(wav, 22, 2));
    const auto rate = static_cast<int>(LittleEndian(wav, 24, 4));
    lame.setInRate(flags, rate);
    lame.setChannels(flags, channels);
    if (lame.initParams(flags) < 0) {
        error = "lame stand-in: the options were refused";
        return false;
    }
    const size_t frames = (wav.size() - 44) / (2 * static_cast<size_t>(channels));
    std::vector<short> left(frames);
    std::vector<short> right(frames);
    for (size_t k = 0; k < frames; ++k) {
        const size_t at = 44 + k * 2 * static_cast<size_t>(channels);
        left[k] = static_cast<short>(LittleEndian(wav, at, 2));
        right[k] = channels > 1 ? static_cast<short>(LittleEndian(wav, at + 2, 2)) : left[k];
    }
    std::vector<unsigned char> buffer(frames * 5 / 4 + 7200 + 8192);
    const int written = lame.encode(flags, left.data(), right.data(), static_cast<int>(frames),
                                    buffer.data(), static_cast<int>(buffer.size()));
    const int flushed = written < 0 ? -1
                                    : lame.flush(flags, buffer.data() + written,
                                                 static_cast<int>(buffer.size()) - written);
    if (written < 0 || flushed < 0) {
        error = "lame stand-in: encoding failed";
        return false;
    }
    mp3.assign(reinterpret_cast<const char*>(buffer.data()),
               static_cast<size_t>(written + flushed));
    // The Xing/Info frame at the start is written last, as the lame command does.
    unsigned char tag[8192];
    const size_t tagSize = lame.tagFrame(flags, tag, sizeof tag);
    if (tagSize > 0 && tagSize <= mp3.size()) {
        mp3.replace(0, tagSize, reinterpret_cast<const char*>(tag), tagSize);
    }
    return true;
}

} // namespace

// args: "lame", options..., the WAV file, the MP3 file.
int RunLameStandIn(const std::vector<std::string>& args, std::string* output)
{
    std::string error;
    TLameEncoder lame;
    std::string wav;
    std::string mp3;
    lame_t flags = nullptr;
    const bool ok = args.size() >= 3 && lame.Load(error) &&
                    platform::ReadWholeFile(args[args.size() - 2], wav, &error) &&
                    (flags = lame.init()) != nullptr &&
                    ApplyOptions(lame, flags, {args.begin() + 1, args.end() - 2}, error) &&
                    EncodeWav(lame, flags, wav, mp3, error) &&
                    platform::WriteFileAtomically(args.back(), mp3, &error);
    if (flags != nullptr) {
        lame.close(flags);
    }
    if (!ok && output != nullptr) {
        *output = error.empty() ? "lame stand-in: usage: lame [options] in.wav out.mp3" : error;
    }
    return ok ? 0 : 1;
}

} // namespace mp3fix
#endif
