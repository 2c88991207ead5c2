// The sheet of a run: where the notes and the path land in a PNG and in what colour, that the SVG
// and PDF are well-formed documents (one filled path per note in the SVG), that the same trace gives
// the same bytes, that dense pieces become cells, and what a bad request leaves behind (nothing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/picture.h"
#include "support.h"

#if TOVRA_HAVE_CAIRO
#include <cairo.h>
#endif

using namespace tovra;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, which Cairo asks for the fonts of the labels, keeps a process-wide cache that it
// never frees; the leak checker is told to leave that library alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace {

TracedNote note(uint32_t start, uint32_t duration, uint8_t channel, uint8_t pitch, uint8_t velocity) {
  TracedNote n;
  n.startTick = start;
  n.durationTicks = duration;
  n.channel = channel;
  n.pitch = pitch;
  n.velocity = velocity;
  // Channels count from 0 here and from 1 in the picture's labels. Channel 0 gets program 0, the
  // piano name that the SVG test looks for.
  n.program = static_cast<uint8_t>(channel * 10);
  return n;
}

TracedMove move(float x0, float y0, float x1, float y1, int8_t channel, float thickness = 10) {
  TracedMove m;
  m.x0 = x0;
  m.y0 = y0;
  m.x1 = x1;
  m.y1 = y1;
  // A channel of -1 marks a rest, a move that sounds no note; this is why the parameter is signed
  // while that of note is not.
  m.channel = channel;
  m.thickness = thickness;
  return m;
}

// Three notes on channels 1 and 4 and the four moves that made them (one of them a rest).
RunTrace threeNotes() {
  RunTrace trace;
  // The notes sound over ticks 0 to 96, 96 to 288 and 48 to 144, so the third overlaps both others
  // in time but has a row of its own. The checks for empty places in the PNG test rely on these
  // times.
  trace.notes = {note(0, 96, 0, 60, 100), note(96, 192, 0, 64, 40), note(48, 96, 3, 67, 127)};
  trace.moves = {move(0, 0, 0, 100, 0), move(0, 100, 60, 100, -1), move(60, 100, 60, 200, 0),
                 move(60, 200, 0, 300, 3)};
  return trace;
}

using tovra::testing::readFile;

[[maybe_unused]] bool haveProgram(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  // The shell's exit status is 0 only when it finds the program; the output is discarded to keep
  // the test log readable.
  return std::system(command.c_str()) == 0;
}

PictureResult draw(const RunTrace& trace, const std::string& path, std::string& detail) {
  PictureOptions options;
  // Only the path is set, so size and scale keep their defaults. A test that recomputes the layout
  // with default options gets the geometry that was drawn.
  options.path = path;
  return drawPicture(trace, options, detail);
}

// The <path> elements outside <defs> that are filled (strokes say "fill:none", glyphs no fill).
[[maybe_unused]] int filledPaths(const std::string& svg) {
  const size_t defsEnd = svg.find("</defs>");
  int count = 0;
  // The search starts after the definitions, or at the beginning when the document has none, so
  // that shapes which are only defined there are not counted.
  for (size_t at = svg.find("<path", defsEnd == std::string::npos ? 0 : defsEnd); at != std::string::npos;
       at = svg.find("<path", at + 1)) {
    // Takes the text from the tag's start up to its closing bracket, so a fill that belongs to a
    // later element cannot be counted for this one.
    const std::string element = svg.substr(at, svg.find('>', at) - at);
    if (element.find("fill:rgb(") != std::string::npos) ++count;
  }
  return count;
}

#if TOVRA_HAVE_CAIRO
// Owns the surface and releases it once in the destructor, so an object must not be copied. Cairo
// returns a surface in an error state rather than null when loading fails, so check ok() before
// reading pixels.
struct Png {
  cairo_surface_t* surface;
  explicit Png(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  Rgb at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    uint32_t p;
    // The stride is in bytes and may exceed four times the width, so rows are stepped by it. Each
    // pixel is a 32-bit word in native byte order with red in bits 16 to 23: 0xFF204060 reads as
    // red 0x20, green 0x40 and blue 0x60. The top byte is dropped.
    std::memcpy(&p, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
    return Rgb{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
  }
};
#endif

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies need no check of their
    // own.
    if (!picturesAvailable()) GTEST_SKIP() << "built without Cairo";
    ASSERT_FALSE(folder.path.empty());
  }
  std::string file(const char* name) const { return folder.path + "/" + name; }
  // A member, so each test gets its own folder object and the file count in one test is not
  // disturbed by files of another.
  tovra::testing::TempFolder folder{"tovra-picture"};
};

}  // namespace

