// Clocks and calendar conversion on Win32, through FILETIME and SYSTEMTIME.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

namespace platform {

uint64_t TickMs()
{
    return ::GetTickCount64();
}

int64_t NowMs()
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return win32::FileTimeToMs(now);
}

namespace {

void FillCalendar(const SYSTEMTIME& st, TCalendarTime& out)
{
    out.year = st.wYear;
    out.month = st.wMonth;
    out.day = st.wDay;
    out.hour = st.wHour;
    out.minute = st.wMinute;
    out.second = st.wSecond;
    out.millisecond = st.wMilliseconds;
}

// The UTC calendar time of ms; false before 1601 and beyond the year 30827.
bool UtcSystemTime(int64_t ms, SYSTEMTIME& st)
{
    FILETIME ft{};
    return win32::MsToFileTime(ms, ft) && ::FileTimeToSystemTime(&ft, &st) != 0;
}

} // namespace

bool UtcMsToLocal(int64_t ms, TCalendarTime& out)
{
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    // The zone's rules in force at that date, daylight saving time included.
    if (!UtcSystemTime(ms, utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return false;
    }
    FillCalendar(local, out);
    return true;
}

bool UtcMsToUtc(int64_t ms, TCalendarTime& out)
{
    SYSTEMTIME utc{};
    if (!UtcSystemTime(ms, utc)) {
        return false;
    }
    FillCalendar(utc, out);
    return true;
}

} // namespace platform
