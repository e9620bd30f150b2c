// WAVE audio into groups and back: formats, channel layouts, and files that
// lie about their sizes or their chunk order.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/temp_paths.h"

namespace {

// Each call returns a new temporary path, and the caller removes the file.
std::string TempFile() {
  return zd::test::MakeTempFile("zdicom-audio");
}

// Writes little-endian, low byte first, as RIFF uses. Put32 is two Put16 calls, so 0x12345678
// becomes 78 56 34 12.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void Id(std::vector<uint8_t>& v, const char* s) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(s[i]));
}

// Builds a fmt chunk. The byte rate and block align are derived, so 8000 Hz, 2 channels and 16
// bits give 32000 and 4. A size above 16 appends zeros. A size below 16 still writes all 16 bytes
// of fields, so the "fmt too short" chunk declares 14 but carries 16.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t size = 16) {
  std::vector<uint8_t> c;
  Id(c, "fmt ");
  Put32(c, size);
  Put16(c, tag);
  Put16(c, channels);
  Put32(c, rate);
  Put32(c, rate * channels * bits / 8);
  Put16(c, static_cast<uint16_t>(channels * bits / 8));
  Put16(c, bits);
  for (uint32_t i = 16; i < size; ++i) c.push_back(0);
  return c;
}

// The 0xFFFFFFFF default writes the real length. Any other claimed value is written as-is, even if
// it disagrees with the bytes. No pad byte is added for an odd length.
std::vector<uint8_t> Data(const std::vector<uint8_t>& bytes, uint32_t claimed = 0xFFFFFFFF) {
  std::vector<uint8_t> c;
  Id(c, "data");
  Put32(c, claimed != 0xFFFFFFFF ? claimed : static_cast<uint32_t>(bytes.size()));
  c.insert(c.end(), bytes.begin(), bytes.end());
  return c;
}

std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> body;
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  std::vector<uint8_t> v;
  Id(v, "RIFF");
  // The RIFF size counts "WAVE" plus the chunks, which is the file length minus 8.
  Put32(v, static_cast<uint32_t>(body.size() + 4));
  Id(v, "WAVE");
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

std::vector<int32_t> Samples(ZDicomWaveformGroup& g, uint32_t c) {
  uint32_t n = 0;
  // The channel is not null-checked, so c must name an existing channel.
  const int32_t* p = g.GetChannel(c)->GetChannelSamples(&n);
  return std::vector<int32_t>(p, p + n);
}

TEST(Audio, FormatsAndChannelLayoutsLoad) {
  ZDicomWaveformGroup g;
  // 16-bit stereo: two UB channels of the offset high bytes.
  const std::vector<uint8_t> pcm16 = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x34, 0x12};
  std::vector<uint8_t> file = Riff({Fmt(1, 2, 8000, 16), Data(pcm16)});
  ASSERT_EQ(g.LoadAudioMemory(file.data(), static_cast<uint32_t>(file.size()), 0), DICOM_SUCCESS);
  ASSERT_EQ(g.GetNumberOfChannels(), 2u);
  EXPECT_EQ(g.GetSampleInterpretation(), WAVEFORM_UB);
  EXPECT_EQ(g.GetSamplingFrequency(), 8000.0);
  // The left samples 0x8000 and 0x0000 have high bytes 0x80 and 0x00. Flipping the top bit gives
  // 0x00 and 0x80.
  EXPECT_EQ(Samples(g, 0), (std::vector<int32_t>{0x00, 0x80}));
  // The right samples 0x7FFF and 0x1234 have high bytes 0x7F and 0x12, which become 0xFF and 0x92.
  EXPECT_EQ(Samples(g, 1), (std::vector<int32_t>{0xFF, 0x92}));

  struct Case {
    uint16_t tag, channels, bits;
    uint16_t interpretation;
    uint32_t expectedChannels;
  } const cases[] = {{1, 1, 8, WAVEFORM_UB, 1}, {6, 1, 8, WAVEFORM_AB, 1}, {7, 2, 8, WAVEFORM_MB, 2},
                     {7, 3, 8, WAVEFORM_MB, 1}};
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  for (const Case& c : cases) {
    // The trace shows the tag and channel count together, for example 703 for tag 7 with three
    // channels.
    SCOPED_TRACE(c.tag * 100 + c.channels);
    // An 18-byte fmt chunk checks that the two extra bytes are skipped before the data chunk.
    file = Riff({Fmt(c.tag, c.channels, 44100, c.bits, 18), Data(bytes)});
    ASSERT_EQ(g.LoadAudioMemory(file.data(), static_cast<uint32_t>(file.size()), 0), DICOM_SUCCESS);
    ASSERT_EQ(g.GetNumberOfChannels(), c.expectedChannels);
    EXPECT_EQ(g.GetSampleInterpretation(), c.interpretation);
    EXPECT_EQ(g.GetNumberOfSamplesPerChannel(), 6u / c.expectedChannels);
    if (c.expectedChannels == 2) {
      // Samples are interleaved, so channel 1 gets the second byte of each frame: 2, 4, 6.
      EXPECT_EQ(Samples(g, 1), (std::vector<int32_t>{2, 4, 6}));
    }
    if (c.expectedChannels == 1) {
      EXPECT_EQ(Samples(g, 0), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    }
  }
}

