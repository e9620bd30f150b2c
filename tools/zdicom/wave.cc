// zdicom wave: the multiplex groups and channels of a waveform file, and
// one group's samples as CSV or a voice-audio group as WAVE; a WAVE file
// made into a Basic Voice Audio instance.
//   zdicom wave ecg.dcm
//   zdicom wave --group 2 --csv median.csv ecg.dcm
//   zdicom wave --wav voice.wav voice.dcm
//   zdicom wave --from-wav voice.wav voice.dcm
#include <zdicom/zdicom.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/file_meta.h"

namespace zdtool {
namespace {

const char* const kInterpretations[] = {"SS", "US", "SB", "UB", "MB", "AB", "SL", "UL"};

struct Scale {
  bool present = false;
  double sensitivity = 1, factor = 1, baseline = 0;
  std::string units;
};

// Sensitivity × correction factor, plus the baseline: the channel's value
// in its sensitivity units.
Scale ChannelScale(ZDicomWaveformChannel* c) {
  Scale s;
  uint32_t present = 0;
  DICOMCODESEQUENCEITEM units = {};
  if (c->GetChannelSensitivity(&present, &s.sensitivity, &units, sizeof units, &s.factor, &s.baseline) ==
          DICOM_SUCCESS &&
      present != 0) {
    s.present = true;
    if (units.codeValue != nullptr) s.units = units.codeValue;
  } else {
    s = Scale{};
  }
  return s;
}

double Physical(const Scale& s, int32_t raw, uint16_t interpretation) {
  const double value = interpretation == WAVEFORM_UL ? static_cast<double>(static_cast<uint32_t>(raw)) : raw;
  return s.present ? value * s.sensitivity * s.factor + s.baseline : value;
}

std::string Source(ZDicomWaveformChannel* c) {
  const DICOMCODESEQUENCEITEM* item = c->GetChannelSource();
  if (item->codeMeaning != nullptr && item->codeMeaning[0] != '\0') return item->codeMeaning;
  if (item->codeValue != nullptr) return item->codeValue;
  return "-";
}

std::string ColumnName(ZDicomWaveformChannel* c) {
  const char* label = c->GetChannelLabel();
  std::string name = label != nullptr && label[0] != '\0' ? label : Source(c);
  if (name == "-") name = "channel " + std::to_string(c->GetIndex() + 1);
  // A CSV field in quotes, its quotes doubled.
  std::string quoted = "\"";
  for (char ch : name) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

void List(ZDicomWaveformGroup& g, uint32_t number) {
  const char* label = g.GetMultiplexGroupLabel();
  const uint16_t code = g.GetSampleInterpretation();
  std::printf("group %u  %s  %u channels  %u samples  %g Hz  %s  %s\n", number,
              label != nullptr && label[0] != '\0' ? label : "-", g.GetNumberOfChannels(),
              g.GetNumberOfSamplesPerChannel(), g.GetSamplingFrequency(),
              code < sizeof kInterpretations / sizeof *kInterpretations ? kInterpretations[code] : "?",
              g.GetWaveformOriginality() == WAVEFORM_DERIVED ? "DERIVED" : "ORIGINAL");
  std::printf("  %-3s  %-16s  %-28s  %-8s  %10s  %8s  %s\n", "#", "label", "source", "units", "frequency",
              "samples", "range");
  for (uint32_t i = 0; i < g.GetNumberOfChannels(); ++i) {
    ZDicomWaveformChannel* c = g.GetChannel(i);
    const Scale scale = ChannelScale(c);
    uint32_t n = 0;
    const int32_t* samples = c->GetChannelSamples(&n);
    std::string range = "-";
    if (n != 0) {
      double lo = Physical(scale, samples[0], code), hi = lo;
      for (uint32_t s = 1; s < n; ++s) {
        const double v = Physical(scale, samples[s], code);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
      }
      char text[64];
      std::snprintf(text, sizeof text, "%g .. %g", lo, hi);
      range = text;
    }
    const char* channelLabel = c->GetChannelLabel();
    char frequency[32];
    std::snprintf(frequency, sizeof frequency, "%g Hz", g.GetSamplingFrequency());
    std::printf("  %-3u  %-16s  %-28s  %-8s  %10s  %8u  %s\n", i + 1,
                channelLabel != nullptr && channelLabel[0] != '\0' ? channelLabel : "-", Source(c).c_str(),
                scale.units.empty() ? "-" : scale.units.c_str(), frequency, n, range.c_str());
  }
}

bool WriteCsv(ZDicomWaveformGroup& g, const char* path, bool raw) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  const uint32_t channels = g.GetNumberOfChannels();
  const uint16_t code = g.GetSampleInterpretation();
  std::vector<Scale> scales;
  std::vector<const int32_t*> samples;
  for (uint32_t c = 0; c < channels; ++c) {
    ZDicomWaveformChannel* channel = g.GetChannel(c);
    std::fprintf(f, "%s%s", c != 0 ? "," : "", ColumnName(channel).c_str());
    scales.push_back(ChannelScale(channel));
    samples.push_back(channel->GetChannelSamples(nullptr));
  }
  std::fputc('\n', f);
  const uint32_t n = channels != 0 ? g.GetNumberOfSamplesPerChannel() : 0;
  for (uint32_t s = 0; s < n; ++s) {
    for (uint32_t c = 0; c < channels; ++c) {
      if (c != 0) std::fputc(',', f);
      if (raw) {
        if (code == WAVEFORM_UL) {
          std::fprintf(f, "%" PRIu32, static_cast<uint32_t>(samples[c][s]));
        } else {
          std::fprintf(f, "%" PRId32, samples[c][s]);
        }
      } else {
        std::fprintf(f, "%.10g", Physical(scales[c], samples[c][s], code));
      }
    }
    std::fputc('\n', f);
  }
  const bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0 || !ok) {
    std::remove(path);
    return false;
  }
  return true;
}

constexpr uint32_t kBasicVoiceAudio = 86;

// A UID of the 2.25 root: a random 128-bit number in decimal.
std::string RandomUid() {
  std::random_device device;
  unsigned __int128 n = 0;
  for (int i = 0; i < 4; ++i) n = n << 32 | device();
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  return "2.25." + digits;
}

int FromWav(const char* wav, const char* out) {
  ZDicomWaveformGroup group;
  uint16_t rc = group.LoadAudio(wav, 0);
  if (rc != DICOM_SUCCESS) return ReportError(wav, rc);
  ZDicomDS ds(nullptr);
  rc = ds.InitDS(kBasicVoiceAudio, DS_MANDATORY_ELEMENTS_ONLY);
  // The class template's empty group and annotation make way for the recording.
  while (rc == DICOM_SUCCESS && ds.GetWaveformGroupCount() != 0) rc = ds.DeleteWaveformGroup(0, 0);
  if (DICOMELEMENT* e = ds.FindFirstElement(nullptr, 0x0040B020, true)) ds.DeleteElement(e);
  // No acquisition context is known: the sequence stays, empty.
  if (DICOMELEMENT* e = ds.FindFirstElement(nullptr, 0x00400555, true)) {
    while (DICOMELEMENT* item = ds.GetChildElement(e, true)) ds.DeleteElement(item);
  }
  // Every channel of a recording is voice (the audio channel source concept).
  DICOMCODESEQUENCEITEM voice = {};
  voice.size = sizeof voice;
  voice.codeValue = "109110";
  voice.codingSchemeDesignator = "DCM";
  voice.codeMeaning = "Voice";
  for (uint32_t c = 0; c < group.GetNumberOfChannels(); ++c) group.GetChannel(c)->SetChannelSource(&voice);
  if (rc == DICOM_SUCCESS) rc = ds.AddWaveformGroup(&group, 0, 0xFFFFFFFFu);
  if (rc == DICOM_SUCCESS) {
    // A new instance of a new study and series.
    const std::string instance = RandomUid();
    SetText(&ds, 0x00080018, instance.c_str());
    SetText(&ds, 0x00020003, instance.c_str());
    SetText(&ds, 0x0020000D, RandomUid().c_str());
    SetText(&ds, 0x0020000E, RandomUid().c_str());
    PutFileMetaIdentity(&ds);
    SetText(&ds, 0x00080060, "AU");
    SetText(&ds, 0x00200013, "1");
    // Content and acquisition: now, as the WAVE file carries no date.
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    gmtime_r(&now, &utc);
    char date[16], time[16], dateTime[32];
    std::strftime(date, sizeof date, "%Y%m%d", &utc);
    std::strftime(time, sizeof time, "%H%M%S", &utc);
    std::strftime(dateTime, sizeof dateTime, "%Y%m%d%H%M%S+0000", &utc);
    SetText(&ds, 0x00080023, date);
    SetText(&ds, 0x00080033, time);
    SetText(&ds, 0x0008002A, dateTime);
  }
  if (rc == DICOM_SUCCESS) rc = ds.SaveDS(out, 0);
  if (rc != DICOM_SUCCESS) return ReportError(out, rc);
  return 0;
}

}  // namespace

