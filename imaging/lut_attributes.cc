// ZDicomDS: the lookup-table attributes as records: modality LUT or
// rescale, palette colour LUT, windows and VOI LUTs.
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/image_info.h"

namespace {

// Setters return this cast to uint16_t, so a caller sees 64747 (65536 - 789) rather than a
// negative number.
constexpr int32_t kWrongRecordSize = -789;  // the kernel's code for a record of the wrong size

// Each tag packs group and element as 0xGGGGEEEE, so 0x00281052 is group 0028, element 1052; the
// lookups below pass these values straight to FindFirstElement and FindGetValue.
constexpr uint32_t kRescaleIntercept = 0x00281052, kRescaleSlope = 0x00281053, kRescaleType = 0x00281054;
constexpr uint32_t kModalitySequence = 0x00283000, kDescriptor = 0x00283002, kExplanation = 0x00283003,
                   kModalityType = 0x00283004, kLutData = 0x00283006, kVoiSequence = 0x00283010;
constexpr uint32_t kWindowCenter = 0x00281050, kWindowWidth = 0x00281051, kWindowExplanation = 0x00281055;
// The three palette arrays are indexed by colour as 0 red, 1 green, 2 blue, the same order
// GetPaletteColorLUTData and SetPaletteColorLUTData use when they pick a descriptor.
constexpr uint32_t kPaletteDescriptors[3] = {0x00281101, 0x00281102, 0x00281103};
constexpr uint32_t kPaletteData[3] = {0x00281201, 0x00281202, 0x00281203};
constexpr uint32_t kPaletteSegmented[3] = {0x00281221, 0x00281222, 0x00281223};
constexpr uint32_t kPaletteUid = 0x00281199;

// Setters read the size from the record: a wrong one is the kernel's -789.
uint16_t RecordSizeCode() { return static_cast<uint16_t>(kWrongRecordSize); }

// At most 64 characters are copied and a terminator is always written after them, so `field` must
// hold at least 65 bytes; longer text is cut at 64, and empty text leaves just the terminator.
void CopyText(char* field, const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 64);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

// Text value `index` of `element`, trimmed of padding.
static std::string TextAt(ZDicomDS& ds, DICOMELEMENT* element, uint32_t index) {
  // A missing element reads as empty text, which lets callers pass a failed lookup straight in.
  if (element == nullptr) return {};
  // The value is copied into the std::string before FreeValue is called, so the result does not
  // depend on the element's value afterwards; a null value also gives empty text.
  const char* value = ds.GetStringValue(element, index, 1);
  std::string text = value != nullptr ? value : "";
  ds.FreeValue(element);
  return text;
}

// With no item the tag is looked up from the data set's top; otherwise the search starts at the
// item's first child, and an item with no children gives null.
static DICOMELEMENT* ChildOf(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag) {
  if (item == nullptr) return ds.FindFirstElement(nullptr, tag, true);
  DICOMELEMENT* first = ds.GetChildElement(item, true);
  return first != nullptr ? ds.FindFirstElement(first, tag, true) : nullptr;
}

// Finds the element under `parent` (or at the top when it is null) and inserts it with VR 0 when
// absent; strlen bytes are written, so the terminator is not stored. False means the insert or the
// write failed.
static bool PutText(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const char* text) {
  DICOMELEMENT* e = ChildOf(ds, parent, tag);
  if (e == nullptr) e = parent == nullptr ? ds.InsertElement(nullptr, false, tag, 0, false, 0)
                                          : ds.InsertElement(parent, true, tag, 0, false, 0);
  return e != nullptr && ds.SetBinaryValue(e, text, static_cast<uint32_t>(std::strlen(text))) != 0;
}

// The rule is checked before the record is touched, so a bad rule leaves `descriptor` as it was;
// after that the record is zeroed with its size set, so every later error returns a cleared
// descriptor. The three words are entry count, first mapped value and bits per entry, read as 6
// bytes from the file.
uint16_t ZDicomDS::GetLUTDescriptor(DICOMELEMENT* item, uint32_t tag, DICOMLUTDESCRIPTOR* descriptor, uint32_t rule) {
  if (rule > LUT_DESCRIPTOR_PALETTE) return DICOM_ERROR_PARAMETER;
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->structSize = sizeof *descriptor;
  if (item != nullptr && GetChildElement(item, true) == nullptr) return DICOM_ERROR_LUT_DESCRIPTOR;
  DICOMELEMENT* e = ChildOf(*this, item, tag);
  uint16_t words[3];
  // An undefined-length or shorter-than-6-byte element cannot hold the three words and is reported
  // as a descriptor error.
  if (e == nullptr || e->length == UNDEFINED_LENGTH || e->length < 6 || !GetFileBinaryValue(e, words, 0, 6)) {
    return DICOM_ERROR_LUT_DESCRIPTOR;
  }
  uint32_t representation = 0;
  // Pixel representation (0028,0103) stays 0 (unsigned) when absent; only 0 and 1 are accepted.
  FindUShort(nullptr, 0x00280103, &representation);
  if (representation > 1) return DICOM_ERROR_PIXEL_REPRESENTATION;
  bool isSigned = representation == 1;
  double intercept = 0;
  // Only the VOI rule with a rescale intercept present takes this branch; modality and palette
  // descriptors keep the sign of the stored pixels.
  if (rule == LUT_DESCRIPTOR_VOI && FindGetValue(nullptr, kRescaleIntercept, &intercept, 0, 1, VALUE_TYPE_DOUBLE) == 1) {
    // A VOI LUT maps rescaled values: signed when the smallest stored value
    // rescales below zero.
    double slope = 1;
    FindGetValue(nullptr, kRescaleSlope, &slope, 0, 1, VALUE_TYPE_DOUBLE);
    uint32_t bitsStored = 16;
    FindUShort(nullptr, 0x00280101, &bitsStored);
    // Bits stored is clamped to 1..32 before ldexp. Example: signed, 12 bits, slope 1, intercept
    // 1024 gives -2048 * 1 + 1024 = -1024, so signed; unsigned pixels start at 0, so an intercept
    // of -1024 makes the table signed and 0 leaves it unsigned.
    const double smallest = isSigned ? -std::ldexp(1.0, static_cast<int>(std::clamp<uint32_t>(bitsStored, 1, 32)) - 1) : 0;
    isSigned = smallest * slope + intercept < 0;
  }
  // A stored count of 0 stands for 65536 entries, since the 16-bit word cannot hold 2^16.
  descriptor->entries = words[0] == 0 ? 65536 : words[0];
  // The same word reads two ways: 0xF800 is -2048 for a signed table and 63488 for an unsigned
  // one.
  descriptor->firstMapped = isSigned ? static_cast<int16_t>(words[1]) : static_cast<int32_t>(words[1]);
  descriptor->bitsPerEntry = words[2];
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::SetLUTDescriptor(DICOMELEMENT* item, const DICOMLUTDESCRIPTOR* descriptor, uint32_t tag) {
  uint32_t representation = 0;
  FindUShort(nullptr, 0x00280103, &representation);
  if (representation > 1) return DICOM_ERROR_PIXEL_REPRESENTATION;
  const int32_t first = descriptor->firstMapped;
  if (representation == 0 ? (first < 0 || first > 65535) : (first < -32768 || first > 32767)) {
    return DICOM_ERROR_PARAMETER;
  }
  // The entry count is written as 0 for 65536 entries, the inverse of GetLUTDescriptor; a signed
  // first value such as -2048 is stored as the word 0xF800.
  const uint16_t words[3] = {static_cast<uint16_t>(descriptor->entries >= 65536 ? 0 : descriptor->entries),
                             static_cast<uint16_t>(first), static_cast<uint16_t>(descriptor->bitsPerEntry)};
  DICOMELEMENT* e = ChildOf(*this, item, tag);
  if (e == nullptr) e = item == nullptr ? InsertElement(nullptr, false, tag, 0, false, 0) : InsertElement(item, true, tag, 0, false, 0);
  if (e == nullptr) return DICOM_ERROR_FILE;
  return SetBinaryValue(e, words, sizeof words) != 0 ? DICOM_SUCCESS : DICOM_ERROR_FILE;
}

// The buffer is zeroed for `entries` words first, so every error return leaves it all zeros; it
// must hold at least `entries` words.
uint16_t ZDicomDS::ReadLUTData(DICOMELEMENT* element, uint16_t* buffer, uint32_t entries, uint32_t bits) {
  std::memset(buffer, 0, size_t{entries} * 2);
  if (element == nullptr || element->length == UNDEFINED_LENGTH) return DICOM_ERROR_BAD_DATA;
  // An 8-bit table is read as bytes only when the element is shorter than two bytes per entry.
  // Example: 256 entries of 8 bits in 256 bytes takes this path, while 512 bytes are read as 256
  // words.
  if (bits == 8 && element->length < uint64_t{entries} * 2) {
    // One byte per entry, widened to words.
    if (element->length < entries) return DICOM_ERROR_READ;
    std::vector<uint8_t> bytes(entries);
    if (entries != 0 && !GetFileBinaryValue(element, bytes.data(), 0, entries)) return DICOM_ERROR_READ;
    for (uint32_t i = 0; i < entries; ++i) buffer[i] = bytes[i];
    return DICOM_SUCCESS;
  }
  // Word tables need two bytes per entry; the product is taken in 64 bits for the length check,
  // while entries * 2 for the read stays within 32 bits for counts up to 65536 and beyond.
  if (element->length < uint64_t{entries} * 2) return DICOM_ERROR_READ;
  return entries == 0 || GetFileBinaryValue(element, buffer, 0, entries * 2) ? DICOM_SUCCESS : DICOM_ERROR_READ;
}

// Returns the written element, or null when the insert or the write failed; a failed write can
// leave the element in place, which is why SetModalityLUT, SetPaletteColorLUTData and SetVOILUT
// delete what they built.
DICOMELEMENT* ZDicomDS::WriteLUTData(DICOMELEMENT* parent, uint32_t tag, const uint16_t* data, uint32_t entries,
                                     uint32_t bits) {
  DICOMELEMENT* e = ChildOf(*this, parent, tag);
  // Tables of 2^16 entries cannot be US: their length would not fit.
  const uint16_t vr = entries >= 65536 ? VR_OW : 0;
  if (e == nullptr) {
    e = parent == nullptr ? InsertElement(nullptr, false, tag, vr, false, 0) : InsertElement(parent, true, tag, vr, false, 0);
  } else if (vr == VR_OW) {
    e->vr = VR_OW;
  }
  if (e == nullptr) return nullptr;
  bool ok;
  // An 8-bit table keeps only the low byte of each entry, one byte per entry, which is the short
  // length that sends ReadLUTData down its byte path on the way back.
  if (bits == 8) {
    std::vector<uint8_t> bytes(entries);
    for (uint32_t i = 0; i < entries; ++i) bytes[i] = static_cast<uint8_t>(data[i]);
    ok = SetBinaryValue(e, bytes.data(), entries) != 0;
  } else {
    ok = SetBinaryValue(e, data, entries * 2) != 0;
  }
  return ok ? e : nullptr;
}

// --- modality LUT

uint16_t ZDicomDS::ResetModalityLUTAttributes(DICOMMLUTATTRIBS* attrs, uint32_t size) {
  // A null record is a parameter error here, not the null-argument code that
  // GetModalityLUTAttributes uses.
  if (attrs == nullptr) return DICOM_ERROR_PARAMETER;
  if (size != sizeof *attrs) return DICOM_ERROR_STRUCT_SIZE;
  std::memset(attrs, 0, sizeof *attrs);
  attrs->structSize = sizeof *attrs;
  attrs->descriptor.structSize = sizeof attrs->descriptor;
  // Slope 1 with intercept 0 is the identity rescale, so a reset record maps values to themselves.
  attrs->slope = 1.0;
  return DICOM_SUCCESS;
}

// Rescale takes precedence: once a rescale intercept is found, the modality LUT sequence is not
// examined at all. The last argument is ignored.
uint16_t ZDicomDS::GetModalityLUTAttributes(DICOMMLUTATTRIBS* attrs, uint32_t size, uint32_t) {
  if (attrs == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof *attrs) return DICOM_ERROR_STRUCT_SIZE;
  ResetModalityLUTAttributes(attrs, size);
  if (FindGetValue(nullptr, kRescaleIntercept, &attrs->intercept, 0, 1, VALUE_TYPE_DOUBLE) == 1) {
    attrs->rescalePresent = 1;
    // Without a slope the pair falls back to the identity, yet rescalePresent stays 1.
    if (FindGetValue(nullptr, kRescaleSlope, &attrs->slope, 0, 1, VALUE_TYPE_DOUBLE) != 1) {
      attrs->slope = 1.0;
      attrs->intercept = 0;
    }
    CopyText(attrs->rescaleType, TextAt(*this, FindFirstElement(nullptr, kRescaleType, true), 0));
    return DICOM_SUCCESS;
  }
  DICOMELEMENT* sequence = FindFirstElement(nullptr, kModalitySequence, true);
  if (sequence == nullptr) return DICOM_ERROR_NO_MODALITY_LUT;
  DICOMELEMENT* item = GetChildElement(sequence, true);
  // Only the first child of the sequence is read, and it must be an item.
  if (item == nullptr || item->tag != TAG_ITEM) return DICOM_ERROR_BAD_DATA;
  if (GetChildElement(item, true) == nullptr) return DICOM_ERROR_LUT_DESCRIPTOR;
  // lutPresent is already 1 when a descriptor error is returned below.
  attrs->lutPresent = 1;
  const uint16_t rc = GetLUTDescriptor(item, kDescriptor, &attrs->descriptor, LUT_DESCRIPTOR_MODALITY);
  if (rc != DICOM_SUCCESS) return rc;
  CopyText(attrs->explanation, TextAt(*this, ChildOf(*this, item, kExplanation), 0));
  CopyText(attrs->lutType, TextAt(*this, ChildOf(*this, item, kModalityType), 0));
  return DICOM_SUCCESS;
}

// Reads the descriptor again through GetModalityLUTAttributes, so a data set holding only rescale
// values gives a parameter error; `buffer` must hold `entries` words, at least as many as the
// descriptor names.
uint16_t ZDicomDS::GetModalityLUTData(uint16_t* buffer, uint32_t entries, uint32_t flags) {
  if (buffer == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  DICOMMLUTATTRIBS attrs;
  const uint16_t rc = GetModalityLUTAttributes(&attrs, sizeof attrs, flags);
  if (rc != DICOM_SUCCESS) return rc;
  if (attrs.lutPresent == 0 || entries < attrs.descriptor.entries) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* item = GetChildElement(FindFirstElement(nullptr, kModalitySequence, true), true);
  DICOMELEMENT* data = ChildOf(*this, item, kLutData);
  if (data == nullptr) return DICOM_ERROR_BAD_DATA;
  // All `entries` words are cleared, so words past the descriptor's count stay zero after
  // ReadLUTData fills the rest.
  std::memset(buffer, 0, size_t{entries} * 2);
  return ReadLUTData(data, buffer, attrs.descriptor.entries, attrs.descriptor.bitsPerEntry);
}

uint16_t ZDicomDS::VerifyModalityLUT(const DICOMMLUTATTRIBS* attrs) {
  if (attrs == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  // Exactly one of the two forms must be set: both or neither is a parameter error.
  if ((attrs->lutPresent != 0) == (attrs->rescalePresent != 0)) return DICOM_ERROR_PARAMETER;
  if (attrs->lutPresent != 0 && attrs->descriptor.bitsPerEntry != 8 && attrs->descriptor.bitsPerEntry != 16) {
    return DICOM_ERROR_PARAMETER;
  }
  return DICOM_SUCCESS;
}

// The two modality forms replace each other: writing rescale values deletes the LUT sequence, and
// writing a table deletes the rescale elements only after the table is fully built. The last
// argument is ignored.
uint16_t ZDicomDS::SetModalityLUT(const DICOMMLUTATTRIBS* attrs, const uint16_t* data, uint32_t entries, uint32_t) {
  if (attrs == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (attrs->structSize != sizeof *attrs) return RecordSizeCode();
  if (VerifyModalityLUT(attrs) != DICOM_SUCCESS) return DICOM_ERROR_PARAMETER;
  if (attrs->rescalePresent != 0) {
    DICOMELEMENT* intercept = FindSetValue(nullptr, kRescaleIntercept, &attrs->intercept, 1, VALUE_TYPE_DOUBLE);
    DICOMELEMENT* slope = FindSetValue(nullptr, kRescaleSlope, &attrs->slope, 1, VALUE_TYPE_DOUBLE);
    // Intercept and slope are already written when the rescale type fails, so those two keep their
    // new values.
    if (intercept == nullptr || slope == nullptr || !PutText(*this, nullptr, kRescaleType, attrs->rescaleType)) {
      return DICOM_ERROR_FILE;
    }
    if (DICOMELEMENT* old = FindFirstElement(nullptr, kModalitySequence, true)) DeleteElement(old);
    return DICOM_SUCCESS;
  }
  // Unlike the readers, which accept a larger buffer, the count here must equal the descriptor's
  // exactly.
  if (data == nullptr || entries != attrs->descriptor.entries) return DICOM_ERROR_PARAMETER;
  // The old sequence goes before the new one is built, so after a failure neither table remains
  // while the rescale elements are untouched.
  if (DICOMELEMENT* old = FindFirstElement(nullptr, kModalitySequence, true)) DeleteElement(old);
  DICOMELEMENT* sequence = InsertElement(nullptr, false, kModalitySequence, VR_SQ, true, 0);
  // The item is inserted with length 0xFFFFFFFF, the undefined-length marker.
  DICOMELEMENT* item = sequence != nullptr ? InsertElement(sequence, true, TAG_ITEM, 0, true, 0xFFFFFFFF) : nullptr;
  // Steps run in order and stop at the first failure: descriptor, explanation and LUT type (each
  // skipped when empty), then the table itself.
  bool ok = item != nullptr && SetLUTDescriptor(item, &attrs->descriptor, kDescriptor) == DICOM_SUCCESS &&
            (attrs->explanation[0] == '\0' || PutText(*this, item, kExplanation, attrs->explanation)) &&
            (attrs->lutType[0] == '\0' || PutText(*this, item, kModalityType, attrs->lutType)) &&
            WriteLUTData(item, kLutData, data, entries, attrs->descriptor.bitsPerEntry) != nullptr;
  if (!ok) {
    if (sequence != nullptr) DeleteElement(sequence);  // no half-built table stays
    return DICOM_ERROR_FILE;
  }
  for (uint32_t tag : {kRescaleIntercept, kRescaleSlope, kRescaleType}) {
    if (DICOMELEMENT* old = FindFirstElement(nullptr, tag, true)) DeleteElement(old);
  }
  return DICOM_SUCCESS;
}

// Success is returned whether or not any of the four elements existed; only the first top-level
// element of each tag is removed.
uint16_t ZDicomDS::DeleteModalityLUT() {
  for (uint32_t tag : {kRescaleIntercept, kRescaleSlope, kRescaleType, kModalitySequence}) {
    if (DICOMELEMENT* old = FindFirstElement(nullptr, tag, true)) DeleteElement(old);
  }
  return DICOM_SUCCESS;
}

// --- palette colour LUT

uint16_t ZDicomDS::GetPaletteColorLUTAttributes(DICOMPALCOLORLUTATTRIBS* attrs, uint32_t size, uint32_t) {
  // All three descriptors are required and the first failing colour's code is returned; earlier
  // colours stay filled and later ones stay zeroed. The palette rule takes the sign from pixel
  // representation alone.
  if (attrs == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof *attrs) return DICOM_ERROR_STRUCT_SIZE;
  std::memset(attrs, 0, sizeof *attrs);
  attrs->structSize = sizeof *attrs;
  DICOMLUTDESCRIPTOR* colours[3] = {&attrs->red, &attrs->green, &attrs->blue};
  for (int c = 0; c < 3; ++c) {
    const uint16_t rc = GetLUTDescriptor(nullptr, kPaletteDescriptors[c], colours[c], LUT_DESCRIPTOR_PALETTE);
    if (rc != DICOM_SUCCESS) return rc;
  }
  CopyText(attrs->uid, TextAt(*this, FindFirstElement(nullptr, kPaletteUid, true), 0));
  // `segmented` becomes 1 if any of the three segmented data elements exists, not only for one
  // colour.
  for (uint32_t tag : kPaletteSegmented) {
    if (FindFirstElement(nullptr, tag, true) != nullptr) attrs->segmented = 1;
  }
  return DICOM_SUCCESS;
}

// Presence of data is checked before the descriptors, so a palette with no data reports that even
// when its descriptors are bad. `buffer` must hold `entries` words, at least the descriptor's
// count.
uint16_t ZDicomDS::GetPaletteColorLUTData(uint16_t* buffer, uint32_t entries, uint32_t colour, uint32_t flags) {
  if (buffer == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (colour > PALETTE_COLOR_BLUE) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* segmented = FindFirstElement(nullptr, kPaletteSegmented[colour], true);
  // Segmented data wins over plain data when a colour has both.
  DICOMELEMENT* plain = segmented == nullptr ? FindFirstElement(nullptr, kPaletteData[colour], true) : nullptr;
  if (segmented == nullptr && plain == nullptr) return DICOM_ERROR_NO_PALETTE_DATA;
  DICOMPALCOLORLUTATTRIBS attrs;
  const uint16_t rc = GetPaletteColorLUTAttributes(&attrs, sizeof attrs, flags);
  if (rc != DICOM_SUCCESS) return rc;
  const DICOMLUTDESCRIPTOR& d = colour == 0 ? attrs.red : colour == 1 ? attrs.green : attrs.blue;
  if (entries < d.entries) return DICOM_ERROR_PARAMETER;
  std::memset(buffer, 0, size_t{entries} * 2);
  if (segmented == nullptr) return ReadLUTData(plain, buffer, d.entries, d.bitsPerEntry);
  // Segmented data is decoded only for 16-bit entries.
  if (d.bitsPerEntry == 8) return DICOM_ERROR_NOT_SUPPORTED;
  if (segmented->length == UNDEFINED_LENGTH) return DICOM_ERROR_READ;
  // The segmented element is read as whole words; an odd trailing byte is dropped.
  std::vector<uint16_t> words(segmented->length / 2);
  if (!words.empty() && !GetFileBinaryValue(segmented, words.data(), 0, static_cast<uint32_t>(words.size() * 2))) {
    return DICOM_ERROR_READ;
  }
  // The decoder gets the words and a span of exactly the descriptor's entry count; its code is
  // returned unchanged.
  return zd::imaging::DecodeSegmentedLut(words, std::span<uint16_t>(buffer, d.entries));
}

// Only the bit depth of each of the three colours is checked; counts, first values and the UID are
// not.
uint16_t ZDicomDS::VerifyPaletteColorLUT(const DICOMPALCOLORLUTATTRIBS* attrs) {
  if (attrs == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  for (const DICOMLUTDESCRIPTOR* d : {&attrs->red, &attrs->green, &attrs->blue}) {
    if (d->bitsPerEntry != 8 && d->bitsPerEntry != 16) return DICOM_ERROR_PARAMETER;
  }
  return DICOM_SUCCESS;
}

// Descriptors are written red, green, blue and writing stops at the first failure, leaving earlier
// colours already replaced. An empty UID leaves any existing one, and the `segmented` field is not
// written.
uint16_t ZDicomDS::SetPaletteColorLUTAttributes(const DICOMPALCOLORLUTATTRIBS* attrs, uint32_t) {
  if (attrs == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (attrs->structSize != sizeof *attrs) return RecordSizeCode();
  const DICOMLUTDESCRIPTOR* colours[3] = {&attrs->red, &attrs->green, &attrs->blue};
  for (int c = 0; c < 3; ++c) {
    const uint16_t rc = SetLUTDescriptor(nullptr, colours[c], kPaletteDescriptors[c]);
    if (rc != DICOM_SUCCESS) return rc;  // 9 or 206 for a value that does not fit, else 5
  }
  if (attrs->uid[0] != '\0' && !PutText(*this, nullptr, kPaletteUid, attrs->uid)) return DICOM_ERROR_FILE;
  return DICOM_SUCCESS;
}

// The descriptor is read back from the data set, so SetPaletteColorLUTAttributes must run first
// for this colour; its count and bit depth decide what is written, and entries past its count are
// ignored.
uint16_t ZDicomDS::SetPaletteColorLUTData(const uint16_t* buffer, uint32_t entries, uint32_t colour, uint32_t flags) {
  if (buffer == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (colour > PALETTE_COLOR_BLUE) return DICOM_ERROR_PARAMETER;
  DICOMPALCOLORLUTATTRIBS attrs;
  const uint16_t rc = GetPaletteColorLUTAttributes(&attrs, sizeof attrs, flags);
  if (rc != DICOM_SUCCESS) return rc;
  const DICOMLUTDESCRIPTOR& d = colour == 0 ? attrs.red : colour == 1 ? attrs.green : attrs.blue;
  // Only plain data is written; an existing segmented element for this colour is left and still
  // wins in GetPaletteColorLUTData.
  if (WriteLUTData(nullptr, kPaletteData[colour], buffer, std::min(entries, d.entries), d.bitsPerEntry) == nullptr) {
    if (DICOMELEMENT* half = FindFirstElement(nullptr, kPaletteData[colour], true)) DeleteElement(half);
    return DICOM_ERROR_FILE;
  }
  return DICOM_SUCCESS;
}

// Success is returned even when none of the ten elements existed; only the first of each tag is
// removed.
uint16_t ZDicomDS::DeletePaletteColorLUT() {
  for (uint32_t tag : {kPaletteDescriptors[0], kPaletteDescriptors[1], kPaletteDescriptors[2], kPaletteUid,
                       kPaletteSegmented[0], kPaletteSegmented[1], kPaletteSegmented[2], kPaletteData[0],
                       kPaletteData[1], kPaletteData[2]}) {
    // The first anywhere in the data set, nested ones included.
    if (DICOMELEMENT* e = FindFirstElement(nullptr, tag, false)) DeleteElement(e);
  }
  return DICOM_SUCCESS;
}

// --- windows

uint16_t ZDicomDS::GetWindowCount(uint32_t* count) {
  // The count comes from the window centre alone; the width is not consulted, and no centre means
  // 0 with success.
  if (count == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  DICOMELEMENT* center = FindFirstElement(nullptr, kWindowCenter, true);
  if (center != nullptr) FreeValue(center);  // the count of the value stored now, not of a cached one
  *count = center != nullptr ? GetCountValue(center) : 0;
  return DICOM_SUCCESS;
}

// The index is checked against the centre count, but the width must also hold a value there or a
// read error is returned. The explanation at the same index is empty when absent.
uint16_t ZDicomDS::GetWindow(uint32_t index, DICOMWINDOWATTRIBS* attrs, uint32_t size, uint32_t) {
  if (attrs == nullptr) return DICOM_ERROR_PARAMETER;
  if (size != sizeof *attrs) return DICOM_ERROR_STRUCT_SIZE;
  std::memset(attrs, 0, sizeof *attrs);
  attrs->structSize = sizeof *attrs;
  uint32_t count = 0;
  GetWindowCount(&count);
  if (index >= count) return DICOM_ERROR_PARAMETER;
  if (FindGetValue(nullptr, kWindowCenter, &attrs->center, index, 1, VALUE_TYPE_DOUBLE) != 1 ||
      FindGetValue(nullptr, kWindowWidth, &attrs->width, index, 1, VALUE_TYPE_DOUBLE) != 1) {
    return DICOM_ERROR_READ;
  }
  CopyText(attrs->explanation, TextAt(*this, FindFirstElement(nullptr, kWindowExplanation, true), index));
  return DICOM_SUCCESS;
}

// Replaces value `index` of a DS element (appending past the end), keeping the others.
static uint16_t PutDecimalAt(ZDicomDS& ds, uint32_t tag, uint32_t index, double value) {
  // Up to 29 existing values are kept; more gives a bad-data error. If they cannot be read, all
  // become 0 but the count stays.
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  std::vector<double> values;
  if (e != nullptr) {
    ds.FreeValue(e);
    const uint32_t n = ds.GetCountValue(e);
    if (n > 29) return DICOM_ERROR_BAD_DATA;
    values.resize(n);
    if (n != 0 && ds.FindGetValue(nullptr, tag, values.data(), 0, n, VALUE_TYPE_DOUBLE) != n) values.assign(n, 0.0);
  }
  // An index past the end appends just one value: index 5 on two values gives three, with the new
  // one at position 2.
  if (index < values.size()) {
    values[index] = value;
  } else {
    values.push_back(value);
  }
  return ds.FindSetValue(nullptr, tag, values.data(), static_cast<uint32_t>(values.size()), VALUE_TYPE_DOUBLE) != nullptr
             ? DICOM_SUCCESS
             : DICOM_ERROR_FILE;
}

// The centre is written before the width, so a failed width leaves the new centre in place. The
// explanation element's whole value becomes this one text, whatever the index. The last argument
// is ignored.
uint16_t ZDicomDS::SetWindow(uint32_t index, const DICOMWINDOWATTRIBS* attrs, uint32_t) {
  if (attrs == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (attrs->structSize != sizeof *attrs) return RecordSizeCode();
  uint16_t rc = PutDecimalAt(*this, kWindowCenter, index, attrs->center);
  if (rc == DICOM_SUCCESS) rc = PutDecimalAt(*this, kWindowWidth, index, attrs->width);
  if (rc != DICOM_SUCCESS) return rc;
  return PutText(*this, nullptr, kWindowExplanation, attrs->explanation) ? DICOM_SUCCESS : DICOM_ERROR_FILE;
}

// Success is returned whether or not any window element existed.
uint16_t ZDicomDS::DeleteWindow() {
  for (uint32_t tag : {kWindowCenter, kWindowWidth, kWindowExplanation}) {
    if (DICOMELEMENT* old = FindFirstElement(nullptr, tag, true)) DeleteElement(old);
  }
  return DICOM_SUCCESS;
}

// --- VOI LUTs

static DICOMELEMENT* ItemAt(ZDicomDS& ds, DICOMELEMENT* sequence, uint32_t index) {
  // Items are walked through link.next from the sequence's first child; index 0 is the first item,
  // and an index past the end or a null sequence gives null.
  DICOMELEMENT* item = sequence != nullptr ? ds.GetChildElement(sequence, true) : nullptr;
  for (uint32_t i = 0; item != nullptr && i < index; ++i) item = reinterpret_cast<DICOMELEMENT*>(item->link.next);
  return item;
}

// Every child of the sequence counts, with no check of its tag; no sequence gives 0 with success.
uint16_t ZDicomDS::GetVOILUTCount(uint32_t* count) {
  if (count == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  *count = 0;
  DICOMELEMENT* sequence = FindFirstElement(nullptr, kVoiSequence, true);
  for (DICOMELEMENT* item = sequence != nullptr ? GetChildElement(sequence, true) : nullptr; item != nullptr;
       item = reinterpret_cast<DICOMELEMENT*>(item->link.next)) {
    ++*count;
  }
  return DICOM_SUCCESS;
}

// No sequence reports no VOI LUT, while an index past the count is a parameter error. The VOI rule
// makes the first mapped value signed when rescaling takes the smallest stored value below zero.
uint16_t ZDicomDS::GetVOILUT(uint32_t index, DICOMVOILUTATTRIBS* attrs, uint32_t size, uint32_t) {
  if (attrs == nullptr) return DICOM_ERROR_PARAMETER;
  if (size != sizeof *attrs) return DICOM_ERROR_STRUCT_SIZE;
  std::memset(attrs, 0, sizeof *attrs);
  attrs->structSize = sizeof *attrs;
  attrs->descriptor.structSize = sizeof attrs->descriptor;
  DICOMELEMENT* sequence = FindFirstElement(nullptr, kVoiSequence, true);
  if (sequence == nullptr) return DICOM_ERROR_NO_VOI_LUT;
  uint32_t count = 0;
  GetVOILUTCount(&count);
  if (index >= count) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* item = ItemAt(*this, sequence, index);
  if (item == nullptr) return DICOM_ERROR_NO_VOI_LUT;
  const uint16_t rc = GetLUTDescriptor(item, kDescriptor, &attrs->descriptor, LUT_DESCRIPTOR_VOI);
  if (rc != DICOM_SUCCESS) return rc;
  CopyText(attrs->explanation, TextAt(*this, ChildOf(*this, item, kExplanation), 0));
  return DICOM_SUCCESS;
}

// The item is found again by index after GetVOILUT, and `buffer` must hold at least the
// descriptor's count of words.
uint16_t ZDicomDS::GetVOILUTData(uint32_t index, uint16_t* buffer, uint32_t entries, uint32_t flags) {
  if (buffer == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  DICOMVOILUTATTRIBS attrs;
  const uint16_t rc = GetVOILUT(index, &attrs, sizeof attrs, flags);
  if (rc != DICOM_SUCCESS) return rc;
  if (entries < attrs.descriptor.entries) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* data = ChildOf(*this, ItemAt(*this, FindFirstElement(nullptr, kVoiSequence, true), index), kLutData);
  if (data == nullptr) return DICOM_ERROR_BAD_DATA;
  std::memset(buffer, 0, size_t{entries} * 2);
  return ReadLUTData(data, buffer, attrs.descriptor.entries, attrs.descriptor.bitsPerEntry);
}

// The sequence is created when absent, and an index past the end appends one new item at the end:
// index 5 with two items adds a third. The last argument is ignored.
uint16_t ZDicomDS::SetVOILUT(uint32_t index, const DICOMVOILUTATTRIBS* attrs, const uint16_t* data, uint32_t entries,
                             uint32_t) {
  if (attrs == nullptr || data == nullptr || entries == 0) return DICOM_ERROR_PARAMETER;
  if (attrs->structSize != sizeof *attrs) return RecordSizeCode();
  DICOMELEMENT* sequence = FindFirstElement(nullptr, kVoiSequence, true);
  if (sequence == nullptr) sequence = InsertElement(nullptr, false, kVoiSequence, VR_SQ, true, 0);
  if (sequence == nullptr) return DICOM_ERROR_FILE;
  DICOMELEMENT* item = ItemAt(*this, sequence, index);
  if (item == nullptr) item = InsertElement(sequence, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
  if (item == nullptr) return DICOM_ERROR_FILE;
  // The item's old descriptor, explanation and data are removed first so none of them survive next
  // to the new ones.
  for (uint32_t tag : {kDescriptor, kExplanation, kLutData}) {
    if (DICOMELEMENT* old = ChildOf(*this, item, tag)) DeleteElement(old);
  }
  // Only min(entries, descriptor count) words are written, and an empty explanation is skipped.
  const bool ok = SetLUTDescriptor(item, &attrs->descriptor, kDescriptor) == DICOM_SUCCESS &&
                  (attrs->explanation[0] == '\0' || PutText(*this, item, kExplanation, attrs->explanation)) &&
                  WriteLUTData(item, kLutData, data, std::min(entries, attrs->descriptor.entries),
                               attrs->descriptor.bitsPerEntry) != nullptr;
  if (!ok) {
    // The whole item goes, including one that existed before, so later items move down one index.
    DeleteElement(item);  // no half-built table stays
    return DICOM_ERROR_FILE;
  }
  return DICOM_SUCCESS;
}

// Every VOI LUT item goes with the sequence; success is returned when there was none.
uint16_t ZDicomDS::DeleteVOILUT() {
  if (DICOMELEMENT* old = FindFirstElement(nullptr, kVoiSequence, true)) DeleteElement(old);
  return DICOM_SUCCESS;
}
