// The image and annotation box UIDs a film box N-CREATE answers with.
#ifndef ZDICOM_PRINT_UID_LIST_H
#define ZDICOM_PRINT_UID_LIST_H

#include <string>
#include <vector>

namespace zd::print {

struct UidList {
  std::vector<std::string> uids;  // in item order, up to 64 characters each
};

}  // namespace zd::print

#endif
