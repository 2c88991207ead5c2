// Track assembly and MIDI file save.
#include "midi/save.h"

#include "base/filenames.h"
#include "base/version.h"

#include <vector>

namespace tovra {
namespace {

constexpr uint32_t kMaxTempo = 0xFFFFFF;  // a slower tempo is written as the slowest one

struct TrackSource {
  MidiWriter& writer;
  const MidiNoteList& lists;
  const MidiFileRequest& request;
  InstrumentTracks tables;
};

void writeParameterText(TrackSource& source) {
  std::string text = parameterText(source.request);
  writeMetaEvent(source.writer, 0, kMetaText, reinterpret_cast<const uint8_t*>(text.data()),
                 static_cast<int>(text.size()));
}

void writeConductorTrack(TrackSource& source) {
  if (source.request.writeParameters) writeParameterText(source);
  // The map only admits positive tempi, so the value is never negative; a tempo above 60000000
  // quarter notes a minute gives 0, which the file carries as it is.
  int32_t tempo = source.request.tempoMicroseconds;
  uint32_t value = tempo < 0 ? 500000u : static_cast<uint32_t>(tempo);
  writeTempoEvent(source.writer, value > kMaxTempo ? kMaxTempo : value);
}

// The list behind track t (counted from 1) of the per-channel layout, or -1.
int listOfTrack(const MidiNoteList& lists, int t) {
  for (int i = 0, seen = 0; i < kChannelLists; ++i) {
    if (lists.channelUsed[i] && ++seen == t) return i;
  }
  return -1;
}

// The track of a used list held as linked events: the list's events in order, a program change
// only where the program differs from the last one written (the deltas of those left out carried
// to the next event). A kept list goes out whole instead (writeMidiTracks).
void writeTrackPerChannel(TrackSource& source, int list) {
  const uint8_t channel = static_cast<uint8_t>(list);
  MidiWriter& writer = source.writer;
  int lastProgram = 255;
  uint32_t pending = 0;
  uint64_t ticks = 0, noteOns = 0;  // for the writer's tally
  uint64_t programs[2] = {0, 0};
  for (const MidiEvent* e = source.lists.listHead[list]; e != nullptr; e = e->next) {
    const int type = e->status & kTypeMask;
    if (type == kProgramChange) {
      if (e->data1 == lastProgram) {
        pending += e->delta;
      } else {
        ticks += pending + e->delta;
        tallyProgram(programs, e->data1);
        writeShortEvent(writer, pending + e->delta, static_cast<uint8_t>(kProgramChange | channel), e->data1, 0, 1);
        lastProgram = e->data1;
        pending = 0;
      }
    } else if (type == kNoteOn || type == kNoteOff) {
      uint32_t delta = pending + e->delta;
      ticks += delta;
      if (e->program != lastProgram && type == kNoteOn && e->program != kNoProgram) {
        tallyProgram(programs, e->program);
        writeShortEvent(writer, delta, static_cast<uint8_t>(kProgramChange | channel), e->program, 0, 1);
        lastProgram = e->program;
        delta = 0;
      }
      noteOns += type == kNoteOn && e->data2 != 0 ? 1 : 0;
      writeShortEvent(writer, delta, static_cast<uint8_t>(type | channel), e->data1, e->data2, 2);
      pending = 0;
    } else {
      pending += e->delta;
    }
  }
  tallyEvents(writer.tally, ticks, noteOns, channel, programs);
}

// The events of one per-instrument track, encoded while the list is walked once for all of its
// programs. A delta too large for the file stops the encoding; the writer reports it when the
// track is written.
struct InstrumentTrack {
  int program = 0;
  uint8_t channel = 0;
  std::vector<uint8_t> bytes;
  uint32_t lastTime = 0;  // absolute time of the last event written
  bool tooLarge = false;
  uint32_t tooLargeDelta = 0;
  uint64_t ticks = 0;    // the sum of the deltas encoded, for the writer's tally
  uint64_t noteOns = 0;  // note-ons encoded with a velocity above 0
  std::array<int32_t, 128> open{};  // note-ons written and not yet closed, by note

