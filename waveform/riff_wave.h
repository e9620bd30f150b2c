// Our RIFF/WAVE reader and writer: the chunks of a WAVE file in memory,
// checked against the bytes present, and a WAVE file written from 8-bit
// interleaved samples.
#ifndef ZDICOM_WAVEFORM_RIFF_WAVE_H
#define ZDICOM_WAVEFORM_RIFF_WAVE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zd::waveform {

struct WaveFormat {
  uint16_t formatTag = 0;  // 1 PCM, 6 A-law, 7 mu-law (from the subformat of an extensible file)
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint16_t bitsPerSample = 0;
  const uint8_t* data = nullptr;  // the "data" chunk, inside the parsed bytes
  size_t dataSize = 0;
};

// DICOM_SUCCESS, or DICOM_ERROR_READ for anything that is not a RIFF WAVE
// with a "fmt " chunk followed by a non-empty "data" chunk whose sizes fit
// the bytes present.
uint16_t ParseWave(const uint8_t* bytes, size_t size, WaveFormat* out);

// A complete file: RIFF WAVE, an 18-byte "fmt " chunk of 8-bit samples and
// the "data" chunk (padded to an even length).
std::vector<uint8_t> BuildWave(uint16_t formatTag, uint16_t channels, uint32_t samplesPerSecond,
                               const std::vector<uint8_t>& samples);

}  // namespace zd::waveform

#endif
