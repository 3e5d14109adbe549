// A converted song holds exactly the source's samples when the source's LAME tag says where they
// lie, and starts where the source starts: counted and aligned by an independent decoder (ffmpeg,
// which honours the LAME tag), for every kind of source LAME makes.
#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>

namespace {

struct TPcm
{
    std::vector<int16_t> samples; // interleaved
    int channels = 0;
    int64_t Frames() const { return channels > 0 ? int64_t(samples.size()) / channels : 0; }
};

// What ffmpeg decodes from each of paths, as 16-bit PCM, written through files in folder. One
// start of ffmpeg decodes them all: starting it costs more than decoding a short song.
std::vector<TPcm> DecodeWithFfmpeg(const std::vector<std::string>& paths, int channels,
                                   const TTempDir& folder)
{
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    std::vector<std::string> outputs;
    for (const std::string& path : paths) {
        command.insert(command.end(), {"-i", path});
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        outputs.push_back(folder / ("decoded" + std::to_string(i) + ".raw"));
        command.insert(command.end(), {"-map", std::to_string(i) + ":a", "-f", "s16le", "-acodec",
                                       "pcm_s16le", outputs.back()});
    }
    std::string errors;
    EXPECT_EQ(mp3fix::RunCommand(command, nullptr, &errors), 0) << errors;
    std::vector<TPcm> decoded;
    for (const std::string& output : outputs) {
        const std::string raw = ReadFileBytes(output);
        TPcm& pcm = decoded.emplace_back();
        pcm.channels = channels;
        pcm.samples.resize(raw.size() / 2);
        std::memcpy(pcm.samples.data(), raw.data(), pcm.samples.size() * 2);
        (void)platform::DeleteFile(output); // a scratch file of the test
    }
    return decoded;
}

// The first channel of pcm, as numbers to correlate.
std::vector<double> FirstChannel(const TPcm& pcm)
{
    std::vector<double> values(static_cast<std::size_t>(pcm.Frames()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = pcm.samples[i * static_cast<std::size_t>(pcm.channels)];
    }
    return values;
}

// A signal as the transform below takes it: real and imaginary parts apart, on plain arrays, so
// that it stays quick in a build without optimisation.
struct TSpectrum
{
    explicit TSpectrum(std::size_t n) : re(n), im(n) {}
    std::vector<double> re;
    std::vector<double> im;
};

// The discrete Fourier transform of s (a power of two long) in place; the inverse, but for the
// division by the length, when inverse is set.
void Fourier(TSpectrum& s, bool inverse)
{
    const std::size_t n = s.re.size();
    double* const re = s.re.data();
    double* const im = s.im.data();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::size_t half = 1; half < n; half <<= 1) {
        const double angle = (inverse ? 1 : -1) * std::numbers::pi / static_cast<double>(half);
        for (std::size_t k = 0; k < half; ++k) {
            const double c = std::cos(angle * static_cast<double>(k));
            const double d = std::sin(angle * static_cast<double>(k));
            for (std::size_t i = k; i < n; i += 2 * half) {
                const std::size_t j = i + half;
                const double oddRe = re[j] * c - im[j] * d;
                const double oddIm = re[j] * d + im[j] * c;
                re[j] = re[i] - oddRe;
                im[j] = im[i] - oddIm;
                re[i] += oddRe;
                im[i] += oddIm;
            }
        }
    }
}

// The shift of b against a (in sample frames, first channel) at which the two agree best, looked
// for within maxLag either way: a window of a against b's samples at every shift, scored by their
// correlation over the energy of b's part.
int BestLag(const TPcm& a, const TPcm& b, int maxLag)
{
    const std::vector<double> x = FirstChannel(a);
    const std::vector<double> y = FirstChannel(b);
    const auto window = static_cast<std::size_t>(
        std::min<int64_t>(16384, std::min(a.Frames(), b.Frames()) - 2 * maxLag));
    const auto shifts = static_cast<std::size_t>(2 * maxLag + 1);
    const std::size_t reach = window + shifts - 1; // b's samples that some shift takes in
    // The correlation at every shift at once, through the transform: shift k (lag k - maxLag)
    // gets the sum of x[maxLag + i] * y[k + i] over the window, with room enough that none wraps.
    std::size_t n = 1;
    while (n < reach) {
        n <<= 1;
    }
    TSpectrum u(n);
    TSpectrum v(n);
    for (std::size_t i = 0; i < window; ++i) {
        u.re[i] = x[static_cast<std::size_t>(maxLag) + i];
    }
    for (std::size_t i = 0; i < reach; ++i) {
        v.re[i] = y[i];
    }
    Fourier(u, false);
    Fourier(v, false);
    for (std::size_t i = 0; i < n; ++i) {
        // v times the conjugate of u
        const double re = v.re[i] * u.re[i] + v.im[i] * u.im[i];
        const double im = v.im[i] * u.re[i] - v.re[i] * u.im[i];
        v.re[i] = re;
        v.im[i] = im;
    }
    Fourier(v, true);
    // The energy of b's part at the current shift, slid along with it (exact: sums of squares of
    // 16-bit samples fit a double's mantissa).
    double energy = 0;
    for (std::size_t i = 0; i < window; ++i) {
        energy += y[i] * y[i];
    }
    int best = 0;
    double bestScore = -1e300;
    for (std::size_t k = 0; k < shifts; ++k) {
        const double dot = v.re[k] / static_cast<double>(n);
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<int>(k) - maxLag;
        }
        if (k + 1 < shifts) {
            energy += y[k + window] * y[k + window] - y[k] * y[k];
        }
    }
    return best;
}

