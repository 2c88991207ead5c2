// The layout of the sheet, its colours, the plane of the path and the words of the legend: what
// the program decides before anything is drawn. Compiled into the program and into the picture
// module (draw.cpp), which draws what this file lays out.
#include "render/picture.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "midi/instruments.h"

namespace tovra {
namespace {

// Turns a trace and its options into numbers and words for one sheet, without drawing anything.
// pictureSize settles width and height; pictureLayout then splits the sheet into piano roll, path
// and legend, and the RollGeometry it fills maps ticks, pitches and drum keys to whole pixels.
// pathPlane separately picks the two axes onto which the turtle's moves are projected. There is no
// mutable shared state, so equal input gives equal output, but the RollGeometry methods give
// useful places only after pictureLayout has set its fields.
constexpr std::array<Rgb, 16> kPalette = {{
    {0xE6, 0x19, 0x4B}, {0x3C, 0xB4, 0x4B}, {0xFF, 0xE1, 0x19}, {0x43, 0x63, 0xD8},
    {0xF5, 0x82, 0x31}, {0xA0, 0x3C, 0xD2}, {0x42, 0xD4, 0xF4}, {0xF0, 0x32, 0xE6},
    {0xBF, 0xEF, 0x45}, {0xFA, 0xBE, 0xD4}, {0x46, 0x99, 0x90}, {0xDC, 0xBE, 0xFF},
    {0x9A, 0x63, 0x24}, {0xFF, 0xFA, 0xC8}, {0xAA, 0xFF, 0xC3}, {0xFF, 0xD8, 0xB1},
}};

// Indexed by PictureResult, so the order must follow the enum; the assertion below catches a wrong
// count but not a swapped pair. The size message spells out the limits of picture.h by hand and
// has to change with them.
constexpr const char* kPictureMessages[] = {
    "picture written",
    "this build of tovra cannot draw pictures (built without Cairo)",
    "the picture's file name must end in .png, .svg or .pdf",
    "the picture size must be WIDTHxHEIGHT, from 320x200 to 8192x8192",
    "the picture could not be written",
    "not enough memory for the picture",
};
static_assert(std::size(kPictureMessages) == static_cast<size_t>(PictureResult::kCount),
              "one message per picture result");

constexpr int kMinimumRows = 24;  // pitch rows shown at least: two octaves

// loader.cpp has its own copy of this test for sizes that did not come through parsePictureSize;
// both must accept the same range.
bool sizeAllowed(int width, int height) {
  return width >= kPictureMinWidth && height >= kPictureMinHeight && width <= kPictureMaxSide &&
         height <= kPictureMaxSide;
}

// Widened before the addition, so the sum is made in 64 bits.
uint64_t noteEnd(const TracedNote& note) {
  return static_cast<uint64_t>(note.startTick) + note.durationTicks;
}

// The extension must be given in lower case, as only the path's letters are folded. A name that is
// nothing but the extension is refused: ".png" by its length, "out/.png" by the slash before the
// dot.
bool endsWith(const std::string& path, const char* extension) {
  const size_t n = std::char_traits<char>::length(extension);
  if (path.size() <= n || path[path.size() - n - 1] == '/') return false;
  for (size_t i = 0; i < n; ++i) {
    char c = path[path.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// One infinite or NaN coordinate rules out the whole move; a single one let into pathPlane's sums
// would spoil the centre and every covariance.
bool finite(const TracedMove& m) {
  return std::isfinite(m.x0) && std::isfinite(m.y0) && std::isfinite(m.z0) && std::isfinite(m.x1) &&
         std::isfinite(m.y1) && std::isfinite(m.z1);
}

// Eigenvalues and eigenvectors (the columns of v) of a symmetric 3x3 matrix by cyclic Jacobi
// rotations: a fixed sequence of operations, so the same matrix gives the same axes every time.
void symmetricEigen(double a[3][3], double v[3][3], double values[3]) {
  // v starts as the identity and collects each rotation, so its columns end up as the
  // eigenvectors. The matrix a is overwritten on the way.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) v[i][j] = i == j ? 1 : 0;
  }
  // Ends as soon as the off-diagonal entries are exactly zero; the cap of 50 bounds the loop when
  // rounding keeps a tiny remainder alive.
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    if (off == 0) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        // An entry that is already zero needs no rotation and would divide by zero in theta.
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        // The smaller of the two possible tangents, so a rotation never exceeds 45 degrees. For
        // the block 2 1 / 1 2, theta is 0, t is 1, and the diagonal becomes 1 and 3.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1);
        const double s = t * c;
        // First the columns, then the rows: both halves are needed to keep a symmetric and its
        // eigenvalues unchanged.
        for (int k = 0; k < 3; ++k) {
          const double kp = a[k][p], kq = a[k][q];
          a[k][p] = c * kp - s * kq;
          a[k][q] = s * kp + c * kq;
        }
        for (int k = 0; k < 3; ++k) {
          const double pk = a[p][k], qk = a[q][k];
          a[p][k] = c * pk - s * qk;
          a[q][k] = s * pk + c * qk;
        }
        for (int k = 0; k < 3; ++k) {
          const double kp = v[k][p], kq = v[k][q];
          v[k][p] = c * kp - s * kq;
          v[k][q] = s * kp + c * kq;
        }
      }
    }
  }
  for (int i = 0; i < 3; ++i) values[i] = a[i][i];
}

// Turns an axis so that its largest component (the first of equal ones) is positive.
void orient(double axis[3]) {
  int largest = 0;
  for (int i = 1; i < 3; ++i) {
    if (std::fabs(axis[i]) > std::fabs(axis[largest])) largest = i;
  }
  // An eigenvector is equally valid with either sign; fixing it keeps the picture from being
  // mirrored by chance. (0.1, -0.9, 0.4) becomes (-0.1, 0.9, -0.4).
  if (axis[largest] < 0) {
    for (int i = 0; i < 3; ++i) axis[i] = -axis[i];
  }
}

const char* axisName(const double axis[3]) {
  static const char* const kNames[] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    // For a unit vector this means within about 2.6 degrees of the axis, so at most one component
    // can pass. Null means the axis is oblique.
    if (std::fabs(axis[i]) > 0.999) return kNames[i];
  }
  return nullptr;
}

}  // namespace

