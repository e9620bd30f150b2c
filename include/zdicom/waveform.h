// zdicom/waveform.h: multiplex groups and channels of waveform objects (ECG,
// audio, haemodynamic curves), edited in memory and read from the Waveform
// Sequence of a data set.
//
//   ZDicomWaveformGroup group;
//   if (ds.GetWaveformGroup(0, &group) == DICOM_SUCCESS) {
//     for (uint32_t c = 0; c < group.GetNumberOfChannels(); ++c) {
//       uint32_t n = 0;
//       const int32_t* samples = group.GetChannel(c)->GetChannelSamples(&n);
//       ...
//     }
//   }
//
// Samples are kept widened to signed 32 bits by the group's sample
// interpretation. Optional attributes are either present or absent: each
// lives as an element of a private scratch data set and keeps its VR.
// Strings and records returned by getters belong to the object and stay
// valid until it changes.
#ifndef ZDICOM_WAVEFORM_H
#define ZDICOM_WAVEFORM_H

#include <zdicom/types.h>
#include <zdicom/values.h>

/* Waveform Sample Interpretation (5400,1006), in the order of its terms. */
#define WAVEFORM_SS 0 /* signed 16-bit */
#define WAVEFORM_US 1 /* unsigned 16-bit */
#define WAVEFORM_SB 2 /* signed 8-bit */
#define WAVEFORM_UB 3 /* unsigned 8-bit */
#define WAVEFORM_MB 4 /* 8-bit mu-law */
#define WAVEFORM_AB 5 /* 8-bit A-law */
/* Later 32-bit terms, as far as the signed 32-bit sample array holds them:
 * SL whole, UL up to 0x7FFFFFFF (a group with a larger sample is refused
 * with DICOM_ERROR_FORMAT when read, and SetChannelSamples32 stores none of
 * a buffer holding one). Wider and floating point terms (SV, UV, FL, FD)
 * are refused with DICOM_ERROR_FORMAT when read. */
#define WAVEFORM_SL 6
#define WAVEFORM_UL 7

/* Waveform Originality (003A,0004). */
#define WAVEFORM_ORIGINAL 0
#define WAVEFORM_DERIVED 1

/* Channel Status (003A,0205) flags. */
#define WAVEFORM_STATUS_OK 0x01
#define WAVEFORM_STATUS_TEST_DATA 0x02
#define WAVEFORM_STATUS_DISCONNECTED 0x04
#define WAVEFORM_STATUS_QUESTIONABLE 0x08
#define WAVEFORM_STATUS_INVALID 0x10
#define WAVEFORM_STATUS_UNCALIBRATED 0x20
#define WAVEFORM_STATUS_UNZEROED 0x40

/* Temporal Range Type (0040,A130) of an annotation. */
#define WAVEFORM_RANGE_NONE 0
#define WAVEFORM_RANGE_POINT 1
#define WAVEFORM_RANGE_MULTIPOINT 2
#define WAVEFORM_RANGE_SEGMENT 3
#define WAVEFORM_RANGE_MULTISEGMENT 4
#define WAVEFORM_RANGE_BEGIN 5
#define WAVEFORM_RANGE_END 6

/* One code item; null members are absent. `size` is sizeof the record. */
typedef struct DICOMCODESEQUENCEITEM {
  uint32_t size;
  const char* codeValue;              /* (0008,0100) SH */
  const char* codingSchemeDesignator; /* (0008,0102) SH */
  const char* codingSchemeVersion;    /* (0008,0103) SH */
  const char* codeMeaning;            /* (0008,0104) LO */
  const char* contextIdentifier;      /* (0008,010F) CS */
  const char* mappingResource;        /* (0008,0105) CS */
  VALUEDATETIME* contextGroupVersion;      /* (0008,0106) DT */
  VALUEDATETIME* contextGroupLocalVersion; /* (0008,0107) DT */
  const char* contextGroupExtensionCreatorUID; /* (0008,010D) UI */
} DICOMCODESEQUENCEITEM;

/* One item of the Waveform Annotation Sequence (0040,B020) as it concerns a
 * channel. `size` is sizeof the record; null members are absent. */
typedef struct DICOMWAVEFORMANNOTATION {
  uint32_t size;
  const char* unformattedTextValue;        /* (0070,0006) */
  DICOMCODESEQUENCEITEM* codedName;        /* Concept Name Code Sequence (0040,A043) */
  DICOMCODESEQUENCEITEM* codedValue;       /* Concept Code Sequence (0040,A168) */
  double* numericValue;                    /* (0040,A30A) DS */
  uint32_t numericValueCount;
  DICOMCODESEQUENCEITEM* measurementUnits; /* (0040,08EA) */
  uint32_t temporalRangeType;              /* WAVEFORM_RANGE_… */
  uint32_t* referencedSamplePositions;     /* (0040,A132) UL */
  double* referencedTimeOffsets;           /* (0040,A138) DS */
  VALUEDATETIME* referencedDateTime;       /* (0040,A13A) DT */
  uint32_t referencedCount;                /* values in whichever list is used */
  uint16_t* annotationGroupNumber;         /* (0040,A180) US */
} DICOMWAVEFORMANNOTATION;

