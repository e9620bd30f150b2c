// zdicom/dictionary.h: the process-wide VR, UID and tag dictionaries.
//
// Each dictionary is one list, filled with the library's default rows when
// the library is loaded and emptied when it is unloaded. Applications may
// insert, delete and rename rows at any time; every data set in the process
// sees the change. Lookups keep first-match semantics (the earliest row that
// matches wins) but are indexed, so they do not walk the list.
//
//   const DICOMTAG* t = ZDicomTag::Find(0x00100010);  // "Patient's Name", VR_PN
//   const DICOMUID* u = ZDicomUID::Find("1.2.840.10008.1.2");
//
// The tables are not locked: an application that edits a table while other
// threads read it serialises that itself.
#ifndef ZDICOM_DICTIONARY_H
#define ZDICOM_DICTIONARY_H

#include <zdicom/tree.h>
#include <zdicom/types.h>

// A VR code is its two letters, the first in the high byte.
#define ZDICOM_VR_CODE(a, b) ((uint16_t)(((uint16_t)(a) << 8) | (uint16_t)(b)))
#define VR_AE 0x4145
#define VR_AS 0x4153
#define VR_AT 0x4154
#define VR_CS 0x4353
#define VR_DA 0x4441
#define VR_DS 0x4453
#define VR_DT 0x4454
#define VR_FD 0x4644
#define VR_FL 0x464C
#define VR_IS 0x4953
#define VR_LO 0x4C4F
#define VR_LT 0x4C54
#define VR_OB 0x4F42
#define VR_OD 0x4F44
#define VR_OF 0x4F46
#define VR_OL 0x4F4C
#define VR_OV 0x4F56
#define VR_OW 0x4F57
#define VR_PN 0x504E
#define VR_SH 0x5348
#define VR_SL 0x534C
#define VR_SQ 0x5351
#define VR_SS 0x5353
#define VR_ST 0x5354
#define VR_SV 0x5356
#define VR_TM 0x544D
#define VR_UC 0x5543
#define VR_UI 0x5549
#define VR_UL 0x554C
#define VR_UN 0x554E
#define VR_UR 0x5552
#define VR_US 0x5553
#define VR_UT 0x5554
#define VR_UV 0x5556

// DICOMVR.restrict: value class (high byte) and length rule (low byte).
#define VR_CLASS_BINARY 0x0100
#define VR_CLASS_STRING 0x0200
#define VR_CLASS_TEXT 0x0400
#define VR_LENGTH_FIXED 0
#define VR_LENGTH_MAXIMUM 1
#define VR_LENGTH_MAXIMUM_GROUP 2
#define VR_LENGTH_ANY 3
#define VR_LENGTH_NOT_APPLICABLE 4

// DICOMUID.type
#define UID_TYPE_OTHER 0
#define UID_TYPE_TRANSFER_NATIVE 1
#define UID_TYPE_TRANSFER_COMPRESSED 2
#define UID_TYPE_CLASS 3
#define UID_TYPE_META_CLASS 4
#define UID_TYPE_INSTANCE 5
#define UID_TYPE_APPLICATION 6

// DICOMTAG.maxVM for a VM of "n".
#define VM_UNBOUNDED 0xFFFFFFFFu

typedef struct DICOMVR {
  DICOMLINK link;
  uint16_t code;
  char* name;
  uint32_t length;    // exact or maximum length, by the rule in `restrict`
#ifdef __cplusplus
  uint16_t restrict;  // VR_CLASS_… | VR_LENGTH_…
#else
  uint16_t restrict_; /* `restrict` is a keyword in C */
#endif
  uint16_t unitSize;  // bytes per binary unit, for byte swapping
} DICOMVR;

typedef struct DICOMUID {
  DICOMLINK link;
  char* uid;
  char* name;
  int32_t type;  // UID_TYPE_…
} DICOMUID;

typedef struct DICOMTAG {
  DICOMLINK link;
  uint32_t code;  // group in the high 16 bits
  uint32_t mask;  // a tag T is this row when (T & mask) == code
  char* name;
  uint16_t vr;
  uint32_t minVM;
  uint32_t maxVM;     // VM_UNBOUNDED for "n"
  uint32_t divideVM;  // the VM's step: 3-3n has 3
} DICOMTAG;

#ifdef __cplusplus

// The rows' keys (VR code, UID string, tag code and mask) are changed only
// through these classes, which keep the lookup indexes right.
class ZDICOM_EXPORT ZDicomVR {
 public:
  // Reset, then the 27 default rows. False if memory ran out.
  static bool Default();
  // Appends a row; null for a null name or when memory runs out.
  static DICOMVR* Insert(uint16_t code, const char* name, uint32_t length, uint16_t restriction,
                         uint16_t unitSize);
  // Returns the next row, else the previous, else null.
  static DICOMVR* Delete(DICOMVR* record);
  static void Reset();
  static DICOMVR* GetFirst();
  static DICOMVR* GetLast();
  static DICOMVR* GetPrev(DICOMVR* record);
  static DICOMVR* GetNext(DICOMVR* record);
  static uint32_t GetCount();
  static bool Exists(DICOMVR* record);
  static DICOMVR* Find(uint16_t code);
  static DICOMVR* FindIndex(uint32_t index);
  // The old name stays when the copy cannot be made.
  static bool SetName(DICOMVR* record, const char* name);
};

class ZDICOM_EXPORT ZDicomUID {
 public:
  static bool Default();
  static DICOMUID* Insert(const char* uid, const char* name, int32_t type);
  static DICOMUID* Delete(DICOMUID* record);
  static void Reset();
  static DICOMUID* GetFirst();
  static DICOMUID* GetLast();
  static DICOMUID* GetPrev(DICOMUID* record);
  static DICOMUID* GetNext(DICOMUID* record);
  static uint32_t GetCount();
  static bool Exists(DICOMUID* record);
  // Exact, case-sensitive match; null for a null key.
  static DICOMUID* Find(const char* uid);
  static DICOMUID* FindIndex(uint32_t index);
  static bool SetName(DICOMUID* record, const char* name);
};

class ZDICOM_EXPORT ZDicomTag {
 public:
  static bool Default();
  static DICOMTAG* Insert(uint32_t code, uint32_t mask, const char* name, uint16_t vr,
                          uint32_t minVM, uint32_t maxVM, uint32_t divideVM);
  static DICOMTAG* Delete(DICOMTAG* record);
  static void Reset();
  static DICOMTAG* GetFirst();
  static DICOMTAG* GetLast();
  static DICOMTAG* GetPrev(DICOMTAG* record);
  static DICOMTAG* GetNext(DICOMTAG* record);
  static uint32_t GetCount();
  static bool Exists(DICOMTAG* record);
  // The first row with (tag & mask) == code.
  static DICOMTAG* Find(uint32_t tag);
  static DICOMTAG* FindIndex(uint32_t index);
  static bool SetName(DICOMTAG* record, const char* name);
};

#endif
#endif
