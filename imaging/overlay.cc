// ZDicomDS: overlay planes (groups 6000 to 601E) read and written as
// records and as 1-bit kernel bitmaps.
//
// Overlay Data packs the bits of all frames one after another, least
// significant bit first (PS3.3 C.9.2.1, PS3.5 8.1.2): frame f starts at bit
// f x rows x columns, whatever the width. Planes without Overlay Data live
// in unused high bits of the pixel data, at their bit position.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/kernel.h>
#include <zdicom/overlay.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The tag constants of plane 0 (group 6000); PlaneTag moves each one to plane p's group. Every
// constant has group 6000, so the OR in PlaneTag adds to the group without disturbing the element
// number.
constexpr uint32_t kRows = 0x60000010, kColumns = 0x60000011, kFrames = 0x60000015, kDescription = 0x60000022,
                   kType = 0x60000040, kSubtype = 0x60000045, kOrigin = 0x60000050, kFrameOrigin = 0x60000051,
                   kBitsAllocated = 0x60000100, kBitPosition = 0x60000102, kActivationLayer = 0x60001001,
                   kRoiArea = 0x60001301, kRoiMean = 0x60001302, kRoiDeviation = 0x60001303,
                   kLabel = 0x60001500, kData = 0x60003000;
// Image Bits Allocated: SetOverlayAttributes copies it into a plane that lives in the pixel data.
constexpr uint32_t kImageBitsAllocated = 0x00280100;

// Every element of a plane that DeleteOverlay removes.
constexpr uint32_t kPlaneTags[] = {0x60000010, 0x60000011, 0x60000012, 0x60000015, 0x60000022, 0x60000040,
                                   0x60000045, 0x60000050, 0x60000051, 0x60000052, 0x60000100, 0x60001001,
                                   0x60000102, 0x60001100, 0x60001101, 0x60001102, 0x60001103, 0x60001200,
                                   0x60001201, 0x60001202, 0x60001203, 0x60001301, 0x60001302, 0x60001303,
                                   0x60001500, 0x60003000};

// Adds 2 x plane to the group half of the tag. For example, plane 3 turns 0x60000010 into
// 0x60060010 (Rows of group 6006).
uint32_t PlaneTag(uint32_t tag, uint32_t plane) { return tag | (plane * 0x20000u); }

struct Plane {
  uint32_t plane = 0;              // 0 … 15: group 6000 + 2 x plane
  // Set by FindPlane when the plane was reached through its activation layer and lacks Rows or
  // Columns.
  bool activationOnly = false;
};

}  // namespace

// The top-level element of `tag` in plane `plane`.
static DICOMELEMENT* PlaneElement(ZDicomDS& ds, uint32_t tag, uint32_t plane) {
  // Only top-level elements are searched, because the null parent is passed.
  return ds.FindFirstElement(nullptr, PlaneTag(tag, plane), true);
}

// Planes in group order: the index-th reached either by a plane with rows
// and columns or by one with an activation layer.
static bool FindPlane(ZDicomDS& ds, uint32_t index, Plane* found) {
  // Two counters run side by side: one over planes with both Rows and Columns, and one over planes
  // with an activation layer. The first plane at which either counter reaches index + 1 wins.
  // Example: plane 0 has size and a layer, plane 1 has a layer only. Index 0 gives plane 0 through
  // its size; index 1 gives plane 1 through the layer count, with activationOnly set.
  uint32_t withSize = 0, withLayer = 0;
  for (uint32_t p = 0; p < OVERLAY_PLANES; ++p) {
    const bool sized = PlaneElement(ds, kRows, p) != nullptr && PlaneElement(ds, kColumns, p) != nullptr;
    const bool layer = PlaneElement(ds, kActivationLayer, p) != nullptr;
    if (sized) ++withSize;
    if (layer) ++withLayer;
    if ((sized && withSize == index + 1) || (layer && withLayer == index + 1)) {
      found->plane = p;
      found->activationOnly = !sized;
      return true;
    }
  }
  // Fewer counted planes than index + 1.
  return false;
}

// When the element is absent, `out` is never touched, so callers preset defaults that survive.
// Success means exactly one value of `valueIndex` was converted; index 1 reads, for instance, the
// second value of Overlay Origin.
static bool GetNumber(ZDicomDS& ds, uint32_t tag, uint32_t plane, uint32_t valueIndex, int32_t* out) {
  return PlaneElement(ds, tag, plane) != nullptr &&
         ds.FindGetValue(nullptr, PlaneTag(tag, plane), out, valueIndex, 1, VALUE_TYPE_LONG) == 1;
}

// Same as GetNumber, but reads the first value as a double.
static bool GetReal(ZDicomDS& ds, uint32_t tag, uint32_t plane, double* out) {
  return PlaneElement(ds, tag, plane) != nullptr &&
         ds.FindGetValue(nullptr, PlaneTag(tag, plane), out, 0, 1, VALUE_TYPE_DOUBLE) == 1;
}

// The first value as text into a buffer of `size` bytes; false when absent.
static bool GetText(ZDicomDS& ds, uint32_t tag, uint32_t plane, char* out, size_t size) {
  DICOMELEMENT* e = PlaneElement(ds, tag, plane);
  if (e == nullptr) return false;
  // A zero-length element gives "" without asking for its value; a null string is also read as "".
  const char* text = e->length == 0 ? "" : ds.GetStringValue(e, 0, 1);
  if (text == nullptr) text = "";
  // Callers pass size of at least 1: size - 1 is the copy limit, and the last byte is always set
  // to the terminator. GetOverlayActivationLayer refuses size 0.
  std::strncpy(out, text, size - 1);
  out[size - 1] = '\0';
  // The value is released only after its text has been copied out.
  ds.FreeValue(e);
  return true;
}

