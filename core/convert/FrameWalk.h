// The converter's own walk over a source's MPEG frames, from the analysed first frame to the end
// of the audio: whole frames in order for the decoder, bytes that are no frame (junk, runs of
// zeros, damage) skipped with a linear search, and a change of sample rate or channel count seen
// in the headers. LAME's decoder never has to find frames itself: its own search is quadratic on
// long runs of zeros and can lock onto false headers.
#pragma once

#include "core/analysis/Mp3Frame.h"
#include "core/analysis/Mp3Reader.h"

#include <cstdint>
#include <vector>

enum TWalkStep : int32_t
{
    wsFrame,    // a whole frame is in the buffer
    wsEnd,      // no frame before the end of the audio
    wsChange,   // the next frame's sample rate or channel count differs from the first frame's
    wsShort,    // the file ended before the audio did: it shrank
    wsReadError // a read failed; the reader's LastError() says why
};

class TFrameWalker
{
public:
    // The first frame at start (the analysis found it); the audio ends at end. Frames are read
    // through a window of window bytes, refilled from the frame that would cross its end; a
    // search over bytes that are no frame holds one search window more.
    TFrameWalker(TMp3Reader& reader, int64_t start, int64_t end, size_t window);

    // Reads the next whole frame into frame; header describes it.
    TWalkStep Next(std::vector<uint8_t>& frame, TFrameHeader& header);

    // Where the walk stands: the offset after the last frame, or of the bytes skipped last.
    int64_t Position() const { return position_; }
    int64_t Frames() const { return frames_; }
    // Places where bytes that are no frame were skipped, and how many bytes in all.
    int32_t Resyncs() const { return resyncs_; }
    int64_t SkippedBytes() const { return skipped_; }

private:
    // wsFrame when count bytes can be read at offset, else what keeps them.
    TWalkStep ReadState(int64_t offset, int64_t count);
    bool SameStream(const TFrameHeader& header) const;
    // The frame at offset when its header is valid and it fits before the end; a frame of
    // another rate or channel count only when the frame after it agrees with it.
    bool FrameAt(int64_t offset, TFrameHeader& header, bool& changed);
    // The next frame after offset whose following header is valid too; false when none is left.
    bool Resync(int64_t offset, int64_t& found);

    TMp3Reader& reader_;
    const int64_t end_;
    int64_t position_;
    TFrameHeader first_;
    bool haveFirst_ = false;
    int64_t frames_ = 0;
    int32_t resyncs_ = 0;
    int64_t skipped_ = 0;
};

// True when LAME's decoder takes the frame for a Xing/Info header and yields no samples for it:
// the identifier sits after the header and the side information (it looks only there, also in a
// CRC-protected frame, where LAME writes it).
bool IsDecoderVbrHeaderFrame(const std::vector<uint8_t>& frame, const TFrameHeader& header);

// The bit reservoir's back pointer of a frame: how many bytes of earlier frames its audio uses.
int32_t MainDataBegin(const std::vector<uint8_t>& frame, const TFrameHeader& header);
