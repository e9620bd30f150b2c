// kernel/annot/ann_geometry.cc: points, rectangles, fill and text of
// annotation objects. Non-finite coordinates are refused here so that no
// object (and no page block written from one) ever holds them.
#include <zdicom/kernel.h>

#include <algorithm>
#include <cstring>

#include "kernel/annot/ann_object.h"

namespace za = zd::kernel::annot;

namespace {

// The bounding box of a shape held by its points.
ZANNRECT BoundingBox(const std::vector<ZANNPOINT>& points) {
  ZANNRECT r{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const ZANNPOINT& p : points) {
    r.left = std::min(r.left, p.x);
    r.right = std::max(r.right, p.x);
    r.top = std::min(r.top, p.y);
    r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

// Maps v from [from0, from1] onto [to0, to1]; a degenerate source range
// collapses onto to0.
double Rescale(double v, double from0, double from1, double to0, double to1) {
  if (from1 == from0) return to0;
  return to0 + ((v - from0) / (from1 - from0)) * (to1 - to0);
}

}  // namespace

int32_t ZAPI Z_AnnGetPointCount(ZANNOBJECT object, uint32_t* count) {
  if (object == nullptr || count == nullptr || object->type == ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  *count = static_cast<uint32_t>(object->points.size());
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnGetPoints(ZANNOBJECT object, ZANNPOINT* points, uint32_t* count) {
  if (object == nullptr || count == nullptr || object->type == ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(object->points.size()));
  if (n > 0 && points == nullptr) return ZK_ERROR_BAD_PARAMETER;
  if (n > 0) std::memcpy(points, object->points.data(), n * sizeof(ZANNPOINT));
  *count = n;
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnSetPoints(ZANNOBJECT object, const ZANNPOINT* points, uint32_t count) {
  if (object == nullptr || za::PointsOf(object->type) == za::PointRule::kNone) return ZK_ERROR_BAD_PARAMETER;
  if (!za::PointCountFits(object->type, count) || (count > 0 && points == nullptr)) return ZK_ERROR_BAD_PARAMETER;
  for (uint32_t i = 0; i < count; ++i) {
    if (!za::IsFinite(points[i])) return ZK_ERROR_BAD_PARAMETER;
  }
  try {
    object->points.assign(points, points + count);
  } catch (...) {
    return ZK_ERROR_NO_MEMORY;
  }
  return ZK_SUCCESS;
}

// Drawing point by point: shapes held by points take each point in turn
// (a line keeps its first and moves its second, a point or a text pointer's
// anchor moves); rectangles, ellipses and text span from the first point
// to the latest.
int32_t ZAPI Z_AnnDefine(ZANNOBJECT object, const ZANNPOINT* point, uint32_t state) {
  if (object == nullptr || point == nullptr || object->type == ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  if (state < ZANN_DEFINE_START || state > ZANN_DEFINE_END || !za::IsFinite(*point)) return ZK_ERROR_BAD_PARAMETER;
  const ZANNPOINT p = *point;
  const bool start = state == ZANN_DEFINE_START;
  if (za::OwnsRect(object->type) && object->type != ZANN_TEXT_POINTER) {
    if (start) object->rect.left = p.x, object->rect.top = p.y;
    object->rect.right = p.x, object->rect.bottom = p.y;
    return ZK_SUCCESS;
  }
  auto& pts = object->points;
  try {
    switch (za::PointsOf(object->type)) {
      case za::PointRule::kOne:
        pts.assign(1, p);
        break;
      case za::PointRule::kTwo:
        if (start) {
          pts.assign(2, p);
        } else {
          pts.resize(2, p);
          pts[1] = p;
        }
        break;
      case za::PointRule::kAny:
        if (start) pts.clear();
        if (pts.size() >= za::kMaxPoints) return ZK_ERROR_BAD_PARAMETER;
        pts.push_back(p);
        break;
      case za::PointRule::kNone:
        return ZK_ERROR_BAD_PARAMETER;
    }
  } catch (...) {
    return ZK_ERROR_NO_MEMORY;
  }
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnGetRect(ZANNOBJECT object, ZANNRECT* rect) {
  if (object == nullptr || rect == nullptr || object->type == ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  if (za::OwnsRect(object->type)) {
    *rect = object->rect;
  } else {
    *rect = object->points.empty() ? ZANNRECT{0, 0, 0, 0} : BoundingBox(object->points);
  }
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnSetRect(ZANNOBJECT object, const ZANNRECT* rect) {
  if (object == nullptr || rect == nullptr || object->type == ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  if (!za::IsFinite(*rect)) return ZK_ERROR_BAD_PARAMETER;
  if (za::OwnsRect(object->type)) {
    object->rect = *rect;
    return ZK_SUCCESS;
  }
  if (object->points.empty()) return ZK_ERROR_BAD_PARAMETER;
  const ZANNRECT from = BoundingBox(object->points);
  std::vector<ZANNPOINT> moved = object->points;
  for (ZANNPOINT& p : moved) {
    p.x = Rescale(p.x, from.left, from.right, rect->left, rect->right);
    p.y = Rescale(p.y, from.top, from.bottom, rect->top, rect->bottom);
    if (!za::IsFinite(p)) return ZK_ERROR_BAD_PARAMETER;  // a scale that overflows
  }
  object->points.swap(moved);
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnGetFillMode(ZANNOBJECT object, uint32_t* mode) {
  if (object == nullptr || mode == nullptr || object->type == ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  *mode = object->fill;
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnSetFillMode(ZANNOBJECT object, uint32_t mode) {
  if (object == nullptr || object->type == ZANN_CONTAINER || mode > ZANN_FILL_OPAQUE) return ZK_ERROR_BAD_PARAMETER;
  object->fill = mode;
  return ZK_SUCCESS;
}

// Every shape answers for its text (empty unless it is a text object), so
// that a reader can ask any object; only text objects take one.
int32_t ZAPI Z_AnnGetTextLen(ZANNOBJECT object, uint32_t* length) {
  if (object == nullptr || length == nullptr || object->type == ZANN_CONTAINER) return ZK_ERROR_BAD_PARAMETER;
  *length = static_cast<uint32_t>(object->text.size());
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnGetText(ZANNOBJECT object, char* text, uint32_t size) {
  if (object == nullptr || text == nullptr || size == 0 || object->type == ZANN_CONTAINER) {
    return ZK_ERROR_BAD_PARAMETER;
  }
  const size_t n = std::min<size_t>(object->text.size(), size - 1);
  std::memcpy(text, object->text.data(), n);
  text[n] = '\0';
  return ZK_SUCCESS;
}

int32_t ZAPI Z_AnnSetText(ZANNOBJECT object, const char* text) {
  if (object == nullptr || text == nullptr || !za::TakesText(object->type)) return ZK_ERROR_BAD_PARAMETER;
  const std::string_view value(text);
  if (value.size() > za::kMaxText || !za::IsCleanUtf8(value)) return ZK_ERROR_BAD_PARAMETER;
  try {
    object->text.assign(value);
  } catch (...) {
    return ZK_ERROR_NO_MEMORY;
  }
  return ZK_SUCCESS;
}
