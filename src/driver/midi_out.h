// Playing into other instruments: --midi-out plays the MIDI file the run has just written to a
// MIDI port in real time (with MIDI clock under --midi-clock), and --midi-ports lists the ports.
// Both go through the MIDI output room (midiout/midiout.h), whose module only these runs load.
// What is said goes to standard error; the screen text and TOVRA.LOG stay as they are.
#pragma once

#include "driver/listen.h"
#include "driver/run.h"

namespace tovra {

// --midi-ports: the ports on the screen stream, one a line ("NAME (SYSTEM)"), or the reason there
// are none. The exit code: 0 when the MIDI systems answered, 1 otherwise.
int listMidiPortsAndExit(Run& run);

// --midi-out[=PORT] on run.settings.midiFileName: plays it until its end, Escape, Ctrl-C or
// run.stopPlayback, and a stop ends every note it sounded. NotAsked without --midi-out. Under
// --watch (run.stopPlayback set) the port stays open for the next run, so that what other
// programs connected to it stays connected.
ListenResult playToMidiPort(Run& run);

}  // namespace tovra
