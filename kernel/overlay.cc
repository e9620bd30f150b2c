// kernel/overlay.cc: the 16 overlay slots of a bitmap and burning them in.
//
// A filled slot points at one block of the table family: the plane's record
// followed by its pixels, one bit each, row after row without padding (bit i
// of the plane is bit i % 8, least significant first, of byte i / 8). A
// block is never shared: copies of a bitmap get copies of its blocks.
#include "kernel/overlay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/bitmap_layout.h"
#include "kernel/imgproc/values.h"
#include "kernel/memory.h"

namespace zd::kernel {
namespace {

// At 65535 x 65535 the bits take (4294836225 + 7) / 8 = 536854529 bytes, so with the record they
// stay under kMaxBlockSize, and y * width + x fits easily in 64 bits.
constexpr std::int32_t kMaxPlaneSide = 65535;
// This is the only bit accepted in the flags argument of Z_KernelSetOverlay.
constexpr std::uint32_t kSetFlags = ZK_SETOVERLAY_CLEAR_BITS;
// These are the only bits a plane record's own flags field may hold.
constexpr std::uint32_t kDisplayFlags = ZK_OVERLAY_VISIBLE | ZK_OVERLAY_BIT_PLANE;

// Rounds up to whole bytes, e.g. a 3 x 3 plane has 9 bits and needs 2 bytes.
std::uint64_t PlaneBytes(const ZARN_OVERLAY& o) {
  return (static_cast<std::uint64_t>(o.width) * static_cast<std::uint64_t>(o.height) + 7) / 8;
}

// The record sits at the block start and the bits follow it directly, as NewSlot and CopyOverlays
// size it.
ZARN_OVERLAY* SlotRecord(void* block) { return static_cast<ZARN_OVERLAY*>(block); }
std::uint8_t* SlotBits(void* block) { return static_cast<std::uint8_t*>(block) + sizeof(ZARN_OVERLAY); }

// For example, i = 10 is bit 2 of byte 1.
bool PlaneBit(const std::uint8_t* bits, std::uint64_t i) { return ((bits[i / 8] >> (i % 8)) & 1u) != 0; }
void SetPlaneBit(std::uint8_t* bits, std::uint64_t i) { bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] | (1u << (i % 8))); }

// The whole block is zeroed first because the fill functions only ever set bits, so every unset
// pixel relies on this memset.
void* NewSlot(const ZARN_OVERLAY& o) {
  const std::uint64_t bytes = sizeof(ZARN_OVERLAY) + PlaneBytes(o);
  void* block = Allocate(kTableFamily, 1, bytes);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, bytes);
  *SlotRecord(block) = o;
  return block;
}

// The displayed pixel (x, y) of a bitmap, or null outside it.
std::uint8_t* DisplayedRow(const struct_ZARN_Bitmap& bmp, std::int64_t x, std::int64_t y, std::int32_t* column) {
  // Coordinates come in as 64-bit so origin plus offset cannot overflow before the bounds test.
  if (x < 0 || y < 0 || x >= bmp.width || y >= bmp.height) return nullptr;
  // Displayed coordinates go through viewPerspective to the stored row and column, so planes
  // follow what is shown, not the storage order.
  const StoredPosition at = StoredPositionOf(bmp.viewPerspective, bmp.width, bmp.height, static_cast<std::int32_t>(x),
                                             static_cast<std::int32_t>(y));
  *column = at.column;
  return RowPointer(bmp, at.row);
}