int RunWave(std::span<char*> args) {
  const char* in = nullptr;
  const char* csv = nullptr;
  const char* wav = nullptr;
  const char* fromWav = nullptr;
  bool raw = false;
  uint32_t only = 0;  // 1-based group, 0: every group
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string a = args[i];
    if (a == "--csv" && i + 1 < args.size()) {
      csv = args[++i];
    } else if (a == "--wav" && i + 1 < args.size()) {
      wav = args[++i];
    } else if (a == "--from-wav" && i + 1 < args.size()) {
      fromWav = args[++i];
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--group" && i + 1 < args.size()) {
      char* end = nullptr;
      errno = 0;
      const unsigned long v = std::strtoul(args[++i], &end, 10);
      if (errno != 0 || *end != '\0' || end == args[i] || v == 0 || v > 0xFFFFFFFFul || args[i][0] == '-') {
        return ReportUsage("--group takes a group number from 1");
      }
      only = static_cast<uint32_t>(v);
    } else if (a.size() > 1 && a[0] == '-') {
      return ReportUsage("unknown option " + a);
    } else if (in == nullptr) {
      in = args[i];
    } else {
      return ReportUsage("one FILE only");
    }
  }
  if (in == nullptr) return ReportUsage(fromWav != nullptr ? "--from-wav needs an OUT.dcm" : "wave needs a FILE");
  if ((csv != nullptr) + (wav != nullptr) + (fromWav != nullptr) > 1) {
    return ReportUsage("one of --csv, --wav and --from-wav");
  }
  if (fromWav != nullptr) return FromWav(fromWav, in);
  if (raw && csv == nullptr) return ReportUsage("--raw goes with --csv");

  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(in, 0);
  if (rc != DICOM_SUCCESS) return ReportError(in, rc);
  const uint32_t count = ds.GetWaveformGroupCount();
  if (count == 0) {
    std::fprintf(stderr, "zdicom: %s: no waveform groups\n", in);
    return 1;
  }
  if (only > count) {
    std::fprintf(stderr, "zdicom: %s: no group %u (the file has %u)\n", in, only, count);
    return 1;
  }
  ZDicomWaveformGroup group;
  if (wav != nullptr) {
    const uint32_t index = only != 0 ? only - 1 : 0;
    rc = ds.GetWaveformGroup(index, &group);
    if (rc == DICOM_SUCCESS) rc = group.SaveAudio(wav, 0);
    if (rc == DICOM_ERROR_PARAMETER) {
      std::fprintf(stderr, "zdicom: %s: group %u is no voice audio (one or two channels of UB, MB or AB)\n", in,
                   index + 1);
      return 1;
    }
    if (rc != DICOM_SUCCESS) return ReportError(std::string(in) + ": group " + std::to_string(index + 1), rc);
    return 0;
  }
  if (csv != nullptr) {
    const uint32_t index = only != 0 ? only - 1 : 0;
    rc = ds.GetWaveformGroup(index, &group);
    if (rc != DICOM_SUCCESS) return ReportError(std::string(in) + ": group " + std::to_string(index + 1), rc);
    if (!WriteCsv(group, csv, raw)) {
      std::fprintf(stderr, "zdicom: %s: %s\n", csv, std::strerror(errno));
      return 1;
    }
    return 0;
  }
  int status = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (only != 0 && i + 1 != only) continue;
    rc = ds.GetWaveformGroup(i, &group);
    if (rc != DICOM_SUCCESS) {
      status = ReportError(std::string(in) + ": group " + std::to_string(i + 1), rc);
      continue;
    }
    List(group, i + 1);
  }
  return status;
}

}  // namespace zdtool
