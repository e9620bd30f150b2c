// Loading arbitrary bytes as a data set, with the load flags that change the
// reader's path, then reading every value back and describing every image
// (palettes, segmented ones included, and frames), decoding its first frame.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/kernel.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/image_info.h"

namespace {

class Probe : public ZDicomDS {
 public:
  Probe() : ZDicomDS(nullptr) {}
  void Images() {
    uint32_t bad = 0, good = 0;
    IsBadPixelData(&bad, &good);
    GetCountImage(nullptr);
    for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); e; e = GetNextElement(e, false, true)) {
      if (e->tag != 0x7FE00010) continue;
      IMAGEINFO info;
      GetInfoImage(e, &info, 0, true);
      FreeInfoImage(&info);
      DICOMIMAGE image;
      GetInfoImage(e, &image, 1);
      uint8_t frame[256];
      uint32_t size = sizeof frame;
      GetFrameBinaryData(e, 0, frame, &size);
      // The first frame decoded, as samples and into a bitmap with the LUTs.
      if (GetFrameSamples(e, 0, nullptr, &size, nullptr) == DICOM_SUCCESS && size <= (1u << 22)) {
        std::vector<uint8_t> samples(size);
        GetFrameSamples(e, 0, samples.data(), &size, nullptr);
        struct_ZARN_Bitmap bitmap;
        if (GetImage(e, &bitmap, sizeof bitmap, 0, 0, 0, 0xF, nullptr, nullptr) == DICOM_SUCCESS) {
          Z_KernelFreeBitmap(&bitmap);
        }
      }
    }
    // The LUT records and their data, into tables of the largest size.
    std::vector<uint16_t> table(65536);
    DICOMMLUTATTRIBS modality;
    GetModalityLUTAttributes(&modality, sizeof modality, 0);
    GetModalityLUTData(table.data(), 65536, 0);
    for (uint32_t colour = 0; colour < 3; ++colour) GetPaletteColorLUTData(table.data(), 65536, colour, 0);
    uint32_t count = 0;
    GetWindowCount(&count);
    DICOMWINDOWATTRIBS window;
    GetWindow(0, &window, sizeof window, 0);
    GetVOILUTCount(&count);
    DICOMVOILUTATTRIBS voi;
    GetVOILUT(0, &voi, sizeof voi, 0);
    GetVOILUTData(0, table.data(), 65536, 0);
  }
};

constexpr uint16_t kFlagSets[] = {
    0,
    DS_METAHEADER_PRESENT,
    DS_METAHEADER_ABSENT,
    DS_LITTLE_ENDIAN | DS_IMPLICIT_VR,
    DS_EXPLICIT_VR,
    DS_BIG_ENDIAN,
    DS_LOAD_CLOSE,
    DS_RECORD_ELEMENT_OFFSETS | DS_KEEP_PIXEL_DATA_INTACT,
};

void Walk(ZDicomDS& ds) {
  uint8_t buffer[512];
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e; e = ds.GetNextElement(e, false, true)) {
    if (e->length != UNDEFINED_LENGTH && e->length > 0) {
      ds.GetBinaryValue(e, buffer, 0, e->length < sizeof buffer ? e->length : sizeof buffer);
    }
    ds.GetElementOffset(e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (bytes.empty()) return 0;
  Probe ds;
  ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), kFlagSets[selector % 8]);
  Walk(ds);
  ds.Images();
  if (selector & 0x80) {
    // The stream form, as the network receiver uses it, judged partially.
    ZDicomFile stream;
    stream.SetMemoryBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    ds.LoadDS(&stream, kFlagSets[(selector >> 3) % 8], (selector & 0x40) != 0);
    Walk(ds);
    ds.ResetDS();
  }
  return 0;
}
