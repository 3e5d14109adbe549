// The program's version resource: read on Windows, where this test program is given one with the
// project's version; absent on Linux, whose executables carry none.
#include "core/platform/Platform.h"

#include <gtest/gtest.h>
#include <string>

TEST(VersionResource, ProgramFileVersionIsTheProjectVersionWhereExecutablesCarryOne)
{
    std::array<uint16_t, 4> version{9, 9, 9, 9};
    const bool found = platform::ProgramFileVersion(version);
#ifdef _WIN32
    ASSERT_TRUE(found);
    const std::string text = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                             std::to_string(version[2]);
    EXPECT_EQ(text, VT_VERSION);
    EXPECT_EQ(version[3], 0);
#else
    EXPECT_FALSE(found);
#endif
}
