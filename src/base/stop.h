// The stop check of the long loops: production and interpretation ask it every few thousand
// symbols whether the user pressed Escape, and whether an arithmetic fault was signalled. The
// driver fills it in from the terminal layer; a default check never stops, and a test fills it
// in with its own function.
#pragma once

#include <csignal>

namespace tovra {

struct StopCheck {
  static constexpr int kInterval = 4096;

  // Asked once every kInterval calls of escaped(); true when the user pressed Escape. Null:
  // there is no keyboard to read.
  bool (*escapePressed)(void* context) = nullptr;
  void* context = nullptr;
  // Raised by the driver's SIGFPE handler while an interpretation runs; null when none watches.
  const volatile std::sig_atomic_t* fault = nullptr;
  int countdown = kInterval;

  // True when the user asked to stop; looks at the keyboard only every kInterval calls.
  bool escaped() {
    if (--countdown > 0) return false;
    countdown = kInterval;
    return escapePressed != nullptr && escapePressed(context);
  }
  bool faulted() const { return fault != nullptr && *fault != 0; }
};

}  // namespace tovra
