// The drawing of the sheet with Cairo, compiled only into the module tovra-picture.so: the
// layout of picture.cpp painted into a PNG, SVG or PDF document, handed back as bytes (the
// program writes the file). In an SVG the words are <text> elements in a named font, so they can
// be searched and edited; in PNG and PDF Cairo sets them.
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/durations.h"
#include "midi/instruments.h"
#include "render/module.h"
#include "render/picture.h"

namespace tovra {
namespace {

// The sheet's fixed colours, as 8-bit red, green and blue; the notes and voices take theirs from
// noteColour and channelColour instead.
constexpr Rgb kOctaveLine{0x3A, 0x40, 0x4A};
constexpr Rgb kBarLine{0x25, 0x2A, 0x32};
constexpr Rgb kFrame{0x5C, 0x64, 0x70};
constexpr Rgb kText{0xC8, 0xCE, 0xD6};
constexpr Rgb kDimText{0x8A, 0x91, 0x9C};
constexpr Rgb kRest{0x6A, 0x6E, 0x76};
constexpr Rgb kWhiteKey{0xD8, 0xDC, 0xE2};
constexpr Rgb kBlackKey{0x30, 0x34, 0x3B};
constexpr const char* kFontFamily = "DejaVu Sans";  // the face Cairo is asked for; SVG names a fallback too

// One infinite coordinate would make the middle of the path's extent infinite and lose the whole
// panel, so moves that fail this are left out of the measuring as well as the drawing.
bool finite(const TracedMove& m) {
  return std::isfinite(m.x0) && std::isfinite(m.y0) && std::isfinite(m.z0) && std::isfinite(m.x1) &&
         std::isfinite(m.y1) && std::isfinite(m.z1);
}

// Counts semitones above C: pitch 61 gives 1, a black key, and 60 gives 0, a white one. The pitch
// must not be negative, as the remainder would then be negative too.
bool blackKey(int pitch) {
  const int c = pitch % 12;
  return c == 1 || c == 3 || c == 6 || c == 8 || c == 10;
}

// Where the drawing goes, and the words an SVG gets as <text> elements after Cairo's shapes.
struct Canvas {
  // Set by drawInto for as long as the sheet is drawn and null otherwise; the measuring and
  // painting helpers need it.
  cairo_t* cr = nullptr;
  // When set, text() writes markup into `texts` and paints nothing, while widths are still
  // measured with Cairo's font.
  bool svgText = false;
  // Replaced by the layout's size in drawSheet and read again by withTexts, after the context is
  // gone.
  double fontSize = 11;
  std::string texts;
};

void setColour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// The word order of Cairo's ARGB32 format, alpha in the top byte. Alpha is full, so the
// premultiplied colour equals the plain one: kRest becomes 0xFF6A6E76.
uint32_t pixel(Rgb c) {
  return 0xFF000000u | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

// The advance, not the inked width, so spaces count as well. It depends on the face and size set
// on the context, which drawSheet does before anything is measured.
double textWidth(Canvas& canvas, const std::string& s) {
  cairo_text_extents_t extents;
  cairo_text_extents(canvas.cr, s.c_str(), &extents);
  return extents.x_advance;
}

// The text shortened with an ellipsis until it fits in `room` (nothing when not even that fits).
std::string fitted(Canvas& canvas, const std::string& s, double room) {
  if (textWidth(canvas, s) <= room) return s;
  std::string cut = s;
  while (!cut.empty()) {
    // The text is UTF-8: after one byte is dropped, continuation bytes (10xxxxxx) and a lead byte
    // (11xxxxxx) left at the end go too. Otherwise the ellipsis could follow half a character, and
    // Cairo puts the context into an error state on invalid UTF-8.
    cut.pop_back();
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0) cut.pop_back();
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    // The ellipsis is measured together with the text. The last candidate is the ellipsis alone,
    // when `cut` has run empty.
    const std::string candidate = cut + "\u2026";
    if (textWidth(canvas, candidate) <= room) return candidate;
  }
  return "";
}

// Two decimals at most, without trailing zeros: 12.50 gives 12.5 and 100.00 gives 100, since the
// decimal point stops the stripping before it reaches the whole part. A small negative such as
// -0.001 prints as -0.00 and ends as 0.
void appendNumber(std::string& out, double value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.2f", value);
  std::string_view text = digits;
  while (text.back() == '0') text.remove_suffix(1);
  if (text.back() == '.') text.remove_suffix(1);
  out += text == "-0" ? "0" : text;
}

// Replaces the characters that would be read as markup; the other bytes, UTF-8 sequences among
// them, pass through unchanged.
void appendEscaped(std::string& out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// Text with its baseline at y; align 0 puts its start at x, 0.5 its middle, 1 its end.
void text(Canvas& canvas, double x, double y, const std::string& s, Rgb colour, double align = 0) {
  if (s.empty()) return;
  if (canvas.svgText) {
    static const char* const kAnchors[] = {"start", "middle", "end"};
    // SVG knows three anchors only, so the alignment is rounded to the nearest of them; the viewer
    // then aligns by the width of the font it really uses.
    const int anchor = align <= 0.25 ? 0 : align >= 0.75 ? 2 : 1;
    std::string& out = canvas.texts;
    out += "<text x=\"";
    appendNumber(out, x);
    out += "\" y=\"";
    appendNumber(out, y);
    out += "\"";
    if (anchor != 0) out += std::string(" text-anchor=\"") + kAnchors[anchor] + "\"";
    out += " fill=\"rgb(" + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
           std::to_string(colour.b) + ")\">";
    appendEscaped(out, s);
    out += "</text>\n";
    return;
  }
  // Cairo starts the text at the current point, so the start moves left by the aligned share: a
  // text 40 wide with align 0.5 begins 20 before x.
  if (align != 0) x -= textWidth(canvas, s) * align;
  setColour(canvas.cr, colour);
  cairo_move_to(canvas.cr, x, y);
  cairo_show_text(canvas.cr, s.c_str());
}

// Only adds to the current path. The caller strokes, so many lines can share one stroke, with the
// colour and width in force at that moment.
void hairline(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

void frame(cairo_t* cr, int left, int top, int width, int height) {
  setColour(cr, kFrame);
  cairo_set_line_width(cr, 1);
  // A line one pixel wide covers whole pixels when its centre lies on a half. With left 100 and
  // width 200 the sides fill columns 99 and 300, just outside the panel's columns 100 to 299, so
  // the frame hides none of the contents.
  cairo_rectangle(cr, left - 0.5, top - 0.5, width + 1, height + 1);
  cairo_stroke(cr);
}

// A box of furniture (a shaded row, a key) as one stroke as wide as the box is high, so that in an
// SVG or PDF the only filled shapes are the notes.
void fillBox(cairo_t* cr, Rgb colour, double x, double y, double width, double height) {
  if (width <= 0 || height <= 0) return;
  setColour(cr, colour);
  // The line width is borrowed to carry the box's height and put back at the end; the colour and
  // the line cap stay changed.
  const double lineWidth = cairo_get_line_width(cr);
  cairo_set_line_width(cr, height);
  // Butt caps end the stroke exactly at x and x + width; round or square ones would add half the
  // height at both ends.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // A stroke spreads evenly about its line: for y 10 and height 6 it runs along 13 and covers 10
  // to 16.
  cairo_move_to(cr, x, y + height / 2);
  cairo_line_to(cr, x + width, y + height / 2);
  cairo_stroke(cr);
  cairo_set_line_width(cr, lineWidth);
}

// Paints a premultiplied image of width x height pixels (0 where nothing is) at (left, top).
void paintCells(cairo_t* cr, const std::vector<uint32_t>& cells, int width, int height, int left, int top) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return;
  }
  // Cairo requires a flush before its pixels are written directly and a mark_dirty afterwards, or
  // it may work from stale contents.
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < height; ++y) {
    // Rows are copied one at a time because Cairo chooses the stride, which may be wider than the
    // row's pixels, while `cells` has no padding.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    std::copy_n(cells.data() + static_cast<size_t>(y) * width, width, row);
  }
  cairo_surface_mark_dirty(image);
  cairo_set_source_surface(cr, image, left, top);
  // The filter belongs to the pattern that cairo_set_source_surface has just made, so it must be
  // set after that call. Nearest keeps the cells sharp instead of blending neighbours.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  // Drops this function's reference only; the context holds its own while the image is its source.
  cairo_surface_destroy(image);
}

// A step for labels at least `minimum` pixels apart: the smallest of 1, 2, 4, 8, ... units.
uint64_t everyNth(double unitWidth, double minimum) {
  // With units 2.5 pixels wide and a minimum of 6, the steps give 2.5, 5 and 10, so the answer is
  // 4. The bound of 2^40 ends the doubling when the unit has no width.
  uint64_t every = 1;
  while (unitWidth * static_cast<double>(every) < minimum && every < (uint64_t{1} << 40)) every *= 2;
  return every;
}

// The background rows, the lines, the keyboard strip with its names and the drum lanes' names.
void drawRollGrid(Canvas& canvas, const PictureLayout& layout, const PictureOptions& options) {
  cairo_t* cr = canvas.cr;
  const RollGeometry& roll = layout.roll;
  const double font = canvas.fontSize;
  // The rows of the pitch classes in use, a shade lighter than the background.
  if (roll.pitchHeight > 0) {
    for (int p = roll.lowPitch; p <= roll.highPitch; ++p) {
      // Rows in the plain background colour are skipped, as drawSheet has already painted the
      // whole sheet with it.
      if (roll.rowBackground(p) == kPictureBackground) continue;
      fillBox(cr, roll.rowBackground(p), roll.left, roll.rowTop(p), roll.width, roll.rowBottom(p) - roll.rowTop(p));
    }
  }
  for (size_t lane = 0; lane < roll.drumKeys.size(); lane += 2) {
    const int top = roll.laneTop(static_cast<int>(lane));
    fillBox(cr, kPictureScaleRow, roll.left, top, roll.width, roll.laneBottom(static_cast<int>(lane)) - top);
  }
  cairo_set_line_width(cr, 1);
  // Bars of four quarter notes, numbered from 1 along the top; every second, fourth, ... bar
  // when they crowd.
  const int32_t division = options.division > 0 ? options.division : kTraceDivision;
  // Ticks are counted in 64 bits, so that multiplying a bar number by the bar's length does not
  // overflow. A division of 480 makes a bar of 1920 ticks.
  const uint64_t bar = 4 * static_cast<uint64_t>(division);
  // The bar's width in pixels: a roll 960 wide that ends at tick 19200 has ten such bars of 96
  // pixels. endTick must be above 0, as it divides here and, through the seconds, further down.
  const double barWidth = static_cast<double>(roll.width) * bar / static_cast<double>(roll.endTick);
  const uint64_t lines = everyNth(barWidth, 6);
  setColour(cr, kBarLine);
  // Starts at the first step, not at 0, because tick 0 lies on the roll's left edge, where the
  // frame is drawn.
  for (uint64_t b = lines; b * bar < roll.endTick; b += lines) {
    const double x = roll.column(b * bar) + 0.5;
    hairline(cr, x, roll.top, x, roll.top + roll.height);
  }
  cairo_stroke(cr);
  // Numbered every 1, 2, 4, ... 64 bars from bar 1 (1, 5, 9, ...: the phrases of 4/4), beyond
  // that at round numbers (1, 100, 200, ...).
  const uint64_t bars = (roll.endTick + bar - 1) / bar;
  // The last bar has the widest number, so its width plus one font size of gap is enough for the
  // others.
  const double numberRoom = textWidth(canvas, std::to_string(bars)) + font;
  // Both steps are powers of two, so the larger is a multiple of the smaller and every number
  // stands at a bar line that was drawn.
  uint64_t numbered = std::max(lines, everyNth(barWidth, numberRoom));
  const bool roundNumbers = numbered > 64;
  if (roundNumbers) {
    static const uint64_t kRound[] = {1, 2, 5};
    // Tries 100, 200, 500, 1000, 2000 and so on. With bars 0.3 pixels wide and 40 pixels needed,
    // doubling gave 256; here 100 bars take 30 pixels and 200 take 60, so the step is 200. The
    // bound on `scale` ends the search when the bars have practically no width.
    for (uint64_t scale = 100;; scale *= 10) {
      const uint64_t* found = std::find_if(std::begin(kRound), std::end(kRound), [&](uint64_t r) {
        return barWidth * static_cast<double>(r * scale) >= numberRoom;
      });
      if (found != std::end(kRound) || scale > (uint64_t{1} << 50)) {
        numbered = (found != std::end(kRound) ? *found : 1) * scale;
        break;
      }
    }
  }
  for (uint64_t k = 0;; ++k) {
    // With a step of 4 this gives 1, 5, 9; with a round step of 200 it gives 1, 200, 400, where
    // the maximum turns the 0 of the first pass into 1.
    const uint64_t number = roundNumbers ? std::max<uint64_t>(1, k * numbered) : k * numbered + 1;  // the bar's number
    // Bar n begins n - 1 bars after tick 0, so bar 200 stands at 199 bar lengths.
    if ((number - 1) * bar >= roll.endTick) break;
    const double x = roll.column((number - 1) * bar);
    const std::string label = std::to_string(number);
    // Later numbers lie further right, so the first that would stick out ends the row.
    if (x + textWidth(canvas, label) > roll.left + roll.width + 2) break;
    // Set again on every pass, because text() changes the colour when it paints through Cairo.
    setColour(cr, kFrame);
    hairline(cr, x + 0.5, roll.top - 4, x + 0.5, roll.top);
    cairo_stroke(cr);
    text(canvas, x + 2, roll.top - 5, label, kDimText);
  }
  // Octaves: a line under each C.
  setColour(cr, kOctaveLine);
  for (int p = roll.lowPitch; p <= roll.highPitch && roll.pitchHeight > 0; ++p) {
    if (p % 12 != 0) continue;
    // Half a pixel above the row's lower edge is the middle of its last pixel row, so the line
    // stays sharp and inside the row of C.
    const double y = roll.rowBottom(p) - 0.5;
    hairline(cr, roll.left, y, roll.left + roll.width, y);
  }
  cairo_stroke(cr);
  // The keyboard strip beside the pitched rows, every C named at its left.
  const int keyLeft = layout.keyboardLeft, keyWidth = roll.left - layout.keyboardLeft - 1;
  if (roll.pitchHeight > 0) {
    for (int p = roll.lowPitch; p <= roll.highPitch; ++p) {
      const int top = roll.rowTop(p), bottom = roll.rowBottom(p);
      fillBox(cr, blackKey(p) ? kBlackKey : kWhiteKey, keyLeft, top, keyWidth, bottom - top);
    }
    const double rowHeight = static_cast<double>(roll.pitchHeight) / (roll.highPitch - roll.lowPitch + 1);
    // An octave is twelve rows. At 0.6 pixels a row and font size 11, one octave gives 7.2, too
    // little, and two give 14.4, so every second C is named.
    const int named = rowHeight * 12 >= font ? 1 : rowHeight * 24 >= font ? 2 : 4;  // every C, or every 2nd, 4th
    for (int p = roll.lowPitch; p <= roll.highPitch; ++p) {
      if (p % 12 != 0 || (p / 12) % named != 0) continue;
      char label[16];
      // Pitch 60 is named C4, and pitch 0 is C-1.
      std::snprintf(label, sizeof label, "C%d", p / 12 - 1);
      const double middle = (roll.rowTop(p) + roll.rowBottom(p)) / 2.0;
      // A baseline about a third of the font size below the middle makes the letters look centred
      // on the row; the clamp keeps names at the top and bottom rows within the pitched part.
      const double y = std::clamp(middle + font * 0.35, roll.top + font * 0.8, roll.top + roll.pitchHeight + 0.0);
      text(canvas, keyLeft - 3, y, label, kText, 1);
    }
  }
  // The drum lanes: each named by its General MIDI name, as far as the room allows.
  if (!roll.drumKeys.empty()) {
    const double laneHeight = static_cast<double>(roll.drumHeight) / static_cast<double>(roll.drumKeys.size());
    // Lanes 4 pixels high at font size 11 need 10.45 / 4, rounded up to 3, so every third lane is
    // named. The floor of 0.5 keeps the divisor away from 0.
    const int named = laneHeight >= font * 0.95 ? 1 : static_cast<int>(std::ceil(font * 0.95 / std::max(0.5, laneHeight)));
    fillBox(cr, kBlackKey, keyLeft, roll.drumTop, keyWidth, roll.drumHeight);
    const double room = layout.labelWidth;
    for (size_t lane = 0; lane < roll.drumKeys.size(); lane += static_cast<size_t>(named)) {
      const int key = roll.drumKeys[lane];
      // A key with an empty name is labelled by its number instead.
      const std::string name = *drumName(key) != '\0' ? drumName(key) : "key " + std::to_string(key);
      const double middle = (roll.laneTop(static_cast<int>(lane)) + roll.laneBottom(static_cast<int>(lane))) / 2.0;
      text(canvas, keyLeft - 3, middle + font * 0.35, fitted(canvas, name, room), kText, 1);
    }
  }
  // Minutes and seconds along the bottom, at a round step far enough apart for the labels.
  const double bpm = options.tempoBpm > 0 ? options.tempoBpm : 120;
  // Ticks divided by the division are quarter notes: 19200 ticks at 480 are 40 quarters, which
  // last 20 seconds at 120 bpm.
  const double seconds = static_cast<double>(roll.endTick) / division * 60.0 / bpm;
  static const double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 18000, 36000, 86400};
  // Measured on the end time, the largest that is labelled, with a font size of space on either
  // side.
  const double labelRoom = textWidth(canvas, clockText(seconds)) + 2 * font;
  double step = kSteps[std::size(kSteps) - 1];
  for (double candidate : kSteps) {
    // The steps ascend, so the first that fits is the finest. For 20 seconds over 960 pixels and
    // 90 pixels of room, 1 second gives 48 and 2 seconds give 96, so the marks stand 2 seconds
    // apart.
    if (candidate / seconds * roll.width >= labelRoom) {
      step = candidate;
      break;
    }
  }
  while (step / seconds * roll.width < labelRoom && step < 1e12) step *= 2;
  const int baseline = roll.top + roll.height;
  for (int64_t i = 0;; ++i) {
    // Multiplied from the index rather than added up, so rounding errors do not build up along the
    // row.
    const double s = static_cast<double>(i) * step;
    // The small tolerance keeps a mark that falls exactly on the end despite rounding; the bound
    // on `i` limits the number of marks.
    if (s > seconds * (1 + 1e-9) || i > 1000) break;
    const double x = std::floor(roll.left + s / seconds * roll.width) + 0.5;
    setColour(cr, kFrame);
    hairline(cr, x, baseline, x, baseline + 4);
    cairo_stroke(cr);
    const std::string label = clockText(s);
    const double half = textWidth(canvas, label) / 2;
    // Only the label moves inward at the edges, the mark stays at its true time: the label for 0
    // starts at the roll's left edge instead of being centred on it.
    const double at = std::clamp(x, roll.left + half, roll.left + roll.width - half);
    text(canvas, at, baseline + 4 + font, label, kDimText, 0.5);
  }
}

