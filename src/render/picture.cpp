// The sheet of a run: piano roll, turtle path and legend. The layout, the plane and the colours
// are compiled into the program; the drawing with Cairo (TOVRA_PICTURE_MODULE) only into the
// module tovra-picture.so, which the program loads when a run asks for a picture (module.h).
#include "render/picture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

#include "render/events.h"

#if TOVRA_PICTURE_MODULE
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include "render/output.h"
#endif

namespace tovra {
namespace {

constexpr std::array<Rgb, 16> kPalette = {{
    {0xE6, 0x19, 0x4B}, {0x3C, 0xB4, 0x4B}, {0xFF, 0xE1, 0x19}, {0x43, 0x63, 0xD8},
    {0xF5, 0x82, 0x31}, {0xA0, 0x3C, 0xD2}, {0x42, 0xD4, 0xF4}, {0xF0, 0x32, 0xE6},
    {0xBF, 0xEF, 0x45}, {0xFA, 0xBE, 0xD4}, {0x46, 0x99, 0x90}, {0xDC, 0xBE, 0xFF},
    {0x9A, 0x63, 0x24}, {0xFF, 0xFA, 0xC8}, {0xAA, 0xFF, 0xC3}, {0xFF, 0xD8, 0xB1},
}};
#if TOVRA_PICTURE_MODULE  // the colours of the drawing's furniture
constexpr Rgb kOctaveLine{0x3A, 0x40, 0x4A};
constexpr Rgb kBarLine{0x25, 0x2A, 0x32};
constexpr Rgb kFrame{0x5C, 0x64, 0x70};
constexpr Rgb kText{0xC8, 0xCE, 0xD6};
constexpr Rgb kRest{0x6A, 0x6E, 0x76};
#endif

constexpr int kMinimumRows = 24;  // pitch rows shown at least: two octaves

bool sizeAllowed(int width, int height) {
  return width >= kPictureMinWidth && height >= kPictureMinHeight && width <= kPictureMaxSide &&
         height <= kPictureMaxSide;
}

uint64_t noteEnd(const TracedNote& note) {
  return static_cast<uint64_t>(note.startTick) + note.durationTicks;
}

// The channels that have notes, in ascending order.
std::vector<int> channelsUsed(const RunTrace& trace) {
  std::array<bool, 16> used{};
  for (const TracedNote& note : trace.notes) used[note.channel & 15] = true;
  std::vector<int> channels;
  for (int c = 0; c < 16; ++c) {
    if (used[c]) channels.push_back(c);
  }
  return channels;
}

bool finite(const TracedMove& m) {
  return std::isfinite(m.x0) && std::isfinite(m.y0) && std::isfinite(m.z0) && std::isfinite(m.x1) &&
         std::isfinite(m.y1) && std::isfinite(m.z1);
}

// Eigenvalues and eigenvectors (the columns of v) of a symmetric 3x3 matrix by cyclic Jacobi
// rotations: a fixed sequence of operations, so the same matrix gives the same axes every time.
void symmetricEigen(double a[3][3], double v[3][3], double values[3]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) v[i][j] = i == j ? 1 : 0;
  }
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    if (off == 0) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1);
        const double s = t * c;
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
  if (axis[largest] < 0) {
    for (int i = 0; i < 3; ++i) axis[i] = -axis[i];
  }
}

}  // namespace

const char* pictureMessage(PictureResult result) {
  switch (result) {
    case PictureResult::Done: return "picture written";
    case PictureResult::NoCairo: return "this build of tovra cannot draw pictures (built without Cairo)";
    case PictureResult::BadExtension: return "the picture's file name must end in .png, .svg or .pdf";
    case PictureResult::BadSize: return "the picture size must be WIDTHxHEIGHT, from 320x200 to 8192x8192";
    case PictureResult::NotWritten: return "the picture could not be written";
  }
  return "unknown result";
}

