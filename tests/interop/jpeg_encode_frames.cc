// jpeg_encode_frames: encodes one native frame with our JPEG encoders, for
// jpeg_encode_peers.py to wrap in a DICOM file and hand to DCMTK and GDCM.
//
//   jpeg_encode_frames IN OUT ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED SIGNED PLANAR
//                      lossless PREDICTOR POINT_TRANSFORM | dct|turbo QUALITY gray|rgb|ybr|ybr422 [REPEAT]
//
// IN holds the frame's native little-endian samples, OUT receives the JPEG
// stream. With REPEAT the frame is encoded that many times and the speed is
// printed as "MB/s X" (samples' bytes per second). Exits 1 when the encoder
// refuses, printing its status, and 2 on bad arguments or files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_encode.h"

namespace {

using zd::codec::CodecStatus;
using zd::codec::JpegEncodeColour;

bool ColourOf(const std::string& s, JpegEncodeColour* c) {
  if (s == "gray") *c = JpegEncodeColour::kGray;
  else if (s == "rgb") *c = JpegEncodeColour::kRgb;
  else if (s == "ybr") *c = JpegEncodeColour::kYbrFull;
  else if (s == "ybr422") *c = JpegEncodeColour::kYbrFull422;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 13 && argc != 14) {
    std::fprintf(stderr, "usage: jpeg_encode_frames IN OUT ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED "
                         "SIGNED PLANAR MODE P1 P2 [REPEAT]\n");
    return 2;
  }
  zd::codec::FrameLayout layout;
  layout.rows = static_cast<uint32_t>(std::atoi(argv[3]));
  layout.columns = static_cast<uint32_t>(std::atoi(argv[4]));
  layout.samplesPerPixel = static_cast<uint16_t>(std::atoi(argv[5]));
  layout.bitsAllocated = static_cast<uint16_t>(std::atoi(argv[6]));
  layout.bitsStored = static_cast<uint16_t>(std::atoi(argv[7]));
  layout.isSigned = std::atoi(argv[8]) != 0;
  layout.planar = std::atoi(argv[9]) != 0;
  const std::string mode = argv[10];
  const int p1 = std::atoi(argv[11]);
  JpegEncodeColour colour = JpegEncodeColour::kGray;
  if (mode != "lossless" && !ColourOf(argv[12], &colour)) return 2;
  const int repeat = argc == 14 ? std::max(1, std::atoi(argv[13])) : 1;

  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return 2;
  const std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> stream;
  CodecStatus status = CodecStatus::kOk;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat && status == CodecStatus::kOk; ++i) {
    if (mode == "lossless")
      status = zd::codec::EncodeJpegLossless(frame, layout, p1, std::atoi(argv[12]), &stream);
    else if (mode == "dct")
      status = zd::codec::EncodeJpegDct(frame, layout, p1, colour, &stream);
    else if (mode == "turbo")
      status = zd::codec::EncodeJpegTurbo(frame, layout, p1, colour, &stream);
    else
      return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != CodecStatus::kOk) {
    std::printf("status %s\n", zd::codec::CodecStatusText(status));
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  if (!out) return 2;
  std::printf("bytes %zu\n", stream.size());
  if (argc == 14) std::printf("MB/s %.1f\n", frame.size() * double(repeat) / seconds / 1e6);
  return 0;
}
