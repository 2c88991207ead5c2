// One sheet that shows a run: a piano roll of its notes (time across with bars numbered along the
// top and minutes:seconds along the bottom, pitch up beside a keyboard strip (the rows of the
// scales in use shaded), channel 10 as lanes
// of named drums, one colour per channel, velocity as brightness, a legend of channels and
// instruments) and, beside it, the path of the turtle. Drawn with Cairo into PNG, SVG or PDF.
//
// The program lays the sheet out (this header, picture.cpp); the drawing with Cairo is the module
// tovra-picture.so (draw.cpp, module.h), which hands the finished document back as bytes; the
// program writes them through its own output file (loader.cpp). A build without Cairo has the
// stub (picture_stub.cpp), which answers that it cannot draw.
//
// Small pieces are drawn shape by shape: in an SVG or PDF each note is one filled path and each
// move part of a stroked line (the backgrounds are painted, the text is text, everything else is
// stroked, so the filled paths are exactly the notes). Dense pieces are drawn as cells: the roll
// becomes one image with a cell per pixel column and row, the path one image with a cell per
// pixel, each cell the average colour of what falls into it. Same trace and options, same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interpret/trace.h"
#include "midi/format.h"  // kPercussionChannel: channel 10, drawn as lanes of drums

namespace tovra {

enum class PictureResult {
  kDone = 0,
  kNoCairo,       // this build has no picture drawing
  kBadExtension,  // the name ends in none of .png, .svg, .pdf
  kBadSize,       // width or height outside kPictureMinWidth/Height .. kPictureMaxSide
  kNotWritten,    // the file could not be written (or Cairo failed); detail says why
  kNoMemory,      // an allocation failed while drawing; nothing was written
  kCount
};

// One line of text per result, for the diagnostic on standard error; detail adds the particulars.
const char* pictureMessage(PictureResult result);

enum class PictureFormat { kPng, kSvg, kPdf };

constexpr int kPictureDefaultWidth = 1600;  // PNG and SVG without a size given
constexpr int kPictureDefaultHeight = 900;
constexpr int kPicturePageWidth = 842;      // a PDF without a size given: A4 landscape, in points
constexpr int kPicturePageHeight = 595;
constexpr int kPictureMinWidth = 320;
constexpr int kPictureMinHeight = 200;
constexpr int kPictureMaxSide = 8192;

struct PictureOptions {
  std::string path;                     // its extension chooses the format
  PictureFormat format = PictureFormat::kPng;  // set from the path by drawPicture
  int width = 0;                        // pixels for PNG, points for SVG and PDF; 0: the format's default
  int height = 0;
  int32_t tempoBpm = 120;               // quarter notes per minute; bars are 4/4
  int32_t division = kTraceDivision;    // ticks per quarter note
  // The pitches of the scales the notes were bent onto (by pitch, 0 to 127), shaded in the roll;
  // empty: the pitch classes the pitched notes use.
  std::vector<bool> scalePitches;
};

// "WxH" (decimal, an "x" or "X" between) with both within the limits above.
bool parsePictureSize(std::string_view text, int& width, int& height);

// The format a name asks for (false when its extension is none of .png, .svg, .pdf), and the size
// of the sheet: the one given, else the format's default.
bool pictureFormatOf(const std::string& path, PictureFormat& format);
void pictureSize(const PictureOptions& options, int& width, int& height);

// False in a build without Cairo: drawPicture then only answers kNoCairo.
bool picturesAvailable();

// Draws the sheet and writes it to options.path (a temporary file renamed over the target, so a
// failure leaves nothing behind). The legend names the instruments of the channel's notes.
PictureResult drawPicture(const RunTrace& trace, const PictureOptions& options, std::string& detail);

// The colours and the places of the sheet, for those who read a picture back.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb kPictureBackground{0x14, 0x17, 0x1C};
constexpr Rgb kPictureScaleRow{0x1B, 0x1F, 0x26};  // the rows of the scales in use
Rgb channelColour(int channel);             // the fixed palette of sixteen, 0 to 15
Rgb noteColour(int channel, int velocity);  // the palette colour dimmed toward the background

// A note's rectangle: columns [x0, x1), rows [y0, y1).
struct NoteRect {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The piano roll's place on the sheet, in whole pixels (points). The pitched notes fill the rows
// of the upper part, one per pitch; the drums of channel 10, when there are any, the lanes of the
// lower part, one per key used (highest first). A note covers the columns
// [column(start), max(column(start) + 1, column(end))) less its first column when it is at least
// two columns wide (the gap that shows where it starts), and its row or lane less one pixel at
// the top and the bottom when that is at least five pixels high.
struct RollGeometry {
  int left = 0, top = 0, width = 0, height = 0;
  uint64_t endTick = 1;  // the time at the right edge
  int lowPitch = 0, highPitch = 127;
  int pitchHeight = 0;          // the rows of the pitched notes: [top, top + pitchHeight)
  int drumTop = 0, drumHeight = 0;  // the drum lanes
  std::vector<uint8_t> drumKeys;    // the lanes' keys, top lane first
  std::vector<bool> scaleRows;      // by pitch: a row of the scale in use (PictureOptions::scalePitches)
  int column(uint64_t tick) const;
  int rowTop(int pitch) const;
  int rowBottom(int pitch) const;
  int lane(int key) const;  // the lane of a drum key, or -1
  int laneTop(int lane) const;
  int laneBottom(int lane) const { return laneTop(lane + 1); }
  NoteRect noteRect(const TracedNote& note) const;
  Rgb rowBackground(int pitch) const;  // the background of a pitched row
};
struct PictureBox {
  int left = 0, top = 0, width = 0, height = 0;
};
struct PictureLayout {
  int width = 0, height = 0;  // the sheet
  double fontSize = 11;
  int labelWidth = 0;         // the keyboard's names (and the drums') left of the strip
  int keyboardLeft = 0;       // the strip of keys, up to roll.left
  RollGeometry roll;
  PictureBox path;
  PictureBox legend;
  int legendColumns = 1, legendRows = 1;  // the legend's grid, filled column by column
};
PictureLayout pictureLayout(const RunTrace& trace, const PictureOptions& options);

// The unit vectors of the plane onto which the path is projected, and its centre. When the plane
// of y (the turtle's first heading) and x or z shows at least four fifths of the spread that the
// widest plane shows, that plane, y pointing up (a plant grows upward); else the two principal
// axes of the moves' end points (largest spread first), each turned so that its largest component
// is positive. A path without spread gets the x and y axes. The name says which plane it is.
struct PathPlane {
  double centre[3] = {0, 0, 0};
  double across[3] = {1, 0, 0};
  double up[3] = {0, 1, 0};
  std::string name = "x across, y up";
};
PathPlane pathPlane(const RunTrace& trace);

// The legend's line of a channel: "ch 1 Acoustic Grand Piano", "ch 2 0 Acoustic Grand Piano,
// 73 Flute" for several programs, "ch 10 drums". The programs are those of the channel's notes.
std::vector<std::string> legendEntries(const RunTrace& trace);
std::vector<int> channelsUsed(const RunTrace& trace);  // the channels that have notes, ascending

}  // namespace tovra
