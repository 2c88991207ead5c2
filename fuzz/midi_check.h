// An independent reading of a saved MIDI file, strict enough to catch a wrong back-patched track
// length, a missing end of track, running status, data bytes with the high bit set or bytes
// behind the last track.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovra_fuzz {

// Walks the bytes once, front to back, with a single offset and stops at the first broken rule,
// whose text goes into the result. The header comes first, then each track chunk, read event by
// event as a delta and a meta or channel event. Look at ok before the numbers: on failure tracks
// stays 0, while events holds the count reached so far, meta events and ends of track included.
struct MidiCheck {
  bool ok = true;
  std::string problem;
  int tracks = 0;
  long events = 0;
};

inline MidiCheck checkMidiFile(const std::vector<uint8_t>& bytes, int expectedTracks) {
  MidiCheck check;
  size_t at = 0;
  auto problem = [&check](const char* text) {
    check.ok = false;
    check.problem = text;
    return check;
  };
  // Reads n bytes, highest first, so 00 60 gives 96. It does no bounds check: the size tests must
  // stand before the calls in their conditions.
  auto be = [&bytes](size_t p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | bytes[p + static_cast<size_t>(i)];
    return v;
  };
  if (bytes.size() < 14 || std::string(bytes.begin(), bytes.begin() + 4) != "MThd" || be(4, 4) != 6) {
    return problem("bad header chunk");
  }
  if (be(8, 2) != 1) return problem("format is not 1");
  const int tracks = static_cast<int>(be(10, 2));
  if (tracks != expectedTracks) return problem("header track count differs from the tracks asked for");
  if (be(12, 2) != 96) return problem("division is not 96");
  at = 14;
  for (int t = 0; t < tracks; ++t) {
    // The subtraction cannot wrap: at is 14 or the end of a track already found to fit, so it is
    // at most the file size.
    if (bytes.size() - at < 8 ||
        std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4) != "MTrk") {
      return problem("missing track chunk");
    }
    const size_t length = be(at + 4, 4);
    at += 8;
    if (bytes.size() - at < length) return problem("track length runs past the end of the file");
    const size_t end = at + length;
    bool ended = false;
    while (at < end) {
      if (ended) return problem("events after the end of track");
      // Delta: at most four bytes of seven bits.
      int vlq = 0;
      while (true) {
        if (at >= end) return problem("delta runs past the track");
        const uint8_t b = bytes[at++];
        // A fourth byte passes if its high bit is clear; a fifth fails whatever it holds.
        if (++vlq > 4) return problem("delta longer than four bytes");
        if ((b & 0x80) == 0) break;
      }
      if (at >= end) return problem("event without status");
      const uint8_t status = bytes[at++];
      if (status < 0x80) return problem("running status or data byte in place of a status");
      if (status == 0xFF) {
        if (at >= end) return problem("meta event without type");
        const uint8_t type = bytes[at++];
        uint32_t metaLength = 0;
        int n = 0;
        while (true) {
          if (at >= end) return problem("meta length runs past the track");
          const uint8_t b = bytes[at++];
          metaLength = (metaLength << 7) | (b & 0x7F);
          if (++n > 4) return problem("meta length longer than four bytes");
          if ((b & 0x80) == 0) break;
        }
        // Measured against the track's end, not the file's, so a long meta event cannot reach into
        // the next chunk.
        if (end - at < metaLength) return problem("meta data runs past the track");
        at += metaLength;
        if (type == 0x2F) {
          if (metaLength != 0) return problem("end of track with data");
          ended = true;
        }
      } else if (status >= 0xF0) {
        return problem("system event in a track");
      } else {
        // Statuses C0 to DF carry one data byte, the other channel messages two: C0 05 is
        // complete, 90 3C needs one more.
        const int count = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
        if (end - at < static_cast<size_t>(count)) return problem("channel event runs past the track");
        for (int i = 0; i < count; ++i) {
          if (bytes[at++] & 0x80) return problem("data byte with the high bit set");
        }
      }
      ++check.events;
    }
    if (!ended) return problem("track without end of track");
  }
  if (at != bytes.size()) return problem("bytes behind the last track");
  check.tracks = tracks;
  return check;
}

}  // namespace tovra_fuzz
