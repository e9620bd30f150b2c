/*
 * Element helpers shared by `pstate` and `extract --pstate`. FindChild scans one sibling level,
 * and TextOf reads an element's converted text in two calls: first the size, then the value, with
 * trailing spaces and NULs trimmed. ReadGraphicObject and ReadTextObject zero the library's
 * structs, set their sizes and give them buffers before the Get calls. The text box sizes come
 * from the render font.
 */
#include "tools/zdicom/pstate_common.h"

#include <algorithm>
#include <vector>

#include "tools/zdicom/pstate_render.h"

namespace zdtool {

DICOMELEMENT* FindChild(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag) {
  // With a null parent the walk starts at the top level, so nested elements are never matched.
  DICOMELEMENT* e = parent != nullptr ? ds.GetChildElement(parent, true) : ds.GetFirstElement(nullptr, true, true);
  for (; e != nullptr; e = ds.GetNextElement(e, true, true)) {
    if (e->tag == tag) return e;
  }
  return nullptr;
}

std::string TextOf(ZDicomDS& ds, DICOMELEMENT* element) {
  if (element == nullptr) return "";
  // Called with a null buffer it returns the size, and 0 means empty.
  const uint32_t size = ds.GetConvertValue(element, nullptr);
  if (size == 0) return "";
  std::vector<char> text(size + 1, '\0');
  if (ds.GetConvertValue(element, text.data()) == 0) return "";
  std::string s(text.data());
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

uint16_t ReadGraphicObject(ZDicomDS& ps, DICOMELEMENT* item, uint32_t index, DICOMGRAPHICOBJECT* object,
                           std::vector<float>* data) {
  uint32_t points = 0;
  ps.GetGraphicObjPointCount(item, index, &points);
  *object = {};
  object->structSize = sizeof *object;
  object->pointCount = static_cast<uint16_t>(std::min<uint32_t>(points, 65535));
  // Two floats per point plus one spare pair, so a count of 0 still gets a buffer. The count is
  // capped at 65535 to fit uint16_t.
  data->assign(2 * static_cast<size_t>(object->pointCount) + 2, 0.0f);
  object->points = data->data();
  return ps.GetGraphicObjectInfo(item, index, object, sizeof *object);
}

uint16_t ReadTextObject(ZDicomDS& ps, DICOMELEMENT* item, uint32_t index, DICOMTEXTOBJECT* object, std::string* text) {
  *object = {};
  object->structSize = sizeof *object;
  const uint16_t rc = ps.GetTextObjectInfo(item, index, object, sizeof *object);
  *text = rc == DICOM_SUCCESS && object->text != nullptr ? object->text : "";
  // Trailing spaces of a text value are padding.
  while (!text->empty() && text->back() == ' ') text->pop_back();
  return rc;
}

int TextBoxWidth(const std::string& text) { return TextWidth(text); }
int TextBoxHeight() { return TextHeight(); }

}  // namespace zdtool
