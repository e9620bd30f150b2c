// Annotation drawing for `zdicom extract --pstate`: plain rasterisation
// with no anti-aliasing, so that a pixel is either the ink or untouched.
#include "tools/zdicom/pstate_render.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tools/zdicom/glyphs.h"
#include "tools/zdicom/raster_line.h"

namespace zdtool {
namespace {

// Curves are drawn as polylines of at most this many segments: enough for a
// smooth outline at any size that fits a 64K picture.
constexpr double kMaxCurveSegments = 65536;

// Clips the segment to the picture grown by one pixel (Liang-Barsky), so a
// segment far outside costs nothing. False when nothing is left.
bool Clip(const GrayCanvas& canvas, PointF* a, PointF* b) {
  if (!std::isfinite(a->col) || !std::isfinite(a->row) || !std::isfinite(b->col) || !std::isfinite(b->row)) {
    return false;
  }
  const double minX = -1, minY = -1, maxX = canvas.width + 1.0, maxY = canvas.height + 1.0;
  const double dx = b->col - a->col, dy = b->row - a->row;
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a->col - minX, maxX - a->col, a->row - minY, maxY - a->row};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  const PointF start = *a;
  *a = {start.col + t0 * dx, start.row + t0 * dy};
  *b = {start.col + t1 * dx, start.row + t1 * dy};
  return true;
}

int Cell(double v) { return static_cast<int>(std::floor(v)); }

// Even-odd fill over pixel centres of the closed polygon through `points`,
// row by row over the edges that span the row (sorted by their top).
void FillPolygon(const GrayCanvas& canvas, std::span<const PointF> points) {
  if (points.size() < 3) return;
  struct Edge {
    double top, bottom, col, slope;  // col at row `top`; slope in columns per row
  };
  std::vector<Edge> edges;
  for (size_t i = 0; i < points.size(); ++i) {
    const PointF& a = points[i];
    const PointF& b = points[(i + 1) % points.size()];
    if (!std::isfinite(a.col) || !std::isfinite(a.row) || !std::isfinite(b.col) || !std::isfinite(b.row)) return;
    if (a.row == b.row) continue;
    const PointF& upper = a.row < b.row ? a : b;
    const PointF& lower = a.row < b.row ? b : a;
    edges.push_back({upper.row, lower.row, upper.col, (lower.col - upper.col) / (lower.row - upper.row)});
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.top < y.top; });
  double top = edges.front().top, bottom = top;
  for (const Edge& e : edges) bottom = std::max(bottom, e.bottom);
  const int firstRow = static_cast<int>(std::clamp(std::floor(top), 0.0, static_cast<double>(canvas.height)));
  const int lastRow = static_cast<int>(std::clamp(std::floor(bottom), -1.0, canvas.height - 1.0));
  std::vector<size_t> active;
  std::vector<double> crossings;
  size_t next = 0;
  for (int y = firstRow; y <= lastRow; ++y) {
    const double yc = y + 0.5;
    while (next < edges.size() && edges[next].top <= yc) active.push_back(next++);
    crossings.clear();
    size_t kept = 0;
    for (size_t k : active) {
      const Edge& e = edges[k];
      if (e.bottom <= yc) continue;  // half-open: a shared vertex counts once
      active[kept++] = k;
      crossings.push_back(e.col + (yc - e.top) * e.slope);
    }
    active.resize(kept);
    std::sort(crossings.begin(), crossings.end());
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      // Clamped before the conversion: a crossing may lie far outside.
      const double from = std::clamp(std::ceil(crossings[i] - 0.5), 0.0, static_cast<double>(canvas.width));
      const double to = std::clamp(std::floor(crossings[i + 1] - 0.5), -1.0, canvas.width - 1.0);
      for (int x = static_cast<int>(from); x <= static_cast<int>(to); ++x) canvas.Plot(x, y);
    }
  }
}

void Outline(const GrayCanvas& canvas, std::span<const PointF> points, bool closed) {
  for (size_t i = 0; i + 1 < points.size(); ++i) DrawLine(canvas, points[i], points[i + 1]);
  if (closed && points.size() > 2) DrawLine(canvas, points.back(), points.front());
}

// Segments for a curve of about `length` pixels: one per pixel, at least 16.
size_t SegmentsFor(double length) {
  if (!std::isfinite(length)) return 16;
  return static_cast<size_t>(std::clamp(std::ceil(length), 16.0, kMaxCurveSegments));
}

// The ellipse centre + a cos(t) u + b sin(t) v as a closed polyline.
std::vector<PointF> EllipsePoints(PointF centre, double a, double b, PointF u, PointF v) {
  const double perimeter = 2 * std::numbers::pi * std::sqrt((a * a + b * b) / 2);
  const size_t n = SegmentsFor(perimeter);
  std::vector<PointF> points(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    const double c = a * std::cos(t), s = b * std::sin(t);
    points[i] = {centre.col + c * u.col + s * v.col, centre.row + c * u.row + s * v.row};
  }
  return points;
}