const char* pictureMessage(PictureResult result) {
  // A negative value wraps to a huge index, so the one comparison covers both ends.
  const size_t index = static_cast<size_t>(result);
  return index < std::size(kPictureMessages) ? kPictureMessages[index] : "unknown result";
}

// width and height are written only on success, so a caller's defaults survive a bad text.
bool parsePictureSize(std::string_view text, int& width, int& height) {
  int values[2] = {0, 0};
  size_t i = 0;
  for (int part = 0; part < 2; ++part) {
    const size_t first = i;
    int64_t value = 0;
    // At most six digits are taken, which keeps the value far from overflow. A seventh stays
    // unread and fails the test for the "x" or for the end of the text.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 6) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    if (i == first) return false;
    values[part] = static_cast<int>(value);
    if (part == 0) {
      if (i >= text.size() || (text[i] != 'x' && text[i] != 'X')) return false;
      ++i;
    }
  }
  if (i != text.size() || !sizeAllowed(values[0], values[1])) return false;
  width = values[0];
  height = values[1];
  return true;
}

bool pictureFormatOf(const std::string& path, PictureFormat& format) {
  if (endsWith(path, ".png")) format = PictureFormat::kPng;
  else if (endsWith(path, ".svg")) format = PictureFormat::kSvg;
  else if (endsWith(path, ".pdf")) format = PictureFormat::kPdf;
  else return false;
  return true;
}

void pictureSize(const PictureOptions& options, int& width, int& height) {
  // One nonzero side is enough to take both as given: 640 and 0 yield 640x0, not a default height,
  // and drawPicture then answers kBadSize.
  if (options.width != 0 || options.height != 0) {
    width = options.width;
    height = options.height;
    return;
  }
  PictureFormat format = options.format;
  // The path's extension wins over options.format, which counts only when the name has no known
  // extension.
  if (!pictureFormatOf(options.path, format)) format = options.format;
  const bool page = format == PictureFormat::kPdf;
  width = page ? kPicturePageWidth : kPictureDefaultWidth;
  height = page ? kPicturePageHeight : kPictureDefaultHeight;
}

Rgb channelColour(int channel) { return kPalette[static_cast<size_t>(channel) & 15]; }

Rgb noteColour(int channel, int velocity) {
  const Rgb full = channelColour(channel);
  // Even velocity 0 keeps 30 percent of the colour, so the note stays visible. On channel 0, red
  // runs from 20 + 210 * 0.3 = 83 up to the full 230.
  const double share = 0.3 + 0.7 * std::clamp(velocity, 0, 127) / 127.0;
  auto mix = [&](uint8_t background, uint8_t colour) {
    return static_cast<uint8_t>(std::lround(background + (colour - background) * share));
  };
  return Rgb{mix(kPictureBackground.r, full.r), mix(kPictureBackground.g, full.g),
             mix(kPictureBackground.b, full.b)};
}

