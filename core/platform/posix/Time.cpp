// Clocks and calendar conversion.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <chrono>
#include <ctime>

namespace platform {

uint64_t TickMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t NowMs()
{
    using namespace std::chrono;
    return static_cast<int64_t>(
        floor<milliseconds>(system_clock::now().time_since_epoch()).count());
}

namespace {

// Floor division, so that -1500 ms is second -2 plus 500 ms (not second -1 minus 500 ms).
void SplitMs(int64_t ms, time_t& seconds, int32_t& milliseconds)
{
    int64_t s = ms / 1000;
    int64_t rest = ms % 1000;
    if (rest < 0) {
        s -= 1;
        rest += 1000;
    }
    seconds = static_cast<time_t>(s);
    milliseconds = static_cast<int32_t>(rest);
}

void FillCalendar(const std::tm& tm, int32_t milliseconds, TCalendarTime& out)
{
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.millisecond = milliseconds;
}

template <typename TConvert> bool Convert(int64_t ms, TCalendarTime& out, TConvert convert)
{
    time_t seconds = 0;
    int32_t milliseconds = 0;
    SplitMs(ms, seconds, milliseconds);
    std::tm tm{};
    if (convert(&seconds, &tm) == nullptr) {
        return false;
    }
    // tm_year + 1900 must still fit the calendar's 32-bit year.
    if (tm.tm_year > INT32_MAX - 1900) {
        return false;
    }
    FillCalendar(tm, milliseconds, out);
    return true;
}

} // namespace

namespace posix {

timespec MsToTimespec(int64_t ms)
{
    time_t seconds = 0;
    int32_t milliseconds = 0;
    SplitMs(ms, seconds, milliseconds);
    timespec ts{};
    ts.tv_sec = seconds;
    ts.tv_nsec = static_cast<long>(milliseconds) * 1000000L;
    return ts;
}

bool TimespecToMs(const timespec& ts, int64_t& ms)
{
    // tv_nsec lies in [0, 1e9), so its millisecond part is already floored.
    int64_t result = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(ts.tv_sec), int64_t{1000}, &result) ||
        __builtin_add_overflow(result, static_cast<int64_t>(ts.tv_nsec / 1000000), &result)) {
        return false;
    }
    ms = result;
    return true;
}

} // namespace posix

bool UtcMsToLocal(int64_t ms, TCalendarTime& out)
{
    tzset(); // pick up a changed TZ, as the window's clock must follow the system's zone
    return Convert(ms, out, [](const time_t* t, std::tm* tm) { return localtime_r(t, tm); });
}

bool UtcMsToUtc(int64_t ms, TCalendarTime& out)
{
    return Convert(ms, out, [](const time_t* t, std::tm* tm) { return gmtime_r(t, tm); });
}

} // namespace platform
