/* zdicom/kernel.h: the imaging kernel's bitmaps, memory families and lists.
 *
 * Images live in kernel bitmaps. A bitmap record describes the image and
 * points at pixel memory that the kernel owns:
 *
 *   struct_ZARN_Bitmap bmp;
 *   if (Z_KernelAllocBitmap(&bmp, sizeof bmp, 1, 64, 32, 8, ZK_ORDER_PALETTE,
 *                           NULL, ZK_VIEW_TOP_LEFT, NULL, 0) == ZK_SUCCESS) {
 *     Z_KernelAccessBitmap(&bmp);
 *     Z_KernelPutRow(&bmp, row, 0, 64);
 *     Z_KernelReleaseBitmap(&bmp);
 *     Z_KernelFreeBitmap(&bmp);
 *   }
 *
 * Pixel memory layout: rows of bytesPerLine bytes, each padded to a multiple
 * of 4 bytes (device-independent-bitmap rows), stored row 0 first.
 *   1 bpp   palette index, 8 pixels a byte, first pixel in the high bit
 *   8 bpp   palette index
 *   12, 16  one 16-bit cell per pixel in host byte order; 12-bit data sits in
 *           the low bits; lowBit/highBit say which bits are significant
 *   24 bpp  blue, green, red
 *   32 bpp  blue, green, red, unused
 * The view perspective says how stored rows map onto the displayed image
 * (width x height). Perspectives 5 to 8 store the image transposed: a stored
 * row holds `height` pixels and there are `width` stored rows.
 *
 * Kernel calls return ZK_SUCCESS (1) or a negative ZK_ERROR_ code; counting
 * calls return the count. Memory blocks handed out belong to the family that
 * allocated them and must go back to it.
 */
#ifndef ZDICOM_KERNEL_H
#define ZDICOM_KERNEL_H

#include <zdicom/types.h>

/* Kernel return codes. */
#define ZK_SUCCESS 1
#define ZK_ERROR_NO_MEMORY (-1)
#define ZK_ERROR_FILE_OPEN (-4)            /* an output file cannot be created */
#define ZK_ERROR_FILE_WRITE (-5)           /* writing an output file failed */
#define ZK_ERROR_DATA_END (-6)             /* encoded data ends before its image does */
#define ZK_ERROR_FORMAT (-9)               /* the file format cannot hold this bitmap */
#define ZK_ERROR_UNSUPPORTED (-10)         /* a valid encoding this filter does not decode */
#define ZK_ERROR_BAD_PARAMETER (-13)       /* null pointer or out-of-range argument */
#define ZK_ERROR_BITS_PER_PIXEL (-27)      /* unsupported bits per pixel or order */
#define ZK_ERROR_NOT_ALLOCATED (-30)       /* the bitmap has no pixel memory */
#define ZK_ERROR_ROW_RANGE (-31)           /* row index outside the stored rows */
#define ZK_ERROR_NOT_ACCESSED (-32)        /* row transfer outside access/release */
#define ZK_ERROR_INDEX (-33)               /* list index out of range */
#define ZK_ERROR_CMP_FILTER_MISSING (-356) /* JPEG filter not available */
#define ZK_ERROR_J2K_FILTER_MISSING (-541) /* JPEG 2000 filter not available */
#define ZK_ERROR_STRUCT_SIZE (-789)        /* record size field or argument wrong */

/* Memory families: two separate allocator sets. */
#define ZK_MEMORY_FAMILY_1 1
#define ZK_MEMORY_FAMILY_2 2

/* Bitmap flags. */
#define ZK_FLAG_ALLOCATED 0x00000001u /* pixel memory is allocated */
#define ZK_FLAG_SIGNED 0x00000200u    /* pixel values are signed */

/* Colour orders. */
#define ZK_ORDER_PALETTE 0 /* 1- and 8-bit palette or gray images */
#define ZK_ORDER_BGR 1     /* 24- and 32-bit colour, blue byte first */
#define ZK_ORDER_GRAY 2    /* 12- and 16-bit gray */

