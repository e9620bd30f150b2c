// kernel/annot/page_block_write.cc: writing page blocks.
#include <zdicom/kernel.h>

#include <bit>
#include <cstring>
#include <limits>

#include "dataset/byte_order.h"
#include "kernel/annot/page_block.h"

namespace zd::kernel::annot {
namespace {

// Bytes of an object's record body, children included.
uint64_t BodySize(const ZAnnObject* object) {
  const auto textLength = static_cast<uint32_t>(object->text.size());
  // A line with no text gives 52 + 2 * 16 = 84. A text object with five bytes of text gives 52 + 5
  // + 3 pad = 60.
  uint64_t size = kMinRecordBody + uint64_t{object->points.size()} * 16 + textLength + TextPad(textLength);
  // Each child adds its own 4-byte length prefix plus its body.
  for (const ZAnnObject* item : object->items) size += 4 + BodySize(item);
  return size;
}

// Writes forward with no bounds checks. It relies on WritePage sizing the buffer with the same
// BodySize sums.
class Writer {
 public:
  explicit Writer(uint8_t* out) : out_(out) {}
  void U16(uint16_t v) {
    Store16LE(out_, v);
    out_ += 2;
  }
  void U32(uint32_t v) {
    Store32LE(out_, v);
    out_ += 4;
  }
  void F64(double v) {
    const auto bits = std::bit_cast<uint64_t>(v);
    U32(static_cast<uint32_t>(bits));
    U32(static_cast<uint32_t>(bits >> 32));
  }
  void Bytes(const void* data, size_t n) {
    if (n > 0) std::memcpy(out_, data, n);
    out_ += n;
  }
  // Writes fields in the order Reader::Record reads them. Children follow the child count, with
  // nothing after them.
  void Record(const ZAnnObject* object) {
    U32(static_cast<uint32_t>(BodySize(object)));  // checked against the block's size before
    U32(object->type);
    U32(object->fill);
    U32(static_cast<uint32_t>(object->points.size()));
    for (const ZANNPOINT& p : object->points) F64(p.x), F64(p.y);
    // Shapes held by points write a zero rectangle, as the reader demands.
    const ZANNRECT r = OwnsRect(object->type) ? object->rect : ZANNRECT{0, 0, 0, 0};
    F64(r.left), F64(r.top), F64(r.right), F64(r.bottom);
    U32(static_cast<uint32_t>(object->text.size()));
    Bytes(object->text.data(), object->text.size());
    static constexpr uint8_t kZeros[4] = {0, 0, 0, 0};
    Bytes(kZeros, TextPad(static_cast<uint32_t>(object->text.size())));
    U32(static_cast<uint32_t>(object->items.size()));
    for (const ZAnnObject* item : object->items) Record(item);
  }

 private:
  uint8_t* out_;
};

}  // namespace

// Raw records are copied unchanged ahead of the page's own objects, and this sets the record order
// in the block.
int32_t WritePage(std::span<const std::span<const uint8_t>> records, const ZAnnObject* page, ZHGLOBAL* block,
                  uint32_t* size) {
  uint64_t total = kHeaderSize;
  for (const auto& record : records) total += record.size();
  for (const ZAnnObject* item : page->items) total += 4 + BodySize(item);
  const uint64_t count = records.size() + page->items.size();
  // A block past 4 GiB, or a record count above 32 bits, is reported as out of memory. Bounding
  // total also keeps every body length that Record casts within 32 bits.
  if (total > std::numeric_limits<uint32_t>::max() || count > std::numeric_limits<uint32_t>::max()) {
    return ZK_ERROR_NO_MEMORY;
  }
  const ZHGLOBAL made = Z_GlobalAlloc(ZGMEM_MOVEABLE, static_cast<uint32_t>(total));
  if (made == 0) return ZK_ERROR_NO_MEMORY;
  // The memory is locked only while writing and unlocked before the handle is handed out.
  auto* bytes = static_cast<uint8_t*>(Z_GlobalLock(made));
  if (bytes == nullptr) {
    Z_GlobalFree(made);
    return ZK_ERROR_NO_MEMORY;
  }
  Writer out(bytes);
  out.Bytes(kPageMagic, 4);
  out.U16(kPageVersion);
  out.U16(static_cast<uint16_t>(kHeaderSize));
  out.U32(static_cast<uint32_t>(count));
  for (const auto& record : records) out.Bytes(record.data(), record.size());
  for (const ZAnnObject* item : page->items) out.Record(item);
  Z_GlobalUnlock(made);
  *block = made;
  *size = static_cast<uint32_t>(total);
  return ZK_SUCCESS;
}

}  // namespace zd::kernel::annot
