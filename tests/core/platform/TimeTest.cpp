// File times as signed milliseconds, and calendar times in UTC and in the local zone.
#include "core/platform/Platform.h"
#include "support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if !defined(_WIN32) // POSIX only
// Sets TZ for one test and restores the old value afterwards.
class TScopedZone
{
public:
    // Copies any old TZ into old_ before setenv, which may overwrite the string getenv returned.
    // tzset then makes the C library reread TZ, so local-time conversions in the test use the new
    // zone.
    explicit TScopedZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TScopedZone()
    {
        // Puts back exactly the earlier state: the old value, or no TZ at all when there was none.
        // The final tzset makes later tests see the restored zone.
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells "TZ was absent" apart from "TZ was set to an empty string", which old_ alone could
    // not.
    bool hadOld_ = false;
    std::string old_;
};

// The Berlin rules, from the zone files when present, else as a POSIX rule string.
const char* BerlinZone()
{
    struct stat st
    {
    };
    // stat only checks that the zone file exists. The POSIX rule means UTC+1 (the sign is
    // reversed), with summer time from the last Sunday of March to the last Sunday of October at
    // 03:00.
    return stat("/usr/share/zoneinfo/Europe/Berlin", &st) == 0 ? "Europe/Berlin"
                                                               : "CET-1CEST,M3.5.0,M10.5.0/3";
}

#endif

std::string Text(const platform::TCalendarTime& t)
{
    char buffer[64];
    // Fixed-width, zero-padded fields give text that compares as plain strings. snprintf cuts off
    // rather than overruns if a field is ever wider than expected.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    return buffer;
}

TEST(FileTimeTest, MillisecondsRoundTripOnBothSidesOf1970)
{
    TTempDir dir;
    const std::string path = dir.WriteFile("a.mp3", "12345");
    // -1 and -86400001 fall just before a second and a day boundary before 1970, so rounding
    // toward zero instead of down would give a different result.
    const int64_t times[] = {1500, 0, -1, -1500, -86400001, 1700000000123, 9999999999999};
    for (const int64_t ms : times) {
        SCOPED_TRACE(ms);
        ASSERT_TRUE(platform::SetFileTime(path, ms));
        int64_t size = -1;
        int64_t read = 0;
        ASSERT_TRUE(platform::FileSizeAndTime(path, size, read));
        EXPECT_EQ(size, 5);
        EXPECT_EQ(read, ms);
    }
}

#if !defined(_WIN32) // POSIX only
TEST(FileTimeTest, ATimeWrittenAtOneAndAHalfSecondsReadsAs1500)
{
    // Set with the system's own call, nanoseconds included, so only the reading side is tested.
    TTempDir dir;
    const std::string path = dir.WriteFile("a.mp3", "");
    // UTIME_OMIT leaves the access time alone, and the second entry sets the modification time.
    // {-2, 500000000} is -2 s + 0.5 s = -1.5 s, which reads as -1500.
    const timespec cases[][2] = {
        {{0, UTIME_OMIT}, {1, 500999999}},  // finer parts are dropped, not rounded
        {{0, UTIME_OMIT}, {-2, 500000000}}, // 1969-12-31 23:59:58.500
    };
    const int64_t expected[] = {1500, -1500};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(expected[i]);
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), cases[i], 0), 0);
        int64_t size = 0;
        int64_t ms = 0;
        ASSERT_TRUE(platform::FileSizeAndTime(path, size, ms));
        EXPECT_EQ(ms, expected[i]);
    }
}
#endif

#if !defined(_WIN32) // POSIX only
TEST(FileTimeTest, SettingTheTimeLeavesTheAccessTime)
{
    TTempDir dir;
    const std::string path = dir.WriteFile("a.mp3", "");
    const timespec both[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), both, 0), 0);
    // 5000 ms becomes 5 s of modification time, while the access time set just above stays at
    // 1000.
    ASSERT_TRUE(platform::SetFileTime(path, 5000));
    struct stat st
    {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_EQ(st.st_mtim.tv_sec, 5);

    platform::TFile file;
    ASSERT_TRUE(file.OpenWrite(path));
    // -1500 ms is stored as -2 s plus 500000000 ns, with nanoseconds kept non-negative, as the
    // checks below show.
    ASSERT_TRUE(file.SetTime(-1500)) << file.LastError();
    ASSERT_TRUE(file.Close());
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_EQ(st.st_mtim.tv_sec, -2);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
}
#endif

