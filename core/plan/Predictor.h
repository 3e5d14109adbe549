// The prediction of one song's conversion: a few short slices of its audio decoded and encoded
// for real with the settings in force, their bytes per second of audio extrapolated to the whole
// song, plus the tags the conversion copies and LAME's tag frame. A table of bitrates is not close
// enough: the size of a VBR result depends on the music by a factor of three. Needs the LAME
// library loaded.
#pragma once

#include "core/analysis/Mp3Info.h"
#include "core/convert/ConvertTypes.h"

#include <cstdint>
#include <string>

// How a song is sampled. Slices lie at even steps through the audio (eight: at 1/16, 3/16, ...,
// 15/16), each decoded from a little earlier so that the bit reservoir and the decoder's overlap
// are right when the slice begins, and encoded after a lead-in so that the encoder is past its
// start. Many short slices rather than a few long ones: songs change along their length (a quiet
// intro, a break), and a slice that misses a part misjudges a third of the song, not an eighth.
struct TSlicePlan
{
    int32_t slices = 8;
    double sliceSeconds = 1.0;
    // Decoded before each slice and thrown away (the reservoir reaches back up to 511 bytes, the
    // decoder's overlap one frame).
    int32_t leadFrames = 4;
    // Encoded before each slice's bytes are counted: the encoder's own delay and its first
    // frames, whose sizes say nothing about the music.
    double encoderLeadSeconds = 0.3;
    // A song this short is encoded whole: the slices would cost nearly as much.
    double wholeBelowSeconds = 12.0;
};

struct TPrediction
{
    bool valid = false;
    std::string error; // a short phrase when not valid
    std::string key;   // PlanKey of the options it was made with
    int64_t size = 0;  // bytes of the result: audio, LAME tag frame and the copied tags
    // Seconds converting the song takes in one job: decoding the source, encoding, and decoding
    // the result once more for its check, at the speeds measured on the slices.
    double seconds = 0;
    // What the prediction cost: seconds of audio decoded, and wall seconds spent.
    double sampledSeconds = 0;
    double elapsed = 0;
    bool whole = false; // encoded whole, not sampled
};

// Never throws; a file that cannot be read or decoded comes back not valid with the reason. info
// is the song's analysis (its audio start and end, duration, ID3v2 size).
TPrediction PredictConversion(const std::string& fileName, const TMp3Info& info,
                              const TConvertOptions& options, const TSlicePlan& plan = {});