/* View perspectives: where stored row 0 and stored column 0 appear. */
#define ZK_VIEW_TOP_LEFT 1     /* row 0 top, column 0 left */
#define ZK_VIEW_TOP_RIGHT 2    /* row 0 top, column 0 right */
#define ZK_VIEW_BOTTOM_RIGHT 3 /* row 0 bottom, column 0 right */
#define ZK_VIEW_BOTTOM_LEFT 4  /* row 0 bottom, column 0 left */
#define ZK_VIEW_LEFT_TOP 5     /* row 0 left side, column 0 top */
#define ZK_VIEW_RIGHT_TOP 6    /* row 0 right side, column 0 top */
#define ZK_VIEW_RIGHT_BOTTOM 7 /* row 0 right side, column 0 bottom */
#define ZK_VIEW_LEFT_BOTTOM 8  /* row 0 left side, column 0 bottom */

/* Results of Z_KernelIsGrayscale. */
#define ZK_GRAY_NONE 0     /* colour */
#define ZK_GRAY_NORMAL 1   /* gray, low values dark */
#define ZK_GRAY_INVERTED 2 /* gray shown inverted */
#define ZK_GRAY_LUT 3      /* gray through a non-linear display LUT */

/* Z_KernelCopyBitmap flags. */
#define ZK_COPY_TOP_LEFT 0x1u /* the copy gets view perspective 1 */

#define ZK_OVERLAY_PLANES 16

typedef struct ZARN_RGBQUAD {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
} ZARN_RGBQUAD;

typedef struct struct_ZARN_Bitmap {
  uint32_t structSize;      /* sizeof(struct_ZARN_Bitmap) */
  int32_t width;            /* displayed width in pixels */
  int32_t height;           /* displayed height in pixels */
  int32_t bitsPerPixel;     /* 1, 8, 12, 16, 24 or 32 */
  int32_t bytesPerLine;     /* bytes of one stored row, padding included */
  uint32_t flags;           /* ZK_FLAG_ */
  ZARN_RGBQUAD* colorTable; /* palette of 1- and 8-bit bitmaps, family 2 */
  int32_t viewPerspective;  /* ZK_VIEW_ */
  int32_t colorOrder;       /* ZK_ORDER_ */
  int32_t xResolution;      /* dots per inch, 0 when unknown */
  int32_t yResolution;
  int32_t lowBit; /* significant bits of 12- and 16-bit gray; -1 unset */
  int32_t highBit;
  ZARN_RGBQUAD* displayLut; /* display LUT of gray bitmaps, family 2 */
  uint32_t displayLutCount;
  int32_t minValue; /* pixel value range, 0 and 0 when unknown */
  int32_t maxValue;
  int32_t displayLowBit; /* copies of lowBit/highBit used for painting */
  int32_t displayHighBit;

  /* The kernel's own fields: read them if useful, never change them. */
  int32_t memoryFamily; /* family of the pixel memory */
  uint8_t* pixels;
  uint32_t colorCount;                    /* palette entries set; the table holds 2^bpp */
  int32_t accessCount;                    /* nesting depth of Z_KernelAccessBitmap */
  void* overlayPlanes[ZK_OVERLAY_PLANES]; /* overlay slots, see Z_KernelSetOverlay */
} struct_ZARN_Bitmap;

/* The 40-byte device-independent bitmap header that describes kernel rows
 * to the compression filter's fltSaveBuffer: rows padded to 4 bytes, 8 bpp
 * gray bytes, 12 or 16 bpp gray cells (16-bit, little endian), 24 bpp blue,
 * green, red. A negative height means row 0 is the top row. */
typedef struct ZARN_DIBHEADER {
  uint32_t size;          /* 40 */
  int32_t width;
  int32_t height;         /* negative: top-down rows */
  uint16_t planes;        /* 1 */
  uint16_t bitCount;      /* 8, 12, 16 or 24 */
  uint32_t compression;   /* 0: uncompressed rows */
  uint32_t sizeImage;     /* bytes of the rows, 0 when not given */
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
} ZARN_DIBHEADER;
#ifdef __cplusplus
static_assert(sizeof(ZARN_DIBHEADER) == 40, "ZARN_DIBHEADER keeps its defined size");
#endif

