// bench_waveform: how long reading and writing a waveform group takes.
//
//   bench_waveform --make DIR        writes ecg12.dcm and voice.dcm into DIR
//   bench_waveform [-n N] FILE...    times every group of each file
//
// The inputs: a 12-lead ECG of 10 s at 500 Hz (SS) and a voice recording
// of 10 minutes at 8000 Hz (mu-law). Each group is read once to warm the
// page cache, then N times (default 20):
//   read   GetWaveformGroup on the loaded data set (samples de-interleaved,
//          channel definitions, annotations);
//   write  AddWaveformGroup into an empty data set and SaveDS to a file.
// One line per group: FILE GROUP SAMPLES READ_MEDIAN_NS WRITE_MEDIAN_NS.
// Without FILE arguments the inputs are made in a temporary folder and timed
// (so bench/run can run it like the others); bench/waveform/run.sh puts the
// times beside pydicom's.
#include <zdicom/zdicom.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t Nanoseconds(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
}

int64_t Median(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

DICOMCODESEQUENCEITEM Code(const char* value, const char* scheme, const char* meaning) {
  DICOMCODESEQUENCEITEM c{};
  c.size = sizeof c;
  c.codeValue = value;
  c.codingSchemeDesignator = scheme;
  c.codeMeaning = meaning;
  return c;
}

bool Save(ZDicomWaveformGroup& g, const std::string& path) {
  ZDicomDS ds(nullptr);
  return ds.InitDS(0xFFFF, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN) == DICOM_SUCCESS &&
         ds.AddWaveformGroup(&g, 0, 0xFFFFFFFF) == DICOM_SUCCESS &&
         ds.SaveDS(path.c_str(), DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN) == DICOM_SUCCESS;
}

bool Make(const std::string& dir) {
  static const char* const kLeads[12] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"};
  const DICOMCODESEQUENCEITEM uv = Code("uV", "UCUM", "microvolt");
  ZDicomWaveformGroup ecg;
  ecg.SetSampleInterpretation(WAVEFORM_SS);
  ecg.SetSamplingFrequency(500);
  ecg.SetMultiplexGroupLabel("RHYTHM");
  for (int c = 0; c < 12; ++c) ecg.AddChannel(0xFFFFFFFF);
  if (!ecg.SetNumberOfSamplesPerChannel(5000)) return false;
  std::vector<uint16_t> lead(5000);
  for (uint32_t c = 0; c < 12; ++c) {
    for (uint32_t s = 0; s < lead.size(); ++s) {
      const int beat = static_cast<int>(s % 400);
      const int r = beat < 8 ? beat * 50 : beat < 16 ? (16 - beat) * 50 : 0;
      lead[s] = static_cast<uint16_t>(r + static_cast<int>((s * 7 + c * 13) % 23) - 11);
    }
    ZDicomWaveformChannel* ch = ecg.GetChannel(c);
    ch->SetChannelSamples16(lead.data(), 5000);
    ch->SetChannelLabel(kLeads[c]);
    ch->SetChannelSensitivity(1, 2.5, &uv, 1.0, 0.0);
  }
  ZDicomWaveformGroup voice;
  voice.SetSampleInterpretation(WAVEFORM_MB);
  voice.SetSamplingFrequency(8000);
  voice.AddChannel(0);
  const uint32_t samples = 10 * 60 * 8000;
  if (!voice.SetNumberOfSamplesPerChannel(samples)) return false;
  std::vector<uint8_t> bytes(samples);
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  voice.GetChannel(0)->SetChannelSamples8(bytes.data(), samples);
  return Save(ecg, dir + "/ecg12.dcm") && Save(voice, dir + "/voice.dcm");
}

bool Time(const char* path, int repeat, const std::string& scratch) {
  ZDicomDS ds(nullptr);
  if (ds.LoadDS(path, 0) != DICOM_SUCCESS) return false;
  for (uint32_t i = 0; i < ds.GetWaveformGroupCount(); ++i) {
    ZDicomWaveformGroup g;
    if (ds.GetWaveformGroup(i, &g) != DICOM_SUCCESS || !Save(g, scratch)) return false;
    std::vector<int64_t> reads, writes;
    for (int r = 0; r < repeat; ++r) {
      Clock::time_point start = Clock::now();
      ds.GetWaveformGroup(i, &g);
      reads.push_back(Nanoseconds(start));
      start = Clock::now();
      if (!Save(g, scratch)) return false;
      writes.push_back(Nanoseconds(start));
    }
    std::printf("%s %u %u %lld %lld\n", path, i + 1, g.GetNumberOfSamplesPerChannel() * g.GetNumberOfChannels(),
                static_cast<long long>(Median(reads)), static_cast<long long>(Median(writes)));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 20;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--make") == 0 && i + 1 < argc) return Make(argv[i + 1]) ? 0 : 1;
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (argv[i][0] != '-') {
      files.push_back(argv[i]);
    }  // Google Benchmark options from bench/run are ignored
  }
  std::error_code ec;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path(ec) / ("zdicom-wave-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir, ec);
  const std::string made[2] = {(dir / "ecg12.dcm").string(), (dir / "voice.dcm").string()};
  if (files.empty()) {
    if (!Make(dir.string())) {
      std::fprintf(stderr, "bench_waveform: cannot make the inputs\n");
      return 1;
    }
    for (const std::string& m : made) files.push_back(m.c_str());
  }
  bool ok = true;
  for (const char* f : files) {
    if (!Time(f, repeat, (dir / "written.dcm").string())) {
      std::fprintf(stderr, "bench_waveform: %s: cannot read or write its groups\n", f);
      ok = false;
    }
  }
  std::filesystem::remove_all(dir, ec);
  return ok ? 0 : 1;
}
