// The filter entry points that read: "fltInfo", "fltLoad" and "fltComment".
// Each makes its own data set, reads the file into it and frees it on every
// path, so the kernel can call them for any file at any time.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/file.h>
#include <zdicom/filter.h>
#include <zdicom/image.h>
#include <zdicom/transfer_syntax.h>


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "kernel/file_loader.h"

namespace {

// The Pixel Data element, whose frames are counted as pages, and Series Number, the one comment
// read as a number.
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kSeriesNumber = 0x00200011;

// The elements of comments 10 to 20.
constexpr uint32_t kCommentTags[ZK_COMMENT_COUNT] = {
    0x00100010, 0x00100020, 0x00100030, 0x00100040, 0x0020000D, 0x00080020,
    0x00080030, 0x00080090, 0x00080060, 0x0020000E, kSeriesNumber,
};

// nothrow turns a failed allocation into an empty pointer, which each entry point reports as
// ZK_ERROR_NO_MEMORY instead of letting an exception cross the C interface.
std::unique_ptr<ZDicomDS> NewDataSet() {
  return std::unique_ptr<ZDicomDS>(new (std::nothrow) ZDicomDS(nullptr));
}

// Only DICOM_ERROR_NOT_DECODED keeps its meaning; every other load failure becomes
// ZK_ERROR_DATASET_READ.
int32_t ReadCode(uint16_t rc) {
  if (rc == DICOM_SUCCESS) return ZK_SUCCESS;
  return rc == DICOM_ERROR_NOT_DECODED ? ZK_ERROR_NOT_DECODED : ZK_ERROR_DATASET_READ;
}

// Both JPEG compressions share one format number, as do both JPEG 2000 ones; unknown compressions
// report as uncompressed.
int32_t FormatNumber(int32_t compression, bool gray) {
  switch (compression) {
    case COMPRESSION_NONE: return gray ? ZK_FORMAT_DICOM_GRAY : ZK_FORMAT_DICOM_COLOR;
    case COMPRESSION_RLE: return gray ? ZK_FORMAT_DICOM_RLE_GRAY : ZK_FORMAT_DICOM_RLE_COLOR;
    case COMPRESSION_JPEG_LOSSLESS:
    case COMPRESSION_JPEG_LOSSY: return gray ? ZK_FORMAT_DICOM_JPEG_GRAY : ZK_FORMAT_DICOM_JPEG_COLOR;
    case COMPRESSION_J2K_LOSSLESS:
    case COMPRESSION_J2K: return gray ? ZK_FORMAT_DICOM_J2K_GRAY : ZK_FORMAT_DICOM_J2K_COLOR;
    default: return gray ? ZK_FORMAT_DICOM_GRAY : ZK_FORMAT_DICOM_COLOR;
  }
}

const char* CompressionName(int32_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return "None";
    case COMPRESSION_RLE: return "Run Length";
    case COMPRESSION_JPEG_LOSSLESS: return "JPEG Lossless";
    case COMPRESSION_JPEG_LOSSY: return "JPEG Lossy";
    case COMPRESSION_J2K_LOSSLESS: return "JPEG 2000 (Lossless Only)";
    case COMPRESSION_J2K: return "JPEG 2000";
    default: return "Unknown";
  }
}

// The page asked for, clamped into 1 … frames, with the pixel data element
// that holds it and the frame's index there (frames count across every
// pixel data element in data set order, as GetImage counts them).
struct Page {
  int32_t number = 1;
  uint32_t frames = 0;
  DICOMELEMENT* element = nullptr;
  uint32_t frame = 0;
};

// Returns false when the data set has no frames or the walk finds none for the page; with elements
// of 2 and 3 frames, page 4 gives frame 3, which passes the first element (3-2=1) and lands on
// frame 1 of the second.
bool FindPage(ZDicomDS& ds, int32_t requested, Page* page) {
  page->frames = ds.GetCountImage(nullptr);
  if (page->frames == 0) return false;
  // Clamped in 64 bits so a negative request and the unsigned count compare correctly: 0 becomes
  // 1, and 9 with 5 frames becomes 5.
  page->number = std::clamp<int64_t>(requested, 1, page->frames);
  uint32_t frame = static_cast<uint32_t>(page->number - 1);
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e != nullptr; e = ds.GetNextElement(e, false, true)) {
    if (e->tag != kPixelData) continue;
    const uint32_t frames = ds.GetCountImage(e);
    if (frame < frames) {
      page->element = e;
      page->frame = frame;
      return true;
    }
    frame -= frames;
  }
  return false;
}