/* What a loader tells a status callback about the image being loaded. */
typedef struct ZARN_FileInfo {
  uint32_t structSize;   /* sizeof(ZARN_FileInfo) */
  int32_t format;        /* ZK_FORMAT_ */
  char name[260];        /* file name, empty for data in memory */
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  uint32_t fileSize;     /* bytes of the encoded image */
  int32_t pageCount;
  int32_t pageNumber;    /* 0-based */
  int32_t colorOrder;    /* ZK_ORDER_ */
  int32_t xResolution;   /* dots per inch */
  int32_t yResolution;
  char compression[32];  /* e.g. "JPEG Lossless", "Unknown" */
} ZARN_FileInfo;

#define ZK_FORMAT_DICOM_GRAY 89
#define ZK_FORMAT_DICOM_COLOR 90

/* Row flags of a status callback. */
#define ZK_ROW_DATA 0x3u  /* every row */
#define ZK_ROW_FIRST 0x4u
#define ZK_ROW_LAST 0x8u

/* Called once per loaded row, after conversion and before the row is stored;
 * `lines` is always 1. Returning anything but 1 stops the load, and that
 * value becomes the load's result. */
typedef int32_t(ZAPI* ZARN_STATUSCALLBACK)(ZARN_FileInfo* info, struct_ZARN_Bitmap* bitmap, uint8_t* row,
                                           uint32_t rowFlags, int32_t rowIndex, int32_t lines, void* user);

/* A list of bitmaps that owns their memory. */
typedef struct ZARN_BitmapListTag ZARN_BitmapListTag;
typedef struct ZARN_BitmapListTag* ZARN_BITMAPLIST;

/* Memory families (ZK_MEMORY_FAMILY_1 or _2). Blocks are limited to
 * 4 GiB - 1 bytes; count x size beyond that fails with NULL. New memory is not
 * cleared. Freeing NULL succeeds; freeing a block to the other family is
 * refused with ZK_ERROR_BAD_PARAMETER and the block stays allocated. */
ZDICOM_EXTERN_C ZDICOM_EXPORT void* ZAPI Z_KernelMemAlloc(int32_t family, uint32_t count,
                                                          uint32_t size);
ZDICOM_EXTERN_C ZDICOM_EXPORT void* ZAPI Z_KernelMemRealloc(int32_t family, void* block,
                                                            uint32_t size);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelMemFree(int32_t family, void* block);

/* Bitmaps. Calls that take `size` check it and fail with
 * ZK_ERROR_STRUCT_SIZE unless it is sizeof(struct_ZARN_Bitmap); calls on an
 * existing bitmap check its structSize field the same way. Init, Alloc and
 * the destination of Copy are outputs: their earlier content is overwritten,
 * not freed, and on failure they are left as an empty record. */

/* An empty record: no pixel memory, low/high bit -1, perspective 1, the
 * colour order implied by bpp (0 allowed for "not known yet"). */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelInitBitmap(struct_ZARN_Bitmap* bmp,
                                                              uint32_t size, int32_t width,
                                                              int32_t height, int32_t bpp);

