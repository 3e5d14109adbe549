/*
 * Converts one MP3 source into an open working file. The leading ID3v2 tag is copied byte for
 * byte, then the audio frames are walked, decoded and re-encoded. Afterwards the encoder's tag
 * frame is written back at the start of the audio and the trailing tags are copied. Run fixes this
 * order. The trailing tags are located before any audio, so the audio end stops short of them. The
 * tag frame goes to the position noted after the ID3v2 copy, and the trailing tags come last.
 * Problems are thrown: runtime_error for input and output or structure, TAudioFailure for audio
 * that cannot be decoded or encoded. Frame counts gathered while walking feed the coverage and
 * promise checks.
 */
#include "core/convert/Conversion.h"

#include "core/convert/FrameWalk.h"
#include "core/text/Formatting.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// Raised inside the guarded section; its text becomes the result's message.
[[noreturn]] void Raise(const std::string& text)
{
    throw std::runtime_error(text);
}

[[noreturn]] void RaiseAudio(const std::string& text)
{
    throw TAudioFailure(text);
}

} // namespace

// A zero progressStep or readWindow is raised to 1. A zero window would make CopyId3v2 read zero
// bytes forever.
TConversion::TConversion(const std::string& fileName, platform::TFile& temp, const TMp3Info& info,
                         const TConvertOptions& options, const TConvertProgress& progress,
                         const TConvertSizes& sizes, TLameMessages& messages)
    : fileName_(fileName), temp_(temp), info_(info), options_(options), progress_(progress),
      progressStep_(std::max<std::size_t>(sizes.progressStep, 1)),
      readWindow_(std::max<std::size_t>(sizes.readWindow, 1)), messages_(messages)
{}

TEncodeOutcome TConversion::Run()
{
    const TLameMessageScope reports(messages_);
    OpenFiles();
    FindTags();
    CopyId3v2();
    TDecodeSession decoder;
    TEncodeSession encoder;
    // DecodeAll returns false only when a progress report asks to cancel. The run then stops
    // without flushing the encoder or writing any tags.
    if (!DecodeAll(decoder, encoder)) {
        return TEncodeOutcome{true, 0};
    }
    // The encoder starts on the first frame that yields samples. If it never started, no audio
    // came out of the whole stream.
    if (!encoder.Started()) {
        RaiseAudio("no audio decoded");
    }
    // Both checks use counts taken from the source's frames, so they run once all of those frames
    // have been fed and before PushTail.
    CheckCoverage(decoder);
    CheckPromise();
    PushTail(decoder, encoder);
    FlushEncoder(encoder);
    WriteTagFrame(encoder);
    AppendTrailingTags();
    TEncodeOutcome outcome;
    outcome.newSize = temp_.Size();
    outcome.songSamples = songSamples_;
    // A negative size means the size query failed.
    if (outcome.newSize < 0) {
        Raise(temp_.LastError());
    }
    // The working file stays open, and so locked, until it is placed or removed.
    (void)source_.Close(); // read only: its close cannot lose anything
    return outcome;
}

void TConversion::OpenFiles()
{
    if (!source_.OpenRead(fileName_)) {
        Raise(source_.LastError());
    }
    sourceSize_ = source_.Size();
    if (sourceSize_ < 0) {
        Raise(source_.LastError());
    }
}

void TConversion::FindTags()
{
    // The trailing tags are searched from the audio start to the file's end. audioEnd_ stops where
    // they begin, so their bytes are copied verbatim at the end instead of being walked as audio.
    if (!FindTrailingTags(source_, sourceSize_, info_.audioStart, trailing_)) {
        Raise(source_.LastError());
    }
    if (trailing_.overLimit) {
        Raise("more than " + std::to_string(TrailingTagLimit) + " tags at the end of " + fileName_);
    }
    audioEnd_ = std::min(info_.audioEnd, trailing_.start);
}

void TConversion::CopyId3v2()
{
    // The buffer holds min(tag size, window) bytes. A 10,000-byte tag with a 4096-byte window is
    // read as 4096, 4096 and 1808 bytes. With no tag the buffer is empty and the loop never runs.
    std::vector<unsigned char> piece(static_cast<std::size_t>(
        std::min<int64_t>(info_.id3v2, static_cast<int64_t>(readWindow_))));
    for (int64_t offset = 0; offset < info_.id3v2;) {
        const auto count =
            static_cast<std::size_t>(std::min<int64_t>(info_.id3v2 - offset, piece.size()));
        const int64_t got = source_.ReadAt(piece.data(), count, offset);
        if (got < 0) {
            Raise(source_.LastError());
        }
        if (got != static_cast<int64_t>(count)) {
            Raise("short read of the ID3v2 tag in " + fileName_);
        }
        Write(piece.data(), count);
        offset += got;
    }
    // Where the encoded audio begins in the working file; WriteTagFrame writes the encoder's tag
    // frame here at the end.
    audioPosition_ = temp_.Position();
    if (audioPosition_ < 0) {
        Raise(temp_.LastError());
    }
}