// Counts Rows, Columns and Activation Layer elements across every plane. If Rows and Columns
// counts differ, the result is 0, so every indexed call fails. Otherwise the result is the larger
// of the sized and layer counts, matching FindPlane's two counters. For example, 2 sized planes
// and 3 layer-bearing planes give 3.
uint16_t ZDicomDS::GetOverlayCount(uint32_t* count) {
  if (count == nullptr) return DICOM_ERROR_PARAMETER;
  uint32_t rows = 0, columns = 0, layers = 0;
  for (uint32_t p = 0; p < OVERLAY_PLANES; ++p) {
    rows += PlaneElement(*this, kRows, p) != nullptr;
    columns += PlaneElement(*this, kColumns, p) != nullptr;
    layers += PlaneElement(*this, kActivationLayer, p) != nullptr;
  }
  *count = rows != columns ? 0 : std::max(columns, layers);
  return DICOM_SUCCESS;
}

// Fills `attrs` for the index-th plane in FindPlane order. The flags argument is unused.
uint16_t ZDicomDS::GetOverlayAttributes(uint32_t index, OVERLAYATTRIBUTES* attrs, uint32_t size, uint32_t* group,
                                        uint32_t* hasData, uint32_t /*flags*/) {
  uint32_t count = 0;
  GetOverlayCount(&count);
  // Index is checked against GetOverlayCount first, so an empty dataset rejects every index.
  if (index >= count || attrs == nullptr || hasData == nullptr) return DICOM_ERROR_PARAMETER;
  if (size != sizeof(OVERLAYATTRIBUTES)) return DICOM_ERROR_STRUCT_SIZE;
  // Zeroed so that optional fields which are absent read as 0 or as an empty string.
  std::memset(attrs, 0, sizeof *attrs);
  attrs->structSize = sizeof(OVERLAYATTRIBUTES);
  *hasData = 0;
  Plane plane;
  if (!FindPlane(*this, index, &plane)) return DICOM_ERROR_OVERLAY;
  const uint32_t p = plane.plane;
  // The group is 0x6000 + 2 x plane; plane 3 gives 0x6006.
  if (group != nullptr) *group = PlaneTag(kRows, p) >> 16;
  GetText(*this, kActivationLayer, p, attrs->activationLayer, sizeof attrs->activationLayer);
  // An activation-only plane returns success with only the group and the activation layer filled;
  // hasData stays 0.
  if (plane.activationOnly) return DICOM_SUCCESS;

  int32_t rows = 0, columns = 0, bitsAllocated = 0, bitPosition = 0;
  // Rows, Columns, Overlay Type, Bits Allocated and Bit Position are required; a missing one
  // yields DICOM_ERROR_OVERLAY with hasData still 0.
  if (!GetNumber(*this, kRows, p, 0, &rows) || !GetNumber(*this, kColumns, p, 0, &columns)) return DICOM_ERROR_OVERLAY;
  attrs->rows = static_cast<uint16_t>(rows);
  attrs->columns = static_cast<uint16_t>(columns);
  if (!GetText(*this, kType, p, attrs->type, sizeof attrs->type)) return DICOM_ERROR_OVERLAY;
  if (!GetNumber(*this, kBitsAllocated, p, 0, &bitsAllocated)) return DICOM_ERROR_OVERLAY;
  attrs->bitsAllocated = static_cast<uint16_t>(bitsAllocated);
  if (!GetNumber(*this, kBitPosition, p, 0, &bitPosition)) return DICOM_ERROR_OVERLAY;
  attrs->bitPosition = static_cast<uint16_t>(bitPosition);

  // Overlay Origin is 1-based in the dataset and 0-based in attrs. The default of 1 maps an absent
  // origin to 0, and a stored 0 is also kept at 0 rather than wrapping. For example, "10\5" gives
  // originRow 9 and originColumn 4.
  int32_t originRow = 1, originColumn = 1;
  GetNumber(*this, kOrigin, p, 0, &originRow);
  GetNumber(*this, kOrigin, p, 1, &originColumn);
  attrs->originRow = originRow == 0 ? 0 : static_cast<uint32_t>(originRow - 1);
  attrs->originColumn = originColumn == 0 ? 0 : static_cast<uint32_t>(originColumn - 1);
  // A plane without Overlay Data is read from the high bits of the pixel data at its bit position.
  if (PlaneElement(*this, kData, p) == nullptr) attrs->flags |= OVERLAY_IN_PIXEL_DATA;
  GetText(*this, kDescription, p, attrs->description, sizeof attrs->description);
  GetText(*this, kSubtype, p, attrs->subtype, sizeof attrs->subtype);
  GetText(*this, kLabel, p, attrs->label, sizeof attrs->label);
  int32_t area = 0, frames = 0, frameOrigin = 0;
  // The ROI area, mean and deviation stay 0 when absent.
  if (GetNumber(*this, kRoiArea, p, 0, &area)) attrs->roiArea = static_cast<uint32_t>(area);
  GetReal(*this, kRoiMean, p, &attrs->roiMean);
  GetReal(*this, kRoiDeviation, p, &attrs->roiStandardDeviation);
  GetNumber(*this, kFrames, p, 0, &frames);
  // A missing, zero or negative frame count reads as one frame.
  attrs->frames = frames <= 0 ? 1 : static_cast<uint32_t>(frames);
  // imageFrameOrigin stays 0 when absent. ReadPlaneFrame and LoadOverlaysIntoBitmap treat 0 like
  // 1.
  if (GetNumber(*this, kFrameOrigin, p, 0, &frameOrigin)) attrs->imageFrameOrigin = static_cast<uint16_t>(frameOrigin);
  *hasData = 1;
  return DICOM_SUCCESS;
}

