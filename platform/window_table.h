// platform/window_table.h: the windows of one thread's event loop.
//
// Both loops (the Linux stand-in and the hidden windows of Windows) keep
// their windows' parent, children, selected sockets and slots here, so that
// a tree of windows dies in the same order, with the same messages, on both.
// Each loop supplies ThisThreadWindows(); the event_loop.h calls that only
// read or write the table (WindowExists, GetParentWindow, GetChildWindows,
// GetSlot, SetSlot) live in window_table.cc.
#ifndef ZDICOM_PLATFORM_WINDOW_TABLE_H
#define ZDICOM_PLATFORM_WINDOW_TABLE_H

#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/event_loop.h"
#include "platform/sockets.h"

namespace zd::platform::detail {

struct WindowRecord {
  WindowProcedure procedure = nullptr;
  WindowHandle parent = 0;
  std::vector<WindowHandle> children;  // in creation order
  std::vector<SocketHandle> sockets;   // selected for this window
  intptr_t slots[kWindowSlots] = {};
  void* native = nullptr;  // the system's window, where there is one
};

class WindowTable {
 public:
  // A new window under `parent` (0: none) with a handle never used before in
  // this process, or null when the parent is unknown.
  WindowRecord* Add(WindowProcedure procedure, WindowHandle parent, WindowHandle* handle);
  WindowRecord* Find(WindowHandle handle);
  // Destroys the children first, then sends the window its destroy message,
  // then lets `release` stop its sockets and free what the system holds for
  // it, and forgets it. Procedures may destroy windows meanwhile: every step
  // looks the window up again. False for an unknown window.
  bool Destroy(WindowHandle handle, const std::function<void(WindowRecord&)>& release);

 private:
  std::unordered_map<WindowHandle, WindowRecord> windows_;
};

// The table of the calling thread's loop.
WindowTable& ThisThreadWindows();

}  // namespace zd::platform::detail

#endif
