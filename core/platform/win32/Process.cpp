// Child processes and the standard streams of this one on Win32: CreateProcessW with three pipes.
// The child's output and error come through named pipes read with overlapped reads, so that the
// parent waits for them with WaitForMultipleObjects; its input is an anonymous pipe written in
// turn.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// One pipe the child writes to. While it is open one read is always pending on it; the read's
// completion signals the child's event.
struct TReadPipe
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    bool pending = false;
    std::array<char, 16384> buffer{};

    bool IsOpen() const { return pipe != INVALID_HANDLE_VALUE; }

    // Closes the pipe; a pending read is cancelled and waited for first, since it writes into
    // buffer and overlapped until it is over.
    void Close()
    {
        if (!IsOpen()) {
            return;
        }
        if (pending) {
            ::CancelIoEx(pipe, &overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
            pending = false;
        }
        ::CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }

    // Takes the bytes of finished reads into text and starts the next read, until a read stays
    // pending. Returns false once the child's end is closed (or the pipe fails); got tells whether
    // any byte arrived.
    bool Collect(HANDLE event, std::string& text, bool& got)
    {
        for (;;) {
            if (pending) {
                DWORD count = 0;
                if (!::GetOverlappedResult(pipe, &overlapped, &count, FALSE)) {
                    if (::GetLastError() == ERROR_IO_INCOMPLETE) {
                        return true;
                    }
                    pending = false;
                    return false; // ERROR_BROKEN_PIPE: the child closed its end
                }
                pending = false;
                text.append(buffer.data(), count);
                got = got || count > 0;
            }
            overlapped = OVERLAPPED{};
            overlapped.hEvent = event;
            if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                            &overlapped) &&
                ::GetLastError() != ERROR_IO_PENDING) {
                return false;
            }
            // A read that finished at once is taken on the next turn, as any other.
            pending = true;
        }
    }

    // The pending read has finished (its bytes wait to be collected).
    bool Finished() const { return pending && HasOverlappedIoCompleted(&overlapped); }
};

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

// The child's standard input: an anonymous pipe, the child's end inheritable, ours not.
bool OpenInputPipe(HANDLE& ours, HANDLE& childs)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&childs, &ours, &inherit, 0)) {
        return false;
    }
    ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// A pipe the child writes to: a named pipe of a name no one else uses, our end opened for
// overlapped reads (which anonymous pipes do not allow), the child's end inheritable.
bool OpenOutputPipe(HANDLE& ours, HANDLE& childs)
{
    static std::atomic<uint32_t> counter{0};
    const std::wstring name =
        L"\\\\.\\pipe\\vellumtrack-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
        std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    ours = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
    if (ours == INVALID_HANDLE_VALUE) {
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    childs = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    bool connected = childs != INVALID_HANDLE_VALUE;
    if (connected) {
        // The child's end is connected already; the server's end is told so.
        OVERLAPPED connect{};
        connect.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD ignored = 0;
        connected =
            connect.hEvent != nullptr &&
            (::ConnectNamedPipe(ours, &connect) || ::GetLastError() == ERROR_PIPE_CONNECTED ||
             (::GetLastError() == ERROR_IO_PENDING &&
              ::GetOverlappedResult(ours, &connect, &ignored, TRUE)));
        if (connect.hEvent != nullptr) {
            ::CloseHandle(connect.hEvent);
        }
    }
    if (!connected) {
        const DWORD err = ::GetLastError();
        if (childs != INVALID_HANDLE_VALUE) {
            ::CloseHandle(childs);
            childs = INVALID_HANDLE_VALUE;
        }
        ::CloseHandle(ours);
        ours = INVALID_HANDLE_VALUE;
        ::SetLastError(err);
        return false;
    }
    return true;
}

// Starts the child with only its three pipe ends inherited, so that a child started by another
// thread at the same moment cannot keep this child's pipes open. Where the system cannot name the
// handles to inherit, every inheritable handle goes, as in a plain start.
BOOL CreateChild(const std::string& program, std::wstring& commandLine, STARTUPINFOW& startup,
                 PROCESS_INFORMATION& process)
{
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
    std::array<HANDLE, 3> inherited = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (size != 0 && ::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        BOOL started = FALSE;
        if (::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        inherited.data(), sizeof inherited, nullptr, nullptr)) {
            STARTUPINFOEXW extended{};
            extended.StartupInfo = startup;
            extended.StartupInfo.cb = sizeof extended;
            extended.lpAttributeList = attributes;
            started = ::CreateProcessW(win32::Widen(program).c_str(), commandLine.data(), nullptr,
                                       nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                       nullptr, &extended.StartupInfo, &process);
        }
        const DWORD err = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributes);
        if (started) {
            return TRUE;
        }
        ::SetLastError(err);
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
            err == ERROR_ACCESS_DENIED || err == ERROR_BAD_EXE_FORMAT) {
            return FALSE; // the program's own fault: a plain start would fail the same way
        }
    }
    return ::CreateProcessW(win32::Widen(program).c_str(), commandLine.data(), nullptr, nullptr,
                            TRUE, flags, nullptr, nullptr, &startup, &process);
}

