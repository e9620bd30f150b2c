// ZDicomDS: deleting frames, rebuilding the Basic Offset Table, and the
// attributes some classes derive from the frame count.
//
// Native frames are cut out of the value through the piece layer, so the
// bytes before the cut never move; encapsulated frames lose their items and
// the offset table is rebuilt from the writer's own layout.
#include <zdicom/errors.h>
#include <zdicom/iod.h>
#include <zdicom/transfer_syntax.h>
#include <zdicom/values.h>

#include <algorithm>
#include <new>
#include <vector>

#include "dataset/byte_order.h"
#include "dataset/element_rules.h"
#include "dataset/writer.h"
#include "imaging/image_info.h"

namespace {

constexpr uint32_t kNumberOfFrames = 0x00280008;
constexpr uint32_t kFrameIncrementPointer = 0x00280009;
constexpr uint32_t kPageNumberVector = 0x00182001;
constexpr uint32_t kPerFrameFunctionalGroups = 0x52009230;
constexpr uint32_t kFrameTime = 0x00181063;
constexpr uint32_t kSliceVector = 0x00540080;
constexpr uint32_t kNumberOfSlices = 0x00540081;
// Secondary Capture Multi-frame Single Bit Image Storage.
constexpr uint32_t kClassSingleBitSC = 95;
constexpr uint32_t kClassGrayByteSC = 96;
constexpr uint32_t kClassGrayWordSC = 97;
constexpr uint32_t kClassTrueColourSC = 98;
constexpr uint32_t kRescaleIntercept = 0x00281052, kRescaleSlope = 0x00281053, kRescaleType = 0x00281054;
constexpr uint32_t kPresentationLutShape = 0x20500020;
constexpr uint32_t kAll = 0xFFFFFFFFu;

DICOMELEMENT* Next(DICOMELEMENT* e) { return reinterpret_cast<DICOMELEMENT*>(e->link.next); }

// Whether the class's attribute tree lists `tag` in any of its modules.
bool ClassListsTag(uint32_t classCode, uint32_t tag) {
  DICOMIOD* node = ZDicomIOD::FindClass(classCode);
  if (node == nullptr) return false;
  for (DICOMIOD* n = ZDicomIOD::GetNext(node, false); n != nullptr && n->type != IOD_TYPE_CLASS;
       n = ZDicomIOD::GetNext(n, false)) {
    if (n->type == IOD_TYPE_ELEMENT && n->code == tag) return true;
  }
  return false;
}

// Bytes a value of a binary VR takes; 0 for text.
uint32_t BinaryUnit(uint16_t vr) {
  switch (vr) {
    case VR_US: case VR_SS: return 2;
    case VR_UL: case VR_SL: case VR_FL: case VR_AT: return 4;
    case VR_FD: return 8;
    default: return 0;
  }
}

// Removes bits [start, start + count) of an LSB-first bit stream of `total`
// bits (PS3.5 8.1.1: 1-bit frames follow one another without padding), the
// later bits moving down; the bits past the new end become 0.
void CutBits(std::vector<uint8_t>& bits, uint64_t start, uint64_t count, uint64_t total) {
  for (uint64_t src = start + count, dst = start; src < total; ++src, ++dst) {
    const auto mask = static_cast<uint8_t>(1u << (dst % 8));
    if ((bits[src / 8] >> (src % 8)) & 1u) {
      bits[dst / 8] = static_cast<uint8_t>(bits[dst / 8] | mask);
    } else {
      bits[dst / 8] = static_cast<uint8_t>(bits[dst / 8] & ~mask);
    }
  }
  const uint64_t end = total - count;
  if (end % 8 != 0) bits[end / 8] = static_cast<uint8_t>(bits[end / 8] & ((1u << (end % 8)) - 1));
}

}  // namespace

