// imgproc_probe: runs one value-mapping function over every value a deep
// gray bitmap of BITS bits can hold and prints "value result" lines, for
// imgproc_peers.py to compare with pydicom and DCMTK.
//
//   imgproc_probe window BITS SIGNED CENTER WIDTH INVERT      gray levels
//   imgproc_probe voilut BITS SIGNED FIRST LUTBITS ENTRY...   gray levels
//   imgproc_probe rescale BITS SIGNED INTERCEPT SLOPE         output values
//   imgproc_probe mlut BITS SIGNED FIRST LUTBITS ENTRY...     output values
//
// Exits 2 on bad arguments, 3 when a call fails.
#include <zdicom/imgproc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Bitmap {
  struct_ZARN_Bitmap rec{};
  ~Bitmap() { Z_KernelFreeBitmap(&rec); }
};

int Fail(const char* what, int32_t rc) {
  std::fprintf(stderr, "%s failed: %d\n", what, rc);
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const int bits = std::atoi(argv[2]);
  const bool isSigned = std::atoi(argv[3]) != 0;
  if (bits < 1 || bits > 16) return 2;
  const int count = 1 << bits;
  const int lowest = isSigned ? -(count / 2) : 0;
  // One pixel per value, in value order.
  std::vector<uint16_t> cells(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) cells[i] = static_cast<uint16_t>((lowest + i) & (count - 1));
  Bitmap bmp;
  int32_t rc = Z_KernelAllocBitmap(&bmp.rec, sizeof bmp.rec, 1, count, 1, 16, ZK_ORDER_GRAY,
                                   nullptr, ZK_VIEW_TOP_LEFT, cells.data(), 2u * count);
  if (rc != ZK_SUCCESS) return Fail("alloc", rc);
  bmp.rec.lowBit = 0;
  bmp.rec.highBit = bits - 1;
  if (isSigned) bmp.rec.flags |= ZK_FLAG_SIGNED;

  std::vector<uint16_t> lut;
  DICOMLUTDESCRIPTOR descriptor{sizeof(DICOMLUTDESCRIPTOR), 0, 0, 0};
  if (mode == "voilut" || mode == "mlut") {
    if (argc < 7) return 2;
    descriptor.firstMapped = std::atoi(argv[4]);
    descriptor.bitsPerEntry = static_cast<uint32_t>(std::atoi(argv[5]));
    for (int i = 6; i < argc; ++i) lut.push_back(static_cast<uint16_t>(std::atoi(argv[i])));
    descriptor.entries = static_cast<uint32_t>(lut.size());
  }

  const bool levels = mode == "window" || mode == "voilut";
  if (mode == "window") {
    if (argc != 7) return 2;
    rc = Z_ApplyLinearVOILUT(&bmp.rec, std::atof(argv[4]), std::atof(argv[5]),
                             std::atoi(argv[6]) ? ZK_VOI_INVERT : 0u);
  } else if (mode == "voilut") {
    rc = Z_ApplyVOILUT(&bmp.rec, lut.data(), &descriptor, 0);
  } else if (mode == "rescale") {
    if (argc != 6) return 2;
    rc = Z_ApplyLinearModalityLUT(&bmp.rec, std::atof(argv[4]), std::atof(argv[5]),
                                  ZK_MODALITY_UPDATE);
  } else if (mode == "mlut") {
    rc = Z_ApplyModalityLUT(&bmp.rec, lut.data(), &descriptor, ZK_MODALITY_UPDATE);
  } else {
    return 2;
  }
  if (rc != ZK_SUCCESS) return Fail(argv[1], rc);

  const struct_ZARN_Bitmap& b = bmp.rec;
  for (int i = 0; i < count; ++i) {
    uint16_t cell;
    std::memcpy(&cell, b.pixels + 2 * i, 2);
    long out;
    if (levels) {
      out = b.displayLut[cell & (b.displayLutCount - 1)].red;
    } else {
      // Read back as the updated record describes the values.
      const int width = b.highBit - b.lowBit + 1;
      out = (cell >> b.lowBit) & ((1L << width) - 1);
      if ((b.flags & ZK_FLAG_SIGNED) && out >= (1L << (width - 1))) out -= 1L << width;
    }
    std::printf("%d %ld\n", lowest + i, out);
  }
  return 0;
}
