// The fields of an ID3v2 tag that describe the audio after it rather than the song: iTunSMPB
// (encoder delay, padding and length, by which Apple's players trim for gapless playback), which a
// conversion rewrites for the new frames, and those it keeps as they are though they now describe
// the source (ReplayGain peaks, MP3Gain's undo data, a length, encoder settings). Frames are
// found by walking their headers through small reads; no tag is held whole.
#pragma once

#include "core/platform/Platform.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where an iTunSMPB value stands in a file, as its text and its bytes.
struct TSmpbField
{
    bool found = false;
    std::string frame;      // "COMM" or "TXXX", the frame that holds it
    int64_t offset = 0;     // of the value's first byte (after a byte-order mark)
    int64_t size = 0;       // bytes of the value
    bool wide = false;      // UTF-16: two bytes per character
    bool bigEndian = false; // of a wide value
    std::string text;       // the value's characters (ASCII when it is one we can rewrite)
};

struct TId3v2Fields
{
    // The frames could be walked: a tag of version 2.2 to 2.4 without unsynchronisation of the
    // whole tag. Otherwise nothing else here is filled in.
    bool walked = false;
    TSmpbField smpb;
    // The value of a TLEN frame in milliseconds, -1 when there is none or it is no number.
    int64_t tlenMs = -1;
    // Fields that describe the audio of the file they came from ("TXXX:replaygain_track_peak",
    // "TSSE", "COMM:iTunSMPB" when it cannot be rewritten), in file order; TLEN is left to the
    // caller, who knows the new length.
    std::vector<std::string> describesAudio;
};

// Walks the frames of the ID3v2 tag of tagSize bytes at the start of file. False with the file's
// reason in LastError() when a read fails.
bool ReadId3v2Fields(platform::TFile& file, int64_t tagSize, TId3v2Fields& fields);

// The iTunSMPB text with its delay, padding and length fields set to the given values, each in
// the width of the field it replaces and in its letter case; empty when the text is not of that
// form or a value does not fit.
std::string RewrittenSmpbText(std::string_view text, int64_t delay, int64_t padding,
                              int64_t samples);

// The iTunSMPB delay and padding fields of a text, -1 each when the text is not of that form.
void ReadSmpbNumbers(std::string_view text, int64_t& delay, int64_t& padding, int64_t& samples);

// The bytes of a value in the field's encoding: ASCII text as it is, or two bytes per character.
std::string EncodeSmpbValue(const TSmpbField& field, std::string_view text);
