// j2k_encode_frames: encodes native frames with our JPEG 2000 encoder for
// j2k_encode_peers.py to wrap in DICOM files and hand to GDCM.
//
//   j2k_encode_frames lossless|lossy IN OUT ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED SIGNED PLANAR FRAMES
//                     TRANSFORM RATIO
//
// IN holds FRAMES native frames one after another; OUT receives their
// codestreams, each preceded by its length as 4 bytes little endian. Lossy
// frames are sized by RATIO (compression control 1); TRANSFORM 1 asks for
// the colour transform. Prints one line per frame: "frame N STATUS BYTES
// MICROSECONDS", and exits 2 when the files cannot be read or written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/j2k_options.h"
#include "kernel/filters/codec.h"
#include "kernel/filters/j2k/j2k_encode.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc != 14 || (mode != "lossless" && mode != "lossy")) {
    std::fprintf(stderr,
                 "usage: j2k_encode_frames lossless|lossy IN OUT ROWS COLUMNS SAMPLES BITS_ALLOCATED BITS_STORED "
                 "SIGNED PLANAR FRAMES TRANSFORM RATIO\n");
    return 2;
  }
  zd::codec::FrameLayout layout;
  layout.rows = static_cast<uint32_t>(std::atoi(argv[4]));
  layout.columns = static_cast<uint32_t>(std::atoi(argv[5]));
  layout.samplesPerPixel = static_cast<uint16_t>(std::atoi(argv[6]));
  layout.bitsAllocated = static_cast<uint16_t>(std::atoi(argv[7]));
  layout.bitsStored = static_cast<uint16_t>(std::atoi(argv[8]));
  layout.isSigned = std::atoi(argv[9]) != 0;
  layout.planar = std::atoi(argv[10]) != 0;
  const uint32_t frames = static_cast<uint32_t>(std::atoi(argv[11]));
  const bool transform = std::atoi(argv[12]) != 0;
  FILEJ2KOPTIONS options = zd::imaging::DefaultJ2kOptions();
  options.compressionControl = J2K_CONTROL_RATIO;
  options.ratio = static_cast<float>(std::atof(argv[13]));

  FILE* in = std::fopen(argv[2], "rb");
  FILE* out = std::fopen(argv[3], "wb");
  if (!in || !out) return 2;
  std::vector<uint8_t> native(zd::codec::NativeFrameBytes(layout)), stream;
  int rc = 0;
  for (uint32_t n = 0; n < frames; ++n) {
    if (std::fread(native.data(), 1, native.size(), in) != native.size()) {
      rc = 2;
      break;
    }
    zd::codec::J2kEncodeInfo info;
    const auto start = std::chrono::steady_clock::now();
    const zd::codec::CodecStatus status =
        zd::codec::EncodeJ2k(native, layout, options, mode == "lossless", 0, transform, &stream, &info);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("frame %u %s %zu %lld %s\n", n, status == zd::codec::CodecStatus::kOk ? "ok" : "failed",
                stream.size(), static_cast<long long>(micros), info.message);
    const uint8_t length[4] = {static_cast<uint8_t>(stream.size()), static_cast<uint8_t>(stream.size() >> 8),
                               static_cast<uint8_t>(stream.size() >> 16), static_cast<uint8_t>(stream.size() >> 24)};
    std::fwrite(length, 1, 4, out);
    std::fwrite(stream.data(), 1, stream.size(), out);
  }
  std::fclose(in);
  if (std::fclose(out) != 0) rc = 2;
  return rc;
}
