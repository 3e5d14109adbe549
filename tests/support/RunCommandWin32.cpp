// RunCommand on Windows: CreateProcessW with the arguments quoted as the C run-time parses them,
// and both output pipes drained at once.
#if defined(_WIN32)
#include "core/platform/win32/Win32Support.h"
#include "support/Mp3Fixtures.h"

#include <thread>

namespace mp3fix {

namespace {

// Appends everything read until ReadFile fails or returns no bytes, which happens once every write
// handle of the pipe is closed.
void Drain(HANDLE pipe, std::string& text)
{
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
}

} // namespace

// Defined elsewhere; RunCommand hands "lame" commands to it with args and output only.
int RunLameStandIn(const std::vector<std::string>& args, std::string* output);

int RunCommand(const std::vector<std::string>& args, std::string* output, std::string* errors)
{
    // With no arguments there is no program to start.
    if (args.empty()) {
        return -1;
    }
    // For these commands errors is not passed on, so it is left unchanged.
    if (args.front() == "lame") {
        return RunLameStandIn(args, output); // wine cannot start the Linux lame program
    }
    // Each argument is quoted and joined by single spaces into the one command line that
    // CreateProcessW takes.
    std::wstring commandLine;
    for (const std::string& arg : args) {
        if (!commandLine.empty()) {
            commandLine += L' ';
        }
        commandLine += platform::win32::QuoteArgument(platform::win32::Widen(arg));
    }
    // Both pipe ends are created inheritable; the parent's read ends are made non-inheritable just
    // below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        return -1;
    }
    // When errors is null no second pipe is made, and stderr goes to the stdout pipe.
    if (errors != nullptr && !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ::CloseHandle(outRead);
        ::CloseHandle(outWrite);
        return -1;
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    if (errRead != nullptr) {
        ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite != nullptr ? errWrite : outWrite;
    PROCESS_INFORMATION process{};
    // CreateProcessW may modify the command line, so it gets the writable buffer of commandLine.
    const bool started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process) != 0;
    ::CloseHandle(outWrite);
    // The parent's write handles are closed so that Drain sees end of file when the child exits;
    // this is also done when the start failed, so the reads end at once.
    if (errWrite != nullptr) {
        ::CloseHandle(errWrite);
    }
    std::string texts[2];
    std::thread errReader;
    // stderr is read on a second thread while this thread reads stdout, so a child that fills
    // either pipe does not stall.
    if (errRead != nullptr) {
        errReader = std::thread([&] { Drain(errRead, texts[1]); });
    }
    Drain(outRead, texts[0]);
    if (errReader.joinable()) {
        errReader.join();
    }
    ::CloseHandle(outRead);
    if (errRead != nullptr) {
        ::CloseHandle(errRead);
    }
    if (!started) {
        return -1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    const bool exited = ::GetExitCodeProcess(process.hProcess, &status) != 0;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    if (output != nullptr) {
        *output = std::move(texts[0]);
    }
    if (errors != nullptr) {
        *errors = std::move(texts[1]);
    }
    return exited ? static_cast<int>(status) : -1;
}

} // namespace mp3fix
#endif
