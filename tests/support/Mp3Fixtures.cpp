/*
 * Builds MP3 test inputs byte by byte as std::string buffers: Layer III frame headers packed from
 * THeaderFields, whole frames padded to their computed length, frames that carry Xing/Info or VBRI
 * headers, and ID3v2, ID3v1, APEv2 and Lyrics3 v2 tags, which tests join and write with
 * WriteParts. HeaderWord, FrameLength and VbrHeaderOffset apply the same field rules, so every
 * frame builder agrees on sizes and offsets. DamageSideInfo walks an existing stream with
 * ParseFrameHeader and corrupts chosen frames in the same way on every run. PcmWav and NoiseWav
 * make 16-bit WAV input from fixed-seed generators, RunCommand starts a process and collects its
 * output, and WithoutRunTime removes timing from a summary line.
 */
#include "support/Mp3Fixtures.h"

#include "core/analysis/Mp3Frame.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <regex>
#include <stdexcept>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp in RunCommand so that the child gets this process's environment.
extern char** environ;
#endif

namespace mp3fix {

namespace {

// Bitrates in kbps for MPEG-1 Layer III, in header bitrate-index order. Entry 0 is never matched
// by IndexOf, so a bitrate of 0 throws.
constexpr std::array<int, 15> BitratesMpeg1 = {0,   32,  40,  48,  56,  64,  80, 96,
                                               112, 128, 160, 192, 224, 256, 320};
// Bitrates in kbps for MPEG-2 and MPEG-2.5 Layer III; HeaderWord uses this table for every version
// other than 1.
constexpr std::array<int, 15> BitratesMpeg2 = {0,  8,  16, 24,  32,  40,  48, 56,
                                               64, 80, 96, 112, 128, 144, 160};

// Returns the position of value in table, which is the field value written into the header.
// Example: 128 in BitratesMpeg1 is at position 9.
template <size_t N> uint32_t IndexOf(const std::array<int, N>& table, int value, const char* what)
{
    for (size_t k = 0; k < N; ++k) {
        // A zero in the table is skipped, so a zero value can never produce an index.
        if (table[k] == value && value != 0) {
            return static_cast<uint32_t>(k);
        }
    }
    // Any value not in the table, including 0, throws with what as the message.
    throw std::invalid_argument(what);
}

// Sample rates in header-index order for mpeg 1, 2 and 25; IndexOf on this list gives the two
// sample-rate bits.
std::array<int, 3> Rates(int mpeg)
{
    switch (mpeg) {
    case 1:
        return {44100, 48000, 32000};
    case 2:
        return {22050, 24000, 16000};
    // 25 stands for MPEG-2.5, matching the mpeg field of THeaderFields.
    case 25:
        return {11025, 12000, 8000};
    default:
        throw std::invalid_argument("mpeg version");
    }
}

// Overwrites 4 bytes at pos with value, most significant byte first; the string keeps its length.
void PutBE32(std::string& bytes, size_t pos, uint32_t value)
{
    const std::string be = BE32(value);
    bytes.replace(pos, 4, be);
}

// Appends the low count bytes of value, least significant first, as the WAV header fields need.
void AppendLE(std::string& out, uint32_t value, int count)
{
    for (int k = 0; k < count; ++k) {
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
    }
}

} // namespace

// Packs the fields into a Layer III header word. Example with the defaults (MPEG-1, 128 kbps,
// 44100 Hz, no CRC, stereo): 0xFFE00000 | 3<<19 | 1<<17 | 1<<16 | 9<<12 gives 0xFFFB9000.
uint32_t HeaderWord(const THeaderFields& f)
{
    // Version bits: 3 for MPEG-1, 2 for MPEG-2, and 0 for every other value, which Rates only
    // accepts as 25.
    const uint32_t version = f.mpeg == 1 ? 3u : f.mpeg == 2 ? 2u : 0u;
    const uint32_t bitrateIndex = f.mpeg == 1 ? IndexOf(BitratesMpeg1, f.bitrate, "bitrate")
                                              : IndexOf(BitratesMpeg2, f.bitrate, "bitrate");
    const uint32_t rateIndex = IndexOf(Rates(f.mpeg), f.sampleRate, "sample rate");
    // Sync bits, version, layer bits 01 (Layer III), protection bit, where 0 means a CRC follows,
    // then bitrate index, sample-rate index, padding bit, and channel mode 3 (mono) in bits 7-6
    // when mono is set.
    return 0xFFE00000u | version << 19 | 1u << 17 | (f.crc ? 0u : 1u) << 16 | bitrateIndex << 12 |
           rateIndex << 10 | (f.padding ? 1u : 0u) << 9 | (f.mono ? 3u : 0u) << 6;
}

// Writes the most significant byte first; for example 0xFFFB9000 becomes FF FB 90 00.
std::string BE32(uint32_t value)
{
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k) {
        out[static_cast<size_t>(k)] = static_cast<char>((value >> (24 - 8 * k)) & 0xFF);
    }
    return out;
}

