// The module tovra-midiout.so: the MIDI ports through RtMidi, on the ALSA sequencer and on JACK.
//
// RtMidi, ALSA and JACK all speak on standard error when something is missing (no sequencer
// device, no JACK server); the module keeps their words instead and hands the caller a short
// detail. Any message RtMidi gives during a call counts as that call's failure.
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <RtMidi.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "midiout/module.h"

namespace tovra {
namespace {

// What the libraries said while the module was quieting them (their own threads may speak too,
// and the words are only ever read after a call returns, so a lost line is harmless).
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

// Standard error's C++ stream taken away from RtMidi for one call.
class Hush {
 public:
  Hush() : saved_(std::cerr.rdbuf(kept_.rdbuf())) {}
  ~Hush() { std::cerr.rdbuf(saved_); }
  Hush(const Hush&) = delete;
  Hush& operator=(const Hush&) = delete;

 private:
  std::ostringstream kept_;
  std::streambuf* saved_;
};

void quietLibraries() {
  static const bool done = [] {
    snd_lib_error_set_handler(quietAlsa);
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    return true;
  }();
  (void)done;
}

struct Port {
  std::unique_ptr<RtMidiOut> out;
  RtMidi::Api api = RtMidi::UNSPECIFIED;
  std::string said;  // RtMidi's messages since the last look
};

void onRtMidiMessage(RtMidiError::Type, const std::string& text, void* data) {
  std::string& said = static_cast<Port*>(data)->said;
  if (!said.empty()) said += "; ";
  said += text;
}

const char* systemName(RtMidi::Api api) { return api == RtMidi::LINUX_ALSA ? "ALSA" : "JACK"; }

// RtMidi's words made short: its messages begin with the class and function that spoke.
std::string plain(const std::string& said) {
  const size_t colon = said.find(": ");
  return colon != std::string::npos && said.compare(0, 4, "Midi") == 0 ? said.substr(colon + 2) : said;
}

// Whether the system answers at all, asked of ALSA and JACK themselves: RtMidi's clients of a
// system that is not there say little, and its JACK client leaks what it set up.
bool answers(RtMidi::Api api, std::string& words) {
  if (api == RtMidi::LINUX_ALSA) {
    snd_seq_t* sequencer = nullptr;
    const int opened = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (opened < 0) {
      words = std::string("cannot open the sequencer: ") + snd_strerror(opened);
      return false;
    }
    snd_seq_close(sequencer);
    return true;
  }
  jack_status_t status{};
  jack_client_t* client = jack_client_open("tovra-probe", JackNoStartServer, &status);
  if (client == nullptr) {
    words = (status & JackServerFailed) != 0 ? "no JACK server is running" : "the JACK server refused a client";
    return false;
  }
  jack_client_close(client);
  return true;
}

// A client of the system, or false with the system's words.
bool connect(RtMidi::Api api, Port& port, std::string& words) {
  quietLibraries();
  Hush hush;
  port.api = api;
  if (!answers(api, words)) return false;
  try {
    port.out = std::make_unique<RtMidiOut>(api, kMidiClientName);
  } catch (const RtMidiError& error) {
    words = plain(error.getMessage());
    return false;
  }
  port.out->setErrorCallback(onRtMidiMessage, &port);
  port.said.clear();
  port.out->getPortCount();  // a client that is not connected says so here
  if (!port.said.empty()) {
    words = plain(port.said);
    port.out.reset();
    return false;
  }
  return true;
}

constexpr RtMidi::Api kSystems[] = {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};

void addWords(std::string& detail, RtMidi::Api api, const std::string& words) {
  if (!detail.empty()) detail += "; ";
  detail += std::string(systemName(api)) + ": " + words;
}

MidiOutResult listPorts(std::vector<MidiPortName>& ports, std::string& detail) {
  ports.clear();
  detail.clear();
  bool answered = false;
  for (const RtMidi::Api api : kSystems) {
    Port port;
    std::string words;
    if (!connect(api, port, words)) {
      addWords(detail, api, words);
      continue;
    }
    answered = true;
    Hush hush;
    const unsigned count = port.out->getPortCount();
    for (unsigned i = 0; i < count; ++i) ports.push_back({port.out->getPortName(i), systemName(api)});
  }
  if (!answered) return MidiOutResult::kNoMidiSystem;
  detail.clear();
  return MidiOutResult::kDone;
}

MidiOutResult openPort(const std::string& wanted, void*& handle, std::string& where, std::string& detail) {
  handle = nullptr;
  detail.clear();
  std::string unanswered;
  bool answered = false;
  for (const RtMidi::Api api : kSystems) {
    auto port = std::make_unique<Port>();
    std::string words;
    if (!connect(api, *port, words)) {
      addWords(unanswered, api, words);
      continue;
    }
    answered = true;
    Hush hush;
    std::string name;
    if (wanted.empty()) {
      port->out->openVirtualPort(kMidiPortName);
      where = std::string("the virtual ") + systemName(api) + " port " + kMidiClientName + ":" + kMidiPortName;
    } else {
      const unsigned count = port->out->getPortCount();
      unsigned found = count;
      for (unsigned i = 0; i < count && found == count; ++i) {
        name = port->out->getPortName(i);
        if (name.find(wanted) != std::string::npos) found = i;
      }
      if (found == count) continue;  // perhaps on the next system
      port->out->openPort(found, kMidiPortName);
      where = std::string("the ") + systemName(api) + " port " + name;
    }
    if (!port->said.empty()) {
      detail = (wanted.empty() ? std::string(kMidiClientName) + ":" + kMidiPortName : name) + ": " + plain(port->said);
      return MidiOutResult::kPortNotOpened;
    }
    handle = port.release();
    return MidiOutResult::kDone;
  }
  if (!answered) {
    detail = unanswered;
    return MidiOutResult::kNoMidiSystem;
  }
  detail = wanted;
  return MidiOutResult::kNoSuchPort;
}

bool send(void* handle, const uint8_t* bytes, size_t size, std::string& detail) {
  Port& port = *static_cast<Port*>(handle);
  Hush hush;
  port.said.clear();
  try {
    port.out->sendMessage(bytes, size);
  } catch (const RtMidiError& error) {
    detail = plain(error.getMessage());
    return false;
  }
  if (port.said.empty()) return true;
  detail = plain(port.said);
  return false;
}

void closePort(void* handle) {
  std::unique_ptr<Port> port(static_cast<Port*>(handle));
  if (port == nullptr) return;
  // JACK takes the messages sent from a ring buffer at its next cycle: a few cycles' grace lets
  // the last note-offs leave before the port goes.
  if (port->api == RtMidi::UNIX_JACK) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Hush hush;
  port->out.reset();
}

}  // namespace
}  // namespace tovra

extern "C" __attribute__((visibility("default"))) const tovra::MidiOutModule* tovra_midiout_module() {
  static const tovra::MidiOutModule table{
      tovra::kMidiOutModuleVersion, &tovra::listPorts, &tovra::openPort, &tovra::send, &tovra::closePort,
  };
  return &table;
}