/* Allocates zeroed pixel memory from memory family `memoryKind`. The order
 * must suit bpp: 0 for 1 and 8, 2 for 12 and 16, 1 for 24 and 32. 1- and
 * 8-bit bitmaps get `palette` (2^bpp entries) or a gray ramp when it is NULL;
 * other depths take no palette. `data`, when given, holds the stored rows
 * either padded (bytesPerLine each) or unpadded; dataSize must be one of
 * those two image sizes. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI
Z_KernelAllocBitmap(struct_ZARN_Bitmap* bmp, uint32_t size, int32_t memoryKind, int32_t width,
                    int32_t height, int32_t bpp, int32_t colorOrder, const ZARN_RGBQUAD* palette,
                    int32_t viewPerspective, const void* data, uint32_t dataSize);

/* Releases pixel memory, palette and display LUT, each to its family, and
 * leaves an empty record of the same size and depth. Freeing an empty record
 * succeeds. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelFreeBitmap(struct_ZARN_Bitmap* bmp);

/* Access and release bracket row transfers; they nest. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelAccessBitmap(struct_ZARN_Bitmap* bmp);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelReleaseBitmap(struct_ZARN_Bitmap* bmp);

/* Move min(bytes, bytesPerLine) bytes of stored row `row`; return that count.
 * The count includes the row padding. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelGetRow(struct_ZARN_Bitmap* bmp, void* buffer,
                                                          int32_t row, uint32_t bytes);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelPutRow(struct_ZARN_Bitmap* bmp,
                                                          const void* buffer, int32_t row,
                                                          uint32_t bytes);

/* Palettes of 1- and 8-bit bitmaps. The table always holds 2^bpp entries;
 * SetColorTable copies 1 to 2^bpp entries and clears the rest. The old table
 * goes back to family 2. GetColors returns the number of entries copied. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSetColorTable(struct_ZARN_Bitmap* bmp,
                                                                 const ZARN_RGBQUAD* quads,
                                                                 uint32_t count);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelGetColors(const struct_ZARN_Bitmap* bmp,
                                                             uint32_t first, uint32_t count,
                                                             ZARN_RGBQUAD* out);

/* Replaces the display LUT (1 to 65536 entries, family 2); NULL and 0 remove
 * it. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSetDisplayLUT(struct_ZARN_Bitmap* bmp,
                                                                 const ZARN_RGBQUAD* lut,
                                                                 uint32_t count);

/* ZK_GRAY_ kind of a bitmap:
 *  - 24 and 32 bpp are colour;
 *  - 1 and 8 bpp are gray when every palette entry in use has red = green =
 *    blue; inverted when the last entry in use is darker than the first;
 *  - 12 and 16 bpp are gray;
 *  - a gray bitmap with a display LUT follows the LUT: a LUT with a non-gray
 *    entry makes it colour; a monotonic LUT whose ramp between its flat ends
 *    stays within rounding of a straight line (1 + max(1, slope) levels) is
 *    a window: normal when rising or flat, inverted when falling; any other
 *    LUT gives ZK_GRAY_LUT. A signed 12/16-bit bitmap's LUT is judged in
 *    value order (its upper half holds the negative values). */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelIsGrayscale(const struct_ZARN_Bitmap* bmp);

/* Deep copy of pixels (from the source's family), palette and display LUT.
 * With ZK_COPY_TOP_LEFT the copy is re-laid to perspective 1. Overlay planes
 * are copied too. The destination must not be the source. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelCopyBitmap(struct_ZARN_Bitmap* dst,
                                                              const struct_ZARN_Bitmap* src,
                                                              uint32_t size, uint32_t flags);

/* In place to gray of `bits` (8, 12 or 16): 8 bpp with a gray ramp, or
 * 12/16 bpp cells of order ZK_ORDER_GRAY. Colour is weighted
 * 0.299 R + 0.587 G + 0.114 B; 1- and 8-bit palettes go through their
 * entries. Deep to 8 bits shows what the display LUT shows when there is
 * one, else the top 8 significant bits (signed values offset to unsigned).
 * 8 to 12/16 keeps the values (lowBit 0, highBit 7); 16 to 12 keeps them
 * when they fit 12 bits (highBit at most 11, or every value within the
 * 12-bit range), else the top 12 significant bits; 12 to 16 keeps the cells.
 * Resolution, signedness of deep data and min/max follow the new values.
 * A display LUT that was applied (deep to 8) is removed, one re-indexed by
 * 16 to 12 follows its values, and one indexed by palette indexes that are
 * not already the gray levels is dropped. A target other than 8, 12 or 16,
 * or a 12/16-bit source not of order ZK_ORDER_GRAY, gives
 * ZK_ERROR_BITS_PER_PIXEL; on any failure the bitmap is unchanged. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelConvertToGray(struct_ZARN_Bitmap* bmp, uint32_t size,
                                                                 int32_t bits);

/* Z_KernelColorResolution flags. */
#define ZK_COLORRES_PALETTE 0x1u   /* 8 bpp: map onto the `palette` given */
#define ZK_COLORRES_OPTIMIZED 0x2u /* 8 bpp: choose a palette for the image */
#define ZK_COLORRES_NO_DITHER 0x4u /* nearest colour, no error diffusion */

