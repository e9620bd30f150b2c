// Waveform instances written from scratch: the class template of InitDS
// filled with groups built through ZDicomWaveformGroup and AddWaveformGroup.
// waveform_peers.py computes the same samples and checks what pydicom,
// dcmdump and dciodvfy make of the files.
//   waveform_writer ecg12|general-ecg|voice OUT.dcm STUDY-UID SERIES-UID INSTANCE-UID
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The samples waveform_peers.py expects: an ECG-like beat every 0.8 s at
// 500 Hz (an R wave of 400 steps, a T wave of 120), its sign and offset by lead.
int32_t EcgSample(uint32_t channel, uint32_t s, uint32_t beatLength) {
  // The sample's position within the current beat.
  const int32_t beat = static_cast<int32_t>(s % beatLength);
  int32_t v = 0;
  // R wave: the value rises by 50 a sample to 350 at sample 7, peaks at 400 at sample 8, then
  // falls back to 50 at sample 15.
  if (beat < 8) {
    v = beat * 50;
  } else if (beat < 16) {
    v = (16 - beat) * 50;
  } else if (beat >= 120 && beat < 200) {
    v = (40 - std::abs(beat - 160)) * 3;
  }
  // Channels 2, 5, 8 and 11 are inverted.
  if (channel % 3 == 2) v = -v;
  // The offset runs from -30 for channel 0 to +25 for channel 11.
  return v + (static_cast<int32_t>(channel) - 6) * 5;
}

// The struct keeps the given pointers. Other fields are zero.
DICOMCODESEQUENCEITEM Code(const char* value, const char* scheme, const char* meaning) {
  DICOMCODESEQUENCEITEM c{};
  c.size = sizeof c;
  c.codeValue = value;
  c.codingSchemeDesignator = scheme;
  c.codeMeaning = meaning;
  return c;
}

const DICOMIOD* FindClass(const char* name) {
  // Linear scan by exact name. Returns nullptr when no class matches.
  for (DICOMIOD* c = ZDicomIOD::GetFirst(nullptr, true); c != nullptr; c = ZDicomIOD::GetNext(c, true)) {
    if (c->name != nullptr && std::strcmp(c->name, name) == 0) return c;
  }
  return nullptr;
}

void SetText(ZDicomDS& ds, uint32_t tag, const char* text) {
  // The length comes from strlen, so no terminator is stored.
  ds.FindSetValue(nullptr, tag, text, static_cast<uint32_t>(std::strlen(text)), VALUE_TYPE_CHAR);
}

// The twelve leads of CID 3001 by their SCPECG codes.
struct Lead {
  const char* code;
  const char* meaning;
};
// Indexed by channel number, so a group has at most 12 leads. ecg12 uses all twelve and
// general-ecg uses the first three.
constexpr Lead kLeads[12] = {
    {"5.6.3-9-1", "Lead I (Einthoven)"}, {"5.6.3-9-2", "Lead II"},  {"5.6.3-9-61", "Lead III"},
    {"5.6.3-9-62", "Lead aVR"},          {"5.6.3-9-63", "Lead aVL"}, {"5.6.3-9-64", "Lead aVF"},
    {"5.6.3-9-3", "Lead V1"},            {"5.6.3-9-4", "Lead V2"},   {"5.6.3-9-5", "Lead V3"},
    {"5.6.3-9-6", "Lead V4"},            {"5.6.3-9-7", "Lead V5"},   {"5.6.3-9-8", "Lead V6"},
};

