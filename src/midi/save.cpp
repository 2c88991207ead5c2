// Track assembly and MIDI file save.
#include "midi/save.h"

#include "base/filenames.h"
#include "base/files.h"
#include "base/version.h"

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

void writeTrackPerChannel(TrackSource& source, int t) {
  if (t == 0) {
    writeConductorTrack(source);
    return;
  }
  int list = -1;
  for (int i = 0, seen = 0; i < kChannelLists; ++i) {
    if (source.lists.channelUsed[i] && ++seen == t) {
      list = i;
      break;
    }
  }
  if (list < 0) return;
  const unsigned channel = static_cast<unsigned>(list);
  int lastProgram = 255;
  uint32_t pending = 0;
  for (const MidiEvent* e = source.lists.listHead[list]; e != nullptr; e = e->next) {
    const int type = e->status & kTypeMask;
    if (type == kProgramChange) {
      if (e->data1 == lastProgram) {
        pending += e->delta;
      } else {
        writeChannelEvent(source.writer, pending + e->delta, kProgramChange, channel, &e->data1, 1);
        lastProgram = e->data1;
        pending = 0;
      }
    } else if (type == kNoteOn || type == kNoteOff) {
      const uint8_t data[2] = {e->data1, e->data2};
      writeChannelEvent(source.writer, pending + e->delta, type, channel, data, 2);
      pending = 0;
    } else {
      pending += e->delta;
    }
  }
}

void writeTrackPerInstrument(TrackSource& source, int t) {
  if (t == 0) {
    writeConductorTrack(source);
    return;
  }
  int list = -1, program = -1;
  for (int i = 0, seen = 0; i < kChannelLists && list < 0; ++i) {
    for (int p = 0; p < kPrograms; ++p) {
      if (source.tables.instrumentUsed[i][p] && ++seen == t) {
        list = i;
        program = p;
        break;
      }
    }
  }
  if (list < 0) return;
  unsigned channel = static_cast<unsigned>(list);
  if (channel != kPercussionChannel) channel = source.tables.instrumentChannel[program];
  const uint8_t programByte = static_cast<uint8_t>(program);
  writeChannelEvent(source.writer, 0, kProgramChange, channel, &programByte, 1);
  bool copying = true;
  uint32_t pending = 0;
  std::array<int, 128> open{};
  for (const MidiEvent* e = source.lists.listHead[list]; e != nullptr; e = e->next) {
    const int type = e->status & kTypeMask;
    const uint8_t data[2] = {e->data1, e->data2};
    if (type == kProgramChange) {
      copying = e->data1 == program;
      pending += e->delta;
    } else if (type == kNoteOn && copying) {
      writeChannelEvent(source.writer, pending + e->delta, kNoteOn, channel, data, 2);
      ++open[e->data1 & 0x7F];
      pending = 0;
    } else if (type == kNoteOff && open[e->data1 & 0x7F] > 0) {
      writeChannelEvent(source.writer, pending + e->delta, kNoteOff, channel, data, 2);
      --open[e->data1 & 0x7F];
      pending = 0;
    } else {
      pending += e->delta;
    }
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

int writeMidiTracks(MidiWriter& writer, const MidiNoteList& lists, const MidiFileRequest& request, std::FILE* file) {
  TrackSource source{writer, lists, request, {}};
  int tracks = 0;
  for (bool used : lists.channelUsed) tracks += used ? 1 : 0;
  if (request.splitTracks) tracks = countInstrumentTracks(lists, source.tables);
  beginMidiFile(writer, file, 1, tracks + 1, kDivision);
  for (int t = 0; t < tracks + 1 && !writer.failed; ++t) {
    beginTrack(writer);
    if (request.splitTracks) {
      writeTrackPerInstrument(source, t);
    } else {
      writeTrackPerChannel(source, t);
    }
    endTrack(writer);
  }
  return writer.failed ? -1 : 0;
}

SaveResult saveMidiFile(Console& console, const MidiNoteList& lists, const MidiFileRequest& request) {
  AtomicFile file;
  if (!file.open(request.fileName)) {
    showMessage(console, "\nUnable to open file for writing.\n");
    return SaveResult::kNotOpened;
  }
  showMessage(console, "\nSaving midi interpretation to %s\n", request.fileName.c_str());
  // The bytes still in the stream's buffer can fail only when the file is committed.
  MidiWriter writer;
  int result = writeMidiTracks(writer, lists, request, file.stream());
  std::string reason = writer.failure;
  if (result == 0 && !file.commit()) {
    result = -1;
    reason = "error writing";
  }
  if (result != 0) {
    file.discard();
    showMessage(console, "\nError writing MIDI file %s: %s\n", request.fileName.c_str(), reason.c_str());
    return SaveResult::kWriterFailed;
  }
  return SaveResult::kDone;
}

}  // namespace tovra
