// The dump listing of a data set, shared by the commands that show one:
//   (0010,0010) PN    8 Patient's Name                 [DOE^JOHN]
#ifndef ZDICOM_TOOL_PRINT_ELEMENTS_H
#define ZDICOM_TOOL_PRINT_ELEMENTS_H

#include <zdicom/zdicom.h>

#include <cstddef>

namespace zdtool {

// One line per element on standard output, indented by depth; values
// longer than `width` characters are cut (0: no limit).
void PrintElements(ZDicomDS& ds, size_t width);

}  // namespace zdtool

#endif
