// zdicom/dataset.h: ZDicomDS, one DICOM data set held as an element tree.
//
// Values are not copied into memory when a data set is read: each element's
// raw value is a list of pieces, runs of bytes in a stream (the file it was
// read from, or the data set's own temporary file). Typed getters decode
// from the pieces and cache the result in the element; edits only rearrange
// pieces and append to the temporary stream, so the source file is never
// written.
//
//   ZDicomDS ds(nullptr);                         // temporary files in the system's folder
//   DICOMELEMENT* e = ds.InsertElement(nullptr, false, 0x00100010, 0, false, 0);
//   ...
//   for (DICOMELEMENT* x = ds.GetFirstElement(nullptr, false, false); x;
//        x = ds.GetNextElement(x, false, false)) { ... }
//
// Element pointers stay valid until their element, an ancestor or the whole
// data set is deleted, reset or reloaded. A data set is used by one thread
// at a time.
#ifndef ZDICOM_DATASET_H
#define ZDICOM_DATASET_H

#include <zdicom/annot.h>
#include <zdicom/dictionary.h>
#include <zdicom/iod.h>
#include <zdicom/j2k_options.h>
#include <zdicom/presentation.h>
#include <zdicom/tree.h>
#include <zdicom/types.h>
#include <zdicom/values.h>


// One element, sequence or item of a data set.
typedef struct DICOMELEMENT {
  DICOMLINK link;
  uint32_t tag;           // group in the high 16 bits
  uint16_t vr;            // VR_…
  uint32_t length;        // UNDEFINED_LENGTH for sequences, items with elements, encapsulated pixel data
  uint32_t valueCount;    // values decoded into `value`; 0xFFFFFFFF while not computed
  void* value;            // decoded values, owned by the element
  uint32_t offset;        // items: their stream position; directory offset elements: the item they point to
  uint32_t* pieceOffsets; // start of each piece in its stream
  ZDicomFile** pieceStreams;
  uint32_t* pieceLengths;
  uint32_t pieceCount;
} DICOMELEMENT;

// Data set flags: the encoding of a data set, and what loading and saving do.
#define DS_METAHEADER_PRESENT 0x0001
#define DS_METAHEADER_ABSENT 0x0002
#define DS_LITTLE_ENDIAN 0x0004
#define DS_BIG_ENDIAN 0x0008
#define DS_IMPLICIT_VR 0x0010
#define DS_EXPLICIT_VR 0x0020
#define DS_GROUP_LENGTHS 0x0040
#define DS_LENGTH_EXPLICIT 0x0080
#define DS_EXCLUDE_METAHEADER_GROUP 0x0100
#define DS_LOAD_CLOSE 0x0200
#define DS_KEEP_PIXEL_DATA_INTACT 0x0400
#define DS_RECORD_ELEMENT_OFFSETS 0x0800
#define DS_MANDATORY_ELEMENTS_ONLY 0x1000
// A new or reset data set: Part 10 form, little endian, explicit VR.
#define DS_DEFAULT_FLAGS 0x0025

// The code the debug callback gets for a pointer that is not an element of
// the data set it was passed to.
#define DEBUG_INVALID_ELEMENT 0x0100

// Debug and conformance callback: a zero answer stops a conformance check.
typedef uint32_t(ZAPI* DICOMDEBUGCALLBACK)(DICOMELEMENT* element, uint16_t code, void* userData);

// Conformance findings, passed to the callback with the element.
#define CONFORMANCE_CLASS 0x0001        // the data set's class is not in the IOD table (first element only)
#define CONFORMANCE_TAG 0x0002          // the tag is not in the tag dictionary
#define CONFORMANCE_VR 0x0004           // the VR is not in the VR table
#define CONFORMANCE_VR_MISMATCH 0x0008  // the VR is not one the tag may have
#define CONFORMANCE_VM_MIN 0x0010       // fewer values than the tag's minimum (an empty type 1 value too)
#define CONFORMANCE_VM_MAX 0x0020       // more values than the tag's maximum
#define CONFORMANCE_VM_DIVIDE 0x0040    // the number of values is not a multiple of the tag's step
#define CONFORMANCE_IMAGE 0x0080        // a frame of pixel data cannot be described

// The top-level elements of a data set that belong to one module of its
// class, in the module's attribute order (ZDicomDS::FindModule). The record
// belongs to the data set and is overwritten by the next module lookup.
typedef struct DICOMMODULE {
  uint32_t module;
  uint32_t count;
  DICOMELEMENT** elements;  // count entries
} DICOMMODULE;

// Called by InsertImage for every row of the converted bitmap before the row
// is stored (rowIndex counts stored rows, `reserved` is 0). Anything but 1
// stops the insertion and becomes its result.
struct struct_ZARN_Bitmap;
typedef int32_t(ZAPI* DICOMSAVECALLBACK)(struct struct_ZARN_Bitmap* bitmap, uint8_t* row, int32_t rowIndex,
                                         int32_t reserved, void* user);

#define TAG_ITEM 0xFFFEE000u
#define TAG_ITEM_DELIMITATION 0xFFFEE00Du
#define TAG_SEQUENCE_DELIMITATION 0xFFFEE0DDu
#define TAG_TRAILING_PADDING 0xFFFCFFFCu
#define TAG_PIXEL_DATA 0x7FE00010u

#ifdef __cplusplus

#include <zdicom/file.h>

namespace zd::detail {
struct DataSetAux;
struct LoadContext;
struct KeyIndex;
struct ElementHeader;
struct SaveContext;
class EncodedSet;
}
struct IMAGEINFO;
struct DICOMIMAGE;
struct DICOMLUTDESCRIPTOR;
struct DICOMMLUTATTRIBS;
struct DICOMPALCOLORLUTATTRIBS;
struct DICOMWINDOWATTRIBS;
struct DICOMVOILUTATTRIBS;
struct OVERLAYATTRIBUTES;
struct struct_ZARN_Bitmap;
struct ZARN_RGBQUAD;
struct ZARN_FileInfo;
struct ZARN_BitmapListTag;
class ZDicomWaveformGroup;
typedef int32_t(ZAPI* ZARN_STATUSCALLBACK)(ZARN_FileInfo*, struct_ZARN_Bitmap*, uint8_t*, uint32_t, int32_t,
                                           int32_t, void*);

class ZDICOM_EXPORT ZDicomDS {
 public:
  // Temporary files go to `tempDirectory`, or the system's folder when null or empty.
  explicit ZDicomDS(const char* tempDirectory);
  virtual ~ZDicomDS();
  ZDicomDS(const ZDicomDS&) = delete;
  ZDicomDS& operator=(const ZDicomDS&) = delete;

  // --- state
  // Resets the data set and sets its encoding flags: each of the three
  // two-bit fields of `flags` that has a bit replaces that field of
  // DS_DEFAULT_FLAGS; DS_KEEP_PIXEL_DATA_INTACT and DS_MANDATORY_ELEMENTS_ONLY
  // carry over.
  uint16_t InitDS(uint32_t classCode, uint16_t flags);
  // Empties the data set; flags back to DS_DEFAULT_FLAGS; the temporary stream is truncated.
  void ResetDS();
  // Makes the data set a DIMSE command set for a command field (bit 0x8000
  // is added for a response). An unknown command leaves it empty.
  uint16_t InitCS(uint16_t commandField, bool request);
  // Reads (0000,0100) back: the command field without bit 0x8000, and
  // whether it is a request.
  uint16_t GetInfoCS(uint16_t* commandField, bool* request);
  void SetKeepPixelDataIntactFlag(bool keep);
  bool GetKeepPixelDataIntactFlag() const;
  // A null callback turns element checks off.
  void SetDebugDS(DICOMDEBUGCALLBACK callback, void* userData);
  // Copy min(length, 128) bytes out of or into the preamble.
  void GetPreamble(char* buffer, uint16_t length) const;
  void SetPreamble(const char* buffer, uint16_t length);
  uint16_t GetFlags() const { return flags_; }

