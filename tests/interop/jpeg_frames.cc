// jpeg_frames: decodes every frame of an encapsulated JPEG file with our own
// decoders and writes the samples, frame after frame, for jpeg_peers.py to
// compare with DCMTK's and GDCM's decodes.
//
//   jpeg_frames FILE OUT ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED SIGNED PLANAR FRAMES [turbo]
//
// With "turbo", DCT frames go through the libjpeg-turbo wrapper instead.
// Prints one line per frame: "frame N STATUS|COMPONENTS RGB" (the DCT
// decoder's colour report, 0 0 from the lossless one), and exits 2 when
// the file cannot be read.
#include <zdicom/dataset.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_dct.h"
#include "kernel/filters/jpeg/jpeg_lossless.h"
#include "kernel/filters/jpeg/jpeg_turbo.h"

namespace {

using zd::codec::CodecStatus;
using zd::codec::FrameLayout;

std::vector<uint8_t> ValueOf(ZDicomDS& ds, DICOMELEMENT* e) {
  std::vector<uint8_t> bytes(e->length);
  if (e->length != 0 && ds.GetBinaryValue(e, bytes.data(), 0, e->length) == 0) bytes.clear();
  return bytes;
}

uint32_t Load32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// Frames from the fragments (PS3.5 A.4): one frame takes them all; as many
// fragments as frames, one each; otherwise the offset table, else each
// fragment that starts with SOI starts a frame.
std::vector<std::vector<uint8_t>> Frames(ZDicomDS& ds, uint32_t frameCount) {
  std::vector<std::vector<uint8_t>> fragments;
  std::vector<uint32_t> starts;  // offset of each fragment item from the first fragment's item
  DICOMELEMENT* pixel = ds.FindFirstElement(nullptr, 0x7FE00010, true);
  if (!pixel) return {};
  std::vector<uint8_t> table;
  bool first = true;
  uint32_t offset = 0;
  for (DICOMELEMENT* item = ds.GetChildElement(pixel, true); item; item = ds.GetNextElement(item, true, true)) {
    if (first) {
      table = ValueOf(ds, item);
      first = false;
      continue;
    }
    starts.push_back(offset);
    fragments.push_back(ValueOf(ds, item));
    offset += 8 + item->length;
  }
  std::vector<std::vector<uint8_t>> frames;
  auto join = [&](size_t from, size_t to) {
    std::vector<uint8_t> f;
    for (size_t i = from; i < to; ++i) f.insert(f.end(), fragments[i].begin(), fragments[i].end());
    frames.push_back(std::move(f));
  };
  if (frameCount <= 1) {
    join(0, fragments.size());
  } else if (fragments.size() == frameCount) {
    for (size_t i = 0; i < fragments.size(); ++i) join(i, i + 1);
  } else if (table.size() == 4 * size_t{frameCount}) {
    for (uint32_t n = 0; n < frameCount; ++n) {
      const uint32_t from = Load32(table.data() + 4 * n);
      const uint32_t to = n + 1 < frameCount ? Load32(table.data() + 4 * (n + 1)) : 0xFFFFFFFF;
      size_t a = 0, b = 0;
      while (a < starts.size() && starts[a] < from) ++a;
      b = a;
      while (b < starts.size() && starts[b] < to) ++b;
      join(a, b);
    }
  } else {
    size_t begin = 0;
    for (size_t i = 1; i <= fragments.size(); ++i) {
      if (i == fragments.size() ||
          (fragments[i].size() >= 2 && fragments[i][0] == 0xFF && fragments[i][1] == 0xD8)) {
        join(begin, i);
        begin = i;
      }
    }
  }
  return frames;
}

// Lossless (SOF3) frames go to the lossless decoder, every other to the DCT one.
bool IsLossless(const std::vector<uint8_t>& frame) {
  for (size_t i = 0; i + 1 < frame.size(); ++i)
    if (frame[i] == 0xFF && frame[i + 1] >= 0xC0 && frame[i + 1] <= 0xCF && frame[i + 1] != 0xC4 &&
        frame[i + 1] != 0xC8 && frame[i + 1] != 0xCC)
      return frame[i + 1] == 0xC3 || frame[i + 1] == 0xC7 || frame[i + 1] == 0xCB || frame[i + 1] == 0xCF;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11 && !(argc == 12 && std::strcmp(argv[11], "turbo") == 0)) {
    std::fprintf(stderr, "usage: jpeg_frames FILE OUT ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED SIGNED PLANAR FRAMES\n");
    return 2;
  }
  FrameLayout layout;
  layout.rows = static_cast<uint32_t>(std::atoi(argv[3]));
  layout.columns = static_cast<uint32_t>(std::atoi(argv[4]));
  layout.samplesPerPixel = static_cast<uint16_t>(std::atoi(argv[5]));
  layout.bitsAllocated = static_cast<uint16_t>(std::atoi(argv[6]));
  layout.bitsStored = static_cast<uint16_t>(std::atoi(argv[7]));
  layout.isSigned = std::atoi(argv[8]) != 0;
  layout.planar = std::atoi(argv[9]) != 0;
  const uint32_t frameCount = static_cast<uint32_t>(std::atoi(argv[10]));
  const bool turbo = argc == 12;

  ZDicomDS ds(nullptr);
  if (ds.LoadDS(argv[1], 0) != 0) return 2;
  const std::vector<std::vector<uint8_t>> frames = Frames(ds, frameCount);
  if (frames.empty()) return 2;
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 2;
  std::vector<uint8_t> samples(zd::codec::NativeFrameBytes(layout));
  for (size_t n = 0; n < frames.size(); ++n) {
    zd::codec::JpegColour colour;
    const CodecStatus status = IsLossless(frames[n])
                                   ? zd::codec::DecodeJpegLossless(frames[n], layout, samples)
                                   : turbo ? zd::codec::DecodeJpegTurbo(frames[n], layout, samples, &colour)
                                           : zd::codec::DecodeJpegDct(frames[n], layout, samples, &colour);
    std::printf("frame %zu %s|%d %d\n", n, zd::codec::CodecStatusText(status), colour.components,
                colour.rgb ? 1 : 0);
    std::fwrite(samples.data(), 1, samples.size(), out);
  }
  std::fclose(out);
  return 0;
}
