// The working parts of one conversion: LAME's decoder fed block by block until it holds nothing
// more, LAME's encoder set up from the first decoded frame, and the size rule of in-place results.
// Used by ConvertFile; exposed so that tests can count decoded samples at any block size.
#pragma once

#include "core/convert/ConvertTypes.h"
#include "core/lame/LameLoader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Bytes of the source between two progress reports, and the decoder's input block in tests.
constexpr std::size_t ConvertBlockSize = 16384;
// The window through which the source's audio is read, and the largest piece in which its tags
// are copied: what one conversion holds of the file, whatever the length of the file or its tags.
constexpr std::size_t ConvertReadWindow = 65536;
// Output of every encode call and of the flush.
constexpr std::size_t EncodedBufferSize = 23584;
// Room for the LAME tag frame.
constexpr std::size_t TagFrameBufferSize = 8192;

// One decoded frame: count samples per channel in left and right (right holds nothing useful for
// a mono stream), with the stream properties and the encoder delay the decoder reported with it.
struct TDecodedFrame
{
    const short* left = nullptr;
    const short* right = nullptr;
    int count = 0;
    const mp3data_struct* header = nullptr;
    int delay = -1;   // from the source's LAME tag; negative when unknown
    int padding = -1; // likewise
};

// Receives each decoded frame; a false result fails the block.
using TFrameSink = std::function<bool(const TDecodedFrame& frame)>;

// LAME's decoder over one stream. The handle is released exactly once, by the destructor.
class TDecodeSession
{
public:
    // Raises "cannot initialize decoder" when LAME gives no handle.
    TDecodeSession();
    ~TDecodeSession();
    TDecodeSession(const TDecodeSession&) = delete;
    TDecodeSession& operator=(const TDecodeSession&) = delete;

    // Hands length bytes to the decoder, then keeps asking it with no new input until it holds
    // no further frame; sink sees every frame in order. False when the decoder reports an error or
    // the sink refuses a frame.
    bool Feed(unsigned char* input, std::size_t length, const TFrameSink& sink);
    // Feeds one frame of silence shaped like the stream's (rate, channel mode): it carries no
    // audio of its own but pushes out the samples the decoder still holds from the last frame.
    bool FeedSilentFrame(const TFrameSink& sink);

    const mp3data_struct& Header() const { return header_; }
    // Samples per channel decoded so far (before any start-up skip).
    int64_t DecodedSamples() const { return decoded_; }

private:
    bool Deliver(int count, const TFrameSink& sink);

    hip_t hip_ = nullptr;
    mp3data_struct header_{};
    int delay_ = -1;
    int padding_ = -1;
    int64_t decoded_ = 0;
    std::array<short, 8192> left_{};
    std::array<short, 8192> right_{};
};

// LAME's encoder, set up once from the first decoded frame. Released exactly once, by the
// destructor.
class TEncodeSession
{
public:
    TEncodeSession() = default;
    ~TEncodeSession();
    TEncodeSession(const TEncodeSession&) = delete;
    TEncodeSession& operator=(const TEncodeSession&) = delete;

    bool Started() const { return gfp_ != nullptr; }
    // Sets the encoder up for sampleRate and channels (1 or 2) with the options' mode and
    // qualities; false when LAME refuses.
    bool Start(int sampleRate, int channels, const TConvertOptions& options);
    int SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }
    // Bytes produced into output, or a negative error.
    int Encode(const short* left, const short* right, int count, unsigned char* output,
               std::size_t outputSize);
    int Flush(unsigned char* output, std::size_t outputSize);
    std::size_t TagFrame(unsigned char* output, std::size_t outputSize);

private:
    lame_t gfp_ = nullptr;
    int sampleRate_ = 0;
    int channels_ = 0;
};

// The largest result, in bytes, that still saves minSavingPercent of sourceSize: 64-bit integers,
// the quotient truncated toward zero.
int64_t SavingLimit(int64_t sourceSize, int32_t minSavingPercent);

// The sizes one conversion works with; small ones let small files reach the edges of windows and
// pieces.
struct TConvertSizes
{
    // A progress report after each frame that completes another progressStep bytes.
    std::size_t progressStep = ConvertBlockSize;
    std::size_t readWindow = ConvertReadWindow;
};

// ConvertFile with the sizes as a parameter (ConvertFile uses the defaults).
TConvertResult ConvertFileWithSizes(const std::string& fileName, const TConvertOptions& options,
                                    const TConvertProgress& progress, const TConvertSizes& sizes,
                                    const TWorkingFileNotice& workingFile = {});
