// A child process for the process tests of the platform layer, built for every system they run
// on. It talks through the platform layer's own standard streams, so that the child's side is
// tested as well. The first argument says what it does:
//   echo   each line that arrives goes out as "err: LINE" on standard error, then as LINE on
//          standard output; the line "exit N" ends it with exit code N
//   idle   waits for input 20 ms at a time and says "idle" once after the first wait that saw
//          nothing; the first line that arrives then goes out as "got LINE", and it ends with 0
//   flood  writes the number of bytes its second argument gives ("abc...z" repeated) and ends
//   stay   reads nothing and never ends
#include "core/platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// The next whole line within timeoutMs; false with state set when none came.
bool NextLine(std::string& pending, std::string& line, int32_t timeoutMs,
              platform::TInputState& state)
{
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        state = platform::ReadStandardInput(pending, timeoutMs);
        if (state != platform::inData) {
            return false;
        }
    }
}

int Echo()
{
    std::string pending;
    std::string line;
    platform::TInputState state = platform::inData;
    while (NextLine(pending, line, -1, state)) {
        if (line.rfind("exit ", 0) == 0) {
            return std::stoi(line.substr(5));
        }
        const std::string error = "err: " + line + "\n";
        std::fwrite(error.data(), 1, error.size(), stderr);
        std::fflush(stderr);
        if (!platform::WriteStandardOutput(line + "\n")) {
            return 3;
        }
    }
    return 0;
}

int Idle()
{
    std::string pending;
    std::string line;
    bool said = false;
    for (;;) {
        platform::TInputState state = platform::inData;
        if (NextLine(pending, line, 20, state)) {
            return platform::WriteStandardOutput("got " + line + "\n") ? 0 : 3;
        }
        if (state == platform::inEnded) {
            return 4;
        }
        if (!said) {
            said = true;
            if (!platform::WriteStandardOutput("idle\n")) {
                return 3;
            }
        }
    }
}

int Flood(int64_t bytes)
{
    std::string block;
    for (int i = 0; i < 4000; ++i) {
        block += static_cast<char>('a' + i % 26);
    }
    for (int64_t left = bytes; left > 0;) {
        const auto count = static_cast<size_t>(std::min<int64_t>(left, 4000));
        if (!platform::WriteStandardOutput(std::string_view(block).substr(0, count))) {
            return 3;
        }
        left -= static_cast<int64_t>(count);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    platform::OpenMissingStandardStreams();
#if defined(_WIN32)
    _setmode(_fileno(stderr), _O_BINARY); // the bytes as written, no CR before each LF
#endif
    const std::vector<std::string> args = platform::Utf8Arguments(argc, argv);
    const std::string role = args.size() > 1 ? args[1] : std::string();
    if (role == "echo") {
        return Echo();
    }
    if (role == "idle") {
        return Idle();
    }
    if (role == "flood" && args.size() > 2) {
        return Flood(std::stoll(args[2]));
    }
    if (role == "stay") {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    std::fputs("usage: vt_test_child echo|idle|flood BYTES|stay\n", stderr);
    return 2;
}