// The row of the roll's cells a note falls into: pitch rows from the top, then the drum lanes.
int cellRow(const RollGeometry& roll, const TracedNote& note) {
  const int pitch = note.pitch & 0x7F;
  // A percussion note whose key has no lane falls through to the pitch rows. With pitches 48 to 72
  // there are 25 pitch rows, so lane 0 is row 25.
  if ((note.channel & 15) == kPercussionChannel) {
    const int lane = roll.lane(pitch);
    if (lane >= 0) return roll.highPitch - roll.lowPitch + 1 + lane;
  }
  return roll.highPitch - pitch;
}

// Draws few notes as separate rectangles and many as one image of averaged colours. The image's
// size follows from the roll's pixels, so a very long piece does not make the document grow with
// every note.
void drawNotes(cairo_t* cr, const RunTrace& trace, const RollGeometry& roll) {
  const size_t columns = static_cast<size_t>(roll.width);
  // Eight notes for each pixel column: a roll 1000 wide switches to the image above 8000 notes.
  if (trace.notes.size() <= 8 * columns) {
    Rgb last{};
    bool haveColour = false;
    for (const TracedNote& note : trace.notes) {
      const Rgb colour = noteColour(note.channel, note.velocity);
      // The source is changed only when the colour does. `haveColour` is needed because the first
      // note may have the very colour `last` starts with.
      if (!haveColour || !(colour == last)) {
        setColour(cr, colour);
        last = colour;
        haveColour = true;
      }
      const NoteRect box = roll.noteRect(note);
      cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
      cairo_fill(cr);
    }
    return;
  }
  // Cells: per row, running sums of the colours of the notes over the columns (added where a
  // note begins, taken away where it ends), then the average colour of each covered cell.
  const int pitchRows = roll.highPitch - roll.lowPitch + 1;
  const int rows = pitchRows + static_cast<int>(roll.drumKeys.size());
  // One column more than the roll has, so that a note reaching the right edge has a place to be
  // taken away.
  const size_t span = columns + 1;
  std::vector<int64_t> sums(static_cast<size_t>(rows) * span * 4, 0);
  std::vector<NoteRect> rowBoxes(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    // A probe note for each row asks noteRect where that row lies, so the cells take the same
    // vertical bounds as single rectangles. Only y0 and y1 of the answer are used.
    TracedNote probe;
    if (r < pitchRows) {
      probe.pitch = static_cast<uint8_t>(roll.highPitch - r);
    } else {
      probe.channel = kPercussionChannel;
      probe.pitch = roll.drumKeys[static_cast<size_t>(r - pitchRows)];
    }
    rowBoxes[static_cast<size_t>(r)] = roll.noteRect(probe);
  }
  for (const TracedNote& note : trace.notes) {
    const int r = cellRow(roll, note);
    // Pitches above the highest row give a negative index and are dropped here before they can
    // reach the sums.
    if (r < 0 || r >= rows) continue;
    const NoteRect box = roll.noteRect(note);
    const size_t c0 = static_cast<size_t>(std::clamp(box.x0 - roll.left, 0, roll.width - 1));
    const size_t c1 = static_cast<size_t>(std::clamp(box.x1 - roll.left, 1, roll.width));
    const Rgb colour = noteColour(note.channel, note.velocity);
    int64_t* row = sums.data() + static_cast<size_t>(r) * span * 4;
    const int64_t add[4] = {colour.r, colour.g, colour.b, 1};
    for (int k = 0; k < 4; ++k) {
      // A note over columns 3 to 5 adds its colour and a count of 1 at column 3 and removes them
      // at column 6. That is the same work for a long note as for a short one; the running sum
      // below fills in the columns between.
      row[c0 * 4 + k] += add[k];
      row[c1 * 4 + k] -= add[k];
    }
  }
  std::vector<uint32_t> cells(columns * static_cast<size_t>(roll.height), 0);
  for (int r = 0; r < rows; ++r) {
    const NoteRect& rowBox = rowBoxes[static_cast<size_t>(r)];
    const int64_t* row = sums.data() + static_cast<size_t>(r) * span * 4;
    int64_t run[4] = {0, 0, 0, 0};
    for (size_t c = 0; c < columns; ++c) {
      for (int k = 0; k < 4; ++k) run[k] += row[c * 4 + k];
      // Without a note the cell stays 0, fully transparent, and the grid drawn earlier shows
      // through.
      if (run[3] <= 0) continue;
      const int64_t n = run[3];
      // Adding n / 2 rounds to the nearest value instead of down: reds of 10 and 13 add up to 23,
      // and (23 + 1) / 2 gives 12.
      const Rgb average{static_cast<uint8_t>((run[0] + n / 2) / n), static_cast<uint8_t>((run[1] + n / 2) / n),
                        static_cast<uint8_t>((run[2] + n / 2) / n)};
      const uint32_t value = pixel(average);
      // Clipped to the roll, since `cells` has no rows outside it. Where two rows share a pixel
      // row, the later one overwrites the earlier.
      for (int y = std::max(rowBox.y0, roll.top); y < std::min(rowBox.y1, roll.top + roll.height); ++y) {
        cells[static_cast<size_t>(y - roll.top) * columns + c] = value;
      }
    }
  }
  paintCells(cr, cells, roll.width, roll.height, roll.left, roll.top);
}

