#include "core/convert/EncodeSession.h"

#include "core/analysis/Mp3Frame.h"
#include "core/lame/LameMessages.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// LAME's decoder answers 0 ("needs more input") not only when its buffer is empty but also while
// whole frames still wait in it: after the first header, after the frame that carries a VBR
// header, at block boundaries. Asked again with no new input it moves on. Only this many zero
// answers in a row mean that nothing is left.
constexpr int DrainZeroAnswers = 8;

// LAME's VBR modes as lame_set_VBR takes them.
constexpr int VbrModeAbr = 3;  // vbr_abr
constexpr int VbrModeMtrh = 4; // vbr_mtrh, LAME's default VBR mode

} // namespace

TDecodeSession::TDecodeSession()
{
    hip_ = LameDecoderInit();
    if (hip_ == nullptr) {
        throw std::runtime_error("cannot initialize decoder");
    }
}

TDecodeSession::~TDecodeSession()
{
    if (hip_ != nullptr) {
        LameDecoderExit(hip_);
    }
}

bool TDecodeSession::Deliver(int count, const TFrameSink& sink)
{
    decoded_ += count;
    TDecodedFrame frame;
    frame.left = left_.data();
    frame.right = right_.data();
    frame.count = count;
    frame.header = &header_;
    frame.delay = delay_;
    frame.padding = padding_;
    return sink(frame);
}

bool TDecodeSession::Feed(unsigned char* input, std::size_t length, const TFrameSink& sink)
{
    int r =
        LameDecode(hip_, input, length, left_.data(), right_.data(), &header_, &delay_, &padding_);
    int zeroAnswers = 0;
    while (zeroAnswers < DrainZeroAnswers) {
        if (r < 0) {
            return false;
        }
        if (r > 0) {
            zeroAnswers = 0;
            if (!Deliver(r, sink)) {
                return false;
            }
        } else {
            ++zeroAnswers;
        }
        r = LameDecode(hip_, input, 0, left_.data(), right_.data(), &header_, &delay_, &padding_);
    }
    return true;
}

bool TDecodeSession::FeedSilentFrame(const TFrameSink& sink)
{
    // Version bits and sample-rate index of the stream's rate, as a frame header gives them.
    struct TRateRow
    {
        int rate;
        uint32_t versionBits;
        uint32_t rateIndex;
    };
    constexpr std::array<TRateRow, 9> Rates = {{{44100, 3, 0},
                                                {48000, 3, 1},
                                                {32000, 3, 2},
                                                {22050, 2, 0},
                                                {24000, 2, 1},
                                                {16000, 2, 2},
                                                {11025, 0, 0},
                                                {12000, 0, 1},
                                                {8000, 0, 2}}};
    const auto row = std::find_if(Rates.begin(), Rates.end(),
                                  [&](const TRateRow& r) { return r.rate == header_.samplerate; });
    if (row == Rates.end()) {
        return false;
    }
    // Layer III, no CRC, bitrate index 9, no padding slot, the stream's channel mode; a body of
    // zeros is side information that asks for no main data and decodes to silence.
    const uint32_t word = 0xFFE00000u | row->versionBits << 19 | 1u << 17 | 1u << 16 | 9u << 12 |
                          row->rateIndex << 10 | static_cast<uint32_t>(header_.mode & 3) << 6 |
                          static_cast<uint32_t>(header_.mode_ext & 3) << 4;
    TFrameHeader parsed;
    if (!ParseFrameHeader(word, parsed)) {
        return false;
    }
    std::vector<unsigned char> frame(static_cast<std::size_t>(parsed.frameLength), 0);
    for (std::size_t i = 0; i < 4; ++i) {
        frame[i] = static_cast<unsigned char>(word >> (24 - 8 * i));
    }
    return Feed(frame.data(), frame.size(), sink);
}

TEncodeSession::~TEncodeSession()
{
    if (gfp_ != nullptr) {
        Lame().lame_close(gfp_);
    }
}

bool TEncodeSession::Start(int sampleRate, int channels, const TConvertOptions& options)
{
    const TLameApi& lame = Lame();
    gfp_ = lame.lame_init();
    if (gfp_ == nullptr) {
        return false;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    // No resampling: the stream keeps its rate and channel count.
    lame.lame_set_in_samplerate(gfp_, sampleRate);
    lame.lame_set_out_samplerate(gfp_, sampleRate);
    lame.lame_set_num_channels(gfp_, channels);
    lame.lame_set_quality(gfp_, options.algoQuality);
    if (options.encodeMode == emVBR) {
        lame.lame_set_VBR(gfp_, static_cast<vbr_mode>(VbrModeMtrh));
        lame.lame_set_VBR_q(gfp_, options.vbrQuality);
    } else {
        lame.lame_set_VBR(gfp_, static_cast<vbr_mode>(VbrModeAbr));
        lame.lame_set_VBR_mean_bitrate_kbps(gfp_, options.abrKbps);
    }
    // The encoder reserves its first frame for the LAME tag, written over it at the end.
    lame.lame_set_bWriteVbrTag(gfp_, 1);
    // The source's own tags are copied byte for byte instead.
    lame.lame_set_write_id3tag_automatic(gfp_, 0);
    // Set before lame_init_params, which hands them to the encoder's working state.
    InstallEncoderReports(gfp_);
    return lame.lame_init_params(gfp_) >= 0;
}

int TEncodeSession::Encode(const short* left, const short* right, int count, unsigned char* output,
                           std::size_t outputSize)
{
    return Lame().lame_encode_buffer(gfp_, left, right, count, output,
                                     static_cast<int>(outputSize));
}

int TEncodeSession::Flush(unsigned char* output, std::size_t outputSize)
{
    return Lame().lame_encode_flush(gfp_, output, static_cast<int>(outputSize));
}

std::size_t TEncodeSession::TagFrame(unsigned char* output, std::size_t outputSize)
{
    return Lame().lame_get_lametag_frame(gfp_, output, outputSize);
}

int64_t SavingLimit(int64_t sourceSize, int32_t minSavingPercent)
{
    return sourceSize * (100 - static_cast<int64_t>(minSavingPercent)) / 100;
}
