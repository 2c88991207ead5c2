// The ports as a loadable module. RtMidi brings the ALSA and JACK client libraries with it; linked
// into the program they would be mapped by every run, also by the runs that never play to a port.
// So the ports are built as the module tovra-midiout.so, and the program loads it
// (base/modules.h) only when a run lists the ports or plays to one. The module hands out one table
// of its functions; loader.cpp implements the ports of midiout.h by calling them. Data goes in
// and out through the table's arguments only: the module holds no file and no copy of the
// program's rooms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "midiout/midiout.h"

namespace tovra {

constexpr int kMidiOutModuleVersion = 1;  // raised whenever the table below changes
constexpr const char* kMidiOutModuleFile = "tovra-midiout.so";
constexpr const char* kMidiOutModuleEntry = "tovra_midiout_module";

struct MidiOutModule {
  int version;
  MidiOutResult (*listPorts)(std::vector<MidiPortName>& ports, std::string& detail);
  // An open port's handle, for send and closePort; `where` says what was opened, in words.
  MidiOutResult (*openPort)(const std::string& wanted, void*& handle, std::string& where, std::string& detail);
  bool (*send)(void* handle, const uint8_t* bytes, size_t size, std::string& detail);
  // Lets the messages sent reach the port, then closes it.
  void (*closePort)(void* handle);
};

}  // namespace tovra
