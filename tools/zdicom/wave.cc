// zdicom wave: the multiplex groups and channels of a waveform file, and
// one group's samples as CSV, as a picture of its traces or a voice-audio
// group as WAVE; a WAVE file made into a Basic Voice Audio instance.
//   zdicom wave ecg.dcm
//   zdicom wave --group 2 --csv median.csv ecg.dcm
//   zdicom wave --png rhythm.png ecg.dcm
//   zdicom wave --wav voice.wav voice.dcm
//   zdicom wave --from-wav voice.wav voice.dcm
#include <zdicom/zdicom.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/file_meta.h"
#include "tools/zdicom/glyphs.h"
#include "tools/zdicom/raster_line.h"
#include "tools/zdicom/system.h"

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

// --png: a group drawn as on ECG paper. Traces of channels in volts are
// drawn at 10 mm/mV, and with them the time at 25 mm/s when the group's
// sampling frequency is known and the strip is not too long; other traces
// are scaled to their lanes and other strips to the picture's width.
constexpr int kPxPerMm = 4;
constexpr int kMarginPx = 20 * kPxPerMm;  // lead names and 1 mV pulses
constexpr int kFooterPx = 8 * kPxPerMm;
constexpr int kPaperPxPerSecond = 25 * kPxPerMm;
constexpr int kPaperPxPerMillivolt = 10 * kPxPerMm;
constexpr int kMaxPaperWidthPx = 12000;  // 120 s at 25 mm/s
constexpr double kMaxPaperPixels = 64e6;
constexpr int kFitWidthPx = 2000;
constexpr uint32_t kMaxDrawnChannels = 64;

enum Ink : uint8_t { kPaper, kMinorGrid, kMajorGrid, kTrace, kText, kRule };

class Canvas {
 public:
  Canvas(int width, int height)
      : width_(width), height_(height), cells_(static_cast<size_t>(width) * static_cast<size_t>(height), kPaper) {}
  int width() const { return width_; }
  int height() const { return height_; }
  const uint8_t* Row(int y) const { return &cells_[static_cast<size_t>(y) * static_cast<size_t>(width_)]; }

  void Dot(int x, int y, uint8_t ink) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) {
      cells_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = ink;
    }
  }
  // The trace's pen: two pixels square.
  void Pen(int x, int y) {
    Dot(x, y, kTrace);
    Dot(x + 1, y, kTrace);
    Dot(x, y + 1, kTrace);
    Dot(x + 1, y + 1, kTrace);
  }
  void Vertical(int x, int y0, int y1, uint8_t ink) {
    for (int y = std::max(0, std::min(y0, y1)); y <= std::min(height_ - 1, std::max(y0, y1)); ++y) Dot(x, y, ink);
  }
  void Horizontal(int y, int x0, int x1, uint8_t ink) {
    for (int x = std::max(0, std::min(x0, x1)); x <= std::min(width_ - 1, std::max(x0, x1)); ++x) Dot(x, y, ink);
  }
  void Line(int x0, int y0, int x1, int y1) {
    ForEachLineCell(x0, y0, x1, y1, [this](int x, int y) { Pen(x, y); });
  }
  // Text from its top-left corner; characters outside the table show as '?'.
  void Text(int x, int y, const std::string& text, int scale) {
    for (unsigned char ch : text) {
      const uint8_t* glyph = GlyphRows(ch);
      for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
          if ((glyph[row] >> (4 - col) & 1) == 0) continue;
          for (int i = 0; i < scale * scale; ++i) Dot(x + col * scale + i % scale, y + row * scale + i / scale, kText);
        }
      }
      x += 6 * scale;
    }
  }

 private:
  int width_, height_;
  std::vector<uint8_t> cells_;
};

// Millivolts per unit of a sensitivity in volts (UCUM codes); 0 otherwise.
double MillivoltsPer(const std::string& units) {
  if (units == "mV") return 1;
  if (units == "uV") return 1e-3;
  if (units == "V") return 1e3;
  return 0;
}

// What a lane is called: the channel's label, else its source, a lead
// "Lead II (…)" by its short name as printed on ECG paper.
std::string LaneName(ZDicomWaveformChannel* c) {
  const char* label = c->GetChannelLabel();
  if (label != nullptr && label[0] != '\0') return label;
  std::string source = Source(c);
  if (source == "-") return "channel " + std::to_string(c->GetIndex() + 1);
  if (source.rfind("Lead ", 0) == 0 && source.size() > 5) {
    const size_t end = source.find_first_of(" (", 5);
    return source.substr(5, end == std::string::npos ? std::string::npos : end - 5);
  }
  return source;
}

