/*
 * Maps the option names of commands that write files to the flags they pass to saving, by a linear
 * search over a constant table of name, flags and encoding rows.
 */
#include "tools/zdicom/save_options.h"

#include <zdicom/zdicom.h>

#include <cstring>

namespace zdtool {
namespace {

// In the order of ZDICOM_SAVE_OPTIONS_HELP.
constexpr SaveOption kSaveOptions[] = {
    {"--implicit", DS_IMPLICIT_VR | DS_LITTLE_ENDIAN, true},
    {"--explicit", DS_EXPLICIT_VR | DS_LITTLE_ENDIAN, true},
    {"--big-endian", DS_EXPLICIT_VR | DS_BIG_ENDIAN, true},
    {"--group-lengths", DS_GROUP_LENGTHS, false},
    {"--explicit-lengths", DS_LENGTH_EXPLICIT, false},
    {"--no-meta", DS_METAHEADER_ABSENT | DS_EXCLUDE_METAHEADER_GROUP, false},
};

}  // namespace

// Matches whole, case-sensitive names only, so a prefix like "--impl" is not found; `arg` must not
// be null, and the returned row lives in static storage for the whole program.
const SaveOption* FindSaveOption(const char* arg) {
  for (const SaveOption& o : kSaveOptions) {
    if (std::strcmp(arg, o.name) == 0) return &o;
  }
  return nullptr;
}

}  // namespace zdtool
