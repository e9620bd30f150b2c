// What `zdicom extract` shares with its presentation state rendering.
#ifndef ZDICOM_TOOLS_ZDICOM_EXTRACT_H
#define ZDICOM_TOOLS_ZDICOM_EXTRACT_H

#include <zdicom/zdicom.h>

#include <cstdint>
#include <string>

namespace zdtool {

// An 8-bit gray bitmap of what `from` shows: deep gray through its display
// LUT, 8-bit gray through its palette.
bool RenderGray8(const struct_ZARN_Bitmap& from, struct_ZARN_Bitmap* to);

// Frame `frame` (from 0) of `image` shown through the presentation state in
// `gspsPath`, its annotations drawn in white, written as an 8-bit PNG.
int ExtractWithPresentationState(ZDicomDS& image, DICOMELEMENT* pixels, uint32_t frame, const char* imagePath,
                                 const char* gspsPath, const std::string& out);

}  // namespace zdtool

#endif