// G.711 codes as the linear 16-bit samples they stand for: companded audio
// is drawn by its sound, not by its code bytes.
int32_t MuLaw(int32_t code) {
  const uint32_t u = ~static_cast<uint32_t>(code) & 0xFF;
  const int32_t t = static_cast<int32_t>((((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4));
  return (u & 0x80) != 0 ? 0x84 - t : t - 0x84;
}
int32_t ALaw(int32_t code) {
  const uint32_t a = (static_cast<uint32_t>(code) & 0xFF) ^ 0x55;
  const uint32_t segment = (a & 0x70) >> 4;
  int32_t t = static_cast<int32_t>((a & 0x0F) << 4);
  t += segment == 0 ? 8 : 0x108;
  if (segment > 1) t <<= segment - 1;
  return (a & 0x80) != 0 ? t : -t;
}

// The first of 1, 2, 5 x 10^k at or above `least`.
double NiceStep(double least) {
  double step = std::pow(10.0, std::floor(std::log10(least)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (step * m >= least) return step * m;
  }
  return step * 10;
}

int WritePng(ZDicomWaveformGroup& g, const char* in, uint32_t number, const char* path) {
  const std::string what = std::string(in) + ": group " + std::to_string(number);
  const uint32_t channels = g.GetNumberOfChannels();
  const uint32_t n = g.GetNumberOfSamplesPerChannel();
  if (channels == 0 || n == 0) {
    std::fprintf(stderr, "zdicom: %s: no samples to draw\n", what.c_str());
    return 1;
  }
  if (channels > kMaxDrawnChannels) {
    std::fprintf(stderr, "zdicom: %s: %u channels are too many to draw (at most %u)\n", what.c_str(), channels,
                 kMaxDrawnChannels);
    return 1;
  }
  const uint16_t code = g.GetSampleInterpretation();
  const double hz = g.GetSamplingFrequency();

  struct Lane {
    Scale scale;
    double millivolts = 0;  // per unit of the scale; 0: scaled to the lane
    double low = 0, high = 0;
    const int32_t* samples = nullptr;
  };
  // A value as drawn: companded codes expanded, then in the channel's units.
  auto value = [code](const Lane& lane, int32_t raw) {
    if (code == WAVEFORM_MB) return Physical(lane.scale, MuLaw(raw), WAVEFORM_SS);
    if (code == WAVEFORM_AB) return Physical(lane.scale, ALaw(raw), WAVEFORM_SS);
    return Physical(lane.scale, raw, code);
  };
  std::vector<Lane> lanes(channels);
  double tallest = 0;  // of the traces in volts, in millimetres
  bool anyVolts = false, anyFitted = false;
  for (uint32_t c = 0; c < channels; ++c) {
    Lane& lane = lanes[c];
    ZDicomWaveformChannel* channel = g.GetChannel(c);
    lane.scale = ChannelScale(channel);
    lane.millivolts = lane.scale.present ? MillivoltsPer(lane.scale.units) : 0;
    lane.samples = channel->GetChannelSamples(nullptr);
    // A sensitivity of the file may make values that are no numbers: those
    // are left out of the range, and drawn in the middle of the lane.
    bool first = true;
    for (uint32_t s = 0; s < n; ++s) {
      const double v = value(lane, lane.samples[s]);
      if (!std::isfinite(v)) continue;
      lane.low = first ? v : std::min(lane.low, v);
      lane.high = first ? v : std::max(lane.high, v);
      first = false;
    }
    if (lane.millivolts != 0) {
      anyVolts = true;
      const double height = (lane.high - lane.low) * lane.millivolts * 10;
      if (std::isfinite(height)) tallest = std::max(tallest, std::min(height, 1000.0));
    } else {
      anyFitted = true;
    }
  }
  // Lanes of whole 5 mm squares, tall enough for the highest trace in
  // volts (within reason: a spike may cross into the next lane, as on paper).
  int laneMm = channels <= 2 && !anyVolts ? 40 : 20;
  if (anyVolts) laneMm = std::clamp(static_cast<int>(std::ceil((tallest + 5) / 5)) * 5, 20, 50);
  const int laneHeight = laneMm * kPxPerMm;
  // Paper speed where there is an ECG-like trace to read at it, as long as
  // the picture stays within reason.
  const double paperWidth = hz > 0 && std::isfinite(hz) ? n / hz * kPaperPxPerSecond : 0;
  const bool paperTime = anyVolts && paperWidth > 0 && paperWidth <= kMaxPaperWidthPx &&
                         paperWidth * laneHeight * channels <= kMaxPaperPixels;
  const double pxPerSample = paperTime ? kPaperPxPerSecond / hz : static_cast<double>(kFitWidthPx) / n;
  const int plotWidth = static_cast<int>(std::ceil(n * pxPerSample)) + 2;
  // What the squares mean.
  char footer[160];
  const char* label = g.GetMultiplexGroupLabel();
  std::string speed;
  if (paperTime) {
    speed = "25 mm/s";
  } else {
    char text[64];
    if (hz > 0 && std::isfinite(hz)) {
      std::snprintf(text, sizeof text, "%.6g s across", n / hz);
    } else {
      std::snprintf(text, sizeof text, "%u samples across", n);
    }
    speed = text;
  }
  std::snprintf(footer, sizeof footer, "group %u%s%s  %g Hz  %s%s%s", number,
                label != nullptr && label[0] != '\0' ? "  " : "", label != nullptr ? label : "", hz, speed.c_str(),
                anyVolts ? "  10 mm/mV" : "",
                !anyFitted ? "" : anyVolts ? ", other traces scaled to their lane" : "  traces scaled to their lane");
  // Wide enough for the line that says what the squares mean.
  const int footerWidth = static_cast<int>(std::strlen(footer)) * 12 + 6;
  Canvas canvas(std::max(kMarginPx + plotWidth + 2 * kPxPerMm, footerWidth),
                static_cast<int>(channels) * laneHeight + kFooterPx);
  const int plotBottom = static_cast<int>(channels) * laneHeight;

  // The grid: 1 mm and 5 mm squares; across time, 0.2 s squares on paper,
  // else lines at a round number of seconds (or samples) apart.
  for (int y = 0; y <= plotBottom; y += kPxPerMm) {
    canvas.Horizontal(y, 0, canvas.width() - 1, y % (5 * kPxPerMm) == 0 ? kMajorGrid : kMinorGrid);
  }
  if (paperTime) {
    for (int x = 0; kMarginPx + x < canvas.width(); x += kPxPerMm) {
      canvas.Vertical(kMarginPx + x, 0, plotBottom, x % (5 * kPxPerMm) == 0 ? kMajorGrid : kMinorGrid);
    }
  } else {
    const double unitsPerPx = hz > 0 && std::isfinite(hz) ? 1 / (pxPerSample * hz) : 1 / pxPerSample;
    const double step = NiceStep(unitsPerPx * 40);
    for (double t = 0; t * (1 / unitsPerPx) <= plotWidth; t += step) {
      canvas.Vertical(kMarginPx + static_cast<int>(std::lround(t / unitsPerPx)), 0, plotBottom, kMajorGrid);
    }
  }
  for (uint32_t c = 1; c < channels; ++c) canvas.Horizontal(static_cast<int>(c) * laneHeight, 0, canvas.width() - 1, kRule);
  canvas.Horizontal(plotBottom, 0, canvas.width() - 1, kRule);

  for (uint32_t c = 0; c < channels; ++c) {
    const Lane& lane = lanes[c];
    const int top = static_cast<int>(c) * laneHeight;
    const int middle = top + laneHeight / 2;
    // Pixels per unit of the channel's scale, around the middle of its range.
    const double mid = (lane.low + lane.high) / 2;
    double pxPerUnit;
    if (lane.millivolts != 0) {
      pxPerUnit = lane.millivolts * kPaperPxPerMillivolt;
    } else {
      pxPerUnit = lane.high > lane.low ? (laneHeight - 4 * kPxPerMm) / (lane.high - lane.low) : 0;
    }
    if (!std::isfinite(pxPerUnit)) pxPerUnit = 0;
    auto yOf = [&](int32_t raw) {
      const double y = middle - (value(lane, raw) - mid) * pxPerUnit;
      if (!std::isfinite(y)) return middle;
      return static_cast<int>(std::lround(std::clamp(y, -4.0, static_cast<double>(canvas.height() + 4))));
    };

    std::string name = LaneName(g.GetChannel(c));
    const int scale = name.size() * 12 <= static_cast<size_t>(kMarginPx - 6) ? 2 : 1;
    if (name.size() * 6 * scale > static_cast<size_t>(kMarginPx - 6)) name.resize((kMarginPx - 6) / 6);
    canvas.Text(3, top + 4, name, scale);
    if (lane.millivolts != 0) {
      // The 1 mV calibration pulse, 0.2 s wide.
      const int x0 = 6 * kPxPerMm, base = middle + kPaperPxPerMillivolt / 2;
      const int up = base - kPaperPxPerMillivolt, x1 = x0 + 2 * kPxPerMm, x2 = x1 + 5 * kPxPerMm;
      canvas.Line(x0, base, x1, base);
      canvas.Line(x1, base, x1, up);
      canvas.Line(x1, up, x2, up);
      canvas.Line(x2, up, x2, base);
      canvas.Line(x2, base, x2 + 2 * kPxPerMm, base);
    }

    // Many samples to a pixel column are drawn as the column's span, joined
    // to the next column; few are joined by lines.
    int column = kMarginPx, lowY = yOf(lane.samples[0]), highY = lowY, lastY = lowY;
    for (uint32_t s = 1; s < n; ++s) {
      const int x = kMarginPx + static_cast<int>(s * pxPerSample);
      const int y = yOf(lane.samples[s]);
      if (x == column) {
        lowY = std::min(lowY, y);
        highY = std::max(highY, y);
      } else {
        canvas.Line(column, lowY, column, highY);
        canvas.Line(column, lastY, x, y);
        column = x;
        lowY = highY = y;
      }
      lastY = y;
    }
    canvas.Line(column, lowY, column, highY);
  }

  canvas.Text(3, plotBottom + (kFooterPx - 14) / 2, footer, 2);

  // ECG paper colours: pink squares, black traces.
  ZARN_RGBQUAD palette[256] = {};
  const uint8_t colours[][3] = {{255, 255, 255}, {250, 214, 214}, {232, 140, 140}, {0, 0, 0}, {40, 40, 40},
                                {170, 170, 170}};
  for (size_t i = 0; i < sizeof colours / sizeof *colours; ++i) {
    palette[i].red = colours[i][0];
    palette[i].green = colours[i][1];
    palette[i].blue = colours[i][2];
  }
  struct_ZARN_Bitmap bitmap;
  if (Z_KernelAllocBitmap(&bitmap, sizeof bitmap, 1, canvas.width(), canvas.height(), 8, ZK_ORDER_PALETTE, palette,
                          ZK_VIEW_TOP_LEFT, nullptr, 0) != ZK_SUCCESS) {
    return ReportError(what, DICOM_ERROR_MEMORY);
  }
  Z_KernelAccessBitmap(&bitmap);
  for (int y = 0; y < canvas.height(); ++y) Z_KernelPutRow(&bitmap, canvas.Row(y), y, static_cast<uint32_t>(canvas.width()));
  Z_KernelReleaseBitmap(&bitmap);
  const int32_t saved = Z_KernelSavePNG(&bitmap, sizeof bitmap, path);
  Z_KernelFreeBitmap(&bitmap);
  if (saved != ZK_SUCCESS) {
    std::fprintf(stderr, "zdicom: %s: cannot write the PNG file\n", path);
    return 1;
  }
  return 0;
}

constexpr uint32_t kBasicVoiceAudio = 86;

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
    const std::tm utc = UtcTime(now);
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
  const char* png = nullptr;
  const char* fromWav = nullptr;
  bool raw = false;
  uint32_t only = 0;  // 1-based group, 0: every group
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string a = args[i];
    if (a == "--csv" && i + 1 < args.size()) {
      csv = args[++i];
    } else if (a == "--wav" && i + 1 < args.size()) {
      wav = args[++i];
    } else if (a == "--png" && i + 1 < args.size()) {
      png = args[++i];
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
  if ((csv != nullptr) + (wav != nullptr) + (png != nullptr) + (fromWav != nullptr) > 1) {
    return ReportUsage("one of --csv, --wav, --png and --from-wav");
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
  if (png != nullptr) {
    const uint32_t index = only != 0 ? only - 1 : 0;
    rc = ds.GetWaveformGroup(index, &group);
    if (rc != DICOM_SUCCESS) return ReportError(std::string(in) + ": group " + std::to_string(index + 1), rc);
    return WritePng(group, in, index + 1, png);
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
