// kernel/annot/page_block.h: the page block, the byte form of a container of
// annotation objects (docs/annotation-page.md).
//
// Reading checks every count and length against the bytes that remain
// before it allocates anything, and refuses non-finite coordinates, unknown
// types and versions, and nesting deeper than kMaxDepth.
#ifndef ZDICOM_KERNEL_ANNOT_PAGE_BLOCK_H
#define ZDICOM_KERNEL_ANNOT_PAGE_BLOCK_H

#include <cstdint>
#include <span>
#include <vector>

#include "kernel/annot/ann_object.h"

namespace zd::kernel::annot {

inline constexpr uint8_t kPageMagic[4] = {'Z', 'A', 'N', 'P'};
inline constexpr uint16_t kPageVersion = 1;
inline constexpr uint32_t kHeaderSize = 12;
// type, fill, point count, rectangle, text length, child count.
inline constexpr uint32_t kMinRecordBody = 4 + 4 + 4 + 32 + 4 + 4;
inline constexpr uint32_t kMinRecord = 4 + kMinRecordBody;

// Text is followed by zero bytes up to a multiple of 4, so that every block
// we write has an even length and goes into a DICOM value unpadded.
inline constexpr uint32_t TextPad(uint32_t length) { return (4 - length % 4) % 4; }

// A block checked from end to end: its top-level records as they are held
// (each with its length prefix), and, when asked for, the page they make.
struct ParsedPage {
  std::vector<std::span<const uint8_t>> records;
  ZAnnObject* page = nullptr;  // owned by the caller when built
};

// ZK_SUCCESS or ZK_ERROR_FORMAT / ZK_ERROR_NO_MEMORY. With `build` false
// only the records are kept (the block is still checked in full).
int32_t ParsePage(std::span<const uint8_t> block, bool build, ParsedPage* out);

// A block of `records` (raw, from ParsePage) followed by the page's objects;
// the caller frees *block with Z_GlobalFree.
int32_t WritePage(std::span<const std::span<const uint8_t>> records, const ZAnnObject* page, ZHGLOBAL* block,
                  uint32_t* size);

}  // namespace zd::kernel::annot

#endif
