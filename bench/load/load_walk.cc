// bench_load_walk: how long LoadDS plus a walk over every element takes.
//
//   bench_load_walk [-n N] FILE...
//
// Each file is loaded once to warm the page cache, then N times (default 20)
// into a fresh data set, walking the whole tree each time. One line per file:
//   FILE rc ELEMENTS MEDIAN_NS MIN_NS
// then "peak_rss_kib K" for the process. bench/load/run.sh drives it; the
// Google Benchmark options bench/run passes to every bench_* are ignored.
#include <zdicom/dataset.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Pass {
  uint16_t rc;
  uint64_t elements;
  uint64_t bytes;  // summed lengths, so the walk has a result
};

Pass LoadAndWalk(const char* path) {
  ZDicomDS ds(nullptr);
  Pass pass{ds.LoadDS(path, 0), 0, 0};
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e; e = ds.GetNextElement(e, false, true)) {
    ++pass.elements;
    pass.bytes += e->length;
  }
  return pass;
}

// The process's peak resident set. VmHWM rather than getrusage: ru_maxrss
// survives exec and would report the size of a large parent that forked us.
long PeakRssKib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 20;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strncmp(argv[i], "--benchmark", 11) != 0) {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "bench_load_walk: no files (bench/load/run.sh gives it the fixtures)\n");
    return 0;
  }

  uint64_t checksum = 0;
  for (const char* path : files) {
    Pass pass = LoadAndWalk(path);
    std::vector<int64_t> times;
    times.reserve(repeat);
    for (int i = 0; i < repeat; ++i) {
      const auto start = std::chrono::steady_clock::now();
      pass = LoadAndWalk(path);
      const auto stop = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
      checksum += pass.bytes;
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %u %llu %lld %lld\n", path, pass.rc, static_cast<unsigned long long>(pass.elements),
                static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.front()));
  }
  std::printf("peak_rss_kib %ld\n", PeakRssKib());
  std::fprintf(stderr, "checksum %llu\n", static_cast<unsigned long long>(checksum));
  return 0;
}
