// ZDicomDS: the image description of a pixel data element, its frames and
// their raw bytes.
#include "imaging/image_info.h"

#include <zdicom/errors.h>
#include <zdicom/transfer_syntax.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dictionary/allocator.h"

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kIconImageSequence = 0x00880200;
constexpr uint32_t kDescriptors[3] = {0x00281101, 0x00281102, 0x00281103};
constexpr uint32_t kLutData[3] = {0x00281201, 0x00281202, 0x00281203};
constexpr uint32_t kSegmentedData[3] = {0x00281221, 0x00281222, 0x00281223};

struct Photometric {
  const char* text;
  uint32_t bpp;  // of the bitmap; 0: decided by samples (the YBR family)
};
// By code (PHOTOMETRIC_…).
constexpr Photometric kPhotometrics[] = {
    {"MONOCHROME1", 8}, {"MONOCHROME2", 8}, {"PALETTE COLOR", 8}, {"RGB", 24},     {"ARGB", 24},
    {"CMYK", 24},       {"YBR_FULL_422", 0}, {"YBR_FULL", 0},     {"YBR_RCT", 0}, {"YBR_ICT", 0},
};

// The element `tag` at the level of `level`, else its parent's and so on
// up: where FindGetValue finds the descriptors (an icon's LUTs are in its
// item).
DICOMELEMENT* FindAtLevelOrUp(ZDicomDS& ds, DICOMELEMENT* level, uint32_t tag) {
  for (DICOMELEMENT* at = level;; at = ds.GetParentElement(at)) {
    if (DICOMELEMENT* found = ds.FindFirstElement(at, tag, true)) return found;
    if (at == nullptr) return nullptr;
  }
}

// 8-bit entries read two to a word (the first in the low byte) spread to
// one a word, from the last down so that no word is read after it was
// written.
void SpreadByteEntries(uint16_t* data, uint32_t entries) {
  for (uint32_t i = entries; i-- > 0;) data[i] = static_cast<uint16_t>((data[i / 2] >> (i % 2 * 8)) & 0xFF);
}

}  // namespace

bool zd::imaging::IsJ2k(int32_t compression) {
  return compression == COMPRESSION_J2K_LOSSLESS || compression == COMPRESSION_J2K ||
         compression == COMPRESSION_HTJ2K_LOSSLESS || compression == COMPRESSION_HTJ2K_LOSSLESS_RPCL ||
         compression == COMPRESSION_HTJ2K;
}

bool zd::imaging::IsJpegLs(int32_t compression) {
  return compression == COMPRESSION_JPEGLS_LOSSLESS || compression == COMPRESSION_JPEGLS_NEAR_LOSSLESS;
}

const char* zd::imaging::PhotometricText(uint32_t code) {
  return code < sizeof kPhotometrics / sizeof kPhotometrics[0] ? kPhotometrics[code].text : nullptr;
}

namespace zd::imaging {

codec::FrameLayout LayoutOf(const IMAGEINFO& info) {
  codec::FrameLayout layout;
  layout.rows = info.rows;
  layout.columns = info.columns;
  layout.samplesPerPixel = static_cast<uint16_t>(info.samplesPerPixel);
  layout.bitsAllocated = static_cast<uint16_t>(info.bitsAllocated);
  layout.bitsStored = static_cast<uint16_t>(info.bitsStored);
  layout.isSigned = info.pixelRepresentation == 1;
  layout.planar = info.planarConfiguration == 1;
  return layout;
}

bool IsNative422(const IMAGEINFO& info) {
  return info.photometricCode == PHOTOMETRIC_YBR_FULL_422 && info.samplesPerPixel == 3 && info.columns % 2 == 0;
}

}  // namespace zd::imaging

uint32_t ZDicomDS::FindUShort(DICOMELEMENT* level, uint32_t tag, uint32_t* value) {
  uint16_t v = 0;
  if (FindGetValue(level, tag, &v, 0, 1, VALUE_TYPE_SHORT) != 1) return 0;
  *value = v;
  return 1;
}

void ZDicomDS::FreeInfoImage(IMAGEINFO* info) {
  if (info == nullptr) return;
  for (uint16_t*& data : info->lutData) {
    zd::alloc::Free(data);
    data = nullptr;
  }
}

