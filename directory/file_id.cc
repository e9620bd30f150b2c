// File-set paths and File IDs.
#include "directory/file_id.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zd::directory {

namespace fs = std::filesystem;

std::string NormaliseFolder(std::string_view folder) {
  std::string out;
  out.reserve(folder.size() + 1);
  for (char c : folder) {
    // A '/' is dropped when the output already ends in '/', so "a//b" becomes "a/b" and then
    // "a/b/" at the end.
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

namespace {

// Absolute and lexically normal, without asking the file system about links.
bool Absolute(std::string_view path, fs::path* out) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(std::string(path)), ec);
  if (ec) return false;
  *out = p.lexically_normal();
  return true;
}

// Where `path` really lies: the deepest part of it that exists, with its
// links resolved, and the rest appended as it stands.
fs::path RealPrefix(const fs::path& path) {
  std::error_code ec;
  fs::path existing = path;
  fs::path rest;
  // Climbs from the full path towards the root until some ancestor exists. For /r/link/new with
  // only /r/link present, "new" is kept aside and appended to whatever /r/link resolves to.
  while (!existing.empty()) {
    fs::path real = fs::canonical(existing, ec);
    if (!ec) return (rest.empty() ? real : real / rest).lexically_normal();
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    fs::path parent = existing.parent_path();
    // The root's parent is itself, so this ends the climb; the input is then returned unchanged.
    if (parent == existing) break;
    existing = parent;
  }
  return path;
}

bool Inside(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;  // the trailing separator's empty name
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  // At least one non-empty component must remain after the root, so a path equal to the root is
  // not inside it.
  return p != path.end() && !p->empty();
}

}  // namespace

bool RelativePath(std::string_view root, std::string_view file, std::string* relative) {
  fs::path r, f;
  if (root.empty() || file.empty() || !Absolute(root, &r) || !Absolute(file, &f)) return false;
  if (!Inside(r, f)) return false;
  fs::path rel = f.lexically_relative(r);
  std::string text = rel.generic_string();
  // Rejects results that name the root itself, a parent, or a folder (trailing '/').
  if (text.empty() || text == "." || text.starts_with("../") || text == ".." || text.ends_with("/")) return false;
  *relative = text;
  return true;
}

bool ToFileId(std::string_view relative, std::string* fileId) {
  if (relative.empty() || relative.find('\\') != std::string_view::npos) return false;
  std::string out(relative);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  *fileId = std::move(out);
  return true;
}

bool CheckFileId(std::string_view fileId) {
  if (fileId.empty()) return false;
  uint32_t components = 1;
  uint32_t length = 0;
  for (size_t i = 0; i < fileId.size(); ++i) {
    // A '\' at index 0 counts as a character. "AB\CDE" gives lengths 2 and 3 and passes; "A\\B"
    // has an empty middle component and fails.
    if (fileId[i] == '\\' && i != 0) {
      if (length < 1 || length > 8) return false;
      // A ninth component fails here, before its length is checked.
      if (++components > 8) return false;
      length = 0;
      continue;
    }
    ++length;
  }
  return length >= 1 && length <= 8;
}

Resolve ResolveFileId(std::string_view root, std::string_view value, std::string* path) {
  path->clear();
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.remove_suffix(1);
  if (value.empty()) return Resolve::kEmpty;
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = value.find('\\', start);
    std::string_view part = value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // A leading '\' gives an empty first component, so absolute values end up here.
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return Resolve::kOutsideRoot;
    }
    parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  fs::path r;
  if (!Absolute(root, &r)) return Resolve::kOutsideRoot;
  // The root is used as given, with one '/' added. For root "/data" and value " A \B " the result
  // is "/data/A/B".
  std::string joined = NormaliseFolder(root);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) joined += '/';
    joined += parts[i];
  }
  // Links are followed as the file system would: the target must stay below the root.
  fs::path target;
  if (!Absolute(joined, &target)) return Resolve::kOutsideRoot;
  // Both sides go through RealPrefix, so a root that is itself a link still matches targets
  // reached through it.
  const fs::path realRoot = RealPrefix(r);
  if (!Inside(realRoot, RealPrefix(target))) return Resolve::kOutsideRoot;
  *path = std::move(joined);
  return Resolve::kOk;
}

}  // namespace zd::directory