  // --- class and modules (see zdicom/iod.h)
  // The IOD class of a SOP Class UID: `uid`, or with null the value of
  // (0002,0002), else of (0008,0016). *classCode is IOD_CLASS_NONE when no
  // class has the UID; false only when there was no UID to look up.
  bool GetClass(uint32_t* classCode, const char* uid);
  // The data set's class (as GetClass with a null UID) and flags; either pointer may be null.
  void GetInfoDS(uint32_t* classCode, uint16_t* flags);
  // Writes the class's (first) SOP Class UID to (0002,0002) and (0008,0016),
  // its modality to (0008,0060) and the source AE title to (0002,0016). A
  // query-level class (no UID) changes nothing. False for an unknown class.
  bool SetClass(uint32_t classCode);
  // Inserts the module's elements (all, or only type 1 and 2) at the top
  // level with empty values, reusing elements that exist; a sequence gets one
  // item holding its own mandatory contents. Null for modules of the
  // directory class; otherwise FindModule(moduleCode).
  DICOMMODULE* InsertModule(uint32_t moduleCode, bool all);
  // Deletes every element FindModule finds; false when refused or none.
  bool DeleteModule(uint32_t moduleCode);
  // The data set's top-level, non-volatile elements of a module of its
  // class; null when there is none, the class lacks the module, or the class
  // is the directory class.
  DICOMMODULE* FindModule(uint32_t moduleCode);
  // The index-th (from 0) module of the class, in table order, that FindModule finds.
  DICOMMODULE* FindIndexModule(uint32_t index);
  // How many of the class's modules FindModule finds.
  uint32_t GetCountModule();
  // Checks every element against the dictionaries (and empty type 1 values
  // against the class); each finding goes to the callback with its bits
  // (CONFORMANCE_…), and a zero answer stops the check. Elements can be
  // neither inserted nor deleted meanwhile. True when nothing was found.
  bool ConformanceDS(DICOMDEBUGCALLBACK callback, void* userData);

  // --- elements
  // A new element under `neighbor` (child true) or beside it (child false;
  // top level for a null neighbor). Non-items are kept unique and in
  // ascending tag order; an item goes before the index-th element of its
  // level (0xFFFFFFFF appends). Null when refused or out of memory.
  DICOMELEMENT* InsertElement(DICOMELEMENT* neighbor, bool child, uint32_t tag, uint16_t vr,
                              bool sequence, uint32_t index);
  // Deletes the element and its subtree; returns the element that takes its
  // place for iteration: the next sibling, else the previous, else the parent.
  DICOMELEMENT* DeleteElement(DICOMELEMENT* element);
  DICOMELEMENT* GetRootElement(DICOMELEMENT* element);
  DICOMELEMENT* GetParentElement(DICOMELEMENT* element);
  uint32_t GetLevelElement(DICOMELEMENT* element);
  DICOMELEMENT* GetChildElement(DICOMELEMENT* element, bool includeVolatile);
  // sibling true: within the level of `element` (the top level for null);
  // false: the whole tree in pre-order. Volatile elements are stepped over
  // unless includeVolatile.
  DICOMELEMENT* GetFirstElement(DICOMELEMENT* element, bool sibling, bool includeVolatile);
  DICOMELEMENT* GetLastElement(DICOMELEMENT* element, bool sibling, bool includeVolatile);
  DICOMELEMENT* GetPrevElement(DICOMELEMENT* element, bool sibling, bool includeVolatile);
  DICOMELEMENT* GetNextElement(DICOMELEMENT* element, bool sibling, bool includeVolatile);
  DICOMELEMENT* FindFirstElement(DICOMELEMENT* element, uint32_t tag, bool sibling);
  DICOMELEMENT* FindLastElement(DICOMELEMENT* element, uint32_t tag, bool sibling);
  DICOMELEMENT* FindNextElement(DICOMELEMENT* element, bool sibling);
  DICOMELEMENT* FindPrevElement(DICOMELEMENT* element, bool sibling);
  bool ExistsElement(DICOMELEMENT* element);
  // Elements the library derives and rewrites itself (image attributes,
  // directory offsets, the transfer syntax, pixel data fragments).
  bool IsVolatileElement(DICOMELEMENT* element);
  // The stream offset the element's tag was read at, when offsets are recorded.
  uint32_t GetElementOffset(DICOMELEMENT* element);
  // Copies the children of `sourceParent` (the source's top level when
  // null) under `destinationParent`, replacing values of elements that exist.
  uint16_t CopyDS(DICOMELEMENT* destinationParent, ZDicomDS* source, DICOMELEMENT* sourceParent);

  // --- loading (a failed load leaves the data set empty)
  // A Part 10 file or bare data set by path; values stay in the file,
  // which the data set keeps open, unless DS_LOAD_CLOSE copies them.
  uint16_t LoadDS(const char* path, uint16_t flags);
  // The caller's block must outlive the values unless DS_LOAD_CLOSE.
  uint16_t LoadDSMemory(uint8_t* buffer, uint32_t length, uint16_t flags);
  // From a stream the caller opened; no reset first and no odd-length repair.
  // With acceptPartial a read that stops early still counts when it holds
  // pixel data and more than 10 elements.
  uint16_t LoadDS(ZDicomFile* stream, uint16_t flags, bool acceptPartial);
  // The encoding flags (DS_…_VR | DS_…_ENDIAN) and compression kind of a
  // transfer syntax UID; with a null uid, of this data set's (0002,0010).
  // False (0x14, 0) when there is no UID to look at.
  bool GetTS(uint16_t* encoding, int32_t* compression, const char* uid);
  // The VR implicit VR data implies for `tag`; `context` is the element read
  // just before (or the parent, when contextIsParent).
  uint16_t GetDefaultVR(DICOMELEMENT* context, uint32_t tag, bool contextIsParent);

  // --- saving
  // Writes a Part 10 file or bare data set. The file is written beside the
  // target under a temporary name and renamed over it only when complete, so
  // a failed save leaves an existing file as it was. A target that a live
  // data set still reads its values from is refused with DICOM_ERROR_OPEN.
  uint16_t SaveDS(const char* path, uint16_t flags);
  // Writes to a stream the caller opened, and closes it (without force).
  uint16_t SaveDS(ZDicomFile* stream, uint16_t flags);
  // Internal: the same bytes as runs that a network send reads as it goes.
  uint16_t SaveDS(zd::detail::EncodedSet* runs, uint16_t flags);
  // Moves the data set to transfer syntax `uid` (one of DICOM_TS_…'s UIDs):
  // pixel data is decoded frame by frame and encoded again (lossless
  // targets keep every stored bit); `quality` is the quality factor of lossy
  // targets (2 best … 255); flags 0x1: JPEG's extended process for 8-bit data.
  uint16_t ChangeTransferSyntax(const char* uid, uint32_t quality, uint32_t flags);