// Set pixels of a 1-bit bitmap: those of its brighter palette colour.
bool FillFromBitmap(const struct_ZARN_Bitmap& plane, const ZARN_OVERLAY& o, std::uint8_t* bits) {
  if (CheckAllocated(&plane) != ZK_SUCCESS || plane.bitsPerPixel != 1 || plane.width != o.width ||
      plane.height != o.height) {
    return false;
  }
  // A pixel's level is the sum of its RGB values. With no table, index 0 counts as 0 and index 1
  // as 765, so index 1 is the set one.
  auto level = [&plane](std::uint32_t i) {
    if (plane.colorTable == nullptr) return static_cast<int>(i) * 765;
    const ZARN_RGBQUAD& q = plane.colorTable[i];
    return int{q.red} + q.green + q.blue;
  };
  // On equal brightness, index 1 is the set index.
  const std::uint32_t setIndex = level(0) > level(1) ? 0u : 1u;
  for (std::int32_t y = 0; y < o.height; ++y) {
    for (std::int32_t x = 0; x < o.width; ++x) {
      std::int32_t column = 0;
      // Here the row is never null, because the plane and the bitmap were checked to have the same
      // size.
      const std::uint8_t* row = DisplayedRow(plane, x, y, &column);
      if (ReadPixel(row, 1, column) == setIndex) SetPlaneBit(bits, static_cast<std::uint64_t>(y) * o.width + x);
    }
  }
  return true;
}

// Cell bits of a palette or deep gray bitmap; 0 for depths without cells.
std::int32_t CellWidth(std::int32_t bpp) {
  // A 12-bit cell also reports 16, so bit positions 12 to 15 are accepted for it.
  if (bpp == 8) return 8;
  if (bpp == 12 || bpp == 16) return 16;
  return 0;
}

// The origin may be negative or run past the image, and plane pixels off the image stay clear.
void FillFromCells(const struct_ZARN_Bitmap& bmp, const ZARN_OVERLAY& o, std::uint8_t* bits) {
  for (std::int32_t y = 0; y < o.height; ++y) {
    for (std::int32_t x = 0; x < o.width; ++x) {
      std::int32_t column = 0;
      const std::uint8_t* row = DisplayedRow(bmp, std::int64_t{o.originX} + x, std::int64_t{o.originY} + y, &column);
      if (row != nullptr && ((ReadPixel(row, bmp.bitsPerPixel, column) >> o.bitPosition) & 1u) != 0)
        SetPlaneBit(bits, static_cast<std::uint64_t>(y) * o.width + x);
    }
  }
}

// Clears the bit in every stored cell of the image, not just under the plane. It walks stored
// layout, so perspective plays no part.
void ClearCellBit(struct_ZARN_Bitmap& bmp, std::int32_t bit) {
  const std::int32_t rows = StoredRows(bmp), columns = StoredColumns(bmp);
  for (std::int32_t r = 0; r < rows; ++r) {
    std::uint8_t* row = RowPointer(bmp, r);
    for (std::int32_t c = 0; c < columns; ++c)
      WritePixel(row, bmp.bitsPerPixel, c, ReadPixel(row, bmp.bitsPerPixel, c) & ~(1u << bit));
  }
}

// The value a set plane pixel of colour `rgb` is drawn with, and the cell
// bits it replaces.
struct Ink {
  std::uint32_t value = 0;
  // The defaults replace every bit of the cell.
  std::uint32_t mask = 0xFFFFFFFFu;
};

// The mask covers all palette index bits, e.g. 255 at 8 bpp and 1 at 1 bpp. With no table,
// luminance is scaled, so at 1 bpp only luminance 255 gives index 1.
Ink PaletteInk(const struct_ZARN_Bitmap& bmp, std::uint32_t rgb) {
  const int red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
  const std::uint32_t entries = PaletteEntries(bmp.bitsPerPixel);
  Ink ink;
  ink.mask = entries - 1;
  if (bmp.colorTable == nullptr) {
    ink.value = Luminance(red, green, blue) * (entries - 1) / 255;
    return ink;
  }
  // Ties go to the entry farthest from the middle of the table: a gray ramp
  // clipped by its window shows 254 and 255 alike, and the extreme value is
  // the one that stays white through any other window (0 when inverted).
  long best = -1;
  // reach is twice the distance from the table middle: with 256 entries, 0 and 255 give 255, and
  // 127 and 128 give 1.
  auto reach = [entries](std::uint32_t i) { return std::labs(2l * i - (static_cast<long>(entries) - 1)); };
  for (std::uint32_t i = 0; i < entries; ++i) {
    const ZARN_RGBQUAD& q = bmp.colorTable[i];
    // The squared RGB distance is at most 3 x 255 x 255 = 195075.
    const long d = (q.red - red) * (q.red - red) + (q.green - green) * (q.green - green) +
                   (q.blue - blue) * (q.blue - blue);
    // The first entry is always taken. After that, a smaller distance wins, a tie goes to the
    // larger reach, and equal reach keeps the earlier entry.
    if (best < 0 || d < best || (d == best && reach(i) > reach(ink.value))) {
      best = d;
      ink.value = i;
    }
  }
  return ink;
}

