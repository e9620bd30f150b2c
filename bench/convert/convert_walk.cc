// bench_convert: how long LoadDS plus SaveDS into the other encoding take.
//
//   bench_convert [-n N] OUTDIR FILE...
//
// Implicit VR files are saved explicit VR little endian, explicit VR files
// (either byte order) implicit VR little endian, to one file in OUTDIR. Each
// file is converted once to warm the page cache, then N times (default 10),
// into a fresh data set each time. One line per file:
//   FILE rc MEDIAN_NS MIN_NS
// rc is SaveDS's code, or LoadDS's when loading failed; compressed files are
// not converted (rc "compressed", times 0). bench/convert/run.sh drives it;
// the Google Benchmark options bench/run passes to every bench_* are ignored.
#include <zdicom/zdicom.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kCompressed = 0xFFFF;

// Loads, then saves in the encoding the file does not have.
uint16_t Convert(const char* path, const std::string& out) {
  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(path, 0);
  if (rc != DICOM_SUCCESS) return rc;
  int32_t compression = COMPRESSION_NONE;
  ds.GetTS(nullptr, &compression, nullptr);
  if (compression != COMPRESSION_NONE) return kCompressed;
  const uint16_t target = (ds.GetFlags() & DS_IMPLICIT_VR) ? DS_EXPLICIT_VR | DS_LITTLE_ENDIAN
                                                            : DS_IMPLICIT_VR | DS_LITTLE_ENDIAN;
  return ds.SaveDS(out.c_str(), target);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 10;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strncmp(argv[i], "--benchmark", 11) != 0) {
      args.push_back(argv[i]);
    }
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "bench_convert: no files (bench/convert/run.sh gives it the fixtures)\n");
    return 0;
  }
  const std::string out = std::string(args[0]) + "/bench_convert.dcm";

  for (size_t f = 1; f < args.size(); ++f) {
    const char* path = args[f];
    uint16_t rc = Convert(path, out);
    if (rc == kCompressed) {
      std::printf("%s compressed 0 0\n", path);
      continue;
    }
    std::vector<int64_t> times;
    times.reserve(repeat);
    for (int i = 0; i < repeat && rc == DICOM_SUCCESS; ++i) {
      const auto start = std::chrono::steady_clock::now();
      rc = Convert(path, out);
      const auto stop = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    const int64_t median = times.empty() ? 0 : times[times.size() / 2];
    const int64_t fastest = times.empty() ? 0 : times.front();
    std::printf("%s %u %lld %lld\n", path, rc, static_cast<long long>(median), static_cast<long long>(fastest));
  }
  std::remove(out.c_str());
  return 0;
}
