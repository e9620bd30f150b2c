// zdicom/j2k_options.h: the JPEG 2000 options a data set encodes with.
//
// Each data set holds one copy, filled with the defaults when it is built;
// the caller reads, edits and gives it back:
//
//   FILEJ2KOPTIONS o;
//   ds.GetJ2KOptions(&o, sizeof o);
//   o.compressionControl = J2K_CONTROL_RATIO;
//   o.ratio = 20.0f;
//   if (ds.SetJ2KOptions(&o) != DICOM_SUCCESS) { /* a field breaks its rule */ }
#ifndef ZDICOM_J2K_OPTIONS_H
#define ZDICOM_J2K_OPTIONS_H

#include <zdicom/types.h>

// compressionControl: how a lossy (1.2.840.10008.1.2.4.91) frame's size is chosen.
#define J2K_CONTROL_LOSSLESS 0u  // reversible 5-3; forced for 1.2.840.10008.1.2.4.90
#define J2K_CONTROL_RATIO 1u     // native frame bytes / ratio
#define J2K_CONTROL_SIZE 2u      // targetSize bytes
#define J2K_CONTROL_QUALITY 3u   // the insertion's quality factor q (2…255) as a ratio of q:1

// progression: ISO 15444-1 A.6.1 progression orders.
#define J2K_PROGRESSION_LRCP 0u
#define J2K_PROGRESSION_RLCP 1u
#define J2K_PROGRESSION_RPCL 2u
#define J2K_PROGRESSION_PCRL 3u
#define J2K_PROGRESSION_CPRL 4u

#define J2K_OPTIONS_SIZE 140u

// Every field is 32 bits; the record has no padding, so its size is the same
// on every target. Offsets and sizes are in pixels on the reference grid.
typedef struct FILEJ2KOPTIONS {
  uint32_t structSize;          // 140
  uint32_t flags[2];            // 1, 1; a non-zero flags[0] turns on the colour transform of
                                // three-sample images (YBR_RCT lossless, YBR_ICT lossy)
  uint32_t compressionControl;  // J2K_CONTROL_…, < 4
  float ratio;                  // 15.0
  uint32_t targetSize;          // 10240 bytes
  uint32_t imageOffsetX;        // 0
  uint32_t imageOffsetY;        // 0
  uint32_t tileWidth;           // 640
  uint32_t tileHeight;          // 480
  uint32_t tileOffsetX;         // 0; tileOffset <= imageOffset <= tileOffset + tile size
  uint32_t tileOffsetY;         // 0
  uint32_t subsampling[6];      // x, y of each of three components: 1
  uint32_t levels;              // 5 wavelet decomposition levels; tiles at least 2^(levels + 1)
  uint32_t progression;         // J2K_PROGRESSION_…, <= 4
  uint32_t codeBlockWidth;      // 64; powers of two >= 4, width * height <= 4096
  uint32_t codeBlockHeight;     // 64
  uint32_t reserved1;
  uint32_t guardBits;           // 2, <= 7
  uint32_t quantMantissa;       // 0, 0…2047
  uint32_t quantExponent;       // 8, 0…16
  uint32_t reserved2[4];        // the last is cleared in a copy given to a record shorter than 140
  float rate;                   // 0.5
  uint32_t reserved3[4];
} FILEJ2KOPTIONS;

#ifdef __cplusplus
static_assert(sizeof(FILEJ2KOPTIONS) == J2K_OPTIONS_SIZE, "FILEJ2KOPTIONS keeps its defined size");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(FILEJ2KOPTIONS) == J2K_OPTIONS_SIZE, "FILEJ2KOPTIONS keeps its defined size");
#endif

#endif