// Uses FindPlane directly, without the count check, so it also works for planes that have only an
// activation layer. Longer text is cut to size - 1 bytes.
uint16_t ZDicomDS::GetOverlayActivationLayer(uint32_t index, char* text, uint32_t size) {
  if (text == nullptr || size == 0) return DICOM_ERROR_PARAMETER;
  Plane plane;
  if (!FindPlane(*this, index, &plane)) return DICOM_ERROR_ACTIVATION_LAYER;
  if (!GetText(*this, kActivationLayer, plane.plane, text, size)) return DICOM_ERROR_ACTIVATION_LAYER;
  return DICOM_SUCCESS;
}

// Finds or creates `tag` of the plane with `vr`.
static DICOMELEMENT* PlaneCreate(ZDicomDS& ds, uint32_t tag, uint32_t plane, uint16_t vr) {
  DICOMELEMENT* e = PlaneElement(ds, tag, plane);
  return e != nullptr ? e : ds.InsertElement(nullptr, false, PlaneTag(tag, plane), vr, false, 0xFFFFFFFF);
}

// Success is a non-null result from FindSetValue. SetOverlayAttributes creates each element with
// PlaneCreate before writing it.
static bool PutNumbers(ZDicomDS& ds, uint32_t tag, uint32_t plane, const int32_t* values, uint32_t count) {
  return ds.FindSetValue(nullptr, PlaneTag(tag, plane), values, count, VALUE_TYPE_LONG) != nullptr;
}

// Fails when the element is absent, since it never creates one. The text is cut at `size` bytes,
// so a fixed field without a terminator stays bounded. The old value is released before the new
// one is set.
static bool PutText(ZDicomDS& ds, uint32_t tag, uint32_t plane, const char* text, size_t size) {
  DICOMELEMENT* e = PlaneElement(ds, tag, plane);
  if (e == nullptr) return false;
  const std::string value(text, strnlen(text, size));
  ds.FreeValue(e);
  return ds.SetStringValue(e, value.c_str(), 1) != 0;
}