/* The records' sizes on 32-bit targets, where pointers are 4 bytes. */
#if defined(__cplusplus) && (UINTPTR_MAX == 0xFFFFFFFFu)
static_assert(sizeof(DICOMCODESEQUENCEITEM) == 40, "code item record");
static_assert(sizeof(DICOMWAVEFORMANNOTATION) == 52, "waveform annotation record");
#endif

#ifdef __cplusplus

class ZDicomDS;
class ZDicomWaveformGroup;

namespace zd::waveform {
struct ChannelData;
struct GroupData;
struct Access;
}

// One channel of a multiplex group: its samples and definition.
class ZDICOM_EXPORT ZDicomWaveformChannel {
 public:
  // A free-standing channel (no group: its sample setters store nothing).
  ZDicomWaveformChannel();
  virtual ~ZDicomWaveformChannel();
  ZDicomWaveformChannel(const ZDicomWaveformChannel&) = delete;
  ZDicomWaveformChannel& operator=(const ZDicomWaveformChannel&) = delete;

  ZDicomWaveformGroup* GetWaveformGroup() const { return group_; }
  uint32_t GetIndex() const { return index_; }

  // Channel Source Sequence (003A,0208): the item is copied; null clears
  // the source (DICOM_SUCCESS).
  uint16_t SetChannelSource(const DICOMCODESEQUENCEITEM* item);
  // The channel's own copy (every member null when there is no source).
  const DICOMCODESEQUENCEITEM* GetChannelSource() const;

  void SetChannelStatus(uint16_t flags) { status_ = flags; }
  uint16_t GetChannelStatus() const { return status_; }

  // A channel holds at most one skew: setting one deletes the other.
  uint32_t SetChannelTimeSkew(double seconds);
  uint32_t GetChannelTimeSkew(double* out);
  uint32_t SetChannelSampleSkew(double samples);
  uint32_t GetChannelSampleSkew(double* out);

  // Null removes the label; longer than 16 characters is refused (0).
  uint32_t SetChannelLabel(const char* label);
  const char* GetChannelLabel();

  // Set…(present, value): present 0 deletes; 1/0. Get…(out): 0 when absent.
  uint32_t SetChannelNumber(uint32_t present, int32_t number);
  uint32_t GetChannelNumber(int32_t* out);
  uint32_t SetChannelOffset(uint32_t present, double offset);
  uint32_t GetChannelOffset(double* out);
  uint32_t SetFilterLowFrequency(uint32_t present, double hz);
  uint32_t GetFilterLowFrequency(double* out);
  uint32_t SetFilterHighFrequency(uint32_t present, double hz);
  uint32_t GetFilterHighFrequency(double* out);
  uint32_t SetNotchFilterFrequency(uint32_t present, double hz);
  uint32_t GetNotchFilterFrequency(double* out);
  uint32_t SetNotchFilterBandwidth(uint32_t present, double hz);
  uint32_t GetNotchFilterBandwidth(double* out);
  // Kept as one 16-bit word, narrowed and widened by the interpretation.
  uint32_t SetChannelMinimumValue(uint32_t present, int32_t value);
  uint32_t GetChannelMinimumValue(int32_t* out);
  uint32_t SetChannelMaximumValue(uint32_t present, int32_t value);
  uint32_t GetChannelMaximumValue(int32_t* out);

  // Channel Sensitivity, its units, correction factor and baseline
  // ((003A,0210) to (003A,0213)); present 0 deletes them all.
  uint16_t SetChannelSensitivity(uint32_t present, double sensitivity, const DICOMCODESEQUENCEITEM* units,
                                 double correctionFactor, double baseline);
  // Out-values may be null; `units` is filled when given with unitsSize
  // sizeof(DICOMCODESEQUENCEITEM). *present is 0 (and the result 0) when absent.
  uint16_t GetChannelSensitivity(uint32_t* present, double* sensitivity, DICOMCODESEQUENCEITEM* units,
                                 uint32_t unitsSize, double* correctionFactor, double* baseline);

  // min(count, samples per channel) values widened by the group's
  // interpretation; the number stored.
  uint32_t SetChannelSamples8(const uint8_t* buffer, uint32_t count);
  uint32_t SetChannelSamples16(const uint16_t* buffer, uint32_t count);
  uint32_t SetChannelSamples32(const uint32_t* buffer, uint32_t count);
  // The sample array (null when empty); *count (may be null) its length.
  const int32_t* GetChannelSamples(uint32_t* count) const;

  // Annotations: the record is copied. DICOM_ERROR_STRUCT_SIZE for a wrong
  // record or code item size, DICOM_ERROR_PARAMETER without text or name.
  uint16_t AddAnnotation(const DICOMWAVEFORMANNOTATION* annotation);
  // The channel's annotations include those of every channel of its group
  // (ZDicomWaveformGroup::AddAnnotation), in the order they were read or
  // added; the record of such an annotation is the group's own.
  uint32_t GetAnnotationCount() const;
  const DICOMWAVEFORMANNOTATION* GetAnnotation(uint32_t index) const;
  // The number left. Deleting an annotation of every channel here leaves it
  // on the group's other channels.
  uint32_t DeleteAnnotation(uint32_t index);

