// Kernel bitmaps of any depth, perspective, size and parameters inserted as
// frames. The first bytes choose the bitmap (1, 8 gray, 8 palette, 12, 16
// unsigned or signed with any low/high bits, 24, 32 bpp; perspective; up to
// 300 x 64), the insertion's arguments (compression code, photometric, bits,
// quality, flags, index), the data set's encoding and whether a second frame
// follows; the rest are pixel bytes (and palette), repeated to fill.
//
// Whatever the result, the caller's bitmap is unchanged and the data set
// saves. A success reads back: every frame decodes to the size the
// description says, the saved file gives the same samples, and a lossless
// frame of a top-left bitmap that needed no conversion holds exactly the
// bitmap's samples. A failure is one of the library's codes.
#include <zdicom/zdicom.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Input bytes, repeated once the input runs out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t At(size_t i) const { return size_ == 0 ? 0 : data_[i % size_]; }

 private:
  const uint8_t* data_;
  size_t size_;
};

enum class Kind { kOneBit, kGray8, kPalette8, kGray12, kGray16, kSigned16, kColour24, kColour32 };
constexpr int32_t kDepths[] = {1, 8, 8, 12, 16, 16, 24, 32};
// The valid codes and some that are not (MPEG, HTJ2K, past the table, negative).
constexpr int32_t kCompressions[] = {0, 1, 2, 3, 6, 7, 0, 1, 4, 5, 8, 11, 100, -1};

struct BitmapChoice {
  Kind kind;
  int32_t perspective;
  int32_t width, height;
  int32_t lowBit, highBit;  // deep gray only
  bool displayLut;
};

// The bitmap a choice and the pixel bytes make; false when the kernel
// refuses it (it never should).
bool MakeBitmap(struct_ZARN_Bitmap* bmp, const BitmapChoice& c, const Bytes& pixels, size_t seed) {
  const int32_t bpp = kDepths[static_cast<int>(c.kind)];
  const int32_t order = bpp == 24 || bpp == 32   ? ZK_ORDER_BGR
                        : bpp == 12 || bpp == 16 ? ZK_ORDER_GRAY
                                                 : ZK_ORDER_PALETTE;
  // Stored rows: transposed perspectives store `width` rows of `height` pixels.
  const bool transposed = c.perspective >= ZK_VIEW_LEFT_TOP;
  const uint32_t rowPixels = static_cast<uint32_t>(transposed ? c.height : c.width);
  const uint32_t rows = static_cast<uint32_t>(transposed ? c.width : c.height);
  const uint32_t rowBytes =
      bpp == 1 ? (rowPixels + 7) / 8 : rowPixels * ((static_cast<uint32_t>(bpp) + 7) / 8);
  std::vector<uint8_t> data(size_t{rowBytes} * rows);
  for (size_t i = 0; i < data.size(); ++i) data[i] = pixels.At(seed + i);
  std::vector<ZARN_RGBQUAD> palette;
  if (c.kind == Kind::kPalette8) {
    for (uint32_t i = 0; i < 256; ++i) {
      palette.push_back(ZARN_RGBQUAD{pixels.At(seed + 3 * i), pixels.At(seed + 3 * i + 7),
                                     pixels.At(seed + 3 * i + 13), 0});
    }
  }
  if (Z_KernelAllocBitmap(bmp, sizeof *bmp, ZK_MEMORY_FAMILY_1, c.width, c.height, bpp, order,
                          palette.empty() ? nullptr : palette.data(), c.perspective, data.data(),
                          static_cast<uint32_t>(data.size())) != ZK_SUCCESS) {
    return false;
  }
  if (bpp == 12 || bpp == 16) {
    bmp->lowBit = c.lowBit;
    bmp->highBit = c.highBit;
    if (c.kind == Kind::kSigned16) bmp->flags |= ZK_FLAG_SIGNED;
    if (c.displayLut) {
      std::vector<ZARN_RGBQUAD> lut(256);
      for (uint32_t i = 0; i < lut.size(); ++i) {
        lut[i] = ZARN_RGBQUAD{pixels.At(seed + i), pixels.At(seed + i), pixels.At(seed + i + 1), 0};
      }
      Z_KernelSetDisplayLUT(bmp, lut.data(), static_cast<uint32_t>(lut.size()));
    }
  }
  return true;
}