std::int32_t DeepInk(const struct_ZARN_Bitmap& bmp, std::uint32_t rgb, Ink* ink) {
  imgproc::GrayLayout layout;
  const std::int32_t rc = imgproc::CheckDeepGray(&bmp, &layout);
  if (rc != ZK_SUCCESS) return rc;
  const std::uint8_t target = Luminance((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  // DeepGrayLevels gives the shown 0..255 level of each cell value, which is then searched for the
  // level nearest the target luminance.
  const std::vector<std::uint8_t> levels = DeepGrayLevels(bmp, layout.bits, layout.isSigned);
  int bestDistance = 256;
  std::int32_t bestValue = layout.MinValue();
  for (std::int32_t v = layout.MinValue(); v <= layout.MaxValue(); ++v) {
    const int d = std::abs(int{levels[layout.IndexOfValue(v)]} - int{target});
    // Using <= means the highest value wins among equal distances.
    if (d <= bestDistance) {
      bestDistance = d;
      bestValue = v;
    }
  }
  // The value and mask are shifted to lowBit and cover only the gray bits, so the cell's other
  // bits keep their state.
  ink->value = layout.IndexOfValue(bestValue) << layout.lowBit;
  ink->mask = layout.Mask() << layout.lowBit;
  return ZK_SUCCESS;
}

std::int32_t InkFor(const struct_ZARN_Bitmap& bmp, std::uint32_t rgb, Ink* ink) {
  // Depths 1 and 8 are palette indexes, 12 and 16 are deep gray, and every other depth is treated
  // as direct colour.
  switch (bmp.bitsPerPixel) {
    case 1:
    case 8:
      *ink = PaletteInk(bmp, rgb);
      return ZK_SUCCESS;
    case 12:
    case 16:
      return DeepInk(bmp, rgb, ink);
    default:
      // Pixels read as little-endian words of blue, green, red: 0xRRGGBB
      // itself. A 32-bit cell keeps its fourth byte.
      ink->value = rgb;
      ink->mask = 0xFFFFFFu;
      return ZK_SUCCESS;
  }
}

void Burn(struct_ZARN_Bitmap& bmp, void* block, const Ink& ink) {
  const ZARN_OVERLAY& o = *SlotRecord(block);
  const std::uint8_t* bits = SlotBits(block);
  // Only the part of the plane over the image is visited.
  const std::int64_t x0 = std::max<std::int64_t>(0, -std::int64_t{o.originX});
  const std::int64_t y0 = std::max<std::int64_t>(0, -std::int64_t{o.originY});
  const std::int64_t x1 = std::min<std::int64_t>(o.width, std::int64_t{bmp.width} - o.originX);
  const std::int64_t y1 = std::min<std::int64_t>(o.height, std::int64_t{bmp.height} - o.originY);
  for (std::int64_t y = y0; y < y1; ++y) {
    for (std::int64_t x = x0; x < x1; ++x) {
      // The bit index is in plane coordinates, the same order the fill functions used.
      if (!PlaneBit(bits, static_cast<std::uint64_t>(y * o.width + x))) continue;
      std::int32_t column = 0;
      // The clip above keeps this row non-null.
      std::uint8_t* row = DisplayedRow(bmp, o.originX + x, o.originY + y, &column);
      const std::uint32_t old = ReadPixel(row, bmp.bitsPerPixel, column);
      // Only the ink's mask bits change, taken from ink.value.
      WritePixel(row, bmp.bitsPerPixel, column, (old & ~ink.mask) | (ink.value & ink.mask));
    }
  }
}

}  // namespace

void ReleaseOverlays(struct_ZARN_Bitmap* bmp) {
  // Every slot ends null, filled or not.
  for (void*& slot : bmp->overlayPlanes) {
    if (slot != nullptr) Free(kTableFamily, slot);
    slot = nullptr;
  }
}

bool CopyOverlays(struct_ZARN_Bitmap* dst, const struct_ZARN_Bitmap& src) {
  for (std::size_t i = 0; i < ZK_OVERLAY_PLANES; ++i) {
    // Each slot is emptied before copying, so on failure ReleaseOverlays frees only the copies
    // made so far, never src's blocks.
    dst->overlayPlanes[i] = nullptr;
    if (src.overlayPlanes[i] == nullptr) continue;
    // The size comes from the source record's width and height, matching NewSlot's layout.
    const std::uint64_t bytes = sizeof(ZARN_OVERLAY) + PlaneBytes(*SlotRecord(src.overlayPlanes[i]));
    void* block = Allocate(kTableFamily, 1, bytes);
    if (block == nullptr) {
      ReleaseOverlays(dst);
      return false;
    }
    // Copies the record and the bits in one go.
    std::memcpy(block, src.overlayPlanes[i], bytes);
    dst->overlayPlanes[i] = block;
  }
  return true;
}

}  // namespace zd::kernel

