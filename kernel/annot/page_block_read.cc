// kernel/annot/page_block_read.cc: checking and reading page blocks.
#include <zdicom/kernel.h>

#include <bit>
#include <cstring>
#include <new>

#include "dataset/byte_order.h"
#include "kernel/annot/page_block.h"

namespace zd::kernel::annot {
namespace {

// Reads forward through a span; every read checks what remains first.
class Cursor {
 public:
  // Holds a view into bytes it does not own, plus an offset. A failed read leaves the offset where
  // it was.
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Remaining() const { return bytes_.size() - at_; }
  bool U32(uint32_t* v) {
    if (Remaining() < 4) return false;
    *v = Load32LE(bytes_.data() + at_);
    at_ += 4;
    return true;
  }
  bool U16(uint16_t* v) {
    if (Remaining() < 2) return false;
    *v = Load16LE(bytes_.data() + at_);
    at_ += 2;
    return true;
  }
  bool F64(double* v) {
    if (Remaining() < 8) return false;
    // Reads two little-endian halves, low half first, and reinterprets the 64 bits as a double.
    // Infinities and NaNs come back as read; the callers refuse them.
    const uint64_t bits = Load32LE(bytes_.data() + at_) | (uint64_t{Load32LE(bytes_.data() + at_ + 4)} << 32);
    *v = std::bit_cast<double>(bits);
    at_ += 8;
    return true;
  }
  // Returns a view into the same bytes rather than a copy, so the result is valid only as long as
  // the block is.
  bool Take(size_t n, std::span<const uint8_t>* out) {
    if (Remaining() < n) return false;
    *out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// Holds no state. Records and Record call each other: one Record per record, and one Records per
// container's children.
struct Reader {
  // `count` records from `in` into `parent` (when building); `level` is the
  // nesting level of the container that holds them, the page being 1.
  int32_t Records(Cursor& in, uint32_t count, uint32_t level, ZAnnObject* parent,
                  std::vector<std::span<const uint8_t>>* raw) {
    // Every record takes at least kMinRecord (56) bytes, so a count the remaining bytes cannot
    // hold is refused before reserve. With 100 bytes left, at most one record can fit.
    if (count > in.Remaining() / kMinRecord) return ZK_ERROR_FORMAT;
    if (parent != nullptr) {
      try {
        parent->items.reserve(count);
      } catch (...) {
        return ZK_ERROR_NO_MEMORY;
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length;
      std::span<const uint8_t> body;
      if (!in.U32(&length) || !in.Take(length, &body)) return ZK_ERROR_FORMAT;
      if (raw != nullptr) {
        try {
          // The U32 just read sits directly before body in the same span, so stepping back 4 bytes
          // stays inside the block.
          raw->push_back(std::span<const uint8_t>(body.data() - 4, body.size() + 4));  // prefix included
        } catch (...) {
          return ZK_ERROR_NO_MEMORY;
        }
      }
      ZAnnObject* object = nullptr;
      if (parent != nullptr) {
        object = new (std::nothrow) ZAnnObject;
        if (object == nullptr) return ZK_ERROR_NO_MEMORY;
        object->parent = parent;
        // The object is linked before Record fills it, so if Record fails it is still in the tree
        // and ParsePage frees it with the rest.
        parent->items.push_back(object);  // reserved above; the parent owns it from here
      }
      const int32_t rc = Record(body, level, object);
      if (rc != ZK_SUCCESS) return rc;
    }
    return ZK_SUCCESS;
  }

  int32_t Record(std::span<const uint8_t> body, uint32_t level, ZAnnObject* object) {
    Cursor in(body);
    uint32_t type, fill, pointCount;
    if (!in.U32(&type) || !in.U32(&fill) || !in.U32(&pointCount)) return ZK_ERROR_FORMAT;
    if (!IsKnownType(type) || fill > ZANN_FILL_OPAQUE || !PointCountFits(type, pointCount)) return ZK_ERROR_FORMAT;
    if (type == ZANN_CONTAINER && fill != ZANN_FILL_TRANSPARENT) return ZK_ERROR_FORMAT;
    // Each point takes 16 bytes, so a count larger than the bytes left fails before resize can
    // allocate.
    if (pointCount > in.Remaining() / 16) return ZK_ERROR_FORMAT;
    if (object != nullptr) {
      object->type = type;
      object->fill = fill;
      try {
        object->points.resize(pointCount);
      } catch (...) {
        return ZK_ERROR_NO_MEMORY;
      }
    }
    for (uint32_t i = 0; i < pointCount; ++i) {
      ZANNPOINT p;
      if (!in.F64(&p.x) || !in.F64(&p.y) || !IsFinite(p)) return ZK_ERROR_FORMAT;
      if (object != nullptr) object->points[i] = p;
    }
    ZANNRECT r;
    if (!in.F64(&r.left) || !in.F64(&r.top) || !in.F64(&r.right) || !in.F64(&r.bottom) || !IsFinite(r)) {
      return ZK_ERROR_FORMAT;
    }
    // Shapes held by their points carry a rectangle of zeros.
    if (!OwnsRect(type) && (r.left != 0 || r.top != 0 || r.right != 0 || r.bottom != 0)) return ZK_ERROR_FORMAT;
    uint32_t textLength;
    std::span<const uint8_t> text;
    // The length is bounded before Take, so a text longer than kMaxText, or longer than the bytes
    // left, fails before anything is copied.
    if (!in.U32(&textLength) || textLength > kMaxText || !in.Take(textLength, &text)) return ZK_ERROR_FORMAT;
    std::span<const uint8_t> pad;
    if (!in.Take(TextPad(textLength), &pad)) return ZK_ERROR_FORMAT;
    for (uint8_t b : pad) {
      if (b != 0) return ZK_ERROR_FORMAT;
    }
    const std::string_view textView(reinterpret_cast<const char*>(text.data()), text.size());
    // Text on a type that takes none, or text that is not clean UTF-8, is refused, just as
    // Z_AnnSetText refuses it.
    if ((textLength > 0 && !TakesText(type)) || !IsCleanUtf8(textView)) return ZK_ERROR_FORMAT;
    uint32_t childCount;
    if (!in.U32(&childCount)) return ZK_ERROR_FORMAT;
    if (object != nullptr) {
      // Types that do not own a rectangle get zeros, which the check above has already made r
      // hold.
      object->rect = OwnsRect(type) ? r : ZANNRECT{0, 0, 0, 0};
      try {
        object->text.assign(textView);
      } catch (...) {
        return ZK_ERROR_NO_MEMORY;
      }
    }
    // Only containers may have children; any other type with a nonzero child count is a format
    // error.
    if (type != ZANN_CONTAINER) return childCount == 0 ? ZK_SUCCESS : ZK_ERROR_FORMAT;
    // This container sits one level below its holder: one directly in the page (level 1) is at
    // level 2. A container that would reach level 9 is refused, as Z_AnnInsert also refuses it.
    if (level + 1 > kMaxDepth) return ZK_ERROR_FORMAT;
    // Children come right after the count; what follows them is a later
    // version's field and is skipped.
    return Records(in, childCount, level + 1, object, nullptr);
  }
};

}  // namespace

// Reads the 12-byte header, then the top-level records through Reader. out->page is set only on
// success, and stays null when build is false.
int32_t ParsePage(std::span<const uint8_t> block, bool build, ParsedPage* out) {
  Cursor in(block);
  std::span<const uint8_t> magic;
  uint16_t version, headerSize;
  uint32_t count;
  if (!in.Take(4, &magic) || std::memcmp(magic.data(), kPageMagic, 4) != 0) return ZK_ERROR_FORMAT;
  if (!in.U16(&version) || version != kPageVersion) return ZK_ERROR_FORMAT;
  std::span<const uint8_t> rest;
  // A header size above 12 leaves extra header bytes, which are skipped unread; a header size
  // below 12 is refused.
  if (!in.U16(&headerSize) || headerSize < kHeaderSize || !in.U32(&count) ||
      !in.Take(headerSize - kHeaderSize, &rest)) {
    return ZK_ERROR_FORMAT;
  }
  ZAnnObject* page = nullptr;
  if (build) {
    page = new (std::nothrow) ZAnnObject;
    if (page == nullptr) return ZK_ERROR_NO_MEMORY;
    page->type = ZANN_CONTAINER;
  }
  Reader reader;
  // Cleared before reading and again on failure, so out holds either every top-level record or
  // none.
  out->records.clear();
  int32_t rc = reader.Records(in, count, 1, page, &out->records);
  // Bytes after the last record would be lost on the next save: refuse them.
  if (rc == ZK_SUCCESS && in.Remaining() != 0) rc = ZK_ERROR_FORMAT;
  if (rc != ZK_SUCCESS) {
    // Frees every object built so far, since each one was linked into the page before it was
    // filled.
    if (page != nullptr) DestroyTree(page);
    out->records.clear();
    return rc;
  }
  out->page = page;
  return ZK_SUCCESS;
}

}  // namespace zd::kernel::annot
