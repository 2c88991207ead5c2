// Note lists and the production text.
#include "render/events.h"

#include <algorithm>
#include <array>
#include <charconv>  // __cpp_lib_to_chars
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "midi/format.h"
#include "midi/instruments.h"
#include "render/output.h"

namespace tovra {
namespace {

// Threshold at which flushIfFull writes the buffer out. The buffer itself is 4096 bytes larger, so
// a note begun just below 65536 bytes can normally be finished before the check that follows it.
constexpr size_t kFlushAt = 1 << 16;

// A text buffer that goes to the file in pieces of about 64 KB, written into in place.
class Writer {
 public:
  explicit Writer(render::OutputFile& file) : file_(file), text_(new char[kSize]) {}
  void put(const char* s) { put(s, std::char_traits<char>::length(s)); }
  void put(const std::string& s) { put(s.data(), s.size()); }
  void put(char c) {
    if (used_ == kSize) flush();
    text_[used_++] = c;
  }
  // Whole numbers in decimal, as std::to_string writes them.
  template <typename T>
  void number(T value) {
    // 24 bytes hold any 64-bit integer, at most 20 characters with its sign, so the result of
    // to_chars needs no error check.
    room(24);
    used_ = static_cast<size_t>(std::to_chars(text_.get() + used_, text_.get() + kSize, value).ptr - text_.get());
  }
  // Widens a byte so that it goes through the template as a plain number: 64 is written as the two
  // characters 64.
  void number(unsigned char value) { number(static_cast<unsigned>(value)); }
  // Shortest text that reads back as the same value; JSON has no text for infinity or NaN.
  template <typename T>
  void real(T value, bool json) {
    // Only JSON gets null here; in CSV the same value is written as text such as inf or nan.
    if (json && !std::isfinite(value)) {
      put("null", 4);
      return;
    }
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so 64 is ample.
    room(64);
    used_ = static_cast<size_t>(std::to_chars(text_.get() + used_, text_.get() + kSize, value).ptr - text_.get());
#else
    put(shortestText(value));
#endif
  }
  // Below the threshold this returns true without looking at ok_. A write that failed inside room
  // or put is therefore reported by the next real flush, at the latest the final one.
  bool flushIfFull() { return used_ < kFlushAt || flush(); }
  bool flush() {
    // The write stands left of && so that it is tried even after an earlier failure, while ok_ can
    // never turn true again.
    ok_ = file_.write(text_.get(), used_) && ok_;
    used_ = 0;
    return ok_;
  }

 private:
  static constexpr size_t kSize = kFlushAt + 4096;
  // Needs n <= kSize. flush empties the buffer even when the write fails, so the space is there
  // afterwards in either case and the caller can write without a check.
  void room(size_t n) {
    if (kSize - used_ < n) flush();
  }
  void put(const char* s, size_t n) {
    // Flushing first keeps the output in order: what is buffered reaches the file before a long
    // text that bypasses the buffer.
    if (kSize - used_ < n) {
      flush();
      if (n > kSize) {  // a long text (a path of the settings) goes out as it is
        ok_ = file_.write(s, n) && ok_;
        return;
      }
    }
    std::memcpy(text_.get() + used_, s, n);
    used_ += n;
  }

