// dataset/iod_rows.h: walking the attribute rows of an IOD node.
#ifndef ZDICOM_DATASET_IOD_ROWS_H
#define ZDICOM_DATASET_IOD_ROWS_H

#include <zdicom/iod.h>

namespace zd::detail {

// The element rows below a class or module in order, through nested module
// rows (a macro's rows count as the including node's own), not into sequences.
template <class Visit>
void ForEachAttribute(DICOMIOD* node, Visit&& visit) {
  for (DICOMIOD* c = ZDicomIOD::GetChild(node); c != nullptr; c = ZDicomIOD::GetNext(c, true)) {
    if (c->type == IOD_TYPE_MODULE) {
      ForEachAttribute(c, visit);
    } else if (c->type == IOD_TYPE_ELEMENT) {
      visit(c);
    }
  }
}

}  // namespace zd::detail

#endif