// This process's standard input, read by a thread of its own: a pipe cannot be waited on with a
// time limit, but the thread can block in ReadFile while a caller waits on a condition with one.
class TInputReader
{
public:
    // Never destroyed: the thread may still be blocked in ReadFile when the program ends, and
    // must not find its state gone when the read returns.
    static TInputReader& Instance()
    {
        static TInputReader* reader = new TInputReader();
        return *reader;
    }

    TInputState Take(std::string& buffer, int32_t timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto ready = [this] { return !pending_.empty() || ended_; };
        if (timeoutMs < 0) {
            changed_.wait(lock, ready);
        } else {
            changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        }
        if (!pending_.empty()) {
            buffer += pending_;
            pending_.clear();
            return inData;
        }
        return ended_ ? inEnded : inNothing;
    }

private:
    TInputReader()
    {
        std::thread([this] { Run(); }).detach();
    }

    void Run()
    {
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        std::array<char, 4096> chunk{};
        for (;;) {
            DWORD got = 0;
            const bool read =
                input != nullptr && input != INVALID_HANDLE_VALUE &&
                ::ReadFile(input, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
                got > 0;
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!read) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            pending_.append(chunk.data(), got);
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    bool ended_ = false;
};

} // namespace

// The child's process and our ends of its pipes.
struct TChildProcess::TSystemPart
{
    HANDLE process = nullptr;
    DWORD id = 0;
    HANDLE input = INVALID_HANDLE_VALUE;
    // Manual-reset; set when a read of either output pipe finishes.
    HANDLE event = nullptr;
    TReadPipe out;
    TReadPipe err;

    ~TSystemPart()
    {
        ClosePipes();
        if (process != nullptr) {
            ::CloseHandle(process);
        }
        if (event != nullptr) {
            ::CloseHandle(event);
        }
    }

    void CloseInput()
    {
        if (input != INVALID_HANDLE_VALUE) {
            ::CloseHandle(input);
            input = INVALID_HANDLE_VALUE;
        }
    }