/* `src` converted into `dst` (treated as uninitialised) at `bpp` 8 or 24:
 * 24 bpp BGR from any depth (deep gray through its display LUT when it has
 * one); 8 bpp palette from any depth, with ZK_COLORRES_PALETTE (1..256
 * entries of `palette`) or ZK_COLORRES_OPTIMIZED, which keeps every colour
 * exactly when the image has at most 256. Source already 8 bpp keeps its
 * palette unless one of the two flags asks otherwise. Without either flag a
 * 1-bit source keeps its two colours, deep gray shows its levels on a gray
 * ramp, and colour (or deep gray whose LUT has colour) gets an optimised
 * palette. Floyd-Steinberg error
 * diffusion unless ZK_COLORRES_NO_DITHER (never needed, so never done, when
 * the optimised palette holds every colour). The palette flags are ignored at
 * 24 bpp. `dst` keeps the source's size, perspective, resolution and memory
 * family; it is written only on success. bpp other than 8 or 24 gives
 * ZK_ERROR_BITS_PER_PIXEL; unknown flags, both palette flags, or
 * ZK_COLORRES_PALETTE without 1..256 entries ZK_ERROR_BAD_PARAMETER. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelColorResolution(struct_ZARN_Bitmap* dst,
                                                                   const struct_ZARN_Bitmap* src,
                                                                   uint32_t size, int32_t bpp, uint32_t flags,
                                                                   const ZARN_RGBQUAD* palette,
                                                                   uint32_t colors);

/* Z_KernelResize flags. */
#define ZK_RESIZE_RESAMPLE 0x2u /* area average when shrinking, bilinear when enlarging */

/* In place to width x height (1..65535 each, displayed size). Without
 * ZK_RESIZE_RESAMPLE, and always for 1 bpp and 8 bpp non-gray palettes,
 * nearest pixel. Perspective, depth, palette and display LUT are kept. Pixels
 * are sampled at their centres; resampling works per channel on 8-bit gray,
 * colour bytes and the values of deep gray cells (bits lowBit..highBit,
 * signed when ZK_FLAG_SIGNED; the cell's other bits become 0), rounding
 * halves up. The same size leaves the bitmap as it is. Sizes outside
 * 1..65535 or unknown flags give ZK_ERROR_BAD_PARAMETER, pixel memory above
 * the 4 GiB block limit ZK_ERROR_NO_MEMORY; on failure nothing changes. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelResize(struct_ZARN_Bitmap* bmp, uint32_t size, int32_t width,
                                                          int32_t height, uint32_t flags);

/* Bitmap lists. Insert and set take over the bitmap's memory and leave the
 * caller's record empty. Get copies the record only: its memory stays the
 * list's, so edit its fields and set it back, but never free it or replace
 * its palette or LUT. A bitmap whose pixels an item already holds is refused.
 * Index -1 on insert appends. Destroy frees every bitmap; NULL is accepted. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListCreate(ZARN_BITMAPLIST* list);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListCount(ZARN_BITMAPLIST list, uint32_t* count);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListGetItem(ZARN_BITMAPLIST list, uint32_t index,
                                                               struct_ZARN_Bitmap* out,
                                                               uint32_t size);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListSetItem(ZARN_BITMAPLIST list, uint32_t index,
                                                               struct_ZARN_Bitmap* bmp);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListInsertItem(ZARN_BITMAPLIST list,
                                                                  int32_t index,
                                                                  struct_ZARN_Bitmap* bmp);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListDestroy(ZARN_BITMAPLIST list);

/* Overlay planes. Each bitmap has ZK_OVERLAY_PLANES slots, each empty or
 * holding one 1-bit plane that lies over the displayed image (width x
 * height, whatever the view perspective) with its top-left pixel at
 * (originX, originY). The kernel keeps its own copy of every plane: slots
 * are freed by Z_KernelFreeBitmap (and by destroying a list that holds the
 * bitmap), carried by Z_KernelCopyBitmap, and moved with the bitmap into a
 * list. A plane pixel that is set is drawn in the plane's colour when the
 * plane is burned in; clear pixels leave the image alone. */
#define ZK_ERROR_NO_OVERLAY (-34) /* the overlay slot is empty */