 private:
  friend class ZDicomWaveformGroup;
  friend class ZDicomDS;
  friend struct zd::waveform::Access;
  ZDicomDS* Scratch();
  uint16_t Interpretation() const;

  ZDicomWaveformGroup* group_;
  ZDicomWaveformChannel* next_;
  uint32_t index_;
  uint16_t status_;
  int32_t* samples_;
  ZDicomDS* scratch_;
  zd::waveform::ChannelData* data_;  // source and units copies, annotations
};

// One multiplex group: channels of equal length sampled together.
class ZDICOM_EXPORT ZDicomWaveformGroup {
 public:
  ZDicomWaveformGroup();
  virtual ~ZDicomWaveformGroup();
  ZDicomWaveformGroup(const ZDicomWaveformGroup&) = delete;
  ZDicomWaveformGroup& operator=(const ZDicomWaveformGroup&) = delete;

  // No channels, no samples, SS, ORIGINAL, no optional attributes.
  void Reset();

  uint32_t GetNumberOfChannels() const;
  ZDicomWaveformChannel* GetChannel(uint32_t index) const;
  // Before the channel at `index`, or appended for any index past the end.
  ZDicomWaveformChannel* AddChannel(uint32_t index);
  // The number left; an index past the end changes nothing.
  uint32_t DeleteChannel(uint32_t index);

  // Every channel resized, samples kept up to the new length; 1/0.
  uint32_t SetNumberOfSamplesPerChannel(uint32_t count);
  uint32_t GetNumberOfSamplesPerChannel() const { return samplesPerChannel_; }
  void SetSamplingFrequency(double hz) { samplingFrequency_ = hz; }
  double GetSamplingFrequency() const { return samplingFrequency_; }
  // WAVEFORM_…: free while there are no samples; afterwards only the
  // conversions that keep every sample's meaning (never from MB or AB).
  uint32_t SetSampleInterpretation(uint16_t code);
  uint16_t GetSampleInterpretation() const { return sampleInterpretation_; }
  // WAVEFORM_ORIGINAL or WAVEFORM_DERIVED; other values are ignored.
  void SetWaveformOriginality(uint16_t code);
  uint16_t GetWaveformOriginality() const { return originality_; }

  // Null removes the label; longer than 16 characters is refused (0).
  uint32_t SetMultiplexGroupLabel(const char* label);
  const char* GetMultiplexGroupLabel();
  uint32_t SetMultiplexGroupTimeOffset(uint32_t present, double ms);
  uint32_t GetMultiplexGroupTimeOffset(double* out);
  uint32_t SetTriggerTimeOffset(uint32_t present, double ms);
  uint32_t GetTriggerTimeOffset(double* out);
  uint32_t SetTriggerSamplePosition(uint32_t present, uint32_t position);
  uint32_t GetTriggerSamplePosition(uint32_t* out);
  // Kept as one 16-bit word, narrowed and widened by the interpretation.
  uint32_t SetWaveformPaddingValue(uint32_t present, int32_t value);
  uint32_t GetWaveformPaddingValue(int32_t* out);

  // Annotations of every channel of the group, present and future (written
  // with channel number 0); each channel lists them too. As the channel's
  // AddAnnotation; Delete… removes one from every channel and gives the
  // number left.
  uint16_t AddAnnotation(const DICOMWAVEFORMANNOTATION* annotation);
  uint32_t GetAnnotationCount() const;
  const DICOMWAVEFORMANNOTATION* GetAnnotation(uint32_t index) const;
  uint32_t DeleteAnnotation(uint32_t index);

  // A WAVE file (PCM of 8 or 16 bits, A-law, mu-law) into this group, reset
  // first: two channels de-interleaved, any other count as one channel; 16-bit
  // PCM reduced to its offset high byte (UB). DICOM_ERROR_OPEN, _READ for a
  // malformed file, _FORMAT for another format tag.
  uint16_t LoadAudio(const char* path, uint16_t flags);
  // The same from bytes in memory.
  uint16_t LoadAudioMemory(const uint8_t* bytes, uint32_t length, uint16_t flags);
  // One or two channels of UB, MB or AB as an 8-bit WAVE file (else
  // DICOM_ERROR_PARAMETER); DICOM_ERROR_OPEN, DICOM_ERROR_FILE.
  uint16_t SaveAudio(const char* path, uint16_t flags);

 private:
  friend class ZDicomWaveformChannel;
  friend class ZDicomDS;
  friend struct zd::waveform::Access;
  void Renumber();
  ZDicomDS* Scratch();
  uint64_t NextAnnotationOrder();

  ZDicomWaveformChannel* channels_;
  ZDicomDS* scratch_;
  zd::waveform::GroupData* data_;  // annotations of every channel
  uint32_t samplesPerChannel_;
  double samplingFrequency_;
  uint16_t sampleInterpretation_;
  uint16_t originality_;
};

#endif
#endif
