// Child processes and the standard streams of this one on Win32: CreateProcessW with three
// anonymous pipes. Anonymous pipes cannot be polled, so waiting looks at them with PeekNamedPipe
// every few milliseconds.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

#include <algorithm>
#include <io.h>
#include <map>
#include <mutex>

namespace platform {

namespace {

// The process handles of running children by process id: the class keeps only the id.
std::mutex processMutex;
std::map<int, HANDLE>& ProcessHandles()
{
    static std::map<int, HANDLE> handles;
    return handles;
}

HANDLE ProcessHandle(int pid)
{
    std::lock_guard<std::mutex> lock(processMutex);
    const auto found = ProcessHandles().find(pid);
    return found == ProcessHandles().end() ? nullptr : found->second;
}

void ForgetProcess(int pid)
{
    std::lock_guard<std::mutex> lock(processMutex);
    const auto found = ProcessHandles().find(pid);
    if (found != ProcessHandles().end()) {
        ::CloseHandle(found->second);
        ProcessHandles().erase(found);
    }
}

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

void CloseFd(int& fd)
{
    if (fd >= 0) {
        ::_close(fd);
        fd = -1;
    }
}

int AdoptHandle(HANDLE handle)
{
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
        ::CloseHandle(handle);
    }
    return fd;
}

// Reads what is waiting in a pipe into text without blocking; false once the writer is gone.
bool DrainPipe(HANDLE pipe, std::string& text)
{
    char buffer[16384];
    for (;;) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
            return false; // broken: the other end is closed
        }
        if (waiting == 0) {
            return true;
        }
        DWORD got = 0;
        const DWORD want = std::min<DWORD>(waiting, sizeof buffer);
        if (!::ReadFile(pipe, buffer, want, &got, nullptr)) {
            return false;
        }
        text.append(buffer, got);
    }
}

bool HasWaitingBytes(HANDLE pipe)
{
    DWORD waiting = 0;
    // A broken pipe counts too: its end is news for the reader.
    return !::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0;
}

bool WriteAll(HANDLE handle, std::string_view text)
{
    while (!text.empty()) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), size_t{1} << 20));
        if (!::WriteFile(handle, text.data(), chunk, &put, nullptr) || put == 0) {
            return false;
        }
        text.remove_prefix(put);
    }
    return true;
}

// An anonymous pipe whose child end is inherited and whose parent end is not.
bool OpenPipe(HANDLE& parentEnd, HANDLE& childEnd, bool childReads)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return false;
    }
    parentEnd = childReads ? writeEnd : readEnd;
    childEnd = childReads ? readEnd : writeEnd;
    ::SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

} // namespace

