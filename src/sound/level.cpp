// The gain of a render and the true-peak limiter (level.h).
//
// The limiter, frame by frame: the gained frame's peak is estimated at the frame and at three
// points between it and the next (a windowed-sinc interpolation over eight frames either side);
// the gain it needs is ceiling / peak where the peak is over the ceiling, else 1. The gain curve
// applied is the minimum of the needed gains over the attack window and the interpolation's span
// around each frame, averaged over the attack window: so the curve is at or below every needed
// gain near a peak and ramps down smoothly before it. After a peak the gain recovers
// exponentially, never above that curve.
#include "sound/level.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovra {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAttackSeconds = 0.005;
constexpr double kReleaseSeconds = 0.08;

}  // namespace

double decibelsToFactor(double decibels) { return std::pow(10.0, decibels / 20.0); }

double factorToDecibels(double factor) {
  return factor > 0 ? 20.0 * std::log10(factor) : -std::numeric_limits<double>::infinity();
}

double gainForLoudness(double measuredLufs, double targetLufs) {
  if (!std::isfinite(measuredLufs) || !std::isfinite(targetLufs)) return 0;
  return std::min(targetLufs - measuredLufs, kMaxGainDb);
}

PeakLimiter::PeakLimiter(double gain, double ceiling, int sampleRate) : gain_(gain), ceiling_(ceiling) {
  window_ = std::max<size_t>(1, static_cast<size_t>(std::lround(kAttackSeconds * sampleRate)));
  spread_ = kHalfTaps;
  delay_ = kHalfTaps + window_ - 1 + spread_;
  release_ = 1.0 - std::exp(-1.0 / (kReleaseSeconds * sampleRate));
  for (int phase = 1; phase < kPhases; ++phase) {
    const double fraction = static_cast<double>(phase) / kPhases;
    double sum = 0;
    double taps[2 * kHalfTaps];
    for (int t = -kHalfTaps + 1; t <= kHalfTaps; ++t) {
      const double u = t - fraction;
      const double sinc = std::sin(kPi * u) / (kPi * u);
      const double window = 0.5 * (1.0 + std::cos(kPi * u / kHalfTaps));
      taps[t + kHalfTaps - 1] = sinc * window;
      sum += sinc * window;
    }
    for (int t = 0; t < 2 * kHalfTaps; ++t) taps_[phase - 1][t] = static_cast<float>(taps[t] / sum);
  }
  history_.assign(2 * 2 * kHalfTaps, 0.0f);
  delayLine_.assign(2 * (delay_ + 1), 0.0f);
  const size_t span = window_ + 2 * spread_;
  needed_.assign(span, 1.0);
  queue_.assign(span + 1, 0);
  minima_.assign(window_, 1.0);
  minimaSum_ = static_cast<double>(window_);
}

void PeakLimiter::push(const float* frames, size_t count, std::vector<float>& out) {
  in_ += count;
  for (size_t f = 0; f < count; ++f) step(frames[2 * f], frames[2 * f + 1], out);
}

void PeakLimiter::finish(std::vector<float>& out) {
  // Silence pushed through after the last frame brings the rest out.
  while (out_ < in_) step(0.0f, 0.0f, out);
}

void PeakLimiter::step(float left, float right, std::vector<float>& out) {
  const uint64_t i = stepped_++;
  const float l = static_cast<float>(left * gain_), r = static_cast<float>(right * gain_);
  const size_t ring = 2 * kHalfTaps;
  history_[2 * (i % ring)] = l;
  history_[2 * (i % ring) + 1] = r;
  const size_t line = delay_ + 1;
  delayLine_[2 * (i % line)] = l;
  delayLine_[2 * (i % line) + 1] = r;

  // The peak of frame j = i - kHalfTaps, whose interpolation span has now arrived.
  if (i < static_cast<uint64_t>(kHalfTaps)) return;
  const uint64_t j = i - kHalfTaps;
  double peak = 0;
  for (int channel = 0; channel < 2; ++channel) {
    peak = std::max(peak, static_cast<double>(std::fabs(history_[2 * (j % ring) + channel])));
    for (int phase = 0; phase < kPhases - 1; ++phase) {
      double value = 0;
      for (int t = -kHalfTaps + 1; t <= kHalfTaps; ++t) {
        // Frames before the first are silence: their slots in the ring were never written.
        const uint64_t at = (j + ring + static_cast<uint64_t>(t + static_cast<int>(ring))) % ring;
        value += static_cast<double>(taps_[phase][t + kHalfTaps - 1]) * history_[2 * at + channel];
      }
      peak = std::max(peak, std::fabs(value));
    }
  }
  const double need = peak > ceiling_ ? ceiling_ / peak : 1.0;

  // The running minimum of the needed gains over the last `span` frames, ending at j.
  const size_t span = needed_.size();
  const size_t capacity = queue_.size();
  while (queueSize_ > 0 && queue_[queueHead_] + span <= j) {
    queueHead_ = (queueHead_ + 1) % capacity;
    --queueSize_;
  }
  needed_[j % span] = need;
  while (queueSize_ > 0) {
    const uint64_t back = queue_[(queueHead_ + queueSize_ - 1) % capacity];
    if (needed_[back % span] < need) break;
    --queueSize_;
  }
  queue_[(queueHead_ + queueSize_) % capacity] = j;
  ++queueSize_;

  // That minimum belongs to frame q, the frame whose window it covers; it leaves now.
  const uint64_t lag = window_ - 1 + spread_;
  if (j < lag) return;
  const uint64_t q = j - lag;
  const double minimum = needed_[queue_[queueHead_] % span];
  double& slot = minima_[q % window_];
  minimaSum_ += minimum - slot;
  slot = minimum;
  const double smooth = std::min(1.0, minimaSum_ / static_cast<double>(window_));
  current_ = std::min(smooth, current_ + (1.0 - current_) * release_);
  lowest_ = std::min(lowest_, current_);
  out.push_back(static_cast<float>(delayLine_[2 * (q % line)] * current_));
  out.push_back(static_cast<float>(delayLine_[2 * (q % line) + 1] * current_));
  ++out_;
}

}  // namespace tovra