// Frame bytes are slots * bitrate / sampleRate, truncated, plus one padding byte. Example: 144000
// * 128 / 44100 = 417, or 418 with padding.
int FrameLength(const THeaderFields& f)
{
    // 144000 covers 1152 samples per MPEG-1 frame; 72000 covers the 576 samples per frame of
    // MPEG-2 and MPEG-2.5.
    const int64_t slots = f.mpeg == 1 ? 144000 : 72000;
    return static_cast<int>(slots * f.bitrate / f.sampleRate + (f.padding ? 1 : 0));
}

// Offset = 4 header bytes + side information + 2 CRC bytes when crc is set. Example: MPEG-1 stereo
// without CRC gives 4 + 32 = 36.
int VbrHeaderOffset(const THeaderFields& f)
{
    // Side information is 32 or 17 bytes for MPEG-1 stereo or mono, and 17 or 9 bytes for MPEG-2
    // and MPEG-2.5.
    const int side = f.mpeg == 1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    return 4 + side + (f.crc ? 2 : 0);
}

// The frame is the 4 header bytes, then fill bytes up to FrameLength, so a parser that steps by
// frame length lands exactly on the next header.
std::string Frame(const THeaderFields& fields, char fill)
{
    std::string frame = BE32(HeaderWord(fields));
    frame.resize(static_cast<size_t>(FrameLength(fields)), fill);
    return frame;
}

// All count frames are identical; a count of zero or less gives an empty string.
std::string Frames(const THeaderFields& fields, int count)
{
    std::string out;
    const std::string one = Frame(fields);
    for (int k = 0; k < count; ++k) {
        out += one;
    }
    return out;
}

// Body fields are appended in flag order (frames, bytes, TOC, quality, then the LAME extension),
// and a flag is set only for each field that is present. The block is written at VbrHeaderOffset
// unless xing.offset is 0 or more.
std::string XingFrame(const THeaderFields& fields, const TXingHeaderLayout& xing)
{
    std::string body;
    uint32_t flags = 0;
    if (xing.frames) {
        flags |= 0x1;
        body += BE32(*xing.frames);
    }
    if (xing.bytes) {
        flags |= 0x2;
        body += BE32(*xing.bytes);
    }
    if (xing.toc) {
        flags |= 0x4;
        // The TOC rises from 0 by k * 255 / 100, so entry 99 is 252.
        for (int k = 0; k < 100; ++k) {
            body += static_cast<char>(k * 255 / 100);
        }
    }
    if (xing.quality) {
        flags |= 0x8;
        body += BE32(*xing.quality);
    }
    // The LAME extension is 36 bytes: the encoder name in bytes 0-8, then method, lowpass, and
    // delay and padding packed as two 12-bit numbers in bytes 21-23.
    if (xing.lame) {
        const TLameExtension& lame = *xing.lame;
        std::string ext(36, '\0');
        // Copies at most 9 characters of the encoder name; a shorter name leaves the rest zero,
        // and the extension stays 36 bytes long.
        ext.replace(0, std::min<size_t>(9, lame.encoder.size()), lame.encoder.substr(0, 9));
        ext[9] = static_cast<char>(0x00 | (lame.method & 0x0F)); // tag revision 0, method
        ext[10] = 0x57;                                          // lowpass, any value
        // Example: delay 576 (0x240) and padding 1105 (0x451) give byte 21 = 0x24, byte 22 = 0x04
        // and byte 23 = 0x51.
        ext[21] = static_cast<char>((lame.delay >> 4) & 0xFF);
        ext[22] = static_cast<char>(((lame.delay & 0x0F) << 4) | ((lame.padding >> 8) & 0x0F));
        ext[23] = static_cast<char>(lame.padding & 0xFF);
        body += ext;
    }
    std::string frame = Frame(fields);
    // A negative offset selects VbrHeaderOffset; a test can give any other start, for example to
    // place the tag where a parser should not find it.
    const auto at = static_cast<size_t>(xing.offset >= 0 ? xing.offset : VbrHeaderOffset(fields));
    const std::string header = std::string(xing.info ? "Info" : "Xing") + BE32(flags) + body;
    // Example: all fields at offset 36 take 4 + 4 + 4 + 4 + 100 + 4 + 36 = 156 bytes, which fits a
    // 417-byte frame but not a 72-byte MPEG-2.5 8 kbps frame, so that case throws.
    if (at + header.size() > frame.size()) {
        throw std::invalid_argument("VBR header does not fit the frame");
    }
    frame.replace(at, header.size(), header);
    return frame;
}

