// Note parameters from the turtle's state under the default map, and the events a note makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "interpret/play.h"
#include "support.h"

namespace tovra {
namespace {

using tovra::testing::dump;
using tovra::notePitch;
using tovra::testing::notePitch;
using tovra::noteDuration;
using tovra::testing::noteDuration;
using tovra::noteVelocity;
using tovra::testing::noteVelocity;

// The default map, with x over [-10, 10], drawlength over [5, 15] and fdirection.x over [-1, 1].
struct NoteFixture {
  std::unique_ptr<Turtle> turtle = std::make_unique<Turtle>();
  Maps maps;
  MidiNoteList lists;
  // Built from the two members above, so it must stay declared after them. It sees later changes
  // made through turtle and maps, which is why a test can alter the state and pass the same
  // context.
  NoteContext context{*turtle, maps};

  NoteFixture() {
    initMapRecords(maps);
    makeMapCurrent(maps, 0, true);
    // These ranges put the middle of each quantity at a round number: x 0, drawlength 10 and
    // fdirection.x 0. The expected values in the tables depend on them.
    turtle->ranges[kVarX] = {-10, 10};
    turtle->ranges[kVarDrawLength] = {5, 15};
    turtle->ranges[kVarFx] = {-1, 1};
    place(0.5);
  }
  // Each of the three quantities at the same fraction of its range (0 bottom, 1 top).
  void place(double share) {
    // A share of 0.5 gives x 0, drawlength 10 and direction 0; a share of 1 gives 10, 15 and 1,
    // the upper ends of the ranges set in the constructor.
    turtle->state.x = static_cast<float>(-10 + 20 * share);
    turtle->drawLength = static_cast<float>(5 + 10 * share);
    turtle->state.forwardDirection.x = static_cast<float>(-1 + 2 * share);
  }
};

TEST(NoteParameters, DefaultMap) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    double share;
    void (*setup)(NoteFixture&);
    int32_t pitch, duration, velocity;  // before reduction to seven bits
  };
  // The middle gives 60, 48 and 64. The pitch of 173 at the bottom is 128 + 45, so its low seven
  // bits are note 45. Velocity moves 15 steps per unit of spread: 64 - 15 * 8 = -56. It is capped
  // at 127 above but not limited below, and playNote does the clamping to 1.
  const Case cases[] = {
      {"middle", 0.5, nullptr, 60, 48, 64},
      {"top", 1.0, nullptr, 76, 67, 79},
      {"bottom (note 45)", 0.0, nullptr, 173, 33, 49},
      {"velocity spread 8 at the bottom", 0.0, [](NoteFixture& f) { f.maps.current.vspread = 8; }, 173, 33, -56},
      {"velocity factor 3 at the middle", 0.5, [](NoteFixture& f) { f.turtle->state.velocityFactor = 3; }, 60, 48, 127},
      {"duration factor 2 and spread -2 at the top", 1.0,
       [](NoteFixture& f) {
         // At the top a positive spread lengthens the note from 48 to 67. The spread of -2
         // shortens it to 24 instead, and the factor 2 brings it back to 48.
         f.turtle->state.durationFactor = 2;
         f.maps.current.dspread = -2;
       },
       76, 48, 79},
      {"pitch spread 2 at the top, twelve tones", 1.0,
       [](NoteFixture& f) {
         // With all twelve tones allowed the spread shows directly: 60 + 15 * 2 = 90.
         f.maps.current.pspread = 2;
         f.maps.current.scale = &builtinScale(kTwelveTone);
       },
       90, 67, 79},
      {"transposes of the turtle and the map", 0.5,
       [](NoteFixture& f) {
         // Both transposes are added to the pitch: 60 + 5 - 7 = 58.
         f.turtle->state.transpose = 5;
         f.maps.records[0].transpose = -7;
       },
       58, 48, 64},
      {"transpose of the map the turtle names", 0.5,
       [](NoteFixture& f) {
         // The map's transpose is read from the record the turtle names, not from record 0: 60 +
         // 12 = 72.
         f.turtle->state.map = 4;
         f.maps.records[4].transpose = 12;
       },
       72, 48, 64},
      {"constant ranges give the centre values", 1.0,
       [](NoteFixture& f) {
         // The turtle stands at the top, yet a range without width offers no fraction to scale by,
         // so all three results fall back to the values of the middle.
         f.turtle->ranges[kVarX] = {10, 10};
         f.turtle->ranges[kVarDrawLength] = {15, 15.00001f};  // not above the threshold
         f.turtle->ranges[kVarFx] = {1, 1};
       },
       60, 48, 64},
      {"pitch sums wrap", 0.5, [](NoteFixture& f) { f.turtle->state.transpose = INT32_MAX; },
       static_cast<int32_t>(INT32_MIN + 59), 48, 64},
      {"huge duration factor saturates", 0.5, [](NoteFixture& f) { f.turtle->state.durationFactor = 1e30f; },
       60, INT32_MAX, 64},
      {"negative huge velocity factor saturates", 0.5,
       [](NoteFixture& f) { f.turtle->state.velocityFactor = -1e30f; }, 60, 48, INT32_MIN},
      {"infinite duration factor saturates", 0.5, [](NoteFixture& f) { f.turtle->state.durationFactor = kInf; },
       60, INT32_MAX, 64},
      {"multiplier 0", 0.5, [](NoteFixture& f) { f.maps.current.dmultiplier = 0; }, 60, 0, 64},
  };
  for (const Case& c : cases) {
    NoteFixture f;
    f.place(c.share);
    // Runs after place, so that a case can override the position as well as the state.
    if (c.setup != nullptr) c.setup(f);
    EXPECT_EQ(notePitch(f.context), c.pitch) << c.name;
    // No case expects -1, so a function that reports success without storing a result fails the
    // comparison.
    int32_t duration = -1, velocity = -1;
    ASSERT_TRUE(noteDuration(f.context, duration)) << c.name;
    ASSERT_TRUE(noteVelocity(f.context, velocity)) << c.name;
    EXPECT_EQ(duration, c.duration) << c.name;
    EXPECT_EQ(velocity, c.velocity) << c.name;
  }
}

