// The program's version numbers, read from its version resource where executables carry one
// (Windows); on Linux, which has none, the version compiled in from the build (VT_VERSION).
#pragma once

#include <cstdint>
#include <string>

// The file version as major.minor.release.build.
struct TFixedFileInfo
{
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t release = 0;
    uint16_t build = 0;
};

class TVersionInfo
{
public:
    // Reads the running program's version resource; without one, the version compiled in.
    TVersionInfo();
    // Reads "major.minor[.release[.build]]"; throws std::invalid_argument when the text is not
    // such a version (each part a decimal number below 65536).
    explicit TVersionInfo(const std::string& versionText);

    const TFixedFileInfo& FixedFileInfo() const { return info_; }

private:
    void LoadFromText(const std::string& versionText);

    TFixedFileInfo info_;
};