// The VBRI block sits at the fixed offset 36 whatever the fields are: tag at 36-39, version at
// 40-41, quality at 44-45, byte count at 46-49 and frame count at 50-53, all big-endian.
std::string VbriFrame(const THeaderFields& fields, uint32_t bytes, uint32_t frames)
{
    std::string frame = Frame(fields);
    frame.replace(36, 4, "VBRI");
    // Low byte of the two-byte version at 40-41, so the version reads as 1.
    frame[41] = 1;    // version
    frame[44] = 0x4B; // quality, any value
    PutBE32(frame, 46, bytes);
    PutBE32(frame, 50, frames);
    return frame;
}

// Builds a 10-byte header ("ID3", major, revision, flags, size), then bodySize zero bytes. The
// footer, when asked for, repeats the header bytes after "ID3" behind "3DI".
std::string Id3v2(uint32_t bodySize, bool footer, uint8_t major)
{
    std::string header = "ID3";
    header += static_cast<char>(major);
    header += '\0';                                 // revision
    header += static_cast<char>(footer ? 0x10 : 0); // flags
    // Synchsafe size: 7 bits per byte, high byte first, so only the low 28 bits are kept. Example:
    // 300 is written as 00 00 02 2C.
    for (int shift = 21; shift >= 0; shift -= 7) {  // synchsafe size
        header += static_cast<char>((bodySize >> shift) & 0x7F);
    }
    std::string tag = header + std::string(bodySize, '\0');
    if (footer) {
        tag += "3DI" + header.substr(3);
    }
    return tag;
}

// "TAG", the title cut to 30 bytes, zero padding to 128 bytes, and a fixed genre in the last byte.
std::string Id3v1(std::string_view title)
{
    std::string tag = "TAG";
    tag += title.substr(0, 30);
    tag.resize(128, '\0');
    tag[127] = static_cast<char>(12); // genre
    return tag;
}

namespace {

// Least significant byte first, as APEv2 numbers are stored.
std::string LE32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// "APETAGEX", version 2000, size (items + footer), item count, flags, eight zero bytes.
std::string ApeFrame(uint32_t size, uint32_t count, uint32_t flags)
{
    return "APETAGEX" + LE32(2000) + LE32(size) + LE32(count) + LE32(flags) + std::string(8, '\0');
}

} // namespace

// Each item is value size, item flags, the key ending in a zero byte, then the value. The header
// and footer carry the same size and count. Example: key "Artist" with value "X" is 4 + 4 + 7 + 1
// = 16 bytes, so size is 48.
std::string ApeTag(const std::vector<std::pair<std::string, std::string>>& items, bool header)
{
    std::string body;
    for (const auto& [key, value] : items) {
        body += LE32(static_cast<uint32_t>(value.size())); // value size
        body += LE32(0);                                   // item flags: UTF-8 text
        body += key + '\0';
        body += value;
    }
    // APEv2 size counts the items and the 32-byte footer but not the header.
    const auto size = static_cast<uint32_t>(body.size() + 32);
    const auto count = static_cast<uint32_t>(items.size());
    // Bit 31 says the tag has a header; it is set in both the header and the footer.
    const uint32_t hasHeader = header ? 1u << 31 : 0;
    std::string tag;
    if (header) {
        // Bit 29 marks this block as the header rather than the footer.
        tag += ApeFrame(size, count, hasHeader | 1u << 29);
    }
    return tag + body + ApeFrame(size, count, hasHeader);
}

