// The MIDI output room: plays a Standard MIDI File in real time to a MIDI port, so that a DAW's
// instruments or a hardware synthesizer sound the piece.
//
// Two halves. The timetable and the player (timetable.cpp) are part of the program and need no
// MIDI library: the file's events become messages timed in seconds from the piece's start
// through its tempo map, with MIDI clock (24 a quarter note, Start, Stop) when asked, and the
// player sends each one when a monotonic clock reaches it. The ports (ALSA sequencer or JACK,
// through RtMidi) live in the module tovra-midiout.so (module.h), which the program loads only
// when a run lists the ports or plays to one; a build without RtMidi answers kNoMidiOutput.
// Nothing here prints or ends the process: every function returns a MidiOutResult, and the
// caller turns it into text with midiOutMessage.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovra {

enum class MidiOutResult {
  kDone = 0,
  kNoMidiOutput,    // built without RtMidi
  kNoModule,        // built with it, but the module cannot be loaded; detail: why
  kNoMidiSystem,    // neither an ALSA sequencer nor a JACK server answered; detail: their words
  kNoSuchPort,      // no port's name contains the one asked for; detail: the name
  kPortNotOpened,   // detail: the port and the system's words
  kSendFailed,      // the port stopped taking messages; detail: the system's words
  kMidiUnreadable,  // detail: "FILE: reason"
  kStopped,         // the caller's stop check said so
  kCount,
};

struct MidiOutMessage {
  MidiOutResult result;
  const char* text;  // "{}" is where the detail goes; without a detail, the parenthesis around it goes too
};

inline constexpr std::array<MidiOutMessage, 9> kMidiOutMessages{{
    {MidiOutResult::kDone, "done"},
    {MidiOutResult::kNoMidiOutput,
     "this build of tovra has no MIDI output (it was built without RtMidi; Debian: librtmidi-dev)"},
    {MidiOutResult::kNoModule, "the MIDI output module cannot be loaded ({})"},
    {MidiOutResult::kNoMidiSystem, "no MIDI system to play to: no ALSA sequencer and no JACK server ({})"},
    {MidiOutResult::kNoSuchPort, "no MIDI port's name contains '{}' (tovra --midi-ports lists them)"},
    {MidiOutResult::kPortNotOpened, "cannot open the MIDI port ({})"},
    {MidiOutResult::kSendFailed, "the MIDI port stopped taking messages ({})"},
    {MidiOutResult::kMidiUnreadable, "cannot read the MIDI file ({})"},
    {MidiOutResult::kStopped, "stopped"},
}};
static_assert(kMidiOutMessages.size() == static_cast<size_t>(MidiOutResult::kCount),
              "one message per MIDI output result");

// The message for a result, with the detail filled in.
std::string midiOutMessage(MidiOutResult result, const std::string& detail = {});

// The name other programs see the virtual port under (client "tovra", port "out").
constexpr const char* kMidiClientName = "tovra";
constexpr const char* kMidiPortName = "out";

// MIDI bytes beyond the channel messages of the file.
constexpr uint8_t kMidiClock = 0xF8;
constexpr uint8_t kMidiStart = 0xFA;
constexpr uint8_t kMidiStop = 0xFC;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kAllNotesOff = 123;  // a controller number
constexpr int kClocksPerQuarter = 24;

// One message and when it is due, in seconds from the piece's start.
struct TimedMessage {
  double seconds = 0;
  uint8_t bytes[3] = {0, 0, 0};
  uint8_t size = 0;
};

struct MidiTimetable {
  std::vector<TimedMessage> messages;  // in the order they are sent, their times never decreasing
  double seconds = 0;                  // the piece's length: the time of the file's last event
  std::bitset<16> channels;            // the channels the file's channel messages are on
  bool clock = false;                  // the messages hold MIDI clock with Start and Stop
};

// The timetable of a Standard MIDI File's bytes (any format, any time division with ticks per
// quarter note): its channel messages (note-on and -off, program changes, controllers, ...) at
// the times the tempo map gives, tracks merged in time (the earlier track first at the same
// tick), meta and system-exclusive events left out. With clock, Start at 0, a clock message every
// 24th of a quarter note up to the piece's end, and Stop there; at the same time they go before
// the channel messages, Stop after them. kMidiUnreadable with a reason when the bytes are not
// such a file (SMPTE time division included).
MidiOutResult readTimetable(const std::string& bytes, bool clock, MidiTimetable& table, std::string& detail);

// Where the player sends: a MIDI port, or a test's recorder.
class MidiMessageSink {
 public:
  virtual ~MidiMessageSink() = default;
  // False when the port no longer takes messages; detail then says why.
  virtual bool send(const uint8_t* bytes, size_t size, std::string& detail) = 0;
};

// The time the player keeps: seconds on a monotonic clock, and a wait until such a time.
class PlaybackClock {
 public:
  virtual ~PlaybackClock() = default;
  virtual double now() = 0;
  virtual void waitUntil(double seconds) = 0;
};

// CLOCK_MONOTONIC, waited on with absolute deadlines: a late wake-up delays one message, never
// the ones after it.
class MonotonicClock : public PlaybackClock {
 public:
  double now() override;
  void waitUntil(double seconds) override;
};

// The stop check is polled before each message and at least every `pollSeconds` while waiting.
using MidiOutStop = std::function<bool()>;
constexpr double kMidiOutPollSeconds = 0.02;

// Plays the timetable: each message is sent when the clock reaches the piece's start plus its
// time (computed from the start, never from the message before, so nothing drifts; a message
// that is late is sent at once). When stop says so, or a send fails: a note-off for every note
// still sounding, All Notes Off on every channel of the piece, and Stop when the timetable has
// clock; then kStopped (or kSendFailed).
MidiOutResult playTimetable(const MidiTimetable& table, MidiMessageSink& sink, PlaybackClock& clock,
                            const MidiOutStop& stop, std::string& detail, double pollSeconds = kMidiOutPollSeconds);

// ---- the ports (the module, or the stub of a build without RtMidi) ----

// True when this build has MIDI output (was built with RtMidi); the module may still be missing.
bool midiOutputAvailable();

// One port a program offers to receive MIDI: its name and the system it is on ("ALSA", "JACK").
struct MidiPortName {
  std::string name;
  std::string system;
};

// The ports to play to, the ALSA sequencer's first, then JACK's. kNoMidiSystem when neither
// answers; a system that answers with no ports gives no names.
MidiOutResult listMidiPorts(std::vector<MidiPortName>& ports, std::string& detail);

// An open output: a MidiMessageSink that closes its port when destroyed.
class MidiOutput : public MidiMessageSink {
 public:
  // Where the messages go, in words: "the virtual JACK port tovra:out", "the JACK port
  // midi-monitor:input".
  virtual std::string where() const = 0;
};

// Opens an output. An empty `wanted` opens the virtual port tovra:out (on the ALSA sequencer,
// else on JACK) that other programs connect to; otherwise the first port whose name contains
// `wanted` is connected to (ALSA's ports first), kNoSuchPort when none does.
MidiOutResult openMidiOutput(const std::string& wanted, std::unique_ptr<MidiOutput>& output, std::string& detail);

}  // namespace tovra