  void put(uint32_t time, uint8_t type, uint8_t data1, uint8_t data2) {
    if (tooLarge) return;
    const uint32_t delta = time - lastTime;
    lastTime = time;
    if (delta > kMaxVariableLength) {
      tooLarge = true;
      tooLargeDelta = delta;
      return;
    }
    ticks += delta;
    if (type == kNoteOn && data2 != 0) ++noteOns;
    uint8_t out[7];
    int n = encodeVariableLength(delta, out);
    out[n++] = static_cast<uint8_t>(type | channel);
    out[n++] = data1;
    out[n++] = data2;
    bytes.insert(bytes.end(), out, out + n);
  }
};

// Every per-instrument track of one list in a single walk. Each track copies the note-ons that
// follow a program change to its program (all of them before the list's first program change)
// and the note-offs of notes it has open, by note number.
void encodeInstrumentTracks(const MidiEvent* head, std::vector<InstrumentTrack>& tracks) {
  std::array<int, kPrograms> trackOf;
  trackOf.fill(-1);
  for (size_t k = 0; k < tracks.size(); ++k) trackOf[tracks[k].program] = static_cast<int>(k);
  std::array<std::vector<int>, 128> openIn;  // tracks with an open note of each number
  int copying = -1;                          // the copying track; -1: all of them
  bool anyChange = false;
  uint32_t time = 0;
  for (const MidiEvent* e = head; e != nullptr; e = e->next) {
    time += e->delta;
    const int type = e->status & kTypeMask;
    const int note = e->data1 & 0x7F;
    if (type == kProgramChange) {
      anyChange = true;
      copying = trackOf[e->data1];
    } else if (type == kNoteOn) {
      if (e->program != kNoProgram) {
        anyChange = true;
        copying = trackOf[e->program];
      }
      auto play = [&](int k) {
        InstrumentTrack& track = tracks[k];
        track.put(time, kNoteOn, e->data1, e->data2);
        if (track.open[note]++ == 0) openIn[note].push_back(k);
      };
      if (!anyChange) {
        for (size_t k = 0; k < tracks.size(); ++k) play(static_cast<int>(k));
      } else if (copying >= 0) {
        play(copying);
      }
    } else if (type == kNoteOff && !openIn[note].empty()) {
      std::vector<int>& holders = openIn[note];
      size_t kept = 0;
      for (int k : holders) {
        InstrumentTrack& track = tracks[k];
        track.put(time, kNoteOff, e->data1, e->data2);
        if (--track.open[note] > 0) holders[kept++] = k;
      }
      holders.resize(kept);
    }
  }
}

void writeInstrumentTrack(MidiWriter& writer, const InstrumentTrack& track) {
  writeShortEvent(writer, 0, static_cast<uint8_t>(kProgramChange | track.channel), static_cast<uint8_t>(track.program),
                  0, 1);
  writeRawBytes(writer, track.bytes.data(), track.bytes.size());
  uint64_t programs[2] = {0, 0};
  tallyProgram(programs, static_cast<uint8_t>(track.program));
  tallyEvents(writer.tally, track.ticks, track.noteOns, track.channel, programs);
  if (track.tooLarge) {
    const uint8_t data[2] = {0, 0};
    writeChannelEvent(writer, track.tooLargeDelta, kNoteOn, track.channel, data, 2);
  }
}

}  // namespace

std::string parameterText(const MidiFileRequest& request) {
  std::string a = formatText("Tovra v%s: %s %s: ", kVersion, baseName(request.ruleFileName).c_str(),
                             request.mutated ? "(mutated)" : "");
  std::string b = formatText("recursions=%s, angle=%3.2f, Map file: %s ", request.recursionDepthText.c_str(),
                             static_cast<double>(request.basicAngle), baseName(request.mapFileName).c_str());
  return a + b;
}

int countInstrumentTracks(const MidiNoteList& lists, InstrumentTracks& tables) {
  for (auto& row : tables.instrumentUsed) row.fill(false);
  tables.instrumentChannel.fill(255);
  int lastChannel = -1;
  auto giveChannel = [&](int program) {
    lastChannel = lastChannel + 1;
    if (lastChannel > 8) lastChannel = lastChannel + 1;
    lastChannel = lastChannel % 16;
    tables.instrumentChannel[program] = static_cast<uint8_t>(lastChannel);
  };
  for (int i = 0; i < kChannelLists; ++i) {
    if (!lists.channelUsed[i] || lists.listHead[i] == nullptr) continue;
    int current = 255;
    for (const MidiEvent* e = lists.listHead[i]; e != nullptr; e = e->next) {
      const int type = e->status & kTypeMask;
      const int ch = e->status & kChannelMask;
      if (type == kProgramChange) {
        current = e->data1;
        tables.instrumentUsed[i][e->data1] = true;
        if (tables.instrumentChannel[e->data1] == 255 && ch != kPercussionChannel) giveChannel(e->data1);
      } else if (type == kNoteOn && e->program != kNoProgram) {
        current = e->program;
        tables.instrumentUsed[i][e->program] = true;
        if (tables.instrumentChannel[e->program] == 255 && ch != kPercussionChannel) giveChannel(e->program);
      } else if (type == kNoteOn && current == 255) {
        tables.instrumentUsed[i][0] = true;
        current = 0;
        if (tables.instrumentChannel[0] == 255 && ch != kPercussionChannel) giveChannel(0);
      }
    }
  }
  int count = 0;
  for (const auto& row : tables.instrumentUsed) {
    for (bool used : row) count += used ? 1 : 0;
  }
  return count;
}

MidiWriteResult writeMidiTracks(MidiWriter& writer, const MidiNoteList& lists, const MidiFileRequest& request, MidiSink sink) {
  TrackSource source{writer, lists, request, {}};
  int tracks = 0;
  for (bool used : lists.channelUsed) tracks += used ? 1 : 0;
  if (request.splitTracks) tracks = countInstrumentTracks(lists, source.tables);
  beginMidiFile(writer, sink, 1, tracks + 1, kDivision);
  beginTrack(writer);
  writeConductorTrack(source);
  endTrack(writer);
  if (!request.splitTracks) {
    for (int t = 1; t < tracks + 1 && !writer.failed; ++t) {
      const int list = listOfTrack(lists, t);
      const MidiNoteList::KeptTrack* kept = list >= 0 ? &lists.kept[static_cast<size_t>(list)] : nullptr;
      if (kept != nullptr && kept->active) {
        // The list is its track's chunk already: its head and end are written into the room the
        // buffer keeps for them (no event of the list changes) and the buffer goes out as it is.
        tallyEvents(writer.tally, 0, kept->noteOns, static_cast<unsigned>(list), kept->programs);
        writeWholeTrack(writer, kept->bytes.get(), kept->used, kept->tailTime);
        continue;
      }
      beginTrack(writer);
      if (list >= 0) writeTrackPerChannel(source, list);
      endTrack(writer);
    }
    return writer.failure;
  }
  // Split by instrument: the tracks of a list in program order, all encoded in one walk of it.
  std::vector<InstrumentTrack> listTracks;
  for (int i = 0; i < kChannelLists && !writer.failed; ++i) {
    listTracks.clear();
    for (int p = 0; p < kPrograms; ++p) {
      if (!source.tables.instrumentUsed[i][p]) continue;
      InstrumentTrack& track = listTracks.emplace_back();
      track.program = p;
      const unsigned channel = static_cast<unsigned>(i) == kPercussionChannel ? kPercussionChannel
                                                                              : source.tables.instrumentChannel[p];
      track.channel = static_cast<uint8_t>(channel);
    }
    if (listTracks.empty()) continue;
    encodeInstrumentTracks(lists.listHead[i], listTracks);
    for (const InstrumentTrack& track : listTracks) {
      if (writer.failed) break;
      beginTrack(writer);
      writeInstrumentTrack(writer, track);
      endTrack(writer);
    }
  }
  return writer.failure;
}

}  // namespace tovra
