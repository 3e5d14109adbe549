#include "core/plan/Predictor.h"

#include "core/analysis/Mp3Reader.h"
#include "core/analysis/TrailingTags.h"
#include "core/convert/EncodeSession.h"
#include "core/convert/FrameWalk.h"
#include "core/convert/SampleTrim.h"
#include "core/lame/LameLoader.h"
#include "core/plan/Plan.h"
#include "core/platform/Platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start)
{
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// What the slices of one song add up to.
struct TSampled
{
    int64_t countedBytes = 0;   // encoder output while the slices' own samples went in
    int64_t countedSamples = 0; // those samples, per channel
    int64_t decodedSamples = 0; // everything the decoder gave, lead-ins included
    int64_t encodedSamples = 0; // everything the encoder took
    double encodeSeconds = 0;
    double decodeSeconds = 0; // the rest of the time: reading, walking and decoding
    int64_t tagFrameBytes = 0;
    int32_t sampleRate = 0;
};

// One slice: frames from offset on, the first leadFrames of them decoded only, then the encoder's
// lead-in, then the counted samples; whole says to go to the end of the audio and flush.
class TSliceRun
{
public:
    TSliceRun(const TConvertOptions& options, const TSlicePlan& plan, TSampled& sampled)
        : options_(options), plan_(plan), sampled_(sampled)
    {}

    void Run(TMp3Reader& reader, int64_t offset, int64_t audioEnd, bool whole)
    {
        whole_ = whole;
        TFrameWalker walker(reader, offset, audioEnd, ConvertReadWindow);
        TDecodeSession decoder;
        const TFrameSink sink = [&](const TDecodedFrame& frame) { return Take(frame); };
        std::vector<uint8_t> frame;
        TFrameHeader header;
        int32_t frames = 0;
        while (!Done()) {
            const TWalkStep step = walker.Next(frame, header);
            if (step == wsEnd) {
                break;
            }
            if (step != wsFrame) {
                throw std::runtime_error(step == wsReadError ? reader.LastError()
                                                             : "the stream changes or ends early");
            }
            // The first frames only fill the reservoir and the decoder's overlap.
            skipping_ = !whole_ && frames++ < plan_.leadFrames;
            if (!decoder.Feed(frame.data(), frame.size(), sink)) {
                throw std::runtime_error("decoding or encoding failed");
            }
        }
        if (!encoder_.Started()) {
            throw std::runtime_error("no audio decoded");
        }
        if (whole_) {
            // As the converter does: the song's last samples may still be inside the decoder.
            if (trim_.TailMissing() > 0) {
                pushingTail_ = true;
                if (!decoder.FeedSilentFrame(sink)) {
                    throw std::runtime_error("decoding or encoding failed");
                }
            }
            Flush();
        } else if (counting_) {
            // The audio ended inside the slice: count what it held.
            Close();
        }
        std::array<unsigned char, TagFrameBufferSize> tag{};
        sampled_.tagFrameBytes = static_cast<int64_t>(encoder_.TagFrame(tag.data(), tag.size()));
    }

private:
    bool Done() const { return !whole_ && closed_; }

    bool Take(const TDecodedFrame& frame)
    {
        if (frame.count <= 0 || Done()) {
            return true;
        }
        sampled_.decodedSamples += frame.count;
        if (skipping_) {
            return true;
        }
        const mp3data_struct& header = *frame.header;
        if (!encoder_.Started()) {
            if (!encoder_.Start(header.samplerate, header.stereo, options_)) {
                return false;
            }
            sampled_.sampleRate = header.samplerate;
            leadSamples_ = whole_ ? 0 : std::llround(plan_.encoderLeadSeconds * header.samplerate);
            sliceSamples_ = std::llround(plan_.sliceSeconds * header.samplerate);
        }
        if (header.samplerate != encoder_.SampleRate() || header.stereo != encoder_.Channels()) {
            throw std::runtime_error("sample rate or channel count changes within the stream");
        }
        const short* right = header.stereo == 1 ? frame.left : frame.right;
        if (!whole_) {
            return Encode(frame.left, right, frame.count);
        }
        // A song encoded whole loses the source's delay and padding, as in the conversion.
        if (!trim_.Decided()) {
            trim_.Decide(frame.delay, frame.padding);
        }
        const TSampleSink sink = [this](const short* l, const short* r, int count) {
            return Encode(l, r, count);
        };
        return pushingTail_ ? trim_.PushTail(frame.left, right, frame.count, sink)
                            : trim_.Push(frame.left, right, frame.count, sink);
    }

    // Encodes count samples, split where the lead-in ends so that the counted bytes start there.
    bool Encode(const short* left, const short* right, int count)
    {
        while (count > 0 && !Done()) {
            int part = count;
            if (!whole_ && !counting_) {
                part = static_cast<int>(std::min<int64_t>(count, leadSamples_ - fed_));
            } else if (!whole_) {
                part =
                    static_cast<int>(std::min<int64_t>(count, leadSamples_ + sliceSamples_ - fed_));
            }
            if (part > 0) {
                const auto start = TClock::now();
                const int bytes = encoder_.Encode(left, right, part, out_.data(), out_.size());
                sampled_.encodeSeconds += SecondsSince(start);
                if (bytes < 0) {
                    return false;
                }
                bytes_ += bytes;
                fed_ += part;
                sampled_.encodedSamples += part;
                left += part;
                right += part;
                count -= part;
            }
            if (!whole_ && !counting_ && fed_ >= leadSamples_) {
                counting_ = true;
                startBytes_ = bytes_;
            } else if (!whole_ && counting_ && fed_ >= leadSamples_ + sliceSamples_) {
                Close();
            }
        }
        return true;
    }

    // The bytes out while the slice's samples went in stand for them: the encoder's lag is the
    // same at both ends.
    void Close()
    {
        sampled_.countedBytes += bytes_ - startBytes_;
        sampled_.countedSamples += fed_ - leadSamples_;
        counting_ = false;
        closed_ = true;
    }

    void Flush()
    {
        const auto start = TClock::now();
        const int bytes = encoder_.Flush(out_.data(), out_.size());
        sampled_.encodeSeconds += SecondsSince(start);
        if (bytes < 0) {
            throw std::runtime_error("encoding failed");
        }
        sampled_.countedBytes += bytes_ + bytes;
        sampled_.countedSamples += fed_;
    }

    const TConvertOptions& options_;
    const TSlicePlan& plan_;
    TSampled& sampled_;
    TEncodeSession encoder_;
    bool whole_ = false;
    TSampleTrim trim_;
    bool pushingTail_ = false;
    bool skipping_ = false;
    bool counting_ = false;
    bool closed_ = false;
    int64_t leadSamples_ = 0;
    int64_t sliceSamples_ = 0;
    int64_t fed_ = 0;
    int64_t bytes_ = 0;
    int64_t startBytes_ = 0;
    std::array<unsigned char, EncodedBufferSize> out_{};
};

// Where the audio ends and how many bytes of tags the result copies from the source.
struct TSourceLayout
{
    int64_t audioEnd = 0;
    int64_t tagBytes = 0;
};

TSourceLayout LayoutOf(const std::string& fileName, const TMp3Info& info)
{
    platform::TFile file;
    if (!file.OpenRead(fileName)) {
        throw std::runtime_error(file.LastError());
    }
    const int64_t size = file.Size();
    TTrailingTags trailing;
    if (size < 0 || !FindTrailingTags(file, size, info.audioStart, trailing)) {
        throw std::runtime_error(file.LastError());
    }
    TSourceLayout layout;
    layout.audioEnd = std::min(info.audioEnd, trailing.start);
    layout.tagBytes = info.id3v2 + (size - trailing.start);
    return layout;
}

// The first frame at or after from whose next header is valid too; slices never start on a false
// sync inside the audio data.
int64_t FrameNear(TMp3Reader& reader, int64_t from, int64_t audioEnd)
{
    int64_t found = 0;
    TFrameHeader header;
    if (!FindFrame(reader, from, FrameSearchWindow, audioEnd, found, header)) {
        throw std::runtime_error("no frame found inside the audio");
    }
    return found;
}

void Sample(const std::string& fileName, const TMp3Info& info, int64_t audioEnd,
            const TConvertOptions& options, const TSlicePlan& plan, bool whole, TSampled& sampled)
{
    TMp3Reader reader;
    if (!reader.Open(fileName)) {
        throw std::runtime_error(reader.LastError());
    }
    if (whole) {
        TSliceRun(options, plan, sampled).Run(reader, info.audioStart, audioEnd, true);
        return;
    }
    const double span = static_cast<double>(audioEnd - info.audioStart);
    // The bytes of the frames decoded ahead of a slice and of the encoder's lead-in, at the
    // song's average bytes per second.
    const double bytesPerSecond = span / std::max(info.duration, 1e-3);
    const double leadSeconds = plan.encoderLeadSeconds + plan.leadFrames * 1152.0 / 44100.0;
    for (int32_t k = 0; k < plan.slices; ++k) {
        const double at = (2.0 * k + 1.0) / (2.0 * plan.slices);
        const double sliceStart = static_cast<double>(info.audioStart) + span * at -
                                  bytesPerSecond * (leadSeconds + plan.sliceSeconds / 2);
        const auto from = std::max(info.audioStart, static_cast<int64_t>(sliceStart));
        TSliceRun(options, plan, sampled)
            .Run(reader, FrameNear(reader, from, audioEnd), audioEnd, false);
    }
}

} // namespace

