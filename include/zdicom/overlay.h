// zdicom/overlay.h: overlay planes (groups 6000 to 601E) as records and
// 1-bit kernel bitmaps.
//
//   OVERLAYATTRIBUTES attrs;
//   uint32_t hasData = 0;
//   if (ds.GetOverlayAttributes(0, &attrs, sizeof attrs, nullptr, &hasData, 0) == DICOM_SUCCESS && hasData)
//     printf("%u x %u\n", attrs.columns, attrs.rows);
#ifndef ZDICOM_OVERLAY_H
#define ZDICOM_OVERLAY_H

#include <zdicom/types.h>

#define OVERLAY_PLANES 16
// Overlay flags: the plane has no Overlay Data (60xx,3000) and lives in
// unused high bits of the pixel data, at its bit position.
#define OVERLAY_IN_PIXEL_DATA 0x4u
// SetOverlayAttributes: start from the plane's present attributes.
#define OVERLAY_SET_MERGE 0x1u

#pragma pack(push, 1)
typedef struct OVERLAYATTRIBUTES {
  uint32_t structSize;       // 283
  uint32_t originColumn;     // second value of (60xx,0050) minus 1
  uint32_t originRow;        // first value of (60xx,0050) minus 1
  uint32_t reserved;
  uint32_t flags;            // OVERLAY_IN_PIXEL_DATA
  uint16_t bitPosition;      // (60xx,0102)
  uint16_t rows;             // (60xx,0010)
  uint16_t columns;          // (60xx,0011)
  char type[17];             // (60xx,0040): "G" graphics or "R" region of interest
  uint16_t bitsAllocated;    // (60xx,0100)
  char description[65];      // (60xx,0022)
  char subtype[65];          // (60xx,0045)
  char label[65];            // (60xx,1500)
  uint32_t roiArea;          // (60xx,1301)
  double roiMean;            // (60xx,1302)
  double roiStandardDeviation;  // (60xx,1303)
  uint32_t frames;           // (60xx,0015); 0 reads as 1
  uint16_t imageFrameOrigin; // (60xx,0051)
  char activationLayer[17];  // (60xx,1001)
} OVERLAYATTRIBUTES;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(OVERLAYATTRIBUTES) == 283, "OVERLAYATTRIBUTES keeps its defined size");
#endif

#endif