// The kernel's description of a page from its image description.
void Describe(const DICOMIMAGE& image, const Page& page, ZARN_FileInfo* info) {
  // pageNumber is zero-based while page.number is one-based; 16 bits report as gray, 24 as BGR and
  // every other depth as palette.
  const int32_t bpp = static_cast<int32_t>(image.bitmapBitsPerPixel);
  info->structSize = sizeof *info;
  info->format = FormatNumber(image.compression, image.grayscale != 0);
  info->width = static_cast<int32_t>(image.columns);
  info->height = static_cast<int32_t>(image.rows);
  info->bitsPerPixel = bpp;
  info->pageCount = static_cast<int32_t>(page.frames);
  info->pageNumber = page.number - 1;
  info->colorOrder = bpp == 16 ? ZK_ORDER_GRAY : bpp == 24 ? ZK_ORDER_BGR : ZK_ORDER_PALETTE;
  info->xResolution = static_cast<int32_t>(image.horizontalResolution);
  info->yResolution = static_cast<int32_t>(image.verticalResolution);
  std::snprintf(info->compression, sizeof info->compression, "%s", CompressionName(image.compression));
}

// Two kinds of file that are surely not DICOM and would be slow to read
// as a bare data set: a metafile (" EMF" at byte 40), and a file whose
// preamble is all 0xFF without "DICM" after it.
bool QuickReject(const uint8_t* head, uint32_t length) {
  // Each test checks the length first so the comparisons stay within the bytes read; a 128-byte
  // file of all 0xFF is rejected since it cannot hold "DICM".
  if (length >= 100 && std::memcmp(head + 40, " EMF", 4) == 0) return true;
  if (length >= 128 && std::all_of(head, head + 128, [](uint8_t b) { return b == 0xFF; })) {
    return length < 132 || std::memcmp(head + 128, "DICM", 4) != 0;
  }
  return false;
}

// The value of comment `number` as text; false when the number is not one.
bool CommentText(ZDicomDS& ds, int32_t number, std::string* text) {
  // A missing or empty element returns true with empty text, so the caller sees both the same way.
  if (number < ZK_COMMENT_FIRST || number >= ZK_COMMENT_FIRST + ZK_COMMENT_COUNT) return false;
  const uint32_t tag = kCommentTags[number - ZK_COMMENT_FIRST];
  text->clear();
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr || e->length == 0) return true;
  // Series Number is read as a long and printed in decimal, so the text is the parsed number
  // rather than the stored characters.
  if (tag == kSeriesNumber) {
    int32_t value = 0;
    if (ds.FindGetValue(nullptr, tag, &value, 0, 1, VALUE_TYPE_LONG) == 1) *text = std::to_string(value);
    return true;
  }
  std::string raw(e->length, '\0');
  // A failed read leaves empty text; trailing spaces and NULs, the padding of text values, are
  // stripped.
  if (ds.GetBinaryValue(e, raw.data(), e->length) == 0) raw.clear();
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.pop_back();
  *text = std::move(raw);
  return true;
}

}  // namespace

extern "C" int32_t ZAPI fltInfo(ZARN_FilterInfo* context) {
  if (context == nullptr) return ZK_ERROR_BAD_PARAMETER;
  if (context->structSize != sizeof *context) return ZK_ERROR_STRUCT_SIZE;
  ZDicomFile stream;  // outlives the data set, which reads its values from it
  // A handle the stream refuses is reported as a bad parameter.
  if (!stream.SetHandle(context->fileHandle, FILE_READ | FILE_KERNEL_IO)) return ZK_ERROR_BAD_PARAMETER;
  uint8_t head[132] = {};
  const uint32_t fileSize = stream.GetSize();
  // A file shorter than 132 bytes is read as far as it goes; the rest of head stays zero.
  const uint32_t headLength = std::min<uint32_t>(fileSize, sizeof head);
  if (!stream.SeekTo(0) || !stream.Read(head, headLength)) return ZK_ERROR_DATASET_READ;
  if (QuickReject(head, headLength)) return ZK_ERROR_FORMAT;

  std::unique_ptr<ZDicomDS> ds = NewDataSet();
  if (!ds) return ZK_ERROR_NO_MEMORY;
  const int32_t rc = ReadCode(ds->LoadDS(&stream, 0, false));
  if (rc != ZK_SUCCESS) return rc;
  Page page;
  if (!FindPage(*ds, context->page, &page)) return ZK_ERROR_FORMAT;
  DICOMIMAGE image;
  if (ds->GetInfoImage(page.element, &image, page.frame) != DICOM_SUCCESS) return ZK_ERROR_FORMAT;

  ZARN_FileInfo& info = context->info;
  std::memset(&info, 0, sizeof info);
  Describe(image, page, &info);
  info.fileSize = fileSize;
  context->page = page.number;
  // A row is rounded up to whole 32-bit words: 24 bits by 101 columns is 2424 bits, (2424+31)/32 =
  // 76 words, 304 bytes; the product with rows is capped at 0xFFFFFFFF.
  const uint64_t line = (uint64_t{image.bitmapBitsPerPixel} * image.columns + 31) / 32 * 4;
  context->imageSize = static_cast<uint32_t>(std::min<uint64_t>(line * image.rows, 0xFFFFFFFFu));
  return ZK_SUCCESS;
}