TPrediction PredictConversion(const std::string& fileName, const TMp3Info& info,
                              const TConvertOptions& options, const TSlicePlan& plan)
{
    TPrediction prediction;
    prediction.key = PlanKey(options);
    const auto start = TClock::now();
    try {
        if (!info.valid || info.duration <= 0) {
            throw std::runtime_error("no audio to predict");
        }
        if (!IsLameLoaded()) {
            throw std::runtime_error("LAME is not loaded");
        }
        const TSourceLayout layout = LayoutOf(fileName, info);
        prediction.whole = info.duration < plan.wholeBelowSeconds || plan.slices <= 0;
        TSampled sampled;
        Sample(fileName, info, layout.audioEnd, options, plan, prediction.whole, sampled);
        if (sampled.countedSamples <= 0 || sampled.sampleRate <= 0) {
            throw std::runtime_error("no audio decoded");
        }
        const double rate = sampled.sampleRate;
        double audioBytes = static_cast<double>(sampled.countedBytes);
        // A whole encode's output holds the tag frame's placeholder; a slice's lead-in took it.
        int64_t tagFrameBytes = 0;
        if (!prediction.whole) {
            tagFrameBytes = sampled.tagFrameBytes;
            // The song's samples plus the encoder's delay and the last frame's padding, about one
            // frame, at the slices' bytes per sample.
            const double samples = info.duration * rate + 1152.0;
            audioBytes *= samples / static_cast<double>(sampled.countedSamples);
        }
        prediction.size = std::llround(audioBytes) + tagFrameBytes + layout.tagBytes;
        prediction.elapsed = SecondsSince(start);
        prediction.sampledSeconds = static_cast<double>(sampled.decodedSamples) / rate;
        const double decodeSeconds = std::max(0.0, prediction.elapsed - sampled.encodeSeconds);
        const double decodePerSample =
            decodeSeconds / static_cast<double>(std::max<int64_t>(1, sampled.decodedSamples));
        const double encodePerSample =
            sampled.encodeSeconds /
            static_cast<double>(std::max<int64_t>(1, sampled.encodedSamples));
        // The converter decodes the source, encodes, and decodes its result once more to check it.
        prediction.seconds = info.duration * rate * (2 * decodePerSample + encodePerSample);
        prediction.valid = true;
    } catch (const std::exception& e) {
        prediction = TPrediction{};
        prediction.key = PlanKey(options);
        prediction.error = e.what();
        prediction.elapsed = SecondsSince(start);
    }
    return prediction;
}