// Builds LYRICSBEGIN, an IND field and a LYR field, then a 6-digit size of all of that and the end
// tag LYRICS200. Example: lyrics "la" gives 11 + 10 + 10 = 31 bytes, so the size reads 000031.
std::string Lyrics3v2(std::string_view lyrics)
{
    std::string body = "LYRICSBEGIN";
    // IND field: three-letter id, 5-digit length 00002, then the two flag characters "11".
    body += "IND00002"
            "11";
    const std::string length = std::to_string(lyrics.size());
    // The lyrics length is zero-padded to the 5 digits the field format uses.
    body += "LYR" + std::string(5 - length.size(), '0') + length + std::string(lyrics);
    const std::string size = std::to_string(body.size());
    return body + std::string(6 - size.size(), '0') + size + "LYRICS200";
}

// Works on a copy, so the input is left unchanged. The fixed seed makes the damage the same on
// every run.
std::string DamageSideInfo(const std::string& mp3, int every)
{
    std::string bytes = mp3;
    uint32_t seed = 12345;
    std::size_t offset = 0;
    // Stops when fewer than 24 bytes remain or the bytes at offset do not parse as a frame header,
    // so trailing tags are never touched.
    for (int index = 0; offset + 24 <= bytes.size(); ++index) {
        const auto byte = [&](std::size_t i) { return uint32_t{static_cast<uint8_t>(bytes[i])}; };
        TFrameHeader header;
        const uint32_t word =
            byte(offset) << 24 | byte(offset + 1) << 16 | byte(offset + 2) << 8 | byte(offset + 3);
        if (!ParseFrameHeader(word, header)) {
            break;
        }
        // Example: every = 5 damages frames 20, 25, 30 and so on; the first 20 frames always stay
        // intact.
        if (index >= 20 && index % every == 0) {
            for (std::size_t k = 6; k < 20; ++k) {
                // Linear congruential step. Bytes 6-19 take bits 16-23 of each state, while header
                // bytes 0-3 are left alone.
                seed = seed * 1103515245u + 12345u;
                bytes[offset + k] = static_cast<char>(seed >> 16);
            }
        }
        // Steps by the length that ParseFrameHeader reports, so each following header is found as
        // long as earlier headers stay intact.
        offset += static_cast<std::size_t>(header.frameLength);
    }
    return bytes;
}

// Joins the parts in order and writes them with TTempDir::WriteFile, which creates any missing
// folders and returns the full path.
std::string WriteParts(const TTempDir& dir, std::string_view name,
                       std::initializer_list<std::string_view> parts)
{
    std::string bytes;
    for (const std::string_view part : parts) {
        bytes += part;
    }
    return dir.WriteFile(name, bytes);
}