bool parsePictureSize(std::string_view text, int& width, int& height) {
  int values[2] = {0, 0};
  size_t i = 0;
  for (int part = 0; part < 2; ++part) {
    const size_t first = i;
    int64_t value = 0;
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

Rgb channelColour(int channel) { return kPalette[static_cast<size_t>(channel) & 15]; }

Rgb noteColour(int channel, int velocity) {
  const Rgb full = channelColour(channel);
  const double share = 0.3 + 0.7 * std::clamp(velocity, 0, 127) / 127.0;
  auto mix = [&](uint8_t background, uint8_t colour) {
    return static_cast<uint8_t>(std::lround(background + (colour - background) * share));
  };
  return Rgb{mix(kPictureBackground.r, full.r), mix(kPictureBackground.g, full.g),
             mix(kPictureBackground.b, full.b)};
}

int RollGeometry::column(uint64_t tick) const {
  const uint64_t t = std::min(tick, endTick);
  return left + static_cast<int>(std::lround(static_cast<double>(t) * width / static_cast<double>(endTick)));
}

int RollGeometry::rowTop(int pitch) const {
  const int rows = highPitch - lowPitch + 1;
  return top + static_cast<int>(std::lround(static_cast<double>(highPitch - pitch) * height / rows));
}

int RollGeometry::rowBottom(int pitch) const { return rowTop(pitch - 1); }

PictureLayout pictureLayout(const RunTrace& trace, const PictureOptions& options) {
  constexpr int pad = 12;
  const int w = options.width, h = options.height;
  PictureLayout layout;
  RollGeometry& roll = layout.roll;
  const int rollRight = static_cast<int>(std::lround(w * 0.62));
  roll.left = pad + 34;
  roll.top = pad + 18;
  roll.width = std::max(rollRight - roll.left, 16);
  roll.height = std::max(h - pad - 28 - roll.top, 16);

  const int32_t division = options.division > 0 ? options.division : kTraceDivision;
  uint64_t end = 4 * static_cast<uint64_t>(division);
  int low = 127, high = 0;
  for (const TracedNote& note : trace.notes) {
    end = std::max(end, noteEnd(note));
    low = std::min<int>(low, note.pitch & 0x7F);
    high = std::max<int>(high, note.pitch & 0x7F);
  }
  if (trace.notes.empty()) low = high = 60;
  const int span = high - low + 1;
  if (span < kMinimumRows) {
    const int extra = kMinimumRows - span;
    low -= extra / 2;
    high += extra - extra / 2;
    if (low < 0) { high -= low; low = 0; }
    if (high > 127) { low -= high - 127; high = 127; }
  }
  roll.lowPitch = low;
  roll.highPitch = high;
  roll.endTick = end;

  const int channels = static_cast<int>(channelsUsed(trace).size());
  const int legendRows = std::max(1, (channels + 1) / 2);
  PictureBox& legend = layout.legend;
  legend.left = rollRight + 28;
  legend.width = std::max(w - pad - legend.left, 16);
  legend.height = legendRows * 16;
  legend.top = h - pad - legend.height;
  PictureBox& path = layout.path;
  path.left = legend.left;
  path.top = roll.top;
  path.width = legend.width;
  path.height = std::max(legend.top - 14 - path.top, 16);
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
  if (!(spread > 0) || !std::isfinite(spread)) return plane;
  double vectors[3][3];
  double values[3];
  symmetricEigen(c, vectors, values);
  int order[3] = {0, 1, 2};
  std::stable_sort(order, order + 3, [&](int a, int b) { return values[a] > values[b]; });
  for (int i = 0; i < 3; ++i) {
    plane.across[i] = vectors[i][order[0]];
    plane.up[i] = vectors[i][order[1]];
  }
  orient(plane.across);
  orient(plane.up);
  return plane;
}

#if TOVRA_PICTURE_MODULE

namespace {

enum class Format { Png, Svg, Pdf };

bool formatOf(const std::string& path, Format& format) {
  if (hasExtension(path, ".png")) format = Format::Png;
  else if (hasExtension(path, ".svg")) format = Format::Svg;
  else if (hasExtension(path, ".pdf")) format = Format::Pdf;
  else return false;
  return true;
}


// A projection of the path into a panel: equal scale on both axes, the spread centred.
struct Projection {
  PathPlane plane;
  double scale = 1, midU = 0, midV = 0, centreX = 0, centreY = 0;

  void uv(double x, double y, double z, double& u, double& v) const {
    const double d[3] = {x - plane.centre[0], y - plane.centre[1], z - plane.centre[2]};
    u = d[0] * plane.across[0] + d[1] * plane.across[1] + d[2] * plane.across[2];
    v = d[0] * plane.up[0] + d[1] * plane.up[1] + d[2] * plane.up[2];
  }
  void point(double x, double y, double z, double& px, double& py) const {
    double u, v;
    uv(x, y, z, u, v);
    px = centreX + (u - midU) * scale;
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
  if (du > 0 && dv > 0) scale = std::min(roomU / du, roomV / dv);
  else if (du > 0) scale = roomU / du;
  else if (dv > 0) scale = roomV / dv;
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  p.scale = scale;
  p.midU = (lowU + highU) / 2;
  p.midV = (lowV + highV) / 2;
  p.centreX = box.left + box.width / 2.0;
  p.centreY = box.top + box.height / 2.0;
  return p;
}

void setColour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

uint32_t pixel(Rgb c) {
  return 0xFF000000u | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

void text(cairo_t* cr, double x, double y, const char* s, double align = 0) {
  if (align != 0) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s, &extents);
    x -= extents.x_advance * align;
  }
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s);
}

void hairline(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

void frame(cairo_t* cr, int left, int top, int width, int height) {
  setColour(cr, kFrame);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, left - 0.5, top - 0.5, width + 1, height + 1);
  cairo_stroke(cr);
}

// Paints a premultiplied image of width x height pixels (0 where nothing is) at (left, top).
void paintCells(cairo_t* cr, const std::vector<uint32_t>& cells, int width, int height, int left, int top) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return;
  }
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    std::copy_n(cells.data() + static_cast<size_t>(y) * width, width, row);
  }
  cairo_surface_mark_dirty(image);
  cairo_set_source_surface(cr, image, left, top);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_surface_destroy(image);
}