// Here `index` is the plane number (group 6000 + 2 x index), not the index-th counted plane as in
// GetOverlayAttributes.
uint16_t ZDicomDS::SetOverlayAttributes(uint32_t index, const OVERLAYATTRIBUTES* attrs, uint32_t flags) {
  if (index >= OVERLAY_PLANES || attrs == nullptr) return DICOM_ERROR_PARAMETER;
  if (attrs->structSize != sizeof(OVERLAYATTRIBUTES)) return DICOM_ERROR_STRUCT_SIZE;
  OVERLAYATTRIBUTES a = *attrs;
  const uint32_t p = index;
  if ((flags & OVERLAY_SET_MERGE) != 0) {
    // Fields the caller left empty keep the plane's present values.
    OVERLAYATTRIBUTES present;
    uint32_t hasData = 0, count = 0;
    GetOverlayCount(&count);
    bool merged = false;
    // Walks the counted planes until one reports this plane's group; the loop stops at the first
    // match.
    for (uint32_t i = 0; i < count && !merged; ++i) {
      uint32_t group = 0;
      const uint16_t code = GetOverlayAttributes(i, &present, sizeof present, &group, &hasData, 0);
      if (group != PlaneTag(kRows, p) >> 16) continue;
      // The matching plane must read fully and have data; an activation-only plane yields
      // DICOM_ERROR_OVERLAY.
      if (code != DICOM_SUCCESS || !hasData) return code != DICOM_SUCCESS ? code : static_cast<uint16_t>(DICOM_ERROR_OVERLAY);
      merged = true;
    }
    // No counted plane has this group, so there is nothing to merge from.
    if (!merged) return DICOM_ERROR_OVERLAY;
    // Only rows, columns, type, description, subtype, label and frames are merged. Origin, bit
    // position, ROI values and flags always come from the caller's struct.
    if (a.rows == 0) a.rows = present.rows;
    if (a.columns == 0) a.columns = present.columns;
    if (a.type[0] == '\0') std::memcpy(a.type, present.type, sizeof a.type);
    if (a.description[0] == '\0') std::memcpy(a.description, present.description, sizeof a.description);
    if (a.subtype[0] == '\0') std::memcpy(a.subtype, present.subtype, sizeof a.subtype);
    if (a.label[0] == '\0') std::memcpy(a.label, present.label, sizeof a.label);
    if (a.frames == 0) a.frames = present.frames;
  }
  // Each element is created before it is written, so PutNumbers and PutText find it. A creation
  // failure returns DICOM_ERROR_FILE, and elements created so far stay. Number of Frames and Frame
  // Origin are created only for multi-frame planes.
  const struct { uint32_t tag; uint16_t vr; } created[] = {
      {kRows, VR_US},        {kColumns, VR_US},    {kType, VR_CS},      {kOrigin, VR_SS},
      {kBitsAllocated, VR_US}, {kBitPosition, VR_US}, {kDescription, VR_LO}, {kSubtype, VR_LO},
      {kLabel, VR_LO},       {kRoiArea, VR_IS},    {kRoiMean, VR_DS},   {kRoiDeviation, VR_DS}};
  for (const auto& c : created) {
    if (PlaneCreate(*this, c.tag, p, c.vr) == nullptr) return DICOM_ERROR_FILE;
  }
  // A plane in the pixel data takes the image's Bits Allocated (0 if it can't be read) and keeps
  // the caller's bit position. A plane with its own data is written with 1 and 0.
  const bool inPixelData = (a.flags & OVERLAY_IN_PIXEL_DATA) != 0;
  int32_t imageBits = 0;
  if (inPixelData && FindGetValue(nullptr, kImageBitsAllocated, &imageBits, 0, 1, VALUE_TYPE_LONG) != 1) imageBits = 0;
  const int32_t rows = a.rows, columns = a.columns;
  // Back to 1-based: originRow 9 is written as 10.
  const int32_t origin[2] = {static_cast<int32_t>(a.originRow) + 1, static_cast<int32_t>(a.originColumn) + 1};
  const int32_t bitsAllocated = inPixelData ? imageBits : 1;
  const int32_t bitPosition = inPixelData ? a.bitPosition : 0;
  const int32_t area = static_cast<int32_t>(a.roiArea);
  // An empty type is written as "G".
  const char* type = a.type[0] == '\0' ? "G" : a.type;
  // The && chain stops at the first failed write; later elements are left untouched.
  bool ok = PutNumbers(*this, kRows, p, &rows, 1) && PutNumbers(*this, kColumns, p, &columns, 1) &&
            PutText(*this, kType, p, type, sizeof a.type) && PutNumbers(*this, kOrigin, p, origin, 2) &&
            PutNumbers(*this, kBitsAllocated, p, &bitsAllocated, 1) &&
            PutNumbers(*this, kBitPosition, p, &bitPosition, 1);
  // Optional text is written only when non-empty, so an empty field leaves any value already
  // present.
  if (ok && a.description[0] != '\0') ok = PutText(*this, kDescription, p, a.description, sizeof a.description);
  if (ok && a.subtype[0] != '\0') ok = PutText(*this, kSubtype, p, a.subtype, sizeof a.subtype);
  if (ok && a.label[0] != '\0') ok = PutText(*this, kLabel, p, a.label, sizeof a.label);
  // The ROI values are always written, zeros included.
  ok = ok && PutNumbers(*this, kRoiArea, p, &area, 1) &&
       FindSetValue(nullptr, PlaneTag(kRoiMean, p), &a.roiMean, 1, VALUE_TYPE_DOUBLE) != nullptr &&
       FindSetValue(nullptr, PlaneTag(kRoiDeviation, p), &a.roiStandardDeviation, 1, VALUE_TYPE_DOUBLE) != nullptr;
  // Number of Frames and Frame Origin are written only for 2 or more frames; a single-frame write
  // leaves any existing count as it is. A frame origin of 0 is written as 1.
  if (ok && a.frames >= 2) {
    const int32_t frames = static_cast<int32_t>(a.frames), frameOrigin = std::max<int32_t>(a.imageFrameOrigin, 1);
    ok = PlaneCreate(*this, kFrames, p, VR_IS) != nullptr && PlaneCreate(*this, kFrameOrigin, p, VR_US) != nullptr &&
         PutNumbers(*this, kFrames, p, &frames, 1) && PutNumbers(*this, kFrameOrigin, p, &frameOrigin, 1);
  }
  // Any failed write is reported as DICOM_ERROR_FILE; earlier writes are kept.
  return ok ? DICOM_SUCCESS : DICOM_ERROR_FILE;
}

