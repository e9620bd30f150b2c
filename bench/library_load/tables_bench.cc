// bench_library_tables: what building the process-wide tables costs, the
// work the library does when it is loaded. Each benchmark empties one table
// (untimed) and fills it with its default rows (timed); its counters are the
// rows built and the heap the filled table holds (malloc's in-use bytes
// after Default minus after Reset). "All" is the whole load-time sequence.
#include <zdicom/zdicom.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>

namespace {

size_t HeapInUse() { return mallinfo2().uordblks; }

uint32_t CountIodNodes() {
  uint32_t count = 0;
  for (DICOMIOD* n = ZDicomIOD::GetFirst(nullptr, false); n != nullptr; n = ZDicomIOD::GetNext(n, false)) ++count;
  return count;
}

// The IOD tree takes element names from the tag dictionary, so it is
// emptied before that dictionary and filled after it.
void ResetAll() {
  ZDicomIOD::Reset();
  ZDicomTag::Reset();
  ZDicomUID::Reset();
  ZDicomVR::Reset();
}

bool DefaultAll() {
  return ZDicomVR::Default() && ZDicomUID::Default() && ZDicomTag::Default() && ZDicomIOD::Default();
}

struct Table {
  void (*reset)();
  bool (*fill)();
  uint32_t (*count)();
};

const Table kVr{ZDicomVR::Reset, ZDicomVR::Default, ZDicomVR::GetCount};
const Table kUid{ZDicomUID::Reset, ZDicomUID::Default, ZDicomUID::GetCount};
const Table kTag{ZDicomTag::Reset, ZDicomTag::Default, ZDicomTag::GetCount};
const Table kIod{ZDicomIOD::Reset, ZDicomIOD::Default, CountIodNodes};
const Table kAll{ResetAll, DefaultAll, nullptr};
// The tables without the IOD tree: what loading cost before it existed.
const Table kAllButIod{[] { ZDicomTag::Reset(); ZDicomUID::Reset(); ZDicomVR::Reset(); },
                       [] { return ZDicomVR::Default() && ZDicomUID::Default() && ZDicomTag::Default(); },
                       nullptr};

void FillTable(benchmark::State& state, const Table& table) {
  // One table alone: the IOD tree goes first and comes back last, since it
  // may point at tag rows.
  ZDicomIOD::Reset();
  size_t held = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    table.reset();
    const size_t before = HeapInUse();
    state.ResumeTiming();
    ok = table.fill() && ok;
    state.PauseTiming();
    held = HeapInUse() - before;
    state.ResumeTiming();
  }
  if (!ok || !ZDicomIOD::Default()) state.SkipWithError("a table could not be filled");
  state.counters["heap_KiB"] = static_cast<double>(held) / 1024.0;
  if (table.count != nullptr) state.counters["rows"] = table.count();
}

void Vr(benchmark::State& state) { FillTable(state, kVr); }
void Uid(benchmark::State& state) { FillTable(state, kUid); }
void Tag(benchmark::State& state) { FillTable(state, kTag); }
void Iod(benchmark::State& state) { FillTable(state, kIod); }
void AllButIod(benchmark::State& state) { FillTable(state, kAllButIod); }
void All(benchmark::State& state) { FillTable(state, kAll); }

}  // namespace

BENCHMARK(Vr)->Unit(benchmark::kMicrosecond);
BENCHMARK(Uid)->Unit(benchmark::kMicrosecond);
BENCHMARK(Tag)->Unit(benchmark::kMicrosecond);
BENCHMARK(Iod)->Unit(benchmark::kMicrosecond);
BENCHMARK(AllButIod)->Unit(benchmark::kMicrosecond);
BENCHMARK(All)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