  // --- images (see zdicom/image.h)
  // The description of a pixel data element and where frame `frame` lies;
  // DICOM_ERROR_IMAGE when that frame does not exist (the rest is filled).
  uint16_t GetInfoImage(DICOMELEMENT* element, DICOMIMAGE* image, uint32_t frame);
  // Frames of one pixel data element, or of all of them for null.
  uint32_t GetCountImage(DICOMELEMENT* element);
  // A frame's raw bytes: native samples from the frame's offset, or the
  // fragment of an encoded frame. A null buffer asks for the size.
  uint16_t GetFrameBinaryData(DICOMELEMENT* element, uint32_t frame, void* buffer, uint32_t* size);
  // A frame decoded into its stored samples, laid out as native pixel data
  // of the same attributes holds them: host byte order, the data set's
  // planar configuration, 1-bit data packed, no pad byte. A null buffer asks
  // for the size; a smaller *size than that is DICOM_ERROR_PARAMETER.
  // `*photometric` (may be null) receives the PHOTOMETRIC_… code of the
  // samples: the data set's own, or RGB where the codec itself undid the
  // colour transform (JPEG 2000 with a component transform).
  uint16_t GetFrameSamples(DICOMELEMENT* element, uint32_t frame, void* buffer, uint32_t* size,
                           uint32_t* photometric);
  // True when there is no top-level pixel data or a frame of it is bad
  // (undescribable, missing or empty); the counts of bad and good frames.
  bool IsBadPixelData(uint32_t* badFrames, uint32_t* goodFrames);
  void FreeInfoImage(IMAGEINFO* info);
  // Derives the description of a bitmap and, when `write` is set, writes
  // the Image Pixel attributes of `photometric` (PHOTOMETRIC_…).
  uint16_t SetInfoImage(DICOMELEMENT* element, IMAGEINFO* info, const struct_ZARN_Bitmap* bitmap,
                        uint32_t photometric, bool write, uint32_t flags);
  // The JPEG 2000 options this data set encodes with (zdicom/j2k_options.h).
  // The getters copy `size` bytes (at most 140) and store `size` in the first
  // field; a null record or a size of 0 gives DICOM_ERROR_PARAMETER, and for
  // the defaults the kernel code -13. SetJ2KOptions(nullptr) restores the defaults.
  uint16_t GetJ2KOptions(FILEJ2KOPTIONS* options, uint32_t size);
  uint16_t SetJ2KOptions(const FILEJ2KOPTIONS* options);
  uint16_t GetDefaultJ2KOptions(FILEJ2KOPTIONS* options, uint32_t size);
  // DICOM_ERROR_STRUCT_SIZE unless the size field is 140; DICOM_ERROR_PARAMETER
  // for a field outside its rule.
  uint16_t ValidateJ2KOptions(const FILEJ2KOPTIONS* options);

  // --- frames into kernel bitmaps (see zdicom/kernel.h)
  // Frame `frame` of `element`, or of all pixel data elements in data set
  // order for null, into an empty bitmap record of `size` bytes. `flags`:
  // IMAGE_LOAD_… (zdicom/image.h). `bpp` and `order` are accepted and do not change the result.
  uint16_t GetImage(DICOMELEMENT* element, struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t frame, int32_t bpp,
                    int32_t order, uint32_t flags, ZARN_STATUSCALLBACK callback, void* user);
  // Frames first … first + count − 1 (0xFFFFFFFF: all from first) appended to `list`.
  uint16_t GetImageList(DICOMELEMENT* element, ZARN_BitmapListTag* list, uint32_t first, uint32_t count,
                        int32_t bpp, int32_t order, uint32_t flags);
  // 2^bits gray entries (bits 1…16) into `out`; returns the count, and only
  // counts for a null `out`. 0 for bits outside 1…16.
  static uint32_t CreateGrayPalette(ZARN_RGBQUAD* out, uint32_t bits = 8);
  // Whether the data set's rescale alone (no windows, no VOI LUT) can be
  // applied to a bitmap loaded from it; `*bits` (may be null) receives the
  // bit count that holds the rescaled range of the stored values, 0 when false.
  bool CanApplyModalityLUT(const struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t* bits);
  // Gives a deep gray bitmap the display LUT of window `window` (or of the
  // first VOI LUT when there is no window) without changing its pixels.
  uint16_t GenerateGrayLUT(struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t window);

  // --- kernel bitmaps into frames (see zdicom/image.h for the flags)
  // Writes `bitmap` as frame `index` of `element`, or of all pixel data
  // elements for null; an index past the last frame appends, and the first
  // frame creates the pixel data and its Image Pixel attributes.
  // `compression`: COMPRESSION_…; `photometric`: PHOTOMETRIC_MONOCHROME1,
  // _MONOCHROME2, _PALETTE_COLOR or _RGB; `bits`: bits stored, 0 for the
  // bitmap's own; `quality` (2 … 255) for lossy JPEG and JPEG 2000;
  // `flags`: IMAGE_INSERT_…. The caller's bitmap is never changed.
  uint16_t InsertImage(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap, uint32_t index, int32_t compression,
                       uint32_t photometric, uint32_t bits, uint32_t quality, uint32_t flags,
                       DICOMSAVECALLBACK callback, void* user);
  // Every bitmap of `list`, at index, index + 1, ….
  uint16_t InsertImageList(DICOMELEMENT* element, ZARN_BitmapListTag* list, uint32_t index, int32_t compression,
                           uint32_t photometric, uint32_t bits, uint32_t quality, uint32_t flags);
  // All pixel data replaced by the one bitmap, or by the list.
  uint16_t SetImage(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap, int32_t compression,
                    uint32_t photometric, uint32_t bits, uint32_t quality, uint32_t flags,
                    DICOMSAVECALLBACK callback, void* user);
  uint16_t SetImageList(DICOMELEMENT* element, ZARN_BitmapListTag* list, int32_t compression, uint32_t photometric,
                        uint32_t bits, uint32_t quality, uint32_t flags);
  // Frames first … first + count − 1 (count capped at the frame count).
  uint16_t DeleteImage(DICOMELEMENT* element, uint32_t first, uint32_t count);
  // Rebuilds the Basic Offset Table of encapsulated pixel data `element`.
  uint16_t RefreshImage(DICOMELEMENT* element);
  // Elements a class needs once its frames changed: the Frame Increment
  // Pointer of multi-frame single-bit secondary capture, and the Page
  // Number Vector (0018,2001) 1 … frames when the data set has one.
  uint16_t AddIODSpecificElements(DICOMELEMENT* element, const DICOMIMAGE* image);
  // The window (or, for a non-linear display LUT, the VOI LUT) a gray
  // bitmap shows, written as the data set's; the rescale becomes identity.
  uint16_t SetVOIlUT(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap);
  uint16_t SetNonLinearVOILUT(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap);

