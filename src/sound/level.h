// The level of a render: the gain that brings a measured loudness to its target, and a
// look-ahead true-peak limiter for the peaks that gain would push over the ceiling. Plain
// arithmetic on interleaved stereo float frames, no synthesizer and no file: the sound module
// runs it on its render, the unit tests on signals they make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovra {

// Decibels and linear factors.
double decibelsToFactor(double decibels);
double factorToDecibels(double factor);  // -infinity for 0

// The gain of a render: target minus measured loudness, in dB. A loudness that could not be
// measured (a silent or very short piece: -infinity) gets no gain; a very quiet one at most
// kMaxGainDb, so that a near-silence is not raised into noise.
constexpr double kMaxGainDb = 40.0;
double gainForLoudness(double measuredLufs, double targetLufs);

// The limiter's ceiling lies this far below the requested one: its peak estimate and the
// 16-bit rounding after it may each miss a true-peak meter's reading by a little.
constexpr double kLimiterMarginDb = 0.5;

// Streams interleaved stereo frames through a gain and a true-peak limiter. Each frame's peak
// is estimated between the samples too (four times oversampled), and where it would pass the
// ceiling the gain comes down smoothly before it (a few milliseconds of look-ahead) and recovers
// slowly after it. The output is the input delayed inside and given back frame for frame:
// push() hands out as many frames as have passed through, finish() the rest, so the number of
// frames out equals the number in and they line up with them. Memory is fixed, whatever the
// length.
class PeakLimiter {
 public:
  // ceiling: the highest true-peak level allowed, as a linear factor of full scale.
  PeakLimiter(double gain, double ceiling, int sampleRate);

  // Appends to `out` the frames that have come through.
  void push(const float* frames, size_t count, std::vector<float>& out);
  // Appends the frames still inside.
  void finish(std::vector<float>& out);

  // The deepest gain reduction so far, in dB (0 when it never acted; otherwise negative).
  double deepestReductionDb() const { return factorToDecibels(lowest_); }

  // How many frames the output lags inside.
  size_t delay() const { return delay_; }

 private:
  void step(float left, float right, std::vector<float>& out);

  static constexpr int kHalfTaps = 8;  // the interpolation looks this many frames either side
  static constexpr int kPhases = 4;
  double gain_;
  double ceiling_;
  size_t window_;   // the attack, in frames
  size_t spread_;   // the hold either side of a peak (the interpolation's span)
  size_t delay_;    // frames between in and out
  double release_;  // per-frame recovery towards unity
  float taps_[kPhases - 1][2 * kHalfTaps];

  uint64_t in_ = 0;       // frames pushed
  uint64_t stepped_ = 0;  // frames through the pipeline, the silence after the last included
  uint64_t out_ = 0;      // frames given out
  // The last 2 * kHalfTaps gained frames, for the estimate.
  std::vector<float> history_;
  // The gained frames waiting to go out.
  std::vector<float> delayLine_;
  // The gain each frame needs, and the running minimum over the window around it (a monotonic
  // queue of frame numbers).
  std::vector<double> needed_;
  std::vector<uint64_t> queue_;
  size_t queueHead_ = 0, queueSize_ = 0;
  // The minima over the attack window, averaged: the smooth gain curve.
  std::vector<double> minima_;
  double minimaSum_ = 0;
  double current_ = 1;  // the gain given to the last frame out
  double lowest_ = 1;
};

}  // namespace tovra
