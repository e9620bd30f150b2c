// ZDicomWaveformGroup: voice audio loaded from and saved to WAVE files
// through our own RIFF/WAVE reader and writer.
#include <zdicom/errors.h>
#include <zdicom/waveform.h>

#include <cstdio>
#include <new>
#include <vector>

#include "waveform/riff_wave.h"

namespace {

// WAVE format tags matched against the fmt chunk on load and written back on save; any other tag
// is refused on load with DICOM_ERROR_FORMAT.
constexpr uint16_t kPcm = 1;
constexpr uint16_t kALaw = 6;
constexpr uint16_t kMuLaw = 7;

}  // namespace

// Replaces the group's contents with a WAVE image already in memory. Each file channel becomes one
// group channel of 8-bit samples, but a channel count other than 2 is read as a single channel.
// The flags argument is not used.
uint16_t ZDicomWaveformGroup::LoadAudioMemory(const uint8_t* bytes, uint32_t length, uint16_t /*flags*/) {
  if (bytes == nullptr) return DICOM_ERROR_PARAMETER;
  // Reset runs before parsing, so a parse failure or unsupported format leaves an empty group
  // rather than the old contents.
  Reset();
  zd::waveform::WaveFormat f;
  if (const uint16_t rc = zd::waveform::ParseWave(bytes, length, &f); rc != DICOM_SUCCESS) return rc;
  uint16_t interpretation;
  switch (f.formatTag) {
    case kPcm:
      // Only 8- and 16-bit PCM is taken, and both are stored as UB because 16-bit samples are
      // reduced to one byte below.
      if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return DICOM_ERROR_READ;
      interpretation = WAVEFORM_UB;
      break;
    case kALaw:
      interpretation = WAVEFORM_AB;
      break;
    case kMuLaw:
      interpretation = WAVEFORM_MB;
      break;
    default:
      return DICOM_ERROR_FORMAT;
  }
  // Companded samples are bytes whatever the header says.
  const uint32_t bytesPerSample = f.formatTag == kPcm && f.bitsPerSample == 16 ? 2 : 1;
  const size_t total = f.dataSize / bytesPerSample;  // bounded by the bytes present
  // Example: a 1001-byte stereo 16-bit data chunk gives total 500 and perChannel 250, and the
  // trailing odd byte is dropped.
  const uint32_t channels = f.channels == 2 ? 2 : 1;
  const size_t perChannel = total / channels;
  // Zero is refused, and the count must fit the 32-bit per-channel count the group stores.
  if (perChannel == 0 || perChannel > 0xFFFFFFFFu) return DICOM_ERROR_READ;
  try {
    std::vector<uint8_t> samples(perChannel);
    // The group has no channels yet, so SetSampleInterpretation only records the code and never
    // attempts a sample conversion.
    SetSampleInterpretation(interpretation);
    for (uint32_t c = 0; c < channels; ++c) {
      if (AddChannel(c) == nullptr) throw std::bad_alloc();
    }
    // Channels were added while the count was 0, so they have no buffers yet; this call gives
    // every channel a zeroed buffer at once.
    if (!SetNumberOfSamplesPerChannel(static_cast<uint32_t>(perChannel))) throw std::bad_alloc();
    for (uint32_t c = 0; c < channels; ++c) {
      for (size_t s = 0; s < perChannel; ++s) {
        // Frames are interleaved, so sample s of channel c sits in frame s, slot c. A 16-bit
        // little-endian word is shifted to unsigned and its high byte kept: -32768 becomes 0, 0
        // becomes 128 and 32767 becomes 255.
        const uint8_t* p = f.data + (s * channels + c) * bytesPerSample;
        // 16-bit PCM keeps its high byte, offset to unsigned.
        samples[s] = bytesPerSample == 2 ? static_cast<uint8_t>((static_cast<int16_t>(p[0] | p[1] << 8) + 32768) >> 8)
                                         : p[0];
      }
      GetChannel(c)->SetChannelSamples8(samples.data(), static_cast<uint32_t>(perChannel));
    }
  } catch (const std::bad_alloc&) {
    // The partly built group is cleared, so a memory failure never leaves channels without
    // samples.
    Reset();
    return DICOM_ERROR_MEMORY;
  }
  samplingFrequency_ = f.samplesPerSecond;
  // Each of these calls passes present = 0, so the attribute is removed rather than stored as
  // zero.
  SetMultiplexGroupTimeOffset(0, 0);
  SetTriggerTimeOffset(0, 0);
  SetTriggerSamplePosition(0, 0);
  SetWaveformPaddingValue(0, 0);
  originality_ = WAVEFORM_ORIGINAL;
  return DICOM_SUCCESS;
}