TEST(Audio, BadFilesAreRefusedWithCodes) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  std::vector<uint8_t> lyingRiff = Riff({Fmt(1, 1, 8000, 8), Data(bytes)});
  // Byte 4 is the lowest byte of the RIFF size, so this makes the header claim more than the file
  // holds.
  lyingRiff[4] = 0xFF;  // RIFF size past the end is only believed as far as the file goes
  std::vector<uint8_t> notWave = Riff({Fmt(1, 1, 8000, 8), Data(bytes)});
  // Byte 8 is the first letter of "WAVE".
  notWave[8] = 'X';
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint16_t code;
  } const cases[] = {
      {"data chunk claims more than is there", Riff({Fmt(1, 1, 8000, 8), Data(bytes, 0x7FFFFFF0)}), DICOM_ERROR_READ},
      {"data before fmt", Riff({Data(bytes), Fmt(1, 1, 8000, 8)}), DICOM_ERROR_READ},
      {"fmt too short", Riff({Fmt(1, 1, 8000, 8, 14), Data(bytes)}), DICOM_ERROR_READ},
      {"empty data", Riff({Fmt(1, 1, 8000, 8), Data({})}), DICOM_ERROR_READ},
      {"no data", Riff({Fmt(1, 1, 8000, 8)}), DICOM_ERROR_READ},
      {"12-bit PCM", Riff({Fmt(1, 1, 8000, 12), Data(bytes)}), DICOM_ERROR_READ},
      {"IEEE float", Riff({Fmt(3, 1, 8000, 32), Data(bytes)}), DICOM_ERROR_FORMAT},
      {"not WAVE", notWave, DICOM_ERROR_READ},
      {"truncated header", std::vector<uint8_t>(lyingRiff.begin(), lyingRiff.begin() + 10), DICOM_ERROR_READ},
      {"lying RIFF size", lyingRiff, DICOM_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomWaveformGroup g;
    g.AddChannel(0);
    EXPECT_EQ(g.LoadAudioMemory(c.file.data(), static_cast<uint32_t>(c.file.size()), 0), c.code);
    if (c.code != DICOM_SUCCESS) {
      EXPECT_EQ(g.GetNumberOfChannels(), 0u);
    }
  }
  ZDicomWaveformGroup g;
  // A null path is refused with a parameter error, while an unopenable file gives
  // DICOM_ERROR_OPEN.
  EXPECT_EQ(g.LoadAudio(nullptr, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(g.LoadAudio("no such file.wav", 0), DICOM_ERROR_OPEN);
}

TEST(Audio, SavedFilesLoadBackSampleForSample) {
  for (uint16_t interpretation : {WAVEFORM_UB, WAVEFORM_AB, WAVEFORM_MB}) {
    for (uint32_t channels : {1u, 2u}) {
      SCOPED_TRACE(interpretation * 10 + channels);
      ZDicomWaveformGroup g;
      g.SetSampleInterpretation(interpretation);
      for (uint32_t c = 0; c < channels; ++c) g.AddChannel(c);
      g.SetNumberOfSamplesPerChannel(5);  // odd: the data chunk is padded
      // Reading back 8000 shows the fractional rate is dropped, because the fmt chunk stores the
      // rate as an integer.
      g.SetSamplingFrequency(8000.9);
      for (uint32_t c = 0; c < channels; ++c) {
        // The values cover 0, the 127/128 boundary and 255 − c, so the two channels differ in
        // their last sample.
        const uint8_t s[5] = {0, 1, 127, 128, static_cast<uint8_t>(255 - c)};
        g.GetChannel(c)->SetChannelSamples8(s, 5);
      }
      const std::string path = TempFile();
      ASSERT_EQ(g.SaveAudio(path.c_str(), 0), DICOM_SUCCESS);
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The expected size is 46 bytes of headers plus one byte per sample, plus a pad byte when
      // the count is odd: 52 for one channel, 56 for two.
      EXPECT_EQ(file.size(), 46u + 5 * channels + (5 * channels) % 2);
      // Only the low two bytes of the RIFF size are checked. They must equal the file length minus
      // 8, pad byte included.
      EXPECT_EQ(file[4] | file[5] << 8, static_cast<int>(file.size() - 8));
      ZDicomWaveformGroup back;
      ASSERT_EQ(back.LoadAudio(path.c_str(), 0), DICOM_SUCCESS);
      // The file is removed before the remaining asserts, so a failed assert does not leave it
      // behind.
      std::remove(path.c_str());
      ASSERT_EQ(back.GetNumberOfChannels(), channels);
      EXPECT_EQ(back.GetSampleInterpretation(), interpretation);
      EXPECT_EQ(back.GetSamplingFrequency(), 8000.0);
      for (uint32_t c = 0; c < channels; ++c) EXPECT_EQ(Samples(back, c), Samples(g, c));
    }
  }
  ZDicomWaveformGroup three;
  three.SetSampleInterpretation(WAVEFORM_UB);
  for (uint32_t c = 0; c < 3; ++c) three.AddChannel(c);
  // Three channels are refused, and no file is created.
  EXPECT_EQ(three.SaveAudio("unused.wav", 0), DICOM_ERROR_PARAMETER);
  EXPECT_FALSE(std::filesystem::exists("unused.wav"));
  ZDicomWaveformGroup ss;
  ss.AddChannel(0);
  // A one-channel group with no interpretation set is refused as well.
  EXPECT_EQ(ss.SaveAudio("unused.wav", 0), DICOM_ERROR_PARAMETER);
}

}  // namespace