struct NoteBox {
  int x0, x1, y0, y1;
};

NoteBox noteBox(const RollGeometry& roll, const TracedNote& note) {
  NoteBox box;
  box.x0 = roll.column(note.startTick);
  box.x1 = std::max(box.x0 + 1, roll.column(noteEnd(note)));
  const int pitch = note.pitch & 0x7F;
  box.y0 = roll.rowTop(pitch);
  box.y1 = roll.rowBottom(pitch);
  if (box.y1 - box.y0 >= 5) {
    ++box.y0;
    --box.y1;
  }
  box.y1 = std::max(box.y1, box.y0 + 1);
  return box;
}

void drawRollGrid(cairo_t* cr, const RollGeometry& roll, const PictureOptions& options) {
  const int32_t division = options.division > 0 ? options.division : kTraceDivision;
  const double bpm = options.tempoBpm > 0 ? options.tempoBpm : 120;
  cairo_set_line_width(cr, 1);
  // Bars of four quarter notes; every second, fourth, ... bar when they crowd.
  const uint64_t bar = 4 * static_cast<uint64_t>(division);
  const double barWidth = static_cast<double>(roll.width) * bar / static_cast<double>(roll.endTick);
  uint64_t every = 1;
  while (barWidth * every < 6 && every < (uint64_t{1} << 40)) every *= 2;
  setColour(cr, kBarLine);
  for (uint64_t b = every; b * bar < roll.endTick; b += every) {
    const double x = roll.column(b * bar) + 0.5;
    hairline(cr, x, roll.top, x, roll.top + roll.height);
  }
  cairo_stroke(cr);
  // Octaves: a line under each C, named at the left.
  setColour(cr, kOctaveLine);
  for (int p = roll.lowPitch; p <= roll.highPitch; ++p) {
    if (p % 12 != 0) continue;
    const double y = roll.rowBottom(p) - 0.5;
    hairline(cr, roll.left, y, roll.left + roll.width, y);
  }
  cairo_stroke(cr);
  setColour(cr, kText);
  char label[48];
  for (int p = roll.lowPitch; p <= roll.highPitch; ++p) {
    if (p % 12 != 0) continue;
    std::snprintf(label, sizeof label, "C%d", p / 12 - 1);
    text(cr, roll.left - 5, (roll.rowTop(p) + roll.rowBottom(p)) / 2.0 + 4, label, 1);
  }
  // Seconds below, at a round step at least 70 pixels apart.
  const double seconds = static_cast<double>(roll.endTick) / division * 60.0 / bpm;
  double step = 0.001;
  for (int i = 0; i < 60; ++i) {
    const double candidate = (i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 5) * std::pow(10.0, i / 3 - 3);
    step = candidate;
    if (candidate / seconds * roll.width >= 70) break;
  }
  const int baseline = roll.top + roll.height;
  for (int64_t i = 0;; ++i) {
    const double s = static_cast<double>(i) * step;
    if (s > seconds * (1 + 1e-9) || i > 1000) break;
    const double x = std::floor(roll.left + s / seconds * roll.width) + 0.5;
    setColour(cr, kFrame);
    hairline(cr, x, baseline, x, baseline + 4);
    cairo_stroke(cr);
    setColour(cr, kText);
    std::snprintf(label, sizeof label, "%g", s);
    text(cr, x, baseline + 16, label, 0.5);
  }
  text(cr, roll.left + roll.width, baseline + 16 + 12, "seconds", 1);
  text(cr, roll.left, roll.top - 7, "piano roll: time across, pitch up; bars of 4/4");
}