// pcm later by shift sample frames (silence put before it), or earlier for a negative shift.
TPcm Delayed(const TPcm& pcm, int shift)
{
    TPcm delayed = pcm;
    const auto values = static_cast<std::ptrdiff_t>(std::abs(shift) * pcm.channels);
    if (shift > 0) {
        delayed.samples.insert(delayed.samples.begin(), static_cast<std::size_t>(values), 0);
    } else {
        delayed.samples.erase(delayed.samples.begin(), delayed.samples.begin() + values);
    }
    return delayed;
}

struct TLengthCase
{
    const char* name;
    double seconds;
    int channels;
    int sampleRate;
    std::vector<std::string> lameArgs;
};

class ConverterLength : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }

    // Encodes frames sample frames of noise with lame and the given arguments.
    std::string Encode(const TLengthCase& row, int64_t frames)
    {
        const std::string name = row.name;
        const std::string wav =
            dir.WriteFile(name + ".wav", mp3fix::NoiseWav(row.sampleRate, row.channels, frames));
        std::vector<std::string> command = {"lame", "--quiet"};
        command.insert(command.end(), row.lameArgs.begin(), row.lameArgs.end());
        command.insert(command.end(), {wav, dir / (name + ".mp3")});
        std::string output;
        EXPECT_EQ(mp3fix::RunCommand(command, &output), 0) << output;
        EXPECT_TRUE(platform::DeleteFile(wav));
        return dir / (name + ".mp3");
    }

    // The row's source made from its length of noise and converted: the sample frames made, and
    // what ffmpeg decodes from the source and from the result (nothing when it failed).
    struct TRun
    {
        int64_t frames = 0;
        TPcm before;
        TPcm after;
        std::string result;
    };
    TRun Run(const TLengthCase& row)
    {
        TRun run;
        run.frames = static_cast<int64_t>(std::llround(row.seconds * row.sampleRate));
        const std::string source = Encode(row, run.frames);
        const TConvertResult result =
            ConvertFile(source, convfix::ToFolderReplacing(dir / "out"), nullptr);
        EXPECT_EQ(result.status, csConverted) << result.message;
        if (result.status == csConverted) {
            std::vector<TPcm> decoded =
                DecodeWithFfmpeg({source, result.outputPath}, row.channels, dir);
            run.before = std::move(decoded[0]);
            run.after = std::move(decoded[1]);
            run.result = result.outputPath;
        }
        return run;
    }

    TTempDir dir;
};

// The lag search that the alignment checks rely on finds a known shift of a decode, either way,
// among shifts as near as one sample and as far as LAME's delays.
TEST(ConverterLengthLag, FindsTheShiftOfADelayedCopy)
{
    // Shorter than the largest window and the shifts together, as a short song's decode is.
    const std::string wav = mp3fix::NoiseWav(44100, 2, 18000);
    const std::size_t header = 44;
    TPcm pcm;
    pcm.channels = 2;
    pcm.samples.resize((wav.size() - header) / 2);
    std::memcpy(pcm.samples.data(), wav.data() + header, pcm.samples.size() * 2);
    for (const int shift : {0, 1, -1, 37, 576, -529, 1105, 1200, -1200}) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        EXPECT_EQ(BestLag(pcm, Delayed(pcm, shift), 1200), shift);
    }
}

