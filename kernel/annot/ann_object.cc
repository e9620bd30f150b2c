// kernel/annot/ann_object.cc: creating, copying and destroying annotation
// objects, and containers of them.
#include "kernel/annot/ann_object.h"

#include <zdicom/kernel.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace zd::kernel::annot {

// Accepts exactly the fourteen types listed. Z_AnnCreate and the page block reader both refuse any
// other value, so no object or block holds an unknown type.
bool IsKnownType(uint32_t type) {
  switch (type) {
    case ZANN_LINE: case ZANN_CONTAINER: case ZANN_ELLIPSE: case ZANN_FREEHAND: case ZANN_RULER:
    case ZANN_POLYGON: case ZANN_POLYLINE: case ZANN_RECTANGLE: case ZANN_TEXT: case ZANN_POINT:
    case ZANN_FREEHAND_SPLINE: case ZANN_CURVE: case ZANN_CLOSED_CURVE: case ZANN_TEXT_POINTER:
      return true;
    default:
      return false;
  }
}

// Containers, ellipses, rectangles and text fall to kNone, and so does any unknown value. A text
// pointer takes one point, its anchor, and it also owns a rectangle; it is the one type that holds
// both.
PointRule PointsOf(uint32_t type) {
  switch (type) {
    case ZANN_LINE: case ZANN_RULER:
      return PointRule::kTwo;
    case ZANN_POINT: case ZANN_TEXT_POINTER:
      return PointRule::kOne;
    case ZANN_FREEHAND: case ZANN_POLYGON: case ZANN_POLYLINE: case ZANN_FREEHAND_SPLINE: case ZANN_CURVE:
    case ZANN_CLOSED_CURVE:
      return PointRule::kAny;
    default:
      return PointRule::kNone;
  }
}

bool OwnsRect(uint32_t type) {
  return type == ZANN_ELLIPSE || type == ZANN_RECTANGLE || type == ZANN_TEXT || type == ZANN_TEXT_POINTER;
}

// Only these two types take text through Z_AnnSetText or from a page block. Every other type
// carries an empty string.
bool TakesText(uint32_t type) { return type == ZANN_TEXT || type == ZANN_TEXT_POINTER; }

bool IsFinite(const ZANNPOINT& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool IsFinite(const ZANNRECT& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

// Walks one code point at a time. A lead byte fixes how many continuation bytes follow and seeds
// the value, and each continuation adds six bits. For C3 A9 the lead gives extra 1 and code 0x03;
// the next byte makes (0x03 << 6) | 0x29 = 0xE9, which passes.
bool IsCleanUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    // A zero byte is valid UTF-8 but is refused: Z_AnnSetText takes a NUL-terminated string and
    // Z_AnnGetText returns one, so an inner zero would cut the text short.
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t code;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07u;
    } else {
      return false;
    }
    // size - i counts the lead byte too, so a sequence needs more than `extra` bytes left. E2 82
    // at the end of the text has 2 left for extra 2 and is refused.
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto t = static_cast<uint8_t>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3Fu);
    }
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // kLeast holds the smallest value each length may encode, so overlong forms fail: C0 80
    // decodes to 0, which is below 0x80. Values past 0x10FFFF and the surrogate range are refused
    // too.
    if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool PointCountFits(uint32_t type, uint64_t count) {
  switch (PointsOf(type)) {
    case PointRule::kNone: return count == 0;
    case PointRule::kOne: return count == 1;
    case PointRule::kTwo: return count == 2;
    // Zero points passes for variable shapes, so a polyline may be stored empty.
    case PointRule::kAny: return count <= kMaxPoints;
  }
  return false;
}

// Counts container levels down the deepest branch. For a container holding a container holding a
// line, the line gives 0, the inner container 1 and the outer one 2.
uint32_t Height(const ZAnnObject* object) {
  if (object->type != ZANN_CONTAINER) return 0;
  uint32_t below = 0;
  for (const ZAnnObject* item : object->items) below = std::max(below, Height(item));
  return below + 1;
}

// Walks up through parents. A page with no parent gives 0, and an object inside it gives 1.
uint32_t Depth(const ZAnnObject* object) {
  uint32_t depth = 0;
  for (const ZAnnObject* p = object->parent; p != nullptr; p = p->parent) ++depth;
  return depth;
}

// Frees children first, depth first. It does not unlink the object from its parent, so callers
// detach it first or free the whole tree.
void DestroyTree(ZAnnObject* object) noexcept {
  for (ZAnnObject* item : object->items) DestroyTree(item);
  delete object;
}

