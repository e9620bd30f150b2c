// Writes images made by InsertImage for the insertion peer test: each kind
// of bitmap in each codec it can be stored in, two frames where the class
// is multi-frame, beside the samples the frames must decode to.
//
//   insert_writer TEMPLATES OUT
//
// TEMPLATES holds `zdicom new` files named by class code (9.dcm, 95.dcm …).
// OUT receives NAME.dcm and NAME.raw (the expected stored samples of every
// frame, native layout, little endian) and list.tsv: name, template class,
// codec, lossless (1/0), frames.
#include <zdicom/zdicom.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Kind {
  const char* name;
  int classCode;
  int32_t width, height, bpp;
  uint32_t photometric;
  uint32_t frames;
  bool isSigned;
  int32_t highBit;  // deep gray, else -1
};

const Kind kKinds[] = {
    {"gray8", 96, 61, 47, 8, PHOTOMETRIC_MONOCHROME2, 2, false, -1},
    {"gray12", 97, 64, 40, 16, PHOTOMETRIC_MONOCHROME2, 2, false, 11},
    {"gray16", 97, 33, 30, 16, PHOTOMETRIC_MONOCHROME2, 2, false, 15},
    {"signed16", 9, 40, 30, 16, PHOTOMETRIC_MONOCHROME2, 1, true, 15},
    {"rgb", 98, 48, 35, 24, PHOTOMETRIC_RGB, 2, false, -1},
    {"palette", 9, 50, 30, 8, PHOTOMETRIC_PALETTE_COLOR, 1, false, -1},
    {"bit1", 95, 13, 7, 1, PHOTOMETRIC_MONOCHROME2, 2, false, -1},
};

struct Codec {
  const char* name;
  int32_t compression;
  bool lossless;
  uint32_t flags;
};

const Codec kCodecs[] = {
    {"none", COMPRESSION_NONE, true, 0},
    {"rle", COMPRESSION_RLE, true, 0},
    {"jpeg-lossless", COMPRESSION_JPEG_LOSSLESS, true, 0},
    {"j2k-lossless", COMPRESSION_J2K_LOSSLESS, true, 0},
    {"jpeg-lossy", COMPRESSION_JPEG_LOSSY, false, 0},
    {"jpeg-extended", COMPRESSION_JPEG_LOSSY, false, IMAGE_INSERT_JPEG_EXTENDED},
    {"j2k", COMPRESSION_J2K, false, 0},
    {"jpeg-ls", COMPRESSION_JPEGLS_LOSSLESS, true, 0},
    {"jpeg-ls-near", COMPRESSION_JPEGLS_NEAR_LOSSLESS, false, 0},  // quality 0: NEAR 2
};

// Decides which pairs main writes. A 1-bit kind goes only to the uncompressed codec. A palette
// kind is refused by every codec marked lossy. Both jpeg-lossy and jpeg-extended use the lossy
// JPEG compression, so gray16 (highBit 15) and signed16 are refused by both, while gray12 (highBit
// 11) passes.
bool Holds(const Kind& k, const Codec& c) {
  if (k.bpp == 1) return c.compression == COMPRESSION_NONE;
  if (!c.lossless && k.photometric == PHOTOMETRIC_PALETTE_COLOR) return false;
  // The DCT processes code at most 12 bits, unsigned.
  if (c.compression == COMPRESSION_JPEG_LOSSY && (k.isSigned || k.highBit > 11)) return false;
  return true;
}

// A smooth picture with some detail, different for each frame.
int32_t Value(const Kind& k, uint32_t frame, int32_t x, int32_t y, int channel) {
  // A triangle wave: smooth everywhere, no jump from 255 to 0.
  const int32_t t = (x * 7 + y * 5 + channel * 90 + static_cast<int32_t>(frame) * 23) % 512;
  // Folds t in 0..511 into 0..255..0, so t = 300 gives 211.
  const int32_t base = t < 256 ? t : 511 - t;
  // Adds 0, 2, 4 or 6 from the low two bits of x ^ y, which puts base + detail in 0..261.
  const int32_t detail = ((x ^ y) & 3) * 2;
  switch (k.bpp) {
    // Blocks three columns wide and two rows high alternate, and the pattern inverts from one
    // frame to the next.
    case 1: return ((x / 3 + y / 2 + static_cast<int32_t>(frame)) & 1);
    case 16:
      // 261 maps to 14100 and 0 maps to -12000, so every value fits in 16 signed bits.
      if (k.isSigned) return (base + detail) * 100 - 12000;
      // Shifts so the 8-bit picture fills the top of the stored bits. For gray12 the shift is 3
      // and the mask is 0xFFF, so 261 becomes 2088. For gray16 the shift is 7, so 261 becomes
      // 33408.
      return ((base + detail) << (k.highBit - 8)) & ((1 << (k.highBit + 1)) - 1);
    default:
      // Palette indexes stay in 0..39, inside the 40 colours MakeFrame defines. Grey and RGB
      // values are clamped to 255.
      return k.photometric == PHOTOMETRIC_PALETTE_COLOR ? (x / 4 + y / 3 + static_cast<int32_t>(frame)) % 40
                                                        : std::min(base + detail, 255);
  }
}