double Distance(PointF a, PointF b) { return std::hypot(b.col - a.col, b.row - a.row); }

}  // namespace

void DrawLine(const GrayCanvas& canvas, PointF from, PointF to) {
  if (!Clip(canvas, &from, &to)) return;
  ForEachLineCell(Cell(from.col), Cell(from.row), Cell(to.col), Cell(to.row),
                  [&](int x, int y) { canvas.Plot(x, y); });
}

void DrawPoint(const GrayCanvas& canvas, PointF point) {
  if (!std::isfinite(point.col) || !std::isfinite(point.row) || std::abs(point.col) > 1e9 || std::abs(point.row) > 1e9) {
    return;
  }
  const int x = Cell(point.col), y = Cell(point.row);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) canvas.Plot(x + dx, y + dy);
  }
}

void DrawPolyline(const GrayCanvas& canvas, std::span<const PointF> points, bool filled) {
  if (points.size() == 1) DrawPoint(canvas, points[0]);
  if (filled) FillPolygon(canvas, points);
  Outline(canvas, points, false);
}

void DrawInterpolated(const GrayCanvas& canvas, std::span<const PointF> points, bool filled) {
  if (points.size() < 3) {
    DrawPolyline(canvas, points, filled);
    return;
  }
  const bool closed = points.front().col == points.back().col && points.front().row == points.back().row;
  // A closed curve runs through the distinct points with wrapped neighbours.
  const size_t n = closed ? points.size() - 1 : points.size();
  auto at = [&](ptrdiff_t i) -> PointF {
    if (closed) return points[static_cast<size_t>((i % static_cast<ptrdiff_t>(n) + static_cast<ptrdiff_t>(n)) % static_cast<ptrdiff_t>(n))];
    return points[static_cast<size_t>(std::clamp<ptrdiff_t>(i, 0, static_cast<ptrdiff_t>(n) - 1))];
  };
  const size_t segments = closed ? n : n - 1;
  double length = 0;
  for (size_t i = 0; i < segments; ++i) length += Distance(at(static_cast<ptrdiff_t>(i)), at(static_cast<ptrdiff_t>(i) + 1));
  const size_t steps = std::max<size_t>(4, SegmentsFor(length) / segments);
  std::vector<PointF> curve;
  for (size_t i = 0; i < segments; ++i) {
    const ptrdiff_t k = static_cast<ptrdiff_t>(i);
    const PointF p0 = at(k - 1), p1 = at(k), p2 = at(k + 1), p3 = at(k + 2);
    for (size_t s = 0; s < steps; ++s) {
      const double t = static_cast<double>(s) / static_cast<double>(steps), t2 = t * t, t3 = t2 * t;
      auto blend = [&](double a, double b, double c, double d) {
        return 0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (3 * b - a - 3 * c + d) * t3);
      };
      curve.push_back({blend(p0.col, p1.col, p2.col, p3.col), blend(p0.row, p1.row, p2.row, p3.row)});
    }
  }
  curve.push_back(closed ? points.front() : points.back());
  if (filled) FillPolygon(canvas, curve);
  Outline(canvas, curve, false);
}

void DrawCircle(const GrayCanvas& canvas, PointF centre, PointF onCircle, bool filled) {
  const double r = Distance(centre, onCircle);
  DrawEllipse(canvas, {centre.col - r, centre.row}, {centre.col + r, centre.row}, {centre.col, centre.row - r},
              {centre.col, centre.row + r}, filled);
}

void DrawEllipse(const GrayCanvas& canvas, PointF majorA, PointF majorB, PointF minorA, PointF minorB, bool filled) {
  const double a = Distance(majorA, majorB) / 2, b = Distance(minorA, minorB) / 2;
  if (!std::isfinite(a) || !std::isfinite(b)) return;
  const PointF centre = {(majorA.col + majorB.col) / 2, (majorA.row + majorB.row) / 2};
  // The minor axis is taken perpendicular to the major one.
  const PointF u = a > 0 ? PointF{(majorB.col - majorA.col) / (2 * a), (majorB.row - majorA.row) / (2 * a)} : PointF{1, 0};
  const PointF v = {-u.row, u.col};
  const std::vector<PointF> points = EllipsePoints(centre, a, b, u, v);
  if (filled) FillPolygon(canvas, points);
  Outline(canvas, points, true);
}

void DrawText(const GrayCanvas& canvas, int left, int top, std::string_view text) {
  int x = left;
  for (unsigned char ch : text) {
    if (x >= canvas.width) break;
    const uint8_t* rows = GlyphRows(ch);
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int col = 0; col < kGlyphWidth; ++col) {
        if ((rows[row] >> (kGlyphWidth - 1 - col) & 1) != 0) canvas.Plot(x + col, top + row);
      }
    }
    x += kGlyphAdvance;
  }
}

int TextWidth(std::string_view text) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * kGlyphAdvance - 1;
}

int TextHeight() { return kGlyphHeight; }

}  // namespace zdtool
