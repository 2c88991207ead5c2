// The sound room: MIDI lengths, messages, the SoundFont search, WAV renders checked sample by
// sample, and the failures that must leave no file behind. Renders need a General MIDI SoundFont
// and skip without one; nothing here needs a sound card.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sound/sound.h"
#include "support.h"

namespace tovra {
namespace {

using namespace testing::midi;
using testing::TempFolder;

// Standard MIDI File bytes: format 0, one track, 96 ticks a quarter note at 120 beats a minute
// (192 ticks a second) unless the events set another tempo.
constexpr int kTicksPerSecond = 192;

// One track event at an absolute tick. The bytes are the message without its delta time, and may
// leave out the status byte to test running status.
struct Event {
  uint32_t tick;
  std::vector<uint8_t> bytes;
};

// Turns absolute ticks into the delta times a track stores. Events must come sorted by tick and
// endTick must not lie before the last one, because the subtraction is unsigned and would wrap to
// a huge delta.
std::string midiFile(const std::vector<Event>& events, uint32_t endTick, uint16_t division = 96) {
  std::string track;
  uint32_t last = 0;
  for (const Event& e : events) {
    track += variable(e.tick - last) + std::string(e.bytes.begin(), e.bytes.end());
    last = e.tick;
  }
  // The explicit length 3 keeps the zero byte that closes the end-of-track event; a plain literal
  // would stop before it.
  track += variable(endTick - last) + std::string("\xFF\x2F\x00", 3);
  // The track length is taken after the end-of-track event is appended, so it covers that event
  // too. The header holds six bytes: format 0, one track, and the division.
  return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(division, 2) + "MTrk" + be(track.size(), 4) + track;
}

// A note on MIDI channel `channel` (1 to 16) from `from` to `to` seconds.
std::vector<Event> note(int channel, int key, double from, double to) {
  // Status bytes carry the channel as 0 to 15, so channel 10 becomes 9 and its note-on status is
  // 0x99.
  const auto c = static_cast<uint8_t>(channel - 1);
  // At 192 ticks a second, a note from 0 to 1 s gives a note-on at tick 0 and a note-off at tick
  // 192. The note-on has velocity 100.
  return {{static_cast<uint32_t>(from * kTicksPerSecond), {static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(key), 100}},
          {static_cast<uint32_t>(to * kTicksPerSecond), {static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(key), 0}}};
}

// Merges notes into the single tick order that midiFile needs. The sort is stable, so events on
// the same tick keep the order of the parts: a note-off given before the next note-on of that key
// stays before it.
std::vector<Event> join(std::vector<std::vector<Event>> parts) {
  std::vector<Event> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  std::stable_sort(all.begin(), all.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
  return all;
}

// Reads the bytes untranslated. A file that cannot be opened gives an empty string, so callers see
// a mismatch and not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Directory iteration has no defined order, so the names are sorted to let tests compare them with
// a fixed list. Subfolders are listed as well as files.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------------------------

TEST(MidiLength, FollowsTheTempoMapAndTheLastEventOfEveryTrack) {
  // A set-tempo event holds microseconds per quarter note in three bytes: 1000000 is one second a
  // quarter, or 60 beats a minute.
  const std::string tempo60 = std::string("\xFF\x51\x03", 3) + be(1000000, 3);
  struct Case {
    const char* what;
    std::string bytes;
    double seconds;
  };
  // In the running status case the later events reuse status 0x90, and velocity 0 ends the note.
  // The tempo case spends 96 ticks at 192 a second (0.5 s), then 96 at 96 a second (1 s). In
  // division 0xE728 the high byte is -25 as a signed byte and the low byte is 40, so 2000 ticks at
  // 1000 a second last 2 s. The last case needs the sysex length and the single data byte of a
  // program change to be stepped over correctly.
  const std::vector<Case> cases = {
      {"end of track after the last note", midiFile(note(1, 60, 0, 1), 2 * kTicksPerSecond), 2.0},
      {"running status", midiFile({{0, {0x90, 60, 100}}, {96, {62, 100}}, {192, {60, 0}}}, 192), 1.0},
      {"tempo change halfway: 96 ticks at 120, then 96 at 60",
       midiFile({{96, std::vector<uint8_t>(tempo60.begin(), tempo60.end())}}, 192), 0.5 + 1.0},
      {"frames a second: 25 frames of 40 ticks", midiFile({}, 2000, 0xE728), 2.0},
      {"sysex and program change", midiFile({{0, {0xF0, 2, 0x7E, 0xF7}}, {0, {0xC0, 5}}}, 96), 0.5},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a call that returns true without setting the length
    // still fails.
    double seconds = -1;
    std::string reason;
    EXPECT_TRUE(midiLength(c.bytes, seconds, reason)) << c.what << ": " << reason;
    EXPECT_NEAR(seconds, c.seconds, 1e-9) << c.what;
  }
}

TEST(MidiLength, RefusesWhatIsNoMidiFile) {
  const std::string good = midiFile(note(1, 60, 0, 1), kTicksPerSecond);
  // Cutting five bytes removes the end-of-track event, its delta time and the velocity of the
  // note-off, while the track header still promises the full length. The first 14 bytes are
  // exactly the file header. The last case has a delta time followed by 0x3C, a data byte with no
  // earlier status to run on; its length is explicit because the string begins with a zero byte.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"text", "F=F[+F]F[-F]F\n"},
      {"cut in the middle of a track", good.substr(0, good.size() - 5)},
      {"no track", good.substr(0, 14)},
      {"division zero", midiFile({}, 0, 0)},
      {"data byte first", "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(96, 2) + "MTrk" + be(2, 4) + std::string("\x00\x3C", 2)},
  };
  for (const auto& [what, bytes] : cases) {
    double seconds = 0;
    std::string reason;
    EXPECT_FALSE(midiLength(bytes, seconds, reason)) << what;
    EXPECT_FALSE(reason.empty()) << what;
  }
}

TEST(SoundMessages, OneEntryPerResultInOrderWithTheDetailInPlace) {
  // Entry i must belong to the result whose enum value is i, so a result inserted into the enum
  // needs its message at the same position.
  for (size_t i = 0; i < kSoundMessages.size(); ++i) EXPECT_EQ(static_cast<size_t>(kSoundMessages[i].result), i);
  EXPECT_EQ(soundMessage(SoundResult::WavNotWritten, "out/x.wav: No such file or directory"),
            "cannot write the WAV file (out/x.wav: No such file or directory)");
  EXPECT_EQ(soundMessage(SoundResult::NoAudioDevice), "no audio device could be opened");
  EXPECT_NE(soundMessage(SoundResult::NoSynthesizer).find("built without libfluidsynth"), std::string::npos);
  const std::string none = soundMessage(SoundResult::NoSoundFont);
  EXPECT_NE(none.find("fluid-soundfont-gm"), std::string::npos) << none;
  EXPECT_NE(none.find("--soundfont=FILE"), std::string::npos) << none;
}

// ---------------------------------------------------------------------------------------------

class SoundRoom : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running. The path is checked because
  // an empty one would turn folder.path + "/a" into a path at the file system root.
  void SetUp() override {
    if (!synthesizerAvailable()) GTEST_SKIP() << "this build has no synthesizer";
    ASSERT_FALSE(folder.path.empty());
  }
  // The General MIDI font the renders use, or a skip.
  bool generalMidi() {
    std::string detail;
    if (findSoundFont("", font, &detail) == SoundResult::Done) return true;
    return false;
  }
  // gtest builds a new fixture object for each test, so files written by one test do not show up
  // in the folder listing of another.
  TempFolder folder{"tovra-sound"};
  // Filled by generalMidi, so a test that renders real sound must run NEED_GENERAL_MIDI before it
  // passes this on.
  std::string font;
};

// GTEST_SKIP returns from the function it stands in, so this has to expand inside the test body;
// within a helper it would leave the helper alone and the test would go on. The do/while makes the
// macro one statement that takes a semicolon.
#define NEED_GENERAL_MIDI()                                                                            \
  do {                                                                                                 \
    if (!generalMidi())                                                                                \
      GTEST_SKIP() << "no General MIDI SoundFont in /usr/share/sounds/sf2 or sf3 (fluid-soundfont-gm)"; \
  } while (0)

TEST_F(SoundRoom, SoundFontSearchTakesTheNamedFileOrTheFirstGeneralMidiFontInOrder) {
  const std::string a = folder.path + "/a", b = folder.path + "/b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  std::string path, detail;

  // Nothing there: the message names the folders and the package to install.
  EXPECT_EQ(findSoundFontIn({a, b}, "", path, &detail), SoundResult::NoSoundFont);
  EXPECT_EQ(detail, "looked in " + a + ", " + b);
  EXPECT_NE(soundMessage(SoundResult::NoSoundFont, detail).find("apt-get install fluid-soundfont-gm"),
            std::string::npos);

  // One byte is enough, because the search goes by name and file type and does not load the font.
  folder.write("a/TimGM6mb.sf2", "x");
  EXPECT_EQ(findSoundFontIn({a, b}, "", path), SoundResult::Done);
  EXPECT_EQ(path, a + "/TimGM6mb.sf2");
  // FluidR3_GM.sf2 in the second folder beats TimGM6mb.sf2 in the first, so the rank of the font
  // name counts before the order of the folders.
  folder.write("b/FluidR3_GM.sf2", "x");
  EXPECT_EQ(findSoundFontIn({a, b}, "", path), SoundResult::Done);
  EXPECT_EQ(path, b + "/FluidR3_GM.sf2");
  std::filesystem::create_directories(a + "/default-GM.sf2");  // a folder of that name is no font
  // With the folder in a passed over, the file of the same base name in b is found, and it
  // outranks both fonts written earlier.
  folder.write("b/default-GM.sf3", "x");
  EXPECT_EQ(findSoundFontIn({a, b}, "", path), SoundResult::Done);
  EXPECT_EQ(path, b + "/default-GM.sf3");

  // A named file wins, and must be there.
  const std::string mine = folder.write("mine.sf2", "x");
  EXPECT_EQ(findSoundFontIn({a, b}, mine, path), SoundResult::Done);
  EXPECT_EQ(path, mine);
  // A named file that is missing is an error of its own; the search does not fall back to the
  // fonts that a and b hold by now.
  EXPECT_EQ(findSoundFontIn({a, b}, folder.path + "/gone.sf2", path, &detail), SoundResult::SoundFontUnreadable);
  EXPECT_EQ(detail, folder.path + "/gone.sf2: No such file or directory");
  EXPECT_EQ(findSoundFontIn({a, b}, a, path, &detail), SoundResult::SoundFontUnreadable);
  EXPECT_EQ(detail, a + ": Is a directory");
}

// The result of readWav. The samples are filled in after the whole header has passed, so a test
// must check valid first and can print fault when it is false.
struct Wav {
  bool valid = false;
  std::string fault;
  std::vector<int16_t> samples;  // interleaved left, right
  // Two samples make one frame: at 44100 frames a second, 88200 samples last one second.
  double seconds() const { return static_cast<double>(samples.size()) / 2 / kSampleRate; }
  // Root mean square of both channels between two times, as a fraction of full scale.
  double rms(double from, double to) const {
    // The time is cut to a whole frame before doubling, so the index falls on a left sample and
    // both channels weigh the same.
    const size_t a = static_cast<size_t>(from * kSampleRate) * 2;
    // An end time past the last sample is clamped to the data.
    const size_t b = std::min(samples.size(), static_cast<size_t>(to * kSampleRate) * 2);
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    // An empty range gives 0 and avoids dividing by zero. A range past the end therefore looks
    // silent, so a silence check means little without a length check beside it. A steady sample
    // value of about 328 gives 0.01.
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) / 32768 : 0;
  }
};

// Builds a little-endian number from its highest byte down: 44 AC 00 00 becomes 0xAC44, or 44100.
// The cast to unsigned char stops bytes from 0x80 up being sign-extended. The caller must keep at
// + size within the string, and size at 4 or less.
uint32_t le(const std::string& bytes, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Reads a WAV file as the renders write it, checking every field of its header.
Wav readWav(const std::string& path) {
  Wav wav;
  const std::string bytes = readFile(path);
  // Returns a copy of wav with valid still false, so each check can leave in one statement.
  auto fail = [&](const char* fault) {
    wav.fault = fault;
    return wav;
  };
  // The checks below read fixed offsets up to byte 43, so this one has to come first.
  if (bytes.size() < 44) return fail("shorter than a header");
  if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0) return fail("no RIFF/WAVE");
  // The RIFF size counts what follows the tag and the size field, hence the 8 bytes less.
  if (le(bytes, 4, 4) != bytes.size() - 8) return fail("RIFF size");
  if (le(bytes, 16, 4) != 16 || le(bytes, 20, 2) != 1) return fail("not PCM");
  if (le(bytes, 22, 2) != 2) return fail("not stereo");
  if (le(bytes, 24, 4) != 44100) return fail("not 44100 Hz");
  // A frame is two channels of two bytes, so the block align is 4 and the byte rate 176400.
  if (le(bytes, 28, 4) != 44100 * 4 || le(bytes, 32, 2) != 4) return fail("byte rate or block align");
  if (le(bytes, 34, 2) != 16) return fail("not 16 bit");
  // The data chunk must start at byte 36 and run to the end of the file, so an extra chunk before
  // or after it counts as a fault.
  if (bytes.compare(36, 4, "data") != 0 || le(bytes, 40, 4) != bytes.size() - 44) return fail("data chunk");
  wav.samples.resize((bytes.size() - 44) / 2);
  // The cast to int16_t restores the sign: bytes FF FF read as 65535 and become -1.
  for (size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = static_cast<int16_t>(le(bytes, 44 + 2 * i, 2));
  wav.valid = true;
  return wav;
}

TEST_F(SoundRoom, WavLastsThePiecePlusItsReleaseAndIsSilentWhereThePieceIs) {
  NEED_GENERAL_MIDI();
  // A piano note for the first second, a rest until 4 s, a note from 4 to 5 s.
  const std::string midi = folder.write("gap.mid", midiFile(join({note(1, 60, 0, 1), note(1, 60, 4, 5)}), 5 * kTicksPerSecond));
  const std::string target = folder.path + "/gap.wav";
  std::string detail;
  ASSERT_EQ(renderWav(midi, target, font, {}, &detail), SoundResult::Done) << detail;
  const Wav wav = readWav(target);
  ASSERT_TRUE(wav.valid) << wav.fault;

  // The piano's release is well under a second; the WAV ends once it has died away.
  EXPECT_GE(wav.seconds(), 5.0);
  EXPECT_LE(wav.seconds(), 5.0 + 1.5);
  // At least one sample in the last tenth of a second must differ from zero.
  EXPECT_GT(wav.rms(wav.seconds() - 0.1, wav.seconds()), 0.0) << "trailing silence left in";
  EXPECT_GT(wav.rms(0, 0.9), 0.01);
  EXPECT_GT(wav.rms(4, 4.9), 0.01);
  // The window opens a second after the key is released, which leaves time for the release, and
  // closes before the note at 4 s. The limit of 0.0002 is about 6.5 steps of a 16-bit sample.
  EXPECT_LT(wav.rms(2.0, 3.9), 0.0002) << "the rest is not silent";
  // Besides the input there is just the finished WAV, so a temporary file left by a successful
  // render would show here.
  EXPECT_EQ(folderEntries(folder.path), (std::vector<std::string>{"gap.mid", "gap.wav"}));
}

TEST_F(SoundRoom, WavOfAPieceEndingInARestEndsWithTheRest) {
  NEED_GENERAL_MIDI();
  // One short note, then three seconds of rest before the end of the track.
  const std::string midi = folder.write("rest.mid", midiFile(note(1, 72, 0, 0.25), 4 * kTicksPerSecond));
  ASSERT_EQ(renderWav(midi, folder.path + "/rest.wav", font), SoundResult::Done);
  const Wav wav = readWav(folder.path + "/rest.wav");
  ASSERT_TRUE(wav.valid) << wav.fault;
  // The note ends at 0.25 s, so a length near 4 s can come only from the end-of-track tick, 768.
  EXPECT_NEAR(wav.seconds(), 4.0, 0.5);
  EXPECT_GT(wav.rms(0, 0.25), 0.01);
  EXPECT_LT(wav.rms(2.5, 4.0), 0.0002);
}

TEST_F(SoundRoom, ChannelTenPlaysTheDrumKit) {
  NEED_GENERAL_MIDI();
  struct Case {
    int channel, key;
    bool sounds;
  };
  // The acoustic snare sounds on channel 10; key 100 is no drum of the standard kit and stays
  // silent there, while a piano plays it on channel 1.
  for (const Case c : {Case{10, 38, true}, Case{10, 100, false}, Case{1, 100, true}}) {
    const std::string name = "ch" + std::to_string(c.channel) + "-" + std::to_string(c.key);
    const std::string midi = folder.write(name + ".mid", midiFile(note(c.channel, c.key, 0, 0.5), kTicksPerSecond));
    ASSERT_EQ(renderWav(midi, folder.path + "/" + name + ".wav", font), SoundResult::Done) << name;
    const Wav wav = readWav(folder.path + "/" + name + ".wav");
    ASSERT_TRUE(wav.valid) << name << ": " << wav.fault;
    if (c.sounds) {
      // A snare hit is short, so the loudness is taken over the first 0.2 s, where the attack is;
      // a longer window would thin it out.
      EXPECT_GT(wav.rms(0, 0.2), 0.01) << name;
    } else {
      // Covers the full second of the track, so a sound that starts late is caught too.
      EXPECT_LT(wav.rms(0, 1), 0.0002) << name;
    }
  }
}

TEST_F(SoundRoom, ProgressStepsRiseToOneAndFinishComesOnce) {
  NEED_GENERAL_MIDI();
  // Two minutes of sparse notes render in a fraction of a second; steps come every 10 ms.
  std::vector<std::vector<Event>> notes;
  // Sixty one-second notes, each followed by a second of rest. As i is even, the keys run 60, 62
  // and so on to 70, then start again.
  for (int i = 0; i < 120; i += 2) notes.push_back(note(1, 60 + i % 12, i, i + 1));
  const std::string midi = folder.write("long.mid", midiFile(join(notes), 120 * kTicksPerSecond));
  std::vector<double> fractions;
  int finished = 0;
  RenderProgress progress;
  progress.interval = 0.01;
  progress.step = [&](double fraction, double) { fractions.push_back(fraction); };
  progress.finish = [&] { ++finished; };
  ASSERT_EQ(renderWav(midi, folder.path + "/long.wav", font, progress), SoundResult::Done);
  // This must be fatal, because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(fractions.empty()) << "the render was too fast to step even once";
  // Equal neighbours pass: the fraction may stand still between steps but must not fall.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_GE(fractions.front(), 0.0);
  EXPECT_LE(fractions.back(), 1.0);
  EXPECT_EQ(finished, 1);
}

TEST_F(SoundRoom, StoppedRenderLeavesTheOldWavAndNoTemporary) {
  NEED_GENERAL_MIDI();
  const std::string midi = folder.write("a.mid", midiFile(note(1, 60, 0, 30), 30 * kTicksPerSecond));
  // The target exists beforehand, so the test can tell whether a stopped render touched it.
  const std::string target = folder.write("a.wav", "the WAV of an earlier run");
  int polls = 0;
  RenderProgress progress;
  // Answers true on the 20th poll alone, which stops the render after it has begun. Later polls
  // would answer false again, so the render has to act on the first true.
  progress.stop = [&] { return ++polls == 20; };
  EXPECT_EQ(renderWav(midi, target, font, progress), SoundResult::Stopped);
  EXPECT_EQ(readFile(target), "the WAV of an earlier run");
  EXPECT_EQ(folderEntries(folder.path), (std::vector<std::string>{"a.mid", "a.wav"}));
}

TEST_F(SoundRoom, FailuresNameTheFileAndLeaveNoFileBehind) {
  // None of these reach the synthesizer's sound, so any file stands in for a SoundFont.
  const std::string midi = folder.write("a.mid", midiFile(note(1, 60, 0, 1), kTicksPerSecond));
  const std::string notFont = folder.write("not.sf2", "not a SoundFont at all");
  // Takes the name of a WAV target, so that one case asks for a file where a folder stands.
  std::filesystem::create_directories(folder.path + "/a-folder.wav");
  struct Case {
    std::string midi, wav, font;
    SoundResult result;
    std::string detail;  // the beginning of it
  };
  // The cases also fix the order of the checks. The broken MIDI files are reported although the
  // font is bad too, and so are the bad WAV targets; the font is blamed once both of those are in
  // order.
  const std::vector<Case> cases = {
      {folder.path + "/gone.mid", folder.path + "/x.wav", notFont, SoundResult::MidiUnreadable,
       folder.path + "/gone.mid: No such file or directory"},
      {notFont, folder.path + "/x.wav", notFont, SoundResult::MidiUnreadable, notFont + ": not a MIDI file"},
      {midi, folder.path + "/missing/x.wav", notFont, SoundResult::WavNotWritten,
       folder.path + "/missing/x.wav: No such file or directory"},
      {midi, midi + "/x.wav", notFont, SoundResult::WavNotWritten, midi + "/x.wav: Not a directory"},
      {midi, folder.path + "/a-folder.wav", notFont, SoundResult::WavNotWritten,
       folder.path + "/a-folder.wav: Is a directory"},
      {midi, folder.path + "/x.wav", notFont, SoundResult::SoundFontUnreadable, notFont + ": not a SoundFont"},
      {midi, folder.path + "/x.wav", folder.path + "/gone.sf2", SoundResult::SoundFontUnreadable,
       folder.path + "/gone.sf2: No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string detail;
    EXPECT_EQ(renderWav(c.midi, c.wav, c.font, {}, &detail), c.result) << c.wav << " " << detail;
    EXPECT_EQ(detail.substr(0, c.detail.size()), c.detail);
    // Compared after every case, so a stray x.wav or temporary file is pinned on the case that
    // left it.
    EXPECT_EQ(folderEntries(folder.path), (std::vector<std::string>{"a-folder.wav", "a.mid", "not.sf2"}));
  }
}

TEST_F(SoundRoom, UnwritableFolderGivesTheSystemReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const std::string midi = folder.write("a.mid", midiFile(note(1, 60, 0, 1), kTicksPerSecond));
  const std::string locked = folder.path + "/locked";
  std::filesystem::create_directories(locked);
  ::chmod(locked.c_str(), 0500);
  std::string detail;
  // The MIDI file also stands in for the font: the expected failure is the locked folder, which
  // must be reported before the font is judged.
  EXPECT_EQ(renderWav(midi, locked + "/x.wav", midi, {}, &detail), SoundResult::WavNotWritten);
  EXPECT_EQ(detail, locked + "/x.wav: Permission denied");
  // Mode 0500 still lets the owner list the folder, so this can look inside before write
  // permission is given back.
  EXPECT_TRUE(std::filesystem::is_empty(locked));
  ::chmod(locked.c_str(), 0700);
}

TEST_F(SoundRoom, PlayingWithoutAnAudioDeviceSaysSo) {
  const std::string midi = folder.write("a.mid", midiFile(note(1, 60, 0, 1), kTicksPerSecond));
  const std::string anyFile = folder.write("font.sf2", "x");  // the output is opened before the font is loaded
  std::string detail;
  PlaybackRequest nowhere;
  nowhere.audioDriver = "no-such-audio-driver";
  // The callback keeps answering false, so a stop request cannot be what ends the call.
  EXPECT_EQ(playMidi(midi, anyFile, [] { return false; }, &detail, nowhere), SoundResult::NoAudioDevice);
  EXPECT_FALSE(detail.empty());
  // The same unusable driver is passed, so this result shows that the MIDI file is checked before
  // the device is opened.
  EXPECT_EQ(playMidi(folder.path + "/gone.mid", anyFile, [] { return false; }, &detail, nowhere),
            SoundResult::MidiUnreadable);
}

// The counterpart of SoundRoom: SetUp there skips without a synthesizer and this test skips with
// one, so a given build runs one side or the other.
TEST(SoundWithoutSynthesizer, EveryRequestSaysThisBuildHasNone) {
  if (synthesizerAvailable()) GTEST_SKIP() << "this build has a synthesizer (configure with -DTOVRA_SOUND=OFF)";
  std::string path;
  EXPECT_EQ(findSoundFont("", path), SoundResult::NoSynthesizer);
  // The named files are not created here, yet the answer must be NoSynthesizer and not an
  // unreadable file, so the missing synthesizer takes precedence.
  EXPECT_EQ(renderWav("a.mid", "a.wav", "x.sf2"), SoundResult::NoSynthesizer);
  EXPECT_EQ(renderFrames("a.mid", "x.sf2", {}, [](const int16_t*, size_t) { return true; }), SoundResult::NoSynthesizer);
  EXPECT_EQ(playMidi("a.mid", "x.sf2", [] { return false; }), SoundResult::NoSynthesizer);
  // The target was a relative path, so this looks in the working directory of the test run; an
  // a.wav already lying there would fail the test.
  EXPECT_FALSE(std::filesystem::exists("a.wav"));
}

}  // namespace
}  // namespace tovra
