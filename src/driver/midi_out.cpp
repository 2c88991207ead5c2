// --midi-out, --midi-clock and --midi-ports.
#include "driver/midi_out.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "driver/terminal.h"
#include "midiout/midiout.h"

namespace tovra {
namespace {

void fail(Run& run, MidiOutResult result, const std::string& detail) {
  // The message passes through "%s", so a percent sign in a file or port name is printed and not
  // read as a format.
  complain(run.diagnostics, "", "%s", midiOutMessage(result, detail).c_str());
}

// The port the runs of one --watch session play to, open from the first run that plays to the
// end of the program.
struct KeptOutput {
  std::string wanted;
  std::unique_ptr<MidiOutput> output;
};
KeptOutput& keptOutput() {
  // One object for the whole process, so an open port can outlive the Run that opened it.
  static KeptOutput kept;
  return kept;
}

std::string portInWords(const LongOptions& asked) {
  // An empty midiOutPort means the program's own virtual port. The dry run needs these words
  // because it has no open output whose where() could tell.
  return asked.midiOutPort.empty() ? std::string("the virtual port ") + kMidiClientName + ":" + kMidiPortName
                                   : "the first MIDI port whose name contains '" + asked.midiOutPort + "'";
}

}  // namespace

int listMidiPortsAndExit(Run& run) {
  std::vector<MidiPortName> ports;
  std::string detail;
  const MidiOutResult listed = listMidiPorts(ports, detail);
  if (listed != MidiOutResult::kDone) {
    fail(run, listed, detail);
    return 1;
  }
  for (const MidiPortName& port : ports)
    std::fprintf(run.console.screen, "%s (%s)\n", port.name.c_str(), port.system.c_str());
  // An empty list is still a success: the hint goes to the diagnostics, nothing is printed on the
  // screen stream, and the exit code stays 0.
  if (ports.empty())
    inform(run.diagnostics, "no MIDI ports to play to; --midi-out opens its own, %s:%s", kMidiClientName,
           kMidiPortName);
  return 0;
}

ListenResult playToMidiPort(Run& run) {
  const LongOptions& asked = run.settings.extended;
  if (!asked.midiOut) return ListenResult::NotAsked;
  const std::string& midi = run.settings.midiFileName;
  // Returns before the MIDI file is read or a port is opened, so a dry run reports neither an
  // unreadable file nor a missing port.
  if (asked.dryRun) {
    inform(run.diagnostics, "would play %s to %s%s", midi.c_str(), portInWords(asked).c_str(),
           asked.midiClock ? " with MIDI clock" : "");
    return ListenResult::DryRun;
  }
  std::fflush(run.console.screen);  // the screen text comes first on a shared terminal
  catchInterrupt();                 // Ctrl-C stops the playback, which then ends its notes
  std::string bytes, detail;
  if (!readWholeFile(midi, bytes, detail)) {
    fail(run, MidiOutResult::kMidiUnreadable, midi + ": " + detail);
    return ListenResult::Failed;
  }
  MidiTimetable table;
  const MidiOutResult read = readTimetable(bytes, asked.midiClock, table, detail);
  if (read != MidiOutResult::kDone) {
    fail(run, read, midi + ": " + detail);
    return ListenResult::Failed;
  }
  // Playback needs only the table. clear() keeps the capacity, so shrink_to_fit() asks for the
  // memory back before a wait as long as the piece.
  bytes.clear();
  bytes.shrink_to_fit();

  KeptOutput& kept = keptOutput();
  // Two runs in a row asking for "synth" share one port; a third asking for "" closes it and opens
  // the virtual one. The old port is closed before the new one is opened.
  if (kept.output == nullptr || kept.wanted != asked.midiOutPort) {
    kept.output.reset();
    kept.wanted = asked.midiOutPort;
    const MidiOutResult opened = openMidiOutput(asked.midiOutPort, kept.output, detail);
    if (opened != MidiOutResult::kDone) {
      fail(run, opened, detail);
      return ListenResult::Failed;
    }
  }
  inform(run.diagnostics, "playing %s to %s%s (Escape or Ctrl-C stops)", midi.c_str(), kept.output->where().c_str(),
         asked.midiClock ? " with MIDI clock" : "");
  const MidiOutStop stop = [&] {
    // stopPlayback is tested before it is called because it is unset outside --watch.
    return escapePressed(nullptr) || interruptRequested() || (run.stopPlayback && run.stopPlayback());
  };
  MonotonicClock clock;
  const MidiOutResult played = playTimetable(table, *kept.output, clock, stop, detail);
  const bool watching = static_cast<bool>(run.stopPlayback);
  // Without --watch the port closes as soon as playing ends. Under --watch it stays open even
  // after a stop, but a failed send drops it, so that the next run opens a fresh one.
  if (!watching || played == MidiOutResult::kSendFailed) kept.output.reset();
  switch (played) {
    case MidiOutResult::kDone: return ListenResult::Done;
    case MidiOutResult::kStopped:
      inform(run.diagnostics, "playback stopped; every note it sounded was ended");
      return ListenResult::Stopped;
    default: fail(run, played, detail); return ListenResult::Failed;
  }
}

}  // namespace tovra