// A projection of the path into a panel: equal scale on both axes, the spread centred.
struct Projection {
  PathPlane plane;
  double scale = 1, midU = 0, midV = 0, centreX = 0, centreY = 0;

  // Coordinates within the plane: the offset from its centre, taken along its two axes by dot
  // products. The depth across the plane is dropped.
  void uv(double x, double y, double z, double& u, double& v) const {
    const double d[3] = {x - plane.centre[0], y - plane.centre[1], z - plane.centre[2]};
    u = d[0] * plane.across[0] + d[1] * plane.across[1] + d[2] * plane.across[2];
    v = d[0] * plane.up[0] + d[1] * plane.up[1] + d[2] * plane.up[2];
  }
  void point(double x, double y, double z, double& px, double& py) const {
    double u, v;
    uv(x, y, z, u, v);
    px = centreX + (u - midU) * scale;
    // The sign is turned because pixel rows count downwards while v grows upwards.
    py = centreY - (v - midV) * scale;
  }
};

Projection projectionFor(const RunTrace& trace, const PictureBox& box) {
  Projection p;
  p.plane = pathPlane(trace);
  double lowU = 0, highU = 0, lowV = 0, highV = 0;
  bool first = true;
  for (const TracedMove& m : trace.moves) {
    if (!finite(m)) continue;
    for (int end = 0; end < 2; ++end) {
      double u, v;
      if (end == 0) p.uv(m.x0, m.y0, m.z0, u, v);
      else p.uv(m.x1, m.y1, m.z1, u, v);
      // The extent starts from the first real point. Starting from 0 would stretch it to the
      // plane's centre even if the path stayed away from there.
      if (first) {
        lowU = highU = u;
        lowV = highV = v;
        first = false;
      }
      lowU = std::min(lowU, u);
      highU = std::max(highU, u);
      lowV = std::min(lowV, v);
      highV = std::max(highV, v);
    }
  }
  constexpr double margin = 8;
  const double roomU = std::max(1.0, box.width - 2 * margin), roomV = std::max(1.0, box.height - 2 * margin);
  const double du = highU - lowU, dv = highV - lowV;
  double scale = 1;
  // The smaller of the two scales lets both directions fit: a spread of 100 by 50 in a room of 284
  // by 184 gives 2.84 and 3.68, so 2.84 is used. A path without extent in one direction is scaled
  // by the other alone.
  if (du > 0 && dv > 0) scale = std::min(roomU / du, roomV / dv);
  else if (du > 0) scale = roomU / du;
  else if (dv > 0) scale = roomV / dv;
  // Covers a spread too large or too small to divide by; a path that is a single point keeps the
  // scale of 1 and lands in the middle.
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  p.scale = scale;
  p.midU = (lowU + highU) / 2;
  p.midV = (lowV + highV) / 2;
  p.centreX = box.left + box.width / 2.0;
  p.centreY = box.top + box.height / 2.0;
  return p;
}