  // --- LUT attributes (see zdicom/image.h); getters take the record's size
  // and fail with DICOM_ERROR_STRUCT_SIZE when it is wrong; `flags` are
  // accepted and not interpreted.
  uint16_t GetModalityLUTAttributes(DICOMMLUTATTRIBS* attrs, uint32_t size, uint32_t flags);
  uint16_t GetModalityLUTData(uint16_t* buffer, uint32_t entries, uint32_t flags);
  uint16_t VerifyModalityLUT(const DICOMMLUTATTRIBS* attrs);
  uint16_t SetModalityLUT(const DICOMMLUTATTRIBS* attrs, const uint16_t* data, uint32_t entries, uint32_t flags);
  uint16_t DeleteModalityLUT();
  uint16_t ResetModalityLUTAttributes(DICOMMLUTATTRIBS* attrs, uint32_t size);
  uint16_t GetPaletteColorLUTAttributes(DICOMPALCOLORLUTATTRIBS* attrs, uint32_t size, uint32_t flags);
  uint16_t GetPaletteColorLUTData(uint16_t* buffer, uint32_t entries, uint32_t colour, uint32_t flags);
  uint16_t VerifyPaletteColorLUT(const DICOMPALCOLORLUTATTRIBS* attrs);
  uint16_t SetPaletteColorLUTAttributes(const DICOMPALCOLORLUTATTRIBS* attrs, uint32_t flags);
  uint16_t SetPaletteColorLUTData(const uint16_t* buffer, uint32_t entries, uint32_t colour, uint32_t flags);
  uint16_t DeletePaletteColorLUT();
  uint16_t GetWindowCount(uint32_t* count);
  uint16_t GetWindow(uint32_t index, DICOMWINDOWATTRIBS* attrs, uint32_t size, uint32_t flags);
  uint16_t SetWindow(uint32_t index, const DICOMWINDOWATTRIBS* attrs, uint32_t flags);
  uint16_t DeleteWindow();
  uint16_t GetVOILUTCount(uint32_t* count);
  uint16_t GetVOILUT(uint32_t index, DICOMVOILUTATTRIBS* attrs, uint32_t size, uint32_t flags);
  uint16_t GetVOILUTData(uint32_t index, uint16_t* buffer, uint32_t entries, uint32_t flags);
  uint16_t SetVOILUT(uint32_t index, const DICOMVOILUTATTRIBS* attrs, const uint16_t* data, uint32_t entries,
                     uint32_t flags);
  uint16_t DeleteVOILUT();

  // --- overlay planes (see zdicom/overlay.h); plane index 0 … 15 is group
  // 6000 + 2 x index among the planes present. Frames of a plane are packed
  // one after another, bit by bit (frame f starts at bit f x rows x columns).
  uint16_t GetOverlayCount(uint32_t* count);
  // Stores the plane's group (tag high word) through `group` when given;
  // `*hasData` is 0 for a plane with only an activation layer.
  uint16_t GetOverlayAttributes(uint32_t index, OVERLAYATTRIBUTES* attrs, uint32_t size, uint32_t* group,
                                uint32_t* hasData, uint32_t flags);
  uint16_t GetOverlayActivationLayer(uint32_t index, char* text, uint32_t size);
  // Plane `index` (0 … 15 by group); flags OVERLAY_SET_MERGE.
  uint16_t SetOverlayAttributes(uint32_t index, const OVERLAYATTRIBUTES* attrs, uint32_t flags);
  // Frame 0 (or `frame`) of the plane into an empty 1-bit bitmap record.
  uint16_t GetOverlayBitmap(uint32_t index, struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t flags);
  uint16_t GetOverlayBitmap(uint32_t index, struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t frame,
                            uint32_t flags);
  // Frames first … first + count − 1 (0xFFFFFFFF: all from first) appended to `list`.
  uint16_t GetOverlayBitmapList(uint32_t index, ZARN_BitmapListTag* list, uint32_t first, uint32_t count,
                                uint32_t flags);
  // A 1-bit bitmap of the plane's size written as frame 0 (or `frame`) of its Overlay Data.
  uint16_t SetOverlayBitmap(uint32_t index, const struct_ZARN_Bitmap* bitmap, uint32_t flags);
  uint16_t SetOverlayBitmap(uint32_t index, const struct_ZARN_Bitmap* bitmap, uint32_t frame, uint32_t flags);
  uint16_t SetOverlayBitmapList(uint32_t index, ZARN_BitmapListTag* list, uint32_t flags);
  uint16_t DeleteOverlay(uint32_t index, uint32_t flags);
  uint16_t DeleteAllOverlays(uint32_t flags);
  // Every plane with data into the kernel bitmap's overlay slots (plane k,
  // group 6000 + 2k, into slot k; the other slots are emptied), visible and
  // white at its origin. Planes in the pixel data keep their bit position in
  // the slot's record, their pixels read from the data set. With `frame`,
  // the frames of a multi-frame plane follow the image frame (a plane of one
  // frame covers every image frame, frames outside a longer plane get none).
  uint16_t LoadOverlaysIntoBitmap(struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t flags);
  uint16_t LoadOverlaysIntoBitmap(struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t frame, uint32_t flags);
  // Deletes every plane, then writes slot k of the bitmap as plane k with its
  // own Overlay Data (type "G", one frame).
  uint16_t SaveOverlaysFromBitmap(const struct_ZARN_Bitmap* bitmap, uint32_t flags);

  // --- waveforms (see zdicom/waveform.h)
  // Items of the Waveform Sequence (5400,0100), 0 when there is none.
  uint32_t GetWaveformGroupCount();
  // Item `index` (from 0) into `group`, which is reset first and again on failure.
  uint16_t GetWaveformGroup(uint32_t index, ZDicomWaveformGroup* group);
  // The group as a new item at `index` (appended past the end), its
  // annotations appended to the Waveform Annotation Sequence naming it;
  // pairs naming groups at or after `index` move up by one.
  uint16_t AddWaveformGroup(ZDicomWaveformGroup* group, uint16_t flags, uint32_t index);
  // Item `index` and the annotation pairs that name it; pairs naming later
  // groups move down by one, so they keep naming their group.
  uint16_t DeleteWaveformGroup(uint32_t index, uint16_t flags);

  // --- digital signatures (see zdicom/signature.h)
  // `item` null is the top level; otherwise the signed level is the
  // content of that item. Signature items are items of the level's Digital
  // Signatures Sequence (FFFA,FFFA); each names its MAC parameters item of
  // the level's (4FFE,0001) by MAC ID Number.
  //
  // Signs the level's elements (the profile's, then `tagsToSign`, or all
  // eligible ones when tagCount is 0) with the key and certificate files
  // (PEM, DER, PKCS#8, PKCS#12; PKCS#7 for the certificate), `password`
  // for encrypted ones. macAlgorithm: MAC_ALGORITHM_…; macTransferSyntax
  // null takes the data set's own when it is explicit VR little endian.
  uint16_t CreateSignature(DICOMELEMENT* item, const char* privateKeyFile, const char* certificateFile,
                           const char* password, DICOMELEMENT** signatureItem, const char* macTransferSyntax,
                           uint16_t macAlgorithm, const uint32_t* tagsToSign, uint32_t tagCount,
                           uint16_t securityProfile, uint32_t flags);
  // One signature, or with null every signature anywhere in the data set
  // (the first failure is returned). DICOM_ERROR_SIGNATURE_INVALID when the
  // signed data no longer gives the signature (a signed element removed too).
  uint16_t VerifySignature(DICOMELEMENT* signatureItem, uint32_t flags);
  uint32_t GetSignaturesCount(DICOMELEMENT* item);
  DICOMELEMENT* GetSignature(DICOMELEMENT* item, uint32_t index);
  // The signature item with this Digital Signature UID anywhere in the data set.
  DICOMELEMENT* FindSignature(const char* signatureUID);
  char* GetSignatureUID(DICOMELEMENT* signatureItem);
  VALUEDATETIME* GetSignatureDateTime(DICOMELEMENT* signatureItem);
  // The signed tags of the signature's MAC parameters, and the element of
  // the signed level with the tag at `index` (null when absent).
  uint32_t GetSignedElementsCount(DICOMELEMENT* signatureItem);
  uint32_t GetSignedTag(DICOMELEMENT* signatureItem, uint32_t index);
  DICOMELEMENT* GetSignedElement(DICOMELEMENT* signatureItem, uint32_t index);
  char* GetMacTransferSyntax(DICOMELEMENT* signatureItem);
  char* GetMacAlgorithm(DICOMELEMENT* signatureItem);
  // The signer's certificate into a file: CERTIFICATE_FORMAT_DER or _PEM.
  uint16_t SaveCertificate(DICOMELEMENT* signatureItem, const char* fileName, uint32_t format);
  // The signer's subject ("CN=…,O=…") into `buffer`; returns the size it
  // needs with its NUL (0 when there is no readable certificate).
  uint32_t GetSignerSubject(DICOMELEMENT* signatureItem, char* buffer, uint32_t size);
  // One signature with its MAC parameters when no other signature uses
  // them, and sequences left empty; null: all signature material anywhere.
  uint16_t DeleteSignature(DICOMELEMENT* signatureItem);

