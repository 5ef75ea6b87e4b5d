// The frames of the leader sent before a list and of the trailer sent after
// it: black with silence, or colour bars with a 1 kHz tone, as whole DV
// frames of the list's system, made in memory with FFmpeg's DV encoder.
//
// The picture:
// - Black: Y 16, Cb and Cr 128.
// - Bars: eight vertical stripes of equal width, white, yellow, cyan,
//   green, magenta, red, blue, black, in BT.601 values. The colours are 75 %
//   bars; the white stripe is 100 % in 625/50 (the EBU 100/0/75/0 bars) and
//   75 % in 525/60 (the 75 % bars of that system, without set-up).
//
// The sound, 16-bit stereo at the list's rate: digital silence with black,
// a 1 kHz sine on both channels with the bars, at -18 dBFS in 625/50 and
// -20 dBFS in 525/60 (0 dBFS is a sine whose peaks reach full scale).
//
// The audio samples of a frame and the length of the cycle:
// - 625/50: 1920, 1764 or 1280 samples in every frame (48, 44.1, 32 kHz),
//   which is 40 periods of the tone, so the cycle is one frame.
// - 525/60 at 48 kHz: 1600, 1602, 1602, 1602, 1602 samples, the pattern
//   FFmpeg's DV muxer writes. Five frames hold 8008 samples, 166.83 periods;
//   thirty frames hold 48048 samples, 1001 periods: the bars' cycle is 30
//   frames, black's the five of the pattern.
// - 525/60 at 32 kHz: 16016 samples every 15 frames, spread evenly (1067 or
//   1068 a frame); the bars' cycle is 30 frames, 32032 samples, 1001 periods.
// - 525/60 at 44.1 kHz has no short exact cycle (1471.47 samples a frame;
//   an exact one would take 300 frames). Every frame holds 1470 samples
//   instead, 0.1 % fewer than the rate asks, so that three frames are exactly
//   100 periods: the bars' cycle is 3 frames, black's one. A deck takes a
//   count that varies from the nominal one as it does from a camcorder whose
//   sound clock is not tied to its picture.
// Every frame's audio pack gives its own sample count, so each frame is
// valid on its own; the tone runs on without a jump when the cycle repeats.
//
// The picture comes from libavcodec's DV encoder, which lays out the whole
// frame with its audio blocks empty; the sound is laid into those blocks
// here, with the packs FFmpeg's DV muxer writes. The muxer itself is not
// used: FFmpeg 5.1's refuses 525/60 at 44.1 and 32 kHz ("Can't initialize
// DV format"), and one route for all cases is simpler to trust. The frames
// carry no time code and no recording date (the deck records its own).
#pragma once

#include <QString>

#include <vector>

namespace leader {

enum class Picture { Black, Bars };  // Bars come with a 1 kHz tone; Black is silent

struct Frames {
    // Whole DV frames of the system (144000 bytes 625/50, 120000 bytes 525/60), to be sent in
    // this order and then again from the first: the tone runs on across the repeat with no jump.
    std::vector<std::vector<unsigned char>> frames;
    QString error;  // why no frames could be made (empty when there are frames)
};

// sampleRate: the list's (48000, 44100 or 32000; anything else is taken as 48000).
Frames make(Picture picture, bool pal, int sampleRate);

}  // namespace leader
