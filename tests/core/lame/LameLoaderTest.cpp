// The LAME binding with the real libmp3lame and small libraries of our own, compiled here, that
// lack entry points or cannot be loaded at all.
#include "core/lame/LameLoader.h"

#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Every entry point the binding wants but the two that the converter needs last.
constexpr const char* PartialLibrarySource = R"(
void lame_init(void) {}
void lame_close(void) {}
void lame_set_in_samplerate(void) {}
void lame_set_out_samplerate(void) {}
void lame_set_num_channels(void) {}
void lame_set_quality(void) {}
void lame_set_VBR(void) {}
void lame_set_VBR_q(void) {}
void lame_set_VBR_mean_bitrate_kbps(void) {}
void lame_set_bWriteVbrTag(void) {}
void lame_set_write_id3tag_automatic(void) {}
void lame_init_params(void) {}
void lame_encode_buffer(void) {}
void lame_encode_flush(void) {}
const char* get_lame_version(void) { return "stub"; }
void hip_decode_init(void) {}
void hip_decode_exit(void) {}
)";

// A library that needs a function nobody provides: loading it must fail at once.
constexpr const char* UnresolvedLibrarySource = R"(
extern void vt_nowhere_to_be_found(void);
void lame_init(void) { vt_nowhere_to_be_found(); }
)";

constexpr const char* PartialMissing = " is not a usable libmp3lame (missing: "
                                       "lame_get_lametag_frame, hip_decode1_headersB)";

class LameLoader : public ::testing::Test
{
protected:
    void SetUp() override { UnloadLame(); }
    void TearDown() override { UnloadLame(); }

    // Compiles source into a shared library at path.
    static void BuildLibrary(const std::string& source, const std::string& path)
    {
        TTempDir work;
        const std::string c = work.WriteFile("lib.c", source);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::string output;
        ASSERT_EQ(mp3fix::RunCommand({"cc", "-shared", "-fPIC", "-o", path, c}, &output), 0)
            << output;
    }

    TTempDir dir;
};

#if !defined(_WIN32) // POSIX only
TEST_F(LameLoader, LoadsTheRealLibraryThroughTheSystemSearch)
{
    std::string error = "stale";
    ASSERT_TRUE(LoadLame("", error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(IsLameLoaded());
    EXPECT_EQ(LameLoadedPath(), "libmp3lame.so.0");
    const std::string version = LameVersionText();
    ASSERT_FALSE(version.empty());
    EXPECT_TRUE(version[0] >= '0' && version[0] <= '9') << version;
    EXPECT_NE(Lame().hip_decode1_headersB, nullptr);
    EXPECT_NE(Lame().lame_get_lametag_frame, nullptr);

    // Loaded stays loaded: nothing is searched again, whatever the configured path says now.
    const std::string partial = dir / "partial.so";
    BuildLibrary(PartialLibrarySource, partial);
    EXPECT_TRUE(LoadLame(partial, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(LameLoadedPath(), "libmp3lame.so.0");

    UnloadLame();
    EXPECT_FALSE(IsLameLoaded());
    EXPECT_EQ(LameLoadedPath(), "");
    EXPECT_EQ(LameVersionText(), "");
    EXPECT_EQ(Lame().lame_init, nullptr);
    UnloadLame(); // harmless when nothing is loaded
}
#endif

#if !defined(_WIN32) // POSIX only
TEST_F(LameLoader, LibraryWithoutTwoEntryPointsIsRefusedAndReleased)
{
    const std::string partial = dir / "libpartial.so";
    BuildLibrary(PartialLibrarySource, partial);
    std::string error;
    EXPECT_FALSE(LoadLame(partial, error));
    EXPECT_EQ(error, partial + PartialMissing);
    EXPECT_FALSE(IsLameLoaded());
    EXPECT_EQ(LameLoadedPath(), "");
    EXPECT_EQ(LameVersionText(), "");
    EXPECT_EQ(Lame().lame_init, nullptr);
    // Nothing of it stays behind: the real library loads afterwards.
    EXPECT_TRUE(LoadLame("", error)) << error;
    EXPECT_EQ(LameLoadedPath(), "libmp3lame.so.0");
}
#endif

// Configured path first (passed over silently when it does not load), then each name beside the
// program, then each bare name through the system's search. The partial library tells by its
// path in the message which file was taken.
#if !defined(_WIN32) // POSIX only
TEST_F(LameLoader, SearchOrder)
{
    const std::string partial = dir / "partial.so";
    BuildLibrary(PartialLibrarySource, partial);
    const std::string unresolved = dir / "unresolved.so";
    BuildLibrary(UnresolvedLibrarySource, unresolved);

    struct TSearchCase
    {
        const char* name;
        std::string configured;
        std::vector<std::string> besideProgram; // partial libraries put in the program folder
        bool directoryNamedLikeTheLibrary;
        std::string loadedPath; // on success
        std::string failedPath; // the partial library named in the message
    };
    const TSearchCase cases[] = {
        {"configured path before the program folder",
         "libmp3lame.so.0",
         {"libmp3lame.so.0"},
         false,
         "libmp3lame.so.0",
         ""},
        {"configured path that loads is used even if unusable", partial, {}, false, "", partial},
        {"configured path that does not load is passed over",
         dir / "missing.so",
         {"libmp3lame.so.0"},
         false,
         "",
         "PROGRAM/libmp3lame.so.0"},
        {"library that cannot resolve its symbols does not load",
         unresolved,
         {},
         false,
         "libmp3lame.so.0",
         ""},
        {"second name beside the program before the system's first",
         "",
         {"libmp3lame.so"},
         false,
         "",
         "PROGRAM/libmp3lame.so"},
        {"first name beside the program before the second",
         "",
         {"libmp3lame.so", "libmp3lame.so.0"},
         false,
         "",
         "PROGRAM/libmp3lame.so.0"},
        {"nothing beside the program", "", {}, false, "libmp3lame.so.0", ""},
        {"a folder of the library's name is not a file", "", {}, true, "libmp3lame.so.0", ""},
    };
    for (const TSearchCase& row : cases) {
        SCOPED_TRACE(row.name);
        UnloadLame();
        TTempDir program;
        for (const std::string& name : row.besideProgram) {
            std::filesystem::copy_file(partial, program / name);
        }
        if (row.directoryNamedLikeTheLibrary) {
            std::filesystem::create_directory(program / "libmp3lame.so.0");
        }
        std::string error;
        const bool loaded = LoadLameFrom(row.configured, program.path() + "/", error);
        if (!row.loadedPath.empty()) {
            EXPECT_TRUE(loaded) << error;
            EXPECT_EQ(LameLoadedPath(), row.loadedPath);
        } else {
            std::string expected = row.failedPath;
            if (expected.rfind("PROGRAM/", 0) == 0) {
                expected = program.path() + "/" + expected.substr(8);
            }
            EXPECT_FALSE(loaded);
            EXPECT_EQ(error, expected + PartialMissing);
            EXPECT_FALSE(IsLameLoaded());
        }
    }
}
#endif

} // namespace
