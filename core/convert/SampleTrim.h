// Which decoded samples belong to the song. LAME's decoder puts its own 529 samples in front of
// the source encoder's delay and decodes the encoder's padding at the end; when the source's LAME
// tag gives delay and padding, exactly the song's samples pass, so that the result is as long as
// the source, to the sample (gapless albums stay gapless). Without them every decoded sample
// passes.
#pragma once

#include <functional>
#include <vector>

// Receives a run of count samples per channel that belong to the song; false stops the push.
using TSampleSink = std::function<bool(const short* left, const short* right, int count)>;

class TSampleTrim
{
public:
    // The delay and padding the decoder reported with its first samples (negative: unknown).
    void Decide(int delay, int padding);
    bool Decided() const { return decided_; }

    // Passes on what of count decoded samples belongs to the song, in order. The last samples
    // are held back until more arrive, since the padding to drop is at the very end.
    bool Push(const short* left, const short* right, int count, const TSampleSink& sink);

    // Samples of the song the decoder still holds after the last frame: when the padding is
    // shorter than the decoder's delay, the song's end comes out only with a further frame.
    int TailMissing() const { return tailMissing_; }
    // Passes at most TailMissing() samples of a frame decoded only to push the song's end out.
    bool PushTail(const short* left, const short* right, int count, const TSampleSink& sink);

private:
    // Drops what is left of the start-up skip from the front of the samples; returns how many.
    int Skip(const short*& left, const short*& right, int& count);

    bool decided_ = false;
    int skip_ = 0;
    int holdBack_ = 0;
    int tailMissing_ = 0;
    std::vector<short> heldLeft_;
    std::vector<short> heldRight_;
};

// The delay of LAME's decoder, in samples, before the source encoder's own delay.
constexpr int DecoderDelaySamples = 529;