  // --- presentation states (see zdicom/presentation.h)
  // Identification: the set fields are written (label, description and
  // creator created as CS when absent); the getter fills what is present.
  uint16_t SetPresStateInfo(DICOMPRESSTATEINFO* info);
  uint16_t GetPresStateInfo(DICOMPRESSTATEINFO* info, uint32_t size);
  // Referenced images: a new series item of (0008,1115) with one image item
  // (frames when not null); DICOM_ERROR_PRESENTATION for an image of another
  // study, a file that cannot be loaded, or a value that cannot be set.
  uint16_t AddPresStateImageRefByFileName(const char* fileName, const uint32_t* frames, uint32_t frameCount);
  uint16_t AddPresStateImageRefByDS(ZDicomDS* image, const uint32_t* frames, uint32_t frameCount);
  // Removing the last image of a series item removes the series item.
  uint16_t RemovePresStateImageRefBySOPInstance(const char* sopInstanceUID);
  uint16_t RemoveAllPresStateImageRefs();
  uint16_t GetPresStateImageRefCount(DICOMELEMENT* seriesItem, uint32_t* count);
  DICOMELEMENT* GetPresStateImageRefBySOPInstance(const char* sopInstanceUID);
  // The SOP Instance UID of image item `index` of a series item.
  const char* GetPresStateImageRefSOPInstance(DICOMELEMENT* seriesItem, uint32_t index);
  DICOMELEMENT* FindFirstPresStateRefSeriesItem();
  DICOMELEMENT* FindNextPresStateRefSeriesItem(DICOMELEMENT* seriesItem);

  // Graphic layers, items of (0070,0060), found by exact name.
  uint16_t CreateLayer(DICOMGRAPHICLAYER* layer, uint32_t* index);
  uint16_t GetLayerCount(uint32_t* count);
  uint16_t GetLayerInfo(uint32_t index, DICOMGRAPHICLAYER* layer, uint32_t size);
  uint16_t SetLayerInfo(uint32_t index, DICOMGRAPHICLAYER* layer);
  DICOMELEMENT* GetLayerElementByIndex(uint32_t index);
  DICOMELEMENT* GetLayerElementByName(const char* name);
  uint16_t GetLayerIndex(const char* name, uint32_t* index);
  // With removeAnnotations, the annotation items of the layer go too.
  uint16_t RemoveLayerByIndex(uint32_t index, bool removeAnnotations);
  uint16_t RemoveLayerByName(const char* name, bool removeAnnotations);
  uint16_t RemoveAllLayers(bool removeAnnotations);

  // Graphic annotation items of (0070,0001).
  DICOMELEMENT* CreateGraphicAnnSQItem(uint32_t position, const char* layerName);
  DICOMELEMENT* FindFirstGraphicAnnSQItem();
  DICOMELEMENT* FindNextGraphicAnnSQItem(DICOMELEMENT* item);
  const char* GetLayerName(DICOMELEMENT* item);
  uint16_t SetLayerName(DICOMELEMENT* item, const char* name);

  // Graphic objects of an annotation item's (0070,0009). checkLayer 1: the
  // item's layer must exist. The Layer… forms count the objects, or delete
  // the sequence itself rather than its items.
  uint16_t CreateGraphicObject(DICOMELEMENT* item, DICOMGRAPHICOBJECT* object, uint32_t checkLayer);
  uint16_t GetGraphicObjectInfo(DICOMELEMENT* item, uint32_t index, DICOMGRAPHICOBJECT* object, uint32_t size);
  uint16_t SetGraphicObjectInfo(DICOMELEMENT* item, uint32_t index, DICOMGRAPHICOBJECT* object);
  uint16_t GetGraphicObjectCount(DICOMELEMENT* item, uint32_t* count);
  uint16_t GetGraphicObjPointCount(DICOMELEMENT* item, uint32_t index, uint32_t* count);
  uint16_t RemoveGraphicObject(DICOMELEMENT* item, uint32_t index);
  uint16_t RemoveAllGraphicObjects(DICOMELEMENT* item);
  uint16_t GetLayerGraphicObjectCount(DICOMELEMENT* item, uint32_t* count);
  uint16_t RemoveLayerGraphicObjects(DICOMELEMENT* item);
  DICOMELEMENT* GetGraphicObjElement(DICOMELEMENT* item, uint32_t index);

  // Text objects of an annotation item's (0070,0008), as graphic objects.
  uint16_t CreateTextObject(DICOMELEMENT* item, DICOMTEXTOBJECT* object, uint32_t checkLayer);
  uint16_t GetTextObjectInfo(DICOMELEMENT* item, uint32_t index, DICOMTEXTOBJECT* object, uint32_t size);
  uint16_t SetTextObjectInfo(DICOMELEMENT* item, uint32_t index, DICOMTEXTOBJECT* object);
  uint16_t GetTextObjectCount(DICOMELEMENT* item, uint32_t* count);
  uint16_t RemoveTextObject(DICOMELEMENT* item, uint32_t index);
  uint16_t RemoveAllTextObjects(DICOMELEMENT* item);
  uint16_t GetLayerTextObjectCount(DICOMELEMENT* item, uint32_t* count);
  uint16_t RemoveLayerTextObjects(DICOMELEMENT* item);
  DICOMELEMENT* GetTextObjElement(DICOMELEMENT* item, uint32_t index);

  // Images an annotation item applies to: copies of the presentation
  // state's own references.
  uint16_t AddLayerImageRef(DICOMELEMENT* item, const char* sopInstanceUID);
  uint16_t GetLayerImageRefCount(DICOMELEMENT* item, uint32_t* count);
  const char* GetLayerImageRefSOPInstance(DICOMELEMENT* item, uint32_t index);
  DICOMELEMENT* GetLayerImageRefElement(DICOMELEMENT* item, const char* sopInstanceUID);
  uint16_t RemoveImageRefFromLayer(DICOMELEMENT* item, const char* sopInstanceUID);
  uint16_t RemoveAllImageRefsFromLayer(DICOMELEMENT* item);
  uint16_t RemoveAllImageRefFromAllLayers();
  // True when the sequence holds no non-empty value at any depth.
  bool IsEmptySequence(DICOMELEMENT* element);

