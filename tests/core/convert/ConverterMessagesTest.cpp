// What LAME's decoder says about a damaged file is collected for that file: counted, the first
// message kept and quoted when the audio fails. A library without the report functions converts
// all the same, its messages going where LAME prints them.
#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"

#include <gtest/gtest.h>

namespace {

// A stand-in for libmp3lame that exports the 19 entry points the converter needs, each passing
// the call on to the real library, and none of the report functions.
constexpr const char* ForwardingLibrarySource = R"(
#include <dlfcn.h>
#include <lame/lame.h>

static void* Real(const char* name)
{
    static void* handle;
    if (!handle) handle = dlopen("libmp3lame.so.0", RTLD_NOW | RTLD_LOCAL);
    return dlsym(handle, name);
}

#define FORWARD(ret, name, params, args) \
    ret name params { ret (*f) params = (ret (*) params) Real(#name); return f args; }

FORWARD(lame_global_flags*, lame_init, (void), ())
FORWARD(int, lame_close, (lame_global_flags* g), (g))
FORWARD(int, lame_set_in_samplerate, (lame_global_flags* g, int v), (g, v))
FORWARD(int, lame_set_out_samplerate, (lame_global_flags* g, int v), (g, v))
FORWARD(int, lame_set_num_channels, (lame_global_flags* g, int v), (g, v))
FORWARD(int, lame_set_quality, (lame_global_flags* g, int v), (g, v))
FORWARD(int, lame_set_VBR, (lame_global_flags* g, vbr_mode v), (g, v))
FORWARD(int, lame_set_VBR_q, (lame_global_flags* g, int v), (g, v))
FORWARD(int, lame_set_VBR_mean_bitrate_kbps, (lame_global_flags* g, int v), (g, v))
FORWARD(int, lame_set_bWriteVbrTag, (lame_global_flags* g, int v), (g, v))
void lame_set_write_id3tag_automatic(lame_global_flags* g, int v)
{
    void (*f)(lame_global_flags*, int) =
        (void (*)(lame_global_flags*, int)) Real("lame_set_write_id3tag_automatic");
    f(g, v);
}
FORWARD(int, lame_init_params, (lame_global_flags* g), (g))
FORWARD(int, lame_encode_buffer,
        (lame_global_flags* g, const short l[], const short r[], const int n, unsigned char* o,
         const int s), (g, l, r, n, o, s))
FORWARD(int, lame_encode_flush, (lame_global_flags* g, unsigned char* o, int s), (g, o, s))
FORWARD(size_t, lame_get_lametag_frame, (const lame_global_flags* g, unsigned char* o, size_t s),
        (g, o, s))
FORWARD(const char*, get_lame_version, (void), ())
FORWARD(hip_t, hip_decode_init, (void), ())
FORWARD(int, hip_decode_exit, (hip_t h), (h))
FORWARD(int, hip_decode1_headersB,
        (hip_t h, unsigned char* b, size_t n, short l[], short r[], mp3data_struct* m, int* d,
         int* p), (h, b, n, l, r, m, d, p))
)";

class ConverterMessages : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }
    void TearDown() override
    {
        // Whatever a test loaded, the next one finds the real library.
        UnloadLame();
        convfix::RequireLame();
    }

    std::string Damaged(const std::string& name)
    {
        const std::string clean =
            convfix::Encode(dir, name + ".clean", 5.0, 2, 44100, {"-b", "256"});
        return dir.WriteFile(name, mp3fix::DamageSideInfo(ReadFileBytes(clean), 10));
    }

    TTempDir dir;
};

TEST_F(ConverterMessages, DamagedFramesAreCountedAndTheFirstQuoted)
{
    const std::string source = Damaged("damaged.mp3");
    const TConvertResult result = ConvertFile(source, convfix::ToFolder(dir / "out"), nullptr);
    EXPECT_GT(result.decoderWarnings, 1);
    EXPECT_FALSE(result.firstDecoderWarning.empty());
    EXPECT_NE(result.firstDecoderWarning.back(), '\n');
    if (result.status == csFailed) {
        EXPECT_NE(result.message.find("(decoder: " + result.firstDecoderWarning + ")"),
                  std::string::npos)
            << result.message;
    }

    // A clean file has nothing to say.
    const std::string clean = convfix::Encode(dir, "clean.mp3", 2.0, 2, 44100, {"-b", "256"});
    const TConvertResult quiet = ConvertFile(clean, convfix::ToFolder(dir / "out"), nullptr);
    ASSERT_EQ(quiet.status, csConverted) << quiet.message;
    EXPECT_EQ(quiet.decoderWarnings, 0);
    EXPECT_EQ(quiet.firstDecoderWarning, "");
}

#if !defined(_WIN32) // the library is built with the Linux C compiler
TEST_F(ConverterMessages, LibraryWithoutReportFunctionsConvertsAsBefore)
{
    TTempDir work;
    const std::string c = work.WriteFile("forward.c", ForwardingLibrarySource);
    const std::string library = work / "libforward.so";
    std::string output;
    ASSERT_EQ(mp3fix::RunCommand({"cc", "-shared", "-fPIC", "-o", library, c, "-ldl"}, &output), 0)
        << output;
    UnloadLame();
    std::string error;
    ASSERT_TRUE(LoadLame(library, error)) << error;
    ASSERT_EQ(LameLoadedPath(), library);
    EXPECT_EQ(Lame().hip_set_errorf, nullptr);
    EXPECT_EQ(Lame().lame_set_msgf, nullptr);

    const std::string clean = convfix::Encode(dir, "clean.mp3", 2.0, 2, 44100, {"-b", "256"});
    const TConvertResult result = ConvertFile(clean, convfix::ToFolder(dir / "out"), nullptr);
    ASSERT_EQ(result.status, csConverted) << result.message;
    EXPECT_TRUE(AnalyzeMp3(result.outputPath).valid);

    // The damaged file's messages are not collected (LAME prints them itself).
    const TConvertResult damaged =
        ConvertFile(Damaged("damaged.mp3"), convfix::ToFolder(dir / "out"), nullptr);
    EXPECT_EQ(damaged.decoderWarnings, 0);
}
#endif

} // namespace