// Reads the whole file in 64 KiB pieces and hands the bytes to LoadAudioMemory, passing flags
// through.
uint16_t ZDicomWaveformGroup::LoadAudio(const char* path, uint16_t flags) {
  if (path == nullptr) return DICOM_ERROR_PARAMETER;
  Reset();
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return DICOM_ERROR_OPEN;
  std::vector<uint8_t> bytes;
  uint16_t rc = DICOM_SUCCESS;
  try {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) != 0) {
      // Files of 4 GiB or more are refused because LoadAudioMemory takes a 32-bit length.
      if (bytes.size() + n > 0xFFFFFFFFu) {
        rc = DICOM_ERROR_READ;
        break;
      }
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // fread returns 0 both at end of file and on an error, so ferror tells the two apart after the
    // loop.
    if (std::ferror(file)) rc = DICOM_ERROR_READ;
  } catch (const std::bad_alloc&) {
    rc = DICOM_ERROR_MEMORY;
  }
  std::fclose(file);
  if (rc != DICOM_SUCCESS) return rc;
  return LoadAudioMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), flags);
}

// Writes the group as an 8-bit WAVE file with one byte per sample and channels interleaved. UB, AB
// and MB choose the format tag, and any other interpretation is refused with
// DICOM_ERROR_PARAMETER. Only one or two channels can be written, and flags is not used.
uint16_t ZDicomWaveformGroup::SaveAudio(const char* path, uint16_t /*flags*/) {
  if (path == nullptr) return DICOM_ERROR_PARAMETER;
  const uint32_t channels = GetNumberOfChannels();
  uint16_t tag;
  switch (sampleInterpretation_) {
    case WAVEFORM_UB:
      tag = kPcm;
      break;
    case WAVEFORM_AB:
      tag = kALaw;
      break;
    case WAVEFORM_MB:
      tag = kMuLaw;
      break;
    default:
      return DICOM_ERROR_PARAMETER;
  }
  if (channels != 1 && channels != 2) return DICOM_ERROR_PARAMETER;
  std::vector<uint8_t> file;
  try {
    std::vector<uint8_t> samples(size_t{samplesPerChannel_} * channels);
    for (uint32_t c = 0; c < channels; ++c) {
      // A channel without a sample buffer leaves its slots at zero, and the cast below keeps only
      // the low byte of each stored sample.
      const int32_t* p = GetChannel(c)->GetChannelSamples(nullptr);
      for (uint32_t s = 0; s < samplesPerChannel_ && p != nullptr; ++s) {
        samples[size_t{s} * channels + c] = static_cast<uint8_t>(p[s]);
      }
    }
    const double hz = samplingFrequency_;
    // Negative, NaN or too-large rates are written as 0, and fractional rates are truncated, so
    // 8000.9 Hz becomes 8000.
    const uint32_t rate = hz >= 0 && hz < 4294967296.0 ? static_cast<uint32_t>(hz) : 0;
    file = zd::waveform::BuildWave(tag, static_cast<uint16_t>(channels), rate, samples);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  // The file is opened only after the whole image is built, so a memory failure never creates or
  // truncates the file.
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return DICOM_ERROR_OPEN;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  const bool closed = std::fclose(out) == 0;
  // Both the write and the close must succeed for DICOM_SUCCESS.
  return written && closed ? DICOM_SUCCESS : DICOM_ERROR_FILE;
}
