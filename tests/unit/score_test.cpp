// The score writer on small exact cases: a tie across a bar line, a dotted value, a chord, two
// voices, a drum part, rests; the values lengths are written with, the spelling of pitches after
// a scale, the grid, the parts of split tracks, and the zip form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "score/score.h"

namespace tovra {
namespace {

// Times are in ticks, 96 to a quarter and 384 to a measure, so note(288, 192, 60) starts on the
// fourth beat and ends one beat into the next measure. Channels count from 0, so 9 is MIDI channel
// 10, and map is the index into ScoreRequest::scales. The velocity is fixed, since no expectation
// here depends on it.
TracedNote note(uint32_t start, uint32_t length, uint8_t pitch, uint8_t channel = 0, uint8_t program = 0,
                uint8_t map = 0) {
  TracedNote n;
  n.startTick = start;
  n.durationTicks = length;
  n.pitch = pitch;
  n.channel = channel;
  n.program = program;
  n.velocity = 90;
  n.map = map;
  return n;
}

// The search for close begins after open, so a bare "<" will do as the end of an element's text. A
// missing element and an empty one both give "", and tokens relies on that to leave out the staff
// when none is written.
std::string between(const std::string& text, const std::string& open, const std::string& close, size_t from = 0) {
  const size_t a = text.find(open, from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(close, a + open.size());
  return b == std::string::npos ? "" : text.substr(a + open.size(), b - a - open.size());
}

// The measures of one part as tokens: "|" between measures, each note as [+]PITCH/TICKS/TYPE with
// a dot per dot, "<" when tied from before, ">" when tied on, "@v" its voice when not 1 and "#s"
// its staff when given; "rest" for a rest, "bar-rest" for a whole-measure rest, "X:E4" for an
// unpitched note, "back:N" and "fwd:N" for a backup and a forward.
std::string tokens(const std::string& document, int part = 1) {
  // The closing quote is part of the search text, so part 1 cannot match a part 10.
  const std::string open = "<part id=\"P" + std::to_string(part) + "\">";
  const size_t start = document.find(open);
  if (start == std::string::npos) return "(no part)";
  const std::string body = document.substr(start, document.find("</part>", start) - start);
  std::string out;
  size_t at = 0;
  bool firstMeasure = true;
  while (true) {
    // All four tags are searched for again from the same place in each round and the nearest is
    // taken, so the tokens keep the order of the document.
    const size_t measure = body.find("<measure ", at);
    const size_t noteAt = body.find("<note", at);
    const size_t backup = body.find("<backup>", at);
    const size_t forward = body.find("<forward>", at);
    // npos is the largest size_t, so a tag that is not found loses to one that is, and the minimum
    // is npos when none of the four is left.
    const size_t next = std::min({measure, noteAt, backup, forward});
    if (next == std::string::npos) break;
    std::string token;
    if (next == measure) {
      // The first measure leaves its token empty, and the check at the end of the loop drops it,
      // so the bar sign stands between measures and not before them.
      if (!firstMeasure) token = "|";
      firstMeasure = false;
      at = next + 1;
    } else if (next == backup || next == forward) {
      const size_t end = body.find(next == backup ? "</backup>" : "</forward>", next);
      token = (next == backup ? "back:" : "fwd:") + between(body.substr(next, end - next), "<duration>", "</duration>");
      at = end;
    } else {
      const size_t end = body.find("</note>", next);
      const std::string n = body.substr(next, end - next);
      // Resuming at the closing tag skips the inside of the note. Without that, a <notehead>
      // element would be taken for a new note, because it also begins with "<note".
      at = end;
      if (n.find("<chord/>") != std::string::npos) token += "+";
      if (n.find("<rest measure=\"yes\"/>") != std::string::npos) {
        token += "bar-rest";
      } else if (n.find("<rest/>") != std::string::npos) {
        token += "rest";
      } else if (n.find("<unpitched>") != std::string::npos) {
        token += "X:" + between(n, "<display-step>", "<") + between(n, "<display-octave>", "<");
      } else {
        token += between(n, "<step>", "<");
        const std::string alter = between(n, "<alter>", "<");
        if (alter == "1") token += "#";
        // Just single sharps and flats are marked; any other alteration would read like a natural.
        if (alter == "-1") token += "b";
        token += between(n, "<octave>", "<");
      }
      // A whole-measure rest shows neither duration nor type, but it still gets its voice and
      // staff below, as in "bar-rest#1".
      if (token.find("bar-rest") == std::string::npos) {
        token += "/" + between(n, "<duration>", "<") + "/" + between(n, "<type>", "<");
        for (size_t d = n.find("<dot/>"); d != std::string::npos; d = n.find("<dot/>", d + 1)) token += ".";
      }
      // Stop is tested before start, so a note in the middle of a tied run ends in "<>".
      if (n.find("<tie type=\"stop\"/>") != std::string::npos) token += "<";
      if (n.find("<tie type=\"start\"/>") != std::string::npos) token += ">";
      const std::string voice = between(n, "<voice>", "<");
      // A note without a voice element would show a bare "@", so a lost voice number does not pass
      // for voice 1.
      if (voice != "1") token += "@" + voice;
      const std::string staff = between(n, "<staff>", "<");
      if (!staff.empty()) token += "#" + staff;
    }
    if (!token.empty()) out += (out.empty() ? "" : " ") + token;
  }
  return out;
}

struct Written {
  ScoreResult result;
  std::string document;
  std::string said;
  ScoreSummary summary;
};

// Runs the writer once on a trace made from the notes in the order given, and catches its messages
// in memory so that tests can compare them as text.
Written score(const std::vector<TracedNote>& notes, ScoreRequest request = {}) {
  RunTrace trace;
  for (const TracedNote& n : notes) trace.notes.push_back(n);
  char* buffer = nullptr;
  size_t size = 0;
  Diagnostics diagnostics;
  diagnostics.stream = open_memstream(&buffer, &size);
  Written written;
  written.result = writeScore(trace, request, diagnostics, written.document, &written.summary);
  // The memory stream is certain to have set buffer and size only after a flush or close, so it
  // must be closed before buffer is read. The buffer then belongs to the caller, who frees it.
  std::fclose(diagnostics.stream);
  written.said = buffer != nullptr ? buffer : "";
  std::free(buffer);
  return written;
}

TEST(ScoreValues, LengthsAreSpelledOnTheBeatsTheyStartOn) {
  // Prints each value as ticks, a colon, the type and its dots. A type counts halvings of the
  // whole note: type 3 is 384 / 8 = 48 ticks, an eighth, and "144:2." is a dotted quarter.
  auto spelled = [](uint32_t offset, uint32_t length) {
    std::string out;
    for (const NoteValue& v : noteValues(offset, length)) {
      out += (out.empty() ? "" : " ") + std::to_string(v.ticks) + ":" + std::to_string(v.type) +
             std::string(static_cast<size_t>(v.dots), '.');
    }
    return out;
  };
  // The offset matters as much as the length. 288 ticks from beat one are one dotted half, but
  // from beat two they are a quarter and then a half starting on beat three. In 0+29 the last 2
  // ticks are less than a 128th, so they take type 7 with their own tick count.
  const struct {
    uint32_t offset, length;
    const char* values;
  } kCases[] = {
      {0, 384, "384:0"},           {0, 288, "288:1."},         {96, 288, "96:2 192:1"},
      {0, 144, "144:2."},          {48, 96, "48:3 48:3"},      {0, 336, "192:1 144:2."},
      {144, 240, "48:3 192:1"},    {0, 12, "12:5"},            {24, 36, "36:4."},
      {0, 29, "24:4 3:7 2:7"},     {0, 1, "1:7"},              {192, 96, "96:2"},
  };
  for (const auto& c : kCases) EXPECT_EQ(spelled(c.offset, c.length), c.values) << c.offset << "+" << c.length;
}

// The note covers ticks 288 to 480 and the bar line is at 384, so 96 ticks fall on either side.
// The 288 ticks of rest before it start on beat one and stay whole, while the 288 after it start
// on beat two and are split.
TEST(Score, NoteTiedAcrossTheBarLine) {
  const Written w = score({note(288, 192, 60)});
  ASSERT_EQ(w.result, ScoreResult::kDone);
  EXPECT_EQ(tokens(w.document), "rest/288/half. C4/96/quarter> | C4/96/quarter< rest/96/quarter rest/192/half");
  // In MusicXML <tie> stands for the sound and <tied> for the drawn curve. The tokens read the
  // first, so the second is looked for separately.
  EXPECT_NE(w.document.find("<tied type=\"start\"/>"), std::string::npos);
  EXPECT_EQ(w.summary.measures, 2u);
}

TEST(Score, DottedValueAndTheRestsAfterIt) {
  EXPECT_EQ(tokens(score({note(0, 144, 62)}).document), "D4/144/quarter. rest/48/eighth rest/192/half");
}

// The chord is written from the top note down, whatever the order of the input; the notes after
// the first carry the chord mark.
TEST(Score, NotesThatStartAndEndTogetherAreAChord) {
  EXPECT_EQ(tokens(score({note(0, 96, 60), note(0, 96, 64), note(0, 96, 67)}).document),
            "G4/96/quarter +E4/96/quarter +C4/96/quarter rest/96/quarter rest/192/half");
}

// Voice numbers do not follow the input: the C4 comes first in the list but ends up in voice 2,
// written after a backup of the full 384 ticks.
TEST(Score, OverlapsOfOtherLengthsAreVoices) {
  const Written w = score({note(0, 384, 60), note(0, 96, 64), note(96, 96, 65)});
  EXPECT_EQ(tokens(w.document), "E4/96/quarter F4/96/quarter rest/192/half back:384 C4/384/whole@2");
}

// The second C4 cannot join a chord that already holds that pitch, so it moves to voice 2. Voice 1
// fills its gaps with rests, while voice 2 passes over them with a forward, here 384 - 96 = 288
// ticks. The drums run from 336 to 432, which leaves 48 ticks on each side of the bar line.
TEST(Score, AUnisonStruckTwiceIsTwoVoicesAndTiedDrumsAreNoChord) {
  EXPECT_EQ(tokens(score({note(0, 96, 60), note(0, 96, 64), note(0, 96, 60)}).document),
            "E4/96/quarter +C4/96/quarter rest/96/quarter rest/192/half back:384 C4/96/quarter@2 fwd:288");
  // Two drums held over the bar line: each in its own voice, so each tie joins its own note.
  EXPECT_EQ(tokens(score({note(336, 96, 36, 9), note(336, 96, 38, 9)}).document),
            "rest/192/half rest/144/quarter. X:C5/48/eighth> back:384 fwd:336 X:F4/48/eighth>@2 | "
            "X:C5/48/eighth< rest/48/eighth rest/96/quarter rest/192/half back:384 X:F4/48/eighth<@2 fwd:336");
}

// Beat one is an eighth and two 16ths: beam 1 spans all three and beam 2 joins the last two. Beat
// two is a dotted eighth and a 16th, and as that 16th has no neighbour for its second beam it gets
// a hook pointing back.
TEST(Score, EighthsAndShorterAreBeamedWithinABeat) {
  const Written w = score({note(0, 48, 60), note(48, 24, 62), note(72, 24, 64), note(96, 72, 65), note(168, 24, 67),
                           note(192, 48, 69), note(288, 48, 71)});
  std::string beams;
  for (size_t at = w.document.find("<beam number=\""); at != std::string::npos;
       at = w.document.find("<beam number=\"", at + 1)) {
    // The search text is 14 characters long, so at + 14 is the digit of the beam number.
    beams += (beams.empty() ? "" : " ") + w.document.substr(at + 14, 1) + ":" + between(w.document, "\">", "<", at);
  }
  // The lone eighths of beats three and four have no beam.
  EXPECT_EQ(beams, "1:begin 1:continue 2:begin 1:end 2:end 1:begin 1:end 2:backward hook");
}

// The note starts at tick 576, which is 192 ticks into the second measure, so the first measure
// has nothing in it.
TEST(Score, AnEmptyMeasureIsAWholeMeasureRest) {
  EXPECT_EQ(tokens(score({note(384 + 192, 192, 60)}).document), "bar-rest | rest/192/half C4/192/half");
}

TEST(Score, ChannelTenIsAPercussionPartOfUnpitchedNotes) {
  const Written w = score({note(0, 48, 42, 9), note(0, 48, 36, 9), note(48, 48, 38, 9)});
  EXPECT_EQ(tokens(w.document), "X:G5/48/eighth +X:F4/48/eighth X:C5/48/eighth rest/96/quarter rest/192/half");
  const std::string list = between(w.document, "<part-list>", "</part-list>");
  EXPECT_NE(list.find("<part-name>Drums</part-name>"), std::string::npos);
  // The drums in key order, each with its General MIDI name and key (counted from 1).
  EXPECT_NE(list.find("<score-instrument id=\"P1-I1\">\n        <instrument-name>Bass Drum 1</instrument-name>"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("<midi-channel>10</midi-channel>\n        <midi-program>1</midi-program>\n        "
                      "<midi-unpitched>37</midi-unpitched>"),
            std::string::npos);
  EXPECT_NE(list.find("<instrument-name>Closed Hi-Hat</instrument-name>"), std::string::npos);
  EXPECT_NE(w.document.find("<sign>percussion</sign>"), std::string::npos);
  // The ids follow the sorted keys 36, 38, 42 and not the order of the notes, so key 42 is the
  // third instrument although it is first in the list.
  EXPECT_NE(w.document.find("<instrument id=\"P1-I3\"/>"), std::string::npos);  // the hi-hat
  EXPECT_NE(w.document.find("<notehead>x</notehead>"), std::string::npos);
}

// Channel 0 plays programs 0 and 40. By channel that makes one part bearing both names, and with
// channel 3 there are two parts. By instrument each of the three programs has its own part.
TEST(Score, PartsFollowTheChannelsOrTheSplitTracks) {
  const std::vector<TracedNote> notes = {note(0, 96, 60, 0, 0), note(96, 96, 60, 0, 40), note(0, 96, 48, 3, 32)};
  const Written perChannel = score(notes);
  EXPECT_EQ(perChannel.summary.parts, 2u);
  EXPECT_NE(perChannel.document.find("<part-name>Acoustic Grand Piano / Violin</part-name>"), std::string::npos);
  EXPECT_NE(perChannel.document.find("<instrument-name>Violin</instrument-name>"), std::string::npos);
  ScoreRequest split;
  split.perInstrument = true;
  split.instrumentChannel[0] = 0;
  // The index is the program and the value a channel counted from 0, so program 40 is expected as
  // channel 2 in the document.
  split.instrumentChannel[40] = 1;
  split.instrumentChannel[32] = 2;
  const Written perInstrument = score(notes, split);
  EXPECT_EQ(perInstrument.summary.parts, 3u);
  const std::string list = between(perInstrument.document, "<part-list>", "</part-list>");
  const size_t violin = list.find("<part-name>Violin</part-name>");
  ASSERT_NE(violin, std::string::npos);
  EXPECT_EQ(between(list, "<midi-channel>", "<", violin), "2");
  EXPECT_EQ(between(list, "<midi-channel>", "<", list.find("<part-name>Acoustic Bass</part-name>")), "3");
  EXPECT_EQ(tokens(perInstrument.document, 2), "rest/96/quarter C4/96/quarter rest/192/half");
}

// A low part gets a bass clef on a single staff, whereas a piano part reaching from key 40 to key
// 76 is divided over two. Each staff owns four voice numbers, so the second staff starts at voice
// 5, and as the first voice there it writes rests and not forwards.
TEST(Score, ClefsFollowTheRangeAndAWideKeyboardPartGetsAGrandStaff) {
  const Written low = score({note(0, 96, 40, 0, 32), note(96, 96, 50, 0, 32)});
  EXPECT_NE(low.document.find("<sign>F</sign>"), std::string::npos);
  EXPECT_EQ(low.document.find("<staves>"), std::string::npos);
  const Written wide = score({note(0, 96, 40), note(0, 96, 76)});
  EXPECT_NE(wide.document.find("<staves>2</staves>"), std::string::npos);
  EXPECT_EQ(tokens(wide.document), "E5/96/quarter#1 rest/96/quarter#1 rest/192/half#1 back:384 "
                                    "E2/96/quarter@5#2 rest/96/quarter@5#2 rest/192/half@5#2");
}

TEST(Score, AFifthVoiceGoesToAFurtherStaffAndIsSaid) {
  std::vector<TracedNote> notes;
  // The lengths are 48, 144, 240, 336 and 432 ticks. All start together but none end together, so
  // no two can share a chord and five voices are needed. The last is longer than a measure and is
  // tied over as 384 + 48.
  for (uint8_t k = 0; k < 5; ++k) notes.push_back(note(0, 96u * (k + 1) - 48, static_cast<uint8_t>(60 + k), 0, 40));
  const Written w = score(notes);
  EXPECT_NE(w.document.find("<staves>2</staves>"), std::string::npos);
  EXPECT_EQ(w.summary.extraStaves, 1u);
  EXPECT_NE(w.said.find("5 voices at once"), std::string::npos) << w.said;
  EXPECT_NE(tokens(w.document).find("fwd:48 back:384 E4/384/whole>@5#2 | bar-rest#1 back:384 E4/48/eighth<@5#2"), std::string::npos) << tokens(w.document);
}

// The 2000 notes differ in length, so each needs a voice of its own, and at four voices to a staff
// that makes 500 staves. With 40000 more the writer must refuse and report kTooLong.
TEST(Score, ThousandsOfNotesAtOnceAreVoicesOnStavesOrTooMany) {
  std::vector<TracedNote> notes;
  for (uint32_t k = 0; k < 2000; ++k) notes.push_back(note(0, 12 * (k + 1), 72, 0, 40));
  const Written w = score(notes);
  ASSERT_EQ(w.result, ScoreResult::kDone);
  EXPECT_EQ(w.summary.staves, 500u);
  EXPECT_NE(w.said.find("2000 voices at once"), std::string::npos);
  for (uint32_t k = 0; k < 40000; ++k) notes.push_back(note(0, 12 * (k + 1), 72, 0, 40));
  EXPECT_EQ(score(notes).result, ScoreResult::kTooLong);
}

// The map of a note picks its scale. In D major the F natural needs its sign because the signature
// has F sharp. In C minor the B stays natural although the signature has three flats. A scale
// without a key gets an empty signature and no mode, so its E flat must carry its own sign.
TEST(Score, PitchesAreSpelledAfterTheScaleAndItsKey) {
  ScoreRequest request;
  request.scales[1] = ScoreScale{{0, 2, 4, 5, 7, 9, 11}, 2, ScoreScale::Key::kMajor};   // D major
  request.scales[2] = ScoreScale{{0, 2, 3, 5, 7, 8, 11}, 0, ScoreScale::Key::kMinor};   // C (harmonic) minor
  request.scales[3] = ScoreScale{{0, 4, 7, 9, 10}, 5, ScoreScale::Key::kNone};          // penta1 on F
  const Written d = score({note(0, 96, 66, 0, 0, 1), note(96, 96, 61, 0, 0, 1), note(192, 96, 65, 0, 0, 1)}, request);
  EXPECT_EQ(between(d.document, "<fifths>", "<"), "2");
  EXPECT_EQ(tokens(d.document), "F#4/96/quarter C#4/96/quarter F4/96/quarter rest/96/quarter");
  EXPECT_NE(d.document.find("<accidental>natural</accidental>"), std::string::npos);  // the F off the key
  const Written c = score({note(0, 96, 63, 0, 0, 2), note(96, 96, 71, 0, 0, 2)}, request);
  EXPECT_EQ(between(c.document, "<fifths>", "<"), "-3");
  EXPECT_EQ(between(c.document, "<mode>", "<"), "minor");
  EXPECT_EQ(tokens(c.document), "Eb4/96/quarter B4/96/quarter rest/192/half");
  const Written f = score({note(0, 96, 75, 0, 0, 3)}, request);
  EXPECT_EQ(between(f.document, "<fifths>", "<"), "0");
  EXPECT_EQ(f.document.find("<mode>"), std::string::npos);
  EXPECT_EQ(tokens(f.document), "Eb5/96/quarter rest/96/quarter rest/192/half");
  EXPECT_NE(f.document.find("<accidental>flat</accidental>"), std::string::npos);
}

// Seven degrees use seven letters, which is why F sharp major ends on E# and not F: 6 + 11 = 17,
// pitch class 5, and the letter F is already taken by the root. Twelve degrees cannot have
// distinct letters, so there letters repeat with sharps.
TEST(ScoreSpelling, DegreesGetDistinctLetters) {
  auto letters = [](ScoreScale scale) {
    const ScoreSpelling s = spellScale(scale);
    std::string out;
    for (int d : scale.degrees) {
      const int pc = (scale.root + d) % 12;
      out += std::string(1, "CDEFGAB"[s.step[pc]]) + (s.alter[pc] > 0 ? "#" : s.alter[pc] < 0 ? "b" : "");
      out += " ";
    }
    return out;
  };
  EXPECT_EQ(letters({{0, 2, 4, 5, 7, 9, 11}, 6, ScoreScale::Key::kMajor}), "F# G# A# B C# D# E# ");
  EXPECT_EQ(letters({{0, 2, 4, 5, 7, 9, 11}, 1, ScoreScale::Key::kMajor}), "Db Eb F Gb Ab Bb C ");
  EXPECT_EQ(letters({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0}), "C C# D D# E F F# G G# A A# B ");
  EXPECT_EQ(letters({{0, 2, 4, 6, 8, 10}, 0}), "C D E F# G# A# ");
  EXPECT_EQ(spellScale({{0, 2, 4, 5, 7, 9, 11}, 1, ScoreScale::Key::kMajor}).fifths, -5);
}

// The automatic grid is 12 ticks, so 29 goes to 24 and 71 to 72. A 1/16 grid of 24 ticks gives the
// same places, hence equal tokens, but a grid that was asked for brings no message.
TEST(Score, TheGridSnapsOffGridValuesAndSaysSo) {
  const std::vector<TracedNote> notes = {note(0, 29, 60), note(29, 42, 62)};
  const Written automatic = score(notes);
  EXPECT_TRUE(automatic.summary.snapped);
  EXPECT_EQ(automatic.summary.gridTicks, 12);
  EXPECT_NE(automatic.said.find("not all on the 1/32 grid"), std::string::npos);
  // 29..71 moves to 24..72: an eighth off the beat, written as two 16ths.
  EXPECT_EQ(tokens(automatic.document), "C4/24/16th D4/24/16th> D4/24/16th< rest/24/16th rest/96/quarter rest/192/half");
  ScoreRequest sixteenth;
  sixteenth.grid = ScoreGrid::kSixteenth;
  const Written coarse = score(notes, sixteenth);
  EXPECT_EQ(coarse.said, "");
  EXPECT_EQ(tokens(coarse.document), tokens(automatic.document));
  ScoreRequest off;
  // Without a grid the second note starts at 29, so it begins with 1 tick up to 30 and then 6 up
  // to 36. The first 60 characters end exactly after that fifth token.
  off.grid = ScoreGrid::kOff;
  const Written exact = score(notes, off);
  EXPECT_FALSE(exact.summary.snapped);
  // 29 ticks: a 16th, a 128th, and a 128th carrying the last 2 ticks; every duration is exact.
  EXPECT_EQ(tokens(exact.document).substr(0, 60), "C4/24/16th> C4/3/128th<> C4/2/128th< D4/1/128th> D4/6/64th<>");
  ScoreGrid grid = ScoreGrid::kAuto;
  EXPECT_TRUE(parseScoreGrid("1/8", grid));
  EXPECT_EQ(grid, ScoreGrid::kEighth);
  EXPECT_FALSE(parseScoreGrid("1/12", grid));
}

TEST(Score, APieceTooLongGetsNoScoreAndNothingVanishes) {
  // The start is more than ten million measures in, yet start plus length still fits in 32 bits,
  // so the refusal is due to the length of the piece and not to a wrapped end.
  EXPECT_EQ(score({note(4000000000u, 96, 60)}).result, ScoreResult::kTooLong);
  // A note of no length is written as the shortest value the grid has.
  EXPECT_EQ(tokens(score({note(0, 0, 60)}).document), "C4/12/32nd rest/12/32nd rest/24/16th rest/48/eighth "
                                                      "rest/96/quarter rest/192/half");
  // No notes at all: still a score, of one empty measure.
  const Written empty = score({});
  EXPECT_EQ(empty.result, ScoreResult::kDone);
  EXPECT_EQ(tokens(empty.document), "bar-rest");
}

TEST(Score, TitlesOfAnyBytesGiveWellFormedText) {
  ScoreRequest request;
  // The byte 0x01 is not allowed in XML 1.0 and 0xFF never occurs in UTF-8, so each becomes a
  // question mark. The last two bytes form one valid character and are kept.
  request.title = "a&b<c>\"d\x01\xff\xc3\xa9";
  const Written w = score({note(0, 96, 60)}, request);
  EXPECT_NE(w.document.find("<work-title>a&amp;b&lt;c&gt;&quot;d??\xc3\xa9</work-title>"), std::string::npos);
}

TEST(ScoreArchive, StoredZipWithTheMimetypeFirst) {
  // This is the standard check value of CRC-32 for the nine digits.
  EXPECT_EQ(scoreCrc32("123456789", 9), 0xCBF43926u);
  std::string archive;
  ASSERT_EQ(packScoreArchive("<score/>", "x.musicxml", archive), ScoreResult::kDone);
  EXPECT_EQ(archive.substr(0, 4), "PK\x03\x04");
  // A zip local header has 30 fixed bytes, then the name. With 8 bytes of name and no extra field
  // the data starts at 38, readable as it stands because it is stored uncompressed.
  EXPECT_EQ(archive.substr(30, 8), "mimetype");
  EXPECT_EQ(archive.substr(38, 34), "application/vnd.recordare.musicxml");
  EXPECT_NE(archive.find("full-path=\"x.musicxml\""), std::string::npos);
  // The end record is 22 bytes long when the archive has no comment, so it must start exactly that
  // far from the end.
  EXPECT_EQ(archive.substr(archive.size() - 22, 4), "PK\x05\x06");
}

}  // namespace
}  // namespace tovra