bool TConversion::DecodeAll(TDecodeSession& decoder, TEncodeSession& encoder)
{
    TMp3Reader reader;
    if (!reader.Open(fileName_)) {
        Raise(reader.LastError());
    }
    // The walker covers only the bytes from audioStart to audioEnd_.
    TFrameWalker walker(reader, info_.audioStart, audioEnd_, readWindow_);
    const TFrameSink sink = [&](const TDecodedFrame& frame) { return EncodeFrame(frame, encoder); };
    std::vector<uint8_t> frame;
    TFrameHeader header;
    int64_t reported = info_.audioStart;
    for (;;) {
        const TWalkStep step = walker.Next(frame, header);
        if (step == wsEnd) {
            break;
        }
        if (step == wsChange) {
            RaiseAudio("sample rate or channel count changes within the stream");
        }
        if (step == wsShort) {
            Raise("unexpected end of " + fileName_ + " (the file shrank)");
        }
        if (step == wsReadError) {
            Raise(reader.LastError());
        }
        CountFrame(frame, header, walker.Resyncs());
        if (!decoder.Feed(frame.data(), frame.size(), sink)) {
            RaiseAudio("decoding or encoding failed");
        }
        // A report is sent each time the walk has advanced progressStep_ bytes since the last one.
        if (walker.Position() - reported >= static_cast<int64_t>(progressStep_)) {
            reported = walker.Position();
            if (!ReportProgress(reported)) {
                return false;
            }
        }
    }
    // A final report at audioEnd_ is sent unless the last report already reached it. A cancel in
    // that report still counts.
    return reported == audioEnd_ || ReportProgress(audioEnd_);
}

bool TConversion::ReportProgress(int64_t position)
{
    // Without a callback, nothing ever cancels.
    if (!progress_) {
        return true;
    }
    bool cancel = false;
    progress_(position, sourceSize_, cancel);
    return !cancel;
}

void TConversion::CountFrame(const std::vector<uint8_t>& frame, const TFrameHeader& header,
                             int32_t resyncs)
{
    samplesPerFrame_ = header.samplesPerFrame;
    // Only the very first frame is tested for a VBR header. Such a frame is left out of
    // audioFrames_, so the checks count only audio frames.
    const bool first = audioFrames_ == 0 && !vbrHeaderSeen_;
    if (first && IsDecoderVbrHeaderFrame(frame, header)) {
        vbrHeaderSeen_ = true;
        return;
    }
    ++audioFrames_;
    // A frame whose audio begins in frames that were never fed (a cut stream, bytes skipped
    // before it) may come out empty: the decoder is allowed that one.
    if (MainDataBegin(frame, header) > 0 && (audioFrames_ == 1 || resyncs > resyncsSeen_)) {
        ++framesMayDrop_;
    }
    resyncsSeen_ = resyncs;
}

bool TConversion::EncodeFrame(const TDecodedFrame& frame, TEncodeSession& encoder)
{
    // Frames with no samples pass through without starting the encoder.
    if (frame.count <= 0) {
        return true;
    }
    const mp3data_struct& header = *frame.header;
    if (!encoder.Started()) {
        // The encoder takes its sample rate and channel count from the first frame with samples;
        // later frames must match them.
        if (!encoder.Start(header.samplerate, header.stereo, options_)) {
            return false;
        }
    } else if (header.samplerate != encoder.SampleRate() || header.stereo != encoder.Channels()) {
        // An encoder set up once would corrupt the rest of a stream joined from parts.
        RaiseAudio("sample rate or channel count changes within the stream");
    }
    // The trim is decided once, from the delay and padding of the first frame that has samples.
    if (!trim_.Decided()) {
        trim_.Decide(frame.delay, frame.padding);
    }
    // For mono, the left samples serve as both channels.
    const short* right = header.stereo == 1 ? frame.left : frame.right;
    const TSampleSink sink = [&](const short* l, const short* r, int count) {
        return EncodeSamples(l, r, count, encoder);
    };
    return pushingTail_ ? trim_.PushTail(frame.left, right, frame.count, sink)
                        : trim_.Push(frame.left, right, frame.count, sink);
}

