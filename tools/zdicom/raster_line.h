// The cells of a straight line between two cells, for the tool's pictures
// (waveform traces, presentation state annotations).
#ifndef ZDICOM_TOOLS_ZDICOM_RASTER_LINE_H
#define ZDICOM_TOOLS_ZDICOM_RASTER_LINE_H

#include <cstdlib>

namespace zdtool {

// Calls plot(x, y) for every cell from (x0, y0) to (x1, y1), both ends
// included, stepping one cell at a time (Bresenham).
template <typename Plot>
void ForEachLineCell(int x0, int y0, int x1, int y1, Plot&& plot) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    plot(x0, y0);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

}  // namespace zdtool

#endif
