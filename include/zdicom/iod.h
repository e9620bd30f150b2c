// zdicom/iod.h: the process-wide tree of information object definitions.
//
// IOD classes sit at the top level, their modules below them and the
// modules' attributes (with the contents of sequence attributes) below
// those. The tree is filled with the library's default table when the
// library is loaded and emptied when it is unloaded; data sets are built
// from it (ZDicomDS::InitDS, InsertModule) and tied to it by SOP Class UID.
//
//   const DICOMIOD* ct = ZDicomIOD::FindClass(1);         // "Computed Tomography Image Storage"
//   const DICOMIOD* sop = ZDicomIOD::FindModule(1, 14);   // its SOP Common module
//   for (DICOMIOD* a = ZDicomIOD::GetChild(sop); a; a = ZDicomIOD::GetNext(a, true)) { ... }
//
// Like the dictionaries, the tree is not locked: an application that edits
// it while other threads read it serialises that itself.
#ifndef ZDICOM_IOD_H
#define ZDICOM_IOD_H

#include <zdicom/tree.h>
#include <zdicom/types.h>

// DICOMIOD.type
#define IOD_TYPE_CLASS 0
#define IOD_TYPE_MODULE 1
#define IOD_TYPE_ELEMENT 2

// DICOMIOD.usage. Modules: mandatory, conditional, user option. Elements:
// the attribute types. The keys of the query-level classes (72 to 80) use
// 0 unique, 1 required, 2 optional; classes carry 2.
#define IOD_USAGE_MANDATORY 0
#define IOD_USAGE_CONDITIONAL 1
#define IOD_USAGE_USER_OPTION 2
#define IOD_USAGE_TYPE1 3
#define IOD_USAGE_TYPE1C 4
#define IOD_USAGE_TYPE2 5
#define IOD_USAGE_TYPE2C 6
#define IOD_USAGE_TYPE3 7
#define IOD_USAGE_UNIQUE_KEY 0
#define IOD_USAGE_REQUIRED_KEY 1
#define IOD_USAGE_OPTIONAL_KEY 2

// The directory class: its modules are built by the directory builder.
#define IOD_CLASS_DIRECTORY 71
// No class (InitDS, GetClass).
#define IOD_CLASS_NONE 0xFFFFu

typedef struct DICOMIOD {
  DICOMLINK link;
  uint32_t code;      // class code, module code or tag, by type
  char* name;
  char type;          // IOD_TYPE_…
  uint16_t usage;     // IOD_USAGE_…
  // Class: its SOP Class UID(s), separated by backslashes (empty for the
  // query levels). Module: the condition of a conditional module. Element:
  // the attribute's description.
  char* description;
} DICOMIOD;

#ifdef __cplusplus

class ZDICOM_EXPORT ZDicomIOD {
 public:
  // Reset, then the default table. False if memory ran out.
  static bool Default();
  // Deletes every class with its subtree.
  static void Reset();
  // A class goes to the top level whatever the parent; a module under a
  // class becomes its last child; anything else becomes the parent's last
  // child (child true) or the last node of the parent's level (child
  // false). An element of a tag the tag dictionary knows takes the
  // dictionary's name. Null for a null name or description, a non-class
  // without a parent, or when memory runs out.
  static DICOMIOD* Insert(DICOMIOD* parent, bool child, uint32_t code, const char* name, char type,
                          uint16_t usage, const char* description);
  // Deletes the node and its subtree; returns the next sibling, else the
  // previous, else the parent.
  static DICOMIOD* Delete(DICOMIOD* node);

  static DICOMIOD* GetRoot(DICOMIOD* node);
  static DICOMIOD* GetParent(DICOMIOD* node);
  static DICOMIOD* GetChild(DICOMIOD* node);
  // sibling true: within the level of `node` (the top level for null);
  // false: the whole tree in depth-first pre-order.
  static DICOMIOD* GetFirst(DICOMIOD* node, bool sibling);
  static DICOMIOD* GetLast(DICOMIOD* node, bool sibling);
  static DICOMIOD* GetPrev(DICOMIOD* node, bool sibling);
  static DICOMIOD* GetNext(DICOMIOD* node, bool sibling);
  static bool Exists(DICOMIOD* node);

  // The first node from GetFirst(node, sibling) on, walking the same way,
  // with this type and code.
  static DICOMIOD* Find(DICOMIOD* node, uint32_t code, char type, bool sibling);
  static DICOMIOD* FindClass(uint32_t classCode);
  // The first module node with that code anywhere in the class's subtree
  // (depth-first), so a macro module inside a sequence is found too.
  static DICOMIOD* FindModule(uint32_t classCode, uint32_t moduleCode);
  // The class's child reached after passing `index` module children.
  static DICOMIOD* FindIndexModule(uint32_t classCode, uint32_t index);
  // The number of module children of the class (0 for an unknown class).
  static uint32_t GetCountModule(uint32_t classCode);

  // The old string stays when the copy cannot be made.
  static bool SetName(DICOMIOD* node, const char* name);
  static bool SetDescription(DICOMIOD* node, const char* description);
};

#endif
#endif