TEST_F(ConverterLength, ResultHoldsExactlyTheSourcesSamples)
{
    // The 4 s and 12 s rows are long enough for their frames, and the bit reservoir between them,
    // to cross many of the blocks the converter reads and walks the song in; the others try the
    // rates, modes and lengths at the edges of LAME's delay and padding.
    // clang-format off
    const TLengthCase cases[] = {
        {"cbr320 44.1 stereo 4s",     4.0, 2, 44100, {"-b", "320"}},
        {"cbr256 48 stereo 5s",       5.0, 2, 48000, {"-b", "256"}},
        {"cbr128 32 mono 5s",         5.0, 1, 32000, {"-b", "128", "-m", "m"}},
        {"cbr32 8 mono 5s",           5.0, 1, 8000,  {"-b", "32", "-m", "m"}},
        {"vbr V2 44.1 stereo 5s",     5.0, 2, 44100, {"-V", "2"}},
        {"vbr V0 48 stereo 0.5s",     0.5, 2, 48000, {"-V", "0"}},
        {"vbr V4 22.05 mono 12s",    12.0, 1, 22050, {"-V", "4", "-m", "m"}},
        {"vbr V6 8 stereo 0.5s",      0.5, 2, 8000,  {"-V", "6"}},
        {"abr192 44.1 stereo 5s",     5.0, 2, 44100, {"--abr", "192"}},
        {"abr64 22.05 stereo 0.5s",   0.5, 2, 22050, {"--abr", "64"}},
        {"abr96 32 mono 5s",          5.0, 1, 32000, {"--abr", "96", "-m", "m"}},
        {"100 samples",          100.0 / 44100, 2, 44100, {"-b", "320"}},
    };
    // clang-format on
    for (const TLengthCase& row : cases) {
        SCOPED_TRACE(row.name);
        const TRun run = Run(row);
        EXPECT_EQ(run.before.Frames(), run.frames) << "lame and ffmpeg agree on the source";
        EXPECT_EQ(run.after.Frames(), run.frames);
        EXPECT_EQ(AnalyzeMp3(run.result).delay, 576);
        if (run.frames >= 4 * 1152) {
            EXPECT_EQ(BestLag(run.before, run.after, 1200), 0);
        }
    }
}

// A LAME tag whose padding is shorter than the decoder's delay: the song's last samples are still
// inside the decoder after the last frame, and come out all the same. (LAME itself always pads
// more; the tag is patched here, which moves the song's end into the old padding.)
TEST_F(ConverterLength, PaddingShorterThanTheDecoderDelay)
{
    const TLengthCase row = {"short padding", 3.0, 2, 44100, {"-b", "256"}};
    const std::string made = Encode(row, 3 * 44100);
    std::string bytes = ReadFileBytes(made);
    const std::size_t lame = bytes.find("LAME3.");
    ASSERT_NE(lame, std::string::npos);
    for (const int padding : {0, 100, 528}) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        // Delay and padding are two 12-bit numbers in bytes 21 to 23 of the LAME extension.
        bytes[lame + 22] = static_cast<char>((bytes[lame + 22] & 0xF0) | (padding >> 8));
        bytes[lame + 23] = static_cast<char>(padding & 0xFF);
        const std::string source = dir.WriteFile("padding.mp3", bytes);
        const TMp3Info info = AnalyzeMp3(source);
        ASSERT_EQ(info.padding, padding);
        const auto decoded = static_cast<int64_t>(std::llround(info.duration * info.sampleRate));
        const int64_t song = decoded - info.delay - padding;

        const TConvertResult result =
            ConvertFile(source, convfix::ToFolderReplacing(dir / "out"), nullptr);
        ASSERT_EQ(result.status, csConverted) << result.message;
        EXPECT_EQ(DecodeWithFfmpeg({result.outputPath}, 2, dir)[0].Frames(), song);
    }
}

// Without a LAME tag nothing says where the samples lie: every decoded sample is kept, so nothing
// is lost, and the result is longer by the decoder's delay and the source's padding.
TEST_F(ConverterLength, SourceWithoutLameTagLosesNothing)
{
    const TLengthCase cases[] = {
        {"cbr256 44.1 stereo, no tag", 5.0, 2, 44100, {"-b", "256", "-t"}},
        {"vbr V2 48 stereo, no tag", 5.0, 2, 48000, {"-V", "2", "-t"}},
        {"cbr32 8 mono, no tag", 2.0, 1, 8000, {"-b", "32", "-m", "m", "-t"}},
    };
    for (const TLengthCase& row : cases) {
        SCOPED_TRACE(row.name);
        const TRun run = Run(row);
        const int samplesPerFrame = row.sampleRate >= 32000 ? 1152 : 576;
        EXPECT_GE(run.after.Frames(), run.before.Frames());
        EXPECT_LE(run.after.Frames(), run.before.Frames() + 2 * samplesPerFrame);
    }
}

} // namespace
