// The context groups: one tree whose top level holds the groups and whose second level holds
// each group's concepts, plus sets of the live nodes so that a caller's pointer is checked
// without a walk.
#include <zdicom/context_group.h>
#include <zdicom/errors.h>

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>

#include "dictionary/allocator.h"
#include "dictionary/generated/context_group_table.h"

namespace {

// Every node that Insert builds joins one of these sets, and every Delete erases it first. IsGroup
// and IsConcept therefore reject freed or foreign pointers with a hash lookup instead of a tree
// walk.
struct GroupTable {
  ZDicomTreeEx tree;
  std::unordered_set<const void*> groups;
  std::unordered_set<const void*> concepts;
};

GroupTable& Table() {
  static GroupTable* table = new GroupTable;  // outlives the unload hook
  return *table;
}

// Null gives an empty view. Example: "  CID 7 " becomes "CID 7". The view points into the caller's
// text.
std::string_view Trim(const char* text) {
  if (text == nullptr) return {};
  std::string_view s(text);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Compares byte by byte after tolower, with sizes checked first. Example: "snm3" matches "SNM3".
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A string_view need not be terminated, so it is copied into a std::string before CopyString.
char* Copy(std::string_view text) { return zd::alloc::CopyString(std::string(text).c_str()); }

DICOMCONTEXTGROUP* AsGroup(DICOMLINK* link) { return reinterpret_cast<DICOMCONTEXTGROUP*>(link); }
DICOMCODEDCONCEPT* AsConcept(DICOMLINK* link) { return reinterpret_cast<DICOMCODEDCONCEPT*>(link); }
bool IsGroup(const void* node) { return node != nullptr && Table().groups.count(node) != 0; }
bool IsConcept(const void* node) { return node != nullptr && Table().concepts.count(node) != 0; }

// Linear, case-insensitive scan of the generated rows; the first match wins.
const zd::dict::ContextGroupRow* FindRow(std::string_view identifier) {
  for (size_t i = 0; i < zd::dict::kContextGroupCount; ++i) {
    if (EqualNoCase(zd::dict::kContextGroupRows[i].identifier, identifier)) return &zd::dict::kContextGroupRows[i];
  }
  return nullptr;
}

// The row's own concepts, then those of its included groups (recursively) into `target`.
// `path` holds the rows being loaded, so that a cycle of inclusions ends.
bool LoadConcepts(const zd::dict::ContextGroupRow& row, DICOMCONTEXTGROUP* target,
                  std::unordered_set<const void*>& path) {
  // A row already on the current path returns success without loading again. Example: A includes B
  // and B includes A; the second visit to A ends at once.
  if (!path.insert(&row).second) return true;
  for (uint32_t i = 0; i < row.conceptCount; ++i) {
    const zd::dict::ConceptRow& c = zd::dict::kContextConceptRows[row.firstConcept + i];
    // Flags 0 means no uniqueness check, so a concept reached by two inclusion paths is inserted
    // once for each path.
    if (ZDicomContextGroup::InsertCodedConcept(target, c.designator, nullptr, c.value, c.meaning, nullptr, nullptr,
                                               0) == nullptr) {
      return false;
    }
  }
  for (const char* include : row.includes) {
    // The include list ends at its first null. A named group missing from the table is skipped.
    if (include == nullptr) break;
    const zd::dict::ContextGroupRow* inner = FindRow(include);
    if (inner != nullptr && !LoadConcepts(*inner, target, path)) return false;
  }
  // Removing the row from the path lets a later, non-cyclic inclusion of the same row load it
  // again.
  path.erase(&row);
  return true;
}

// A new group from the row with all its concepts; a half-made group is deleted again.
bool LoadRow(const zd::dict::ContextGroupRow& row) {
  VALUEDATETIME version{};
  version.year = row.year;
  version.month = row.month;
  version.day = row.day;
  // Inserted without the unique flag; Load calls Find before it gets here.
  DICOMCONTEXTGROUP* group = ZDicomContextGroup::Insert(row.identifier, row.name, row.extensible, &version, 0);
  if (group == nullptr) return false;
  std::unordered_set<const void*> path;
  if (!LoadConcepts(row, group, path)) {
    // Delete also frees the concepts added before the failure.
    ZDicomContextGroup::Delete(group);
    return false;
  }
  return true;
}

// Frees only the strings; the node itself is removed by the caller through the tree.
void FreeConcept(DICOMCODEDCONCEPT* c) {
  zd::alloc::FreeKernel(c->designator);
  zd::alloc::FreeKernel(c->version);
  zd::alloc::FreeKernel(c->value);
  zd::alloc::FreeKernel(c->meaning);
  zd::alloc::FreeKernel(c->creatorUID);
}

}  // namespace

// With a null identifier, loads every table row not yet present and stops at the first failure,
// keeping the groups loaded so far. Otherwise, an existing group succeeds at once, and a blank or
// unknown identifier is a parameter error.
uint16_t ZDicomContextGroup::Load(const char* identifier) {
  if (identifier == nullptr) {
    for (size_t i = 0; i < zd::dict::kContextGroupCount; ++i) {
      const zd::dict::ContextGroupRow& row = zd::dict::kContextGroupRows[i];
      if (Find(row.identifier) == nullptr && !LoadRow(row)) return DICOM_ERROR_MEMORY;
    }
    return DICOM_SUCCESS;
  }
  if (Find(identifier) != nullptr) return DICOM_SUCCESS;
  std::string_view key = Trim(identifier);
  if (key.empty()) return DICOM_ERROR_PARAMETER;
  const zd::dict::ContextGroupRow* row = FindRow(key);
  if (row == nullptr) return DICOM_ERROR_PARAMETER;
  return LoadRow(*row) ? DICOM_SUCCESS : DICOM_ERROR_MEMORY;
}

// Replaces a group's concepts with its table rows, dropping added concepts and changed meanings. A
// null group does this for each group and stops at the first failure.
bool ZDicomContextGroup::Default(DICOMCONTEXTGROUP* group) {
  if (group == nullptr) {
    for (DICOMCONTEXTGROUP* g = GetFirst(); g != nullptr; g = GetNext(g)) {
      if (!Default(g)) return false;
    }
    return true;
  }
  if (!IsGroup(group)) return false;
  const zd::dict::ContextGroupRow* row = FindRow(group->identifier);
  // A group with no table row keeps its concepts and counts as success.
  if (row == nullptr) return true;
  while (DICOMCODEDCONCEPT* c = GetFirstCodedConcept(group)) DeleteCodedConcept(c);
  std::unordered_set<const void*> path;
  return LoadConcepts(*row, group, path);
}

void ZDicomContextGroup::Reset() {
  while (DICOMCONTEXTGROUP* g = GetFirst()) Delete(g);
}

// Stores trimmed copies of the identifier and name, both required, plus a required version. The
// unique flag compares identifiers trimmed and case-insensitively. The node is appended at the top
// level.
DICOMCONTEXTGROUP* ZDicomContextGroup::Insert(const char* identifier, const char* name, bool extensible,
                                              const VALUEDATETIME* version, uint16_t flags) {
  std::string_view id = Trim(identifier), text = Trim(name);
  if (id.empty() || text.empty() || version == nullptr) return nullptr;
  if ((flags & CONTEXT_GROUP_INSERT_UNIQUE) != 0 && Find(identifier) != nullptr) return nullptr;
  GroupTable& t = Table();
  DICOMCONTEXTGROUP* g =
      AsGroup(t.tree.Insert(nullptr, sizeof(DICOMCONTEXTGROUP), TREE_INSERT_LAST_SIBLING));
  if (g == nullptr) return nullptr;
  g->identifier = Copy(id);
  g->name = Copy(text);
  // A failed copy undoes the node; FreeKernel ignores the null copy.
  if (g->identifier == nullptr || g->name == nullptr) {
    zd::alloc::FreeKernel(g->identifier);
    zd::alloc::FreeKernel(g->name);
    t.tree.Delete(&g->link);
    return nullptr;
  }
  g->extensible = extensible ? 1 : 0;
  g->version = *version;
  // The group becomes visible to IsGroup only once it is complete.
  t.groups.insert(g);
  return g;
}

// Returns the next group, else the previous one, else null. Concepts go first because they are the
// group's children in the tree.
DICOMCONTEXTGROUP* ZDicomContextGroup::Delete(DICOMCONTEXTGROUP* group) {
  if (!IsGroup(group)) return nullptr;
  while (DICOMCODEDCONCEPT* c = GetFirstCodedConcept(group)) DeleteCodedConcept(c);
  // Worked out while the group is still registered, since GetNext and GetPrev reject unregistered
  // groups.
  DICOMCONTEXTGROUP* after = GetNext(group) ? GetNext(group) : GetPrev(group);
  GroupTable& t = Table();
  t.groups.erase(group);
  zd::alloc::FreeKernel(group->identifier);
  zd::alloc::FreeKernel(group->name);
  t.tree.Delete(&group->link);
  return after;
}

DICOMCONTEXTGROUP* ZDicomContextGroup::GetFirst() { return AsGroup(Table().tree.first); }
DICOMCONTEXTGROUP* ZDicomContextGroup::GetLast() { return AsGroup(Table().tree.last); }
DICOMCONTEXTGROUP* ZDicomContextGroup::GetPrev(DICOMCONTEXTGROUP* group) {
  return IsGroup(group) ? AsGroup(group->link.prev) : nullptr;
}
DICOMCONTEXTGROUP* ZDicomContextGroup::GetNext(DICOMCONTEXTGROUP* group) {
  return IsGroup(group) ? AsGroup(group->link.next) : nullptr;
}
DICOMCODEDCONCEPT* ZDicomContextGroup::GetPrev(DICOMCODEDCONCEPT* coded) {
  return IsConcept(coded) ? AsConcept(coded->link.prev) : nullptr;
}
DICOMCODEDCONCEPT* ZDicomContextGroup::GetNext(DICOMCODEDCONCEPT* coded) {
  return IsConcept(coded) ? AsConcept(coded->link.next) : nullptr;
}
// The size of the live set, with no walk of the tree.
uint32_t ZDicomContextGroup::GetCount() { return static_cast<uint32_t>(Table().groups.size()); }
DICOMCONTEXTGROUP* ZDicomContextGroup::FindIndex(uint32_t index) {
  return AsGroup(Table().tree.FindIndex(nullptr, true, index));
}
bool ZDicomContextGroup::Exists(const void* node) { return IsGroup(node) || IsConcept(node); }

// Linear walk; the first case-insensitive match of the trimmed identifier wins.
DICOMCONTEXTGROUP* ZDicomContextGroup::Find(const char* identifier) {
  std::string_view id = Trim(identifier);
  if (id.empty()) return nullptr;
  for (DICOMCONTEXTGROUP* g = GetFirst(); g != nullptr; g = GetNext(g)) {
    if (EqualNoCase(g->identifier, id)) return g;
  }
  return nullptr;
}

// Designator, value and meaning are trimmed and must be non-empty. Version and creator UID are
// copied as given, when present. The concept is appended as the group's last child.
DICOMCODEDCONCEPT* ZDicomContextGroup::InsertCodedConcept(DICOMCONTEXTGROUP* group, const char* designator,
                                                          const char* version, const char* value,
                                                          const char* meaning, const VALUEDATETIME* localVersion,
                                                          const char* creatorUID, uint16_t flags) {
  std::string_view d = Trim(designator), v = Trim(value), m = Trim(meaning);
  if (!IsGroup(group) || d.empty() || v.empty() || m.empty()) return nullptr;
  if ((flags & CONTEXT_GROUP_INSERT_UNIQUE) != 0 && FindCodedConcept(group, designator, value) != nullptr) {
    return nullptr;
  }
  GroupTable& t = Table();
  DICOMCODEDCONCEPT* c =
      AsConcept(t.tree.Insert(&group->link, sizeof(DICOMCODEDCONCEPT), TREE_INSERT_LAST_CHILD));
  if (c == nullptr) return nullptr;
  c->designator = Copy(d);
  c->value = Copy(v);
  c->meaning = Copy(m);
  bool ok = c->designator != nullptr && c->value != nullptr && c->meaning != nullptr;
  if (ok && version != nullptr) ok = (c->version = zd::alloc::CopyString(version)) != nullptr;
  if (ok && creatorUID != nullptr) ok = (c->creatorUID = zd::alloc::CopyString(creatorUID)) != nullptr;
  // Frees whichever copies were made, then the node, which never joined the concept set.
  if (!ok) {
    FreeConcept(c);
    t.tree.Delete(&c->link);
    return nullptr;
  }
  // hasLocalVersion is set only when a local version is given.
  if (localVersion != nullptr) {
    c->hasLocalVersion = 1;
    c->localVersion = *localVersion;
  }
  t.concepts.insert(c);
  return c;
}

DICOMCODEDCONCEPT* ZDicomContextGroup::DeleteCodedConcept(DICOMCODEDCONCEPT* coded) {
  if (!IsConcept(coded)) return nullptr;
  // The neighbour comes from the same group's children; null when this was the only concept.
  DICOMCODEDCONCEPT* after = coded->link.next ? AsConcept(coded->link.next) : AsConcept(coded->link.prev);
  GroupTable& t = Table();
  t.concepts.erase(coded);
  FreeConcept(coded);
  t.tree.Delete(&coded->link);
  return after;
}

DICOMCODEDCONCEPT* ZDicomContextGroup::GetFirstCodedConcept(DICOMCONTEXTGROUP* group) {
  return IsGroup(group) ? AsConcept(group->link.child) : nullptr;
}
DICOMCODEDCONCEPT* ZDicomContextGroup::GetLastCodedConcept(DICOMCONTEXTGROUP* group) {
  return IsGroup(group) ? AsConcept(group->link.lastChild) : nullptr;
}
// Counted by walking the children each time.
uint32_t ZDicomContextGroup::GetCountCodedConcept(DICOMCONTEXTGROUP* group) {
  uint32_t n = 0;
  for (DICOMCODEDCONCEPT* c = GetFirstCodedConcept(group); c != nullptr; c = AsConcept(c->link.next)) ++n;
  return n;
}
// An index at or past the end gives null. Example: with three concepts, index 3 is null.
DICOMCODEDCONCEPT* ZDicomContextGroup::FindIndexCodedConcept(DICOMCONTEXTGROUP* group, uint32_t index) {
  DICOMCODEDCONCEPT* c = GetFirstCodedConcept(group);
  for (; c != nullptr && index > 0; --index) c = AsConcept(c->link.next);
  return c;
}
DICOMCONTEXTGROUP* ZDicomContextGroup::GetContextGroup(DICOMCODEDCONCEPT* coded) {
  return IsConcept(coded) ? AsGroup(coded->link.parent) : nullptr;
}

DICOMCODEDCONCEPT* ZDicomContextGroup::FindCodedConcept(DICOMCONTEXTGROUP* group, const char* designator,
                                                        const char* value) {
  // Only the query is rewritten below; stored designators are compared as stored.
  std::string_view d = Trim(designator), v = Trim(value);
  if (!IsGroup(group) || d.empty() || v.empty()) return nullptr;
  // 99SDM was the private designator of SNOMED version 3 before SNM3 was registered.
  if (EqualNoCase(d, "99SDM")) d = "SNM3";
  for (DICOMCODEDCONCEPT* c = GetFirstCodedConcept(group); c != nullptr; c = AsConcept(c->link.next)) {
    if (EqualNoCase(c->designator, d) && EqualNoCase(c->value, v)) return c;
  }
  return nullptr;
}

// The meaning is trimmed and must be non-empty. The old meaning stays if the copy fails.
bool ZDicomContextGroup::SetCodeMeaning(DICOMCODEDCONCEPT* coded, const char* meaning) {
  std::string_view m = Trim(meaning);
  if (!IsConcept(coded) || m.empty()) return false;
  return zd::alloc::ReplaceString(&coded->meaning, std::string(m).c_str());
}
