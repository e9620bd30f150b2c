// The annotation drawing primitives: which pixels each shape sets.
#include "tools/zdicom/pstate_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zdtool {
namespace {

// An 8-bit width×height buffer that starts at zero. Canvas wraps it with a row stride of width and
// 255 as its last field. Set and Count treat only pixels equal to 255 as drawn.
struct Picture {
  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w * h)) {}
  GrayCanvas Canvas() { return {pixels.data(), width, height, static_cast<size_t>(width), 255}; }
  // There is no bounds check, so callers must pass coordinates inside the picture.
  bool Set(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)] == 255; }
  int Count() const {
    int n = 0;
    for (uint8_t p : pixels) n += p == 255;
    return n;
  }
  int width, height;
  std::vector<uint8_t> pixels;
};

TEST(PstateRender, LinesSetEveryPixelBetweenTheirEndsAndNothingElse) {
  Picture p(20, 20);
  DrawLine(p.Canvas(), {2.5, 3.5}, {12.5, 3.5});  // horizontal, pixel centres
  // Pixel x covers [x, x+1). The centres 2.5 to 12.5 therefore lie in pixels 2 through 12, which
  // is 11 pixels.
  for (int x = 2; x <= 12; ++x) EXPECT_TRUE(p.Set(x, 3)) << x;
  EXPECT_EQ(p.Count(), 11);
  Picture d(20, 20);
  // Going from (0,0) to (10.9,10.9) crosses pixels 0 to 10 on each axis, so the diagonal sets
  // exactly 11 pixels.
  DrawLine(d.Canvas(), {0, 0}, {10.9, 10.9});  // diagonal: one pixel per row
  for (int i = 0; i <= 10; ++i) EXPECT_TRUE(d.Set(i, i)) << i;
  EXPECT_EQ(d.Count(), 11);
}

TEST(PstateRender, ShapesOutsideThePictureAreClippedWithoutCost) {
  Picture p(10, 10);
  // With endpoints 1e12 away, the line must still set exactly the ten pixels of row 5 and finish
  // without walking the whole span.
  DrawLine(p.Canvas(), {-1e12, 5.5}, {1e12, 5.5});
  for (int x = 0; x < 10; ++x) EXPECT_TRUE(p.Set(x, 5));
  EXPECT_EQ(p.Count(), 10);
  Picture q(10, 10);
  // A NaN endpoint, an infinite radius point and a line lying wholly outside the picture must all
  // draw nothing.
  DrawLine(q.Canvas(), {NAN, 1}, {5, 5});
  DrawCircle(q.Canvas(), {5, 5}, {INFINITY, 5}, true);
  DrawLine(q.Canvas(), {-50, -50}, {-20, -60});
  EXPECT_EQ(q.Count(), 0);
  // A filled polygon reaching far beyond the picture fills what it covers.
  Picture f(10, 10);
  const PointF wide[] = {{-1e30, 2}, {1e30, 2}, {1e30, 5}, {-1e30, 5}};
  DrawPolyline(f.Canvas(), wide, true);
  // The band y ∈ [2, 5] covers rows 3 and 4 across the full width, and row 6 stays clear.
  for (int x = 0; x < 10; ++x) EXPECT_TRUE(f.Set(x, 3) && f.Set(x, 4)) << x;
  EXPECT_FALSE(f.Set(5, 6));
}

TEST(PstateRender, CircleOutlineLiesOnItsRadiusAndFillCoversTheInside) {
  Picture p(64, 64);
  // The radius is the distance from the centre to the second point: 52 − 32 = 20.
  DrawCircle(p.Canvas(), {32, 32}, {52, 32}, false);  // radius 20
  int off = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // A set pixel counts as off when its centre is more than 1.5 away from radius 20.
      if (p.Set(x, y) && std::abs(std::hypot(x + 0.5 - 32, y + 0.5 - 32) - 20) > 1.5) ++off;
    }
  }
  EXPECT_EQ(off, 0);
  EXPECT_TRUE(p.Set(52, 32) || p.Set(51, 32));  // the rightmost point
  EXPECT_TRUE(p.Set(32, 12) || p.Set(31, 12));  // the top
  EXPECT_FALSE(p.Set(32, 32));                  // hollow
  EXPECT_GT(p.Count(), 100);                    // 2 pi r
  Picture f(64, 64);
  DrawCircle(f.Canvas(), {32, 32}, {52, 32}, true);
  EXPECT_TRUE(f.Set(32, 32));
  EXPECT_TRUE(f.Set(40, 40));
  EXPECT_FALSE(f.Set(50, 50));  // outside: 25.5 from the centre
}

