// imaging/pixel_rows.h: decoded frames turned into kernel bitmap rows.
//
// A frame arrives as native samples (host order, the data set's planar
// configuration). These helpers prepare it (colour conversion, 12-bit
// expansion, 32-to-16-bit reduction), find its value range and make one
// bitmap row at a time:
//   PixelRows rows(info, frame);
//   rows.Row(y, line);
#ifndef ZDICOM_IMAGING_PIXEL_ROWS_H
#define ZDICOM_IMAGING_PIXEL_ROWS_H

#include <zdicom/kernel.h>

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/image_info.h"

namespace zd::imaging {

// Native samples made ready for rows: YBR_FULL and YBR_FULL_422 turned to
// RGB (8-bit), 12-bit samples expanded and 32-bit ones reduced to 16-bit
// cells; `info` then describes the samples. `photometric`: what the decoder
// says the samples are.
uint16_t PrepareSamples(IMAGEINFO* info, uint32_t photometric, std::vector<uint8_t>* samples);

// Bitmap rows from the JPEG filter holding Y, Cb, Cr in the red, green and
// blue bytes, turned to blue, green, red.
void YbrRowsToBgr(std::span<uint8_t> rows, uint32_t height, uint32_t width);

// YBR_FULL to RGB in place (8-bit samples, interleaved or planar), with the
// integer formula of the bitmap path.
void YbrFullToRgb(std::span<uint8_t> samples, uint32_t pixels, bool planar);

// Native YBR_FULL_422 (Y Y Cb Cr per pixel pair) to interleaved RGB.
std::vector<uint8_t> Ybr422ToRgb(std::span<const uint8_t> samples, uint32_t rows, uint32_t columns);

// 12-bit samples packed two to three bytes, expanded to 16-bit cells.
std::vector<uint8_t> Expand12(std::span<const uint8_t> samples, uint64_t count);

// 32-bit samples reduced to 16 bits over [min, max]: values at or below min
// become 0, at or above max 65535, the rest scaled between.
std::vector<uint8_t> Reduce32(std::span<const uint8_t> samples, uint64_t count, bool isSigned, bool rangeKnown,
                              int64_t min, int64_t max);

// 256 gray entries of the window (centre, width): 0 below, ramp, 255 above;
// inverted for MONOCHROME1.
void WindowPalette(double center, double width, bool inverted, ZARN_RGBQUAD* palette);

// The reduction of samples to bitmap rows for colour and 8-bit gray images.
class PixelRows {
 public:
  // `samples` holds the frame as the description says it is laid out.
  PixelRows(const IMAGEINFO& info, std::span<const uint8_t> samples);

  // The value range (step 9 of the bitmap path): from the stored smallest
  // and largest values, a scan of the frame, or the palette's LUT data.
  // `raw` keeps 0…255 or 0…65535 and no sign offset.
  // `scan` finds the range in the samples even when it is stored.
  void FindRange(bool raw, bool scan);
  // 256-entry palette of a palette colour image of at most 256 entries.
  void PaletteTable(ZARN_RGBQUAD* table) const;
  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }

  // Bitmap row y (bytesPerLine bytes, padding zeroed).
  void Row(uint32_t y, uint8_t* line, uint32_t bytesPerLine) const;

 private:
  uint32_t Raw(uint64_t index) const;     // sample `index` as stored
  uint32_t Value(uint64_t index) const;   // the sample rule
  uint8_t Scale(int64_t v) const;         // [min, max] to 0…255
  uint8_t LutByte(int colour, uint32_t sample) const;
  uint64_t SampleAt(uint32_t x, uint32_t y, uint32_t s) const;

  const IMAGEINFO& info_;
  std::span<const uint8_t> samples_;
  uint32_t bytesPerSample_;
  uint32_t lowBit_, mask_, signOffset_;
  int64_t min_ = 0, max_ = 255;
};

}  // namespace zd::imaging

#endif  // ZDICOM_IMAGING_PIXEL_ROWS_H