void drawPath(Canvas& canvas, const RunTrace& trace, const PictureBox& box, double unit, int titleBaseline) {
  cairo_t* cr = canvas.cr;
  const Projection projection = projectionFor(trace, box);
  const std::string titles[] = {"turtle path, " + projection.plane.name, "path, " + projection.plane.name, "path"};
  for (const std::string& title : titles) {
    // The titles run from long to short and the first that fits is taken. The last is recognised
    // by its address, which works because `title` is a reference into the array, and is used even
    // when too wide; fitted() then shortens it.
    if (textWidth(canvas, title) <= box.width || &title == &titles[2]) {
      text(canvas, box.left, titleBaseline, fitted(canvas, title, box.width), kText);
      break;
    }
  }
  const size_t moves = trace.moves.size();
  // Up to eight moves for each pixel of the panel's width are drawn as lines; beyond that the path
  // becomes an image, as the notes do.
  if (moves <= 8 * static_cast<size_t>(box.width)) {
    float thickest = 0;
    for (const TracedMove& m : trace.moves) {
      if (m.channel >= 0 && std::isfinite(m.thickness)) thickest = std::max(thickest, m.thickness);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Rests first, under the voices; consecutive moves of one colour and width form one line.
    for (int sounding = 0; sounding < 2; ++sounding) {
      bool open = false;
      int8_t channel = -2;
      double width = -1, lastX = 0, lastY = 0;
      for (const TracedMove& m : trace.moves) {
        // The first pass takes the moves with a negative channel, the rests, and the second the
        // voices.
        if ((m.channel >= 0) != (sounding == 1) || !finite(m)) continue;
        double w = 0.6 * unit;
        if (sounding == 1) {
          // The width relative to the thickest voice: half its thickness gives 0.75 + 1.625 =
          // 2.375 units, the full thickness 4. A thickness that is not finite counts as full, a
          // negative one as 0.
          const double share = thickest > 0 && std::isfinite(m.thickness) ? std::max(0.0f, m.thickness) / thickest : 1;
          w = (0.75 + 3.25 * share) * unit;
        }
        double x0, y0, x1, y1;
        projection.point(m.x0, m.y0, m.z0, x0, y0);
        projection.point(m.x1, m.y1, m.z1, x1, y1);
        // Cairo strokes a whole path in one colour and width, so what has been collected must be
        // stroked before either changes.
        if (open && (m.channel != channel || w != width)) {
          cairo_stroke(cr);
          open = false;
        }
        if (!open) {
          setColour(cr, m.channel >= 0 ? channelColour(m.channel) : kRest);
          cairo_set_line_width(cr, w);
          channel = m.channel;
          width = w;
          open = true;
          cairo_move_to(cr, x0, y0);
        } else if (x0 != lastX || y0 != lastY) {
          // Starts a new piece where this move does not begin at the last end, for example after a
          // move of the other pass was left out; otherwise a line would bridge the gap.
          cairo_move_to(cr, x0, y0);
        }
        cairo_line_to(cr, x1, y1);
        lastX = x1;
        lastY = y1;
      }
      // The last run has no following change to stroke it, and left open it would join the next
      // path drawn.
      if (open) cairo_stroke(cr);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    return;
  }
  // Cells: every move is walked through the panel's pixels (at a coarser stride when the whole
  // path would take more than kSampleBudget steps); a cell takes the average colour of the voices
  // through it, grey when only rests pass. The moves' ends are projected again on the second
  // walk rather than kept, so the walk costs no memory per move.
  constexpr double kSampleBudget = 32e6;
  const int w = box.width, h = box.height;
  auto ends = [&](const TracedMove& m, double e[4]) {
    projection.point(m.x0, m.y0, m.z0, e[0], e[1]);
    projection.point(m.x1, m.y1, m.z1, e[2], e[3]);
    // From here on the ends are relative to the panel, so that they index its cells directly.
    e[0] -= box.left; e[2] -= box.left;
    e[1] -= box.top; e[3] -= box.top;
  };
  double total = 0;
  for (const TracedMove& m : trace.moves) {
    if (!finite(m)) continue;
    double e[4];
    ends(m, e);
    // The longer side in pixels, plus one because both ends of a move are sampled.
    total += std::max(std::fabs(e[2] - e[0]), std::fabs(e[3] - e[1])) + 1;
  }
  // At least one pixel. A total of 64 million steps gives a stride of 2, which halves the work at
  // the price of gaps in the lines.
  const double stride = std::max(1.0, total / kSampleBudget);
  const size_t area = static_cast<size_t>(w) * h;
  std::vector<uint32_t> voices(area, 0), rests(area, 0), red(area, 0), green(area, 0), blue(area, 0);
  for (const TracedMove& m : trace.moves) {
    if (!finite(m)) continue;
    double e[4];
    ends(m, e);
    const double length = std::max(std::fabs(e[2] - e[0]), std::fabs(e[3] - e[1]));
    const int64_t steps = static_cast<int64_t>(std::ceil(length / stride));
    const Rgb colour = m.channel >= 0 ? channelColour(m.channel) : Rgb{};
    for (int64_t s = 0; s <= steps; ++s) {
      // A move shorter than any pixel has no steps and is sampled once, at its start; the test
      // avoids 0 / 0.
      const double t = steps == 0 ? 0 : static_cast<double>(s) / steps;
      // Rounded down rather than towards zero, or a point at -0.5 would land in column 0 instead
      // of outside the panel.
      const double x = std::floor(e[0] + (e[2] - e[0]) * t), y = std::floor(e[1] + (e[3] - e[1]) * t);
      // Written as a negated test so that a NaN, which fails every comparison, is skipped too. It
      // comes before the conversion to an index, which needs values in range.
      if (!(x >= 0 && y >= 0 && x < w && y < h)) continue;
      const size_t cell = static_cast<size_t>(y) * w + static_cast<size_t>(x);
      if (m.channel < 0) {
        ++rests[cell];
        continue;
      }
      ++voices[cell];
      red[cell] += colour.r;
      green[cell] += colour.g;
      blue[cell] += colour.b;
    }
  }
  std::vector<uint32_t> cells(area, 0);
  for (size_t c = 0; c < area; ++c) {
    // A single voice outweighs any number of rests in the cell. Cells nothing passed through stay
    // transparent.
    if (voices[c] != 0) {
      const uint64_t n = voices[c];
      cells[c] = pixel(Rgb{static_cast<uint8_t>((red[c] + n / 2) / n), static_cast<uint8_t>((green[c] + n / 2) / n),
                           static_cast<uint8_t>((blue[c] + n / 2) / n)});
    } else if (rests[c] != 0) {
      cells[c] = pixel(kRest);
    }
  }
  paintCells(cr, cells, w, h, box.left, box.top);
}

void drawLegend(Canvas& canvas, const RunTrace& trace, const PictureLayout& layout) {
  cairo_t* cr = canvas.cr;
  const PictureBox& legend = layout.legend;
  // The two lists are read with the same index, so entry k must describe channel k.
  const std::vector<int> channels = channelsUsed(trace);
  const std::vector<std::string> entries = legendEntries(trace);
  const int columns = layout.legendColumns, rows = layout.legendRows;
  const size_t places = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  const double line = static_cast<double>(legend.height) / rows;
  const double columnWidth = static_cast<double>(legend.width) / columns;
  const double swatch = std::max(8.0, canvas.fontSize * 1.2);
  for (size_t k = 0; k < channels.size() && k < places; ++k) {
    // Filled column by column: with 4 rows, entry 5 stands in the second column, second row.
    const double x = legend.left + static_cast<double>(static_cast<int>(k) / rows) * columnWidth;
    const double y = legend.top + static_cast<double>(static_cast<int>(k) % rows) * line + line / 2;
    const bool more = k + 1 == places && channels.size() > places;
    const double room = columnWidth - swatch - 4 - canvas.fontSize * 0.5;
    if (more) {
      // The last place stands for its own channel and those after it: with 10 channels and 8
      // places it is reached at index 7 and reads +3 more.
      const std::string rest = "+" + std::to_string(channels.size() - k) + " more";
      text(canvas, x, y + canvas.fontSize * 0.35, fitted(canvas, rest, columnWidth - canvas.fontSize * 0.5), kText);
      break;
    }
    setColour(cr, channelColour(channels[k]));
    cairo_set_line_width(cr, std::min(8.0, line * 0.6));
    hairline(cr, x, y, x + swatch, y);
    cairo_stroke(cr);
    text(canvas, x + swatch + 4, y + canvas.fontSize * 0.35, fitted(canvas, entries[k], room), kText);
  }
}

// Later parts are painted over earlier ones, so the order matters: background, grid, notes, then
// the frame. The font must be set before the grid, which measures its labels to choose the steps.
void drawSheet(Canvas& canvas, const RunTrace& trace, const PictureOptions& options) {
  cairo_t* cr = canvas.cr;
  const PictureLayout layout = pictureLayout(trace, options);
  setColour(cr, kPictureBackground);
  cairo_paint(cr);
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, layout.fontSize);
  canvas.fontSize = layout.fontSize;
  const RollGeometry& roll = layout.roll;
  drawRollGrid(canvas, layout, options);
  drawNotes(cr, trace, roll);
  frame(cr, roll.left, roll.top, roll.width, roll.height);
  // The titles, on one line above the bar numbers: each shortened to its own panel.
  const int titleBaseline = roll.top - static_cast<int>(std::ceil(layout.fontSize * 1.45)) - 4;
  const std::string rollTitles[] = {"piano roll: bars of 4/4 at " + std::to_string(options.tempoBpm) + " bpm",
                                    "piano roll", "notes"};
  // The room ends one font size before the path panel, so the two titles on this line do not
  // touch.
  const double rollRoom = layout.path.left - layout.keyboardLeft - layout.fontSize;
  for (const std::string& title : rollTitles) {
    if (textWidth(canvas, title) <= rollRoom || &title == &rollTitles[2]) {
      text(canvas, layout.keyboardLeft, titleBaseline, fitted(canvas, title, rollRoom), kText);
      break;
    }
  }
  // Line widths in the path grow with the sheet's smaller side: 1800 by 1200 gives 1.33, and
  // sheets below 900 keep 1.
  const double unit = std::max(1.0, std::min(layout.width, layout.height) / 900.0);
  drawPath(canvas, trace, layout.path, unit, titleBaseline);
  frame(cr, layout.path.left, layout.path.top, layout.path.width, layout.path.height);
  drawLegend(canvas, trace, layout);
}

// Cairo calls this from C code, which an exception must not cross, so a failed append is returned
// as a status; renderInto later turns it into kNoMemory. The closure is the string that collects
// the document.
cairo_status_t toBytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Cairo names the SVG's surfaces and images after counters that live as long as the process;
// numbering each kind of name in the order of first appearance makes the document the same on
// every drawing. Names stand behind a quote (id="image5") or a hash (xlink:href="#image5").
std::string renumberNames(const std::string& svg) {
  static const char* const kKinds[] = {"surface", "image", "pattern", "source", "mask", "clip"};
  // Each kind keeps its own list of the numbers met, and a number's place in the list, counted
  // from 1, is its new number.
  std::vector<std::pair<std::string, int>> seen[std::size(kKinds)];
  std::string out;
  out.reserve(svg.size());
  // Everything before this position has already gone to `out`; text is copied over only when a
  // number is replaced, and the rest after the loop.
  size_t copied = 0;
  for (size_t at = svg.find_first_of("\"#"); at != std::string::npos; at = svg.find_first_of("\"#", at + 1)) {
    for (size_t kind = 0; kind < std::size(kKinds); ++kind) {
      const std::string_view word = kKinds[kind];
      if (svg.compare(at + 1, word.size(), word) != 0) continue;
      const size_t digits = at + 1 + word.size();
      size_t end = digits;
      while (end < svg.size() && svg[end] >= '0' && svg[end] <= '9') ++end;
      // A name counts only when digits follow the word and a quote or a closing bracket ends them,
      // as in url(#clip3). Anything else, such as clipPath, stays as it is.
      if (end == digits || end >= svg.size() || (svg[end] != '"' && svg[end] != ')')) break;
      const std::string number = svg.substr(digits, end - digits);
      auto& names = seen[kind];
      auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == number; });
      if (it == names.end()) {
        // If image12 comes first and image15 next, they become image1 and image2, and a later
        // image12 is image1 again.
        names.emplace_back(number, static_cast<int>(names.size()) + 1);
        it = names.end() - 1;
      }
      out.append(svg, copied, digits - copied);
      out += std::to_string(it->second);
      copied = end;
      // The search resumes one further on, at the character behind the old digits.
      at = end - 1;
      break;
    }
  }
  out.append(svg, copied, std::string::npos);
  return out;
}

