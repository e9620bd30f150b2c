// api/error_text.cc: code-to-text lookups for the flat interface and the tool.
// Both switches are generated from the one table; a duplicated code fails to compile here.
#include <zdicom/errors.h>

const char* ZAPI ZDicomGetErrorName(uint16_t code) {
  switch (code) {
#define ZDICOM_ERROR(value, name, message) \
  case value:                              \
    return #name;
#include <zdicom/error_codes.def>
#undef ZDICOM_ERROR
  }
  return nullptr;
}

const char* ZAPI ZDicomGetErrorText(uint16_t code) {
  switch (code) {
#define ZDICOM_ERROR(value, name, message) \
  case value:                              \
    return message;
#include <zdicom/error_codes.def>
#undef ZDICOM_ERROR
  }
  return "unknown error code";
}