// Slices are numbered 1 … Number of Slices (PS3.3 C.8.4.8.1.4): once a
// slice has lost its frames, the ones left are numbered afresh in order.
static uint16_t RenumberSlicesOf(ZDicomDS& ds, DICOMELEMENT* vector) {
  const uint32_t n = ds.GetCountValue(vector);
  std::vector<uint16_t> values(n);
  if (n == 0 || vector->vr != VR_US || ds.GetBinaryValue(vector, values.data(), 0, n * 2) == 0) return DICOM_SUCCESS;
  std::vector<uint16_t> used = values;
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  for (uint16_t& v : values) {
    v = static_cast<uint16_t>(std::lower_bound(used.begin(), used.end(), v) - used.begin() + 1);
  }
  if (ds.SetBinaryValue(vector, values.data(), n * 2) == 0) return DICOM_ERROR_FILE;
  ds.FreeValue(vector);
  if (DICOMELEMENT* slices = ds.FindFirstElement(vector, kNumberOfSlices, true)) {
    const auto count = static_cast<int16_t>(used.size());
    if (ds.SetShortValue(slices, &count, 1) == 0) return DICOM_ERROR_FILE;
    ds.FreeValue(slices);
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::DeleteImage(DICOMELEMENT* element, uint32_t first, uint32_t count) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (element != nullptr && element->tag != TAG_PIXEL_DATA) return DICOM_ERROR_PARAMETER;
  const uint32_t frames = GetCountImage(element);
  if (first >= frames) return DICOM_ERROR_IMAGE;
  // Frame `first` is deleted `count` times; past the last frame that would
  // stop half-way with an error, so the count ends at the last frame.
  count = std::min(count, frames - first);

  // Number of Frames follows each deletion at once: how the fragments of
  // encapsulated data group into frames depends on it. It stays when it
  // was there, is written when several frames remain (a missing count reads
  // as one) and goes with the last frame (0 is no valid count).
  const auto updateCount = [this](DICOMELEMENT* parent, DICOMELEMENT* pixels, uint32_t left) -> uint16_t {
    // Any element of the level will do to find and insert beside.
    DICOMELEMENT* anchor = pixels;
    if (anchor == nullptr && parent != nullptr) {
      anchor = GetChildElement(parent, true);
      if (anchor == nullptr) return DICOM_SUCCESS;  // the item is empty now
    }
    DICOMELEMENT* counter = FindFirstElement(anchor, kNumberOfFrames, true);
    if (left == 0) {
      if (counter != nullptr) DeleteElement(counter);
      return DICOM_SUCCESS;
    }
    if (counter == nullptr && left < 2) return DICOM_SUCCESS;
    const int32_t value = static_cast<int32_t>(left);
    counter = FindSetValue(anchor, kNumberOfFrames, &value, 1, VALUE_TYPE_LONG);
    if (counter == nullptr) return DICOM_ERROR_MEMORY;
    FreeValue(counter);
    return DICOM_SUCCESS;
  };

  // A native frame of several: its bytes (or bits) cut out of the value.
  const auto cutNative = [this](DICOMELEMENT* pixels, const IMAGEINFO& info, uint32_t frame) -> uint16_t {
    const uint64_t frameBits = info.bitsAllocated == 1
                                   ? uint64_t{info.rows} * info.columns * info.samplesPerPixel
                                   : uint64_t{info.frameSize} * 8;
    const uint64_t totalBits = frameBits * info.frames;
    const uint64_t start = frameBits * frame;
    const uint64_t usedBytes = (totalBits + 7) / 8;
    const uint64_t keptBytes = (totalBits - frameBits + 7) / 8;
    // Bytes past the last whole frame that are no more than the pad byte
    // are dropped with it; anything longer is kept as it was.
    const bool padOnly = pixels->length - usedBytes <= 1;
    // A big endian value of words turns around a unit at a time: a cut
    // inside a unit goes through host order.
    const unsigned unit = IsStoredLittleEndian(pixels) ? 1u : zd::SwapUnitOf(pixels->vr);
    const bool byteCut = start % 8 == 0 && frameBits % 8 == 0 && (start / 8) % unit == 0 && (frameBits / 8) % unit == 0;
    if (byteCut) {
      if (!DeleteFileBinaryValue(pixels, static_cast<uint32_t>(start / 8), static_cast<uint32_t>(frameBits / 8))) {
        return DICOM_ERROR_FILE;
      }
      const uint64_t target = (keptBytes + 1) & ~uint64_t{1};
      if (padOnly && pixels->length > target && !DeleteFileBinaryValue(pixels, static_cast<uint32_t>(target), kAll)) {
        return DICOM_ERROR_FILE;
      }
      return DICOM_SUCCESS;
    }
    // The tail from an even unit boundary before the frame is rewritten
    // with the later bits moved down over the frame.
    const uint64_t step = std::max(unit, 2u);
    const uint64_t from = start / 8 / step * step;
    const uint64_t readEnd = std::min<uint64_t>((usedBytes + step - 1) / step * step, pixels->length);
    std::vector<uint8_t> tail;
    try {
      tail.assign(readEnd - from, 0);
    } catch (const std::bad_alloc&) {
      return DICOM_ERROR_MEMORY;
    }
    if (!GetFileBinaryValue(pixels, tail.data(), static_cast<uint32_t>(from), static_cast<uint32_t>(tail.size()))) {
      return DICOM_ERROR_FILE;
    }
    CutBits(tail, start - from * 8, frameBits, totalBits - from * 8);
    // Even, so that no pad byte lands inside a swapped unit.
    tail.resize(((keptBytes - from) + 1) & ~uint64_t{1});
    if (!DeleteFileBinaryValue(pixels, static_cast<uint32_t>(from), kAll) ||
        (!tail.empty() && !InsertFileBinaryValue(pixels, tail.data(), kAll, static_cast<uint32_t>(tail.size())))) {
      return DICOM_ERROR_FILE;
    }
    return DICOM_SUCCESS;
  };

  // The vectors the Frame Increment Pointer names hold a value a frame
  // (PS3.3 C.7.6.6.1.1): the frame's value goes with it when the counts
  // match. The Page Number Vector is numbered afresh afterwards.
  const auto dropFrameValues = [this](DICOMELEMENT* pixels, uint32_t frame, uint32_t frames) -> uint16_t {
    int32_t pointers[32] = {};
    const uint32_t n = FindGetValue(pixels, kFrameIncrementPointer, pointers, 0, 32, VALUE_TYPE_LONG);
    for (uint32_t i = 0; i < n; ++i) {
      const auto tag = static_cast<uint32_t>(pointers[i]);
      if (tag == kFrameTime || tag == kPageNumberVector) continue;
      DICOMELEMENT* vector = FindFirstElement(pixels, tag, true);
      if (vector == nullptr || vector->length == UNDEFINED_LENGTH || vector->length == 0) continue;
      if (const uint32_t unit = BinaryUnit(vector->vr); unit != 0) {
        if (vector->length != uint64_t{unit} * frames) continue;
        if (!DeleteFileBinaryValue(vector, frame * unit, unit)) return DICOM_ERROR_FILE;
        FreeValue(vector);
        if (tag == kSliceVector) {
          const uint16_t rc = RenumberSlicesOf(*this, vector);
          if (rc != DICOM_SUCCESS) return rc;
        }
        continue;
      }
      std::vector<char> text(vector->length);
      if (!GetFileBinaryValue(vector, text.data(), 0, vector->length)) return DICOM_ERROR_FILE;
      while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
      std::vector<size_t> cuts = {0};
      for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\') cuts.push_back(k + 1);
      }
      if (cuts.size() != frames) continue;
      // Value `frame` with the backslash before it (after it, for the first).
      const size_t from = frame == 0 ? 0 : cuts[frame] - 1;
      const size_t end = frame + 1 < frames ? cuts[frame + 1] - 1 : text.size();
      const size_t to = frame == 0 ? (frames > 1 ? cuts[1] : text.size()) : end;
      text.erase(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(to));
      if (SetBinaryValue(vector, text.data(), static_cast<uint32_t>(text.size())) == 0) return DICOM_ERROR_FILE;
      FreeValue(vector);
    }
    return DICOM_SUCCESS;
  };

  // Pixel data elements whose frames changed and that still exist, and
  // those of them whose offset table had entries.
  std::vector<DICOMELEMENT*> touched, tables;
  const auto add = [](std::vector<DICOMELEMENT*>& list, DICOMELEMENT* e) {
    if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
  };
  for (uint32_t n = 0; n < count; ++n) {
    // Looked up again each time: a deletion may remove the element.
    DICOMELEMENT* pixels = element;
    uint32_t frame = first;
    if (element == nullptr) {
      // Frames are numbered across every pixel data element in data set order.
      for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); e != nullptr; e = GetNextElement(e, false, true)) {
        if (e->tag != TAG_PIXEL_DATA) continue;
        const uint32_t here = GetCountImage(e);
        if (frame < here) {
          pixels = e;
          break;
        }
        frame -= here;
      }
      if (pixels == nullptr) return DICOM_ERROR_IMAGE;
    }
    IMAGEINFO info;
    uint16_t rc = GetInfoImage(pixels, &info, frame, false);
    FreeInfoImage(&info);
    if (rc != DICOM_SUCCESS) return rc;
    DICOMELEMENT* parent = GetParentElement(pixels);
    const uint32_t left = info.frames - 1;
    bool gone = false;
    bool rebuildTable = false;
    if (pixels->length == UNDEFINED_LENGTH) {
      DICOMELEMENT* table = GetChildElement(pixels, true);
      if (info.frameElement == table) {
        gone = true;  // a lone item without a table was the one frame
      } else {
        rebuildTable = table->length != 0;
        // A table of one entry a frame is kept right as the frame goes (its
        // entry out, the later ones moved down by the bytes cut): where no
        // codestream start marks a frame, it is what groups the fragments
        // of the frames that follow. It is rebuilt in full at the end.
        std::vector<uint8_t> entries;
        if (table->length == uint64_t{info.frames} * 4) {
          entries.resize(table->length);
          if (!GetFileBinaryValue(table, entries.data(), 0, table->length)) entries.clear();
        }
        // Every fragment of the frame goes: deleting only the first would
        // leave the rest to be read as (part of) another frame.
        uint64_t cut = 0;
        DICOMELEMENT* item = info.frameElement;
        for (uint32_t k = 0; k < std::max<uint32_t>(info.frameFragments, 1) && item != nullptr; ++k) {
          DICOMELEMENT* following = Next(item);
          cut += 8 + uint64_t{item->length};
          DeleteElement(item);
          item = following;
        }
        gone = Next(table) == nullptr;
        if (!gone && !entries.empty()) {
          entries.erase(entries.begin() + frame * 4, entries.begin() + frame * 4 + 4);
          for (size_t at = frame * 4; at + 4 <= entries.size(); at += 4) {
            zd::Store32LE(entries.data() + at, static_cast<uint32_t>(zd::Load32LE(entries.data() + at) - cut));
          }
          ClearValue(table);
          if (!InsertFileBinaryValue(table, entries.data(), 0, static_cast<uint32_t>(entries.size()))) {
            return DICOM_ERROR_FILE;
          }
        }
      }
    } else if (info.compression != COMPRESSION_NONE || info.frames <= 1) {
      gone = true;
    } else {
      rc = cutNative(pixels, info, frame);
      if (rc != DICOM_SUCCESS) return rc;
    }
    // What describes the frame goes once its pixels went; with the last
    // frame it stays as the image's.
    if (!gone) {
      rc = dropFrameValues(pixels, frame, info.frames);
      if (rc != DICOM_SUCCESS) return rc;
      // An enhanced image describes each frame in an item of its own: the
      // frame's item goes when the items match the frames one to one.
      if (DICOMELEMENT* groups = FindFirstElement(pixels, kPerFrameFunctionalGroups, true)) {
        std::vector<DICOMELEMENT*> items;
        for (DICOMELEMENT* i = GetChildElement(groups, true); i != nullptr; i = Next(i)) items.push_back(i);
        if (items.size() == info.frames && frame < items.size()) DeleteElement(items[frame]);
      }
    }
    if (gone) {
      touched.erase(std::remove(touched.begin(), touched.end(), pixels), touched.end());
      tables.erase(std::remove(tables.begin(), tables.end(), pixels), tables.end());
      DeleteElement(pixels);
      pixels = nullptr;
    } else {
      add(touched, pixels);
    }
    rc = updateCount(parent, pixels, gone ? 0 : left);
    if (rc != DICOM_SUCCESS) return rc;
    if (rebuildTable && !gone) add(tables, pixels);
    if (gone && element != nullptr) break;  // it had no more frames
  }
  for (DICOMELEMENT* pixels : tables) {
    const uint16_t rc = RefreshImage(pixels);
    if (rc != DICOM_SUCCESS) return rc;
  }
  for (DICOMELEMENT* pixels : touched) {
    const uint16_t rc = AddIODSpecificElements(pixels, nullptr);
    if (rc != DICOM_SUCCESS) return rc;
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::RefreshImage(DICOMELEMENT* element) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (element == nullptr || element->tag != TAG_PIXEL_DATA) return DICOM_ERROR_PARAMETER;
  if (element->length != UNDEFINED_LENGTH) {
    // Native data has no table; an empty value is no pixel data.
    if (element->length == 0) DeleteElement(element);
    return DICOM_SUCCESS;
  }
  DICOMELEMENT* table = GetChildElement(element, true);
  std::vector<DICOMELEMENT*> fragments;
  for (DICOMELEMENT* item = table; item != nullptr; item = Next(item)) {
    if (item->tag != TAG_ITEM || item->length == UNDEFINED_LENGTH) return DICOM_ERROR_IMAGE;
    if (item != table) fragments.push_back(item);
  }
  if (fragments.empty()) {
    if (table == nullptr || table->length < 4) {
      DeleteElement(element);
      return DICOM_SUCCESS;
    }
    // A lone item of 4 bytes or more is a frame written without a table
    // (it is read as frame 0): it gets an empty table in front instead of
    // being deleted as one.
    DICOMELEMENT* fresh = InsertElement(element, true, TAG_ITEM, VR_OB, false, 0);
    if (fresh == nullptr) return DICOM_ERROR_MEMORY;
    fragments.push_back(table);
    table = fresh;
  }

  // One entry a frame, at its first fragment (PS3.5 A.4): a table with an
  // entry for every fragment of a frame split over several is read by
  // DCMTK, GDCM and pydicom as that many frames. With one fragment a frame,
  // or when the frames cannot be told apart, that is one a fragment.
  std::vector<size_t> starts;
  IMAGEINFO info;
  uint16_t rc = GetInfoImage(element, &info, 0, false);
  FreeInfoImage(&info);
  const uint32_t frames = info.frames;
  if (rc == DICOM_SUCCESS && frames > 0 && frames < fragments.size()) {
    size_t at = 0;
    for (uint32_t f = 0; f < frames; ++f) {
      rc = GetInfoImage(element, &info, f, false);
      FreeInfoImage(&info);
      while (at < fragments.size() && fragments[at] != info.frameElement) ++at;
      if (rc != DICOM_SUCCESS || at == fragments.size()) {
        starts.clear();
        break;
      }
      starts.push_back(at);
      at += std::max<uint32_t>(info.frameFragments, 1);
    }
  }
  if (starts.empty()) {
    for (size_t i = 0; i < fragments.size(); ++i) starts.push_back(i);
  }

  std::vector<uint8_t> entries;
  try {
    entries.assign(starts.size() * 4, 0);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  if (entries.size() > 0xFFFFFFF0u) return DICOM_ERROR_IMAGE;
  // The table takes its new length first, so that the writer's layout
  // below is the one the file will have.
  ClearValue(table);
  if (!InsertFileBinaryValue(table, entries.data(), 0, static_cast<uint32_t>(entries.size()))) return DICOM_ERROR_FILE;
  zd::detail::SaveContext context;
  context.flags = flags_;
  context.little = (flags_ & DS_BIG_ENDIAN) == 0;
  context.explicitVr = (flags_ & DS_IMPLICIT_VR) == 0;
  // Offsets count from the first fragment's item tag.
  const uint32_t base = GetOffsetElement(context, fragments.front());
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint32_t at = GetOffsetElement(context, fragments[starts[i]]);
    if (at < base) return DICOM_ERROR_IMAGE;
    zd::Store32LE(entries.data() + i * 4, at - base);
  }
  // Encapsulated data is always little endian; the table is bytes (OB).
  if (!SetFileBinaryValue(table, entries.data(), 0, static_cast<uint32_t>(entries.size()))) return DICOM_ERROR_FILE;
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::AddIODSpecificElements(DICOMELEMENT* element, const DICOMIMAGE* image) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  // The frames of the pixel data at the element's level (the top level
  // for null), unless the caller's description says.
  uint32_t frames = 0;
  if (image != nullptr) {
    frames = image->frames;
  } else {
    DICOMELEMENT* pixels = element != nullptr && element->tag == TAG_PIXEL_DATA
                               ? element
                               : FindFirstElement(element, TAG_PIXEL_DATA, true);
    frames = pixels != nullptr ? GetCountImage(pixels) : 0;
  }
  uint32_t classCode = IOD_CLASS_NONE;
  GetClass(&classCode, nullptr);
  const bool singleBit = classCode == kClassSingleBitSC;

  // The other multi-frame secondary capture classes need a pointer too
  // (PS3.3 C.8.6.3); without one of the data set's own it names the pages.
  const bool multiFrameSC = classCode >= kClassGrayByteSC && classCode <= kClassTrueColourSC;
  DICOMELEMENT* pointerElement = FindFirstElement(element, kFrameIncrementPointer, true);
  if (singleBit || (multiFrameSC && (pointerElement == nullptr || pointerElement->length == 0))) {
    // Its frames are pages (PS3.3 A.8.3): the pointer names the vector.
    const int32_t pointer = static_cast<int32_t>(kPageNumberVector);
    DICOMELEMENT* e = FindSetValue(element, kFrameIncrementPointer, &pointer, 1, VALUE_TYPE_LONG);
    if (e == nullptr) return DICOM_ERROR_MEMORY;
    FreeValue(e);
  }
  if (classCode == kClassGrayByteSC || classCode == kClassGrayWordSC) {
    // Their MONOCHROME2 images carry an identity rescale and presentation
    // LUT shape; values a caller wrote stay.
    const auto absent = [&](uint32_t tag) {
      DICOMELEMENT* e = FindFirstElement(element, tag, true);
      return e == nullptr || e->length == 0;
    };
    const double intercept = 0, slope = 1;
    if ((absent(kRescaleIntercept) && FindSetValue(element, kRescaleIntercept, &intercept, 1, VALUE_TYPE_DOUBLE) == nullptr) ||
        (absent(kRescaleSlope) && FindSetValue(element, kRescaleSlope, &slope, 1, VALUE_TYPE_DOUBLE) == nullptr) ||
        (absent(kRescaleType) && FindSetValue(element, kRescaleType, "US", 2, VALUE_TYPE_CHAR) == nullptr) ||
        (absent(kPresentationLutShape) &&
         FindSetValue(element, kPresentationLutShape, "IDENTITY", 8, VALUE_TYPE_CHAR) == nullptr)) {
      return DICOM_ERROR_MEMORY;
    }
  }
  // The vector is rewritten when the class needs it, when the data set has
  // one, or when its class has one and its frame pointer names it.
  bool numbered = singleBit || FindFirstElement(element, kPageNumberVector, true) != nullptr;
  if (!numbered && ClassListsTag(classCode, kPageNumberVector)) {
    int32_t pointers[16] = {};
    const uint32_t n = FindGetValue(element, kFrameIncrementPointer, pointers, 0, 16, VALUE_TYPE_LONG);
    for (uint32_t i = 0; i < n; ++i) numbered = numbered || static_cast<uint32_t>(pointers[i]) == kPageNumberVector;
  }
  if (!numbered || frames == 0) return DICOM_SUCCESS;
  std::vector<int32_t> pages;
  try {
    pages.resize(frames);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  for (uint32_t i = 0; i < frames; ++i) pages[i] = static_cast<int32_t>(i + 1);
  DICOMELEMENT* e = FindSetValue(element, kPageNumberVector, pages.data(), frames, VALUE_TYPE_LONG);
  if (e == nullptr) return DICOM_ERROR_MEMORY;
  FreeValue(e);
  return DICOM_SUCCESS;
}
