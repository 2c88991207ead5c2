// One sheet that shows a run: a piano roll of its notes (time across, pitch up, one colour per
// channel, velocity as brightness, a legend of channels and programs) and, beside it, the path of
// the turtle projected onto the plane in which it spreads most. Drawn with Cairo into PNG, SVG or
// PDF, through a temporary file renamed over the target.
//
// Small pieces are drawn shape by shape: in an SVG or PDF each note is one filled path and each
// move part of a stroked line (the backgrounds are painted, everything else is stroked or text,
// so the filled paths are exactly the notes). Dense pieces are drawn as cells: the roll becomes one
// image with a cell per pixel column and pitch row, the path one image with a cell per pixel,
// each cell the average colour of what falls into it. Same trace and options, same bytes (PNG, SVG).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interpret/trace.h"

namespace tovra {

enum class PictureResult {
  Done,
  NoCairo,       // this build has no picture drawing
  BadExtension,  // the name ends in none of .png, .svg, .pdf
  BadSize,       // width or height outside kPictureMinWidth/Height .. kPictureMaxSide
  NotWritten,    // the file could not be written (or Cairo failed); detail says why
};

// One line of text per result, for the diagnostic on standard error; detail adds the particulars.
const char* pictureMessage(PictureResult result);

constexpr int kPictureDefaultWidth = 1600;
constexpr int kPictureDefaultHeight = 900;
constexpr int kPictureMinWidth = 320;
constexpr int kPictureMinHeight = 200;
constexpr int kPictureMaxSide = 8192;

struct PictureOptions {
  std::string path;                     // its extension chooses the format
  int width = kPictureDefaultWidth;     // pixels for PNG, points for SVG and PDF
  int height = kPictureDefaultHeight;
  int32_t tempoBpm = 120;               // quarter notes per minute; bars are 4/4
  int32_t division = kTraceDivision;    // ticks per quarter note
};

// "WxH" (decimal, an "x" or "X" between) with both within the limits above.
bool parsePictureSize(std::string_view text, int& width, int& height);

// False in a build without Cairo: drawPicture then only answers NoCairo.
bool picturesAvailable();

// Draws the sheet. The programs in the legend are those of the channel's notes.
PictureResult drawPicture(const RunTrace& trace, const PictureOptions& options, std::string& detail);

// The colours and the places of the sheet, for those who read a picture back.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb kPictureBackground{0x14, 0x17, 0x1C};
Rgb channelColour(int channel);             // the fixed palette of sixteen, 0 to 15
Rgb noteColour(int channel, int velocity);  // the palette colour dimmed toward the background

// The piano roll's place on the sheet, in whole pixels (points). A note covers the columns
// [column(start), max(column(start) + 1, column(end))) and the rows [rowTop, rowBottom) of its
// pitch, less one pixel at the top and the bottom when its row is at least five pixels high.
struct RollGeometry {
  int left = 0, top = 0, width = 0, height = 0;
  uint64_t endTick = 1;  // the time at the right edge
  int lowPitch = 0, highPitch = 127;
  int column(uint64_t tick) const;
  int rowTop(int pitch) const;
  int rowBottom(int pitch) const;
};
struct PictureBox {
  int left = 0, top = 0, width = 0, height = 0;
};
struct PictureLayout {
  RollGeometry roll;
  PictureBox path;
  PictureBox legend;
};
PictureLayout pictureLayout(const RunTrace& trace, const PictureOptions& options);

// The unit vectors of the plane onto which the path is projected, and its centre: the two
// principal axes of the moves' end points (largest spread first), each turned so that its largest
// component is positive. A path without spread gets the x and y axes.
struct PathPlane {
  double centre[3] = {0, 0, 0};
  double across[3] = {1, 0, 0};
  double up[3] = {0, 1, 0};
};
PathPlane pathPlane(const RunTrace& trace);

}  // namespace tovra