namespace {

// A new object of the same content, outside any container; null when out of memory.
ZAnnObject* CopyTree(const ZAnnObject* source) noexcept {
  // The copy's own parent stays null, so it can be inserted anywhere. Only its children are
  // linked, each to the new copy.
  ZAnnObject* copy = new (std::nothrow) ZAnnObject;
  if (copy == nullptr) return nullptr;
  try {
    copy->type = source->type;
    copy->fill = source->fill;
    copy->points = source->points;
    copy->rect = source->rect;
    copy->text = source->text;
    // Reserving here means push_back in the child loop cannot throw, so that loop needs no try
    // block.
    copy->items.reserve(source->items.size());
  } catch (...) {
    delete copy;
    return nullptr;
  }
  for (const ZAnnObject* item : source->items) {
    ZAnnObject* child = CopyTree(item);
    if (child == nullptr) {
      // Children already linked are freed along with the copy, so a partial copy is not left
      // behind.
      DestroyTree(copy);
      return nullptr;
    }
    child->parent = copy;
    copy->items.push_back(child);  // capacity reserved above
  }
  return copy;
}

}  // namespace
}  // namespace zd::kernel::annot

namespace za = zd::kernel::annot;

// *object is written only on success. Containers, ellipses, rectangles, text and variable-count
// shapes start with no points.
int32_t ZAPI Z_AnnCreate(uint32_t type, ZANNOBJECT* object) {
  if (object == nullptr || !za::IsKnownType(type)) return ZK_ERROR_BAD_PARAMETER;
  ZAnnObject* made = new (std::nothrow) ZAnnObject;
  if (made == nullptr) return ZK_ERROR_NO_MEMORY;
  made->type = type;
  // Shapes with a fixed number of points start with them all at the origin.
  if (za::PointsOf(type) == za::PointRule::kOne || za::PointsOf(type) == za::PointRule::kTwo) {
    try {
      made->points.assign(za::PointsOf(type) == za::PointRule::kOne ? 1 : 2, ZANNPOINT{0, 0});
    } catch (...) {
      delete made;
      return ZK_ERROR_NO_MEMORY;
    }
  }
  *object = made;
  return ZK_SUCCESS;
}

// Unlinks the object from its container before freeing it, so the parent keeps no pointer to freed
// memory. Everything the object holds is freed with it.
int32_t ZAPI Z_AnnDestroy(ZANNOBJECT object) {
  if (object == nullptr) return ZK_ERROR_BAD_PARAMETER;
  if (object->parent != nullptr) {
    auto& siblings = object->parent->items;
    siblings.erase(std::find(siblings.begin(), siblings.end(), object));
  }
  za::DestroyTree(object);
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnGetType(ZANNOBJECT object, uint32_t* type) {
  if (object == nullptr || type == nullptr) return ZK_ERROR_BAD_PARAMETER;
  *type = object->type;
  return ZK_SUCCESS;
}

// The copy has no parent, whatever the source's parent is. The caller owns it.
int32_t ZAPI Z_AnnCopy(ZANNOBJECT object, ZANNOBJECT* copy) {
  if (object == nullptr || copy == nullptr) return ZK_ERROR_BAD_PARAMETER;
  ZAnnObject* made = za::CopyTree(object);
  if (made == nullptr) return ZK_ERROR_NO_MEMORY;
  *copy = made;
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnInsert(ZANNOBJECT container, ZANNOBJECT object, uint32_t position) {
  if (container == nullptr || object == nullptr || container->type != ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  // An object already in a container must be removed first, so no object ever has two parents.
  if (object->parent != nullptr) return ZK_ERROR_BAD_PARAMETER;
  // An object cannot go inside itself or inside anything it holds.
  for (const ZAnnObject* p = container; p != nullptr; p = p->parent) {
    if (p == object) return ZK_ERROR_BAD_PARAMETER;
  }
  // The container's depth, plus its own level, plus the object's height gives the number of
  // container levels. Inserting an empty container (height 1) into a page (depth 0) gives 0 + 1 +
  // 1 = 2, which is within kMaxDepth of 8.
  if (za::Depth(container) + 1 + za::Height(object) > za::kMaxDepth) return ZK_ERROR_BAD_PARAMETER;
  auto& items = container->items;
  // A position equal to the item count appends, the same as ZANN_APPEND; anything past it is an
  // index error.
  if (position != ZANN_APPEND && position > items.size()) return ZK_ERROR_INDEX;
  try {
    items.insert(position == ZANN_APPEND ? items.end() : items.begin() + position, object);
  } catch (...) {
    return ZK_ERROR_NO_MEMORY;
  }
  // The parent is set only after the insert succeeds, so a failed insert leaves the object free.
  object->parent = container;
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnRemove(ZANNOBJECT container, ZANNOBJECT object) {
  if (container == nullptr || object == nullptr || container->type != ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  // This parent check makes sure the object is in items, so find below never returns end.
  if (object->parent != container) return ZK_ERROR_BAD_PARAMETER;
  auto& items = container->items;
  items.erase(std::find(items.begin(), items.end(), object));
  // The removed object is a root again, and the caller must free it or insert it elsewhere.
  object->parent = nullptr;
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnGetItemCount(ZANNOBJECT container, uint32_t* count) {
  if (container == nullptr || count == nullptr || container->type != ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  *count = static_cast<uint32_t>(container->items.size());
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnGetItem(ZANNOBJECT container, uint32_t index, ZANNOBJECT* object) {
  if (container == nullptr || object == nullptr || container->type != ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  if (index >= container->items.size()) return ZK_ERROR_INDEX;
  *object = container->items[index];
  // The held object itself is returned, still owned by the container.
  return ZK_SUCCESS;
}
