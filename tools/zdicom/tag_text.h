// Tags as the tool's commands write and read them: "(gggg,eeee)".
#ifndef ZDICOM_TOOL_TAG_TEXT_H
#define ZDICOM_TOOL_TAG_TEXT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zdtool {

// "gggg,eeee", "(gggg,eeee)" or "ggggeeee".
inline bool ParseTag(std::string text, uint32_t* tag) {
  if (text.size() == 11 && text.front() == '(' && text.back() == ')') text = text.substr(1, 9);
  if (text.size() == 9 && text[4] == ',') text.erase(4, 1);
  if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *tag = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

inline std::string TagText(uint32_t tag) {
  char text[16];
  std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
  return text;
}

}  // namespace zdtool

#endif
