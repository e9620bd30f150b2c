// zdicom extract: frames of a DICOM file as PNG pictures or as their decoded
// stored samples.
//   zdicom extract ct.dcm ct.png
//   zdicom extract --all --raw mr.dcm frames/mr.raw    (mr-01.raw ... mr-24.raw)
//   zdicom extract --overlay 1 mr.dcm plane.png        (overlay plane 1 alone, 1 bit a pixel)
//   zdicom extract --overlays mr.dcm shown.png         (every plane burned into the picture)
#include <zdicom/zdicom.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/extract.h"
#include "tools/zdicom/inputs.h"

namespace zdtool {
namespace {

constexpr uint32_t kPixelData = 0x7FE00010;

// frame and overlay hold the 1-based numbers the user types; they become 0-based only where they
// are passed to the library. center and width mean something only when window is set.
struct Options {
  bool all = false;
  uint32_t frame = 1;  // 1-based
  bool raw = false;
  bool modality = false;
  bool voi = false;
  bool window = false;
  bool overlays = false;  // burn every plane into the picture
  uint32_t overlay = 0;  // 1-based plane; 0: the image
  const char* pstate = nullptr;  // a presentation state to show the frame through
  double center = 0, width = 0;
  const char* in = nullptr;
  const char* out = nullptr;
};

// "dir/name.ext" → "dir/name-07.ext" for frame 7 of up to 99.
std::string FramePath(const std::string& out, uint32_t number, uint32_t count) {
  const size_t slash = out.find_last_of('/');
  size_t dot = out.find_last_of('.');
  // A dot before the last slash, or at the start of the file name, is not an extension, so
  // "out.d/frame" becomes "out.d/frame-07". When there is no slash, slash + 1 wraps to 0, so a
  // bare ".png" also gets its number at the end.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    dot = out.size();
  }
  // The padding width is the digit count of the frame count. FramePath("frames/mr.raw", 1, 24)
  // gives width 2 and "frames/mr-01.raw"; with 100 frames the first path would be
  // "frames/mr-001.raw".
  const int width = static_cast<int>(std::to_string(count).size());
  char digits[16];
  std::snprintf(digits, sizeof digits, "-%0*u", width, number);
  return out.substr(0, dot) + digits + out.substr(dot);
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  // The output's folder is made as needed, as for a frame series.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // A failure to make the folder is not reported here: fopen then fails, and callers report its
  // errno.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  // A short write or a failed close removes the file, so no truncated output stays behind.
  if (std::fclose(f) != 0 || !written) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

// One frame's stored samples into `path`.
int ExtractRaw(ZDicomDS& ds, DICOMELEMENT* pixels, uint32_t frame, const std::string& what,
               const std::string& path, std::vector<uint8_t>& buffer) {
  uint32_t size = 0;
  // The first call, with a null buffer, only asks for the byte size of the frame's samples. The
  // second fills the buffer sized to that, and the buffer is reused across frames.
  uint16_t rc = ds.GetFrameSamples(pixels, frame, nullptr, &size, nullptr);
  if (rc != DICOM_SUCCESS) return ReportError(what, rc);
  buffer.resize(size);
  rc = ds.GetFrameSamples(pixels, frame, buffer.data(), &size, nullptr);
  if (rc != DICOM_SUCCESS) return ReportError(what, rc);
  if (!WriteFile(path, buffer.data(), size)) {
    std::fprintf(stderr, "zdicom: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

// An 8-bit gray bitmap of what `from` shows: deep gray through its display
// LUT, 8-bit gray through its palette.
bool RenderGray8(const struct_ZARN_Bitmap& from, struct_ZARN_Bitmap* to) {
  if (Z_KernelAllocBitmap(to, sizeof *to, 1, from.width, from.height, 8, ZK_ORDER_PALETTE, nullptr, ZK_VIEW_TOP_LEFT,
                          nullptr, 0) != ZK_SUCCESS) {
    return false;
  }
  ZARN_RGBQUAD palette[256];
  // A 16-bit source is read as deep gray through its display LUT. Any other depth is read through
  // its palette, and all 256 entries must be readable.
  const bool deep = from.bitsPerPixel == 16;
  if (!deep && Z_KernelGetColors(&from, 0, 256, palette) != 256) return false;
  const int32_t low = std::max(from.lowBit, 0);
  // The LUT index is the cell shifted down by lowBit and masked with the LUT count minus one;
  // without a LUT, the mask keeps all 16 bits. For example, with lowBit 0 and 4096 entries, cell
  // 5000 gives 5000 & 4095 = 904.
  const uint32_t mask = from.displayLutCount != 0 ? from.displayLutCount - 1 : 0xFFFF;
  std::vector<uint8_t> in(static_cast<size_t>(from.bytesPerLine)), out(static_cast<size_t>(to->bytesPerLine));
  struct_ZARN_Bitmap* source = const_cast<struct_ZARN_Bitmap*>(&from);
  // Both bitmaps are opened for row access around the loop and released afterwards in reverse
  // order.
  Z_KernelAccessBitmap(source);
  Z_KernelAccessBitmap(to);
  for (int32_t y = 0; y < from.height; ++y) {
    Z_KernelGetRow(source, in.data(), y, static_cast<uint32_t>(in.size()));
    for (int32_t x = 0; x < from.width; ++x) {
      if (deep) {
        uint16_t cell;
        std::memcpy(&cell, &in[2 * static_cast<size_t>(x)], 2);
        const uint32_t index = (cell >> low) & mask;
        // The red channel of the LUT entry is taken as the gray. An index past the LUT, or a
        // missing LUT, falls back to the high byte of the cell.
        out[static_cast<size_t>(x)] = from.displayLut != nullptr && index < from.displayLutCount
                                          ? from.displayLut[index].red : static_cast<uint8_t>(cell >> 8);
      } else {
        // An 8-bit pixel's gray is likewise the red of its palette entry.
        out[static_cast<size_t>(x)] = palette[in[static_cast<size_t>(x)]].red;
      }
    }
    Z_KernelPutRow(to, out.data(), y, static_cast<uint32_t>(out.size()));
  }
  Z_KernelReleaseBitmap(to);
  Z_KernelReleaseBitmap(source);
  return true;
}

namespace {

// A palette colour bitmap as blue, green, red.
bool Expand(const struct_ZARN_Bitmap& from, struct_ZARN_Bitmap* to) {
  ZARN_RGBQUAD palette[256];
  // The source needs a full 256-entry palette. Each index becomes the blue, green and red bytes
  // that ZK_ORDER_BGR asks for.
  if (Z_KernelGetColors(&from, 0, 256, palette) != 256 ||
      Z_KernelAllocBitmap(to, sizeof *to, 1, from.width, from.height, 24, ZK_ORDER_BGR, nullptr, ZK_VIEW_TOP_LEFT,
                          nullptr, 0) != ZK_SUCCESS) {
    return false;
  }
  std::vector<uint8_t> in(static_cast<size_t>(from.bytesPerLine)), out(static_cast<size_t>(to->bytesPerLine));
  struct_ZARN_Bitmap* source = const_cast<struct_ZARN_Bitmap*>(&from);
  Z_KernelAccessBitmap(source);
  Z_KernelAccessBitmap(to);
  for (int32_t y = 0; y < from.height; ++y) {
    Z_KernelGetRow(source, in.data(), y, static_cast<uint32_t>(in.size()));
    for (int32_t x = 0; x < from.width; ++x) {
      const ZARN_RGBQUAD& c = palette[in[static_cast<size_t>(x)]];
      out[3 * static_cast<size_t>(x)] = c.blue;
      out[3 * static_cast<size_t>(x) + 1] = c.green;
      out[3 * static_cast<size_t>(x) + 2] = c.red;
    }
    Z_KernelPutRow(to, out.data(), y, static_cast<uint32_t>(out.size()));
  }
  Z_KernelReleaseBitmap(to);
  Z_KernelReleaseBitmap(source);
  return true;
}

// The planes in the slots of `from` drawn into `to`, the picture made of it:
// a window changes what the burned value of a deep bitmap shows, so the
// planes are burned again into what is finally written.
bool BurnInto(const struct_ZARN_Bitmap& from, struct_ZARN_Bitmap* to) {
  // Every overlay slot is tried, and a slot that Z_KernelGetOverlay cannot return is skipped, so
  // empty slots are not an error.
  for (uint32_t k = 0; k < ZK_OVERLAY_PLANES; ++k) {
    ZARN_OVERLAY record;
    struct_ZARN_Bitmap plane;
    if (Z_KernelGetOverlay(&from, k, &record, &plane, sizeof plane) != ZK_SUCCESS) continue;
    // The record is marked as not a bit plane and given no bit position, so the copy in `to` is
    // drawn from the plane bitmap and not from bits of `to`'s own pixels.
    record.flags &= ~ZK_OVERLAY_BIT_PLANE;
    record.bitPosition = -1;
    const int32_t rc = Z_KernelSetOverlay(to, k, &record, &plane, 0);
    // The plane bitmap from Z_KernelGetOverlay is freed whether or not the copy succeeded.
    Z_KernelFreeBitmap(&plane);
    if (rc != ZK_SUCCESS) return false;
  }
  return Z_KernelBurnOverlays(to, sizeof *to, 0) == ZK_SUCCESS;
}

// One frame as a PNG picture.
int ExtractPng(ZDicomDS& ds, DICOMELEMENT* pixels, uint32_t frame, const Options& o, const std::string& what,
               const std::string& path) {
  DICOMIMAGE image;
  uint16_t rc = ds.GetInfoImage(pixels, &image, frame);
  if (rc != DICOM_SUCCESS) return ReportError(what, rc);
  const uint32_t flags = (o.modality ? IMAGE_LOAD_MODALITY_LUT : 0) | (o.voi ? IMAGE_LOAD_VOI_LUT : 0) |
                        (o.overlays ? IMAGE_LOAD_OVERLAYS : 0);
  struct_ZARN_Bitmap bitmap, shown;
  rc = ds.GetImage(pixels, &bitmap, sizeof bitmap, frame, 0, 0, flags, nullptr, nullptr);
  if (rc != DICOM_SUCCESS) return ReportError(what, rc);
  // shown starts empty, and its pixels stay null unless a rendering below fills it; that null
  // pointer is what picks bitmap for the PNG.
  Z_KernelInitBitmap(&shown, sizeof shown, 0, 0, 0);
  // A grayscale image that loads as 24 bits is handled as colour.
  const bool gray = image.grayscale != 0 && bitmap.bitsPerPixel != 24;
  const bool inverted = image.photometricCode == PHOTOMETRIC_MONOCHROME1;
  bool made = true;
  if (gray && (bitmap.bitsPerPixel == 8 || bitmap.bitsPerPixel == 16)) {
    // The window is applied to the loaded bitmap, inverted for MONOCHROME1, and the result is then
    // rendered to 8-bit gray, as for --voi.
    if (o.window) made = Z_ApplyLinearVOILUT(&bitmap, o.center, o.width, inverted ? ZK_VOI_INVERT : 0) == ZK_SUCCESS;
    // Without a LUT, an 8-bit gray frame gets a plain ramp, so each written gray level equals its
    // stored value. A 16-bit frame without a LUT is saved as loaded, with shown left empty.
    if (!o.voi && !o.window && bitmap.bitsPerPixel == 8) {
      // The stored values themselves.
      ZARN_RGBQUAD ramp[256];
      ZDicomDS::CreateGrayPalette(ramp, 8);
      Z_KernelSetColorTable(&bitmap, ramp, 256);
    } else if (made && (o.voi || o.window)) {
      made = RenderGray8(bitmap, &shown);
    }
  } else if (bitmap.bitsPerPixel == 8) {
    // A non-gray 8-bit picture is expanded from its palette to BGR; 24-bit colour is saved as
    // loaded.
    made = Expand(bitmap, &shown);
  }
  // Burning is repeated only when shown was made. Otherwise bitmap itself is written, carrying
  // what IMAGE_LOAD_OVERLAYS loaded into it.
  if (made && o.overlays && shown.pixels != nullptr) made = BurnInto(bitmap, &shown);
  const int32_t saved = made ? Z_KernelSavePNG(shown.pixels != nullptr ? &shown : &bitmap, sizeof bitmap, path.c_str())
                             : ZK_ERROR_BAD_PARAMETER;
  Z_KernelFreeBitmap(&shown);
  Z_KernelFreeBitmap(&bitmap);
  if (!made) {
    std::fprintf(stderr, "zdicom: %s: the frame cannot be rendered\n", what.c_str());
    return 1;
  }
  if (saved != ZK_SUCCESS) {
    std::fprintf(stderr, "zdicom: %s: cannot write the PNG file\n", path.c_str());
    return 1;
  }
  return 0;
}

// Frame `frame` of overlay plane `overlay` (1-based) alone, as a 1-bit picture.
int ExtractOverlay(ZDicomDS& ds, const Options& o, uint32_t frame) {
  uint32_t count = 0;
  ds.GetOverlayCount(&count);
  // The plane number counts from 1, so a count of 2 accepts planes 1 and 2, and GetOverlayBitmap
  // receives 0 or 1.
  if (o.overlay > count) {
    std::fprintf(stderr, "zdicom: %s: overlay %u of %u does not exist\n", o.in, o.overlay, count);
    return 1;
  }
  const std::string what = std::string(o.in) + " overlay " + std::to_string(o.overlay);
  struct_ZARN_Bitmap bitmap;
  // `frame` already comes 0-based from RunExtract.
  const uint16_t rc = ds.GetOverlayBitmap(o.overlay - 1, &bitmap, sizeof bitmap, frame, 0);
  if (rc != DICOM_SUCCESS) return ReportError(what, rc);
  const int32_t saved = Z_KernelSavePNG(&bitmap, sizeof bitmap, o.out);
  Z_KernelFreeBitmap(&bitmap);
  if (saved != ZK_SUCCESS) {
    std::fprintf(stderr, "zdicom: %s: cannot write the PNG file\n", o.out);
    return 1;
  }
  return 0;
}

bool ParseWindow(const char* text, double* center, double* width) {
  char* end = nullptr;
  *center = std::strtod(text, &end);
  if (end == text || *end != ',') return false;
  const char* second = end + 1;
  *width = std::strtod(second, &end);
  // For example, "40,400" gives center 40 and width 400. A missing comma, anything after the
  // width, a width under 1, or a NaN or infinite value is refused.
  return end != second && *end == '\0' && std::isfinite(*center) && std::isfinite(*width) && *width >= 1;
}

bool ParseNumber(const char* text, uint32_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  // strtoul accepts a leading minus and wraps it to a large value, so '-' is refused by hand. 0 is
  // refused because frames and planes count from 1.
  if (errno != 0 || end == text || *end != '\0' || v == 0 || v > 0xFFFFFFFFul || text[0] == '-') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int RunExtract(std::span<char*> args) {
  Options o;
  bool frameGiven = false;
  // Options may appear anywhere. The first two plain arguments are the input and then the output,
  // and a lone "-" counts as a plain argument.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (arg == "--all") {
      o.all = true;
    } else if (arg == "--raw") {
      o.raw = true;
    } else if (arg == "--modality") {
      o.modality = true;
    } else if (arg == "--voi") {
      o.voi = true;
    } else if (arg == "--window") {
      if (i + 1 >= args.size() || !ParseWindow(args[i + 1], &o.center, &o.width)) {
        return ReportUsage("--window needs CENTER,WIDTH with a width of at least 1");
      }
      o.window = true;
      ++i;
    } else if (arg == "--pstate") {
      if (i + 1 >= args.size()) return ReportUsage("--pstate needs a presentation state file");
      o.pstate = args[++i];
    } else if (arg == "--overlays") {
      o.overlays = true;
    } else if (arg == "--overlay") {
      if (i + 1 >= args.size() || !ParseNumber(args[i + 1], &o.overlay) || o.overlay > 16) {
        return ReportUsage("--overlay needs a plane number from 1 to 16");
      }
      ++i;
    } else if (arg == "--frame") {
      if (i + 1 >= args.size() || !ParseNumber(args[i + 1], &o.frame)) {
        return ReportUsage("--frame needs a frame number from 1 on");
      }
      frameGiven = true;
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return ReportUsage("unknown option " + arg);
    } else if (o.in == nullptr) {
      o.in = args[i];
    } else if (o.out == nullptr) {
      o.out = args[i];
    } else {
      return ReportUsage("extract takes one input and one output");
    }
  }
  if (o.in == nullptr || o.out == nullptr) return ReportUsage("extract needs an input file and an output");
  if (o.all && frameGiven) return ReportUsage("choose --frame or --all");
  if (o.raw && (o.modality || o.voi || o.window)) return ReportUsage("--raw takes the samples as stored: no LUTs");
  if (o.voi && o.window) return ReportUsage("choose --voi or --window");
  if (o.overlay != 0 && (o.all || o.raw || o.modality || o.voi || o.window)) {
    return ReportUsage("--overlay writes one plane's frame alone: no --all, --raw or LUTs");
  }
  if (o.overlays && (o.raw || o.overlay != 0)) {
    return ReportUsage("--overlays burns the planes into a picture: no --raw or --overlay");
  }

  if (o.pstate != nullptr && (o.all || o.raw || o.modality || o.voi || o.window || o.overlays || o.overlay != 0)) {
    return ReportUsage("--pstate shows one frame through the presentation state: no --all, --raw, LUTs or overlays");
  }

  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(o.in, 0);
  if (rc != DICOM_SUCCESS) return ReportError(o.in, rc);
  // Extracting an overlay needs no pixel data, so it runs before the Pixel Data lookup.
  if (o.overlay != 0) return ExtractOverlay(ds, o, o.frame - 1);
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  if (pixels == nullptr) return ReportError(o.in, DICOM_ERROR_IMAGE);
  const uint32_t count = ds.GetCountImage(pixels);
  // With --all the frame number is unused. Otherwise this check keeps o.frame - 1 below the frame
  // count.
  if (!o.all && o.frame > count) {
    std::fprintf(stderr, "zdicom: %s: frame %u of %u does not exist\n", o.in, o.frame, count);
    return 1;
  }
  if (o.pstate != nullptr) return ExtractWithPresentationState(ds, pixels, o.frame - 1, o.in, o.pstate, o.out);
  const uint32_t first = o.all ? 0 : o.frame - 1;
  const uint32_t last = o.all ? count : o.frame;
  // The range can be empty only with --all and a frame count of 0.
  if (first >= last) return ReportError(o.in, DICOM_ERROR_IMAGE);
  Progress progress(last - first);
  std::vector<uint8_t> buffer;
  int status = 0;
  for (uint32_t f = first; f < last; ++f) {
    const std::string path = o.all ? FramePath(o.out, f + 1, count) : o.out;
    progress.Step(path);
    const std::string what = std::string(o.in) + " frame " + std::to_string(f + 1);
    // `what` names the frame in messages, for example "ct.dcm frame 3".
    const int result = o.raw ? ExtractRaw(ds, pixels, f, what, path, buffer) : ExtractPng(ds, pixels, f, o, what, path);
    // A failing frame sets the exit status to its result, and later frames are still tried; the
    // progress display is cleared first.
    if (result != 0) {
      progress.Clear();
      status = result;
      // A compression that is not decoded fails every frame alike.
      DICOMIMAGE image;
      if (ds.GetInfoImage(pixels, &image, f) == DICOM_SUCCESS &&
          (image.compression == COMPRESSION_MPEG2 || image.compression == COMPRESSION_UNKNOWN)) {
        break;
      }
    }
  }
  return status;
}

}  // namespace zdtool
