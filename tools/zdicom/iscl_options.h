// The tool's ISCL option, shared by the network commands:
//   --iscl KEYFILE   a text file of two DES keys, 16 hexadecimal digits each:
//                      auth 0123456789ABCDEF
//                      encrypt FEDCBA9876543210
//                    (lines starting with # are comments). Both ends need the same file.
#ifndef ZDICOM_TOOL_ISCL_OPTIONS_H
#define ZDICOM_TOOL_ISCL_OPTIONS_H

#include <zdicom/zdicom.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zdtool {

struct IsclOptions {
  bool enabled = false;
  uint64_t auth = 0;
  uint64_t encrypt = 0;
};

// Takes --iscl KEYFILE at args[*i], reading the keys. -2 when args[*i] is
// something else, -1 when taken, else the exit code of an error reported.
int ParseIsclOption(std::span<char*> args, size_t* i, IsclOptions* iscl);

// Puts `endpoint` in ISCL mode with the keys; `id` is our authentication
// data (the AE title). "" or what went wrong.
std::string SetUpIscl(ZDicomNet& endpoint, const IsclOptions& iscl, const std::string& id);

}  // namespace zdtool

#endif