// Everything an insertion must leave as it was in the caller's bitmap.
std::vector<uint8_t> Snapshot(const struct_ZARN_Bitmap& bmp) {
  const auto append = [](std::vector<uint8_t>* out, const void* from, size_t bytes) {
    const size_t at = out->size();
    out->resize(at + bytes);
    std::memcpy(out->data() + at, from, bytes);
  };
  std::vector<uint8_t> out;
  append(&out, &bmp, sizeof bmp);
  const bool transposed = bmp.viewPerspective >= ZK_VIEW_LEFT_TOP;
  const size_t rows = static_cast<size_t>(transposed ? bmp.width : bmp.height);
  if (bmp.pixels != nullptr) append(&out, bmp.pixels, rows * static_cast<size_t>(bmp.bytesPerLine));
  if (bmp.colorTable != nullptr)
    append(&out, bmp.colorTable, (size_t{1} << bmp.bitsPerPixel) * sizeof(ZARN_RGBQUAD));
  if (bmp.displayLut != nullptr)
    append(&out, bmp.displayLut, size_t{bmp.displayLutCount} * sizeof(ZARN_RGBQUAD));
  return out;
}

struct Stop {
  int32_t atRow;
  int32_t value;
};

int32_t ZAPI StopAt(struct_ZARN_Bitmap*, uint8_t*, int32_t row, int32_t reserved, void* user) {
  Check(reserved == 0);
  const Stop* stop = static_cast<const Stop*>(user);
  return row == stop->atRow ? stop->value : 1;
}

bool Lossless(int32_t compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_RLE ||
         compression == COMPRESSION_JPEG_LOSSLESS || compression == COMPRESSION_J2K_LOSSLESS ||
         compression == COMPRESSION_JPEGLS_LOSSLESS;
}

// The stored samples a top-left bitmap must give when the insertion keeps
// it as it is, and the mask of the significant bits of each 16-bit cell;
// empty when a conversion happens (or the case is not one of these).
struct Expected {
  std::vector<uint8_t> samples;
  uint16_t mask = 0xFFFF;
};

Expected Expect(const struct_ZARN_Bitmap& bmp, Kind kind, uint32_t photometric, int32_t compression,
                uint32_t bits) {
  Expected e;
  if (bmp.viewPerspective != ZK_VIEW_TOP_LEFT || bmp.displayLut != nullptr) return e;
  const bool gray =
      photometric == PHOTOMETRIC_MONOCHROME1 || photometric == PHOTOMETRIC_MONOCHROME2;
  const uint32_t w = static_cast<uint32_t>(bmp.width), h = static_cast<uint32_t>(bmp.height);
  const uint8_t* p = bmp.pixels;
  const size_t line = static_cast<size_t>(bmp.bytesPerLine);
  if (kind == Kind::kOneBit && gray && compression == COMPRESSION_NONE) {
    // Default palette: black, white. Pixel k of the frame is bit k of the value.
    e.samples.assign((size_t{w} * h + 7) / 8, 0);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t k = size_t{y} * w + x;
        if ((p[y * line + x / 8] >> (7 - x % 8)) & 1)
          e.samples[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
      }
    }
  } else if ((kind == Kind::kGray8 && gray) ||
             (kind == Kind::kPalette8 && photometric == PHOTOMETRIC_PALETTE_COLOR)) {
    if (bits > 8 && (gray || compression == COMPRESSION_JPEG_LOSSLESS))
      return e;  // made deeper, or colour
    for (uint32_t y = 0; y < h; ++y)
      e.samples.insert(e.samples.end(), p + y * line, p + y * line + w);
  } else if ((kind == Kind::kGray16 || kind == Kind::kSigned16) && gray) {
    const int32_t low = std::max(bmp.lowBit, 0);
    const int32_t high = bmp.highBit < 0 ? 15 : bmp.highBit;
    const int32_t significant = high - low + 1;
    if (high > 15 || significant < 1) return e;
    if ((bits == 0 ? static_cast<uint32_t>(significant) : bits) <= 8) return e;  // made 8-bit
    e.mask = static_cast<uint16_t>((1u << significant) - 1);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint16_t cell;
        std::memcpy(&cell, p + y * line + 2 * x, 2);
        const uint16_t v = static_cast<uint16_t>((cell >> low) & e.mask);
        e.samples.push_back(static_cast<uint8_t>(v));
        e.samples.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  } else if (kind == Kind::kColour24 && (photometric == PHOTOMETRIC_RGB ||
                                         (photometric == PHOTOMETRIC_PALETTE_COLOR &&
                                          compression == COMPRESSION_JPEG_LOSSLESS && bits > 8))) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* q = p + y * line + 3 * x;
        e.samples.insert(e.samples.end(), {q[2], q[1], q[0]});
      }
    }
  }
  return e;
}

