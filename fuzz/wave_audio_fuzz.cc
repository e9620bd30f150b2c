// LoadAudioMemory over arbitrary bytes: a refusal leaves the group empty, a
// success holds one or two channels of bytes no longer than the data present,
// and saving them gives a file that loads to the same samples.
#include <zdicom/errors.h>
#include <zdicom/waveform.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  ZDicomWaveformGroup g;
  const uint16_t rc = g.LoadAudioMemory(data, static_cast<uint32_t>(size), 0);
  if (rc != DICOM_SUCCESS) {
    if (g.GetNumberOfChannels() != 0) std::abort();
    return 0;
  }
  const uint32_t channels = g.GetNumberOfChannels();
  const uint32_t n = g.GetNumberOfSamplesPerChannel();
  if (channels < 1 || channels > 2 || uint64_t{n} * channels > size) std::abort();
  for (uint32_t c = 0; c < channels; ++c) {
    uint32_t count = 0;
    const int32_t* s = g.GetChannel(c)->GetChannelSamples(&count);
    if (count != n || s == nullptr) std::abort();
    for (uint32_t i = 0; i < count; ++i) {
      if (s[i] < 0 || s[i] > 255) std::abort();
    }
  }
  std::string path = (std::filesystem::temp_directory_path() / "zdicom-wave-fuzzXXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) return 0;
  close(fd);
  if (g.SaveAudio(path.c_str(), 0) != DICOM_SUCCESS) std::abort();
  ZDicomWaveformGroup back;
  if (back.LoadAudio(path.c_str(), 0) != DICOM_SUCCESS || back.GetNumberOfChannels() != channels ||
      back.GetNumberOfSamplesPerChannel() != n) {
    std::abort();
  }
  for (uint32_t c = 0; c < channels; ++c) {
    const int32_t* a = g.GetChannel(c)->GetChannelSamples(nullptr);
    const int32_t* b = back.GetChannel(c)->GetChannelSamples(nullptr);
    for (uint32_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) std::abort();
    }
  }
  std::remove(path.c_str());
  return 0;
}
