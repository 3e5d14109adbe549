// The fault-injection seam, a process-wide hook asked at the start of each named operation, and
// the error texts of both systems' implementations.
#include "core/platform/LayerSupport.h"
#include "core/platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

namespace {

std::mutex hookMutex;
TFaultHook hook;
// Read without the lock so that the common case (no hook) costs one atomic load.
std::atomic<bool> hookSet{false};

} // namespace

void SetFaultHook(TFaultHook newHook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = std::move(newHook);
    hookSet.store(static_cast<bool>(hook), std::memory_order_release);
}

namespace {

#if defined(_WIN32)
// The Windows error a caller that reads the thread's last error sees for an injected fault.
DWORD Win32ErrorOf(int fault)
{
    switch (fault) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    default:
        return ERROR_GEN_FAILURE;
    }
}
#endif

} // namespace

namespace layer {

int InjectedFault(std::string_view operation, const std::string& path)
{
    if (!hookSet.load(std::memory_order_acquire)) {
        return 0;
    }
    TFaultHook current;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        current = hook;
    }
    // Called outside the lock so that a hook may itself use the platform layer.
    const int fault = current ? current(operation, path) : 0;
    if (fault != 0) {
        errno = fault; // the operation then reports it like a real failure
#if defined(_WIN32)
        ::SetLastError(Win32ErrorOf(fault));
#endif
    }
    return fault;
}

std::string ErrorText(std::string_view verb, const std::string& path, int err)
{
    std::string text = "cannot ";
    text += verb;
    text += ' ';
    text += path;
    text += ": ";
    text += std::strerror(err);
    return text;
}

void SetError(std::string* errorText, std::string text)
{
    if (errorText != nullptr) {
        *errorText = std::move(text);
    }
}

} // namespace layer
} // namespace platform