// The bits of one frame of a plane, one byte (0 or 1) a pixel in row order.
static uint16_t ReadPlaneFrame(ZDicomDS& ds, uint32_t plane, const OVERLAYATTRIBUTES& a, uint32_t frame,
                               std::vector<uint8_t>* bits) {
  // Sizes are checked against the data held before anything is allocated
  // for them: a plane may claim 65535 x 65535 pixels over a few bytes.
  const uint64_t pixels = uint64_t{a.rows} * a.columns;
  // Own Overlay Data: the frame is read from the packed bits.
  if ((a.flags & OVERLAY_IN_PIXEL_DATA) == 0) {
    DICOMELEMENT* data = PlaneElement(ds, kData, plane);
    if (data == nullptr || data->length == 0xFFFFFFFFu) return DICOM_ERROR_OVERLAY;
    // Example with 5 x 5 pixels and frame 1: the frame starts at bit 25 (byte 3, bit 1). It needs
    // (25 + 25 + 7) / 8 = 7 bytes in all, so byteCount is 4 and pixel 0 is bit 1 of packed[0].
    const uint64_t firstBit = pixels * frame;
    // A frame past the plane's count, or data too short for this frame, is refused.
    if (frame >= a.frames || (firstBit + pixels + 7) / 8 > data->length) return DICOM_ERROR_OVERLAY;
    bits->assign(pixels, 0);
    const uint32_t firstByte = static_cast<uint32_t>(firstBit / 8);
    const uint32_t byteCount = static_cast<uint32_t>((firstBit + pixels + 7) / 8 - firstByte);
    std::vector<uint8_t> packed(byteCount);
    // Only the bytes that span this frame are fetched; a zero return from GetBinaryValue is a
    // failure.
    if (byteCount != 0 && ds.GetBinaryValue(data, packed.data(), firstByte, byteCount) == 0) return DICOM_ERROR_FILE;
    for (uint64_t i = 0; i < pixels; ++i) {
      // The bit offset within the fetched bytes, not within the whole element.
      const uint64_t bit = firstBit % 8 + i;
      (*bits)[i] = (packed[bit / 8] >> (bit % 8)) & 1u;
    }
    return DICOM_SUCCESS;
  }
  // A plane in the pixel data: bit `bitPosition` of each stored sample of
  // the image frame the overlay frame lies on.
  DICOMIMAGE image;
  // The overlay frame mapped onto an image frame: with an origin of 3, overlay frame 1 is image
  // frame 3 (0-based). An origin of 0 counts as 1.
  const uint32_t imageFrame = frame + (a.imageFrameOrigin > 0 ? a.imageFrameOrigin - 1u : 0u);
  DICOMELEMENT* pixelData = ds.FindFirstElement(nullptr, TAG_PIXEL_DATA, true);
  if (frame >= a.frames || pixelData == nullptr || ds.GetInfoImage(pixelData, &image, imageFrame) != DICOM_SUCCESS) {
    return DICOM_ERROR_OVERLAY;
  }
  // Only single-sample images with 2 to 16 bits allocated qualify. The bit position must lie
  // inside the sample cell, and the overlay may not exceed the image.
  if (image.samplesPerPixel != 1 || image.bitsAllocated <= 1 || image.bitsAllocated > 16 ||
      a.bitPosition >= image.bitsAllocated || a.rows > image.rows || a.columns > image.columns) {
    return DICOM_ERROR_OVERLAY;
  }
  uint32_t size = 0;
  // The first call, with a null buffer, asks only for the size; the second call fills the buffer.
  if (ds.GetFrameSamples(pixelData, imageFrame, nullptr, &size, nullptr) != DICOM_SUCCESS) return DICOM_ERROR_OVERLAY;
  std::vector<uint8_t> samples(size);
  if (ds.GetFrameSamples(pixelData, imageFrame, samples.data(), &size, nullptr) != DICOM_SUCCESS) return DICOM_ERROR_OVERLAY;
  const uint32_t unit = image.bitsAllocated > 8 ? 2 : 1;
  // The whole image frame must fit in the returned samples before any index is used.
  if (uint64_t{image.rows} * image.columns * unit > size) return DICOM_ERROR_OVERLAY;
  bits->assign(pixels, 0);
  for (uint32_t r = 0; r < a.rows; ++r) {
    for (uint32_t c = 0; c < a.columns; ++c) {
      // Rows use the image's width as stride, so a narrower overlay takes the left part of each
      // image row; the overlay origin is not applied here.
      const uint64_t at = (uint64_t{r} * image.columns + c) * unit;
      // The first byte alone serves 8-bit cells; 16-bit cells are copied in host byte order.
      uint16_t v = samples[at];
      if (unit == 2) std::memcpy(&v, &samples[at], 2);
      (*bits)[uint64_t{r} * a.columns + c] = (v >> a.bitPosition) & 1u;
    }
  }
  return DICOM_SUCCESS;
}