namespace zk = zd::kernel;

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSetOverlay(struct_ZARN_Bitmap* bmp, uint32_t index,
                                                              const ZARN_OVERLAY* overlay,
                                                              const struct_ZARN_Bitmap* plane, uint32_t flags) {
  std::int32_t rc = zk::CheckRecord(bmp);
  if (rc != ZK_SUCCESS) return rc;
  if (index >= ZK_OVERLAY_PLANES) return ZK_ERROR_INDEX;
  void*& slot = bmp->overlayPlanes[index];
  // A null overlay empties the slot, whether or not it held a plane.
  if (overlay == nullptr) {
    if (slot != nullptr) zk::Free(zk::kTableFamily, slot);
    slot = nullptr;
    return ZK_SUCCESS;
  }
  if (overlay->structSize != sizeof(ZARN_OVERLAY)) return ZK_ERROR_STRUCT_SIZE;
  // The code works on a copy, so forcing bitPosition never touches the caller's record.
  ZARN_OVERLAY o = *overlay;
  if (o.width < 1 || o.height < 1 || o.width > zk::kMaxPlaneSide || o.height > zk::kMaxPlaneSide ||
      (o.flags & ~zk::kDisplayFlags) != 0 || (flags & ~zk::kSetFlags) != 0 || o.color > 0xFFFFFFu) {
    return ZK_ERROR_BAD_PARAMETER;
  }
  const bool bitPlane = (o.flags & ZK_OVERLAY_BIT_PLANE) != 0;
  if (!bitPlane) o.bitPosition = -1;
  const bool fromCells = plane == nullptr;
  // Filling from cells needs the bit-plane flag, an allocated bitmap and a bit inside the cell,
  // and CellWidth's 0 rejects every other depth.
  if (fromCells) {
    if (!bitPlane) return ZK_ERROR_BAD_PARAMETER;
    rc = zk::CheckAllocated(bmp);
    if (rc != ZK_SUCCESS) return rc;
    const std::int32_t cellBits = zk::CellWidth(bmp->bitsPerPixel);
    if (o.bitPosition < 0 || o.bitPosition >= cellBits) return ZK_ERROR_BAD_PARAMETER;
  }
  // A plane taken from a bitmap still needs a bit position of 0 to 31 when flagged as a bit plane,
  // though the fill ignores it.
  if (bitPlane && (o.bitPosition < 0 || o.bitPosition > 31)) return ZK_ERROR_BAD_PARAMETER;
  // The new block is built before the old one is freed, so any failure below leaves the slot as it
  // was.
  void* block = zk::NewSlot(o);
  if (block == nullptr) return ZK_ERROR_NO_MEMORY;
  if (fromCells) {
    zk::FillFromCells(*bmp, o, zk::SlotBits(block));
  } else if (!zk::FillFromBitmap(*plane, o, zk::SlotBits(block))) {
    zk::Free(zk::kTableFamily, block);
    return ZK_ERROR_BAD_PARAMETER;
  }
  // The bit is cleared only after FillFromCells has read it; in the other order the plane would
  // come out empty.
  if (fromCells && (flags & ZK_SETOVERLAY_CLEAR_BITS) != 0) zk::ClearCellBit(*bmp, o.bitPosition);
  if (slot != nullptr) zk::Free(zk::kTableFamily, slot);
  slot = block;
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelGetOverlay(const struct_ZARN_Bitmap* bmp, uint32_t index,
                                                              ZARN_OVERLAY* overlay, struct_ZARN_Bitmap* plane,
                                                              uint32_t size) {
  const std::int32_t rc = zk::CheckRecord(bmp);
  if (rc != ZK_SUCCESS) return rc;
  if (overlay == nullptr) return ZK_ERROR_BAD_PARAMETER;
  // size matters only when a plane bitmap is asked for.
  if (plane != nullptr && size != zk::kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  if (index >= ZK_OVERLAY_PLANES) return ZK_ERROR_INDEX;
  void* block = bmp->overlayPlanes[index];
  if (block == nullptr) return ZK_ERROR_NO_OVERLAY;
  const ZARN_OVERLAY& o = *zk::SlotRecord(block);
  if (plane != nullptr) {
    // Index 1 is the brighter entry, so FillFromBitmap would read the same set pixels back from
    // this bitmap.
    const ZARN_RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const std::int32_t alloc = Z_KernelAllocBitmap(plane, size, ZK_MEMORY_FAMILY_1, o.width, o.height, 1,
                                                   ZK_ORDER_PALETTE, palette, ZK_VIEW_TOP_LEFT, nullptr, 0);
    if (alloc != ZK_SUCCESS) return alloc;
    const std::uint8_t* bits = zk::SlotBits(block);
    for (std::int32_t y = 0; y < o.height; ++y) {
      std::uint8_t* row = zk::RowPointer(*plane, y);
      for (std::int32_t x = 0; x < o.width; ++x) {
        // Only set bits are written; the plane is built in displayed order, with top-left view.
        if (zk::PlaneBit(bits, static_cast<std::uint64_t>(y) * o.width + x)) zk::WritePixel(row, 1, x, 1);
      }
    }
  }
  *overlay = o;
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelBurnOverlays(struct_ZARN_Bitmap* bmp, uint32_t size,
                                                                uint32_t flags) {
  // No flags are defined for burning, so any nonzero value is refused.
  if (bmp == nullptr || flags != 0) return ZK_ERROR_BAD_PARAMETER;
  if (size != zk::kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  // Slots are burned in index order, so where planes overlap a later slot overwrites an earlier
  // one.
  for (void* block : bmp->overlayPlanes) {
    if (block == nullptr || (zk::SlotRecord(block)->flags & ZK_OVERLAY_VISIBLE) == 0) continue;
    zk::Ink ink;
    rc = zk::InkFor(*bmp, zk::SlotRecord(block)->color, &ink);
    // An ink error returns at once, leaving earlier slots already burned into the pixels.
    if (rc != ZK_SUCCESS) return rc;
    zk::Burn(*bmp, block, ink);
  }
  return ZK_SUCCESS;
}