  // Annotation objects (zdicom/annot.h) into graphic and text objects of
  // `item` (records only, through the hook, for a null item), and back.
  uint16_t ConvertZARNAnnObjToDicomAnnObjs(ZANNOBJECT object, DICOMELEMENT* item, uint32_t flags);
  uint16_t ConvertDicomAnnObjToZARNAnnObj(ZANNOBJECT* object, DICOMGRAPHICOBJECT* graphic, DICOMTEXTOBJECT* text);
  // Each converted record first; non-zero stops the conversion. Calls the
  // callback of SetAnnConversionCallback when there is one.
  virtual uint16_t OnConvertZARNAnnObjToDicomAnnObj(DICOMGRAPHICOBJECT* graphic, DICOMTEXTOBJECT* text);
  void SetAnnConversionCallback(DICOMANNCONVERSIONCALLBACK callback, void* userData);

  // --- annotation pages in a private group (creator ANN_PRIVATE_CREATOR)
  // Page 0 … 255 is element (gggg, ee << 8 | page) of the creator at
  // (gggg,00ee); *groupElement (may be null) is gggg << 16 | ee, 0 to choose.
  uint16_t AnnSave(ZANNOBJECT annotations, uint32_t format, uint32_t flags, const ZANNSAVEOPTIONS* options,
                   uint32_t page, uint32_t* groupElement);
  // A new container from the page; the caller destroys it.
  uint16_t AnnLoad(ZANNOBJECT* annotations, uint32_t page, uint32_t loadOptions);
  // pageFlags: ANN_PAGES entries, 1 where the page exists.
  uint16_t AnnCount(uint32_t* pageFlags, uint32_t* groupElement);
  // page -1: every page; index 0xFFFFFFFF: the whole page, else one object.
  uint16_t AnnDelete(int32_t page, uint32_t index);

  // --- typed values (see zdicom/values.h)
  // Getters return a pointer into the element's value cache at value
  // `index` (count 0xFFFFFFFF: all from index on), or null. The cache lives
  // until FreeValue; setters replace the stored value but leave the cache,
  // so a caller that reads, writes and reads again calls FreeValue between.
  uint32_t GetCountValue(DICOMELEMENT* element);
  void FreeValue(DICOMELEMENT* element);
  char* GetCharValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  int16_t* GetShortValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  int32_t* GetLongValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  float* GetFloatValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  double* GetDoubleValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  char* GetStringValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  VALUEAGE* GetAgeValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  VALUEDATE* GetDateValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  VALUETIME* GetTimeValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  VALUEDATETIME* GetDateTimeValue(DICOMELEMENT* element, uint32_t index, uint32_t count);
  // The raw value from its first byte, in host order.
  uint32_t GetBinaryValue(DICOMELEMENT* element, void* buffer, uint32_t length);
  // IS values as 64-bit integers; an error code.
  uint16_t GetLong64Value(DICOMELEMENT* element, int64_t* values, uint32_t index, uint32_t count);
  // Value `index` as a range; error codes.
  int32_t GetDateRangeValue(DICOMELEMENT* element, uint32_t index, VALUEDATERANGE* range);
  int16_t GetTimeRangeValue(DICOMELEMENT* element, uint32_t index, VALUETIMERANGE* range);
  int16_t GetDateTimeRangeValue(DICOMELEMENT* element, uint32_t index, VALUEDATETIMERANGE* range);
  // Setters replace the whole value with `count` values (a byte count for
  // SetBinaryValue; `count` NUL-terminated strings one after another for
  // SetStringValue). Nonzero on success.
  uint32_t SetBinaryValue(DICOMELEMENT* element, const void* values, uint32_t count);
  uint32_t SetCharValue(DICOMELEMENT* element, const char* values, uint32_t count);
  uint32_t SetShortValue(DICOMELEMENT* element, const int16_t* values, uint32_t count);
  uint32_t SetLongValue(DICOMELEMENT* element, const int32_t* values, uint32_t count);
  uint32_t SetFloatValue(DICOMELEMENT* element, const float* values, uint32_t count);
  uint32_t SetDoubleValue(DICOMELEMENT* element, const double* values, uint32_t count);
  uint32_t SetStringValue(DICOMELEMENT* element, const char* values, uint32_t count);
  uint32_t SetAgeValue(DICOMELEMENT* element, const VALUEAGE* values, uint32_t count);
  uint32_t SetDateValue(DICOMELEMENT* element, const VALUEDATE* values, uint32_t count);
  uint32_t SetDateRangeValue(DICOMELEMENT* element, const VALUEDATERANGE* values, uint32_t count);
  uint32_t SetTimeValue(DICOMELEMENT* element, const VALUETIME* values, uint32_t count);
  uint32_t SetTimeRangeValue(DICOMELEMENT* element, const VALUETIMERANGE* values, uint32_t count);
  uint32_t SetDateTimeValue(DICOMELEMENT* element, const VALUEDATETIME* values, uint32_t count);
  uint32_t SetDateTimeRangeValue(DICOMELEMENT* element, const VALUEDATETIMERANGE* values, uint32_t count);
  // Finds `tag` at the level of `element`, then its parent's and so on up
  // (the top level for null), and delivers values `index` on as an
  // array of `type` (VALUE_TYPE_CHAR … VALUE_TYPE_DOUBLE); the number delivered.
  uint32_t FindGetValue(DICOMELEMENT* element, uint32_t tag, void* values, uint32_t index, uint32_t count,
                        int16_t type);
  // Finds or inserts `tag` beside `element` and stores `count` values of `type`.
  DICOMELEMENT* FindSetValue(DICOMELEMENT* element, uint32_t tag, const void* values, uint32_t count,
                             int16_t type);
  // Values as one line of display text, separated by single backslashes:
  // 01/31/2007, 01/01/2007- (a range), 12:30:45.5, "01/31/2007  12:30:45.5+0100",
  // "12 years", 0008:0016 (AT), 0A\FF (bytes), numbers. A time's fraction
  // is shown as a decimal fraction of a second: 500000 us is .5, 500 us
  // .0005, 0 is .0. Returns the size of the text with one byte per value
  // for its separator or the NUL (0 on failure or for no values); a null
  // buffer only computes it. Reads the stored value and releases the cache.
  uint32_t GetConvertValue(DICOMELEMENT* element, char* buffer);
  // Stores the first `count` values of such text through the VR's typed
  // setter, replacing the value (count 0 empties it). Fractions are read
  // the same way (.5 is 500000 us), offsets as signed numbers (+100 and
  // +0100 are 100); a time's fraction and a date-time's offset may be left
  // out (0). DA and TM text with a hyphen is stored as ranges; LT, ST and UT
  // take the whole text as their one value. Fewer values than `count`, a
  // missing, malformed or out-of-range field, or a refusing setter give 0
  // and leave the value unchanged.
  uint32_t SetConvertValue(DICOMELEMENT* element, const char* text, uint32_t count);