// The bitmap of one frame, and the stored samples it must become.
bool MakeFrame(const Kind& k, uint32_t frame, struct_ZARN_Bitmap* bmp, std::vector<uint8_t>* stored) {
  // 24-bit bitmaps are BGR, 16-bit ones are grey, and 8-bit and 1-bit ones use palette order.
  const int32_t order = k.bpp == 24 ? ZK_ORDER_BGR : k.bpp == 16 ? ZK_ORDER_GRAY : ZK_ORDER_PALETTE;
  if (Z_KernelAllocBitmap(bmp, sizeof *bmp, 1, k.width, k.height, k.bpp, order, nullptr, ZK_VIEW_TOP_LEFT, nullptr,
                          0) != ZK_SUCCESS) {
    // Fails before anything is appended to stored.
    return false;
  }
  if (k.photometric == PHOTOMETRIC_PALETTE_COLOR) {
    // Only the first 40 entries are set and the rest stay zero.
    ZARN_RGBQUAD palette[256] = {};
    for (int i = 0; i < 40; ++i) {
      palette[i] = ZARN_RGBQUAD{static_cast<uint8_t>(i * 6), static_cast<uint8_t>(255 - i * 5),
                                static_cast<uint8_t>((i * 37) % 256), 0};
    }
    Z_KernelSetColorTable(bmp, palette, 256);
  }
  // Runs only for gray12, gray16 and signed16, the kinds with highBit >= 0.
  if (k.highBit >= 0) {
    bmp->lowBit = 0;
    bmp->highBit = k.highBit;
  }
  if (k.isSigned) bmp->flags |= ZK_FLAG_SIGNED;
  std::vector<uint8_t> row(static_cast<size_t>(bmp->bytesPerLine));
  // The running bit position in stored for 1-bit frames. Frames are packed with no padding between
  // them: with 13 x 7 = 91 bits, frame 1 starts at byte 11, bit 3.
  uint64_t bit = uint64_t{frame} * static_cast<uint64_t>(k.width) * static_cast<uint64_t>(k.height);
  Z_KernelAccessBitmap(bmp);
  for (int32_t y = 0; y < k.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < k.width; ++x) {
      if (k.bpp == 1) {
        const int v = Value(k, frame, x, y, 0);
        // The bitmap row packs its most significant bit first.
        if (v) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        // The bit position grows by one at a time, so one push is enough whenever it enters a new
        // byte.
        if (bit / 8 >= stored->size()) stored->push_back(0);
        // The expected samples pack their least significant bit first.
        if (v) (*stored)[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        ++bit;
      } else if (k.bpp == 16) {
        const auto v = static_cast<uint16_t>(Value(k, frame, x, y, 0));
        // The row takes the sample in host byte order, while stored is written as little endian
        // explicitly.
        std::memcpy(&row[2 * x], &v, 2);
        stored->push_back(static_cast<uint8_t>(v & 0xFF));
        stored->push_back(static_cast<uint8_t>(v >> 8));
      } else if (k.bpp == 24) {
        for (int c = 0; c < 3; ++c) {
          const auto v = static_cast<uint8_t>(Value(k, frame, x, y, c));
          row[3 * x + (2 - c)] = v;  // blue first
          stored->push_back(v);      // red first
        }
      } else {
        const auto v = static_cast<uint8_t>(Value(k, frame, x, y, 0));
        row[x] = v;
        stored->push_back(v);
      }
    }
    // Rows are put between Z_KernelAccessBitmap and Z_KernelReleaseBitmap.
    Z_KernelPutRow(bmp, row.data(), y, static_cast<uint32_t>(row.size()));
  }
  Z_KernelReleaseBitmap(bmp);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: insert_writer TEMPLATES OUT\n");
    return 2;
  }
  const std::string templates = argv[1], out = argv[2];
  std::ofstream list(out + "/list.tsv");
  int failures = 0;
  for (const Kind& k : kKinds) {
    for (const Codec& c : kCodecs) {
      if (!Holds(k, c)) continue;
      const std::string name = std::string(k.name) + "." + c.name;
      // A fresh data set is loaded from the template for every pair.
      ZDicomDS ds(nullptr);
      const std::string path = templates + "/" + std::to_string(k.classCode) + ".dcm";
      // A template that will not load stops the whole run with 2, unlike an insert or save
      // failure.
      if (ds.LoadDS(path.c_str(), DS_LOAD_CLOSE) != DICOM_SUCCESS) {
        std::fprintf(stderr, "%s: cannot load %s\n", name.c_str(), path.c_str());
        return 2;
      }
      std::vector<uint8_t> stored;
      uint16_t rc = DICOM_SUCCESS;
      // Inserting stops at the first frame that fails.
      for (uint32_t f = 0; f < k.frames && rc == DICOM_SUCCESS; ++f) {
        struct_ZARN_Bitmap bmp;
        if (!MakeFrame(k, f, &bmp, &stored)) return 2;
        // Frame f goes in at index f. stored now holds frames 0..f back to back.
        rc = ds.InsertImage(nullptr, &bmp, f, c.compression, k.photometric, 0, 0, c.flags, nullptr, nullptr);
        Z_KernelFreeBitmap(&bmp);
      }
      if (rc == DICOM_SUCCESS) rc = ds.SaveDS((out + "/" + name + ".dcm").c_str(), 0);
      // A failed pair is counted and gets no .raw file or list.tsv line.
      if (rc != DICOM_SUCCESS) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), ZDicomGetErrorName(rc));
        ++failures;
        continue;
      }
      std::ofstream raw(out + "/" + name + ".raw", std::ios::binary);
      raw.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
      list << name << '\t' << k.classCode << '\t' << c.name << '\t' << (c.lossless ? 1 : 0) << '\t' << k.frames
           << '\n';
    }
  }
  // Returns 1 if any pair failed.
  return failures == 0 ? 0 : 1;
}