// An SS group of `channels` leads, `samples` long at `hz`, 2.5 uV a step,
// filtered 0.05 to 150 Hz, with one annotation of every lead and one of lead 2.
bool EcgGroup(ZDicomWaveformGroup& g, const char* label, uint32_t channels, uint32_t samples, double hz,
              uint32_t beatLength, uint16_t originality) {
  g.SetSampleInterpretation(WAVEFORM_SS);
  g.SetSamplingFrequency(hz);
  g.SetWaveformOriginality(originality);
  if (!g.SetMultiplexGroupLabel(label)) return false;
  for (uint32_t c = 0; c < channels; ++c) {
    // All channels must exist before the sample count is set and before GetChannel(c) is used
    // below.
    if (g.AddChannel(0xFFFFFFFF) == nullptr) return false;
  }
  if (!g.SetNumberOfSamplesPerChannel(samples)) return false;
  const DICOMCODESEQUENCEITEM uv = Code("uV", "UCUM", "microvolt");
  // One buffer is reused for every channel.
  std::vector<uint32_t> values(samples);
  for (uint32_t c = 0; c < channels; ++c) {
    ZDicomWaveformChannel* ch = g.GetChannel(c);
    // Negative samples are passed as their 32-bit pattern.
    for (uint32_t s = 0; s < samples; ++s) values[s] = static_cast<uint32_t>(EcgSample(c, s, beatLength));
    // The call returns how many samples were stored, and anything short fails the group.
    if (ch->SetChannelSamples32(values.data(), samples) != samples) return false;
    DICOMCODESEQUENCEITEM source = Code(kLeads[c].code, "SCPECG", kLeads[c].meaning);
    source.codingSchemeVersion = "1.3";
    if (ch->SetChannelSource(&source) != DICOM_SUCCESS) return false;
    if (ch->SetChannelSensitivity(1, 2.5, &uv, 1.0, 0.0) != DICOM_SUCCESS) return false;
    ch->SetChannelStatus(WAVEFORM_STATUS_OK);
    // Channel numbers are 1-based.
    ch->SetChannelNumber(1, static_cast<int32_t>(c + 1));
    ch->SetFilterLowFrequency(1, 0.05);
    ch->SetFilterHighFrequency(1, 150);
    ch->SetNotchFilterFrequency(1, 50);
  }
  DICOMWAVEFORMANNOTATION note{};
  note.size = sizeof note;
  note.unformattedTextValue = "SINUS RHYTHM";
  if (g.AddAnnotation(&note) != DICOM_SUCCESS) return false;
  const DICOMCODESEQUENCEITEM rate = Code("8867-4", "LN", "Heart rate");
  const DICOMCODESEQUENCEITEM perMinute = Code("/min", "UCUM", "per minute");
  // 60 x 500 / 400 = 75 for ecg12 and 60 x 250 / 200 = 75 for the rhythm group. The median beat
  // gives 60 x 250 / 300 = 50.
  double bpm = 60.0 * hz / beatLength;
  // Positions 1 and samples, 1-based, span the whole group.
  uint32_t positions[2] = {1, samples};
  DICOMWAVEFORMANNOTATION measured{};
  measured.size = sizeof measured;
  measured.codedName = const_cast<DICOMCODESEQUENCEITEM*>(&rate);
  measured.numericValue = &bpm;
  measured.numericValueCount = 1;
  measured.measurementUnits = const_cast<DICOMCODESEQUENCEITEM*>(&perMinute);
  measured.temporalRangeType = WAVEFORM_RANGE_SEGMENT;
  measured.referencedSamplePositions = positions;
  measured.referencedCount = 2;
  // The heart-rate annotation goes on channel index 1. A one-channel group skips it and still
  // succeeds.
  return channels < 2 || g.GetChannel(1)->AddAnnotation(&measured) == DICOM_SUCCESS;
}

