// codec_frames: decodes every frame of an RLE or JPEG 2000 file with our
// decoders and writes the samples, frame after frame, for codec_peers.py
// to compare with DCMTK's, GDCM's and pydicom's decodes.
//
//   codec_frames rle|j2k FILE OUT ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED SIGNED PLANAR FRAMES
//
// Prints one line per frame: "frame N STATUS MCT HT" (MCT 1 when a JPEG 2000
// stream used its multi-component transform, HT 1 for HTJ2K code-blocks), and exits 2 when the file or
// its fragments cannot be read. With "rle-encode", FILE holds native frames
// (FRAMES of them, one after another) and OUT receives their RLE fragments,
// each preceded by its length as 4 bytes little endian. With "j2k-raw", FILE
// is one bare codestream rather than a DICOM file.
#include <zdicom/dataset.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "imaging/rle_codec.h"
#include "kernel/filters/codec.h"
#include "kernel/filters/j2k/j2k_codec.h"

namespace {

using zd::codec::CodecStatus;
using zd::codec::FrameLayout;
using Bytes = std::vector<uint8_t>;

Bytes ValueOf(ZDicomDS& ds, DICOMELEMENT* e) {
  Bytes bytes(e->length);
  if (e->length != 0 && ds.GetBinaryValue(e, bytes.data(), 0, e->length) == 0) bytes.clear();
  return bytes;
}

uint32_t Load32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

struct Fragments {
  Bytes table;                // the basic offset table
  std::vector<Bytes> items;   // the fragments after it
  std::vector<uint32_t> at;   // each fragment's item offset from the first fragment's
};

bool ReadFragments(ZDicomDS& ds, Fragments* f) {
  DICOMELEMENT* pixel = ds.FindFirstElement(nullptr, 0x7FE00010, true);
  if (!pixel) return false;
  bool first = true;
  uint32_t offset = 0;
  for (DICOMELEMENT* item = ds.GetChildElement(pixel, true); item; item = ds.GetNextElement(item, true, true)) {
    if (first) {
      f->table = ValueOf(ds, item);
      first = false;
      continue;
    }
    f->at.push_back(offset);
    f->items.push_back(ValueOf(ds, item));
    offset += 8 + item->length;
  }
  return !first;
}

// RLE frames (PS3.5 A.4): one frame takes every fragment; as many fragments
// as frames, one each; otherwise the offset table says where frames start.
std::vector<Bytes> RleFrames(const Fragments& f, uint32_t frameCount) {
  std::vector<Bytes> frames;
  auto join = [&](size_t from, size_t to) {
    Bytes frame;
    for (size_t i = from; i < to && i < f.items.size(); ++i) frame.insert(frame.end(), f.items[i].begin(), f.items[i].end());
    frames.push_back(std::move(frame));
  };
  if (frameCount <= 1) {
    join(0, f.items.size());
  } else if (f.items.size() == frameCount) {
    for (size_t i = 0; i < f.items.size(); ++i) join(i, i + 1);
  } else if (f.table.size() == 4 * size_t{frameCount}) {
    for (uint32_t n = 0; n < frameCount; ++n) {
      const uint32_t from = Load32(f.table.data() + 4 * n);
      const uint32_t to = n + 1 < frameCount ? Load32(f.table.data() + 4 * (n + 1)) : 0xFFFFFFFF;
      size_t a = 0;
      while (a < f.at.size() && f.at[a] < from) ++a;
      size_t b = a;
      while (b < f.at.size() && f.at[b] < to) ++b;
      join(a, b);
    }
  }
  return frames;
}

std::vector<Bytes> J2kFrames(const Fragments& f) {
  std::vector<std::span<const uint8_t>> spans(f.items.begin(), f.items.end());
  std::vector<Bytes> frames;
  for (size_t i = 0; i < spans.size();) {
    Bytes frame;
    i = zd::codec::JoinJ2kFragments(spans, i, &frame);
    frames.push_back(std::move(frame));
  }
  return frames;
}

int Encode(const char* inPath, const char* outPath, const FrameLayout& layout, uint32_t frameCount) {
  FILE* in = std::fopen(inPath, "rb");
  if (!in) return 2;
  FILE* out = std::fopen(outPath, "wb");
  if (!out) {
    std::fclose(in);
    return 2;
  }
  Bytes native(zd::codec::NativeFrameBytes(layout)), fragment;
  int rc = 0;
  for (uint32_t n = 0; n < frameCount && rc == 0; ++n) {
    if (std::fread(native.data(), 1, native.size(), in) != native.size()) {
      rc = 2;
      break;
    }
    const CodecStatus status = zd::codec::EncodeRle(native, layout, &fragment);
    std::printf("frame %u %s\n", n, zd::codec::CodecStatusText(status));
    const uint8_t length[4] = {static_cast<uint8_t>(fragment.size()), static_cast<uint8_t>(fragment.size() >> 8),
                               static_cast<uint8_t>(fragment.size() >> 16), static_cast<uint8_t>(fragment.size() >> 24)};
    std::fwrite(length, 1, 4, out);
    std::fwrite(fragment.data(), 1, fragment.size(), out);
  }
  std::fclose(in);
  std::fclose(out);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc != 12 || (mode != "rle" && mode != "j2k" && mode != "j2k-raw" && mode != "rle-encode")) {
    std::fprintf(stderr,
                 "usage: codec_frames rle|j2k|j2k-raw|rle-encode FILE OUT ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED SIGNED PLANAR FRAMES\n");
    return 2;
  }
  const bool rle = mode == "rle";
  FrameLayout layout;
  layout.rows = static_cast<uint32_t>(std::atoi(argv[4]));
  layout.columns = static_cast<uint32_t>(std::atoi(argv[5]));
  layout.samplesPerPixel = static_cast<uint16_t>(std::atoi(argv[6]));
  layout.bitsAllocated = static_cast<uint16_t>(std::atoi(argv[7]));
  layout.bitsStored = static_cast<uint16_t>(std::atoi(argv[8]));
  layout.isSigned = std::atoi(argv[9]) != 0;
  layout.planar = std::atoi(argv[10]) != 0;
  const uint32_t frameCount = static_cast<uint32_t>(std::atoi(argv[11]));

  if (mode == "rle-encode") return Encode(argv[2], argv[3], layout, frameCount);

  std::vector<Bytes> frames;
  if (mode == "j2k-raw") {
    FILE* in = std::fopen(argv[2], "rb");
    if (!in) return 2;
    Bytes stream;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) stream.insert(stream.end(), buffer, buffer + n);
    std::fclose(in);
    frames.push_back(std::move(stream));
  } else {
    ZDicomDS ds(nullptr);
    if (ds.LoadDS(argv[2], 0) != 0) return 2;
    Fragments fragments;
    if (!ReadFragments(ds, &fragments)) return 2;
    frames = rle ? RleFrames(fragments, frameCount) : J2kFrames(fragments);
  }
  if (frames.empty()) return 2;
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 2;
  Bytes samples(zd::codec::NativeFrameBytes(layout));
  for (size_t n = 0; n < frames.size(); ++n) {
    zd::codec::J2kFrameInfo info;
    const CodecStatus status = rle ? zd::codec::DecodeRle(frames[n], layout, samples)
                                   : zd::codec::DecodeJ2k(frames[n], layout, samples, &info);
    std::printf("frame %zu %s %d %d\n", n, zd::codec::CodecStatusText(status), info.multiComponentTransform ? 1 : 0,
                info.highThroughput ? 1 : 0);
    std::fwrite(samples.data(), 1, samples.size(), out);
  }
  std::fclose(out);
  return 0;
}