TEST(FileTimeTest, MissingOrUnreadableFileLeavesTheOutputsAlone)
{
    TTempDir dir;
    const std::string path = dir.WriteFile("a.mp3", "x");
    // The outputs are pre-filled so that any write made on a failing call would show. The fault
    // hook fails only "stat" and "settime", and it is cleared so that later tests run without it.
    int64_t size = 77;
    int64_t ms = 88;
    EXPECT_FALSE(platform::FileSizeAndTime(dir / "missing.mp3", size, ms));
    EXPECT_FALSE(platform::SetFileTime(dir / "missing.mp3", 0));
    platform::SetFaultHook([](std::string_view op, const std::string&) {
        return op == "stat" || op == "settime" ? EIO : 0;
    });
    EXPECT_FALSE(platform::FileSizeAndTime(path, size, ms));
    EXPECT_FALSE(platform::SetFileTime(path, 0));
    platform::SetFaultHook(nullptr);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(ms, 88);
}

#if !defined(_WIN32) // POSIX only
TEST(FileTimeTest, ATimeBeyond64BitMillisecondsCountsAsUnreadable)
{
    // tmpfs keeps 64-bit seconds, which ext4 cannot; seconds * 1000 then overflows.
    const std::string path = "/dev/shm/vt-time-" + std::to_string(getpid());
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // One second past the largest value whose milliseconds fit in int64_t, so seconds * 1000
    // overflows.
    const timespec huge[2] = {{0, UTIME_OMIT}, {std::numeric_limits<int64_t>::max() / 1000 + 1, 0}};
    const bool stored = utimensat(AT_FDCWD, path.c_str(), huge, 0) == 0;
    struct stat st
    {
    };
    const bool kept = stored && stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == huge[1].tv_sec;
    int64_t size = 11;
    int64_t ms = 22;
    const bool read = platform::FileSizeAndTime(path, size, ms);
    // The file is removed before the possible skip, so it is removed in both cases.
    unlink(path.c_str());
    // The skip is decided only after the read, but the read's result counts only when the time was
    // really stored.
    if (!kept) {
        GTEST_SKIP() << "no file system here keeps such a time";
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(size, 11);
    EXPECT_EQ(ms, 22);
}
#endif

TEST(CalendarTest, UtcCalendarOfInstants)
{
    struct TCase
    {
        int64_t ms;
        const char* text;
    };
    const TCase cases[] = {
        {0, "1970-01-01 00:00:00.000"},
        {1500, "1970-01-01 00:00:01.500"},
        {-1, "1969-12-31 23:59:59.999"},
        {-1500, "1969-12-31 23:59:58.500"},
        {951782400000, "2000-02-29 00:00:00.000"},
        {-2208988800000, "1900-01-01 00:00:00.000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ms);
        platform::TCalendarTime t;
        ASSERT_TRUE(platform::UtcMsToUtc(c.ms, t));
        EXPECT_EQ(Text(t), c.text);
    }
}

#if !defined(_WIN32) // POSIX only
TEST(CalendarTest, LocalTimeFollowsTheRulesOfThatDate)
{
    const TScopedZone zone(BerlinZone());
    struct TCase
    {
        int64_t ms;
        const char* text;
    };
    const TCase cases[] = {
        {0, "1970-01-01 01:00:00.000"},
        // 2024-03-31 01:00 UTC the clocks go from 02:00 to 03:00.
        {1711846799999, "2024-03-31 01:59:59.999"},
        {1711846800000, "2024-03-31 03:00:00.000"},
        // 2024-10-27 01:00 UTC they go back from 03:00 to 02:00.
        {1729990799500, "2024-10-27 02:59:59.500"},
        {1729990800000, "2024-10-27 02:00:00.000"},
        {1720000000000, "2024-07-03 11:46:40.000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ms);
        platform::TCalendarTime t;
        ASSERT_TRUE(platform::UtcMsToLocal(c.ms, t));
        EXPECT_EQ(Text(t), c.text);
    }
}
#endif

TEST(ClockTest, TicksNeverRunBackwards)
{
    const uint64_t first = platform::TickMs();
    const uint64_t second = platform::TickMs();
    // Two reads right after each other may be equal; they must never decrease.
    EXPECT_LE(first, second);
    // The wall clock is past the year 2020 and in milliseconds.
    EXPECT_GT(platform::NowMs(), int64_t{1577836800000});
    EXPECT_LT(platform::NowMs(), int64_t{4102444800000});
}

} // namespace