/* ZARN_OVERLAY display flags. */
#define ZK_OVERLAY_VISIBLE 0x1u   /* Z_KernelBurnOverlays draws the plane */
#define ZK_OVERLAY_BIT_PLANE 0x2u /* the plane was bit bitPosition of the pixel cells */

/* Z_KernelSetOverlay flags. */
#define ZK_SETOVERLAY_CLEAR_BITS 0x1u /* bit plane: clear its bit in every cell afterwards */

typedef struct ZARN_OVERLAY {
  uint32_t structSize; /* sizeof(ZARN_OVERLAY) */
  int32_t originX;     /* displayed column of the plane's column 0; may lie outside */
  int32_t originY;     /* displayed row of the plane's row 0 */
  int32_t width;       /* plane size, 1..65535 each */
  int32_t height;
  uint32_t color;      /* 0xRRGGBB of the plane's set pixels */
  uint32_t flags;      /* ZK_OVERLAY_ */
  int32_t bitPosition; /* ZK_OVERLAY_BIT_PLANE: the cell bit, 0-based; else -1 */
} ZARN_OVERLAY;
#ifdef __cplusplus
static_assert(sizeof(ZARN_OVERLAY) == 32, "ZARN_OVERLAY keeps its size");
#endif

/* Fills slot `index` (0..15), replacing what it held; a NULL overlay empties
 * it. The plane's pixels come from `plane`, a 1-bit bitmap of the overlay's
 * width and height whose brighter palette colour marks the set pixels; or,
 * with ZK_OVERLAY_BIT_PLANE and no `plane`, from bit bitPosition of the
 * bitmap's own cells (8, 12 or 16 bpp; pixels outside the image are clear).
 * ZK_SETOVERLAY_CLEAR_BITS then clears that bit in every cell, so the pixel
 * values no longer carry the plane. Index out of range gives ZK_ERROR_INDEX,
 * a wrong structSize ZK_ERROR_STRUCT_SIZE, a plane of another size or depth,
 * sizes out of range, unknown flags or a bit outside the cells
 * ZK_ERROR_BAD_PARAMETER; on failure the slot is unchanged. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSetOverlay(struct_ZARN_Bitmap* bmp, uint32_t index,
                                                              const ZARN_OVERLAY* overlay,
                                                              const struct_ZARN_Bitmap* plane, uint32_t flags);

/* The record of slot `index` into `overlay`, and when `plane` is given a new
 * 1-bit bitmap of the plane (family 1, palette black and white, set pixels
 * 1) that the caller frees; `size` is sizeof(struct_ZARN_Bitmap). An empty
 * slot gives ZK_ERROR_NO_OVERLAY. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelGetOverlay(const struct_ZARN_Bitmap* bmp, uint32_t index,
                                                              ZARN_OVERLAY* overlay, struct_ZARN_Bitmap* plane,
                                                              uint32_t size);

/* Draws the set pixels of every visible plane, slot 0 first, into the
 * bitmap's pixels (the slots stay): 24/32 bpp take the colour; 1 and 8 bpp
 * the nearest palette entry; 12/16-bit gray the value between lowBit and
 * highBit whose displayed level (through the display LUT when there is one)
 * is nearest the colour's luminance, the largest such value on ties, so a
 * white plane shows white through any rising window. Returns ZK_SUCCESS or
 * the record's error; `flags` must be 0. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelBurnOverlays(struct_ZARN_Bitmap* bmp, uint32_t size,
                                                                uint32_t flags);

/* Export (UTF-8 paths). PNG: 1- and 8-bit with the identity gray palette as
 * gray, other palettes as palette images; 12/16-bit as 16-bit gray; 24 and
 * 32 bpp as RGB. PGM (P5): 1- and 8-bit with a gray palette as 8-bit through
 * the palette; 12/16-bit as 16-bit with maxval 2^(highBit+1)-1 when highBit
 * is set, else 4095 or 65535. Deep gray samples are masked to bits
 * 0..highBit, and signed ones shifted by 2^highBit so that the most negative
 * value is 0. Bitmaps are written upright whatever their perspective. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSavePNG(const struct_ZARN_Bitmap* bmp,
                                                           uint32_t size, const char* path);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSavePGM(const struct_ZARN_Bitmap* bmp,
                                                           uint32_t size, const char* path);

#endif