    void ClosePipes()
    {
        CloseInput();
        out.Close();
        err.Close();
    }
};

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

void LeaveStopSignalsToOtherThreads(bool)
{
    // A console's Ctrl+C runs its handler on a thread of its own already.
}

void OpenMissingStandardStreams()
{
    // Nothing to do: a handle Windows gives this process never takes the place of a missing
    // standard stream, which stays missing, and writes to it fail.
}

TChildProcess::TChildProcess() : system_(std::make_unique<TSystemPart>()) {}

TChildProcess::~TChildProcess()
{
    if (system_->process != nullptr) {
        Kill();
        (void)Finish(-1); // a child killed with its owner has no outcome to report
    }
}

bool TChildProcess::Started() const
{
    return system_->process != nullptr;
}

int64_t TChildProcess::Id() const
{
    return system_->process != nullptr ? static_cast<int64_t>(system_->id) : -1;
}

bool TChildProcess::OutputEnded() const
{
    return !system_->out.IsOpen();
}

bool TChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          std::string& errorText)
{
    HANDLE childIn = INVALID_HANDLE_VALUE;
    HANDLE childOut = INVALID_HANDLE_VALUE;
    HANDLE childErr = INVALID_HANDLE_VALUE;
    const auto closeChildEnds = [&] {
        for (HANDLE* handle : {&childIn, &childOut, &childErr}) {
            if (*handle != INVALID_HANDLE_VALUE && *handle != nullptr) {
                ::CloseHandle(*handle);
            }
            *handle = INVALID_HANDLE_VALUE;
        }
    };
    TSystemPart& child = *system_;
    child.event =
        child.event != nullptr ? child.event : ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (child.event == nullptr || !OpenInputPipe(child.input, childIn) ||
        !OpenOutputPipe(child.out.pipe, childOut) || !OpenOutputPipe(child.err.pipe, childErr)) {
        errorText = win32::ErrorText("start", program, ::GetLastError());
        closeChildEnds();
        child.ClosePipes();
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
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION process{};
    // A group of its own keeps the console's Ctrl+C away from the child; no window of its own.
    const BOOL started = CreateChild(program, commandLine, startup, process);
    const DWORD startError = ::GetLastError();
    // Only the child holds its ends now: when it ends, our reads see the pipes close.
    closeChildEnds();
    if (!started) {
        errorText = win32::ErrorText("start", program, startError);
        child.ClosePipes();
        return false;
    }
    ::CloseHandle(process.hThread);
    child.process = process.hProcess;
    child.id = process.dwProcessId;
    // The first reads start waiting for the child's output at once.
    bool got = false;
    if (!child.err.Collect(child.event, errors_, got)) {
        child.err.Close();
    }
    if (!child.out.Collect(child.event, output_, got)) {
        child.out.Close();
    }
    return true;
}

bool TChildProcess::Send(std::string_view text)
{
    return system_->input != INVALID_HANDLE_VALUE && WriteAll(system_->input, text);
}

void TChildProcess::Kill()
{
    if (system_->process != nullptr) {
        ::TerminateProcess(system_->process, 1);
    }
}

TChildExit TChildProcess::Finish(int32_t timeoutMs)
{
    TSystemPart& child = *system_;
    child.CloseInput();
    TChildExit result;
    if (child.process == nullptr) {
        child.ClosePipes();
        return result;
    }
    bool killed = false;
    const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (::WaitForSingleObject(child.process, wait) != WAIT_OBJECT_0) {
        ::TerminateProcess(child.process, 1);
        ::WaitForSingleObject(child.process, INFINITE);
        killed = true;
    }
    DWORD code = 0;
    if (!killed && ::GetExitCodeProcess(child.process, &code)) {
        result.exited = true;
        result.code = static_cast<int32_t>(code);
    } else {
        result.signal = 9; // ended from outside, as a kill would end it elsewhere
    }
    ::CloseHandle(child.process);
    child.process = nullptr;
    child.id = 0;
    child.ClosePipes();
    return result;
}

void WaitForChildren(const std::vector<TChildProcess*>& children, int32_t timeoutMs)
{
    const uint64_t deadline = TickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    for (;;) {
        std::vector<HANDLE> events;
        bool news = false;
        for (TChildProcess* child : children) {
            TChildProcess::TSystemPart& part = *child->system_;
            if (!part.out.IsOpen() && !part.err.IsOpen()) {
                continue;
            }
            // Reset before looking: a read that finishes after the look sets it again.
            ::ResetEvent(part.event);
            // Standard error first: whatever a child wrote there before a line on its output
            // is then already ours when that line is read.
            if (part.err.IsOpen() && !part.err.Collect(part.event, child->errors_, news)) {
                part.err.Close();
                news = true;
            }
            if (part.out.IsOpen() && !part.out.Collect(part.event, child->output_, news)) {
                part.out.Close();
                news = true;
                if (part.err.IsOpen() && !part.err.Collect(part.event, child->errors_, news)) {
                    part.err.Close();
                }
            }
            if (part.out.IsOpen() || part.err.IsOpen()) {
                events.push_back(part.event);
            }
        }
        if (news || events.empty()) {
            return;
        }
        // Starting a read resets the event it shares with the other pipe: a read of that pipe
        // that finished in between is seen here instead.
        const bool finished =
            std::any_of(children.begin(), children.end(), [](const TChildProcess* child) {
                return child->system_->out.Finished() || child->system_->err.Finished();
            });
        if (finished) {
            continue;
        }
        const uint64_t now = TickMs();
        if (timeoutMs >= 0 && now >= deadline) {
            return;
        }
        const DWORD remaining =
            timeoutMs < 0 ? INFINITE
                          : static_cast<DWORD>(std::min<uint64_t>(deadline - now, 1u << 30));
        // One wait covers at most MAXIMUM_WAIT_OBJECTS (64) children, as many as a run ever has
        // workers; beyond that the children are waited on in groups, a short while each.
        if (events.size() <= MAXIMUM_WAIT_OBJECTS) {
            const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()),
                                                        events.data(), FALSE, remaining);
            if (woke == WAIT_TIMEOUT) {
                return;
            }
            continue;
        }
        for (size_t first = 0; first < events.size(); first += MAXIMUM_WAIT_OBJECTS) {
            const size_t count = std::min<size_t>(events.size() - first, MAXIMUM_WAIT_OBJECTS);
            if (::WaitForMultipleObjects(static_cast<DWORD>(count), events.data() + first, FALSE,
                                         std::min<DWORD>(remaining, 10)) != WAIT_TIMEOUT) {
                break;
            }
        }
    }
}

TInputState ReadStandardInput(std::string& buffer, int32_t timeoutMs)
{
    return TInputReader::Instance().Take(buffer, timeoutMs);
}

bool WriteStandardOutput(std::string_view text)
{
    return WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), text);
}

bool StandardErrorIsTerminal()
{
    // A console handle answers GetConsoleMode; a pipe or a file does not.
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace platform