TEST(NoteParameters, InvalidProductsAreFaults) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  NoteFixture f;
  // Infinity times a nonzero multiplier saturates, as the table above shows, but infinity times 0
  // is not a number and has no integer to stand for it.
  f.turtle->state.durationFactor = kInf;
  f.maps.current.dmultiplier = 0;
  int32_t value = 0;
  EXPECT_FALSE(noteDuration(f.context, value)) << "infinite factor times multiplier 0";

  NoteFixture g;
  g.place(0.0);
  g.maps.current.vspread = 64.0f / 15;  // c truncates to 0 at the bottom
  g.turtle->state.velocityFactor = kInf;
  EXPECT_FALSE(noteVelocity(g.context, value)) << "infinite factor times 0";
  // The duration alone would be a valid 33, so a time still at 100 shows that one bad quantity
  // stops the whole note before the turtle moves on.
  g.turtle->state.time = 100;
  EXPECT_EQ(playNote(g.context, g.lists, 0), NoteResult::kFault);
  EXPECT_EQ(g.turtle->state.time, 100) << "a fault changes nothing";
  EXPECT_EQ(g.lists.listHead[0], nullptr);
}

TEST(PlayNote, EventsAndTime) {
  struct Case {
    const char* name;
    int channel;
    void (*setup)(NoteFixture&);
    // The list as dump prints it: program change, note-on and note-off, the last at the start time
    // plus the duration.
    const char* events;
    // The turtle's time is signed and wraps, while event times print unsigned: INT32_MAX + 48
    // appears as 2147483695 in the list and as INT32_MIN + 47 here.
    int32_t timeAfter;
    bool used;
  };
  // The program is the instrument modulo 127, not 128: 130 gives 3, 127 and 254 give 0, and -1
  // gives 126.
  const Case cases[] = {
      {"middle note", 0, nullptr, "t=0 pc0 | t=0 on60 v64 | t=48 off60", 48, true},
      {"instrument 130 on list 9", 9, [](NoteFixture& f) { f.turtle->state.instrument = 130; },
       "t=0 pc3 | t=0 on60 v64 | t=48 off60", 48, true},
      {"instrument 254", 0, [](NoteFixture& f) { f.turtle->state.instrument = 254; },
       "t=0 pc0 | t=0 on60 v64 | t=48 off60", 48, true},
      {"instrument 127", 0, [](NoteFixture& f) { f.turtle->state.instrument = 127; },
       "t=0 pc0 | t=0 on60 v64 | t=48 off60", 48, true},
      {"negative instrument", 0, [](NoteFixture& f) { f.turtle->state.instrument = -1; },
       "t=0 pc126 | t=0 on60 v64 | t=48 off60", 48, true},
      {"velocity -56 clamped to 1, never a note-off or a loud note", 0,
       [](NoteFixture& f) {
         // The low seven bits of -56 would be 72, a clearly audible note, so the clamp has to come
         // before any reduction to seven bits.
         f.place(0.0);
         f.maps.current.vspread = 8;
       },
       "t=0 pc0 | t=0 on45 v1 | t=33 off45", 33, true},
      {"velocity 0 clamped to 1", 0, [](NoteFixture& f) { f.turtle->state.velocityFactor = 0; },
       "t=0 pc0 | t=0 on60 v1 | t=48 off60", 48, true},
      {"pitch 0 makes no events", 0,
       [](NoteFixture& f) {
         // 60 - 60 = 0, and pitch 0 is silent: the time still advances by 48, but the channel is
         // not marked as used.
         f.turtle->state.transpose = -60;
         f.maps.current.scalefn = pitchConstant;
       },
       "", 48, false},
      {"pitch 128 is 0 too", 0,
       [](NoteFixture& f) {
         // 60 + 68 = 128, whose low seven bits are 0, so the test for silence applies to the
         // reduced pitch.
         f.turtle->state.transpose = 68;
         f.maps.current.scalefn = pitchConstant;
       },
       "", 48, false},
      {"negative pitch wraps", 0,
       [](NoteFixture& f) {
         // 60 - 61 = -1, whose low seven bits are 127, so this note does sound.
         f.turtle->state.transpose = -61;
         f.maps.current.scalefn = pitchConstant;
       },
       "t=0 pc0 | t=0 on127 v64 | t=48 off127", 48, true},
      {"zero duration: off after on", 0, [](NoteFixture& f) { f.maps.current.dmultiplier = 0; },
       "t=0 pc0 | t=0 on60 v64 | t=0 off60", 0, true},
      {"starts at the turtle's time", 3, [](NoteFixture& f) { f.turtle->state.time = 500; },
       "t=500 pc0 | t=500 on60 v64 | t=548 off60", 548, true},
      {"time wraps", 0, [](NoteFixture& f) { f.turtle->state.time = INT32_MAX; },
       "t=2147483647 pc0 | t=2147483647 on60 v64 | t=2147483695 off60", static_cast<int32_t>(INT32_MIN + 47), true},
  };
  for (const Case& c : cases) {
    NoteFixture f;
    if (c.setup != nullptr) c.setup(f);
    ASSERT_EQ(playNote(f.context, f.lists, c.channel), NoteResult::kPlaced) << c.name;
    EXPECT_EQ(dump(f.lists, c.channel), c.events) << c.name;
    EXPECT_EQ(f.turtle->state.time, c.timeAfter) << c.name;
    EXPECT_EQ(f.lists.channelUsed[c.channel], c.used) << c.name;
    for (int other = 0; other < kChannelLists; ++other) {
      if (other != c.channel) {
        EXPECT_EQ(f.lists.listHead[other], nullptr) << c.name;
      }
    }

    // A rest from the same state advances the time by the same duration and makes nothing.
    NoteFixture r;
    // The rest needs its own fixture with the same setup, because the note has already advanced
    // the time of the first one.
    if (c.setup != nullptr) c.setup(r);
    ASSERT_TRUE(playRest(r.context)) << c.name;
    EXPECT_EQ(r.turtle->state.time, c.timeAfter) << c.name;
    EXPECT_EQ(r.lists.listHead[c.channel], nullptr) << c.name;
    EXPECT_FALSE(r.lists.channelUsed[c.channel]) << c.name;
  }
}

TEST(PlayNote, TwoNotesAtOneTimeAndAChainAtTheHead) {
  NoteFixture f;
  ASSERT_EQ(playNote(f.context, f.lists, 0), NoteResult::kPlaced);  // 0..48, note 60
  // The first note left the time at 48; going back to 0 makes the second start together with the
  // head of the list.
  f.turtle->state.time = 0;
  f.place(1.0);
  ASSERT_EQ(playNote(f.context, f.lists, 0), NoteResult::kPlaced);  // at the head's time: in front
  // The second note ended at 67. Starting at 48 puts the third among existing events: its program
  // change and note-on follow off60, and its note-off at 48 + 33 = 81 comes last.
  f.turtle->state.time = 48;
  f.place(0.0);
  ASSERT_EQ(playNote(f.context, f.lists, 0), NoteResult::kPlaced);  // at a later time: after all events there
  EXPECT_EQ(dump(f.lists, 0),
            "t=0 pc0 | t=0 on76 v79 | t=0 pc0 | t=0 on60 v64 | t=48 off60 | t=48 pc0 | t=48 on45 v49 | "
            "t=67 off76 | t=81 off45");
}

}  // namespace
}  // namespace tovra
