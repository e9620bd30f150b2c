// The encoding and layout options of the commands that write files
// (convert, new): one table, so both accept the same names.
#ifndef ZDICOM_TOOL_SAVE_OPTIONS_H
#define ZDICOM_TOOL_SAVE_OPTIONS_H

#include <cstdint>

// The options' lines of a usage text; a literal, so that the command table
// can splice it into its constant usage strings.
#define ZDICOM_SAVE_OPTIONS_HELP                                            \
  "  --implicit          implicit VR little endian\n"                      \
  "  --explicit          explicit VR little endian\n"                      \
  "  --big-endian        explicit VR big endian\n"                         \
  "  --group-lengths     a group length element for every group\n"         \
  "  --explicit-lengths  defined lengths for sequences and items\n"        \
  "  --no-meta           a bare data set: no preamble, prefix or meta group\n"

namespace zdtool {

struct SaveOption {
  const char* name;
  uint16_t flags;  // DS_… flags for SaveDS
  bool encoding;   // chooses a transfer syntax
};

// The row named `arg`, or null.
const SaveOption* FindSaveOption(const char* arg);

}  // namespace zdtool

#endif
