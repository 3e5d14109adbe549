/*
 * Checks a finished conversion result against its source file and fills the conversion's receipt.
 * One TResultCheck per result runs a fixed sequence: it analyzes the result, rewrites the iTunSMPB
 * value in the result's ID3v2 tag, calls the test spoiler, compares the ID3v2 tag, compares the
 * trailing tags from the computed end of the audio, and finally decodes every audio frame and
 * counts samples. Each step records only the first problem in problem_, and every later step
 * returns at once when one is set, so the returned text names the earliest fault. The spoiler is
 * the only process-wide state, guarded by spoilerMutex.
 */
#include "core/convert/ResultCheck.h"

#include "core/analysis/Mp3Frame.h"
#include "core/analysis/Mp3Reader.h"
#include "core/analysis/TrailingTags.h"
#include "core/convert/EncodeSession.h"
#include "core/convert/FrameWalk.h"
#include "core/convert/Id3v2Fields.h"
#include "core/convert/SampleTrim.h"
#include "core/lame/LameMessages.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The pieces in which tags are compared and frames read.
constexpr std::size_t CheckWindow = 64 * 1024;
// A TLEN that differs from the result's length by more than this describes other audio (taggers
// round the length to the second).
constexpr int64_t TlenToleranceMs = 1000;
// APE items that hold peaks measured on the old frames.
constexpr std::array<std::string_view, 2> ApePeakKeys = {"REPLAYGAIN_TRACK_PEAK",
                                                         "REPLAYGAIN_ALBUM_PEAK"};

// Guards spoiler, which SetResultSpoiler may replace while another thread's check is calling it.
std::mutex spoilerMutex;
TResultSpoiler spoiler;

// Maps a trailing tag kind to its slot in blocks_; ttId3v1 and any kind not listed in the switch
// fall through to tbId3v1.
TTagBlock BlockOf(TTrailingTagKind kind)
{
    switch (kind) {
    case ttApe:
        return tbApe;
    case ttLyrics3:
        return tbLyrics3;
    case ttId3v1:
        break;
    }
    return tbId3v1;
}

// Case-insensitive for ASCII only: just a to z are raised by 32, so "replaygain_track_peak"
// matches "REPLAYGAIN_TRACK_PEAK", other bytes must be equal, and different lengths never match.
bool SameKey(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
               return up(x) == up(y);
           });
}

// {"A", "B"} gives "A, B"; an empty list gives "".
std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// The check of one result: each step sets problem_ and the later ones do nothing.
class TResultCheck
{
public:
    // Keeps references to source, result and receipt, so all three must outlive the check.
    TResultCheck(const TCheckedSource& source, platform::TFile& result, TConvertResult& receipt)
        : source_(source), result_(result), receipt_(receipt)
    {}

    // The order matters: the source is opened first because RewriteId3v2 and every compare read
    // it; the analysis comes before the rewrite because it supplies the result's delay, padding
    // and sample rate; the size is taken after the spoiler so that a spoiled file is measured as
    // it now is. Samples and tags go into the receipt only when every step passed, while
    // describesSource and rewritten may already hold entries from earlier steps.
    std::string Run()
    {
        if (!sourceFile_.OpenRead(source_.path)) {
            return sourceFile_.LastError();
        }
        resultInfo_ = AnalyzeMp3(result_.Path());
        if (!resultInfo_.valid) {
            return "the result is no readable MP3: " + resultInfo_.error;
        }
        // A negative delay or padding from AnalyzeMp3 is taken as a missing LAME tag; without both
        // numbers the sample count in DecodeAudio cannot be derived.
        if (resultInfo_.delay < 0 || resultInfo_.padding < 0) {
            return "the result has no LAME tag";
        }
        // Every slot starts as "absent" and only becomes "identical" or "rewritten: ..." when the
        // source has that tag.
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            blocks_[b] = "absent";
        }
        RewriteId3v2();
        {
            std::lock_guard<std::mutex> lock(spoilerMutex);
            if (spoiler) {
                spoiler(result_.Path());
            }
        }
        // A negative size means the size could not be read.
        resultSize_ = result_.Size();
        if (resultSize_ < 0) {
            return result_.LastError();
        }
        CompareId3v2();
        CompareTrailingTags();
        DecodeAudio();
        if (!problem_.empty()) {
            return problem_;
        }
        receipt_.sourceSamples = source_.samples;
        receipt_.resultSamples = resultSamples_;
        receipt_.tags.assign(blocks_.begin(), blocks_.end());
        return std::string();
    }