bool VoiceGroup(ZDicomWaveformGroup& g) {
  g.SetSampleInterpretation(WAVEFORM_MB);
  g.SetSamplingFrequency(8000);
  // 4000 samples at 8000 Hz make half a second.
  if (g.AddChannel(0) == nullptr || !g.SetNumberOfSamplesPerChannel(4000)) return false;
  std::vector<uint8_t> bytes(4000);
  // A ramp rising by 7 that wraps modulo 256.
  for (uint32_t s = 0; s < bytes.size(); ++s) bytes[s] = static_cast<uint8_t>((s * 7 + 50) % 256);
  const DICOMCODESEQUENCEITEM voice = Code("109110", "DCM", "Voice");
  return g.GetChannel(0)->SetChannelSamples8(bytes.data(), 4000) == 4000 &&
         g.GetChannel(0)->SetChannelSource(&voice) == DICOM_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: waveform_writer ecg12|general-ecg|voice OUT.dcm STUDY SERIES INSTANCE\n");
    return 2;
  }
  const std::string kind = argv[1];
  // Any other kind gives nullptr and exits 2.
  const char* className = kind == "ecg12" ? "12-Lead ECG" : kind == "general-ecg" ? "General ECG"
                          : kind == "voice"                ? "Basic Voice Audio" : nullptr;
  const DICOMIOD* iod = className != nullptr ? FindClass(className) : nullptr;
  if (iod == nullptr) {
    std::fprintf(stderr, "no class for %s\n", argv[1]);
    return 2;
  }
  ZDicomDS ds(nullptr);
  // Status codes from here on chain through rc, and each later step runs only while it is
  // DICOM_SUCCESS.
  uint16_t rc = ds.InitDS(iod->code, DS_MANDATORY_ELEMENTS_ONLY);
  // The template's empty group and annotation make way for ours.
  while (rc == DICOM_SUCCESS && ds.GetWaveformGroupCount() != 0) rc = ds.DeleteWaveformGroup(0, 0);
  // Element 0x0040B020 is removed whole.
  if (DICOMELEMENT* e = ds.FindFirstElement(nullptr, 0x0040B020, true)) ds.DeleteElement(e);
  // Element 0x00400555 is kept, but all of its items are deleted.
  if (DICOMELEMENT* e = ds.FindFirstElement(nullptr, 0x00400555, true)) {
    while (DICOMELEMENT* item = ds.GetChildElement(e, true)) ds.DeleteElement(item);
  }
  // Only general-ecg has two groups.
  std::vector<ZDicomWaveformGroup> groups(kind == "general-ecg" ? 2 : 1);
  bool built = true;
  if (kind == "ecg12") {
    // 5000 samples at 500 Hz make 10 s, with a beat every 400 samples (0.8 s).
    built = EcgGroup(groups[0], "RHYTHM", 12, 5000, 500, 400, WAVEFORM_ORIGINAL);
  } else if (kind == "general-ecg") {
    // The rhythm group holds 10 s at 250 Hz with 200-sample beats. The median-beat group's beat
    // length equals its 300 samples, so it holds exactly one beat.
    built = EcgGroup(groups[0], "RHYTHM", 3, 2500, 250, 200, WAVEFORM_ORIGINAL) &&
            EcgGroup(groups[1], "MEDIAN BEAT", 3, 300, 250, 300, WAVEFORM_DERIVED);
  } else {
    built = VoiceGroup(groups[0]);
  }
  if (!built) {
    std::fprintf(stderr, "building the groups failed\n");
    return 1;
  }
  for (ZDicomWaveformGroup& g : groups) {
    // Groups are added in order, and none are added after the first failure.
    if (rc == DICOM_SUCCESS) rc = ds.AddWaveformGroup(&g, 0, 0xFFFFFFFF);
  }
  if (rc != DICOM_SUCCESS) {
    std::fprintf(stderr, "adding the groups: %u\n", rc);
    return 1;
  }
  SetText(ds, 0x0020000D, argv[3]);
  SetText(ds, 0x0020000E, argv[4]);
  SetText(ds, 0x00080018, argv[5]);
  // Element 0x00020003 repeats the instance UID given for 0x00080018.
  SetText(ds, 0x00020003, argv[5]);
  static const uint8_t kMetaVersion[2] = {0x00, 0x01};
  DICOMELEMENT* version = ds.FindFirstElement(nullptr, 0x00020001, true);
  // Inserted at index 0 only when the template lacks it.
  if (version == nullptr) version = ds.InsertElement(nullptr, false, 0x00020001, VR_OB, false, 0);
  if (version != nullptr) ds.SetBinaryValue(version, kMetaVersion, sizeof kMetaVersion);
  // A fixed value, so the files come out the same on every run.
  SetText(ds, 0x00020012, "2.25.235974448948169848578612795354399056390");
  SetText(ds, 0x00080060, kind == "voice" ? "AU" : "ECG");
  SetText(ds, 0x00200013, "1");
  // Fixed date and time values keep the output repeatable between runs.
  SetText(ds, 0x00080023, "20240102");
  SetText(ds, 0x00080033, "101500");
  SetText(ds, 0x0008002A, "20240102101500");
  rc = ds.SaveDS(argv[2], 0);
  if (rc != DICOM_SUCCESS) {
    std::fprintf(stderr, "save: %u\n", rc);
    return 1;
  }
  return 0;
}