// A new 1-bit bitmap (black, white) of the plane's bits, first pixel of a
// byte in its high bit.
static uint16_t BitsToBitmap(const std::vector<uint8_t>& bits, const OVERLAYATTRIBUTES& a,
                             struct_ZARN_Bitmap* bitmap) {
  // Bytes per bitmap row, rounded up: 10 columns take 2 bytes. Bits are packed high-first, the
  // reverse of Overlay Data order, so column 9 sets 0x40 in byte 1.
  const uint32_t stride = (a.columns + 7u) / 8u;
  std::vector<uint8_t> rows(size_t{stride} * a.rows, 0);
  for (uint32_t r = 0; r < a.rows; ++r) {
    for (uint32_t c = 0; c < a.columns; ++c) {
      if (bits[size_t{r} * a.columns + c]) rows[size_t{r} * stride + c / 8] |= static_cast<uint8_t>(0x80u >> (c % 8));
    }
  }
  // Index 0 is black and index 1 is white, so set overlay bits show as white.
  const ZARN_RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  // Any failure here is reported as DICOM_ERROR_MEMORY.
  if (Z_KernelAllocBitmap(bitmap, sizeof *bitmap, ZK_MEMORY_FAMILY_1, a.columns, a.rows, 1, ZK_ORDER_PALETTE,
                          palette, ZK_VIEW_TOP_LEFT, rows.data(), static_cast<uint32_t>(rows.size())) != ZK_SUCCESS) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

// The attributes of the index-th plane with data (not activation-layer only).
static uint16_t PlaneWithData(ZDicomDS& ds, uint32_t index, OVERLAYATTRIBUTES* a, uint32_t* plane) {
  uint32_t group = 0, hasData = 0;
  const uint16_t code = ds.GetOverlayAttributes(index, a, sizeof *a, &group, &hasData, 0);
  if (code != DICOM_SUCCESS) return code;
  if (!hasData || a->rows == 0 || a->columns == 0) return DICOM_ERROR_OVERLAY;
  *plane = (group - 0x6000u) / 2;
  return DICOM_SUCCESS;
}

// Frame 0 of the plane.
uint16_t ZDicomDS::GetOverlayBitmap(uint32_t index, struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t flags) {
  return GetOverlayBitmap(index, bitmap, size, 0, flags);
}

// Reads the attributes, unpacks one frame and packs it into a new bitmap. The flags argument is
// unused.
uint16_t ZDicomDS::GetOverlayBitmap(uint32_t index, struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t frame,
                                    uint32_t /*flags*/) {
  if (bitmap == nullptr) return DICOM_ERROR_PARAMETER;
  if (size != sizeof(struct_ZARN_Bitmap)) return DICOM_ERROR_STRUCT_SIZE;
  OVERLAYATTRIBUTES a;
  uint32_t plane = 0;
  uint16_t code = PlaneWithData(*this, index, &a, &plane);
  if (code != DICOM_SUCCESS) return code;
  std::vector<uint8_t> bits;
  code = ReadPlaneFrame(*this, plane, a, frame, &bits);
  if (code != DICOM_SUCCESS) return code;
  return BitsToBitmap(bits, a, bitmap);
}

// Appends one bitmap per frame, starting at `first`.
uint16_t ZDicomDS::GetOverlayBitmapList(uint32_t index, ZARN_BitmapListTag* list, uint32_t first, uint32_t count,
                                        uint32_t flags) {
  if (list == nullptr) return DICOM_ERROR_PARAMETER;
  OVERLAYATTRIBUTES a;
  uint32_t plane = 0;
  const uint16_t code = PlaneWithData(*this, index, &a, &plane);
  if (code != DICOM_SUCCESS) return code;
  if (first >= a.frames) return DICOM_ERROR_PARAMETER;
  // A count of 0xFFFFFFFF runs to the last frame; otherwise the range is clipped, summed in 64
  // bits so it cannot wrap. Example: 5 frames, first 3, count 10 gives frames 3 and 4. A count of
  // 0 adds nothing and succeeds.
  const uint32_t last = count == 0xFFFFFFFFu ? a.frames : std::min<uint64_t>(uint64_t{first} + count, a.frames);
  for (uint32_t f = first; f < last; ++f) {
    struct_ZARN_Bitmap bitmap;
    const uint16_t frameCode = GetOverlayBitmap(index, &bitmap, sizeof bitmap, f, flags);
    // The first failing frame ends the call; bitmaps already inserted stay in the list.
    if (frameCode != DICOM_SUCCESS) return frameCode;
    if (Z_KernelListInsertItem(list, -1, &bitmap) != ZK_SUCCESS) {
      // The frame's bitmap was not taken by the list, so it is freed here.
      Z_KernelFreeBitmap(&bitmap);
      return DICOM_ERROR_MEMORY;
    }
  }
  return DICOM_SUCCESS;
}

// Frame 0 of the plane.
uint16_t ZDicomDS::SetOverlayBitmap(uint32_t index, const struct_ZARN_Bitmap* bitmap, uint32_t flags) {
  return SetOverlayBitmap(index, bitmap, 0, flags);
}

// Writes one frame of a 1-bit bitmap into the plane's Overlay Data; the bitmap must be exactly the
// plane's size.
uint16_t ZDicomDS::SetOverlayBitmap(uint32_t index, const struct_ZARN_Bitmap* bitmap, uint32_t frame,
                                    uint32_t /*flags*/) {
  if (bitmap == nullptr || bitmap->structSize != sizeof(struct_ZARN_Bitmap)) return DICOM_ERROR_PARAMETER;
  OVERLAYATTRIBUTES a;
  uint32_t plane = 0;
  uint16_t code = PlaneWithData(*this, index, &a, &plane);
  if (code != DICOM_SUCCESS) return code;
  if (bitmap->bitsPerPixel != 1 || bitmap->width != a.columns || bitmap->height != a.rows ||
      bitmap->pixels == nullptr) {
    return DICOM_ERROR_PARAMETER;
  }
  // A set bit is the brighter of the bitmap's two colours.
  ZARN_RGBQUAD colours[2] = {};
  Z_KernelGetColors(bitmap, 0, 2, colours);
  auto level = [](const ZARN_RGBQUAD& q) { return int{q.red} + q.green + q.blue; };
  // Inverted when palette entry 0 is brighter. With entries white then black, pixels of index 0
  // become set bits; equal levels are not inverted.
  const bool inverted = level(colours[0]) > level(colours[1]);

  DICOMELEMENT* data = PlaneElement(*this, kData, plane);
  // A plane held in the pixel data gets its own OW Overlay Data here. After that,
  // GetOverlayAttributes no longer flags it as being in the pixel data.
  if (data == nullptr) data = InsertElement(nullptr, false, PlaneTag(kData, plane), VR_OW, false, 0xFFFFFFFF);
  if (data == nullptr || data->length == 0xFFFFFFFFu) return DICOM_ERROR_FILE;
  const uint64_t pixels = uint64_t{a.rows} * a.columns, firstBit = pixels * frame;
  // Bytes up to the end of this frame, rounded up to an even length. For 25 pixels and frame 1:
  // (50 + 7) / 8 = 7, which becomes 8.
  const uint64_t needed = ((firstBit + pixels + 7) / 8 + 1) & ~uint64_t{1};
  // Checked before anything is allocated.
  if (needed > 0xFFFFFFF0u) return DICOM_ERROR_PARAMETER;
  // The buffer is the larger of what is needed and what exists, and it starts from the present
  // value, so other frames' bits are kept.
  std::vector<uint8_t> packed(std::max<uint64_t>(needed, data->length), 0);
  if (data->length != 0 && GetBinaryValue(data, packed.data(), 0, data->length) == 0) return DICOM_ERROR_FILE;

  // The kernel's access and row calls take a non-const bitmap.
  struct_ZARN_Bitmap* source = const_cast<struct_ZARN_Bitmap*>(bitmap);
  std::vector<uint8_t> row(static_cast<size_t>(bitmap->bytesPerLine));
  // Access is paired with a release on every exit from the row loop.
  Z_KernelAccessBitmap(source);
  for (uint32_t r = 0; r < a.rows; ++r) {
    // A row shorter than the plane's width in bytes fails with DICOM_ERROR_IMAGE.
    if (Z_KernelGetRow(source, row.data(), static_cast<int32_t>(r), static_cast<uint32_t>(row.size())) <
        static_cast<int32_t>((a.columns + 7u) / 8u)) {
      Z_KernelReleaseBitmap(source);
      return DICOM_ERROR_IMAGE;
    }
    for (uint32_t c = 0; c < a.columns; ++c) {
      // Bitmap rows are read high bit first, then flipped when the palette is inverted.
      const bool set = (((row[c / 8] >> (7 - c % 8)) & 1u) != 0) != inverted;
      const uint64_t bit = firstBit + uint64_t{r} * a.columns + c;
      const auto mask = static_cast<uint8_t>(1u << (bit % 8));
      // Bits are written least significant first, at the frame's offset. Clear bits are written
      // too, so rewriting a frame replaces it.
      packed[bit / 8] = static_cast<uint8_t>(set ? packed[bit / 8] | mask : packed[bit / 8] & ~mask);
    }
  }
  Z_KernelReleaseBitmap(source);
  // The old value is released before the new buffer is set.
  FreeValue(data);
  if (SetBinaryValue(data, packed.data(), static_cast<uint32_t>(packed.size())) == 0) return DICOM_ERROR_FILE;
  // The plane now holds its own data and counts the frames written.
  const int32_t bitsAllocated = 1, bitPosition = 0;
  // Bits Allocated 1 and Bit Position 0 describe a plane with its own data, whatever it had
  // before.
  bool ok = PutNumbers(*this, kBitsAllocated, plane, &bitsAllocated, 1) &&
            PutNumbers(*this, kBitPosition, plane, &bitPosition, 1);
  // The frame count grows only when the written frame lies past it. Writing frame 4 of a 2-frame
  // plane sets 5, and frames 2 and 3 hold zero bits from the zero-filled buffer.
  if (ok && frame + 1 > a.frames) {
    const int32_t frames = static_cast<int32_t>(frame + 1);
    ok = PlaneCreate(*this, kFrames, plane, VR_IS) != nullptr && PutNumbers(*this, kFrames, plane, &frames, 1);
    // Frame Origin is added as 1 only when absent; an existing value is kept.
    if (ok && PlaneElement(*this, kFrameOrigin, plane) == nullptr) {
      const int32_t origin = 1;
      ok = PlaneCreate(*this, kFrameOrigin, plane, VR_US) != nullptr && PutNumbers(*this, kFrameOrigin, plane, &origin, 1);
    }
  }
  return ok ? DICOM_SUCCESS : DICOM_ERROR_FILE;
}

// List item f becomes frame f. The first failure stops the loop, and frames already written are
// kept.
uint16_t ZDicomDS::SetOverlayBitmapList(uint32_t index, ZARN_BitmapListTag* list, uint32_t flags) {
  uint32_t count = 0;
  if (list == nullptr || Z_KernelListCount(list, &count) != ZK_SUCCESS) return DICOM_ERROR_PARAMETER;
  for (uint32_t f = 0; f < count; ++f) {
    struct_ZARN_Bitmap bitmap;
    if (Z_KernelListGetItem(list, f, &bitmap, sizeof bitmap) != ZK_SUCCESS) return DICOM_ERROR_PARAMETER;
    const uint16_t code = SetOverlayBitmap(index, &bitmap, f, flags);
    if (code != DICOM_SUCCESS) return code;
  }
  return DICOM_SUCCESS;
}

// Removes each listed element that is present; absent ones are skipped.
static void DeletePlane(ZDicomDS& ds, uint32_t plane) {
  for (uint32_t tag : kPlaneTags) {
    if (DICOMELEMENT* e = PlaneElement(ds, tag, plane)) ds.DeleteElement(e);
  }
}

uint16_t ZDicomDS::DeleteOverlay(uint32_t index, uint32_t /*flags*/) {
  Plane plane;
  // An index that matches no plane still returns success. Deleting a plane shifts the index of
  // every later plane.
  if (FindPlane(*this, index, &plane)) DeletePlane(*this, plane.plane);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::DeleteAllOverlays(uint32_t /*flags*/) {
  // Every plane number is cleared, whether or not it is counted.
  for (uint32_t p = 0; p < OVERLAY_PLANES; ++p) DeletePlane(*this, p);
  return DICOM_SUCCESS;
}

// Image frame 0.
uint16_t ZDicomDS::LoadOverlaysIntoBitmap(struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t flags) {
  return LoadOverlaysIntoBitmap(bitmap, size, 0, flags);
}

// Attaches each counted plane with data to the kernel slot of its plane number. Every failure
// clears all slots again, so the bitmap ends with the full set or none.
uint16_t ZDicomDS::LoadOverlaysIntoBitmap(struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t frame,
                                          uint32_t /*flags*/) {
  if (bitmap == nullptr) return DICOM_ERROR_PARAMETER;
  if (size != sizeof(struct_ZARN_Bitmap) || bitmap->structSize != sizeof(struct_ZARN_Bitmap)) {
    return DICOM_ERROR_STRUCT_SIZE;
  }
  auto emptySlots = [bitmap] {
    for (uint32_t k = 0; k < OVERLAY_PLANES; ++k) Z_KernelSetOverlay(bitmap, k, nullptr, nullptr, 0);
  };
  emptySlots();
  uint32_t count = 0;
  GetOverlayCount(&count);
  for (uint32_t i = 0; i < count; ++i) {
    OVERLAYATTRIBUTES a;
    uint32_t group = 0, hasData = 0;
    uint16_t code = GetOverlayAttributes(i, &a, sizeof a, &group, &hasData, 0);
    // A plane with data but zero rows or columns is treated as an error.
    if (code == DICOM_SUCCESS && hasData && (a.rows == 0 || a.columns == 0)) code = DICOM_ERROR_OVERLAY;
    if (code != DICOM_SUCCESS) {
      emptySlots();
      return code;
    }
    if (!hasData) continue;  // an activation layer alone has nothing to show
    const uint32_t plane = (group - 0x6000u) / 2;
    const bool inPixelData = (a.flags & OVERLAY_IN_PIXEL_DATA) != 0;
    uint32_t planeFrame = frame;
    // The requested image frame is read directly. Raising a.frames lets ReadPlaneFrame's frame
    // check pass, and an origin of 1 makes the image frame equal `frame`.
    if (inPixelData) {
      // The bits ride on the image frame itself.
      a.frames = std::max(a.frames, frame + 1);
      a.imageFrameOrigin = 1;
    } else if (a.frames == 1) {
      planeFrame = 0;
    } else {
      // Multi-frame planes cover image frames origin - 1 onward. Example: origin 3 and 2 frames
      // cover image frames 2 and 3 as overlay frames 0 and 1; image frame 4 is skipped without
      // error.
      const uint32_t first = a.imageFrameOrigin > 0 ? a.imageFrameOrigin - 1u : 0u;
      if (frame < first || frame - first >= a.frames) continue;
      planeFrame = frame - first;
    }
    std::vector<uint8_t> bits;
    code = ReadPlaneFrame(*this, plane, a, planeFrame, &bits);
    struct_ZARN_Bitmap planeBitmap;
    if (code == DICOM_SUCCESS) code = BitsToBitmap(bits, a, &planeBitmap);
    if (code != DICOM_SUCCESS) {
      emptySlots();
      return code;
    }
    // Origin X is the column and Y the row; the width and height are the plane's columns and rows.
    ZARN_OVERLAY record{sizeof(ZARN_OVERLAY), static_cast<int32_t>(a.originColumn), static_cast<int32_t>(a.originRow),
                        a.columns, a.rows, 0xFFFFFFu, ZK_OVERLAY_VISIBLE, -1};
    // A plane from the pixel data is handed over with its bit position.
    if (inPixelData) {
      record.flags |= ZK_OVERLAY_BIT_PLANE;
      record.bitPosition = a.bitPosition;
    }
    const int32_t rc = Z_KernelSetOverlay(bitmap, plane, &record, &planeBitmap, 0);
    // The plane's bitmap is freed whether or not the slot was set.
    Z_KernelFreeBitmap(&planeBitmap);
    if (rc != ZK_SUCCESS) {
      emptySlots();
      return rc == ZK_ERROR_NO_MEMORY ? DICOM_ERROR_MEMORY : DICOM_ERROR_PARAMETER;
    }
  }
  return DICOM_SUCCESS;
}

// Every overlay plane is deleted first, and then each kernel slot that holds an overlay becomes
// the plane of the same number.
uint16_t ZDicomDS::SaveOverlaysFromBitmap(const struct_ZARN_Bitmap* bitmap, uint32_t flags) {
  if (bitmap == nullptr) return DICOM_ERROR_PARAMETER;
  if (bitmap->structSize != sizeof(struct_ZARN_Bitmap)) return DICOM_ERROR_STRUCT_SIZE;
  DeleteAllOverlays(flags);
  uint32_t written = 0;
  for (uint32_t k = 0; k < OVERLAY_PLANES; ++k) {
    ZARN_OVERLAY record;
    struct_ZARN_Bitmap planeBitmap;
    const int32_t rc = Z_KernelGetOverlay(bitmap, k, &record, &planeBitmap, sizeof planeBitmap);
    // An empty slot is skipped.
    if (rc == ZK_ERROR_NO_OVERLAY) continue;
    if (rc != ZK_SUCCESS) return rc == ZK_ERROR_NO_MEMORY ? DICOM_ERROR_MEMORY : DICOM_ERROR_IMAGE;
    // Planes from the pixel data's high bits are written with their own
    // data: insertion keeps only the image's stored bits.
    OVERLAYATTRIBUTES a;
    // flags stays 0, so SetOverlayAttributes writes Bits Allocated 1 and Bit Position 0.
    std::memset(&a, 0, sizeof a);
    a.structSize = sizeof a;
    a.rows = static_cast<uint16_t>(record.height);
    a.columns = static_cast<uint16_t>(record.width);
    a.originRow = static_cast<uint32_t>(record.originY);
    a.originColumn = static_cast<uint32_t>(record.originX);
    a.type[0] = 'G';
    a.frames = 1;
    // SetOverlayAttributes takes the plane number k, while SetOverlayBitmap takes the ordinal
    // `written`. These agree because all planes were deleted and sized planes are written in
    // rising k order.
    uint16_t code = SetOverlayAttributes(k, &a, 0);
    if (code == DICOM_SUCCESS) code = SetOverlayBitmap(written, &planeBitmap, 0, 0);
    Z_KernelFreeBitmap(&planeBitmap);
    // An error ends the call with the planes written so far kept and every earlier plane already
    // deleted.
    if (code != DICOM_SUCCESS) return code;
    ++written;
  }
  return DICOM_SUCCESS;
}