TEST(PstateRender, RotatedEllipseFollowsItsAxes) {
  Picture p(64, 64);
  // Major axis along the diagonal, 2a = 40; minor 2b = 16.
  const double h = 20 / std::sqrt(2.0), k = 8 / std::sqrt(2.0);
  DrawEllipse(p.Canvas(), {32 - h, 32 - h}, {32 + h, 32 + h}, {32 - k, 32 + k}, {32 + k, 32 - k}, false);
  int off = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (!p.Set(x, y)) continue;
      const double dx = x + 0.5 - 32, dy = y + 0.5 - 32;
      // These lines rotate the pixel centre by 45°. The value r is 1 on the ellipse: along = 20
      // with across = 0 gives 1.
      const double along = (dx + dy) / std::sqrt(2.0), across = (dy - dx) / std::sqrt(2.0);
      const double r = std::sqrt(along * along / 400 + across * across / 64);
      if (std::abs(r - 1) > 0.15) ++off;
    }
  }
  EXPECT_EQ(off, 0);
  EXPECT_TRUE(p.Set(static_cast<int>(32 + h), static_cast<int>(32 + h)) ||
              p.Set(static_cast<int>(32 + h) - 1, static_cast<int>(32 + h) - 1));
  // Pixel (44,20) has dx = 12.5 and dy = −11.5. That gives across ≈ −16.97 and r ≈ 2.1, well
  // outside the ellipse.
  EXPECT_FALSE(p.Set(32 + 12, 32 - 12));  // beyond the minor axis
  EXPECT_FALSE(p.Set(32, 32));
}

TEST(PstateRender, FilledPolylineCoversTheTriangleAndInterpolatedPassesItsPoints) {
  Picture p(40, 40);
  // The last point repeats the first to close the triangle.
  const PointF triangle[] = {{5, 5}, {35, 5}, {5, 35}, {5, 5}};
  DrawPolyline(p.Canvas(), triangle, true);
  EXPECT_TRUE(p.Set(10, 10));
  EXPECT_TRUE(p.Set(6, 30));
  // Pixel (30,30) lies beyond the hypotenuse x + y = 40.
  EXPECT_FALSE(p.Set(30, 30));
  Picture c(40, 40);
  const PointF through[] = {{5.5, 20.5}, {20.5, 5.5}, {35.5, 20.5}};
  DrawInterpolated(c.Canvas(), through, false);
  EXPECT_TRUE(c.Set(5, 20));
  EXPECT_TRUE(c.Set(20, 5));
  EXPECT_TRUE(c.Set(35, 20));
  EXPECT_FALSE(c.Set(20, 20));
  // The curve bulges beyond the straight chords near the apex.
  int above = 0;
  // The straight chords reach rows 5 and 6 only near x = 20. More than three set pixels there must
  // come from the curve.
  for (int x = 8; x < 33; ++x) above += c.Set(x, 5) || c.Set(x, 6);
  EXPECT_GT(above, 3);
}

TEST(PstateRender, TextUsesTheFontsGlyphs) {
  Picture p(40, 12);
  DrawText(p.Canvas(), 2, 3, "I");
  // The glyph of 'I' has a full vertical stroke in its middle column.
  for (int y = 3; y < 3 + TextHeight(); ++y) EXPECT_TRUE(p.Set(4, y)) << y;
  EXPECT_FALSE(p.Set(2, 6));
  EXPECT_EQ(TextWidth("AB"), 11);
  Picture q(40, 12);
  // Starting at (−3,−2) puts part of each glyph outside the picture, yet the visible part must
  // still be drawn.
  DrawText(q.Canvas(), -3, -2, "WW");  // partly outside: clipped
  EXPECT_GT(q.Count(), 0);
}

}  // namespace
}  // namespace zdtool
