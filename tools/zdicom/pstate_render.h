// Drawing of presentation state annotations into an 8-bit gray picture:
// lines, polylines, interpolated curves, circles, ellipses (outlined or
// filled) and text in the tool's bitmap font. Coordinates are image pixel
// units: pixel (c, r) covers [c, c + 1) x [r, r + 1), so its centre is
// (c + 0.5, r + 0.5).
//
//   std::vector<uint8_t> pixels(w * h);
//   GrayCanvas canvas{pixels.data(), w, h, static_cast<size_t>(w), 255};
//   DrawLine(canvas, {2, 2}, {40, 10});
#ifndef ZDICOM_TOOLS_ZDICOM_PSTATE_RENDER_H
#define ZDICOM_TOOLS_ZDICOM_PSTATE_RENDER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zdtool {

struct GrayCanvas {
  uint8_t* pixels;
  int width;
  int height;
  size_t stride;  // bytes from one row to the next
  uint8_t ink;
  // Sets one pixel; those outside the picture are left alone.
  void Plot(int x, int y) const {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] = ink;
  }
};

struct PointF {
  double col;
  double row;
};

void DrawLine(const GrayCanvas& canvas, PointF from, PointF to);
// A 3 x 3 mark centred on the point's pixel.
void DrawPoint(const GrayCanvas& canvas, PointF point);
// Segments through the points in order; filled: the polygon they enclose
// (even-odd rule over pixel centres), outline included.
void DrawPolyline(const GrayCanvas& canvas, std::span<const PointF> points, bool filled);
// A smooth curve through every point (Catmull-Rom), closed when the last
// point repeats the first.
void DrawInterpolated(const GrayCanvas& canvas, std::span<const PointF> points, bool filled);
void DrawCircle(const GrayCanvas& canvas, PointF centre, PointF onCircle, bool filled);
// The ends of the major axis, then the ends of the minor axis; the axes may
// lie at any angle.
void DrawEllipse(const GrayCanvas& canvas, PointF majorA, PointF majorB, PointF minorA, PointF minorB, bool filled);

// Text in the 5 x 7 font from its top-left pixel; one line, characters
// outside printable ASCII shown as '?'.
void DrawText(const GrayCanvas& canvas, int left, int top, std::string_view text);
int TextWidth(std::string_view text);
int TextHeight();

}  // namespace zdtool

#endif