TEST(PictureWithoutCairo, SaysSoAndWritesNothing) {
  if (picturesAvailable()) GTEST_SKIP() << "built with Cairo";
  tovra::testing::TempFolder folder("tovra-picture");
  std::string detail;
  EXPECT_EQ(draw(threeNotes(), folder.path + "/a.png", detail), PictureResult::kNoCairo);
  EXPECT_TRUE(fs::is_empty(folder.path));
}

#if TOVRA_HAVE_CAIRO
TEST_F(PictureTest, PngShowsEachNoteInItsChannelColourAndTheBackgroundElsewhere) {
  const RunTrace trace = threeNotes();
  std::string detail;
  ASSERT_EQ(draw(trace, file("roll.png"), detail), PictureResult::kDone) << detail;
  Png png(file("roll.png"));
  ASSERT_TRUE(png.ok());
  ASSERT_EQ(cairo_image_surface_get_width(png.surface), kPictureDefaultWidth);
  ASSERT_EQ(cairo_image_surface_get_height(png.surface), kPictureDefaultHeight);

  PictureOptions options;
  // The layout is computed again from the same trace and size as the drawing, so the positions
  // follow the geometry instead of fixed pixel numbers.
  const RollGeometry roll = pictureLayout(trace, options).roll;
  // Sampling in the middle keeps clear of the edges, where a note leaves a gap or blends with its
  // surroundings.
  auto centreX = [&](uint64_t from, uint64_t to) { return (roll.column(from) + roll.column(to)) / 2; };
  auto centreY = [&](int pitch) { return (roll.rowTop(pitch) + roll.rowBottom(pitch)) / 2; };
  for (const TracedNote& n : trace.notes) {
    SCOPED_TRACE(static_cast<int>(n.pitch));
    const Rgb expected = noteColour(n.channel, n.velocity);
    EXPECT_EQ(png.at(centreX(n.startTick, n.startTick + n.durationTicks), centreY(n.pitch)), expected);
    EXPECT_FALSE(expected == kPictureBackground);
  }
  // Channels differ in colour, and a loud note is brighter than a soft one of its channel.
  EXPECT_FALSE(noteColour(0, 100) == noteColour(3, 100));
  EXPECT_GT(noteColour(0, 100).r, noteColour(0, 40).r);
  // Where no note sounds: another pitch, or the same pitch at another time.
  const int empty[][3] = {{62, 0, 96}, {60, 200, 280}, {67, 0, 40}, {70, 100, 300}, {58, 300, 380}};
  for (const auto& [pitch, from, to] : empty) {
    SCOPED_TRACE(pitch);
    // The expected colour is that of the row, not the plain background, because rows of pitch
    // classes that are played, such as 60 and 67, are shaded.
    EXPECT_EQ(png.at(centreX(from, to), centreY(pitch)), roll.rowBackground(pitch));
  }
  // The path: the middle of the last move (channel 4, the thickest line) is in that channel's colour.
  const PictureLayout layout = pictureLayout(trace, options);
  // Where a line lands depends on the projection and scale of the path, so the whole panel is
  // searched. One pixel of the pure colour is enough; blended edge pixels do not match.
  bool found = false;
  for (int y = layout.path.top; y < layout.path.top + layout.path.height && !found; ++y) {
    for (int x = layout.path.left; x < layout.path.left + layout.path.width && !found; ++x) {
      found = png.at(x, y) == channelColour(3);
    }
  }
  EXPECT_TRUE(found) << "no pixel of the path in channel 4's colour";
}

