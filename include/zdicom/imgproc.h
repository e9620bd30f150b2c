/* zdicom/imgproc.h: value mapping on kernel bitmaps (modality and VOI LUTs).
 *
 * Values of a bitmap. 1-bit: 0 and 1. 8-bit: the palette index. 12- and
 * 16-bit gray: the 16-bit cell's bits lowBit..highBit (lowBit -1 counts as 0,
 * highBit -1 as bpp - 1), as a two's complement number of that width when
 * the bitmap has ZK_FLAG_SIGNED. 24- and 32-bit: each of blue, green, red.
 * Other bits of a cell (overlays) are never values. Deep gray needs order
 * ZK_ORDER_GRAY (ZK_ERROR_BITS_PER_PIXEL otherwise); a lowBit above highBit
 * or a highBit above 15 is ZK_ERROR_BAD_PARAMETER.
 *
 * Modality functions change pixel values; VOI functions leave them and give
 * the bitmap a display LUT (deep gray: 2^(highBit - lowBit + 1) entries
 * indexed by the cell's unsigned bits lowBit..highBit) or, for 8-bit gray, a
 * new palette. Every call returns ZK_SUCCESS (1) or a negative ZK_ERROR_.
 *
 *   Z_ApplyLinearModalityLUT(&bmp, -1024.0, 1.0, ZK_MODALITY_UPDATE);
 *   Z_ApplyLinearVOILUT(&bmp, 40.0, 400.0, 0);
 */
#ifndef ZDICOM_IMGPROC_H
#define ZDICOM_IMGPROC_H

#include <zdicom/image.h>
#include <zdicom/kernel.h>

/* Flags of the modality functions. */
#define ZK_MODALITY_UPDATE 0x2u   /* set min/max, signed flag and bits from the result */
#define ZK_MODALITY_EXTENDED 0x8u /* the result may take all 16 bits of a cell */
/* Flags of the VOI functions. */
#define ZK_VOI_INVERT 0x2u        /* MONOCHROME1: high values dark */
/* Flags of Z_CountLUTColors. */
#define ZK_COUNT_UNSIGNED 0x1u
#define ZK_COUNT_SIGNED 0x2u

/* Smallest and largest value of every pixel of the bitmap. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_GetMinMaxVal(const struct_ZARN_Bitmap* bmp, int32_t* min,
                                                          int32_t* max);

/* Deep gray only (ZK_ERROR_BITS_PER_PIXEL otherwise). Each value v becomes
 * round(v * slope + intercept), clamped to what a 16-bit cell holds: 0..65535
 * when no result is negative, else -32768..32767 with ZK_FLAG_SIGNED. lowBit
 * becomes 0 and highBit the smallest that holds the clamped results (at least
 * the old width, at most 15); with ZK_MODALITY_EXTENDED highBit is 15.
 * minValue/maxValue become the results' range, the display bits follow
 * lowBit/highBit, and a display LUT (of the old values) is removed.
 * "No result is negative" looks at the bitmap's pixels, not at every value
 * its bits could hold. All this with ZK_MODALITY_UPDATE; without it the
 * record is left as it is and each result is clamped into its present bits
 * and signedness, the bits around them (overlays) kept. A slope or
 * intercept that is not finite is ZK_ERROR_BAD_PARAMETER. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_ApplyLinearModalityLUT(struct_ZARN_Bitmap* bmp, double intercept,
                                                                    double slope, uint32_t flags);

/* Deep gray only. Each value v becomes lut[clamp(v - firstMapped, 0,
 * entries - 1)] (entries 1..65536 words), unsigned, with lowBit 0 and highBit
 * bitsPerEntry - 1 (8..16; 15 with ZK_MODALITY_EXTENDED), entries above
 * 2^bitsPerEntry - 1 clamped to it; minValue/maxValue become the results'
 * range. ZK_MODALITY_UPDATE works as for Z_ApplyLinearModalityLUT. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_ApplyModalityLUT(struct_ZARN_Bitmap* bmp, const uint16_t* lut,
                                                              const DICOMLUTDESCRIPTOR* descriptor,
                                                              uint32_t flags);

/* The linear window of PS3.3 C.11.2.1.2 over the bitmap's values, 0..255
 * gray (inverted with ZK_VOI_INVERT). Width below 1 is ZK_ERROR_BAD_PARAMETER.
 * Deep gray gets it as its display LUT, 8-bit gray as its palette (256
 * gray entries, index = value); an 8-bit colour palette is kept and the call
 * fails with ZK_ERROR_BITS_PER_PIXEL, as do 1, 24 and 32 bpp. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_ApplyLinearVOILUT(struct_ZARN_Bitmap* bmp, double center,
                                                               double width, uint32_t flags);

/* A VOI LUT: value v shows as lut[clamp(v - firstMapped, 0, entries - 1)]
 * scaled from 0..2^bitsPerEntry - 1 to 0..255 (inverted with ZK_VOI_INVERT),
 * as display LUT or palette like Z_ApplyLinearVOILUT. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_ApplyVOILUT(struct_ZARN_Bitmap* bmp, const uint16_t* lut,
                                                         const DICOMLUTDESCRIPTOR* descriptor, uint32_t flags);

/* The window that a linear display LUT (deep gray) or palette (8-bit gray)
 * shows: ZK_ERROR_FORMAT when there is none or it is not a straight ramp
 * between flat ends (a flat table has none). A falling ramp gives the same
 * window (it is inverted). Signed bitmaps' LUTs are read in value order.
 * The window is the one whose LUT matches within rounding; narrow ramps give
 * width 1 (a step) or 2 where several windows show the same LUT. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_GetLinearVOILUT(const struct_ZARN_Bitmap* bmp, double* center,
                                                             double* width);

/* The part of a deep gray bitmap's display LUT that is not flat: from the
 * last value still showing the lowest value's entry to the first value
 * showing the highest value's entry, values ordered as signed numbers with
 * ZK_COUNT_SIGNED and unsigned with ZK_COUNT_UNSIGNED. *first receives its
 * first value; returns the count of values (>= 1; 1 for a flat LUT, from
 * its first value), or a negative code. Entries are compared by red, the
 * component a VOI LUT is written from. With neither flag the bitmap's
 * ZK_FLAG_SIGNED decides; both are ZK_ERROR_BAD_PARAMETER. No display LUT
 * is ZK_ERROR_FORMAT. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_CountLUTColors(const struct_ZARN_Bitmap* bmp, uint32_t flags,
                                                            int32_t* first);

#endif
