/*
 * Keeps each thread's windows in a map from handle to record, with handles drawn from one
 * process-wide counter. Add links a new record to a known parent. Destroy tears a subtree down
 * children first, then sends the destroy message, calls the release callback and unlinks the
 * window from its parent, looking the window up again after every call that can run user code. The
 * free functions only read or write the calling thread's table, giving 0, an empty list or false
 * for unknown handles.
 */
#include "platform/window_table.h"

#include <atomic>

namespace zd::platform {
namespace detail {
namespace {

// Shared by every thread's table, so a handle is never reused in the process. It starts at 1
// because 0 means no window.
std::atomic<WindowHandle> g_nextWindow{1};

}  // namespace

WindowRecord* WindowTable::Add(WindowProcedure procedure, WindowHandle parent, WindowHandle* handle) {
  // An unknown parent returns null before the counter advances, so no handle is spent.
  if (parent != 0 && windows_.count(parent) == 0) return nullptr;
  *handle = g_nextWindow.fetch_add(1);
  WindowRecord& w = windows_[*handle];
  w.procedure = procedure;
  w.parent = parent;
  if (parent != 0) windows_[parent].children.push_back(*handle);
  return &w;
}

WindowRecord* WindowTable::Find(WindowHandle handle) {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : &it->second;
}

bool WindowTable::Destroy(WindowHandle handle, const std::function<void(WindowRecord&)>& release) {
  WindowRecord* w = Find(handle);
  if (w == nullptr) return false;
  // A copy is needed because each child's Destroy erases that child from this very vector.
  const std::vector<WindowHandle> children = w->children;
  for (WindowHandle child : children) Destroy(child, release);
  // The map may have rehashed or lost this entry during the recursion, so the old pointer cannot
  // be reused.
  w = Find(handle);  // a child's procedure may have destroyed more
  if (w == nullptr) return true;
  if (w->procedure != nullptr) w->procedure(handle, kDestroyMessage, 0, 0);
  w = Find(handle);
  if (w == nullptr) return true;
  release(*w);
  w = Find(handle);
  if (w == nullptr) return true;
  const WindowHandle parent = w->parent;
  windows_.erase(handle);
  // The parent may already be gone, in which case there is no child list to prune.
  if (WindowRecord* p = Find(parent)) std::erase(p->children, handle);
  return true;
}

}  // namespace detail

bool WindowExists(WindowHandle handle) { return handle != 0 && detail::ThisThreadWindows().Find(handle) != nullptr; }

WindowHandle GetParentWindow(WindowHandle handle) {
  const detail::WindowRecord* w = detail::ThisThreadWindows().Find(handle);
  return w == nullptr ? 0 : w->parent;
}

std::vector<WindowHandle> GetChildWindows(WindowHandle handle) {
  const detail::WindowRecord* w = detail::ThisThreadWindows().Find(handle);
  return w == nullptr ? std::vector<WindowHandle>{} : w->children;
}

// An unknown window and a slot outside 0..kWindowSlots-1 both read as 0, the same as a slot never
// set.
intptr_t GetSlot(WindowHandle handle, int slot) {
  const detail::WindowRecord* w = detail::ThisThreadWindows().Find(handle);
  if (w == nullptr || slot < 0 || slot >= kWindowSlots) return 0;
  return w->slots[slot];
}

bool SetSlot(WindowHandle handle, int slot, intptr_t value) {
  detail::WindowRecord* w = detail::ThisThreadWindows().Find(handle);
  if (w == nullptr || slot < 0 || slot >= kWindowSlots) return false;
  w->slots[slot] = value;
  return true;
}

}  // namespace zd::platform
