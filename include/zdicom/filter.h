/* zdicom/filter.h: DICOM as one more image file format of the imaging kernel.
 *
 * The library exports four filter entry points, "fltInfo", "fltLoad",
 * "fltSave" and "fltComment", each taking one context record. The kernel's
 * file loader picks a filter by a file's content (PNG, JPEG, else DICOM
 * through those entry points) and gives back a bitmap:
 *
 *   struct_ZARN_Bitmap bmp;
 *   if (Z_KernelLoadFile("ct.dcm", &bmp, sizeof bmp, 2, 0, NULL, NULL) == ZK_SUCCESS) {
 *     Z_KernelSaveFile("page2.dcm", &bmp, sizeof bmp, ZK_FORMAT_DICOM_J2K_GRAY, 0, 0, NULL);
 *     Z_KernelFreeBitmap(&bmp);
 *   }
 *
 * Pages are 1-based; a page of 0 or 1 is the first frame and a page beyond
 * the last is the last frame. Every call returns ZK_SUCCESS (1) or a
 * negative kernel code.
 */
#ifndef ZDICOM_FILTER_H
#define ZDICOM_FILTER_H

#include <zdicom/kernel.h>
#include <zdicom/types.h>

/* Kernel file formats. DICOM has one number per compression and kind. */
#define ZK_FORMAT_JPEG 10
#define ZK_FORMAT_PNG 75
/* ZK_FORMAT_DICOM_GRAY 89 and ZK_FORMAT_DICOM_COLOR 90 (zdicom/kernel.h):
 * native pixel data. */
#define ZK_FORMAT_DICOM_RLE_GRAY 125
#define ZK_FORMAT_DICOM_RLE_COLOR 126
#define ZK_FORMAT_DICOM_JPEG_GRAY 127 /* lossless or lossy */
#define ZK_FORMAT_DICOM_JPEG_COLOR 128
#define ZK_FORMAT_DICOM_J2K_GRAY 293
#define ZK_FORMAT_DICOM_J2K_COLOR 294

/* Codes of the filters beyond those of zdicom/kernel.h: ZK_ERROR_NO_MEMORY
 * when no data set can be made, ZK_ERROR_FORMAT for a file that is not taken
 * as DICOM or a page that cannot be loaded, ZK_ERROR_FILE_WRITE when saving
 * fails. */
#define ZK_ERROR_DATASET_READ (-14) /* the file cannot be read as a data set */
#define ZK_ERROR_NOT_DECODED (-803) /* reading or saving met pixel data kept undecoded */
#define ZK_ERROR_TOO_LARGE (-15)    /* a picture too large for its file or for memory */

/* Comment numbers: the descriptive fields "fltComment" reads and "fltSave"
 * takes from its caller. */
#define ZK_COMMENT_PATIENT_NAME 10       /* (0010,0010) */
#define ZK_COMMENT_PATIENT_ID 11         /* (0010,0020) */
#define ZK_COMMENT_BIRTH_DATE 12         /* (0010,0030) */
#define ZK_COMMENT_PATIENT_SEX 13        /* (0010,0040) */
#define ZK_COMMENT_STUDY_UID 14          /* (0020,000D) */
#define ZK_COMMENT_STUDY_DATE 15         /* (0008,0020) */
#define ZK_COMMENT_STUDY_TIME 16         /* (0008,0030) */
#define ZK_COMMENT_REFERRING_PHYSICIAN 17 /* (0008,0090) */
#define ZK_COMMENT_MODALITY 18           /* (0008,0060) */
#define ZK_COMMENT_SERIES_UID 19         /* (0020,000E) */
#define ZK_COMMENT_SERIES_NUMBER 20      /* (0020,0011), as decimal text */
#define ZK_COMMENT_FIRST 10
#define ZK_COMMENT_COUNT 11

/* "fltInfo": what page `page` of the file open on `fileHandle` is. The file
 * is read from its start and left open. */
typedef struct ZARN_FilterInfo {
  uint32_t structSize;  /* sizeof(ZARN_FilterInfo) */
  int32_t fileHandle;   /* a descriptor open for reading */
  int32_t page;         /* in: the page asked for (1-based); out: the page described */
  ZARN_FileInfo info;   /* out: format, size, depth, pages (pageNumber 0-based), compression */
  uint32_t imageSize;   /* out: bytes of the bitmap's rows, each padded to 4 bytes */
} ZARN_FilterInfo;

/* "fltLoad": page `page` of the file into `bitmap`, an empty record that
 * receives the page; every row goes through `callback` first (when not
 * null) with the row flags ZK_ROW_DATA, ZK_ROW_FIRST and ZK_ROW_LAST. */
