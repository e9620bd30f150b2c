// Writing through ZDicomFile against the plain baseline of the same sizes:
// memcpy into a preallocated buffer for memory streams, write(2) for files.
// The size ladder checks that memory-stream growth stays linear.
#include <zdicom/file.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// One fixed file name under TMPDIR, or /tmp when it is unset, shared by FileStream and
// WriteBaseline; each removes the file when its loop ends.
std::string ScratchFile() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/zdicom-bench-stream.bin";
}

void MemoryStream(benchmark::State& state) {
  const int64_t total = state.range(0) * kMiB;
  const uint32_t piece = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> data(piece, 0x5A);
  // A fresh memory stream per iteration, so each run includes all growth from empty; 32 MiB in
  // 1024-byte pieces is 32768 Write calls.
  for (auto _ : state) {
    ZDicomFile f;
    f.Open(nullptr, FILE_MEMORY | FILE_OWNED);
    for (int64_t done = 0; done < total; done += piece) f.Write(data.data(), piece);
    benchmark::DoNotOptimize(f.GetBuffer());
  }
  state.SetBytesProcessed(state.iterations() * total);
  // Complexity(oN) fits time against this MiB count, so a growth cost that is not linear shows as
  // a poor fit.
  state.SetComplexityN(state.range(0));
}

void MemcpyBaseline(benchmark::State& state) {
  const int64_t total = state.range(0) * kMiB;
  const uint32_t piece = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> data(piece, 0x5A);
  for (auto _ : state) {
    // The full size is allocated up front, so the baseline never grows a buffer; malloc and free
    // are inside the timed loop.
    auto* out = static_cast<uint8_t*>(std::malloc(total));
    for (int64_t done = 0; done < total; done += piece) std::memcpy(out + done, data.data(), piece);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * total);
}

void FileStream(benchmark::State& state) {
  const int64_t total = state.range(0) * kMiB;
  const uint32_t piece = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> data(piece, 0x5A);
  const std::string path = ScratchFile();
  for (auto _ : state) {
    ZDicomFile f;
    f.Open(path.c_str(), FILE_CREATE | FILE_WRITE | FILE_KERNEL_IO | FILE_OWNED);
    for (int64_t done = 0; done < total; done += piece) f.Write(data.data(), piece);
    // Close is inside the timed loop, so whatever it does with the written data counts toward the
    // time.
    f.Close(false);
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * total);
}

void WriteBaseline(benchmark::State& state) {
  const int64_t total = state.range(0) * kMiB;
  const uint32_t piece = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> data(piece, 0x5A);
  const std::string path = ScratchFile();
  for (auto _ : state) {
    // O_TRUNC makes each iteration start from an empty file.
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (int64_t done = 0; done < total; done += piece) {
      // A short or failed write marks the run skipped; the inner loop still finishes its writes.
      if (::write(fd, data.data(), piece) != piece) state.SkipWithError("write failed");
    }
    ::close(fd);
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * total);
}

}  // namespace

// Arguments: MiB written, piece size in bytes.
BENCHMARK(MemoryStream)->ArgsProduct({{32, 64, 128, 256}, {1024}})->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
// Only the largest memory size has a baseline, 256 MiB in 1024-byte pieces; the file runs try 1
// KiB and 64 KiB pieces.
BENCHMARK(MemcpyBaseline)->Args({256, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(FileStream)->ArgsProduct({{256}, {1024, 65536}})->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBaseline)->ArgsProduct({{256}, {1024, 65536}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