TEST_F(PictureTest, RepeatedNotesShowAGapAndDrumsTheirLanes) {
  // Eight eighth notes of middle C, and on channel 10 a kick and a closed hi-hat.
  RunTrace trace;
  // Each note ends on the tick where the next begins. Without a gap the eight would merge into one
  // bar.
  for (uint32_t i = 0; i < 8; ++i) trace.notes.push_back(note(i * 48, 48, 0, 60, 100));
  // Kick 36 on even steps and hi-hat 42 on odd ones, each lasting half a step, so only one drum
  // sounds at a time.
  for (uint32_t i = 0; i < 8; ++i) trace.notes.push_back(note(i * 48, 24, 9, i % 2 == 0 ? 36 : 42, 100));
  std::string detail;
  ASSERT_EQ(draw(trace, file("repeat.png"), detail), PictureResult::kDone) << detail;
  Png png(file("repeat.png"));
  ASSERT_TRUE(png.ok());
  PictureOptions options;
  options.path = file("repeat.png");
  const RollGeometry roll = pictureLayout(trace, options).roll;
  // The higher key comes first, so 42 has lane 0 and 36 has lane 1.
  ASSERT_EQ(roll.drumKeys, (std::vector<uint8_t>{42, 36}));
  const int y = (roll.rowTop(60) + roll.rowBottom(60)) / 2;
  // Starts at 1 because the first note has none before it to be separated from.
  for (uint32_t i = 1; i < 8; ++i) {
    SCOPED_TRACE(i);
    const int start = roll.column(i * 48);
    // The gap is the start column itself; two pixels to either side the notes already have their
    // full colour.
    EXPECT_EQ(png.at(start, y), roll.rowBackground(60)) << "no gap where the note starts";
    EXPECT_EQ(png.at(start + 2, y), noteColour(0, 100));
    EXPECT_EQ(png.at(start - 2, y), noteColour(0, 100));
  }
  // Each drum in its own lane below the pitched rows, at its times and nowhere else.
  EXPECT_GE(roll.laneTop(0), roll.rowBottom(roll.lowPitch));
  for (uint32_t i = 0; i < 8; ++i) {
    // With exactly two lanes, 1 - lane is the other one, which must be empty at this moment.
    const int lane = roll.lane(i % 2 == 0 ? 36 : 42), other = 1 - lane;
    const int x = (roll.column(i * 48) + roll.column(i * 48 + 24)) / 2;
    EXPECT_EQ(png.at(x, (roll.laneTop(lane) + roll.laneBottom(lane)) / 2), noteColour(9, 100));
    EXPECT_NE(png.at(x, (roll.laneTop(other) + roll.laneBottom(other)) / 2), noteColour(9, 100));
  }
}

