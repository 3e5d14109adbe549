#include "core/convert/FrameWalk.h"

#include <algorithm>
#include <cstring>

TFrameWalker::TFrameWalker(TMp3Reader& reader, int64_t start, int64_t end, size_t window)
    : reader_(reader), end_(end), position_(start)
{
    // Frames are read one after the other: let the reader fetch big blocks ahead.
    reader_.StreamFrom(window);
}

bool TFrameWalker::SameStream(const TFrameHeader& header) const
{
    return header.sampleRate == first_.sampleRate && header.channels == first_.channels;
}

bool TFrameWalker::FrameAt(int64_t offset, TFrameHeader& header, bool& changed)
{
    changed = false;
    if (!ReadFrameHeaderAt(reader_, offset, header) || offset + header.frameLength > end_) {
        return false;
    }
    if (!haveFirst_ || SameStream(header)) {
        return true;
    }
    // A stream joined from parts changes for good; one damaged header does not. The frame after
    // a changed one must agree with it (or the audio end there) before the change counts.
    const int64_t next = offset + header.frameLength;
    TFrameHeader following;
    const bool confirmed = next >= end_ || (ReadFrameHeaderAt(reader_, next, following) &&
                                            following.sampleRate == header.sampleRate &&
                                            following.channels == header.channels);
    changed = confirmed;
    return confirmed;
}

bool TFrameWalker::Resync(int64_t offset, int64_t& found)
{
    // Each search looks through one window; the last 4 bytes of a window are looked at again
    // by the next, which starts there. Linear in the bytes skipped, runs of zeros included.
    for (int64_t from = offset; end_ - from >= 4; from += FrameSearchWindow - 4) {
        const int64_t window = std::min(FrameSearchWindow, end_ - from);
        TFrameHeader header;
        if (FindFrame(reader_, from, window, end_, found, header)) {
            return true;
        }
        if (window < FrameSearchWindow) {
            break;
        }
    }
    return false;
}

TWalkStep TFrameWalker::ReadState(int64_t offset, int64_t count)
{
    uint8_t probe[4];
    const int64_t got = reader_.ReadAt(probe, static_cast<size_t>(count), offset);
    if (got < 0) {
        return wsReadError;
    }
    return got < count ? wsShort : wsFrame;
}

TWalkStep TFrameWalker::Next(std::vector<uint8_t>& frame, TFrameHeader& header)
{
    bool changed = false;
    for (;;) {
        if (end_ - position_ < 4) {
            skipped_ += end_ - position_;
            position_ = end_;
            return wsEnd;
        }
        // A header that cannot be read is a fault of the file, not junk to skip.
        const TWalkStep state = ReadState(position_, 4);
        if (state != wsFrame) {
            return state;
        }
        if (FrameAt(position_, header, changed)) {
            break;
        }
        int64_t found = end_;
        const bool more = Resync(position_ + 1, found);
        skipped_ += found - position_;
        ++resyncs_;
        position_ = found;
        if (!more) {
            // The search reads quietly; the last byte of the audio tells a fault from junk.
            const TWalkStep last = ReadState(end_ - 1, 1);
            return last == wsFrame ? wsEnd : last;
        }
    }
    if (changed) {
        return wsChange;
    }
    frame.resize(static_cast<size_t>(header.frameLength));
    const int64_t got = reader_.ReadAt(frame.data(), frame.size(), position_);
    if (got != header.frameLength) {
        return got < 0 ? wsReadError : wsShort;
    }
    if (!haveFirst_) {
        first_ = header;
        haveFirst_ = true;
    }
    position_ += header.frameLength;
    ++frames_;
    return wsFrame;
}

bool IsDecoderVbrHeaderFrame(const std::vector<uint8_t>& frame, const TFrameHeader& header)
{
    const auto at = static_cast<size_t>(4 + SideInfoLength(header));
    return frame.size() >= at + 4 && (std::memcmp(frame.data() + at, "Xing", 4) == 0 ||
                                      std::memcmp(frame.data() + at, "Info", 4) == 0);
}

int32_t MainDataBegin(const std::vector<uint8_t>& frame, const TFrameHeader& header)
{
    const size_t at = header.hasCrc ? 6 : 4;
    if (frame.size() < at + 2) {
        return 0;
    }
    // MPEG-1: 9 bits; MPEG-2 and 2.5: 8 bits, at the start of the side information.
    if (header.version == 1) {
        return frame[at] << 1 | frame[at + 1] >> 7;
    }
    return frame[at];
}
