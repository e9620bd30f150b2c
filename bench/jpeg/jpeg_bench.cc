// JPEG decoding benchmark: every frame listed in a manifest made by
// jpeg_bench.py, decoded by kind (lossless, 12-bit, 8-bit, and the 8-bit ones
// again through libjpeg-turbo); the rate counts decoded bytes.
//
//   bench_jpeg MANIFEST [benchmark flags]
// Manifest lines: KIND ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED FRAME_FILE
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_dct.h"
#include "kernel/filters/jpeg/jpeg_lossless.h"
#include "kernel/filters/jpeg/jpeg_turbo.h"

namespace {

using zd::codec::CodecStatus;
using zd::codec::FrameLayout;

struct Frame {
  FrameLayout layout;
  std::vector<uint8_t> bytes;
};

CodecStatus Decode(const std::string& kind, const Frame& f, std::vector<uint8_t>& out) {
  if (kind == "lossless") return zd::codec::DecodeJpegLossless(f.bytes, f.layout, out);
  if (kind == "8-bit-libjpeg-turbo") return zd::codec::DecodeJpegTurbo(f.bytes, f.layout, out);
  return zd::codec::DecodeJpegDct(f.bytes, f.layout, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]).rfind("--", 0) == 0) {
    // bench/run starts every benchmark bare; the frames come from bench/jpeg/run.sh.
    std::printf("bench_jpeg MANIFEST [benchmark flags]: run through bench/jpeg/run.sh\n");
    return 0;
  }
  std::map<std::string, std::vector<Frame>> kinds;
  std::ifstream manifest(argv[1]);
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream in(line);
    std::string kind, path;
    Frame f;
    uint32_t samples, bits, stored;
    if (!(in >> kind >> f.layout.rows >> f.layout.columns >> samples >> bits >> stored >> path)) continue;
    f.layout.samplesPerPixel = static_cast<uint16_t>(samples);
    f.layout.bitsAllocated = static_cast<uint16_t>(bits);
    f.layout.bitsStored = static_cast<uint16_t>(stored);
    std::ifstream file(path, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(file), {});
    kinds[kind].push_back(std::move(f));
  }
  // The 8-bit frames once more through the libjpeg-turbo wrapper.
  if (kinds.count("8-bit")) kinds["8-bit-libjpeg-turbo"] = kinds["8-bit"];
  for (auto& [kind, frames] : kinds) {
    const std::string name = "decode/" + kind;
    benchmark::RegisterBenchmark(name.c_str(), [kind = kind, &frames = frames](benchmark::State& state) {
      std::vector<std::vector<uint8_t>> outs;
      int64_t bytes = 0;
      for (const Frame& f : frames) {
        outs.emplace_back(zd::codec::NativeFrameBytes(f.layout));
        bytes += static_cast<int64_t>(outs.back().size());
      }
      for (auto _ : state) {
        for (size_t i = 0; i < frames.size(); ++i) {
          if (Decode(kind, frames[i], outs[i]) != CodecStatus::kOk) {
            state.SkipWithError("a frame failed to decode");
            return;
          }
        }
        benchmark::ClobberMemory();
      }
      state.SetBytesProcessed(state.iterations() * bytes);
      state.counters["frames"] = static_cast<double>(frames.size());
    })->Unit(benchmark::kMillisecond);
  }
  // The manifest is ours, not a benchmark flag.
  argv[1] = argv[0];
  --argc;
  ++argv;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