  // --- directory record keys
  // The records of a DICOMDIR, items of (0004,1220), form a tree through
  // their offset elements; a record's identity is its item's `offset`.
  // Every key argument may be any element inside a record; `level` true
  // keeps a step on the key's own level, false walks the whole key tree in
  // pre-order. Links that name no record or would revisit one count as
  // absent, so every walk ends.
  //
  //   for (DICOMELEMENT* k = ds.GetFirstKey(nullptr, false); k; k = ds.GetNextKey(k, false))
  //     printf("%s\n", ds.GetValueKey(k));
  //
  // A new record, last on the level under `parent` (the root level for
  // null), of the level's type when it already has records. With
  // insertModule the record gets its type's directory record module.
  DICOMELEMENT* InsertKey(DICOMELEMENT* parent, const char* type, uint32_t insertModule);
  // Deletes the record with every record below it, linking its neighbours.
  void DeleteKey(DICOMELEMENT* key);
  DICOMELEMENT* GetRootKey(DICOMELEMENT* key);
  DICOMELEMENT* GetParentKey(DICOMELEMENT* key);
  DICOMELEMENT* GetChildKey(DICOMELEMENT* key);
  // A null key: the first root record (GetFirstKey), from there (GetLastKey).
  DICOMELEMENT* GetFirstKey(DICOMELEMENT* key, bool level);
  DICOMELEMENT* GetLastKey(DICOMELEMENT* key, bool level);
  DICOMELEMENT* GetPrevKey(DICOMELEMENT* key, bool level);
  DICOMELEMENT* GetNextKey(DICOMELEMENT* key, bool level);
  // The first (last) record of type `type` (exact, case-sensitive) from
  // GetFirstKey (GetLastKey) on.
  DICOMELEMENT* FindFirstKey(DICOMELEMENT* key, const char* type, bool level);
  DICOMELEMENT* FindLastKey(DICOMELEMENT* key, const char* type, bool level);
  // The nearest record before (after) `key` of key's own type.
  DICOMELEMENT* FindPrevKey(DICOMELEMENT* key, bool level);
  DICOMELEMENT* FindNextKey(DICOMELEMENT* key, bool level);
  // The record's (0004,1430) type without its spaces; owned by the element.
  char* GetValueKey(DICOMELEMENT* key);

  // --- raw values (bytes in host order)
  // Copies `length` bytes from `offset`; nonzero on success.
  uint32_t GetBinaryValue(DICOMELEMENT* element, void* buffer, uint32_t offset, uint32_t length);
  // Inserts bytes at `offset` (0xFFFFFFFF or past the end appends), without padding.
  uint32_t InsertBinaryValue(DICOMELEMENT* element, void* buffer, uint32_t offset, uint32_t length);

 protected:
  // Typed value internals.
  uint32_t GetTypeValue(DICOMELEMENT* element);
  uint32_t SetTypeValue(DICOMELEMENT* element, const char* values, uint32_t count, uint32_t range);
  uint32_t VerifyVR(DICOMELEMENT* element, uint16_t type);
  uint32_t VerifyTypeValue(DICOMELEMENT* element, uint32_t index, uint32_t* count, uint16_t type);
  static uint16_t GetSizeVR(uint16_t vr);
  static void DelSpaces(char* text);
  static void DelSpaces(char* text, uint32_t length);
  // Copies a range of the value into `stream` at `streamOffset` through the
  // writer's Write, in chunks.
  uint32_t CopyFileBinaryValue(DICOMELEMENT* element, uint32_t offset, uint32_t length, uint16_t vr,
                               bool nativeOrder, ZDicomFile* stream, uint32_t streamOffset);
  // Reads `length` bytes and brings multi-byte units into host order unless
  // nativeOrder (AT as two 16-bit units).
  bool Read(ZDicomFile* stream, void* buffer, uint32_t length, uint16_t vr, bool nativeOrder);
  // The counterpart of Read; the caller's buffer is unchanged afterwards.
  bool Write(ZDicomFile* stream, const void* buffer, uint32_t length, uint16_t vr, bool nativeOrder);

  // Writing: (0002,0010) from an encoding and compression kind; one element
  // header; one level of elements; encoded sizes and output offsets.
  bool SetTS(uint16_t encoding, int32_t compression);
  DICOMELEMENT* FirstMetaElement();
  uint16_t WriteElement(ZDicomFile* stream, uint32_t tag, uint16_t vr, uint32_t length, bool little,
                        bool explicitVr);
  uint16_t WriteSequence(zd::detail::SaveContext& context, DICOMELEMENT* parent, uint32_t depth);
  // A value into the runs of a save (small ones are copied as bytes).
  uint16_t WriteValueRuns(zd::detail::SaveContext& context, DICOMELEMENT* element, bool little);
  // SaveDS without opening or closing: flags completed, (0002,0010) set for
  // the encoding written and restored afterwards.
  uint16_t SaveInto(zd::detail::SaveContext& context, uint16_t flags);
  uint32_t GetLengthElement(uint32_t tag, uint16_t vr, uint32_t length, bool explicitVr);
  uint32_t GetLengthSequence(zd::detail::SaveContext& context, DICOMELEMENT* first);
  uint32_t GetLengthGroup(zd::detail::SaveContext& context, DICOMELEMENT* first);
  uint64_t EncodedSize(zd::detail::SaveContext& context, DICOMELEMENT* element);
  // Where the writer puts the element's tag, from the start of the stream.
  uint32_t GetOffsetElement(zd::detail::SaveContext& context, DICOMELEMENT* target);

  // Stored byte order of an element's value.
  bool IsStoredLittleEndian(const DICOMELEMENT* element) const;
  // The piece layer: offsets and lengths count bytes of the value; a length
  // of 0xFFFFFFFF means to the end. All return 0 on failure and leave the
  // piece list consistent.
  uint32_t GetFileBinaryValue(DICOMELEMENT* element, void* buffer, uint32_t offset, uint32_t length);
  uint32_t SetFileBinaryValue(DICOMELEMENT* element, void* buffer, uint32_t offset, uint32_t length);
  uint32_t InsertFileBinaryValue(DICOMELEMENT* element, void* buffer, uint32_t offset, uint32_t length);
  uint32_t DeleteFileBinaryValue(DICOMELEMENT* element, uint32_t offset, uint32_t length);
  // The piece holding byte `*offset`; *offset becomes the offset inside it.
  uint32_t GetFileBinaryIndex(DICOMELEMENT* element, uint32_t* offset);
  // Swaps units in place unless littleEndian is nonzero.
  void ConvertFileBinaryValue(void* buffer, uint32_t length, uint16_t vr, uint32_t littleEndian);