void drawNotes(cairo_t* cr, const RunTrace& trace, const RollGeometry& roll) {
  const size_t columns = static_cast<size_t>(roll.width);
  if (trace.notes.size() <= 8 * columns) {
    Rgb last{};
    bool haveColour = false;
    for (const TracedNote& note : trace.notes) {
      const Rgb colour = noteColour(note.channel, note.velocity);
      if (!haveColour || !(colour == last)) {
        setColour(cr, colour);
        last = colour;
        haveColour = true;
      }
      const NoteBox box = noteBox(roll, note);
      cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
      cairo_fill(cr);
    }
    return;
  }
  // Cells: per pitch row, running sums of the colours of the notes over the columns (added where
  // a note begins, taken away where it ends), then the average colour of each covered cell.
  const int rows = roll.highPitch - roll.lowPitch + 1;
  const size_t span = columns + 1;
  std::vector<int64_t> sums(static_cast<size_t>(rows) * span * 4, 0);
  for (const TracedNote& note : trace.notes) {
    const NoteBox box = noteBox(roll, note);
    const size_t c0 = static_cast<size_t>(std::clamp(box.x0 - roll.left, 0, roll.width - 1));
    const size_t c1 = static_cast<size_t>(std::clamp(box.x1 - roll.left, 1, roll.width));
    const Rgb colour = noteColour(note.channel, note.velocity);
    int64_t* row = sums.data() + static_cast<size_t>(roll.highPitch - (note.pitch & 0x7F)) * span * 4;
    const int64_t add[4] = {colour.r, colour.g, colour.b, 1};
    for (int k = 0; k < 4; ++k) {
      row[c0 * 4 + k] += add[k];
      row[c1 * 4 + k] -= add[k];
    }
  }
  std::vector<uint32_t> cells(columns * static_cast<size_t>(roll.height), 0);
  for (int r = 0; r < rows; ++r) {
    const int pitch = roll.highPitch - r;
    TracedNote probe;
    probe.pitch = static_cast<uint8_t>(pitch);
    const NoteBox rowBox = noteBox(roll, probe);
    const int64_t* row = sums.data() + static_cast<size_t>(r) * span * 4;
    int64_t run[4] = {0, 0, 0, 0};
    for (size_t c = 0; c < columns; ++c) {
      for (int k = 0; k < 4; ++k) run[k] += row[c * 4 + k];
      if (run[3] <= 0) continue;
      const int64_t n = run[3];
      const Rgb average{static_cast<uint8_t>((run[0] + n / 2) / n), static_cast<uint8_t>((run[1] + n / 2) / n),
                        static_cast<uint8_t>((run[2] + n / 2) / n)};
      const uint32_t value = pixel(average);
      for (int y = rowBox.y0; y < rowBox.y1; ++y) {
        cells[static_cast<size_t>(y - roll.top) * columns + c] = value;
      }
    }
  }
  paintCells(cr, cells, roll.width, roll.height, roll.left, roll.top);
}