namespace {

// A WAV file of 16-bit PCM: the header for frames sample frames, then what sample(k, c) gives.
template <typename TSample>
std::string Wav(int sampleRate, int channels, int64_t frames, TSample sample)
{
    // Two bytes per sample per channel. Example: 44100 frames of stereo give 176400 data bytes.
    const auto dataBytes = static_cast<uint32_t>(frames * channels * 2);
    std::string wav = "RIFF";
    // The RIFF size counts everything after this field: the 36 bytes up to the data, plus the
    // data.
    AppendLE(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    AppendLE(wav, 16, 4);
    AppendLE(wav, 1, 2); // PCM
    AppendLE(wav, static_cast<uint32_t>(channels), 2);
    AppendLE(wav, static_cast<uint32_t>(sampleRate), 4);
    // Byte rate, then block align. Example: 44100 Hz stereo gives 176400 and 4.
    AppendLE(wav, static_cast<uint32_t>(sampleRate * channels * 2), 4);
    AppendLE(wav, static_cast<uint32_t>(channels * 2), 2);
    AppendLE(wav, 16, 2);
    wav += "data";
    AppendLE(wav, dataBytes, 4);
    // Written in place: a minute of audio is millions of samples.
    size_t at = wav.size();
    wav.resize(at + dataBytes);
    for (int64_t k = 0; k < frames; ++k) {
        for (int c = 0; c < channels; ++c) {
            // Casting through uint16_t keeps the two's-complement bits of a negative sample for
            // the low and high bytes.
            const auto value = static_cast<uint16_t>(sample(k, c));
            wav[at++] = static_cast<char>(value & 0xFF);
            wav[at++] = static_cast<char>(value >> 8);
        }
    }
    return wav;
}

} // namespace

// Channel c carries a sine of 440 + 110c Hz at amplitude 8000, plus hiss from a fixed-seed
// generator. The generator state is shared and advances once per sample of each channel in Wav's
// call order.
std::string PcmWav(int sampleRate, int channels, int64_t frames)
{
    uint32_t noise = 12345;
    return Wav(sampleRate, channels, frames, [&](int64_t k, int c) {
        const double t = static_cast<double>(k) / sampleRate;
        noise = noise * 1664525u + 1013904223u;
        const double tone = std::sin(2 * std::numbers::pi * (440.0 + 110.0 * c) * t) * 8000.0;
        // The top 16 bits of the state minus 32768, divided by 16, lie in -2048..2047, so tone
        // plus hiss stays within int16 range.
        const double hiss = static_cast<double>(static_cast<int32_t>(noise >> 16) - 32768) / 16;
        return static_cast<int16_t>(tone + hiss);
    });
}

// Each channel gets white noise through a one-pole low-pass (s = 0.7s + 0.3 white), with its own
// filter state in smooth and one shared generator.
std::string NoiseWav(int sampleRate, int channels, int64_t frames)
{
    uint32_t noise = 54321;
    std::vector<double> smooth(static_cast<std::size_t>(channels), 0.0);
    return Wav(sampleRate, channels, frames, [&](int64_t, int c) {
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(static_cast<int32_t>(noise >> 16) - 32768);
        double& s = smooth[static_cast<std::size_t>(c)];
        // s stays within the white-noise range of -32768..32767, so dividing by 3 always fits
        // int16.
        s = 0.7 * s + 0.3 * white;
        return static_cast<int16_t>(s / 3);
    });
}

#if !defined(_WIN32) // RunCommandWin32.cpp there
// Spawns args[0], found through PATH, with args as argv. It reads stdout, and stderr on its own
// pipe when errors is set, until the pipes close, then waits for the child. output and errors are
// assigned only when the child was started and waited for.
int RunCommand(const std::vector<std::string>& args, std::string* output, std::string* errors)
{
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these pipe ends out of the child; the dup2 actions below give the child its
    // own copies on 1 and 2, which do not carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return -1;
    }
    if (errors != nullptr && pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    // With errors null, stderr shares the stdout pipe, so both streams arrive interleaved in
    // output.
    posix_spawn_file_actions_adddup2(&actions, errors != nullptr ? errPipe[1] : outPipe[1], 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends so that read returns 0 once the child exits. Without this,
    // the loop below would never end; after a failed spawn it also ends at once.
    close(outPipe[1]);
    if (errPipe[1] >= 0) {
        close(errPipe[1]);
    }
    // Both pipes are drained together, so that a child filling one never blocks on it.
    std::string texts[2];
    // When errors is null, errPipe[0] is -1 and count is 1, so only the stdout entry is polled.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    const nfds_t count = errPipe[0] >= 0 ? 2 : 1;
    int openCount = static_cast<int>(count);
    while (openCount > 0) {
        // A timeout of -1 waits until a pipe is readable or closed. EINTR retries; any other error
        // stops reading.
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[k].append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --openCount;
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
    // A failed spawn is reported only after the pipes are closed, so no descriptor is left open.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // waitpid is retried on EINTR so that a signal does not lose the child's status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (output != nullptr) {
        *output = std::move(texts[0]);
    }
    if (errors != nullptr) {
        *errors = std::move(texts[1]);
    }
    // A child ended by a signal gives -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// Only lines starting with "Done: " change. Example: "Done: 3 files in 0:03 (stopped)" becomes
// "Done: 3 files (stopped)".
std::string WithoutRunTime(const std::string& line)
{
    // Anchored at the end of the line; group 1 keeps an optional " (stopped)" so the replacement
    // drops only the time.
    static const std::regex runTime(" in [0-9]+:[0-9]{2}( \\(stopped\\))?$");
    // rfind at position 0 is a prefix test.
    return line.rfind("Done: ", 0) == 0 ? std::regex_replace(line, runTime, "$1") : line;
}

} // namespace mp3fix