TEST_F(PictureTest, SvgIsWellFormedWithOneFilledPathPerNoteAndItsWordsAsText) {
  RunTrace trace = threeNotes();
  // A snare on the drum channel adds a lane label and a drum entry to the legend, and makes the
  // fourth filled path.
  trace.notes.push_back(note(0, 48, 9, 38, 90));
  std::string detail;
  ASSERT_EQ(draw(trace, file("roll.svg"), detail), PictureResult::kDone) << detail;
  const std::string svg = readFile(file("roll.svg"));
  EXPECT_EQ(filledPaths(svg), 4);
  // The words cover a key name, a drum name, legend entries, the start time and a bar number. The
  // closing tag in the pattern makes sure that a label ends there, so that 1 does not match 10.
  for (const char* words : {">C4</text>", ">Acoustic Snare</text>", ">ch 1 Acoustic Grand Piano</text>",
                            ">ch 10 drums</text>", ">0:00</text>", ">1</text>", "font-family=\"DejaVu Sans"}) {
    EXPECT_NE(svg.find(words), std::string::npos) << words;
  }
  EXPECT_EQ(svg.find("<symbol"), std::string::npos) << "text drawn as glyph outlines";
  // A creation date would make the bytes differ from run to run. The check covers the whole
  // document, so no label may contain these letters either.
  EXPECT_EQ(svg.find("date"), std::string::npos);
  // The checks above have already run, so a machine without xmllint loses only the parse by an
  // outside program.
  if (!haveProgram("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const std::string command = "xmllint --noout '" + file("roll.svg") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(PictureTest, PdfIsAnA4PageUnlessASizeIsGiven) {
  std::string detail;
  ASSERT_EQ(draw(threeNotes(), file("roll.pdf"), detail), PictureResult::kDone) << detail;
  EXPECT_EQ(readFile(file("roll.pdf")).substr(0, 5), "%PDF-");
  // For a PDF the size counts in points, as the page size expected below shows: 640 by 360 gives a
  // page of 640 x 360 pts.
  PictureOptions sized;
  sized.path = file("sized.pdf");
  sized.width = 640;
  sized.height = 360;
  ASSERT_EQ(drawPicture(threeNotes(), sized, detail), PictureResult::kDone) << detail;
  if (!haveProgram("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
  for (const auto& [name, size] : {std::pair{"roll.pdf", "842 x 595 pts (A4)"}, std::pair{"sized.pdf", "640 x 360 pts"}}) {
    // The status of a pipeline is that of its last command, so the assertion below fails when grep
    // finds no page size, including when pdfinfo cannot read the file.
    const std::string command = "pdfinfo '" + file(name) + "' 2>&1 | grep -F 'Page size:' > '" + file("info.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
    EXPECT_NE(readFile(file("info.txt")).find(size), std::string::npos) << readFile(file("info.txt"));
  }
}

// A piece too dense for a shape per note: every pitch of two octaves, many notes per pixel column.
RunTrace densePiece() {
  RunTrace trace;
  // 40000 notes across at most 1600 pixel columns come to at least 25 per column. Channels 0 to 4
  // are used, so no drum lanes appear.
  for (uint32_t i = 0; i < 40000; ++i) {
    // Starts are 6 ticks apart and lengths run from 12 to 61 ticks, so neighbouring notes overlap
    // in time; pitches run from 48 to 72.
    trace.notes.push_back(note(i * 6, 12 + i % 50, static_cast<uint8_t>(i % 5), static_cast<uint8_t>(48 + i % 25),
                               static_cast<uint8_t>(i % 128)));
    // The path is a spiral whose radius grows by one per move and whose angle grows by 0.01
    // radians. Each move ends about where the next starts, and every third is a rest.
    const float a = static_cast<float>(i) * 0.01f;
    trace.moves.push_back(move(std::cos(a) * i, std::sin(a) * i, std::cos(a + 0.01f) * (i + 1),
                               std::sin(a + 0.01f) * (i + 1), static_cast<int8_t>(i % 3 == 0 ? -1 : i % 5)));
  }
  return trace;
}

TEST_F(PictureTest, SameTraceGivesTheSameBytes) {
  const RunTrace pieces[] = {threeNotes(), densePiece()};
  for (const RunTrace& trace : pieces) {
    for (const char* name : {"a.png", "a.svg"}) {
      SCOPED_TRACE(name);
      std::string detail;
      ASSERT_EQ(draw(trace, file(name), detail), PictureResult::kDone) << detail;
      // Read before the second drawing, which replaces the file under the same name. Using one
      // name rules out a difference caused by the path.
      const std::string first = readFile(file(name));
      ASSERT_EQ(draw(trace, file(name), detail), PictureResult::kDone) << detail;
      EXPECT_TRUE(first == readFile(file(name)));
      // Two empty files would also be equal; the minimum size makes sure that there is something
      // to compare.
      EXPECT_GT(first.size(), 1000u);
    }
  }
}

TEST_F(PictureTest, DensePiecesAreDrawnAsCells) {
  std::string detail;
  ASSERT_EQ(draw(densePiece(), file("dense.svg"), detail), PictureResult::kDone) << detail;
  const std::string svg = readFile(file("dense.svg"));
  // No filled path may remain: the notes are in an embedded image, and its size is bounded by the
  // pixels rather than by the number of notes.
  EXPECT_EQ(filledPaths(svg), 0);
  EXPECT_NE(svg.find("<image"), std::string::npos);
  EXPECT_LT(svg.size(), 4u << 20);
}

TEST_F(PictureTest, BadRequestsLeaveNoFile) {
  struct Case {
    std::string path;
    int width, height;
    PictureResult result;
  } cases[] = {
      {file("roll.gif"), 1600, 900, PictureResult::kBadExtension},
      {file("png"), 1600, 900, PictureResult::kBadExtension},
      {file("roll.png"), 100, 900, PictureResult::kBadSize},
      {file("roll.svg"), 1600, 9000, PictureResult::kBadSize},
      {file("missing/roll.png"), 1600, 900, PictureResult::kNotWritten},
      {folder.path, 1600, 900, PictureResult::kBadExtension},
  };
  // The name has a valid extension but belongs to a folder, so the request passes the checks of
  // extension and size and fails only on writing.
  fs::create_directory(file("taken.png"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PictureOptions options;
    options.path = c.path;
    options.width = c.width;
    options.height = c.height;
    std::string detail;
    EXPECT_EQ(drawPicture(threeNotes(), options, detail), c.result);
    // Only a failed write is required to name the path in its detail; for the other results the
    // text is not checked.
    if (c.result == PictureResult::kNotWritten) {
      EXPECT_NE(detail.find(c.path + ": "), std::string::npos) << detail;
    }
  }
  PictureOptions options;
  options.path = file("taken.png");  // a folder of that name
  std::string detail;
  EXPECT_EQ(drawPicture(threeNotes(), options, detail), PictureResult::kNotWritten);
  // The one entry left is the folder taken.png, so neither the refused requests nor the failed
  // writes left a partial or temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}
#endif

TEST(PictureLayout, PanelsNeverOverlapAtAnyAllowedSize) {
  RunTrace trace;
  // One note on each of the 16 channels, channel 9 included, gives a full legend as well as a drum
  // lane, the tightest case for the small sizes.
  for (uint8_t c = 0; c < 16; ++c) trace.notes.push_back(note(c * 96u, 96, c, static_cast<uint8_t>(30 + c * 5), 90));
  // Includes the corners of the allowed range, 320 to 8192 wide and 200 to 8192 high, where
  // extreme proportions squeeze the panels most.
  for (const auto& [w, h] : {std::pair{320, 200}, std::pair{640, 360}, std::pair{1600, 900}, std::pair{8192, 8192},
                             std::pair{8192, 200}, std::pair{320, 8192}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    PictureOptions options;
    options.width = w;
    options.height = h;
    const PictureLayout layout = pictureLayout(trace, options);
    const RollGeometry& roll = layout.roll;
    EXPECT_GT(roll.left, layout.keyboardLeft);
    // From left to right come keyboard, roll and path panel; the legend lies below the path. The
    // checks follow that order and then the bounds of the picture.
    EXPECT_LE(roll.left + roll.width, layout.path.left);
    EXPECT_LE(layout.path.left + layout.path.width, w);
    EXPECT_LE(layout.path.top + layout.path.height, layout.legend.top);
    EXPECT_LE(layout.legend.top + layout.legend.height, h);
    EXPECT_LE(roll.top + roll.height, h);
    EXPECT_GE(roll.top, 2 * layout.fontSize);  // room for the title and the bar numbers
    // The drum lanes are part of the roll's height: they start at or below the end of the pitched
    // rows and must end within the roll.
    EXPECT_LE(roll.drumTop + roll.drumHeight, roll.top + roll.height);
    EXPECT_GE(roll.drumTop, roll.top + roll.pitchHeight);
  }
}

TEST(PictureLayout, ShadesTheRowsOfTheScaleElseThePitchClassesPlayed) {
  RunTrace trace;
  trace.notes = {note(0, 96, 0, 60, 90), note(96, 96, 0, 67, 90)};
  PictureOptions options;
  const RollGeometry played = pictureLayout(trace, options).roll;
  // The notes 60 and 67 shade their pitch classes in every octave, so 48, 55 and 72 are shaded
  // without being played.
  for (int pitch : {48, 55, 60, 67, 72}) EXPECT_EQ(played.rowBackground(pitch), kPictureScaleRow) << pitch;
  for (int pitch : {61, 62, 64, 66}) EXPECT_EQ(played.rowBackground(pitch), kPictureBackground) << pitch;
  // A filled list replaces the played classes and counts for single pitches: 60 is shaded but 48
  // and 72 are not, and 67 is plain although it is played.
  options.scalePitches.assign(128, false);
  for (int pitch : {60, 62, 64}) options.scalePitches[static_cast<size_t>(pitch)] = true;
  const RollGeometry scale = pictureLayout(trace, options).roll;
  for (int pitch : {60, 62, 64}) EXPECT_EQ(scale.rowBackground(pitch), kPictureScaleRow) << pitch;
  for (int pitch : {48, 61, 67, 72}) EXPECT_EQ(scale.rowBackground(pitch), kPictureBackground) << pitch;
}

TEST(PictureSize, ReadsWidthByHeightWithinTheLimits) {
  struct Case {
    const char* text;
    bool ok;
    int width, height;
  } cases[] = {
      {"1600x900", true, 1600, 900}, {"320X200", true, 320, 200},  {"8192x8192", true, 8192, 8192},
      {"319x200", false, 0, 0},      {"8193x900", false, 0, 0},    {"1600", false, 0, 0},
      {"1600x", false, 0, 0},        {"x900", false, 0, 0},        {"1600x900x2", false, 0, 0},
      {"-1600x900", false, 0, 0},    {"1600 x 900", false, 0, 0},  {"99999999999x900", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both start at 0 and must be 0 after a refusal, so a half-read text such as 1600x must not
    // leave its width behind.
    int width = 0, height = 0;
    EXPECT_EQ(parsePictureSize(c.text, width, height), c.ok);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(PathPlane, FindsThePlaneInWhichThePathSpreads) {
  // A path in the x-z plane (y constant) spreading farther along z than along x.
  RunTrace trace;
  for (int i = 0; i < 50; ++i) {
    TracedMove m;
    // x stays within 0 to 6 while z runs from 0 to 149, so z is clearly the widest direction.
    m.x0 = static_cast<float>(i % 7);
    m.z0 = static_cast<float>(i * 3);
    m.x1 = static_cast<float>((i + 3) % 7);
    m.z1 = static_cast<float>(i * 3 + 2);
    m.y0 = m.y1 = 5;
    trace.moves.push_back(m);
  }
  const PathPlane plane = pathPlane(trace);
  EXPECT_NEAR(plane.across[2], 1.0, 1e-3);  // the widest spread first, turned positive
  // Only the size is checked, because the sign of this axis is not fixed by the spread.
  EXPECT_NEAR(std::fabs(plane.up[0]), 1.0, 1e-3);
  // Nothing varies along y, so its share must vanish almost exactly, whereas the slight
  // correlation of x and z needs the wider tolerance above.
  EXPECT_NEAR(plane.across[1], 0.0, 1e-9);
  EXPECT_NEAR(plane.up[1], 0.0, 1e-9);
  EXPECT_DOUBLE_EQ(plane.centre[1], 5.0);
  EXPECT_EQ(plane.name, "z across, x up");
  // A plant that grows along y keeps y up, whatever spreads more across.
  RunTrace plant;
  for (int i = 0; i < 50; ++i) {
    TracedMove m;
    // x covers 0 to 120 and y only 0 to 100, so ordering by spread alone would put x first; the
    // growth along y must still decide what is up.
    m.x0 = static_cast<float>((i % 5) * 30);
    m.y0 = static_cast<float>(i * 2);
    m.x1 = m.x0;
    m.y1 = m.y0 + 2;
    plant.moves.push_back(m);
  }
  const PathPlane upright = pathPlane(plant);
  // Compared exactly, since an upright path keeps the plain axes instead of computed directions.
  EXPECT_EQ(upright.up[1], 1.0);
  EXPECT_EQ(upright.across[0], 1.0);
  EXPECT_EQ(upright.name, "x across, y up");
  // A path without spread keeps the x and y axes.
  RunTrace still;
  // A single default move gives no spread to derive a direction from, so the plane has to come
  // from the fallback.
  still.moves.push_back(TracedMove{});
  const PathPlane flat = pathPlane(still);
  EXPECT_EQ(flat.across[0], 1.0);
  EXPECT_EQ(flat.up[1], 1.0);
}
