// Feeds arbitrary bytes, as a file, to the MP3 analysis and checks what must hold for any input:
// no crash, no read outside a buffer, a consistent record and JSON-safe text.
#include "cli/InfoJson.h"
#include "core/analysis/Mp3Info.h"
#include "core/json/JsonText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// One file per fuzzing process, in memory where the system offers it.
const std::string& InputPath()
{
    // The process id keeps parallel fuzzing processes from writing one file.
    static const std::string path = [] {
        const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(folder) + "/vt-fuzz-" + std::to_string(getpid()) + ".mp3";
    }();
    // Registered once, when the first call sets up the static, so the file goes away at normal
    // exit.
    static const bool removedAtExit = [] {
        return std::atexit([] { unlink(path.c_str()); }) == 0;
    }();
    (void)removedAtExit;
    return path;
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

void WriteInput(const uint8_t* data, size_t size)
{
    // O_TRUNC keeps a longer earlier input from leaving its tail behind a shorter one.
    const int fd = open(InputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "temporary file opens");
    size_t done = 0;
    // write may take fewer bytes than asked, so it repeats until all are out; zero or an error
    // aborts.
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        Check(n > 0, "temporary file is written");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteInput(data, size);
    const TMp3Info info = AnalyzeMp3(InputPath());
    const auto fileSize = static_cast<int64_t>(size);

    Check(info.id3v2 >= 0 && info.id3v2 <= fileSize, "ID3v2 tag inside the file");
    // An ID3v1 tag is the last 128 bytes: a 1000-byte file with one ends its audio at 872.
    Check(info.audioEnd == (info.id3v1 ? fileSize - 128 : fileSize), "audioEnd from the size");
    Check(std::isfinite(info.duration) && info.duration >= 0, "finite duration");
    Check(IsValidUtf8(info.encoder), "encoder text is UTF-8");
    if (info.valid) {
        Check(info.error.empty(), "no error when valid");
        Check(info.mode != mmUnknown, "a mode when valid");
        Check(info.audioStart >= info.id3v2 && info.audioStart < info.audioEnd,
              "audio starts after the ID3v2 tag and before its end");
        Check(info.mpeg == 1 || info.mpeg == 2 || info.mpeg == 25, "MPEG version");
        Check(info.channels == 1 || info.channels == 2, "channels");
        Check(info.sampleRate >= 8000 && info.sampleRate <= 48000, "sample rate");
        Check(info.bitrate >= 0, "bitrate not negative");
        // Either both are known or both are -1.
        Check((info.delay < 0) == (info.padding < 0), "delay and padding come together");
        Check(info.delay <= 4095 && info.padding <= 4095, "12-bit delay and padding");
    } else {
        // Any file that opened and was read fails, if at all, only for lacking frames.
        Check(info.error == "no MPEG audio frames", "the only failure of a readable file");
        Check(info.mode == mmUnknown && info.delay == -1 && info.padding == -1 &&
                  info.audioStart == 0 && info.bitrate == 0,
              "a failed analysis stays cleared");
    }
    // The members are wrapped in braces so the check covers a whole object, paths and encoder text
    // included.
    std::string json = "{";
    AppendInfoJsonMembers(json, InputPath(), info);
    json += "}";
    Check(IsValidUtf8(json), "JSON is UTF-8");
    return 0;
}