  render::OutputFile& file_;
  std::unique_ptr<char[]> text_;
  size_t used_ = 0;
  bool ok_ = true;
};

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The instrument field of each program and each drum, made the first time a note names it.
struct InstrumentFields {
  std::array<std::string, 256> text;  // programs 0-127, then the drums' keys
  std::array<bool, 256> made{};
  const std::string& of(const TracedNote& note, bool json) {
    // Drums are indexed by pitch and other notes by program: drum pitch 38 lands at 166, program
    // 38 at 38. The masks keep the index within the 256 entries whatever the note holds.
    const size_t i = note.channel == kPercussionChannel ? 128u + (note.pitch & 0x7Fu) : (note.program & 0x7Fu);
    if (!made[i]) {
      const std::string instrument = noteInstrument(note);
      text[i] = json ? jsonString(instrument) : csvField(instrument);
      made[i] = true;
    }
    return text[i];
  }
};

void putNote(Writer& out, InstrumentFields& instruments, const TracedNote& note, int32_t tempoMicroseconds,
             int32_t division, bool json) {
  // The order must match the sequence of values written below and the CSV heading in
  // writeEventsFile, because names are picked by position alone.
  const char* names[] = {"start_tick", "start_seconds", "duration_ticks", "channel", "program",
                         "instrument", "pitch",         "velocity",       "map",     "symbol_index",
                         "x",          "y",             "z"};
  int field = 0;
  // Must be called once before each value, as it also advances field. JSON gets {"start_tick": and
  // then ,"start_seconds": and so on; CSV gets a bare comma before all but the first value.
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
  // Channels are written one higher than they are stored, so a stored 9 appears as 10.
  out.number(static_cast<uint32_t>(note.channel + 1));
  separator();
  out.number(note.program);
  separator();
  // The cached text is already quoted or escaped for the format, so it goes out unchanged.
  out.put(instruments.of(note, json));
  separator();
  out.number(note.pitch);
  separator();
  out.number(note.velocity);
  separator();
  out.number(note.map);
  separator();
  out.number(note.symbolIndex);
  separator();
  out.real(note.x, json);
  separator();
  out.real(note.y, json);
  separator();
  out.real(note.z, json);
  // A CSV row ends its own line here, whereas writeEventsFile puts the comma and line break
  // between JSON objects.
  out.put(json ? "}" : "\n");
}

// Leaves the outer object and the notes array open; writeEventsFile closes both after the last
// note.
void putSettings(Writer& out, const TraceSettings& s) {
  out.put("{\n\"settings\": {\"rule_file\": ");
  out.put(jsonString(s.ruleFile));
  out.put(", \"map_file\": ");
  out.put(jsonString(s.mapFile));
  out.put(", \"depth\": ");
  out.number(static_cast<int32_t>(s.depth));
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
  // The two braces close seeds and settings.
  out.put("}},\n\"notes\": [");
}

// The digits and the decimal exponent of the shortest text of %e that reads back as `value`.
template <typename T>
void shortestDigits(T value, std::string& digits, int& exponent) {
  // 9 significant digits always identify a float and 17 a double, so the search has an upper end
  // that is known to read back.
  constexpr int kMost = sizeof(T) == sizeof(float) ? 9 : 17;
  char text[64];
  auto readsBack = [&](int precision) {
    // %e counts only the digits after the point, hence one less than the number of significant
    // digits.
    std::snprintf(text, sizeof text, "%.*e", precision - 1, static_cast<double>(value));
    // A float is parsed with strtof directly, since going through double would round twice and
    // could give a neighbouring value.
    const T back = sizeof(T) == sizeof(float) ? static_cast<T>(std::strtof(text, nullptr))
                                              : static_cast<T>(std::strtod(text, nullptr));
    return back == value;
  };
  // More digits never read back worse than fewer, so the fewest are found by halving.
  int low = 1, high = kMost;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (readsBack(middle)) high = middle;
    else low = middle + 1;
  }
  // The last probe may have used another precision, so text is printed again with the one found.
  readsBack(low);
  digits.clear();
  const char* at = text;
  if (*at == '-') ++at;
  for (; *at != 'e' && *at != '\0'; ++at) {
    if (*at != '.') digits += *at;
  }
  // atoi takes the sign along: "+03" gives 3 and "-05" gives -5.
  exponent = *at == 'e' ? std::atoi(at + 1) : 0;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Length of the UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t length = 0;
  uint32_t code = 0;
  // C0 and C1 could only start overlong forms, and lead bytes above F4 only codes past 0x10FFFF,
  // so neither range is accepted.
  if (c >= 0xC2 && c <= 0xDF) { length = 2; code = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { length = 3; code = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { length = 4; code = c & 0x07; }
  else return 0;
  // Must come before the loop, which reads the continuation bytes without a bounds check.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects codes spelled with more bytes than they need, such as E0 80 80, and codes past the
  // Unicode range, such as F4 90 80 80, which decodes to 0x110000.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;  // surrogates are not characters
  return length;
}

}  // namespace

const char* eventsMessage(EventsResult result) {
  // The texts must stand in the order of the EventsResult values; the assertion below checks only
  // how many there are.
  static constexpr const char* kMessages[] = {
      "note list written",
      "the note list's file name must end in .csv or .json",
      "the file could not be written",
      "not enough memory for the events",
  };
  static_assert(std::size(kMessages) == static_cast<size_t>(EventsResult::kCount), "one message per result");
  const size_t index = static_cast<size_t>(result);
  return index < std::size(kMessages) ? kMessages[index] : "unknown result";
}

namespace {

// Builds both the fixed and the scientific form from the same digits and returns the shorter. For
// 1500 that is 1500 against 1.5e+03, for 100000 it is 1e+05 against 100000.
template <typename T>
std::string shortest(T value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // signbit rather than a comparison, so that negative zero comes out as -0.
  const std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0) return sign + "0";
  std::string digits;
  int exponent = 0;
  shortestDigits(value, digits, exponent);
  const int count = static_cast<int>(digits.size());
  // Scientific: d[.ddd]e+XX, the exponent of at least two digits, as printf writes it.
  std::string scientific = digits.substr(0, 1);
  if (count > 1) scientific += "." + digits.substr(1);
  char power[16];
  std::snprintf(power, sizeof power, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  scientific += power;
  // Fixed: an integer whose digits end before its units is written exactly (as %.0f does).
  std::string fixed;
  if (exponent < 0) {
    // For 0.05 the digits are "5" and the exponent is -2, which puts one zero after the point.
    fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (exponent + 1 >= count) {
    fixed = digits + std::string(static_cast<size_t>(exponent + 1 - count), '0');
  } else {
    // The point falls inside the digits: "125" with exponent 1 becomes 12.5.
    fixed = digits.substr(0, static_cast<size_t>(exponent + 1)) + "." + digits.substr(static_cast<size_t>(exponent + 1));
  }
  // On equal length the fixed form wins, as it does in to_chars.
  if (fixed.size() > scientific.size()) return sign + scientific;
  // The padding zeros are not the value's true digits. The float 1073741824 has the shortest
  // digits 10737418, so fixed holds 1073741800; %.0f gives the exact number at the same length.
  if (exponent + 1 > count) {
    char exact[400];
    std::snprintf(exact, sizeof exact, "%.0f", std::fabs(static_cast<double>(value)));
    return sign + exact;
  }
  return sign + fixed;
}

}  // namespace

// Compiled whichever branch below is chosen, so the portable way can be called on every platform.
std::string portableShortestText(double value) { return shortest(value); }
std::string portableShortestText(float value) { return shortest(value); }

// Where the C++ library has the shortest to_chars of floating point (it is some ten times
// quicker), it writes the digits; elsewhere (some WebAssembly and older libraries) the portable
// way does, with the same bytes.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
std::string shortestText(double value) {
  char digits[64];
  // to_chars writes no terminating null, so the string is built from the returned end pointer.
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
std::string shortestText(float value) {
  char digits[64];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
#else
std::string shortestText(double value) { return shortest(value); }
std::string shortestText(float value) { return shortest(value); }
#endif

std::string noteInstrument(const TracedNote& note) {
  if (note.channel == kPercussionChannel) return drumName(note.pitch);
  return instrumentName(note.program);
}

// The tempo is in microseconds per quarter note and the division in ticks per quarter: tick 960 at
// 500000 and 480 gives 1.0 second. Multiplying in double avoids integer overflow on long pieces.
double tickSeconds(uint64_t tick, int32_t tempoMicroseconds, int32_t division) {
  if (division <= 0) division = kTraceDivision;
  return static_cast<double>(tick) * tempoMicroseconds / (static_cast<double>(division) * 1e6);
}

// The extension must be given in lower case with its dot, as only the path's letters are folded.
// A.JSON matches .json.
bool hasExtension(const std::string& path, const char* extension) {
  const size_t n = std::char_traits<char>::length(extension);
  // Demands at least one character before the extension, which also keeps the index in the last
  // line valid.
  if (path.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = path[path.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  // A name that is nothing but the extension, as in dir/.json, does not count.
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
      // Steps over the whole sequence; continue skips the single-byte step at the end of the loop.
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

namespace {

EventsResult writeEventsFile(const RunTrace& trace, const TraceSettings& settings, const std::string& path,
                             bool json, render::OutputFile& file, std::string& detail) {
  // Only indices are sorted and the trace stays untouched. Notes with the same start tick keep
  // their order in the trace.
  std::vector<uint32_t> order(trace.notes.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto earlier = [&](uint32_t a, uint32_t b) { return trace.notes.startTick(a) < trace.notes.startTick(b); };
  // A piece of one voice is in time order already (the stable sort would keep it as it is).
  if (!std::is_sorted(order.begin(), order.end(), earlier)) std::stable_sort(order.begin(), order.end(), earlier);

  if (!file.open(path, detail)) return EventsResult::kNotWritten;
  Writer out(file);
  InstrumentFields instruments;
  bool ok = true;
  if (json) {
    putSettings(out, settings);
  } else {
    out.put("start_tick,start_seconds,duration_ticks,channel,program,instrument,pitch,velocity,map,symbol_index,x,y,z\n");
  }
  for (size_t i = 0; i < order.size() && ok; ++i) {
    // The comma goes before each object but the first, so the list has no trailing comma and an
    // empty one is still a valid array.
    if (json) out.put(i == 0 ? "\n" : ",\n");
    putNote(out, instruments, trace.notes[order[i]], settings.tempoMicroseconds, settings.division, json);
    ok = out.flushIfFull();
  }
  if (json) out.put("\n]\n}\n");
  // After a failure the last flush is skipped, and the discard below follows with errno as its
  // argument.
  ok = ok && out.flush();
  if (!ok) {
    file.discard(detail, errno);
    return EventsResult::kNotWritten;
  }
  // Success is reported only once commit has succeeded, not when the last byte is written.
  return file.commit(detail) ? EventsResult::kDone : EventsResult::kNotWritten;
}

}  // namespace

EventsResult writeEvents(const RunTrace& trace, const TraceSettings& settings, const std::string& path,
                         std::string& detail) {
  const bool json = hasExtension(path, ".json");
  if (!json && !hasExtension(path, ".csv")) {
    detail = path;
    return EventsResult::kBadExtension;
  }
  // Declared outside the try block so that the handler can still discard it when memory runs out
  // halfway through.
  render::OutputFile file;
  try {
    return writeEventsFile(trace, settings, path, json, file, detail);
  } catch (const std::bad_alloc&) {
    std::string ignored;
    file.discard(ignored, 0);
    // Removes anything an earlier step may have left in detail, since this result carries none.
    detail.clear();
    return EventsResult::kNoMemory;
  }
}

// Writes exactly length bytes as they are, so the text needs no terminating null. It goes to the
// file in one call without a Writer, and a failed write is discarded as in writeEventsFile.
EventsResult writeProductionText(const char* production, size_t length, const std::string& path,
                                 std::string& detail) {
  render::OutputFile file;
  if (!file.open(path, detail)) return EventsResult::kNotWritten;
  if (!file.write(production, length)) {
    file.discard(detail, errno);
    return EventsResult::kNotWritten;
  }
  return file.commit(detail) ? EventsResult::kDone : EventsResult::kNotWritten;
}

}  // namespace tovra
