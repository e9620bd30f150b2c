// bench_codec_frames: decoding speed of the RLE and JPEG 2000 frame decoders.
//
//   bench_codec_frames [-n N] LIST     LIST: one file a line,
//       "rle|j2k PATH ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED SIGNED PLANAR FRAMES"
//   bench_codec_frames [-n N] --synthetic
//
// Every frame of each file is read once (fragments joined as a caller would),
// then all its frames are decoded N times (default 10); one line per file:
//   KIND PATH FRAMES OUTPUT_BYTES MEDIAN_NS
// where OUTPUT_BYTES counts the decoded samples of one pass. --synthetic
// decodes large frames made here (16-bit grey 2048 x 2048 with smooth areas
// and noise, 8-bit RGB 1024 x 1024), RLE-encoded by our encoder, the same way.
// bench/codec/run.sh drives it; Google Benchmark options are ignored.
#include <zdicom/dataset.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

std::vector<Bytes> Fragments(const char* path) {
  ZDicomDS ds(nullptr);
  std::vector<Bytes> items;
  if (ds.LoadDS(path, 0) != 0) return items;
  DICOMELEMENT* pixel = ds.FindFirstElement(nullptr, 0x7FE00010, true);
  if (!pixel) return items;
  bool first = true;
  for (DICOMELEMENT* item = ds.GetChildElement(pixel, true); item; item = ds.GetNextElement(item, true, true)) {
    if (first) {  // the offset table
      first = false;
      continue;
    }
    Bytes b(item->length);
    if (item->length && ds.GetBinaryValue(item, b.data(), 0, item->length) == 0) b.clear();
    items.push_back(std::move(b));
  }
  return items;
}

// RLE: one fragment a frame, or every fragment for a single frame.
std::vector<Bytes> RleFrames(std::vector<Bytes> items, uint32_t frames) {
  if (frames > 1 && items.size() == frames) return items;
  Bytes all;
  for (const Bytes& b : items) all.insert(all.end(), b.begin(), b.end());
  return {all};
}

std::vector<Bytes> J2kFrames(const std::vector<Bytes>& items) {
  std::vector<std::span<const uint8_t>> spans(items.begin(), items.end());
  std::vector<Bytes> frames;
  for (size_t i = 0; i < spans.size();) {
    Bytes f;
    i = zd::codec::JoinJ2kFragments(spans, i, &f);
    frames.push_back(std::move(f));
  }
  return frames;
}

// Median nanoseconds of `repeat` passes over all frames; false when a frame fails.
bool Time(bool rle, const std::vector<Bytes>& frames, const FrameLayout& layout, int repeat, int64_t* median) {
  Bytes out(zd::codec::NativeFrameBytes(layout));
  std::vector<int64_t> times;
  for (int i = 0; i <= repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (const Bytes& f : frames) {
      const CodecStatus s = rle ? zd::codec::DecodeRle(f, layout, out) : zd::codec::DecodeJ2k(f, layout, out);
      if (s != CodecStatus::kOk) return false;
    }
    const auto stop = std::chrono::steady_clock::now();
    if (i > 0) times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  *median = times[times.size() / 2];
  return true;
}

void Report(const char* kind, const std::string& path, const std::vector<Bytes>& frames, const FrameLayout& layout,
            int repeat) {
  int64_t median = 0;
  const bool ok = Time(std::strcmp(kind, "rle") == 0, frames, layout, repeat, &median);
  std::printf("%s %s %zu %llu %lld\n", ok ? kind : "failed", path.c_str(), frames.size(),
              static_cast<unsigned long long>(zd::codec::NativeFrameBytes(layout) * frames.size()),
              static_cast<long long>(median));
}

Bytes SyntheticFrame(const FrameLayout& layout, uint32_t seed) {
  Bytes native(zd::codec::NativeFrameBytes(layout));
  uint32_t x = seed;
  const size_t bytes = layout.bitsAllocated / 8, spp = layout.samplesPerPixel;
  for (uint32_t r = 0; r < layout.rows; ++r) {
    for (uint32_t c = 0; c < layout.columns; ++c) {
      // A disc of tissue-like values with a little noise on black air.
      const int dr = static_cast<int>(r) - static_cast<int>(layout.rows / 2), dc = static_cast<int>(c) - static_cast<int>(layout.columns / 2);
      const bool inside = dr * dr + dc * dc < static_cast<int>(layout.rows * layout.rows / 5);
      for (size_t s = 0; s < spp; ++s) {
        x = x * 1103515245u + 12345u;
        const uint32_t v = inside ? 900 + (r + c + s * 40) % 200 + ((x >> 16) & 7) : 0;
        const size_t at = ((size_t{r} * layout.columns + c) * spp + s) * bytes;
        for (size_t b = 0; b < bytes; ++b) native[at + b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
  }
  return native;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 10;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strncmp(argv[i], "--benchmark", 11) != 0) {
      args.push_back(argv[i]);
    }
  }
  if (args.empty()) {
    std::fprintf(stderr, "bench_codec_frames: no input (bench/codec/run.sh gives it the fixtures)\n");
    return 0;
  }
  if (args[0] == "--synthetic") {
    FrameLayout grey{2048, 2048, 1, 16, 12, false, false}, rgb{1024, 1024, 3, 8, 8, false, false};
    for (const FrameLayout& layout : {grey, rgb}) {
      Bytes fragment;
      if (zd::codec::EncodeRle(SyntheticFrame(layout, 7), layout, &fragment) != CodecStatus::kOk) return 1;
      const std::string name = "synthetic-" + std::to_string(layout.columns) + "x" + std::to_string(layout.rows) + "x" +
                               std::to_string(layout.samplesPerPixel) + "-" + std::to_string(layout.bitsAllocated) + "bit";
      Report("rle", name, {fragment}, layout, repeat);
    }
    return 0;
  }
  std::ifstream list(args[0]);
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream in(line);
    std::string kind, path;
    unsigned rows = 0, columns = 0, spp = 0, bits = 0, stored = 0, isSigned = 0, planar = 0, frames = 0;
    if (!(in >> kind >> path >> rows >> columns >> spp >> bits >> stored >> isSigned >> planar >> frames)) continue;
    FrameLayout layout;
    layout.rows = rows;
    layout.columns = columns;
    layout.samplesPerPixel = static_cast<uint16_t>(spp);
    layout.bitsAllocated = static_cast<uint16_t>(bits);
    layout.bitsStored = static_cast<uint16_t>(stored);
    layout.isSigned = isSigned != 0;
    layout.planar = planar != 0;
    const std::vector<Bytes> items = Fragments(path.c_str());
    const std::vector<Bytes> decoded = kind == "rle" ? RleFrames(items, frames) : J2kFrames(items);
    Report(kind == "rle" ? "rle" : "j2k", path, decoded, layout, repeat);
  }
  return 0;
}
