// The cost of a flat call beside the method it performs. Both go through
// the shared library, as an application's calls do; each benchmark reads
// one cached value, so the call itself is most of what is timed.
#include <zdicom/flat.h>
#include <zdicom/zdicom.h>
#include <benchmark/benchmark.h>

namespace {

struct Fixture {
  Fixture() : ds(nullptr) {
    rows = ds.InsertElement(nullptr, false, 0x00280010, VR_US, false, 0);
    uint16_t value = 512;
    ds.SetShortValue(rows, reinterpret_cast<int16_t*>(&value), 1);
    ds.GetShortValue(rows, 0, 1);  // decoded once, cached after
  }
  ZDicomDS ds;
  DICOMELEMENT* rows;
};

void MethodGetShortValue(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.ds.GetShortValue(f.rows, 0, 1));
}
BENCHMARK(MethodGetShortValue);

void FlatGetShortValue(benchmark::State& state) {
  Fixture f;
  void* handle = &f.ds;
  for (auto _ : state) benchmark::DoNotOptimize(Z_DicomGetShortValue(handle, f.rows, 0, 1));
}
BENCHMARK(FlatGetShortValue);

void MethodFindTag(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ZDicomTag::Find(0x00100010));
}
BENCHMARK(MethodFindTag);

void FlatFindTag(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Z_DicomFindTag(0x00100010));
}
BENCHMARK(FlatFindTag);

void MethodWalk(benchmark::State& state) {
  Fixture f;
  for (int i = 0; i < 200; ++i) f.ds.InsertElement(nullptr, false, 0x00090010 + 0x10000u * i, VR_LO, false, 0);
  for (auto _ : state) {
    for (DICOMELEMENT* e = f.ds.GetFirstElement(nullptr, false, true); e; e = f.ds.GetNextElement(e, false, true)) {
      benchmark::DoNotOptimize(e);
    }
  }
}
BENCHMARK(MethodWalk);

void FlatWalk(benchmark::State& state) {
  Fixture f;
  for (int i = 0; i < 200; ++i) f.ds.InsertElement(nullptr, false, 0x00090010 + 0x10000u * i, VR_LO, false, 0);
  void* h = &f.ds;
  for (auto _ : state) {
    for (DICOMELEMENT* e = Z_DicomGetFirstElement(h, nullptr, false, true); e;
         e = Z_DicomGetNextElement(h, e, false, true)) {
      benchmark::DoNotOptimize(e);
    }
  }
}
BENCHMARK(FlatWalk);

}  // namespace

BENCHMARK_MAIN();