std::vector<int> channelsUsed(const RunTrace& trace) {
  std::array<bool, 16> used{};
  for (const TracedNote& note : trace.notes) used[note.channel & 15] = true;
  std::vector<int> channels;
  for (int c = 0; c < 16; ++c) {
    if (used[c]) channels.push_back(c);
  }
  return channels;
}

std::vector<std::string> legendEntries(const RunTrace& trace) {
  std::array<std::array<bool, 128>, 16> programs{};
  for (const TracedNote& note : trace.notes) programs[note.channel & 15][note.program & 0x7F] = true;
  std::vector<std::string> entries;
  for (int channel : channelsUsed(trace)) {
    std::string line = "ch " + std::to_string(channel + 1);
    if (channel == kPercussionChannel) {
      entries.push_back(line + " drums");
      continue;
    }
    // Programs are listed in ascending order, three by name and the rest as a count: five programs
    // end in " +2".
    int listed = 0, more = 0;
    for (int p = 0; p < 128; ++p) {
      if (!programs[channel][p]) continue;
      if (listed < 3) line += std::string(listed == 0 ? " " : ", ") + instrumentName(p);
      else ++more;
      ++listed;
    }
    if (more > 0) line += " +" + std::to_string(more);
    entries.push_back(line);
  }
  return entries;
}

int RollGeometry::column(uint64_t tick) const {
  // Later ticks stick to the right edge. endTick must not be 0, which pictureLayout ensures. With
  // left 100, width 800 and endTick 1920, tick 480 falls on column 300.
  const uint64_t t = std::min(tick, endTick);
  return left + static_cast<int>(std::lround(static_cast<double>(t) * width / static_cast<double>(endTick)));
}

int RollGeometry::rowTop(int pitch) const {
  const int rows = highPitch - lowPitch + 1;
  // Each edge is rounded from the whole height rather than by adding up a row height, so rows may
  // differ by a pixel but together fill pitchHeight exactly. rowBottom asks for the next lower
  // pitch's top, so neighbours share an edge without gap or overlap.
  return top + static_cast<int>(std::lround(static_cast<double>(highPitch - pitch) * pitchHeight / rows));
}

int RollGeometry::rowBottom(int pitch) const { return rowTop(pitch - 1); }

