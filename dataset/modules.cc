// ZDicomDS: the data set's IOD class and the modules it holds.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/iod.h>

#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "dataset/dataset_aux.h"
#include "dataset/iod_rows.h"

namespace {

using zd::detail::ForEachAttribute;

// Top-level tags that SetClass writes and GetClass reads.
constexpr uint32_t kMediaClassTag = 0x00020002;
constexpr uint32_t kSourceAeTag = 0x00020016;
constexpr uint32_t kSopClassTag = 0x00080016;
constexpr uint32_t kModalityTag = 0x00080060;
// The text SetClass stores in the source AE element.
constexpr char kSourceAeTitle[] = "KESTRELIX";

// Modality by class code; classes past the table or with an empty entry get none.
constexpr const char* kModalities[] = {
    "CR", "CT", "MR", "NM", "NM", "US", "US", "US", "US", "OT",                // 0-9
    "OT", "OT", "OT", "OT", "OT", "XA", "XA", "RF", "RTIMAGE", "RTDOSE",       // 10-19
    "RTSTRUCT", "RTPLAN", "PT", "OT", "OT", "HC", "HC", "DX", "DX", "MG",      // 20-29
    "MG", "IO", "IO", "", "", "", "ES", "GM", "SM", "XC",                      // 30-39
};

DICOMELEMENT* AsElement(DICOMLINK* link) { return reinterpret_cast<DICOMELEMENT*>(link); }

// Whether a backslash-separated list holds `uid` as one of its entries.
bool ListHolds(const char* list, const std::string& uid) {
  // Entries must match in full length, so "1.2" does not match inside "1.2.3"; a null or empty
  // list holds nothing.
  const size_t n = uid.size();
  for (const char* at = list; at != nullptr && *at != '\0';) {
    const char* end = std::strchr(at, '\\');
    const size_t length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    if (length == n && std::memcmp(at, uid.data(), n) == 0) return true;
    at = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

// True when the module code is found below the directory class's node, so such modules are refused
// by InsertModule(moduleCode) and DeleteModule.
bool IsDirectoryModule(uint32_t moduleCode) {
  DICOMIOD* directory = ZDicomIOD::FindClass(IOD_CLASS_DIRECTORY);
  return directory != nullptr &&
         ZDicomIOD::Find(ZDicomIOD::GetChild(directory), moduleCode, IOD_TYPE_MODULE, true) != nullptr;
}

// Rows that count: every row, or with `all` false the mandatory kinds
// (mandatory module or unique key, type 1, type 2).
bool Counts(const DICOMIOD* row, bool all) {
  return all || row->usage == IOD_USAGE_MANDATORY || row->usage == IOD_USAGE_TYPE1 ||
         row->usage == IOD_USAGE_TYPE2;
}

// Only direct children are checked; the result decides whether a new sequence gets an item.
bool HasCountingChild(DICOMIOD* row, bool all) {
  for (DICOMIOD* c = ZDicomIOD::GetChild(row); c != nullptr; c = ZDicomIOD::GetNext(c, true)) {
    if (Counts(c, all)) return true;
  }
  return false;
}

// The value of a top-level text element without its padding; false when absent or empty.
bool TopLevelText(ZDicomDS* ds, DICOMELEMENT* e, std::string* text) {
  // Absent, empty, undefined-length or over-1024-byte values count as no text.
  if (e == nullptr || e->length == 0 || e->length == UNDEFINED_LENGTH || e->length > 1024) return false;
  text->assign(e->length, '\0');
  // Trailing NUL and space padding and leading spaces are then removed, so "1.2.3" followed by a
  // NUL becomes "1.2.3".
  if (ds->GetBinaryValue(e, text->data(), 0, e->length) == 0) return false;
  while (!text->empty() && (text->back() == '\0' || text->back() == ' ')) text->pop_back();
  size_t start = 0;
  while (start < text->size() && (*text)[start] == ' ') ++start;
  text->erase(0, start);
  return !text->empty();
}

}  // namespace

// The class is derived anew from the elements on each call, not stored.
void ZDicomDS::GetInfoDS(uint32_t* classCode, uint16_t* flags) {
  if (classCode != nullptr) GetClass(classCode, nullptr);
  if (flags != nullptr) *flags = flags_;
}

// An explicit UID wins; otherwise the media class is read first, then the SOP class.
bool ZDicomDS::GetClass(uint32_t* classCode, const char* uid) {
  uint32_t found = IOD_CLASS_NONE;
  std::string key;
  bool have = false;
  if (uid != nullptr) {
    key = uid;
    have = true;
  } else {
    have = TopLevelText(this, FindFirstElement(nullptr, kMediaClassTag, true), &key) ||
           TopLevelText(this, FindFirstElement(nullptr, kSopClassTag, true), &key);
  }
  if (have) {
    // The first class node whose description list holds the key decides the class.
    for (DICOMIOD* c = ZDicomIOD::GetFirst(nullptr, true); c != nullptr; c = ZDicomIOD::GetNext(c, true)) {
      if (c->type == IOD_TYPE_CLASS && ListHolds(c->description, key)) {
        found = c->code;
        break;
      }
    }
  }
  if (classCode != nullptr) *classCode = found;
  // The result says whether a UID was found, even when no class matched and the code is
  // IOD_CLASS_NONE.
  return have;
}

bool ZDicomDS::SetClass(uint32_t classCode) {
  DICOMIOD* node = ZDicomIOD::FindClass(classCode);
  if (node == nullptr || node->type != IOD_TYPE_CLASS) return false;
  const char* list = node->description != nullptr ? node->description : "";
  // The first entry of the class's backslash list is the UID written.
  const std::string uid(list, std::strcspn(list, "\\"));
  if (uid.empty()) return true;  // a query level: nothing to write

  auto put = [this](uint32_t tag, const char* text) {
    DICOMELEMENT* e = FindFirstElement(nullptr, tag, true);
    // The element is reused if it is present at top level, otherwise inserted with the
    // dictionary's default VR.
    if (e == nullptr) e = InsertElement(nullptr, false, tag, GetDefaultVR(nullptr, tag, true), false, 0);
    return e != nullptr && SetStringValue(e, text, 1) != 0;
  };
  // A directory is no SOP instance: its class is named by the meta group alone.
  bool ok = put(kMediaClassTag, uid.c_str()) &&
            (classCode == IOD_CLASS_DIRECTORY || put(kSopClassTag, uid.c_str()));
  // Only codes inside the table with a non-empty entry get a modality.
  if (ok && classCode < std::size(kModalities) && kModalities[classCode][0] != '\0') {
    ok = put(kModalityTag, kModalities[classCode]);
  }
  // A failing put stops the later ones, but the values already written stay.
  return ok && put(kSourceAeTag, kSourceAeTitle);
}

DICOMIOD* ZDicomDS::VerifyModule(DICOMELEMENT* parent, uint32_t moduleCode) {
  uint32_t classCode = IOD_CLASS_NONE;
  GetClass(&classCode, nullptr);
  // The class's own module is preferred; otherwise any module with that code.
  DICOMIOD* module = ZDicomIOD::FindModule(classCode, moduleCode);
  if (module == nullptr) module = ZDicomIOD::Find(nullptr, moduleCode, IOD_TYPE_MODULE, false);
  if (module == nullptr) return nullptr;
  // The nearest element ancestor of the module is the sequence that holds it, or null for a
  // top-level module.
  DICOMIOD* holder = ZDicomIOD::GetParent(module);
  while (holder != nullptr && holder->type != IOD_TYPE_ELEMENT) holder = ZDicomIOD::GetParent(holder);
  // A top-level request accepts only modules outside sequences.
  if (parent == nullptr) return holder == nullptr ? module : nullptr;
  // An item stands for its sequence, so the module must belong to that sequence's tag.
  const DICOMELEMENT* sequence = parent->tag == TAG_ITEM ? AsElement(parent->link.parent) : parent;
  if (sequence == nullptr || holder == nullptr) return nullptr;
  return sequence->tag == holder->code ? module : nullptr;
}

// A module row that does not count skips its whole subtree; a sequence row counts once, and its
// own children are never added.
uint32_t ZDicomDS::GetCountElementIOD(DICOMIOD* node, bool all) {
  uint32_t count = 0;
  for (DICOMIOD* c = ZDicomIOD::GetChild(node); c != nullptr; c = ZDicomIOD::GetNext(c, true)) {
    if (!Counts(c, all)) continue;
    if (c->type == IOD_TYPE_MODULE) {
      count += GetCountElementIOD(c, all);
    } else if (c->type == IOD_TYPE_ELEMENT) {
      ++count;
    }
  }
  return count;
}

bool ZDicomDS::InsertModule(DICOMELEMENT* parent, uint32_t moduleCode, uint32_t index, bool all) {
  // Nothing is inserted while a conformance run is in progress.
  if (conformanceRunning_ || !CheckElement(parent)) return false;
  DICOMIOD* module = VerifyModule(parent, moduleCode);
  if (module == nullptr) return false;
  // A module with no counting rows succeeds without touching the tree.
  if (GetCountElementIOD(module, all) == 0) return true;
  // Given a sequence element, a new item is made at index first, so the module's rows go inside
  // the item.
  if (parent != nullptr && parent->tag != TAG_ITEM && parent->vr == VR_SQ) {
    parent = InsertElement(parent, true, TAG_ITEM, 0, true, index);
    if (parent == nullptr) return false;
  }
  return InsertModule(parent, module, all);
}

bool ZDicomDS::InsertModule(DICOMELEMENT* parent, DICOMIOD* node, bool all) {
  // Rows are walked in IOD order; nested modules add their rows to the same parent.
  for (DICOMIOD* row = ZDicomIOD::GetChild(node); row != nullptr; row = ZDicomIOD::GetNext(row, true)) {
    if (!Counts(row, all)) continue;
    if (row->type == IOD_TYPE_MODULE) {
      if (!InsertModule(parent, row, all)) return false;
      continue;
    }
    if (row->type != IOD_TYPE_ELEMENT) continue;
    DICOMELEMENT* element = nullptr;
    // Only the parent's direct children (or the top-level list) are searched, so an existing
    // element is reused rather than duplicated.
    for (DICOMLINK* at = parent != nullptr ? parent->link.child : tree_.first; at != nullptr; at = at->next) {
      if (AsElement(at)->tag == row->code) {
        element = AsElement(at);
        break;
      }
    }
    if (element == nullptr) {
      const uint16_t vr = GetDefaultVR(parent, row->code, true);
      element = InsertElement(parent, parent != nullptr, row->code, vr, vr == VR_SQ, 0);
      if (element == nullptr) return false;
    }
    // A sequence gets one item with its own contents, unless it has items already.
    if (element->vr == VR_SQ && element->link.child == nullptr && HasCountingChild(row, all)) {
      DICOMELEMENT* item = InsertElement(element, true, TAG_ITEM, 0, true, 0xFFFFFFFFu);
      if (item == nullptr || !InsertModule(item, row, all)) return false;
    }
  }
  return true;
}

DICOMMODULE* ZDicomDS::InsertModule(uint32_t moduleCode, bool all) {
  uint32_t classCode = IOD_CLASS_NONE;
  GetClass(&classCode, nullptr);
  // Only top-level, non-directory modules are handled here.
  if (classCode == IOD_CLASS_DIRECTORY || IsDirectoryModule(moduleCode)) return nullptr;
  if (!InsertModule(nullptr, moduleCode, 0, all)) return nullptr;
  // This may still be null when no element of the module ended up in the tree.
  return FindModule(moduleCode);
}

bool ZDicomDS::DeleteModule(uint32_t moduleCode) {
  if (conformanceRunning_ || IsDirectoryModule(moduleCode)) return false;
  DICOMMODULE* found = FindModule(moduleCode);
  if (found == nullptr) return false;
  // The pointers are copied before deleting, so the loop does not depend on the record's array
  // while elements are removed.
  const std::vector<DICOMELEMENT*> doomed(found->elements, found->elements + found->count);
  for (DICOMELEMENT* e : doomed) DeleteElement(e);
  // The record then reads as empty.
  found->count = 0;
  return true;
}

DICOMMODULE* ZDicomDS::FindModule(uint32_t moduleCode) {
  if (aux_ == nullptr) return nullptr;
  uint32_t classCode = IOD_CLASS_NONE;
  GetClass(&classCode, nullptr);
  if (classCode == IOD_CLASS_DIRECTORY) return nullptr;
  DICOMIOD* module = ZDicomIOD::FindModule(classCode, moduleCode);
  if (module == nullptr) return nullptr;

  // Top-level elements are indexed by tag; emplace keeps the first of any duplicate tag.
  std::unordered_map<uint32_t, DICOMELEMENT*> top;
  for (DICOMLINK* at = tree_.first; at != nullptr; at = at->next) {
    DICOMELEMENT* e = AsElement(at);
    if (e->tag != TAG_ITEM && !IsVolatile(e)) top.emplace(e->tag, e);
  }
  std::vector<DICOMELEMENT*>& list = aux_->moduleElements;
  // The record lives in aux_ and is rebuilt on every call, so a returned pointer reflects only the
  // latest FindModule.
  list.clear();
  std::unordered_set<DICOMELEMENT*> taken;
  ForEachAttribute(module, [&](DICOMIOD* row) {
    auto it = top.find(row->code);
    // taken keeps an element from being listed twice when two rows name its tag.
    if (it != top.end() && taken.insert(it->second).second) list.push_back(it->second);
  });
  aux_->module.module = moduleCode;
  aux_->module.count = static_cast<uint32_t>(list.size());
  aux_->module.elements = list.data();
  // A module with none of its elements present is reported as absent.
  return list.empty() ? nullptr : &aux_->module;
}

DICOMMODULE* ZDicomDS::FindIndexModule(uint32_t index) {
  uint32_t classCode = IOD_CLASS_NONE;
  GetClass(&classCode, nullptr);
  if (classCode == IOD_CLASS_DIRECTORY) return nullptr;
  uint32_t found = 0;
  for (DICOMIOD* m = ZDicomIOD::GetChild(ZDicomIOD::FindClass(classCode)); m != nullptr;
       m = ZDicomIOD::GetNext(m, true)) {
    if (m->type != IOD_TYPE_MODULE) continue;
    DICOMMODULE* record = FindModule(m->code);
    // The index counts only present modules: with A absent and B and C present, index 0 gives B
    // and index 1 gives C.
    if (record != nullptr && found++ == index) return record;
  }
  return nullptr;
}

uint32_t ZDicomDS::GetCountModule() {
  uint32_t classCode = IOD_CLASS_NONE;
  GetClass(&classCode, nullptr);
  if (classCode == IOD_CLASS_DIRECTORY) return 0;
  uint32_t count = 0;
  for (DICOMIOD* m = ZDicomIOD::GetChild(ZDicomIOD::FindClass(classCode)); m != nullptr;
       m = ZDicomIOD::GetNext(m, true)) {
    // Each check rebuilds the shared record, so after this call it holds the last module tested.
    if (m->type == IOD_TYPE_MODULE && FindModule(m->code) != nullptr) ++count;
  }
  return count;
}

uint16_t ZDicomDS::InsertClassElements(DICOMIOD* classNode, bool all) {
  // Any failure to write the class elements is reported as a memory error.
  if (!SetClass(classNode->code)) return DICOM_ERROR_MEMORY;
  DICOMIOD* first = ZDicomIOD::GetChild(classNode);
  if (first == nullptr) return DICOM_SUCCESS;
  // A class whose first child is not a module is a query level, and its rows are inserted as one
  // module.
  if (first->type != IOD_TYPE_MODULE) {
    // A query level: its keys sit directly under the class.
    return InsertModule(nullptr, classNode, all) ? DICOM_SUCCESS : DICOM_ERROR_MEMORY;
  }
  const bool directory = classNode->code == IOD_CLASS_DIRECTORY;
  for (DICOMIOD* m = first; m != nullptr; m = ZDicomIOD::GetNext(m, true)) {
    // Without `all`, only the modules every instance of the class has; a
    // directory always gets its record sequence, by which readers know it.
    if (m->type != IOD_TYPE_MODULE || !(directory || Counts(m, all))) continue;
    if (directory) {
      // The directory's records are the directory builder's: its sequence starts empty.
      bool ok = true;
      // A directory module is flattened into top-level elements, and sequences are created empty;
      // elements already present are kept.
      ForEachAttribute(m, [&](DICOMIOD* row) {
        if (!ok || !Counts(row, all) || FindFirstElement(nullptr, row->code, true) != nullptr) return;
        const uint16_t vr = GetDefaultVR(nullptr, row->code, true);
        ok = InsertElement(nullptr, false, row->code, vr, vr == VR_SQ, 0) != nullptr;
      });
      if (!ok) return DICOM_ERROR_MEMORY;
    } else if (GetCountElementIOD(m, all) != 0 && !InsertModule(nullptr, m, all)) {
      return DICOM_ERROR_MEMORY;
    }
  }
  return DICOM_SUCCESS;
}
