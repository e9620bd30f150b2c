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
  // Takes strings already owned (in the order of the record's string
  // members, the creator UID last) and the two versions.
  void Take(std::optional<std::string> (&strings)[7], std::optional<VALUEDATETIME> version,
            std::optional<VALUEDATETIME> localVersion);
  void Clear();
  DICOMCODESEQUENCEITEM item;

 private:
  void Point();
  std::optional<std::string> strings_[7];
  std::optional<VALUEDATETIME> version_;
  std::optional<VALUEDATETIME> localVersion_;
};

// An annotation record with everything it points at owned. One copy is
// shared by every channel it names; `order` places it among the group's
// annotations (the order of the Waveform Annotation Sequence).
struct AnnotationCopy {
  DICOMWAVEFORMANNOTATION record{};
  uint64_t order = 0;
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

using AnnotationList = std::vector<std::shared_ptr<AnnotationCopy>>;  // by order

struct ChannelData {
  CodeItemCopy source;
  CodeItemCopy units;
  AnnotationList annotations;  // the channel's own
};

// Annotations of every channel of the group are held once, here: a file's
// annotations naming channel 0 cost their own size, not that times the
// channel count.
struct GroupData {
  AnnotationList annotations;
  uint64_t nextOrder = 0;
};

// A copy of `from` under the annotation rules (free text stands alone, one
// reference list, …); DICOM_ERROR_STRUCT_SIZE, _PARAMETER, _MEMORY.
uint16_t CopyAnnotation(const DICOMWAVEFORMANNOTATION* from, std::shared_ptr<AnnotationCopy>* out);

// The way of the reader and writer into the classes: annotations shared by
// several channels, and channels appended without a walk of the list each.
struct Access {
  // A channel as AddChannel makes it, not yet linked: `samples` zeros and a
  // time skew of 0; null when memory runs out.
  static ZDicomWaveformChannel* NewChannel(uint32_t samples);
  // Gives `copy` its place after every annotation of the group so far.
  static void Order(ZDicomWaveformGroup* group, AnnotationCopy* copy);
  // May throw std::bad_alloc.
  static void Attach(ZDicomWaveformChannel* channel, const std::shared_ptr<AnnotationCopy>& copy);
  // `count` channels appended (each as AddChannel makes it), into `out`;
  // false when memory runs out.
  static bool AppendChannels(ZDicomWaveformGroup* group, uint64_t count, std::vector<ZDicomWaveformChannel*>* out);
  static ZDicomWaveformChannel* Next(const ZDicomWaveformChannel* channel);
  static const AnnotationList* Own(const ZDicomWaveformChannel* channel);
  static const AnnotationList* Every(const ZDicomWaveformGroup* group);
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