// The frame's samples, checked against the size its description gives.
std::vector<uint8_t> Samples(ZDicomDS& ds, uint32_t frame, const DICOMIMAGE& image) {
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, 0x7FE00010, true);
  Check(pixels != nullptr);
  uint32_t size = 0;
  Check(ds.GetFrameSamples(pixels, frame, nullptr, &size, nullptr) == DICOM_SUCCESS);
  const uint64_t pixelCount = uint64_t{image.rows} * image.columns * image.samplesPerPixel;
  const uint64_t want = image.bitsAllocated == 1 ? (pixelCount + 7) / 8
                                                 : pixelCount * ((image.bitsAllocated + 7) / 8);
  Check(size == want);
  std::vector<uint8_t> out(size);
  Check(ds.GetFrameSamples(pixels, frame, out.data(), &size, nullptr) == DICOM_SUCCESS);
  return out;
}

std::vector<uint8_t> Save(ZDicomDS& ds) {
  ZDicomFile out;
  Check(out.Open(nullptr, FILE_MEMORY));
  Check(ds.SaveDS(&out, 0) == DICOM_SUCCESS);
  std::vector<uint8_t> bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  Z_GlobalFree(out.GetHandle());
  return bytes;
}

// 16-bit cells compare on their significant bits; 1-bit frames on their
// pixels (the last byte's spare bits may hold the next frame's first ones).
bool SameMasked(const std::vector<uint8_t>& got, const Expected& e, const DICOMIMAGE& image) {
  if (got.size() != e.samples.size()) return false;
  if (image.bitsAllocated == 1) {
    const uint64_t pixels = uint64_t{image.rows} * image.columns;
    for (uint64_t k = 0; k < pixels; ++k) {
      if (((got[k / 8] ^ e.samples[k / 8]) >> (k % 8)) & 1) return false;
    }
    return true;
  }
  if (image.bitsAllocated != 16) return got == e.samples;
  for (size_t i = 0; i + 1 < got.size(); i += 2) {
    const uint16_t a = static_cast<uint16_t>((got[i] | got[i + 1] << 8) & e.mask);
    const uint16_t b = static_cast<uint16_t>((e.samples[i] | e.samples[i + 1] << 8) & e.mask);
    if (a != b) return false;
  }
  return true;
}