extern "C" int32_t ZAPI fltLoad(ZARN_FilterLoad* context) {
  if (context == nullptr) return ZK_ERROR_BAD_PARAMETER;
  if (context->structSize != sizeof *context || context->bitmapSize != sizeof(struct_ZARN_Bitmap)) {
    return ZK_ERROR_STRUCT_SIZE;
  }
  if (context->fileName == nullptr || context->bitmap == nullptr) return ZK_ERROR_BAD_PARAMETER;
  std::unique_ptr<ZDicomDS> ds = NewDataSet();
  if (!ds) return ZK_ERROR_NO_MEMORY;
  int32_t rc = ReadCode(ds->LoadDS(context->fileName, 0));
  if (rc != ZK_SUCCESS) return rc;
  Page page;
  if (!FindPage(*ds, context->page, &page)) return ZK_ERROR_FORMAT;
  DICOMIMAGE image;
  if (ds->GetInfoImage(page.element, &image, page.frame) != DICOM_SUCCESS) return ZK_ERROR_FORMAT;

  struct_ZARN_Bitmap decoded;
  // The LUTs are applied while decoding, so the rows handed over hold display values.
  const uint32_t flags = IMAGE_LOAD_MODALITY_LUT | IMAGE_LOAD_VOI_LUT | IMAGE_LOAD_EXTENDED_MODALITY;
  if (ds->GetImage(page.element, &decoded, sizeof decoded, page.frame, context->bitsPerPixel, context->colorOrder,
                   flags, nullptr, nullptr) != DICOM_SUCCESS) {
    return ZK_ERROR_FORMAT;
  }
  ZARN_FileInfo& info = context->info;
  std::memset(&info, 0, sizeof info);
  Describe(image, page, &info);
  // The name is cut to fit info.name and always terminated.
  std::snprintf(info.name, sizeof info.name, "%s", context->fileName);
  info.bitsPerPixel = decoded.bitsPerPixel;
  info.colorOrder = decoded.colorOrder;
  info.xResolution = decoded.xResolution;
  info.yResolution = decoded.yResolution;
  std::error_code sizeError;
  const std::uintmax_t fileSize = std::filesystem::file_size(context->fileName, sizeError);
  // The size stays 0 when the file cannot be measured and is capped at 32 bits.
  if (!sizeError) info.fileSize = static_cast<uint32_t>(std::min<std::uintmax_t>(fileSize, 0xFFFFFFFFu));
  context->page = page.number;
  // The kernel shows the values the LUTs made; they are no longer signed.
  decoded.flags &= ~(ZK_FLAG_SIGNED | 0x800u);
  // decoded is freed after the hand-over whatever it returned, and that result is passed on
  // unchanged.
  rc = zd::kernel::HandOverRows(decoded, context->bitmap, context->bitmapSize, &info, context->callback,
                                context->user);
  Z_KernelFreeBitmap(&decoded);
  return rc;
}

extern "C" int32_t ZAPI fltComment(ZARN_FilterComment* context) {
  if (context == nullptr) return ZK_ERROR_BAD_PARAMETER;
  if (context->structSize != sizeof *context) return ZK_ERROR_STRUCT_SIZE;
  if (context->fileName == nullptr) return ZK_ERROR_BAD_PARAMETER;
  // Numbers outside the comment range return 0 before any file is read.
  if (context->comment < ZK_COMMENT_FIRST || context->comment >= ZK_COMMENT_FIRST + ZK_COMMENT_COUNT) return 0;
  std::unique_ptr<ZDicomDS> ds = NewDataSet();
  if (!ds) return ZK_ERROR_NO_MEMORY;
  const int32_t rc = ReadCode(ds->LoadDS(context->fileName, 0));
  if (rc != ZK_SUCCESS) return rc;
  std::string text;
  try {
    // The result of CommentText is not checked because the range was tested above.
    CommentText(*ds, context->comment, &text);
  } catch (const std::bad_alloc&) {
    return ZK_ERROR_NO_MEMORY;
  }
  // Capped at 0x7FFFFFFE so length + 1 still fits in int32_t.
  const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), 0x7FFFFFFE));
  // A null buffer asks only for the length, without the terminator.
  if (context->buffer == nullptr) return length;
  // At most size-1 bytes are copied and then terminated: "SMITH" into size 4 gives "SMI" and still
  // returns 6; a size of 0 copies nothing.
  if (context->size > 0) {
    const size_t copied = std::min<size_t>(text.size(), context->size - 1);
    std::memcpy(context->buffer, text.data(), copied);
    context->buffer[copied] = '\0';
  }
  return length + 1;
}
