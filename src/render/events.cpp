// Note lists and the production text.
#include "render/events.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <numeric>
#include <vector>

#include "render/output.h"

namespace tovra {
namespace {

constexpr size_t kFlushAt = 1 << 16;

// A text buffer that goes to the file in pieces of about 64 KB.
class Writer {
 public:
  explicit Writer(render::OutputFile& file) : file_(file) { text_.reserve(kFlushAt + 512); }
  void put(const char* s) { text_ += s; }
  void put(const std::string& s) { text_ += s; }
  void put(char c) { text_ += c; }
  template <typename T>
  void number(T value) {
    char digits[64];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    text_.append(digits, result.ptr);
  }
  // Shortest text that reads back as the same value; JSON has no text for infinity or NaN.
  template <typename T>
  void real(T value, bool json) {
    if (json && !std::isfinite(value)) {
      text_ += "null";
      return;
    }
    number(value);
  }
  bool flushIfFull() { return text_.size() < kFlushAt || flush(); }
  bool flush() {
    bool ok = file_.write(text_.data(), text_.size());
    text_.clear();
    return ok;
  }

 private:
  render::OutputFile& file_;
  std::string text_;
};

void putNote(Writer& out, const TracedNote& note, int32_t tempoMicroseconds, int32_t division, bool json) {
  const char* names[] = {"start_tick", "start_seconds", "duration_ticks", "channel", "program", "pitch",
                         "velocity",   "map",           "symbol_index",   "x",       "y",       "z"};
  int field = 0;
  auto separator = [&]() {
    if (json) {
      out.put(field == 0 ? "{\"" : ",\"");
      out.put(names[field]);
      out.put("\":");
    } else if (field != 0) {
      out.put(',');
    }
    ++field;
  };
  separator();
  out.number(note.startTick);
  separator();
  out.real(tickSeconds(note.startTick, tempoMicroseconds, division), json);
  separator();
  out.number(note.durationTicks);
  separator();
  out.number(note.channel + 1);
  separator();
  out.number(static_cast<unsigned>(note.program));
  separator();
  out.number(static_cast<unsigned>(note.pitch));
  separator();
  out.number(static_cast<unsigned>(note.velocity));
  separator();
  out.number(static_cast<unsigned>(note.map));
  separator();
  out.number(note.symbolIndex);
  separator();
  out.real(note.x, json);
  separator();
  out.real(note.y, json);
  separator();
  out.real(note.z, json);
  out.put(json ? "}" : "\n");
}

void putSettings(Writer& out, const TraceSettings& s) {
  out.put("{\n\"settings\": {\"rule_file\": ");
  out.put(jsonString(s.ruleFile));
  out.put(", \"map_file\": ");
  out.put(jsonString(s.mapFile));
  out.put(", \"depth\": ");
  out.number(s.depth);
  out.put(", \"tempo_bpm\": ");
  out.number(s.tempoBpm);
  out.put(", \"tempo_microseconds\": ");
  out.number(s.tempoMicroseconds);
  out.put(", \"division\": ");
  out.number(s.division);
  out.put(", \"seeds\": {\"interpretation\": ");
  out.number(s.interpretationSeed);
  out.put(", \"interpretation_from_map\": ");
  out.put(s.interpretationSeedFromMap ? "true" : "false");
  out.put(", \"generator\": ");
  out.number(s.generatorSeed);
  out.put("}},\n\"notes\": [");
}

// Length of the UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t length = 0;
  uint32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) { length = 2; code = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { length = 3; code = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { length = 4; code = c & 0x07; }
  else return 0;
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;  // surrogates are not characters
  return length;
}

}  // namespace

const char* eventsMessage(EventsResult result) {
  switch (result) {
    case EventsResult::Done: return "note list written";
    case EventsResult::BadExtension: return "the note list's file name must end in .csv or .json";
    case EventsResult::NotWritten: return "the file could not be written";
  }
  return "unknown result";
}

double tickSeconds(uint64_t tick, int32_t tempoMicroseconds, int32_t division) {
  if (division <= 0) division = kTraceDivision;
  return static_cast<double>(tick) * tempoMicroseconds / (static_cast<double>(division) * 1e6);
}

bool hasExtension(const std::string& path, const char* extension) {
  const size_t n = std::char_traits<char>::length(extension);
  if (path.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = path[path.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return path[path.size() - n - 1] != '/';
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t length = utf8Length(text, i); length != 0) {
      out.append(text, i, length);
      i += length;
      continue;
    } else {
      out += "\\ufffd";
    }
    ++i;
  }
  out += '"';
  return out;
}

EventsResult writeEvents(const RunTrace& trace, const TraceSettings& settings, const std::string& path,
                         std::string& detail) {
  const bool json = hasExtension(path, ".json");
  if (!json && !hasExtension(path, ".csv")) {
    detail = path;
    return EventsResult::BadExtension;
  }
  std::vector<uint32_t> order(trace.notes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return trace.notes[a].startTick < trace.notes[b].startTick;
  });

  render::OutputFile file;
  if (!file.open(path, detail)) return EventsResult::NotWritten;
  Writer out(file);
  bool ok = true;
  if (json) {
    putSettings(out, settings);
  } else {
    out.put("start_tick,start_seconds,duration_ticks,channel,program,pitch,velocity,map,symbol_index,x,y,z\n");
  }
  for (size_t i = 0; i < order.size() && ok; ++i) {
    if (json) out.put(i == 0 ? "\n" : ",\n");
    putNote(out, trace.notes[order[i]], settings.tempoMicroseconds, settings.division, json);
    ok = out.flushIfFull();
  }
  if (json) out.put("\n]\n}\n");
  ok = ok && out.flush();
  if (!ok) {
    file.discard(detail, errno);
    return EventsResult::NotWritten;
  }
  return file.commit(detail) ? EventsResult::Done : EventsResult::NotWritten;
}

EventsResult writeProductionText(const char* production, size_t length, const std::string& path,
                                 std::string& detail) {
  render::OutputFile file;
  if (!file.open(path, detail)) return EventsResult::NotWritten;
  if (!file.write(production, length)) {
    file.discard(detail, errno);
    return EventsResult::NotWritten;
  }
  return file.commit(detail) ? EventsResult::Done : EventsResult::NotWritten;
}

}  // namespace tovra