// The palette descriptors (entries, first value, bits) and, when asked,
// the LUT data of the three colours.
uint16_t ZDicomDS::ReadPalette(DICOMELEMENT* level, IMAGEINFO* info, bool loadLutData) {
  for (int c = 0; c < 3; ++c) {
    uint16_t d[3] = {0, 0, 0};
    const uint32_t n = FindGetValue(level, kDescriptors[c], d, 0, 3, VALUE_TYPE_SHORT);
    if (n == 0) continue;
    info->lutEntries[c] = d[0] == 0 ? 65536 : d[0];  // 0 entries means 2^16
    info->lutFirst[c] = d[1];
    info->lutBits[c] = d[2];
  }
  info->paletteSize = std::max({info->lutEntries[0], info->lutEntries[1], info->lutEntries[2]});
  info->paletteFirst = 0;
  bool anyFirst = false;
  for (int c = 0; c < 3; ++c) {
    if (info->lutEntries[c] == 0) continue;
    info->paletteFirst = anyFirst ? std::min(info->paletteFirst, info->lutFirst[c]) : info->lutFirst[c];
    anyFirst = true;
  }
  if (!loadLutData) return DICOM_SUCCESS;

  bool segmented = false;
  for (int c = 0; c < 3; ++c) {
    const uint32_t entries = info->lutEntries[c];
    if (entries == 0) continue;
    info->lutData[c] = static_cast<uint16_t*>(zd::alloc::Allocate(entries, sizeof(uint16_t)));
    if (info->lutData[c] == nullptr) {
      FreeInfoImage(info);
      return DICOM_ERROR_MEMORY;
    }
    std::memset(info->lutData[c], 0, entries * sizeof(uint16_t));
    DICOMELEMENT* data = FindAtLevelOrUp(*this, level, kLutData[c]);
    if (data != nullptr && data->length != UNDEFINED_LENGTH) {
      // 8-bit entries are mostly packed two to a word: a table shorter than
      // its entries in words holds them so, one as long holds one a word.
      const bool packedBytes = info->lutBits[c] == 8 && data->length < uint64_t{entries} * 2;
      // A table longer than its descriptor is cut to it; a shorter one
      // leaves the rest 0.
      const uint32_t bytes = std::min<uint32_t>(data->length & ~1u, packedBytes ? (entries + 1) & ~1u : entries * 2);
      if (bytes != 0 && !GetFileBinaryValue(data, info->lutData[c], 0, bytes)) {
        FreeInfoImage(info);
        return DICOM_ERROR_IMAGE_ATTRIBUTES;
      }
      if (packedBytes) SpreadByteEntries(info->lutData[c], entries);
      continue;
    }
    DICOMELEMENT* packed = FindAtLevelOrUp(*this, level, kSegmentedData[c]);
    if (packed == nullptr || packed->length == UNDEFINED_LENGTH) continue;
    if (c == 0) segmented = true;
    if (segmented && (info->lutBits[0] != 16 || info->lutBits[1] != 16 || info->lutBits[2] != 16)) {
      FreeInfoImage(info);
      return DICOM_ERROR_IMAGE_ATTRIBUTES;
    }
    // The segments are read whole into a buffer of their own: their size
    // has nothing to do with the table's.
    std::vector<uint16_t> words(packed->length / 2);
    if ((!words.empty() && !GetFileBinaryValue(packed, words.data(), 0, static_cast<uint32_t>(words.size() * 2))) ||
        zd::imaging::DecodeSegmentedLut(words, std::span<uint16_t>(info->lutData[c], entries)) != DICOM_SUCCESS) {
      FreeInfoImage(info);
      return DICOM_ERROR_IMAGE_ATTRIBUTES;
    }
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::GetInfoImage(DICOMELEMENT* element, IMAGEINFO* info, uint32_t frame, bool loadLutData) {
  if (info == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  std::memset(info, 0, sizeof *info);
  info->viewPerspective = 1;
  GetTS(nullptr, &info->compression, nullptr);
  // Icons are native whatever the transfer syntax, unless their value is
  // itself encapsulated (some writers code them as the main image).
  if (element != nullptr && element->length != 0xFFFFFFFF) {
    DICOMELEMENT* item = GetParentElement(element);
    DICOMELEMENT* sequence = item != nullptr ? GetParentElement(item) : nullptr;
    if (sequence != nullptr && sequence->tag == kIconImageSequence) info->compression = COMPRESSION_NONE;
  }
  // The attributes that describe a pixel data element stand beside it.
  DICOMELEMENT* level = element;

  if (!FindUShort(level, 0x00280010, &info->rows) || !FindUShort(level, 0x00280011, &info->columns)) {
    return DICOM_ERROR_IMAGE_ATTRIBUTES;
  }
  uint16_t rc = ReadPalette(level, info, loadLutData);
  if (rc != DICOM_SUCCESS) return rc;

  FindUShort(level, 0x00280100, &info->bitsAllocated);
  FindUShort(level, 0x00280101, &info->bitsStored);
  FindUShort(level, 0x00280102, &info->highBit);
  FindUShort(level, 0x00280103, &info->pixelRepresentation);
  const auto range = [&](uint32_t tag, uint32_t fallback, int32_t* value, uint32_t* present) {
    uint32_t v = 0;
    if (!FindUShort(level, tag, &v) && !FindUShort(level, fallback, &v)) return;
    *value = info->pixelRepresentation == 1 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
    *present = 1;
  };
  range(0x00280106, 0x00280104, &info->smallest, &info->smallestPresent);
  range(0x00280107, 0x00280105, &info->largest, &info->largestPresent);

  if (!FindUShort(level, 0x00280002, &info->samplesPerPixel) || info->samplesPerPixel == 0) info->samplesPerPixel = 1;
  if (info->samplesPerPixel > 1) FindUShort(level, 0x00280006, &info->planarConfiguration);

  // The photometric interpretation; a missing one reads as MONOCHROME1.
  char text[64] = "";
  FindGetValue(level, 0x00280004, text, 0, sizeof text - 1, VALUE_TYPE_CHAR);  // trimmed of its padding
  std::strncpy(info->photometric, text, 30);
  info->photometric[30] = '\0';
  uint32_t code = 0;
  if (text[0] != '\0') {
    code = sizeof kPhotometrics / sizeof kPhotometrics[0];
    for (uint32_t i = 0; i < sizeof kPhotometrics / sizeof kPhotometrics[0]; ++i) {
      if (std::strcmp(text, kPhotometrics[i].text) == 0) code = i;
    }
    if (code == sizeof kPhotometrics / sizeof kPhotometrics[0]) {
      FreeInfoImage(info);
      return DICOM_ERROR_PHOTOMETRIC;
    }
  }
  info->photometricCode = code;
  uint32_t bpp = kPhotometrics[code].bpp;
  bool gray = code <= PHOTOMETRIC_MONOCHROME2;
  if (code == PHOTOMETRIC_MONOCHROME2 && info->bitsAllocated == 1 && info->bitsStored == 1 && info->highBit == 0) {
    bpp = 1;
    gray = false;
  }
  if (code == PHOTOMETRIC_PALETTE_COLOR && info->paletteSize >= 257) bpp = 24;
  if (bpp == 0) {
    bpp = info->samplesPerPixel == 3 ? 24 : 8;
    gray = info->samplesPerPixel != 3;
  }
  if (bpp == 8 && code != PHOTOMETRIC_PALETTE_COLOR &&
      (info->bitsAllocated == 12 || info->bitsAllocated == 16 || info->bitsAllocated == 32)) {
    bpp = 16;
  }
  info->bitmapBitsPerPixel = bpp;
  info->grayscale = gray ? 1 : 0;
  info->colourOrder = bpp == 16 ? 2 : bpp == 24 ? 1 : 0;
  if (gray && info->bitsAllocated == 24) {
    FreeInfoImage(info);
    return DICOM_ERROR_IMAGE;
  }

  // Dots per inch from the first pixel spacing with two values.
  for (uint32_t tag : {0x00280030u, 0x00181164u, 0x00182010u}) {
    double spacing[2] = {0, 0};
    if (FindGetValue(level, tag, spacing, 0, 2, VALUE_TYPE_DOUBLE) != 2) continue;
    if (spacing[0] > 0) info->verticalResolution = static_cast<uint32_t>(25.4 / spacing[0] + 0.5);
    if (spacing[1] > 0) info->horizontalResolution = static_cast<uint32_t>(25.4 / spacing[1] + 0.5);
    break;
  }

  // One uncompressed frame; a size past what a stream can hold is no image.
  uint64_t frameSize;
  if (info->bitsAllocated == 1) {
    // Bits run on from row to row and frame to frame (PS3.5 8.1.1).
    frameSize = (static_cast<uint64_t>(info->columns) * info->rows * info->samplesPerPixel + 7) / 8;
  } else {
    frameSize = static_cast<uint64_t>(((info->bitsAllocated + 7) >> 3)) * info->rows * info->samplesPerPixel *
                info->columns;
    if (info->bitsAllocated == 0) frameSize = static_cast<uint64_t>(info->rows) * info->samplesPerPixel * info->columns;
    // Native YBR_FULL_422 holds Y Y Cb Cr for each pair of pixels (PS3.3
    // C.7.6.3.1.2): two samples a pixel, not three.
    if (info->compression == COMPRESSION_NONE && zd::imaging::IsNative422(*info)) frameSize = frameSize / 3 * 2;
  }
  if (frameSize > 0xFFFFFFFFull) {
    FreeInfoImage(info);
    return DICOM_ERROR_IMAGE_ATTRIBUTES;
  }
  info->frameSize = static_cast<uint32_t>(frameSize);

  if (element == nullptr || element->tag != kPixelData) return DICOM_ERROR_IMAGE;
  if (element->length == UNDEFINED_LENGTH) {
    rc = FindEncapsulatedFrame(element, info, frame);
    if (rc != DICOM_SUCCESS) return rc;
  } else if (info->compression != COMPRESSION_NONE) {
    info->frames = element->length != 0 ? 1 : 0;
    if (frame == 0 && info->frames == 1) {
      info->frameElement = element;
      info->frameFragments = 1;
    }
  } else {
    // 1-bit frames follow one another without padding (PS3.5 8.1.1), so
    // frames are counted in bits; a frame then starts on the byte that
    // holds its first bit.
    const uint64_t frameBits = info->bitsAllocated == 1
                                   ? uint64_t{info->rows} * info->columns * info->samplesPerPixel
                                   : uint64_t{info->frameSize} * 8;
    uint64_t count = frameBits == 0 ? 1 : uint64_t{element->length} * 8 / frameBits;
    if (frameBits != 0 && frameBits <= 16 && count > 1) {
      // Frames of a few bits (or one byte) leave room for more in the last
      // byte and the pad byte: Number of Frames says how many when the
      // value was padded for that many; without it, the padding holds no
      // frame.
      const auto padded = [&](uint64_t k) { return ((k * frameBits + 7) / 8 + 1) & ~uint64_t{1}; };
      const uint64_t length = (uint64_t{element->length} + 1) & ~uint64_t{1};
      int32_t stated = 0;
      if (FindGetValue(element, 0x00280008, &stated, 0, 1, VALUE_TYPE_LONG) == 1 && stated > 0 &&
          static_cast<uint64_t>(stated) <= count && padded(static_cast<uint64_t>(stated)) == length) {
        count = static_cast<uint64_t>(stated);
      } else {
        while (count > 1 && padded(count - 1) == length) --count;
      }
    }
    info->frames = static_cast<uint32_t>(std::max<uint64_t>(count, element->length != 0));
    if (frame < info->frames) {
      info->frameElement = element;
      info->frameOffset = static_cast<uint32_t>(frameBits * frame / 8);
      info->frameBitShift = static_cast<uint32_t>(frameBits * frame % 8);
    }
  }
  if (info->frameElement == nullptr) return DICOM_ERROR_IMAGE;
  if (info->samplesPerPixel == 3) info->pixelRepresentation = 0;
  return DICOM_SUCCESS;
}

// Frames of encapsulated pixel data. Fragments are not frames: a frame may
// run over several (PS3.5 A.4), so Number of Frames decides first; when the
// fragments outnumber the frames, a frame starts where a codestream starts
// (JPEG SOI, JPEG 2000 SOC+SIZ) or, failing that, at the offsets of the
// Basic Offset Table.
uint16_t ZDicomDS::FindEncapsulatedFrame(DICOMELEMENT* element, IMAGEINFO* info, uint32_t frame) {
  std::vector<DICOMELEMENT*> fragments;
  DICOMELEMENT* offsetTable = nullptr;
  for (DICOMELEMENT* item = GetChildElement(element, true); item != nullptr;
       item = reinterpret_cast<DICOMELEMENT*>(item->link.next)) {
    if (item->tag != TAG_ITEM || item->length == UNDEFINED_LENGTH) return DICOM_ERROR_IMAGE;
    if (offsetTable == nullptr) {
      offsetTable = item;
    } else {
      fragments.push_back(item);
    }
  }
  if (offsetTable == nullptr) return DICOM_ERROR_IMAGE;
  if (fragments.empty()) {
    // One item alone is a frame written without an offset table.
    if (offsetTable->length >= 4) {
      info->frames = 1;
      if (frame == 0) {
        info->frameElement = offsetTable;
        info->frameFragments = 1;
      }
    }
    return DICOM_SUCCESS;
  }
  int32_t nominal = 1;
  FindGetValue(element, 0x00280008, &nominal, 0, 1, VALUE_TYPE_LONG);
  std::vector<size_t> starts;
  if (nominal <= 1) {
    starts.push_back(0);
  } else if (fragments.size() == static_cast<size_t>(nominal)) {
    for (size_t i = 0; i < fragments.size(); ++i) starts.push_back(i);
  } else {
    const bool j2k = zd::imaging::IsJ2k(info->compression);
    // JPEG-LS streams open with SOI too.
    const bool jpeg = info->compression == COMPRESSION_JPEG_LOSSLESS || info->compression == COMPRESSION_JPEG_LOSSY ||
                      zd::imaging::IsJpegLs(info->compression);
    if (j2k || jpeg) {
      for (size_t i = 0; i < fragments.size(); ++i) {
        uint8_t head[4] = {0, 0, 0, 0};
        const bool read = fragments[i]->length >= 4 && GetFileBinaryValue(fragments[i], head, 0, 4);
        const bool begins = read && (j2k ? head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51
                                         : head[0] == 0xFF && head[1] == 0xD8);
        if (begins) starts.push_back(i);
      }
    }
    if (starts.empty() && offsetTable->length >= 4) {
      // The offset table counts bytes from the first fragment's item tag;
      // an entry that lands on no fragment start makes the table useless.
      std::vector<uint32_t> offsets(offsetTable->length / 4);
      if (GetFileBinaryValue(offsetTable, offsets.data(), 0, static_cast<uint32_t>(offsets.size() * 4))) {
        uint64_t at = 0;
        size_t next = 0;
        for (size_t i = 0; i < fragments.size() && next < offsets.size(); ++i) {
          if (at == offsets[next]) {
            starts.push_back(i);
            ++next;
          }
          at += 8 + uint64_t{fragments[i]->length};
        }
        if (next != offsets.size()) starts.clear();
      }
    }
    if (starts.empty()) {
      for (size_t i = 0; i < fragments.size(); ++i) starts.push_back(i);
    }
  }
  info->frames = static_cast<uint32_t>(starts.size());
  if (frame < starts.size()) {
    info->frameElement = fragments[starts[frame]];
    info->frameFragments = static_cast<uint32_t>((frame + 1 < starts.size() ? starts[frame + 1] : fragments.size()) -
                                                 starts[frame]);
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::GetInfoImage(DICOMELEMENT* element, DICOMIMAGE* image, uint32_t frame) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (image == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  IMAGEINFO info;
  const uint16_t rc = GetInfoImage(element, &info, frame, false);
  FreeInfoImage(&info);
  std::memset(image, 0, sizeof *image);
  image->compression = info.compression;
  std::memcpy(image->photometric, info.photometric, sizeof image->photometric);
  image->photometricCode = info.photometricCode;
  image->samplesPerPixel = info.samplesPerPixel;
  image->rows = info.rows;
  image->columns = info.columns;
  image->bitsAllocated = info.bitsAllocated;
  image->bitsStored = info.bitsStored;
  image->highBit = info.highBit;
  image->pixelRepresentation = info.pixelRepresentation;
  image->planarConfiguration = info.planarConfiguration;
  image->horizontalResolution = info.horizontalResolution;
  image->verticalResolution = info.verticalResolution;
  image->smallest = info.smallest;
  image->smallestPresent = info.smallestPresent;
  image->largest = info.largest;
  image->largestPresent = info.largestPresent;
  image->redEntries = info.lutEntries[0];
  image->redFirst = info.lutFirst[0];
  image->redBits = info.lutBits[0];
  image->greenEntries = info.lutEntries[1];
  image->greenFirst = info.lutFirst[1];
  image->greenBits = info.lutBits[1];
  image->blueEntries = info.lutEntries[2];
  image->blueFirst = info.lutFirst[2];
  image->blueBits = info.lutBits[2];
  image->paletteSize = info.paletteSize;
  image->paletteFirst = info.paletteFirst;
  image->bitmapBitsPerPixel = info.bitmapBitsPerPixel;
  image->grayscale = info.grayscale;
  image->frames = info.frames;
  return rc;
}

uint32_t ZDicomDS::GetCountImage(DICOMELEMENT* element) {
  if (!CheckElement(element)) return 0;
  const auto count = [this](DICOMELEMENT* pixels) {
    IMAGEINFO info;
    const uint16_t rc = GetInfoImage(pixels, &info, 0, false);
    FreeInfoImage(&info);
    return rc == DICOM_SUCCESS || rc == DICOM_ERROR_IMAGE ? info.frames : 0u;
  };
  if (element != nullptr) return count(element);
  // Every pixel data element of the data set, nested ones included.
  uint32_t total = 0;
  for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); e != nullptr; e = GetNextElement(e, false, true)) {
    if (e->tag == kPixelData) total += count(e);
  }
  return total;
}

uint16_t ZDicomDS::GetFrameBinaryData(DICOMELEMENT* element, uint32_t frame, void* buffer, uint32_t* size) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (size == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  IMAGEINFO info;
  uint16_t rc = GetInfoImage(element, &info, frame, false);
  FreeInfoImage(&info);
  if (rc != DICOM_SUCCESS) return rc;
  DICOMELEMENT* e = info.frameElement;
  const bool native = info.compression == COMPRESSION_NONE;
  if (buffer == nullptr) {
    *size = native ? info.frameSize : e->length;
    return DICOM_SUCCESS;
  }
  // Native frames from their offset; an encoded frame is its fragment.
  const uint32_t start = native ? info.frameOffset : 0;
  const uint32_t available = e->length > start ? e->length - start : 0;
  const uint32_t want = std::min({*size, native ? info.frameSize : e->length, available});
  if (want == 0 || !GetFileBinaryValue(e, buffer, start, want)) return DICOM_ERROR_FILE;
  *size = want;
  return DICOM_SUCCESS;
}

bool ZDicomDS::IsBadPixelData(uint32_t* badFrames, uint32_t* goodFrames) {
  uint32_t bad = 0, good = 0;
  DICOMELEMENT* pixels = FindFirstElement(nullptr, kPixelData, true);
  if (pixels != nullptr) {
    const uint32_t frames = std::max<uint32_t>(GetCountImage(pixels), 1);
    for (uint32_t f = 0; f < frames; ++f) {
      IMAGEINFO info;
      const uint16_t rc = GetInfoImage(pixels, &info, f, false);
      FreeInfoImage(&info);
      if (rc != DICOM_SUCCESS || info.frameElement == nullptr || info.frameElement->length == 0) {
        ++bad;
      } else {
        ++good;
      }
    }
  }
  if (badFrames != nullptr) *badFrames = bad;
  if (goodFrames != nullptr) *goodFrames = good;
  return pixels == nullptr || bad > 0;
}