  // The image description with (optionally) the palette LUT data.
  uint16_t GetInfoImage(DICOMELEMENT* element, IMAGEINFO* info, uint32_t frame, bool loadLutData);
  uint16_t ReadPalette(DICOMELEMENT* level, IMAGEINFO* info, bool loadLutData);
  uint16_t FindEncapsulatedFrame(DICOMELEMENT* element, IMAGEINFO* info, uint32_t frame);
  // Transfer syntax change by DICOM_TRANSFER_SYNTAXES value; the pixel data
  // transcoded; the data set saved and read back in another encoding.
  uint16_t ChangeTransferSyntax(uint32_t index, uint32_t quality, bool keep, uint32_t flags);
  uint16_t TranscodePixelData(uint32_t index, uint32_t quality, uint32_t flags);
  uint16_t ReReadThroughTemporaryFile(uint16_t writerFlags);
  // The pixel data compressed with COMPRESSION_… `code`, or made native
  // explicit little endian; both keep every stored sample of a lossless source.
  uint16_t CompressPixelData(int32_t code, uint32_t quality, uint32_t flags);
  uint16_t UncompressPixelDataElement(bool keep);
  // InsertImage once the element is known.
  uint16_t SaveImage(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap, uint32_t index, int32_t compression,
                     uint32_t photometric, uint32_t bits, uint32_t quality, uint32_t flags,
                     DICOMSAVECALLBACK callback, void* user);
  // The frame `info` locates, decoded into `out` of DecodedFrameBytes.
  static uint64_t DecodedFrameBytes(const IMAGEINFO& info);
  uint16_t DecodeFrame(IMAGEINFO* info, uint8_t* out, uint64_t size, uint32_t* photometric);
  // Frame extraction into a bitmap (frame of `element`, which is set).
  uint16_t LoadImage(DICOMELEMENT* element, struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t frame, int32_t bpp,
                     int32_t order, uint32_t flags, ZARN_STATUSCALLBACK callback, void* user);
  uint16_t ApplyModalityLUT(struct_ZARN_Bitmap* bitmap, uint32_t size, IMAGEINFO* info, int32_t min, int32_t max,
                            bool extended);
  uint16_t ApplyVOILUT(struct_ZARN_Bitmap* bitmap, uint32_t size, IMAGEINFO* info);
  // A LUT descriptor of an item (the top level for null), read by `rule`
  // (DICOMLUTDESCRIPTORTYPE), and written back.
  uint16_t GetLUTDescriptor(DICOMELEMENT* item, uint32_t tag, DICOMLUTDESCRIPTOR* descriptor, uint32_t rule);
  uint16_t SetLUTDescriptor(DICOMELEMENT* item, const DICOMLUTDESCRIPTOR* descriptor, uint32_t tag);
  // LUT data of `element` into `entries` words, widening 8-bit data.
  uint16_t ReadLUTData(DICOMELEMENT* element, uint16_t* buffer, uint32_t entries, uint32_t bits);
  // Writes LUT data into a new or found element under `parent` (the top
  // level for null): bytes for 8-bit data, else words.
  DICOMELEMENT* WriteLUTData(DICOMELEMENT* parent, uint32_t tag, const uint16_t* data, uint32_t entries,
                             uint32_t bits);
  // An unsigned 16-bit value found at `level` or above; 0 when absent.
  uint32_t FindUShort(DICOMELEMENT* level, uint32_t tag, uint32_t* value);

  // Module insertion: the module node for `parent` (null when it does not
  // fit there); the number of counting element rows below a node (through
  // module rows, not into sequences); a module under `parent` (an item is
  // added at `index` when parent is a sequence); a node's rows under `parent`.
  DICOMIOD* VerifyModule(DICOMELEMENT* parent, uint32_t moduleCode);
  static uint32_t GetCountElementIOD(DICOMIOD* node, bool all);
  bool InsertModule(DICOMELEMENT* parent, uint32_t moduleCode, uint32_t index, bool all);
  bool InsertModule(DICOMELEMENT* parent, DICOMIOD* node, bool all);

  // Directory record keys, inside. The record holding `element`; a
  // record-bound lookup (see FindAttachKey in directory_keys.cc); the
  // smallest identity free; after a load or copy, records that name their
  // file through (0004,1504) take that record's (0004,1500); a module's
  // elements under `parent` as query keys.
  DICOMELEMENT* GetItemKey(DICOMELEMENT* element);
  DICOMELEMENT* FindAttachKey(DICOMELEMENT* record, uint32_t tag);
  uint32_t GetAvailableKey();
  void RefreshKeys();
  void InsertModuleKey(DICOMELEMENT* parent, DICOMIOD* module, uint32_t allUsages);
  // Links of the records that name no record or revisit one (0: a sound tree).
  uint32_t CountBrokenKeyLinks();
  // Points a link element of `record` (the top level for null) at
  // `identity`, inserting the element when absent.
  DICOMELEMENT* SetKeyLink(DICOMELEMENT* record, uint32_t tag, uint32_t identity);
  // The key index for the current tree, rebuilt when the tree changed.
  zd::detail::KeyIndex* KeyIndexNow();

  // Element checks of the debug callback: false (and the callback told)
  // when `element` is set and not in this data set.
  bool CheckElement(DICOMELEMENT* element);
  static bool IsVolatile(const DICOMELEMENT* element);
  // Frees the cached decoded values.
  void FreeCachedValue(DICOMELEMENT* element);
  // Opens the temporary stream on first use; false when it cannot be made.
  bool OpenTempStream();
  // Makes the value empty: no bytes, no cache, one empty piece.
  void ClearValue(DICOMELEMENT* element);
  // Replaces the element's value with `length` bytes read from `source`.
  uint16_t ReplaceValueFrom(DICOMELEMENT* element, ZDicomDS* source, DICOMELEMENT* from);

  ZDicomTree tree_;
  uint16_t flags_;
  zd::detail::DataSetAux* aux_;
  char preamble_[128];
  ZDicomFile* input_;
  ZDicomFile loadStream_;
  ZDicomFile tempStream_;
  bool conformanceRunning_;
  DICOMDEBUGCALLBACK debugCallback_;
  void* debugUserData_;

 private:
  // InitDS for a known class: its UID, then its modules' elements.
  uint16_t InsertClassElements(DICOMIOD* classNode, bool all);
  // InsertElement without the argument checks, under a known parent.
  DICOMELEMENT* InsertUnder(DICOMELEMENT* parent, uint32_t tag, uint16_t vr, bool sequence, uint32_t index);
  // Reading: one level of elements and one element header.
  uint16_t LoadFrom(ZDicomFile* stream, uint16_t flags, bool acceptPartial);
  uint16_t ReadLevel(zd::detail::LoadContext& context, DICOMELEMENT* parent, uint32_t* length, bool discard,
                     uint32_t depth, uint16_t encoding);
  uint16_t ReadHeader(zd::detail::LoadContext& context, uint16_t encoding, zd::detail::ElementHeader* header);
  uint16_t TakeValue(zd::detail::LoadContext& context, DICOMELEMENT* element, uint32_t length, bool swap);
  // Empties the tree and the temporary stream, keeping the input open.
  void ClearForReading();
  // Closes the current input and points it back at the load stream.
  void CloseInput();
  void CloseInputIfOther(ZDicomFile* stream);
  void ResetAfterFailure(uint16_t flags);
  // The inflated copy of a deflated Part 10 stream, or `source` itself.
  ZDicomFile* InflateIfDeflated(ZDicomFile* source);
  bool HoldsPartialImage();
  // Re-encodes the odd-length values the reader accepted.
  uint16_t FixBadElements();
  uint16_t DefaultVR(DICOMELEMENT* context, uint32_t tag, bool contextIsParent, int32_t compression);
  bool PeekLevelUS(DICOMELEMENT* level, bool levelIsParent, uint32_t tag, uint16_t* value);
  void DeleteSubtree(DICOMELEMENT* element);
  DICOMELEMENT* NewElement(DICOMELEMENT* reference, uint16_t position, uint32_t tag, uint16_t vr,
                           uint32_t length);
  bool ResizePieces(DICOMELEMENT* element, uint32_t count);
  bool AppendToTemp(const void* buffer, uint32_t length, uint16_t vr, bool littleEndian,
                    uint32_t* start);
};

#endif
#endif