typedef struct ZARN_FilterLoad {
  uint32_t structSize; /* sizeof(ZARN_FilterLoad) */
  const char* fileName;
  int32_t page;         /* 1-based; out: the page loaded */
  int32_t bitsPerPixel; /* the depth the kernel asks for; 0: the file's own */
  int32_t colorOrder;
  struct_ZARN_Bitmap* bitmap;
  uint32_t bitmapSize; /* sizeof(struct_ZARN_Bitmap) */
  ZARN_FileInfo info;  /* out: what the callback was given */
  ZARN_STATUSCALLBACK callback;
  void* user;
} ZARN_FilterLoad;

/* "fltSave": `bitmap` as a new Secondary Capture instance in `fileName`.
 * A comment string given here replaces the field's default. */
typedef struct ZARN_FilterSave {
  uint32_t structSize; /* sizeof(ZARN_FilterSave) */
  const char* fileName;
  const struct_ZARN_Bitmap* bitmap;
  int32_t format;         /* ZK_FORMAT_DICOM_ */
  int32_t bitsPerPixel;   /* bits stored; 0 for the bitmap's own */
  uint32_t qualityFactor; /* JPEG and JPEG 2000: 0 lossless, else lossy at 2 (best) to 255 */
  const char* comments[ZK_COMMENT_COUNT]; /* comment n at [n - ZK_COMMENT_FIRST]; null: the default */
} ZARN_FilterSave;

/* "fltComment": comment `comment` of the file. With a buffer, at most `size`
 * characters and a terminating NUL are copied and the value's length + 1 is
 * returned; without one, the value's length. Numbers outside 10 to 20 give 0. */
typedef struct ZARN_FilterComment {
  uint32_t structSize; /* sizeof(ZARN_FilterComment) */
  const char* fileName;
  int32_t comment;
  char* buffer;
  uint32_t size;
} ZARN_FilterComment;

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI fltInfo(ZARN_FilterInfo* context);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI fltLoad(ZARN_FilterLoad* context);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI fltSave(ZARN_FilterSave* context);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI fltComment(ZARN_FilterComment* context);

/* The kernel's file loader (UTF-8 paths). The filter is chosen by the
 * file's first bytes: PNG and JPEG (JFIF, Exif, plain) through their
 * libraries, anything else as DICOM. A PNG or JPEG whose bitmap would exceed
 * 64 MiB and 2048 bytes for every byte of the file, or 4 GiB, is refused
 * with ZK_ERROR_TOO_LARGE before any pixel memory is taken.
 *
 * PNG: gray of 1 to 8 bits as 8 bpp gray; 16-bit gray as 16 bpp (lowBit 0,
 * highBit 15); palette images as 8 bpp with their palette; colour as 24 bpp,
 * 16-bit colour narrowed to 8 bits a sample (info bitsPerPixel still says
 * 48 or 64). Alpha is dropped. JPEG: gray as 8 bpp, colour as 24 bpp;
 * 12-bit, arithmetic-coded and CMYK files give ZK_ERROR_UNSUPPORTED.
 * Resolutions come from pHYs and JFIF densities. */

/* Format and geometry of page `page` into `info` (size sizeof(ZARN_FileInfo)). */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelFileInfo(const char* path, int32_t page,
                                                            ZARN_FileInfo* info, uint32_t infoSize);

/* Page `page` into the empty record `bmp`, at depth `bpp`: 0 keeps the
 * file's own; 8 gives gray for gray pictures and an optimised palette for
 * colour; 12 and 16 give deep gray; 24 BGR colour. `callback` (may be null)
 * sees each row before it is stored; its value other than 1 stops the load
 * and is returned. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelLoadFile(const char* path, struct_ZARN_Bitmap* bmp,
                                                            uint32_t size, int32_t page, int32_t bpp,
                                                            ZARN_STATUSCALLBACK callback, void* user);

/* `bmp` written as `format`: a DICOM number through "fltSave" (with
 * `comments`, ZK_COMMENT_COUNT entries or null, and the quality factor), or
 * ZK_FORMAT_PNG. Other formats give ZK_ERROR_FORMAT. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSaveFile(const char* path, const struct_ZARN_Bitmap* bmp,
                                                            uint32_t size, int32_t format, int32_t bits,
                                                            uint32_t quality, const char* const* comments);

/* Comment `comment` of a DICOM file, as "fltComment" gives it; PNG and JPEG
 * files have none and give 0. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelReadComment(const char* path, int32_t comment, char* buffer,
                                                               uint32_t size);

#endif