// The SVG's words, in one group that names the font, put last in the document (over the shapes).
std::string withTexts(const std::string& svg, const Canvas& canvas) {
  const size_t end = svg.rfind("</svg>");
  // Without words, or without an end tag to put them before, the document is returned unchanged.
  if (end == std::string::npos || canvas.texts.empty()) return svg;
  std::string group = "<g font-family=\"";
  group += kFontFamily;
  group += ", Verdana, sans-serif\" font-size=\"";
  appendNumber(group, canvas.fontSize);
  group += "\">\n" + canvas.texts + "</g>\n";
  return svg.substr(0, end) + group + svg.substr(end);
}

// Draws into the surface, finishes it and returns Cairo's verdict.
cairo_status_t drawInto(cairo_surface_t* surface, Canvas& canvas, const RunTrace& trace,
                        const PictureOptions& options) {
  canvas.cr = cairo_create(surface);
  drawSheet(canvas, trace, options);
  // A Cairo context keeps its first error and ignores later drawing, so one look at the end covers
  // the whole sheet. It must come before the context is destroyed.
  cairo_status_t status = cairo_status(canvas.cr);
  cairo_destroy(canvas.cr);
  canvas.cr = nullptr;
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  return status;
}

PictureResult renderInto(const RunTrace& trace, const PictureOptions& options, std::string& bytes,
                         std::string& detail) {
  int width = 0, height = 0;
  pictureSize(options, width, height);
  Canvas canvas;
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  // Collected apart from `bytes`, since the SVG is still rewritten. Like `bytes`, it must outlive
  // the surface, whose stream writes into it.
  std::string svg;
  cairo_surface_t* surface = nullptr;
  switch (options.format) {
    case PictureFormat::kPng:
      surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
      status = drawInto(surface, canvas, trace, options);
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, toBytes, &bytes);
      break;
    case PictureFormat::kSvg:
      // Must be set before drawing, as text() decides by it where the words go.
      canvas.svgText = true;
      surface = cairo_svg_surface_create_for_stream(toBytes, &svg, width, height);
      cairo_svg_surface_restrict_to_version(surface, CAIRO_SVG_VERSION_1_1);
      cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PT);
      status = drawInto(surface, canvas, trace, options);
      // Finishing writes the remainder of the document to the stream, so the text is complete only
      // after it. Writing can fail at this point too, hence the second look at the status.
      cairo_surface_finish(surface);
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
      // Names are renumbered before the words are added, so the search runs over Cairo's markup
      // only and leaves the labels alone.
      if (status == CAIRO_STATUS_SUCCESS) bytes = withTexts(renumberNames(svg), canvas);
      break;
    case PictureFormat::kPdf:
      surface = cairo_pdf_surface_create_for_stream(toBytes, &bytes, width, height);
      status = drawInto(surface, canvas, trace, options);
      // As with the SVG, the end of the PDF is written here, and its status is read afterwards.
      cairo_surface_finish(surface);
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
      break;
  }
  cairo_surface_destroy(surface);
  // Memory failure has its own result, without a detail; other errors carry the path and Cairo's
  // message.
  if (status == CAIRO_STATUS_NO_MEMORY) return PictureResult::kNoMemory;
  if (status != CAIRO_STATUS_SUCCESS) {
    detail = options.path + ": " + cairo_status_to_string(status);
    return PictureResult::kNotWritten;
  }
  return PictureResult::kDone;
}

}  // namespace

PictureResult renderPicture(const RunTrace& trace, const PictureOptions& options, std::string& bytes,
                            std::string& detail) {
  // toBytes appends, so anything left from an earlier picture would end up in front of this one.
  bytes.clear();
  try {
    const PictureResult result = renderInto(trace, options, bytes, detail);
    // A failed drawing may have streamed part of a document, which the caller does not get to see.
    if (result != PictureResult::kDone) bytes.clear();
    return result;
  } catch (const std::bad_alloc&) {
    bytes.clear();
    // Clearing alone keeps the buffer; this asks for its memory to be given back after running
    // out.
    bytes.shrink_to_fit();
    return PictureResult::kNoMemory;
  }
}

}  // namespace tovra
