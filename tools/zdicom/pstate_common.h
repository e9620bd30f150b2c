// Small element helpers shared by `zdicom pstate` and `zdicom extract
// --pstate`.
#ifndef ZDICOM_TOOLS_ZDICOM_PSTATE_COMMON_H
#define ZDICOM_TOOLS_ZDICOM_PSTATE_COMMON_H

#include <zdicom/zdicom.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zdtool {

// The child of `parent` (the top level for null) with `tag`, or null.
DICOMELEMENT* FindChild(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag);
// The element's values as display text, '\' between values; empty for null.
std::string TextOf(ZDicomDS& ds, DICOMELEMENT* element);
// Graphic object `index` of an annotation item with all its points, which
// `data` holds (object->points points into it).
uint16_t ReadGraphicObject(ZDicomDS& ps, DICOMELEMENT* item, uint32_t index, DICOMGRAPHICOBJECT* object,
                           std::vector<float>* data);
// Text object `index`; `text` receives its value without trailing padding.
uint16_t ReadTextObject(ZDicomDS& ps, DICOMELEMENT* item, uint32_t index, DICOMTEXTOBJECT* object, std::string* text);
// The box, in pixels, that holds `text` drawn in the tool's font.
int TextBoxWidth(const std::string& text);
int TextBoxHeight();

}  // namespace zdtool

#endif