private:
    // Only the first text is kept; later calls are ignored, so the message names the earliest
    // failure.
    void Fail(std::string text)
    {
        if (problem_.empty()) {
            problem_ = std::move(text);
        }
    }

    // iTunSMPB gets the result's delay and padding, in the convention the source's value used
    // (players add their decoder's delay to the encoder's; the source's own LAME tag tells by
    // how much), so that Apple's players trim the new frames as they trimmed the old.
    void RewriteId3v2()
    {
        // A source without an ID3v2 tag (size 0 or less) has nothing to rewrite, and its slot
        // stays "absent".
        if (source_.info.id3v2 <= 0) {
            return;
        }
        blocks_[tbId3v2] = "identical";
        TId3v2Fields fields;
        if (!ReadId3v2Fields(sourceFile_, source_.info.id3v2, fields)) {
            Fail(sourceFile_.LastError());
            return;
        }
        // Starts from the fields the reader flags as describing the audio; TLEN and iTunSMPB may
        // be added below.
        receipt_.describesSource = fields.describesAudio;
        // The length in ms comes from the source's samples at the result's rate, with 1 standing
        // in for a zero rate to avoid dividing by zero. Example: 441000 samples at 44100 Hz give
        // 10000 ms, so a TLEN of 11500 differs by 1500, more than 1000, and is listed.
        const double rate = resultInfo_.sampleRate > 0 ? resultInfo_.sampleRate : 1;
        const auto lengthMs =
            static_cast<int64_t>(static_cast<double>(source_.samples) * 1000.0 / rate);
        if (fields.tlenMs >= 0 && std::llabs(fields.tlenMs - lengthMs) > TlenToleranceMs) {
            receipt_.describesSource.push_back("TLEN");
        }
        if (!fields.smpb.found) {
            return;
        }
        int64_t oldDelay = 0, oldPadding = 0, oldSamples = 0;
        ReadSmpbNumbers(fields.smpb.text, oldDelay, oldPadding, oldSamples);
        // shift is how far the source's iTunSMPB delay runs ahead of its LAME delay. The measured
        // difference is used only when the source has a LAME delay and the difference lies from 0
        // to DecoderDelaySamples + 1; otherwise DecoderDelaySamples is assumed. Example: LAME
        // delay 576 and iTunSMPB delay 576 give shift 0.
        int64_t shift = DecoderDelaySamples;
        if (source_.info.delay >= 0 && oldDelay >= source_.info.delay &&
            oldDelay - source_.info.delay <= DecoderDelaySamples + 1) {
            shift = oldDelay - source_.info.delay;
        }
        // The shift moves samples from padding to delay, and padding is clamped at 0. Example:
        // result delay 576, padding 1000, shift 0 leave both unchanged; a shift larger than 1000
        // would leave padding 0.
        const int64_t delay = resultInfo_.delay + shift;
        const int64_t padding = std::max<int64_t>(resultInfo_.padding - shift, 0);
        const std::string text =
            RewrittenSmpbText(fields.smpb.text, delay, padding, source_.samples);
        // An empty text means the value could not be rewritten; the result keeps the old bytes and
        // the field is listed as still describing the source.
        if (text.empty()) {
            receipt_.describesSource.push_back(fields.smpb.frame + ":iTunSMPB");
            return;
        }
        // An unchanged text needs no write, and smpbBytes_ stays empty, so Overlay changes nothing
        // later.
        if (text == fields.smpb.text) {
            return;
        }
        // Kept so that SameBytes expects these bytes instead of the source's at this offset when
        // comparing the ID3v2 tag.
        smpbOffset_ = fields.smpb.offset;
        smpbBytes_ = EncodeSmpbValue(fields.smpb, text);
        if (!result_.WriteAt(smpbBytes_.data(), smpbBytes_.size(), smpbOffset_)) {
            Fail(result_.LastError());
            return;
        }
        receipt_.rewritten.push_back("iTunSMPB");
        blocks_[tbId3v2] = "rewritten: iTunSMPB";
    }

    // count bytes at sourceAt of the source against the result at resultAt.
    bool SameBytes(int64_t sourceAt, int64_t resultAt, int64_t count, const char* what)
    {
        // Buffers hold at most one 64 KiB window; a count of 0 skips the loop and returns true.
        std::vector<char> a(std::min<std::size_t>(CheckWindow, static_cast<std::size_t>(count)));
        std::vector<char> b(a.size());
        for (int64_t done = 0; done < count && problem_.empty();) {
            const auto n = static_cast<std::size_t>(std::min<int64_t>(count - done, a.size()));
            if (sourceFile_.ReadAt(a.data(), n, sourceAt + done) != static_cast<int64_t>(n)) {
                Fail("cannot read the source's " + std::string(what) + " tag again");
                return false;
            }
            if (result_.ReadAt(b.data(), n, resultAt + done) != static_cast<int64_t>(n)) {
                Fail(std::string(what) + " tag cut short");
                return false;
            }
            // The source's piece is patched with the rewritten iTunSMPB before the compare, so
            // that the intended change is not reported as a difference.
            Overlay(resultAt + done, a);
            if (std::memcmp(a.data(), b.data(), n) != 0) {
                Fail(std::string(what) + " tag differs from the source's");
                return false;
            }
            done += static_cast<int64_t>(n);
        }
        return problem_.empty();
    }

    // The rewritten iTunSMPB bytes replace the source's where the piece at offset covers them.
    void Overlay(int64_t offset, std::vector<char>& piece) const
    {
        // Copies only the overlap of the piece [offset, end) with [smpbOffset_, smpbEnd). Example:
        // a piece at 0 of 65536 bytes and a value at 100 of 40 bytes replace bytes 100 to 139; an
        // empty smpbBytes_ gives an empty range.
        const int64_t end = offset + static_cast<int64_t>(piece.size());
        const int64_t smpbEnd = smpbOffset_ + static_cast<int64_t>(smpbBytes_.size());
        for (int64_t at = std::max(offset, smpbOffset_); at < std::min(end, smpbEnd); ++at) {
            piece[static_cast<std::size_t>(at - offset)] =
                smpbBytes_[static_cast<std::size_t>(at - smpbOffset_)];
        }
    }

    void CompareId3v2()
    {
        if (!problem_.empty() || source_.info.id3v2 <= 0) {
            return;
        }
        // The result's ID3v2 tag must be exactly the source's size before its bytes are compared
        // from offset 0.
        if (resultInfo_.id3v2 != source_.info.id3v2) {
            Fail("ID3v2 tag differs from the source's");
            return;
        }
        SameBytes(0, 0, source_.info.id3v2, "ID3v2");
    }

    // The tags after the audio are compared as the converter copies them (an APE tag without
    // MP3Gain's items), from where they must begin in the result to its end.
    void CompareTrailingTags()
    {
        if (!problem_.empty()) {
            return;
        }
        const int64_t sourceSize = sourceFile_.Size();
        TTrailingTags trailing;
        if (sourceSize < 0 ||
            !FindTrailingTags(sourceFile_, sourceSize, source_.info.audioStart, trailing)) {
            Fail(sourceFile_.LastError());
            return;
        }
        // copied counts the bytes CopyTrailingTag emits for each tag, fewer than the tag's size
        // for an APE tag that loses MP3Gain items. Their sum fixes where the tags must begin in
        // the result. Example: a 5000000-byte result with an ID3v1 of 128 bytes and an APE copy of
        // 200 bytes gives audioEnd_ 4999672.
        int64_t total = 0;
        std::vector<int64_t> copiedSizes;
        for (const TTrailingTag& tag : trailing.tags) {
            int64_t copied = 0;
            const TTagCopy read =
                CopyTrailingTag(sourceFile_, tag, CheckWindow, [&](const char*, std::size_t count) {
                    copied += static_cast<int64_t>(count);
                });
            // Any outcome other than tcCopied or tcReadFailed is reported as the source having
            // changed.
            if (read != tcCopied) {
                Fail(read == tcReadFailed ? sourceFile_.LastError()
                                          : "source file changed during conversion");
                return;
            }
            copiedSizes.push_back(copied);
            total += copied;
        }
        audioEnd_ = resultSize_ - total;
        // The tags must begin after the audio start; otherwise they would overlap the audio or run
        // past the file.
        if (audioEnd_ <= resultInfo_.audioStart) {
            Fail("tags at the end cut short");
            return;
        }
        int64_t cursor = audioEnd_;
        // Tags are compared in the source's order at consecutive offsets, starting from audioEnd_.
        for (std::size_t k = 0; k < trailing.tags.size() && problem_.empty(); ++k) {
            CompareTag(trailing.tags[k], copiedSizes[k], cursor);
            cursor += copiedSizes[k];
        }
    }

    void CompareTag(const TTrailingTag& tag, int64_t copiedSize, int64_t at)
    {
        const TTagBlock block = BlockOf(tag.kind);
        const char* name = TagBlockNames[block];
        // A second tag of the same kind keeps the status of the first; only "absent" turns into
        // "identical".
        if (blocks_[block] == "absent") {
            blocks_[block] = "identical";
        }
        // Tags other than APE are copied unchanged, so they are compared whole.
        if (tag.kind != ttApe) {
            SameBytes(tag.offset, at, tag.size, name);
            return;
        }
        std::vector<std::string> keys;
        if (ApeItemKeys(sourceFile_, tag, keys) != tcCopied) {
            Fail("cannot read the source's APEv2 tag again");
            return;
        }
        // Gain-change items are collected as removed. Peak items stay in the copy but were
        // measured on the old frames, so they are listed in describesSource.
        std::vector<std::string> removed;
        for (const std::string& key : keys) {
            if (IsApeGainChangeItem(key)) {
                removed.push_back(key);
            } else if (std::any_of(ApePeakKeys.begin(), ApePeakKeys.end(),
                                   [&](std::string_view peak) { return SameKey(key, peak); })) {
                receipt_.describesSource.push_back("APE:" + key);
            }
        }
        // When the copy kept every byte, nothing was left out, the bytes are compared directly,
        // and the slot stays "identical".
        if (copiedSize == tag.size) {
            SameBytes(tag.offset, at, tag.size, name);
            return;
        }
        // Left out on purpose: compare what the copy makes of the tag.
        std::vector<char> expected;
        (void)CopyTrailingTag(sourceFile_, tag, CheckWindow, [&](const char* data, std::size_t n) {
            expected.insert(expected.end(), data, data + n);
        });
        std::vector<char> got(expected.size());
        // The result must hold the full expected length at this offset, byte for byte.
        if (result_.ReadAt(got.data(), got.size(), at) != static_cast<int64_t>(got.size()) ||
            got != expected) {
            Fail("APEv2 tag differs from the source's");
            return;
        }
        // Only here, after the rewritten copy matched, are the removed keys reported as rewritten.
        receipt_.rewritten.insert(receipt_.rewritten.end(), removed.begin(), removed.end());
        blocks_[block] = "rewritten: " + Joined(removed);
    }

    // Every frame of the result through LAME's decoder, as a player would decode it.
    void DecodeAudio()
    {
        if (!problem_.empty()) {
            return;
        }
        // The scope collects the decoder's messages while the walk runs; any one message fails the
        // check below.
        TLameMessages messages;
        const TLameMessageScope reports(messages);
        TMp3Reader reader;
        if (!reader.Open(result_.Path())) {
            Fail(reader.LastError());
            return;
        }
        // The walk stops at audioEnd_, so trailing tags are never fed to the decoder.
        TFrameWalker walker(reader, resultInfo_.audioStart, audioEnd_, CheckWindow);
        TDecodeSession decoder;
        // The decoded PCM is discarded; only the decoder's sample count is used.
        const TFrameSink sink = [](const TDecodedFrame&) { return true; };
        std::vector<uint8_t> frame;
        TFrameHeader header;
        int64_t audioFrames = 0;
        int64_t samplesPerFrame = 0;
        int64_t mayDrop = 0;
        bool first = true;
        for (;;) {
            const TWalkStep step = walker.Next(frame, header);
            if (step == wsEnd) {
                break;
            }
            if (step != wsFrame) {
                Fail(step == wsReadError ? reader.LastError() : "its frames change or end early");
                return;
            }
            samplesPerFrame = header.samplesPerFrame;
            // A first frame that the decoder treats as a VBR header is still fed but not counted
            // as audio.
            if (!(first && IsDecoderVbrHeaderFrame(frame, header))) {
                ++audioFrames;
                // mayDrop becomes 1 when the first audio frame's main_data_begin is above 0: its
                // bit reservoir points before it, so the decoder may output nothing for that
                // frame.
                mayDrop += audioFrames == 1 && MainDataBegin(frame, header) > 0 ? 1 : 0;
            }
            first = false;
            if (!decoder.Feed(frame.data(), frame.size(), sink)) {
                Fail("decoder error at frame " + std::to_string(audioFrames));
                return;
            }
        }
        // The checks run in order: stray bytes, then decoder messages, then output short by more
        // than the frames mayDrop allows.
        if (walker.Resyncs() > 0) {
            Fail("bytes that are no frame between its frames");
        } else if (messages.Count() > 0) {
            Fail("decoder: " + messages.First());
        } else if (decoder.DecodedSamples() + mayDrop * samplesPerFrame <
                   audioFrames * samplesPerFrame) {
            Fail("the decoder stopped before its last frame");
        }
        // Samples = audio frames × samples per frame − delay − padding, using the last frame's
        // samplesPerFrame. Example: 100 frames × 1152 = 115200, minus delay 576 and padding 624,
        // gives 114000, which must equal source_.samples.
        resultSamples_ = audioFrames * samplesPerFrame - resultInfo_.delay - resultInfo_.padding;
        if (problem_.empty() && resultSamples_ != source_.samples) {
            Fail("it holds " + std::to_string(resultSamples_) + " samples, the source " +
                 std::to_string(source_.samples));
        }
    }

    const TCheckedSource& source_;
    platform::TFile& result_;
    TConvertResult& receipt_;
    platform::TFile sourceFile_;
    TMp3Info resultInfo_;
    int64_t resultSize_ = 0;
    // Offset in the result where the trailing tags begin; it is the end of the frame walk.
    int64_t audioEnd_ = 0;
    int64_t resultSamples_ = 0;
    // Where the rewritten iTunSMPB bytes sit in both files; these bytes are empty when nothing was
    // rewritten.
    int64_t smpbOffset_ = 0;
    std::string smpbBytes_;
    // One status per entry of TagBlockNames, copied into the receipt's tags.
    std::array<std::string, TagBlockNames.size()> blocks_;
    std::string problem_;
};

} // namespace

// A fresh check per call, so no state carries over from one result to the next, and the source is
// opened anew each time.
std::string FinishAndCheckResult(const TCheckedSource& source, platform::TFile& result,
                                 TConvertResult& receipt)
{
    return TResultCheck(source, result, receipt).Run();
}

// The mutex keeps a running check from calling a function while it is being replaced.
void SetResultSpoiler(TResultSpoiler newSpoiler)
{
    std::lock_guard<std::mutex> lock(spoilerMutex);
    spoiler = std::move(newSpoiler);
}