std::string SiblingProgramPath(const std::string& name)
{
    const std::string self = ExecutablePath();
    const size_t slash = self.find_last_of("\\/");
    std::string path =
        (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "\\" + name;
    // A program's file on Windows ends in ".exe", which callers name without.
    if (path.size() < 4 || PathKey(path.substr(path.size() - 4)) != ".exe") {
        path += ".exe";
    }
    return path;
}

int32_t OnlineProcessorCount()
{
    const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count < 1 ? 1 : static_cast<int32_t>(std::min<DWORD>(count, 4096));
}

void IgnoreBrokenPipe()
{
    // Windows has no such signal: a write to a closed pipe fails with an error already.
}

TChildProcess::~TChildProcess()
{
    if (pid_ > 0) {
        Kill();
        (void)Finish(-1); // a child killed with its owner has no outcome to report
    }
    CloseAll();
}

bool TChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          std::string& errorText)
{
    HANDLE in[2] = {nullptr, nullptr}; // [0] ours, [1] the child's
    HANDLE out[2] = {nullptr, nullptr};
    HANDLE err[2] = {nullptr, nullptr};
    const auto closeAll = [&] {
        for (HANDLE* handle : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) {
            if (*handle != nullptr) {
                ::CloseHandle(*handle);
                *handle = nullptr;
            }
        }
    };
    if (!OpenPipe(in[0], in[1], true) || !OpenPipe(out[0], out[1], false) ||
        !OpenPipe(err[0], err[1], false)) {
        errorText = win32::ErrorText("start", program, ::GetLastError());
        closeAll();
        return false;
    }
    std::wstring commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) {
            commandLine += L' ';
        }
        commandLine += win32::QuoteArgument(win32::Widen(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in[1];
    startup.hStdOutput = out[1];
    startup.hStdError = err[1];
    PROCESS_INFORMATION process{};
    // A group of its own keeps the console's Ctrl+C away from the child; no window of its own.
    const BOOL started = ::CreateProcessW(
        win32::Widen(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD startError = ::GetLastError();
    for (HANDLE* childEnd : {&in[1], &out[1], &err[1]}) {
        ::CloseHandle(*childEnd);
        *childEnd = nullptr;
    }
    if (!started) {
        errorText = win32::ErrorText("start", program, startError);
        closeAll();
        return false;
    }
    ::CloseHandle(process.hThread);
    pid_ = static_cast<int>(process.dwProcessId);
    {
        std::lock_guard<std::mutex> lock(processMutex);
        ProcessHandles()[pid_] = process.hProcess;
    }
    inFd_ = AdoptHandle(in[0]);
    outFd_ = AdoptHandle(out[0]);
    errFd_ = AdoptHandle(err[0]);
    return true;
}

bool TChildProcess::Send(std::string_view text)
{
    return inFd_ >= 0 && WriteAll(HandleOf(inFd_), text);
}

void TChildProcess::Kill()
{
    if (const HANDLE process = pid_ > 0 ? ProcessHandle(pid_) : nullptr; process != nullptr) {
        ::TerminateProcess(process, 1);
    }
}

TChildExit TChildProcess::Finish(int32_t timeoutMs)
{
    CloseFd(inFd_);
    TChildExit result;
    const HANDLE process = pid_ > 0 ? ProcessHandle(pid_) : nullptr;
    if (process == nullptr) {
        pid_ = -1;
        CloseAll();
        return result;
    }
    bool killed = false;
    const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (::WaitForSingleObject(process, wait) != WAIT_OBJECT_0) {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
        killed = true;
    }
    DWORD code = 0;
    if (!killed && ::GetExitCodeProcess(process, &code)) {
        result.exited = true;
        result.code = static_cast<int32_t>(code);
    } else {
        result.signal = 9; // ended from outside, as a kill would end it elsewhere
    }
    ForgetProcess(pid_);
    pid_ = -1;
    CloseAll();
    return result;
}

void TChildProcess::CloseAll()
{
    CloseFd(inFd_);
    CloseFd(outFd_);
    CloseFd(errFd_);
}

void WaitForChildren(const std::vector<TChildProcess*>& children, int32_t timeoutMs)
{
    const uint64_t deadline = TickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    for (;;) {
        bool any = false;
        bool ready = false;
        for (const TChildProcess* child : children) {
            for (const int fd : {child->outFd_, child->errFd_}) {
                if (fd >= 0) {
                    any = true;
                    ready = ready || HasWaitingBytes(HandleOf(fd));
                }
            }
        }
        if (!any) {
            return;
        }
        if (ready) {
            break;
        }
        if (timeoutMs >= 0 && TickMs() >= deadline) {
            return;
        }
        ::Sleep(2);
    }
    for (TChildProcess* child : children) {
        // Standard error first: whatever a child wrote there before a line on its output is
        // then already ours when that line is read.
        if (child->errFd_ >= 0 && !DrainPipe(HandleOf(child->errFd_), child->errors_)) {
            CloseFd(child->errFd_);
        }
        if (child->outFd_ >= 0 && !DrainPipe(HandleOf(child->outFd_), child->output_)) {
            CloseFd(child->outFd_);
            if (child->errFd_ >= 0) {
                DrainPipe(HandleOf(child->errFd_), child->errors_);
            }
        }
    }
}

TInputState ReadStandardInput(std::string& buffer, int32_t timeoutMs)
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        return inEnded;
    }
    // A pipe is watched until something arrives; a file or a console is simply read.
    if (::GetFileType(input) == FILE_TYPE_PIPE) {
        const uint64_t deadline = TickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
        while (!HasWaitingBytes(input)) {
            if (timeoutMs >= 0 && TickMs() >= deadline) {
                return inNothing;
            }
            ::Sleep(2);
        }
    }
    char chunk[4096];
    DWORD got = 0;
    if (!::ReadFile(input, chunk, sizeof chunk, &got, nullptr) || got == 0) {
        return inEnded;
    }
    buffer.append(chunk, got);
    return inData;
}

bool WriteStandardOutput(std::string_view text)
{
    return WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), text);
}

} // namespace platform

namespace platform {

bool StandardErrorIsTerminal()
{
    // A console handle answers GetConsoleMode; a pipe or a file does not.
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace platform