void drawPath(cairo_t* cr, const RunTrace& trace, const PictureBox& box, double unit) {
  setColour(cr, kText);
  text(cr, box.left, box.top - 7, "turtle path, seen across its widest plane");
  const Projection projection = projectionFor(trace, box);
  const size_t moves = trace.moves.size();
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
        if ((m.channel >= 0) != (sounding == 1) || !finite(m)) continue;
        double w = 0.6 * unit;
        if (sounding == 1) {
          const double share = thickest > 0 && std::isfinite(m.thickness) ? std::max(0.0f, m.thickness) / thickest : 1;
          w = (0.75 + 3.25 * share) * unit;
        }
        double x0, y0, x1, y1;
        projection.point(m.x0, m.y0, m.z0, x0, y0);
        projection.point(m.x1, m.y1, m.z1, x1, y1);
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
          cairo_move_to(cr, x0, y0);
        }
        cairo_line_to(cr, x1, y1);
        lastX = x1;
        lastY = y1;
      }
      if (open) cairo_stroke(cr);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    return;
  }
  // Cells: every move is walked through the panel's pixels (at a coarser stride when the whole
  // path would take more than kSampleBudget steps); a cell takes the average colour of the voices
  // through it, grey when only rests pass.
  constexpr double kSampleBudget = 32e6;
  const int w = box.width, h = box.height;
  std::vector<double> ends(moves * 4);
  double total = 0;
  for (size_t i = 0; i < moves; ++i) {
    const TracedMove& m = trace.moves[i];
    if (!finite(m)) continue;
    double* e = &ends[i * 4];
    projection.point(m.x0, m.y0, m.z0, e[0], e[1]);
    projection.point(m.x1, m.y1, m.z1, e[2], e[3]);
    e[0] -= box.left; e[2] -= box.left;
    e[1] -= box.top; e[3] -= box.top;
    total += std::max(std::fabs(e[2] - e[0]), std::fabs(e[3] - e[1])) + 1;
  }
  const double stride = std::max(1.0, total / kSampleBudget);
  const size_t area = static_cast<size_t>(w) * h;
  std::vector<uint32_t> voices(area, 0), rests(area, 0), red(area, 0), green(area, 0), blue(area, 0);
  for (size_t i = 0; i < moves; ++i) {
    const TracedMove& m = trace.moves[i];
    if (!finite(m)) continue;
    const double* e = &ends[i * 4];
    const double length = std::max(std::fabs(e[2] - e[0]), std::fabs(e[3] - e[1]));
    const int64_t steps = static_cast<int64_t>(std::ceil(length / stride));
    const Rgb colour = m.channel >= 0 ? channelColour(m.channel) : Rgb{};
    for (int64_t s = 0; s <= steps; ++s) {
      const double t = steps == 0 ? 0 : static_cast<double>(s) / steps;
      const double x = std::floor(e[0] + (e[2] - e[0]) * t), y = std::floor(e[1] + (e[3] - e[1]) * t);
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

void drawLegend(cairo_t* cr, const RunTrace& trace, const PictureBox& legend) {
  const std::vector<int> channels = channelsUsed(trace);
  std::array<std::array<bool, 128>, 16> programs{};
  for (const TracedNote& note : trace.notes) programs[note.channel & 15][note.program & 0x7F] = true;
  const int rows = std::max(1, static_cast<int>(channels.size() + 1) / 2);
  for (size_t k = 0; k < channels.size(); ++k) {
    const int channel = channels[k];
    const double x = legend.left + static_cast<double>(k / rows) * legend.width / 2.0;
    const double y = legend.top + static_cast<double>(k % rows) * 16 + 8;
    setColour(cr, channelColour(channel));
    cairo_set_line_width(cr, 8);
    hairline(cr, x, y, x + 14, y);
    cairo_stroke(cr);
    std::string line = "ch " + std::to_string(channel + 1) + "  prog";
    int listed = 0, more = 0;
    for (int p = 0; p < 128; ++p) {
      if (!programs[channel][p]) continue;
      if (listed < 3) line += (listed == 0 ? " " : ", ") + std::to_string(p);
      else ++more;
      ++listed;
    }
    if (more > 0) line += " +" + std::to_string(more);
    setColour(cr, kText);
    text(cr, x + 20, y + 4, line.c_str());
  }
}

void drawSheet(cairo_t* cr, const RunTrace& trace, const PictureOptions& options) {
  const PictureLayout layout = pictureLayout(trace, options);
  setColour(cr, kPictureBackground);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  drawRollGrid(cr, layout.roll, options);
  drawNotes(cr, trace, layout.roll);
  frame(cr, layout.roll.left, layout.roll.top, layout.roll.width, layout.roll.height);
  const double unit = std::max(1.0, std::min(options.width, options.height) / 900.0);
  drawPath(cr, trace, layout.path, unit);
  frame(cr, layout.path.left, layout.path.top, layout.path.width, layout.path.height);
  drawLegend(cr, trace, layout.legend);
}

struct FileSink {
  render::OutputFile* file;
  int error = 0;
};

cairo_status_t toFile(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<FileSink*>(closure);
  errno = 0;
  if (sink->file->write(data, length)) return CAIRO_STATUS_SUCCESS;
  sink->error = errno;
  return CAIRO_STATUS_WRITE_ERROR;
}

cairo_status_t toText(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Cairo names the SVG's surfaces and images after counters that live as long as the process;
// numbering each kind of name in the order of first appearance makes the document the same on
// every drawing. Names stand behind a quote (id="image5") or a hash (xlink:href="#image5").
std::string renumberNames(const std::string& svg) {
  static const char* const kKinds[] = {"surface", "image", "pattern", "source", "mask", "clip"};
  std::vector<std::pair<std::string, int>> seen[std::size(kKinds)];
  std::string out;
  out.reserve(svg.size());
  size_t copied = 0;
  for (size_t at = svg.find_first_of("\"#"); at != std::string::npos; at = svg.find_first_of("\"#", at + 1)) {
    for (size_t kind = 0; kind < std::size(kKinds); ++kind) {
      const std::string_view word = kKinds[kind];
      if (svg.compare(at + 1, word.size(), word) != 0) continue;
      const size_t digits = at + 1 + word.size();
      size_t end = digits;
      while (end < svg.size() && svg[end] >= '0' && svg[end] <= '9') ++end;
      if (end == digits || end >= svg.size() || (svg[end] != '"' && svg[end] != ')')) break;
      const std::string number = svg.substr(digits, end - digits);
      auto& names = seen[kind];
      auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == number; });
      if (it == names.end()) {
        names.emplace_back(number, static_cast<int>(names.size()) + 1);
        it = names.end() - 1;
      }
      out.append(svg, copied, digits - copied);
      out += std::to_string(it->second);
      copied = end;
      at = end - 1;
      break;
    }
  }
  out.append(svg, copied, std::string::npos);
  return out;
}

// Draws into the surface, finishes it and returns Cairo's verdict.
cairo_status_t drawInto(cairo_surface_t* surface, const RunTrace& trace, const PictureOptions& options) {
  cairo_t* cr = cairo_create(surface);
  drawSheet(cr, trace, options);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  return status;
}

}  // namespace

