/*
 * Decide turns the delay and padding of the source's LAME tag into three counts: samples to drop
 * at the start, samples to keep back at the end and samples still inside the decoder. Push drops
 * the start and keeps the last holdBack_ samples in heldLeft_ and heldRight_, so the padding never
 * reaches the sink. PushTail takes the song's last samples from one extra frame. Until Decide is
 * given known values, all counts are zero and every sample passes.
 */
#include "core/convert/SampleTrim.h"

#include <algorithm>

void TSampleTrim::Decide(int delay, int padding)
{
    decided_ = true;
    // Unknown values leave all counts at zero, so every sample passes.
    if (delay < 0 || padding < 0) {
        return;
    }
    // Example: delay 576, padding 1152 gives skip 1105, holdBack 623, tailMissing 0; with padding
    // 300, holdBack is 0 and tailMissing is 229.
    skip_ = delay + DecoderDelaySamples;
    holdBack_ = std::max(0, padding - DecoderDelaySamples);
    tailMissing_ = std::max(0, DecoderDelaySamples - padding);
}

int TSampleTrim::Skip(const short*& left, const short*& right, int& count)
{
    const int skipped = std::min(skip_, count);
    skip_ -= skipped;
    left += skipped;
    right += skipped;
    count -= skipped;
    return skipped;
}

bool TSampleTrim::Push(const short* left, const short* right, int count, const TSampleSink& sink)
{
    Skip(left, right, count);
    if (count <= 0) {
        return true;
    }
    if (holdBack_ == 0) {
        return sink(left, right, count);
    }
    heldLeft_.insert(heldLeft_.end(), left, left + count);
    heldRight_.insert(heldRight_.end(), right, right + count);
    const auto held = static_cast<int>(heldLeft_.size());
    if (held <= holdBack_) {
        return true;
    }
    // Example: holdBack 623 and 1000 held samples, so 377 pass and 623 stay; the samples still
    // held when decoding ends are the padding and are never sent.
    const int ready = held - holdBack_;
    if (!sink(heldLeft_.data(), heldRight_.data(), ready)) {
        return false;
    }
    heldLeft_.erase(heldLeft_.begin(), heldLeft_.begin() + ready);
    heldRight_.erase(heldRight_.begin(), heldRight_.begin() + ready);
    return true;
}

bool TSampleTrim::PushTail(const short* left, const short* right, int count,
                           const TSampleSink& sink)
{
    // The song's end lies tailMissing_ samples into this frame; a song shorter than the start-up
    // skip even begins in it.
    const int skipped = Skip(left, right, count);
    const int take = std::min(count, tailMissing_ - skipped);
    // Cleared so that a second tail frame passes nothing.
    tailMissing_ = 0;
    if (take <= 0) {
        return true;
    }
    return sink(left, right, take);
}
