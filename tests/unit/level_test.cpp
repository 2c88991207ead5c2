// The level of a render: the gain for a measured loudness, and the true-peak limiter on signals
// made here (its output checked at the samples and between them, with a finer interpolation
// than its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "sound/level.h"

namespace tovra {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;

std::vector<float> run(PeakLimiter& limiter, const std::vector<float>& in, size_t block) {
  std::vector<float> out;
  for (size_t at = 0; at < in.size() / 2; at += block) {
    const size_t count = std::min(block, in.size() / 2 - at);
    limiter.push(in.data() + 2 * at, count, out);
  }
  limiter.finish(out);
  return out;
}

// The highest level of a channel between its samples: eight points between each two, by a
// windowed-sinc interpolation twice as long as the limiter's.
double truePeak(const std::vector<float>& frames, int channel) {
  const int frameCount = static_cast<int>(frames.size() / 2);
  double peak = 0;
  for (int i = 0; i < frameCount; ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(frames[2 * i + channel])));
    for (int k = 1; k < 8; ++k) {
      const double at = i + k / 8.0;
      double value = 0;
      for (int t = i - 15; t <= i + 16; ++t) {
        if (t < 0 || t >= frameCount) continue;
        const double u = at - t;
        const double window = 0.5 * (1 + std::cos(kPi * u / 16));
        value += frames[2 * t + channel] * std::sin(kPi * u) / (kPi * u) * window;
      }
      peak = std::max(peak, std::fabs(value));
    }
  }
  return peak;
}

TEST(Level, GainBringsTheLoudnessToTheTarget) {
  EXPECT_DOUBLE_EQ(gainForLoudness(-25.0, -16.0), 9.0);
  EXPECT_DOUBLE_EQ(gainForLoudness(-10.0, -16.0), -6.0);
  EXPECT_DOUBLE_EQ(gainForLoudness(-90.0, -16.0), kMaxGainDb);  // a near-silence is not raised into noise
  EXPECT_DOUBLE_EQ(gainForLoudness(-std::numeric_limits<double>::infinity(), -16.0), 0.0);
  EXPECT_NEAR(decibelsToFactor(-6.0205999), 0.5, 1e-6);
  EXPECT_NEAR(factorToDecibels(0.5), -6.0206, 1e-4);
}

TEST(Level, BelowTheCeilingOnlyTheGainActsAndEveryFrameKeepsItsPlace) {
  // A quiet stereo signal with a click in it: the output is the input times the gain, frame for
  // frame, whatever the block sizes.
  std::vector<float> in(2 * 10000);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    in[2 * i] = static_cast<float>(0.1 * std::sin(i * 0.01));
    in[2 * i + 1] = static_cast<float>(0.05 * std::cos(i * 0.02));
  }
  in[2 * 5000] = 0.2f;
  for (size_t block : {size_t{1}, size_t{100}, size_t{4096}, size_t{20000}}) {
    PeakLimiter limiter(2.0, 0.9, kRate);
    const std::vector<float> out = run(limiter, in, block);
    ASSERT_EQ(out.size(), in.size()) << block;
    for (size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(out[i], 2.0f * in[i]) << block << " at " << i;
    EXPECT_EQ(limiter.deepestReductionDb(), 0.0);
  }
}

TEST(Level, PeaksOverTheCeilingComeDownBetweenTheSamplesToo) {
  struct Case {
    const char* what;
    double frequency;  // of a tone burst, in cycles a frame
    double phase;
    double amplitude;
  };
  // A quarter of the sample rate at 45 degrees: the samples read 0.707 of a peak that lies
  // between them.
  for (const Case c : {Case{"low tone", 0.01, 0.0, 1.5}, Case{"quarter rate between samples", 0.25, kPi / 4, 1.2},
                       Case{"single click", 0, 0, 3.0}}) {
    std::vector<float> in(2 * 20000, 0.0f);
    for (int i = 5000; i < 15000; ++i) {
      const double v = c.frequency > 0 ? c.amplitude * std::sin(2 * kPi * c.frequency * i + c.phase)
                                       : (i == 10000 ? c.amplitude : 0.0);
      in[2 * i] = static_cast<float>(v);
      in[2 * i + 1] = static_cast<float>(-0.5 * v);
    }
    const double ceiling = 0.8;
    PeakLimiter limiter(1.0, ceiling, kRate);
    const std::vector<float> out = run(limiter, in, 4096);
    ASSERT_EQ(out.size(), in.size()) << c.what;
    EXPECT_LE(truePeak(out, 0), ceiling * 1.02) << c.what;
    EXPECT_LE(truePeak(out, 1), ceiling * 1.02) << c.what;
    EXPECT_LT(limiter.deepestReductionDb(), -0.5) << c.what;
    // Well before the burst nothing changes; the release brings the gain back after it.
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(out[2 * i], in[2 * i]) << c.what;
  }
}

}  // namespace
}  // namespace tovra
