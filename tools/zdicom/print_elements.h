// The dump listing of a data set, shared by the commands that show one:
//   (0010,0010) PN      8 Patient's Name                   [DOE^JOHN]
//   (0009,0010) LO     12 Private Creator                  [GEMS_IDEN_01]
//     (FFFE,E000) --    u/l Item
// Items have no VR: "--" stands in its column.
#ifndef ZDICOM_TOOL_PRINT_ELEMENTS_H
#define ZDICOM_TOOL_PRINT_ELEMENTS_H

#include <zdicom/zdicom.h>

#include <cstddef>
#include <string>

namespace zdtool {

// One line per element on standard output, indented by depth; values
// longer than `width` characters are cut (0: no limit). Values are shown in
// the library's display form (01/19/2004, 0 years), or with `raw` text
// values as stored (20040119, 000Y), without their trailing padding.
void PrintElements(ZDicomDS& ds, size_t width, bool raw = false);

// The element's name: the dictionary's, except that private creators are
// "Private Creator" and a private element takes a vendor row's name only
// under that row's creator (empty when nothing names it).
std::string ElementName(ZDicomDS& ds, DICOMELEMENT* element);

}  // namespace zdtool

#endif