bool picturesAvailable() { return true; }

PictureResult drawPicture(const RunTrace& trace, const PictureOptions& options, std::string& detail) {
  Format format;
  if (!formatOf(options.path, format)) {
    detail = options.path;
    return PictureResult::BadExtension;
  }
  if (!sizeAllowed(options.width, options.height)) {
    detail = std::to_string(options.width) + "x" + std::to_string(options.height);
    return PictureResult::BadSize;
  }
  render::OutputFile file;
  if (!file.open(options.path, detail)) return PictureResult::NotWritten;
  FileSink sink{&file};
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  std::string svg;
  cairo_surface_t* surface = nullptr;
  switch (format) {
    case Format::Png:
      surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, options.width, options.height);
      status = drawInto(surface, trace, options);
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, toFile, &sink);
      break;
    case Format::Svg:
      surface = cairo_svg_surface_create_for_stream(toText, &svg, options.width, options.height);
      cairo_svg_surface_restrict_to_version(surface, CAIRO_SVG_VERSION_1_1);
      cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PT);
      status = drawInto(surface, trace, options);
      cairo_surface_finish(surface);
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
      if (status == CAIRO_STATUS_SUCCESS) {
        const std::string document = renumberNames(svg);
        errno = 0;
        if (!file.write(document.data(), document.size())) {
          sink.error = errno;
          status = CAIRO_STATUS_WRITE_ERROR;
        }
      }
      break;
    case Format::Pdf:
      surface = cairo_pdf_surface_create_for_stream(toFile, &sink, options.width, options.height);
      status = drawInto(surface, trace, options);
      cairo_surface_finish(surface);
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
      break;
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    file.discard(detail, sink.error);
    if (sink.error == 0) detail = options.path + ": " + cairo_status_to_string(status);
    return PictureResult::NotWritten;
  }
  return file.commit(detail) ? PictureResult::Done : PictureResult::NotWritten;
}

#elif !TOVRA_HAVE_CAIRO  // a build without Cairo (with it, the program's side is loader.cpp)

bool picturesAvailable() { return false; }

PictureResult drawPicture(const RunTrace&, const PictureOptions&, std::string& detail) {
  detail.clear();
  return PictureResult::NoCairo;
}

#endif

}  // namespace tovra