// An insertion's result: success, or one of the library's codes.
void CheckCode(uint16_t rc, const Stop* stop) {
  if (rc == DICOM_SUCCESS) return;
  if (stop != nullptr && rc == static_cast<uint16_t>(stop->value)) return;
  Check(ZDicomGetErrorName(rc) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 20) return 0;
  const Bytes in(data, size);
  const Bytes pixels(data + 20, size - 20);

  BitmapChoice first;
  first.kind = static_cast<Kind>(data[0] % 8);
  first.perspective = 1 + data[1] % 8;
  first.width = 1 + (data[2] | data[3] << 8) % 300;
  first.height = 1 + data[4] % 64;
  first.lowBit = data[10] % 18 - 1;  // -1 (unset) … 16
  first.highBit = data[11] % 18 - 1;
  first.displayLut = (data[12] & 0x10) != 0;
  const int32_t compression =
      kCompressions[data[5] % (sizeof kCompressions / sizeof kCompressions[0])];
  const uint32_t photometric = data[6] % 12;
  const uint32_t bits = data[7] % 17;
  const uint32_t quality = data[8] < 250 ? data[8] : 0x100u << (data[8] - 250);
  uint32_t flags = 0;
  if (data[9] & 0x01) flags |= IMAGE_INSERT_OVERLAYS;
  if (data[9] & 0x02) flags |= IMAGE_INSERT_VOI;
  if (data[9] & 0x04) flags |= IMAGE_INSERT_JPEG_EXTENDED;
  if (data[9] & 0x08) flags |= IMAGE_INSERT_NO_VALUE_RANGE;
  if (data[9] & 0x10) flags |= 0x100;  // a bit without meaning
  const uint32_t indexes[] = {0, 1, 2, 0xFFFFFFFF};
  const uint32_t index = indexes[data[13] & 3];
  const uint8_t options = data[12];
  const int second = options & 3;  // 0 none, 1 the same bitmap again, 2 and 3 another one

  ZDicomDS ds(nullptr);
  uint16_t encoding = 0;
  if (options & 0x04) encoding |= DS_BIG_ENDIAN | DS_EXPLICIT_VR;
  if (options & 0x08) encoding = DS_LITTLE_ENDIAN | DS_IMPLICIT_VR;
  // Class 95 (multi-frame single bit secondary capture) has elements of its own per frame.
  if (encoding != 0 || (data[13] & 0x80))
    Check(ds.InitDS((data[13] & 0x80) ? 95 : 0, encoding) == DICOM_SUCCESS);
  if (options & 0x20) {
    FILEJ2KOPTIONS j2k;
    Check(ds.GetJ2KOptions(&j2k, sizeof j2k) == DICOM_SUCCESS);
    j2k.flags[0] = 0;
    Check(ds.SetJ2KOptions(&j2k) == DICOM_SUCCESS);
  }
  if (options & 0x40) ds.SetKeepPixelDataIntactFlag(true);
  Stop stop{static_cast<int32_t>(data[14] % 64), 77 + data[15] % 3};
  const Stop* callbackStop = (options & 0x80) ? &stop : nullptr;

  struct_ZARN_Bitmap bmp;
  if (!MakeBitmap(&bmp, first, pixels, 0)) return 0;
  const std::vector<uint8_t> before = Snapshot(bmp);
  uint16_t rc = ds.InsertImage(nullptr, &bmp, index, compression, photometric, bits, quality, flags,
                               callbackStop ? StopAt : nullptr, const_cast<Stop*>(callbackStop));
  Check(Snapshot(bmp) == before);
  CheckCode(rc, callbackStop);
  const bool firstOk = rc == DICOM_SUCCESS;
  // A refusal leaves no frame (a class template's empty pixel data may be there).
  if (!firstOk) Check(ds.GetCountImage(nullptr) == 0);

  // The data set's own compression decides what stays exact (a data set
  // that is not explicit little endian stays native).
  int32_t stored = COMPRESSION_NONE;
  uint16_t tsEncoding = 0;
  Expected expected;
  if (firstOk && (!ds.GetTS(&tsEncoding, &stored, nullptr) || Lossless(stored))) {
    expected = Expect(bmp, first.kind, photometric, stored, bits);
  }
  uint32_t firstAt = 0;  // the frame the first bitmap became
  bool allExact = true;  // every frame is the first bitmap

  struct_ZARN_Bitmap other;
  bool otherMade = false;
  const struct_ZARN_Bitmap* reference = &bmp;  // the bitmap that made the description
  if (second != 0) {
    const struct_ZARN_Bitmap* next = &bmp;
    int32_t nextCompression = compression;
    if (second >= 2) {
      BitmapChoice c = first;
      c.kind = static_cast<Kind>(data[16] % 8);
      c.perspective = 1 + data[17] % 8;
      c.width = 1 + data[18] % 300;
      c.height = 1 + data[19] % 64;
      nextCompression = kCompressions[data[15] % (sizeof kCompressions / sizeof kCompressions[0])];
      if (!MakeBitmap(&other, c, pixels, 7)) {
        Z_KernelFreeBitmap(&bmp);
        return 0;
      }
      otherMade = true;
      next = &other;
      allExact = false;
    }
    const std::vector<uint8_t> nextBefore = Snapshot(*next);
    const uint32_t nextIndex = indexes[(data[13] >> 2) & 3];
    int32_t was = COMPRESSION_NONE;
    const bool hadSyntax = ds.GetTS(&tsEncoding, &was, nullptr);
    rc = ds.InsertImage(nullptr, next, nextIndex, nextCompression, photometric, bits, quality,
                        flags, nullptr, nullptr);
    Check(Snapshot(*next) == nextBefore);
    CheckCode(rc, nullptr);
    int32_t now = COMPRESSION_NONE;
    const bool hasSyntax = ds.GetTS(&tsEncoding, &now, nullptr);
    if (firstOk && rc != DICOM_SUCCESS) Check(ds.GetCountImage(nullptr) == 1);
    if (firstOk && !Lossless(nextCompression) && nextCompression != COMPRESSION_JPEG_LOSSY &&
        nextCompression != COMPRESSION_J2K && nextCompression != COMPRESSION_JPEGLS_NEAR_LOSSLESS) {
      // A code that names no compression never re-codes the frames there.
      Check(hasSyntax == hadSyntax && now == was);
    }
    if (hasSyntax && !Lossless(now)) expected.samples.clear();
    if (!firstOk) {
      expected.samples.clear();
      if (rc == DICOM_SUCCESS) reference = next;
    } else if (rc == DICOM_SUCCESS && nextIndex == 0) {
      firstAt = 1;
    }
  }

  DICOMELEMENT* pixelData = ds.FindFirstElement(nullptr, 0x7FE00010, true);
  if (firstOk || rc == DICOM_SUCCESS) {
    Check(pixelData != nullptr);
    DICOMIMAGE image;
    Check(ds.GetInfoImage(pixelData, &image, 0) == DICOM_SUCCESS);
    Check(image.rows == static_cast<uint32_t>(reference->height) &&
          image.columns == static_cast<uint32_t>(reference->width));
    const uint32_t frames = ds.GetCountImage(pixelData);
    Check(frames == 1 || frames == 2);
    std::vector<std::vector<uint8_t>> all;
    for (uint32_t f = 0; f < frames; ++f) all.push_back(Samples(ds, f, image));
    if (!expected.samples.empty()) {
      for (uint32_t f = 0; f < frames; ++f) {
        if (allExact || f == firstAt) Check(SameMasked(all[f], expected, image));
      }
    }
    // The file holds the same frames.
    std::vector<uint8_t> file = Save(ds);
    ZDicomDS loaded(nullptr);
    Check(loaded.LoadDSMemory(file.data(), static_cast<uint32_t>(file.size()), DS_LOAD_CLOSE) ==
          DICOM_SUCCESS);
    DICOMIMAGE reread;
    Check(loaded.GetInfoImage(loaded.FindFirstElement(nullptr, 0x7FE00010, true), &reread, 0) ==
          DICOM_SUCCESS);
    Check(loaded.GetCountImage(nullptr) == frames);
    for (uint32_t f = 0; f < frames; ++f) Check(Samples(loaded, f, reread) == all[f]);
  } else {
    Check(ds.GetCountImage(nullptr) == 0);
    Save(ds);
  }
  if (otherMade) Z_KernelFreeBitmap(&other);
  Z_KernelFreeBitmap(&bmp);
  return 0;
}
