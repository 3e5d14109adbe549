// One pass over a source file: its ID3v2 tag copied, its audio decoded and encoded again, the LAME
// tag frame and the tags after the audio written, all into a working file that the caller made, and
// places or deletes.
#pragma once

#include "core/analysis/Mp3Frame.h"
#include "core/analysis/Mp3Info.h"
#include "core/analysis/TrailingTags.h"
#include "core/convert/ConvertTypes.h"
#include "core/convert/EncodeSession.h"
#include "core/convert/SampleTrim.h"
#include "core/lame/LameMessages.h"
#include "core/platform/Platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A failure of the audio itself (as opposed to the files around it), where the decoder's first
// complaint tells the user what is wrong with the song.
class TAudioFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Everything one pass over the source produces.
struct TEncodeOutcome
{
    bool cancelled = false;
    int64_t newSize = 0;
    int64_t songSamples = 0; // per channel, handed to the encoder
};

// Decodes the source's audio and encodes it into temp: the guarded section of a conversion.
// Raises on every failure; the caller's guard deletes temp, which stays open (and so locked). What
// LAME reports meanwhile goes to messages.
class TConversion
{
public:
    TConversion(const std::string& fileName, platform::TFile& temp, const TMp3Info& info,
                const TConvertOptions& options, const TConvertProgress& progress,
                const TConvertSizes& sizes, TLameMessages& messages);

    int64_t SourceSize() const { return sourceSize_; }

    TEncodeOutcome Run();

private:
    void OpenFiles();
    // The audio ends where the tags at the end of the file begin; the decoder never sees them.
    void FindTags();
    // The ID3v2 tag, byte for byte, a piece at a time: a tag can be larger than the song.
    void CopyId3v2();

    // Walks the frames from the analysed first one to the end of the audio and decodes them;
    // returns false when the progress callback cancelled.
    bool DecodeAll(TDecodeSession& decoder, TEncodeSession& encoder);
    // Calls the progress callback, if any; false when it asks to cancel.
    bool ReportProgress(int64_t position);
    // Counts a walked frame towards the samples the decoder owes.
    void CountFrame(const std::vector<uint8_t>& frame, const TFrameHeader& header, int32_t resyncs);

    bool EncodeFrame(const TDecodedFrame& frame, TEncodeSession& encoder);
    bool EncodeSamples(const short* left, const short* right, int count, TEncodeSession& encoder);
    // When the source's padding is shorter than the decoder's delay, the song's last samples are
    // still inside the decoder: one frame of silence pushes them out.
    void PushTail(TDecodeSession& decoder, TEncodeSession& encoder);
    // LAME's decoder can stop for good at one damaged byte, without an error; so it must have
    // given the samples of every frame walked (less one frame at each place where its audio
    // could not be whole) before the result may be placed.
    void CheckCoverage(const TDecodeSession& decoder);
    // Frames that fall short of the length the headers promise mean a cut-off song, unless the
    // analysis found the damage and the user chose to convert it anyway.
    void CheckPromise() const;

    void FlushEncoder(TEncodeSession& encoder);

    // The LAME tag frame goes over the placeholder frame the encoder emitted first.
    void WriteTagFrame(TEncodeSession& encoder);

    // The tags after the audio, byte for byte and in their order, a piece at a time; an APE tag
    // loses only the items that describe gain changes made to the old frames.
    void AppendTrailingTags();
    void Write(const void* data, std::size_t count);

    const std::string& fileName_;
    platform::TFile& temp_;
    const TMp3Info& info_;
    const TConvertOptions& options_;
    const TConvertProgress& progress_;
    const std::size_t progressStep_;
    const std::size_t readWindow_;
    TLameMessages& messages_;

    // Declared before the codec sessions of Run, so it closes after them.
    platform::TFile source_;
    int64_t sourceSize_ = 0;
    int64_t audioPosition_ = 0;
    TTrailingTags trailing_;
    int64_t audioEnd_ = 0;
    TSampleTrim trim_;
    bool pushingTail_ = false;
    int64_t audioFrames_ = 0; // walked frames that carry audio
    int64_t samplesPerFrame_ = 0;
    bool vbrHeaderSeen_ = false;
    int64_t framesMayDrop_ = 0;
    int32_t resyncsSeen_ = 0;
    int64_t songSamples_ = 0;
    std::array<unsigned char, EncodedBufferSize> encoded_{};
};
