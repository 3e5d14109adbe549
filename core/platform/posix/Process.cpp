// Child processes and the standard streams of this one: posix_spawn with three pipes, poll.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, which each spawned child receives unchanged.
extern char** environ;

namespace platform {

namespace {

// Setting fd to -1 makes a second call do nothing, so CloseAll may follow any partial closing.
void CloseFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Reads what is available on fd into text without blocking; false once the other end is closed.
bool DrainFd(int fd, std::string& text)
{
    // fd must be non-blocking: EAGAIN means the pipe is open but empty (true), while a read of 0
    // bytes or any other error means it is done (false).
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool WriteAllFd(int fd, std::string_view text)
{
    // Loops because write may take only part of the text; EINTR is retried, and a zero or failed
    // write gives false with whatever came before it already sent.
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

TChildExit ExitFromStatus(int status)
{
    TChildExit result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// The three pipes of a child: [0] read end, [1] write end of each.
struct TPipes
{
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};

    // O_CLOEXEC keeps every end out of other children; the copies that dup2 places on 0, 1 and 2
    // in this child do not carry the flag. When a later pipe fails, the earlier ones stay open for
    // the caller's CloseAll.
    bool Open()
    {
        return pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 &&
               pipe2(err, O_CLOEXEC) == 0;
    }
    void CloseAll()
    {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) {
            CloseFd(*fd);
        }
    }
};

int SpawnWithPipes(const std::string& program, const std::vector<std::string>& arguments,
                   TPipes& pipes, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads its standard input from the in pipe and writes its output and errors into
    // the other two.
    posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own keeps the terminal's Ctrl+C away from the child; an empty signal mask
    // undoes whatever the parent blocks; SIGINT and SIGTERM get their default reaction back.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child's own pid its group id, which Kill depends on when it signals -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    // arguments becomes the whole argv, so its first entry is the child's argv[0]; the pointers
    // stay valid while arguments lives, which covers the spawn.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // posix_spawn returns an error number rather than setting errno, which is why Start hands the
    // result itself to ErrorText.
    const int result =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

} // namespace

std::string SiblingProgramPath(const std::string& name)
{
    const std::string self = ExecutablePath();
    const size_t slash = self.rfind('/');
    // For an executable at /opt/app/bin/main and name "helper" this gives /opt/app/bin/helper;
    // when the executable's path is unknown, ./helper.
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

int32_t OnlineProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed or zero count becomes 1, and the count is kept within 1 to 4096.
    return count < 1 ? 1 : static_cast<int32_t>(std::min<long>(count, 4096));
}

void IgnoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void LeaveStopSignalsToOtherThreads(bool leave)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    // The mask applies to the calling thread only; threads it creates afterwards inherit it.
    pthread_sigmask(leave ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
}

void OpenMissingStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // F_GETFD fails with EBADF only for a closed descriptor; open ones are skipped.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower numbers are open by now, so the lowest free one is fd itself.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// The child's process id and our ends of its three pipes.
struct TChildProcess::TSystemPart
{
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;

    void CloseAll()
    {
        CloseFd(in);
        CloseFd(out);
        CloseFd(err);
    }
};

TChildProcess::TChildProcess() : system_(std::make_unique<TSystemPart>()) {}

TChildProcess::~TChildProcess()
{
    if (system_->pid > 0) {
        Kill();
        (void)Finish(-1); // only reaps: a killed child's exit says nothing to anyone
    }
    system_->CloseAll();
}

bool TChildProcess::Started() const
{
    return system_->pid > 0;
}

int64_t TChildProcess::Id() const
{
    return system_->pid > 0 ? system_->pid : -1;
}

bool TChildProcess::OutputEnded() const
{
    return system_->out < 0;
}

bool TChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          std::string& errorText)
{
    // A child that dies must not take us with it when we write its next request.
    IgnoreBrokenPipe();
    TPipes pipes;
    if (!pipes.Open()) {
        errorText = layer::ErrorText("start", program, errno);
        pipes.CloseAll();
        return false;
    }
    pid_t pid = -1;
    const int spawned = SpawnWithPipes(program, arguments, pipes, pid);
    // The child's ends are closed in the parent at once: otherwise the parent's copy of a write
    // end would keep the pipe open and the reader would never see its end.
    CloseFd(pipes.in[0]);
    CloseFd(pipes.out[1]);
    CloseFd(pipes.err[1]);
    if (spawned != 0) {
        errorText = layer::ErrorText("start", program, spawned);
        pipes.CloseAll();
        return false;
    }
    TSystemPart& child = *system_;
    child.pid = pid;
    child.in = pipes.in[1];
    child.out = pipes.out[0];
    child.err = pipes.err[0];
    // Output and error become non-blocking so DrainFd returns when they are empty; the input end
    // stays blocking, so Send waits until all is written.
    fcntl(child.out, F_SETFL, fcntl(child.out, F_GETFL) | O_NONBLOCK);
    fcntl(child.err, F_SETFL, fcntl(child.err, F_GETFL) | O_NONBLOCK);
    return true;
}

bool TChildProcess::Send(std::string_view text)
{
    return system_->in >= 0 && WriteAllFd(system_->in, text);
}

void TChildProcess::Kill()
{
    // The whole group: whatever the child started itself must not hold its pipes open.
    if (const pid_t pid = system_->pid; pid > 0) {
        // Signalling -pid reaches the group; the second call reaches the child itself should it no
        // longer lead that group.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
}

TChildExit TChildProcess::Finish(int32_t timeoutMs)
{
    TSystemPart& child = *system_;
    // Closing the child's input first gives it end of file, so a child that waits for more
    // requests can end by itself.
    CloseFd(child.in);
    TChildExit result;
    if (child.pid <= 0) {
        return result;
    }
    int status = 0;
    // A negative timeout waits without limit; with 500 the deadline is now plus 500 ms, checked
    // with WNOHANG every 2 ms until it passes, then the child is killed and waited for.
    const uint64_t deadline = TickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    for (;;) {
        const pid_t done = waitpid(child.pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == child.pid) {
            result = ExitFromStatus(status);
            break;
        }
        // Any other failure, such as a child already reaped, ends the wait with the default
        // result.
        if (done < 0 && errno != EINTR) {
            break;
        }
        if (done == 0 && TickMs() >= deadline) {
            Kill();
            timeoutMs = -1; // now wait for the killed child
        } else if (done == 0) {
            usleep(2000);
        }
    }
    // With pid at -1 the destructor no longer kills or waits.
    child.pid = -1;
    child.CloseAll();
    return result;
}

void WaitForChildren(const std::vector<TChildProcess*>& children, int32_t timeoutMs)
{
    std::vector<pollfd> fds;
    for (const TChildProcess* child : children) {
        for (int fd : {child->system_->out, child->system_->err}) {
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
            }
        }
    }
    // With no open pipe there is nothing to wait for, so the timeout is not spent.
    if (fds.empty()) {
        return;
    }
    if (poll(fds.data(), fds.size(), timeoutMs) <= 0) {
        return;
    }
    for (TChildProcess* child : children) {
        TChildProcess::TSystemPart& pipes = *child->system_;
        // Standard error first: whatever a child wrote there before a line on its output is
        // then already ours when that line is read.
        if (pipes.err >= 0 && !DrainFd(pipes.err, child->errors_)) {
            CloseFd(pipes.err);
        }
        if (pipes.out >= 0 && !DrainFd(pipes.out, child->output_)) {
            CloseFd(pipes.out);
            // Once output has ended, standard error is drained once more, so text written just
            // before the child closed its output is kept.
            if (pipes.err >= 0) {
                DrainFd(pipes.err, child->errors_);
            }
        }
    }
}

TInputState ReadStandardInput(std::string& buffer, int32_t timeoutMs)
{
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // 0 is the timeout; a poll failure other than EINTR counts as ended input.
    if (ready == 0) {
        return inNothing;
    }
    if (ready < 0) {
        return inEnded;
    }
    char chunk[4096];
    ssize_t got = 0;
    // One read of at most 4096 bytes per call; end of file or an error gives inEnded.
    do {
        got = read(STDIN_FILENO, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return inEnded;
    }
    buffer.append(chunk, static_cast<size_t>(got));
    return inData;
}

bool WriteStandardOutput(std::string_view text)
{
    return WriteAllFd(STDOUT_FILENO, text);
}

bool StandardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}

} // namespace platform
