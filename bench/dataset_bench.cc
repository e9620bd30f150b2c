// Dictionary lookups and element-tree building at the sizes a reader meets.
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// What a reader of real files asks: mostly standard tags, some repeating
// groups, private tags and tags nobody knows.
std::vector<uint32_t> LookupMix() {
  std::vector<uint32_t> tags;
  for (const DICOMTAG* t = ZDicomTag::GetFirst(); t != nullptr; t = ZDicomTag::GetNext(const_cast<DICOMTAG*>(t))) {
    // Only entries whose mask keeps every bit are taken, so each kept code names one exact tag.
    if (t->mask == 0xFFFFFFFF) tags.push_back(t->code);
  }
  const size_t standard = tags.size();
  // Each ten standard tags add three others, e.g. 3000 standard tags bring 300 overlay, 300
  // private and 300 unknown ones.
  for (size_t i = 0; i < standard / 10; ++i) {
    // The remainder stays below 0x3100 and only touches the low word, so the group remains 6002.
    tags.push_back(0x60020000u | static_cast<uint32_t>(i % 0x3100));  // overlay group
    tags.push_back(0x00191000u | static_cast<uint32_t>(i & 0xFF));    // private
    tags.push_back(0x0AAA0000u | static_cast<uint32_t>(i));           // unknown
  }
  return tags;
}

void TagLookup(benchmark::State& state) {
  const std::vector<uint32_t> tags = LookupMix();
  size_t found = 0;
  for (auto _ : state) {
    // Counting the hits keeps each lookup's result in use.
    for (uint32_t tag : tags) found += ZDicomTag::Find(tag) != nullptr;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tags.size()));
}

void InsertAscending(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // Building the data set is left out of the timing; only the insertions are measured.
    state.PauseTiming();
    auto* ds = new ZDicomDS(nullptr);
    state.ResumeTiming();
    // Tags rise by two, so each lands after the last; at 100000 the last is 0x000C0D40, past group
    // 0009 but still ascending.
    for (uint32_t i = 1; i <= count; ++i) ds->InsertElement(nullptr, false, 0x00090000u + i * 2, VR_LO, false, 0);
    state.PauseTiming();
    delete ds;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  // This count is what the linear fit asked for below is measured against.
  state.SetComplexityN(count);
}

void DeleteDataSet(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ZDicomDS ds(nullptr);
    for (uint32_t i = 1; i <= count; ++i) ds.InsertElement(nullptr, false, 0x00090000u + i * 2, VR_LO, false, 0);
    // Filling is untimed; each iteration measures the clearing by ResetDS.
    state.ResumeTiming();
    ds.ResetDS();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(TagLookup);
BENCHMARK(InsertAscending)->Arg(25000)->Arg(50000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteDataSet)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
