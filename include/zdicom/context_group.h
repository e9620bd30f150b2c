// zdicom/context_group.h: the process-wide context groups and their coded concepts.
//
// Unlike the other dictionaries, the groups are not built when the library loads: an
// application loads the ones it needs from the library's static table (or all of them), or
// inserts its own. A loaded group holds its own concepts followed by those of the groups it
// includes. Emptied when the library is unloaded.
//
//   ZDicomContextGroup::Load("CID 244");
//   DICOMCONTEXTGROUP* g = ZDicomContextGroup::Find("cid 244");
//   DICOMCODEDCONCEPT* c = ZDicomContextGroup::FindCodedConcept(g, "SNM3", "G-A100");  // "Right"
//
// The table is not locked: an application that edits it while other threads read it
// serialises that itself.
#ifndef ZDICOM_CONTEXT_GROUP_H
#define ZDICOM_CONTEXT_GROUP_H

#include <zdicom/tree.h>
#include <zdicom/types.h>
#include <zdicom/values.h>

// Insert and InsertCodedConcept: refuse a group identifier already loaded, or a coded the
// group already has (as FindCodedConcept finds it).
#define CONTEXT_GROUP_INSERT_UNIQUE 0x0001

typedef struct DICOMCONTEXTGROUP {
  DICOMLINK link;  // concepts are its children
  char* identifier;  // "CID 244"
  char* name;
  uint32_t extensible;  // nonzero: the group may be extended
  VALUEDATETIME version;
} DICOMCONTEXTGROUP;

typedef struct DICOMCODEDCONCEPT {
  DICOMLINK link;
  char* designator;  // coding scheme: "DCM", "SNM3", "SRT", "UCUM" ...
  char* version;     // coding scheme version; null when not given
  char* value;
  char* meaning;
  uint32_t hasLocalVersion;  // nonzero: localVersion holds a date-time
  VALUEDATETIME localVersion;
  char* creatorUID;  // null when not given
} DICOMCODEDCONCEPT;

#ifdef __cplusplus

class ZDICOM_EXPORT ZDicomContextGroup {
 public:
  // One group from the static table by identifier (trimmed, any case), or with null every
  // static group not yet loaded, in table order. DICOM_SUCCESS when already loaded;
  // DICOM_ERROR_PARAMETER for an empty or unknown identifier; DICOM_ERROR_MEMORY.
  static uint16_t Load(const char* identifier);
  // Restores a loaded group's concepts from the static table (a group not in the table is
  // left alone); null: every loaded group. False on the first failure.
  static bool Default(DICOMCONTEXTGROUP* group);
  static void Reset();
  // Appends a group; identifier and name must not be empty after trimming, version is
  // required. Null when refused or when memory runs out.
  static DICOMCONTEXTGROUP* Insert(const char* identifier, const char* name, bool extensible,
                                   const VALUEDATETIME* version, uint16_t flags);
  // Deletes the group with its concepts; returns the next group, else the previous one.
  static DICOMCONTEXTGROUP* Delete(DICOMCONTEXTGROUP* group);
  static DICOMCONTEXTGROUP* GetFirst();
  static DICOMCONTEXTGROUP* GetLast();
  // Step between groups, or between the concepts of one group.
  static DICOMCONTEXTGROUP* GetPrev(DICOMCONTEXTGROUP* group);
  static DICOMCONTEXTGROUP* GetNext(DICOMCONTEXTGROUP* group);
  static DICOMCODEDCONCEPT* GetPrev(DICOMCODEDCONCEPT* coded);
  static DICOMCODEDCONCEPT* GetNext(DICOMCODEDCONCEPT* coded);
  static uint32_t GetCount();
  static DICOMCONTEXTGROUP* FindIndex(uint32_t index);
  // True for a loaded group or a coded of one.
  static bool Exists(const void* node);
  // The loaded group with this identifier (trimmed, any case); null for null or empty.
  static DICOMCONTEXTGROUP* Find(const char* identifier);

  // Appends a coded to the group; designator, value and meaning must not be empty after
  // trimming; version, localVersion and creatorUID are optional.
  static DICOMCODEDCONCEPT* InsertCodedConcept(DICOMCONTEXTGROUP* group, const char* designator,
                                               const char* version, const char* value, const char* meaning,
                                               const VALUEDATETIME* localVersion, const char* creatorUID,
                                               uint16_t flags);
  // Returns the next coded of the group, else the previous one.
  static DICOMCODEDCONCEPT* DeleteCodedConcept(DICOMCODEDCONCEPT* coded);
  static DICOMCODEDCONCEPT* GetFirstCodedConcept(DICOMCONTEXTGROUP* group);
  static DICOMCODEDCONCEPT* GetLastCodedConcept(DICOMCONTEXTGROUP* group);
  static uint32_t GetCountCodedConcept(DICOMCONTEXTGROUP* group);
  static DICOMCODEDCONCEPT* FindIndexCodedConcept(DICOMCONTEXTGROUP* group, uint32_t index);
  static DICOMCONTEXTGROUP* GetContextGroup(DICOMCODEDCONCEPT* coded);
  // The group's first coded with this designator and value (both trimmed, any case); the
  // designator "99SDM" is looked up as "SNM3". Null for a null or empty argument.
  static DICOMCODEDCONCEPT* FindCodedConcept(DICOMCONTEXTGROUP* group, const char* designator,
                                             const char* value);
  // Replaces the meaning with a trimmed copy; the old one stays on failure.
  static bool SetCodeMeaning(DICOMCODEDCONCEPT* coded, const char* meaning);
};

#endif
#endif
