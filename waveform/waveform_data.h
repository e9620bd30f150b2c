// Private parts of the waveform classes: owned copies of code items and
// annotation records, and the sample widening rules shared by the setters
// and the data set reader.
#ifndef ZDICOM_WAVEFORM_WAVEFORM_DATA_H
#define ZDICOM_WAVEFORM_WAVEFORM_DATA_H

#include <zdicom/dataset.h>
#include <zdicom/waveform.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zd::waveform {

// A code item whose strings and date-times are owned; `item` points into it.
class CodeItemCopy {
 public:
  CodeItemCopy() { Clear(); }
  CodeItemCopy(const CodeItemCopy&) = delete;
  CodeItemCopy& operator=(const CodeItemCopy&) = delete;
  // May throw std::bad_alloc; the copy is then cleared.
  void Assign(const DICOMCODESEQUENCEITEM& from);
  void Clear();
  DICOMCODESEQUENCEITEM item;

 private:
  void Point();
  std::optional<std::string> strings_[7];
  std::optional<VALUEDATETIME> version_;
  std::optional<VALUEDATETIME> localVersion_;
};

// An annotation record with everything it points at owned.
struct AnnotationCopy {
  DICOMWAVEFORMANNOTATION record{};
  std::optional<std::string> text;
  CodeItemCopy codedName;
  CodeItemCopy codedValue;
  CodeItemCopy units;
  std::vector<double> numbers;
  std::vector<uint32_t> positions;
  std::vector<double> offsets;
  std::vector<VALUEDATETIME> dateTimes;
  uint16_t groupNumber = 0;
};

struct ChannelData {
  CodeItemCopy source;
  CodeItemCopy units;
  std::vector<std::unique_ptr<AnnotationCopy>> annotations;
};

// A string attribute stored in a scratch data set without the VR's length
// limit the setters apply: what a file holds is kept whole.
bool StoreText(ZDicomDS* scratch, uint32_t tag, uint16_t vr, const char* text);

// A raw value of `bits` (8, 16 or 32) widened by interpretation `code`.
int32_t Widen(uint16_t code, uint32_t raw, uint32_t bits);
// A value narrowed to the 16-bit word minimum, maximum and padding are kept in.
uint16_t NarrowWord(uint16_t code, int32_t value);
// That word widened back.
int32_t WidenWord(uint16_t code, uint16_t word);

}  // namespace zd::waveform

#endif