int RollGeometry::lane(int key) const {
  for (size_t i = 0; i < drumKeys.size(); ++i) {
    if (drumKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

int RollGeometry::laneTop(int index) const {
  // At least one lane, so that a roll without drums does not divide by zero.
  const int lanes = std::max<int>(1, static_cast<int>(drumKeys.size()));
  return drumTop + static_cast<int>(std::lround(static_cast<double>(index) * drumHeight / lanes));
}

NoteRect RollGeometry::noteRect(const TracedNote& note) const {
  NoteRect box;
  box.x0 = column(note.startTick);
  // A note shorter than a pixel, or of no duration, still gets one column. A note from column 300
  // to 310 then becomes [301, 310), while one from 300 to 301 keeps its only column.
  box.x1 = std::max(box.x0 + 1, column(noteEnd(note)));
  if (box.x1 - box.x0 >= 2) ++box.x0;  // the gap before the note, in the background
  const int pitch = note.pitch & 0x7F;
  // A drum key without a lane gives -1 and is placed in the pitch rows instead.
  const int drum = (note.channel & 15) == kPercussionChannel ? lane(pitch) : -1;
  if (drum >= 0) {
    box.y0 = laneTop(drum);
    box.y1 = laneBottom(drum);
  } else {
    box.y0 = rowTop(pitch);
    box.y1 = rowBottom(pitch);
  }
  if (box.y1 - box.y0 >= 5) {
    ++box.y0;
    --box.y1;
  }
  box.y1 = std::max(box.y1, box.y0 + 1);
  return box;
}

Rgb RollGeometry::rowBackground(int pitch) const {
  const size_t row = static_cast<size_t>(pitch);
  // A negative pitch turns into a huge index and gets the plain background, as does any pitch
  // while scaleRows is empty.
  return row < scaleRows.size() && scaleRows[row] ? kPictureScaleRow : kPictureBackground;
}

PictureLayout pictureLayout(const RunTrace& trace, const PictureOptions& options) {
  PictureLayout layout;
  pictureSize(options, layout.width, layout.height);
  const int w = layout.width, h = layout.height;
  // The type grows with the sheet, from 9 points on the smallest to 11 from 1200x600 on and more
  // on the largest.
  const double font = std::clamp(std::min(w / 110.0, h / 55.0), 9.0, 11.0) * std::max(1.0, std::min(w, h) / 1400.0);
  layout.fontSize = font;
  const int line = static_cast<int>(std::ceil(font * 1.45));
  const int pad = w < 640 ? 6 : 12;

  RollGeometry& roll = layout.roll;
  const int32_t division = options.division > 0 ? options.division : kTraceDivision;
  // At least one 4/4 bar, so an empty trace still has a time axis and column never divides by
  // zero.
  uint64_t end = 4 * static_cast<uint64_t>(division);
  int low = 127, high = 0;
  std::array<bool, 128> drums{};
  std::vector<bool> classes(12, false);
  bool pitched = false;
  for (const TracedNote& note : trace.notes) {
    end = std::max(end, noteEnd(note));
    const int pitch = note.pitch & 0x7F;
    if ((note.channel & 15) == kPercussionChannel) {
      drums[static_cast<size_t>(pitch)] = true;
      continue;
    }
    pitched = true;
    low = std::min(low, pitch);
    high = std::max(high, pitch);
    classes[static_cast<size_t>(pitch % 12)] = true;
  }
  // Walks down from 127 because the lanes are stored highest key first.
  for (int key = 127; key >= 0; --key) {
    if (drums[static_cast<size_t>(key)]) roll.drumKeys.push_back(static_cast<uint8_t>(key));
  }
  roll.scaleRows.assign(128, false);
  for (size_t p = 0; p < 128; ++p) {
    // The given scale counts only with exactly 128 entries. Otherwise each pitch class in use is
    // shaded in every octave: notes 60 and 64 shade all the Cs and Es.
    roll.scaleRows[p] = options.scalePitches.size() == 128 ? static_cast<bool>(options.scalePitches[p]) : classes[p % 12];
  }
  if (!pitched) low = high = 60;
  const int span = high - low + 1;
  if (span < kMinimumRows) {
    // Widens the range evenly, then shifts it back inside 0 to 127 without losing rows. A lone
    // pitch 60 gives 49 to 72; a lone pitch 2 gives -9 to 14, then 0 to 23.
    const int extra = kMinimumRows - span;
    low -= extra / 2;
    high += extra - extra / 2;
    if (low < 0) { high -= low; low = 0; }
    if (high > 127) { low -= high - 127; high = 127; }
  }
  roll.lowPitch = low;
  roll.highPitch = high;
  roll.endTick = end;

  // Across: the names, the keyboard strip, the roll (three fifths of the sheet), the path and
  // the legend. Drum names need more room than "C4".
  const bool haveDrums = !roll.drumKeys.empty();
  layout.labelWidth = static_cast<int>(std::ceil(font * (haveDrums ? (w < 900 ? 6.5 : 10.5) : 2.4)));
  const int keyboard = std::max(5, static_cast<int>(std::lround(font * 0.8)));
  layout.keyboardLeft = pad + layout.labelWidth + 3;
  roll.left = layout.keyboardLeft + keyboard;
  const int rollRight = static_cast<int>(std::lround(w * 0.62));
  roll.width = std::max(rollRight - roll.left, 16);
  // Down: the title, the bar numbers, the roll, the times.
  roll.top = pad + 2 * line + 2;
  roll.height = std::max(h - pad - line - 6 - roll.top, 16);
  const int gap = haveDrums && pitched ? 6 : 0;
  if (haveDrums) {
    const int lanes = static_cast<int>(roll.drumKeys.size());
    const int wanted = lanes * std::max(line, 6);
    // Next to pitched notes the drums get at most two fifths of the height; alone they take all of
    // it. At 1600x900 the roll is 820 high: five drums take 80, the gap 6 and the pitches 734.
    const int room = pitched ? roll.height * 2 / 5 : roll.height;
    roll.drumHeight = pitched ? std::min(wanted, room) : roll.height;
    roll.drumHeight = std::max(roll.drumHeight, std::min(room, lanes * 2));
  }
  roll.pitchHeight = pitched || !haveDrums ? roll.height - roll.drumHeight - gap : 0;
  roll.drumTop = roll.top + roll.pitchHeight + gap;

  const int channels = static_cast<int>(channelsUsed(trace).size());
  PictureBox& legend = layout.legend;
  legend.left = rollRight + std::max(pad, static_cast<int>(w * 0.02));
  legend.width = std::max(w - pad - legend.left, 16);
  // Two columns where there is room, up to four when the rows would take more than half the
  // height; what still does not fit ends in a line "+N more".
  layout.legendColumns = std::clamp(static_cast<int>(legend.width / (font * 17)), 1, 2);
  // On a 320x200 sheet five rows are allowed, so sixteen channels go from one column to four,
  // where four rows suffice.
  const int mostRows = std::max(1, (h - roll.top) / 2 / line);
  while (layout.legendColumns < 4 && (channels + layout.legendColumns - 1) / layout.legendColumns > mostRows) {
    ++layout.legendColumns;
  }
  const int legendRows = std::clamp((channels + layout.legendColumns - 1) / layout.legendColumns, 1, mostRows);
  layout.legendRows = legendRows;
  legend.height = legendRows * line;
  // The legend is set up from the bottom margin, and the path takes what remains above it, so the
  // legend's height must be known first.
  legend.top = h - pad - legend.height;
  PictureBox& path = layout.path;
  path.left = legend.left;
  path.top = roll.top;
  path.width = legend.width;
  path.height = std::max(legend.top - line / 2 - path.top, 16);
  return layout;
}

PathPlane pathPlane(const RunTrace& trace) {
  PathPlane plane;
  double sum[3] = {0, 0, 0};
  uint64_t count = 0;
  for (const TracedMove& m : trace.moves) {
    if (!finite(m)) continue;
    sum[0] += static_cast<double>(m.x0) + m.x1;
    sum[1] += static_cast<double>(m.y0) + m.y1;
    sum[2] += static_cast<double>(m.z0) + m.z1;
    // Both ends of a move count, so a point where two moves meet weighs twice, here and in the
    // covariance.
    count += 2;
  }
  if (count == 0) return plane;
  for (int i = 0; i < 3; ++i) plane.centre[i] = sum[i] / static_cast<double>(count);
  double c[3][3] = {};
  for (const TracedMove& m : trace.moves) {
    if (!finite(m)) continue;
    const double ends[2][3] = {{m.x0 - plane.centre[0], m.y0 - plane.centre[1], m.z0 - plane.centre[2]},
                               {m.x1 - plane.centre[0], m.y1 - plane.centre[1], m.z1 - plane.centre[2]}};
    for (const auto& d : ends) {
      for (int i = 0; i < 3; ++i) {
        for (int j = i; j < 3; ++j) c[i][j] += d[i] * d[j];
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      c[i][j] /= static_cast<double>(count);
      c[j][i] = c[i][j];
    }
  }
  const double spread = c[0][0] + c[1][1] + c[2][2];
  // Written as a negation so that NaN is caught too. The default axes remain, but the centre is
  // already that of the points.
  if (!(spread > 0) || !std::isfinite(spread)) return plane;
  // symmetricEigen destroys c, and the upright test below still needs the variances along x, y and
  // z.
  double covariance[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) covariance[i][j] = c[i][j];
  }
  double vectors[3][3];
  double values[3];
  symmetricEigen(c, vectors, values);
  int order[3] = {0, 1, 2};
  // Largest spread first; being stable, equal values keep their index order, and the choice of
  // axes does not vary.
  std::stable_sort(order, order + 3, [&](int a, int b) { return values[a] > values[b]; });
  const double widest = values[order[0]] + values[order[1]];
  // Upright: y up, across whichever of x and z spreads more.
  const int side = covariance[2][2] > covariance[0][0] ? 2 : 0;
  const double upright = covariance[side][side] + covariance[1][1];
  // With variances 4, 1 and 3 along x, y and z, upright shows 5 of 7, under the 5.6 needed, so the
  // result is "x across, z up". A path with no extent in y always goes on to the principal axes.
  if (covariance[1][1] > 0 && upright >= 0.8 * widest) {
    for (int i = 0; i < 3; ++i) {
      plane.across[i] = i == side ? 1 : 0;
      plane.up[i] = i == 1 ? 1 : 0;
    }
    plane.name = side == 2 ? "z across, y up" : "x across, y up";
    return plane;
  }
  for (int i = 0; i < 3; ++i) {
    plane.across[i] = vectors[i][order[0]];
    plane.up[i] = vectors[i][order[1]];
  }
  orient(plane.across);
  orient(plane.up);
  const char* across = axisName(plane.across);
  const char* up = axisName(plane.up);
  if (across != nullptr && up != nullptr) plane.name = std::string(across) + " across, " + up + " up";
  else plane.name = "its widest plane";
  return plane;
}

}  // namespace tovra