bool TConversion::EncodeSamples(const short* left, const short* right, int count,
                                TEncodeSession& encoder)
{
    // A negative byte count is an encoder failure; returning false fails the sink.
    const int bytes = encoder.Encode(left, right, count, encoded_.data(), encoded_.size());
    if (bytes < 0) {
        return false;
    }
    Write(encoded_.data(), static_cast<std::size_t>(bytes));
    // Counts the samples handed to the encoder after trimming.
    songSamples_ += count;
    return true;
}

void TConversion::PushTail(TDecodeSession& decoder, TEncodeSession& encoder)
{
    // Only while the trim still lacks tail samples is one silent frame fed. Its output goes
    // through the trim's PushTail instead of Push.
    if (trim_.TailMissing() <= 0) {
        return;
    }
    pushingTail_ = true;
    const TFrameSink sink = [&](const TDecodedFrame& frame) { return EncodeFrame(frame, encoder); };
    if (!decoder.FeedSilentFrame(sink)) {
        RaiseAudio("decoding or encoding failed");
    }
}

void TConversion::CheckCoverage(const TDecodeSession& decoder)
{
    // Example: 1000 frames × 1152 samples expect 1,152,000. With 2 frames allowed to drop, the
    // decoder must reach 1,149,696.
    const int64_t expected = audioFrames_ * samplesPerFrame_;
    const int64_t allowed = framesMayDrop_ * samplesPerFrame_;
    if (decoder.DecodedSamples() + allowed < expected) {
        const int64_t decodedFrames =
            decoder.DecodedSamples() / std::max<int64_t>(samplesPerFrame_, 1);
        RaiseAudio("the decoder stopped at frame " + std::to_string(decodedFrames) + " of " +
                   std::to_string(audioFrames_));
    }
}

void TConversion::CheckPromise() const
{
    // A source flagged as damaged was chosen with that knowledge, and its note says so.
    if (info_.damage != mdNone || info_.promisedSeconds <= 0 || info_.sampleRate <= 0) {
        return;
    }
    // Seconds held = frames × samples per frame / rate. For example, 9000 × 1152 / 44100 ≈ 235.1
    // s, which FallsShortOfPromise compares with the header's figure.
    const double held = static_cast<double>(audioFrames_) * static_cast<double>(samplesPerFrame_) /
                        static_cast<double>(info_.sampleRate);
    if (FallsShortOfPromise(held, info_.promisedSeconds)) {
        RaiseAudio("the frames hold " + FormatLength(held) + " of the " +
                   FormatLength(info_.promisedSeconds) + " the header promises");
    }
}

void TConversion::FlushEncoder(TEncodeSession& encoder)
{
    // A negative result is a failure. Any bytes the flush gives are appended after the audio.
    const int bytes = encoder.Flush(encoded_.data(), encoded_.size());
    if (bytes < 0) {
        Raise("encoder flush failed");
    }
    Write(encoded_.data(), static_cast<std::size_t>(bytes));
}

void TConversion::WriteTagFrame(TEncodeSession& encoder)
{
    std::vector<unsigned char> frame(TagFrameBufferSize);
    const std::size_t size = encoder.TagFrame(frame.data(), frame.size());
    // The frame is written at audioPosition_, not appended. A size of zero, or one beyond the
    // buffer, writes nothing.
    if (size > 0 && size <= frame.size() && !temp_.WriteAt(frame.data(), size, audioPosition_)) {
        Raise(temp_.LastError());
    }
}

void TConversion::AppendTrailingTags()
{
    // The tags are copied in the order FindTags listed them, each checked against the bytes it saw
    // then.
    const TTagSink sink = [&](const char* data, std::size_t count) { Write(data, count); };
    for (const TTrailingTag& tag : trailing_.tags) {
        const TTagCopy copied = CopyTrailingTag(source_, tag, readWindow_, sink);
        if (copied == tcReadFailed) {
            Raise(source_.LastError());
        }
        if (copied == tcChanged) {
            Raise("source file changed during conversion");
        }
    }
}

void TConversion::Write(const void* data, std::size_t count)
{
    // A zero count writes nothing, and any failed write raises the working file's error.
    if (count > 0 && !temp_.Write(data, count)) {
        Raise(temp_.LastError());
    }
}
