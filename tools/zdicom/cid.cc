// zdicom cid: the context groups of the library's table, one group's coded concepts, or the
// groups that hold a concept.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"

namespace zdtool {
namespace {

// "244" is taken as "CID 244", as the groups are usually spoken of.
std::string GroupIdentifier(const std::string& text) {
  // Only a non-empty string made wholly of ASCII digits gets the prefix, so "244" becomes "CID
  // 244" while "CID 244", "244a" or " 244" are passed on unchanged. The emptiness test is needed
  // because find_first_not_of on an empty string also returns npos, which would otherwise turn an
  // empty argument into "CID ".
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return "CID " + text;
  return text;
}

// A zero year prints "-". A year with a zero month prints as four digits only, and otherwise the
// result takes the form YYYY-MM-DD. The buffer of 32 leaves room for any unsigned field values,
// since snprintf truncates rather than overflows.
std::string VersionText(const VALUEDATETIME& v) {
  if (v.year == 0) return "-";
  char text[32];
  if (v.month == 0) {
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(v.year));
  } else {
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(v.year), static_cast<unsigned>(v.month),
                  static_cast<unsigned>(v.day));
  }
  return text;
}

void PrintConcept(const char* prefix, const DICOMCODEDCONCEPT* c) {
  // The designator is padded to 7 columns and the value to 12; longer fields are not cut, so they
  // push the meaning to the right on that row only.
  std::printf("%s%-7s %-12s %s\n", prefix, c->designator, c->value, c->meaning);
}

int ListGroups() {
  for (DICOMCONTEXTGROUP* g = ZDicomContextGroup::GetFirst(); g != nullptr; g = ZDicomContextGroup::GetNext(g)) {
    // A group that is not extensible gets a trailing "  (not extensible)"; extensible groups get
    // nothing after the name.
    std::printf("%-10s %4u  %-10s %s%s\n", g->identifier, ZDicomContextGroup::GetCountCodedConcept(g),
                VersionText(g->version).c_str(), g->name, g->extensible ? "" : "  (not extensible)");
  }
  return 0;
}

int ListConcepts(const std::string& identifier) {
  DICOMCONTEXTGROUP* g = ZDicomContextGroup::Find(identifier.c_str());
  if (g == nullptr) {
    std::fprintf(stderr, "zdicom: no context group '%s' (zdicom cid lists them)\n", identifier.c_str());
    // An unknown group exits 2, the same code ReportUsage gives, rather than the 1 that
    // FindConcept uses for a concept that was not found.
    return 2;
  }
  std::printf("%s  %s\n", g->identifier, g->name);
  for (DICOMCODEDCONCEPT* c = ZDicomContextGroup::GetFirstCodedConcept(g); c != nullptr;
       c = ZDicomContextGroup::GetNext(c)) {
    PrintConcept("", c);
  }
  return 0;
}

// Every group that holds the concept (or only the one named), one line each.
int FindConcept(const std::string& designator, const std::string& value, const std::string& only) {
  DICOMCONTEXTGROUP* first = ZDicomContextGroup::GetFirst();
  // With a group named, the search starts at that group alone; a name that matches no group fails
  // with exit 2 before anything is searched.
  if (!only.empty()) {
    first = ZDicomContextGroup::Find(only.c_str());
    if (first == nullptr) {
      std::fprintf(stderr, "zdicom: no context group '%s' (zdicom cid lists them)\n", only.c_str());
      return 2;
    }
  }
  int found = 0;
  // When a group was named, the step expression yields nullptr, so the body runs exactly once for
  // that group; otherwise it walks the whole table from its first group.
  for (DICOMCONTEXTGROUP* g = first; g != nullptr; g = only.empty() ? ZDicomContextGroup::GetNext(g) : nullptr) {
    if (DICOMCODEDCONCEPT* c = ZDicomContextGroup::FindCodedConcept(g, designator.c_str(), value.c_str())) {
      std::printf("%-10s ", g->identifier);
      PrintConcept("", c);
      ++found;
    }
  }
  // Matches go to standard output and the not-found message to standard error, so exit 1 here
  // works like grep finding nothing.
  if (found == 0) {
    std::fprintf(stderr, "zdicom: no context group holds (%s, %s)\n", designator.c_str(), value.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int RunCid(std::span<char*> args) {
  bool find = false;
  std::vector<std::string> positional;
  for (char* arg : args) {
    // "--find" may appear anywhere among the arguments; any other argument that starts with '-'
    // and is longer than one character is refused, while a lone "-" counts as a positional
    // argument.
    if (std::string_view(arg) == "--find") {
      find = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ReportUsage(std::string("unknown option ") + arg);
    } else {
      positional.push_back(arg);
    }
  }
  // With --find, two or three positionals are allowed (designator, value, optional group). Without
  // it, zero or one is allowed (an optional group).
  if (find ? (positional.size() < 2 || positional.size() > 3) : positional.size() > 1) {
    return ReportUsage(find ? "--find needs a designator and a value, and at most a group"
                            : "cid takes at most one group");
  }
  // The table is loaded before any lookup, and a load failure returns ReportError's 1.
  const uint16_t rc = ZDicomContextGroup::Load(nullptr);
  if (rc != DICOM_SUCCESS) return ReportError("context groups", rc);
  // Only the group argument goes through GroupIdentifier; the designator and value are looked up
  // exactly as typed.
  if (find) return FindConcept(positional[0], positional[1], positional.size() == 3 ? GroupIdentifier(positional[2]) : "");
  if (positional.empty()) return ListGroups();
  return ListConcepts(GroupIdentifier(positional[0]));
}

}  // namespace zdtool
