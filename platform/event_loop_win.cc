// platform/event_loop_win.cc: the event loop on real hidden windows.
//
// Each library window is a message-only window of one registered class;
// messages are posted to it with PostMessageW and sockets report to it
// through WSAAsyncSelect, whose re-arming rules are the ones event_loop.h
// describes. The parent/children relation, the slots and the
// destroy-children-first order are kept in this thread's table, not in the
// system's window tree, so that the order of destruction and the messages
// it sends are the library's own.
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/event_loop.h"
#include "platform/sockets.h"
#include "platform/window_table.h"

namespace zd::platform {
namespace {

// Library messages travel as WM_APP + message; the last message of the
// application range carries the Winsock notifications.
constexpr UINT kPostedBase = WM_APP;
constexpr uint32_t kMaxPostedMessage = 0x3FFE;
constexpr UINT kWinsockMessage = WM_APP + 0x3FFF;

// Bounds the messages one ProcessMessages dispatches, so a busy loop still
// returns to its caller.
constexpr int kMaxBatch = 1024;

constexpr wchar_t kClassName[] = L"ZDicomEventWindow";

HWND Hwnd(const detail::WindowRecord& w) { return static_cast<HWND>(w.native); }

struct Selection {
  WindowHandle window = 0;
  uint32_t events = 0;
};

struct Loop {
  detail::WindowTable windows;
  std::unordered_map<SocketHandle, Selection> sockets;
  bool quit = false;
  int dispatched = 0;

  void Deselect(SocketHandle s) {
    auto it = sockets.find(s);
    if (it == sockets.end()) return;
    detail::WindowRecord* w = windows.Find(it->second.window);
    // Cancels the notifications; those already queued are dropped on arrival.
    ::WSAAsyncSelect(s, w != nullptr ? Hwnd(*w) : nullptr, 0, 0);
    if (w != nullptr) std::erase(w->sockets, s);
    sockets.erase(it);
  }
};

Loop& ThisLoop() {
  thread_local std::unique_ptr<Loop> loop = std::make_unique<Loop>();
  return *loop;
}

void Call(Loop& loop, WindowHandle handle, uint32_t message, intptr_t socket, uint32_t event) {
  const detail::WindowRecord* w = loop.windows.Find(handle);
  if (w == nullptr || w->procedure == nullptr) return;
  w->procedure(handle, message, socket, event);
  ++loop.dispatched;
}

bool StillSelected(Loop& loop, SocketHandle s, WindowHandle handle, uint32_t event) {
  auto it = loop.sockets.find(s);
  return it != loop.sockets.end() && it->second.window == handle && (it->second.events & event) != 0;
}

// A Winsock notification to the library's socket message. Winsock may post
// the close while data is still unread: that data is offered as reads
// first, so that close comes once nothing remains, as the rules say.
void SocketNotification(Loop& loop, WindowHandle handle, SocketHandle s, LPARAM lParam) {
  const uint32_t event = WSAGETSELECTEVENT(lParam);
  const uint32_t error = WSAGETSELECTERROR(lParam);
  if (!StillSelected(loop, s, handle, event)) return;
  if (event == kEventClose) {
    for (int guard = 0; guard < 64 && StillSelected(loop, s, handle, kEventRead); ++guard) {
      u_long before = 0;
      if (::ioctlsocket(s, FIONREAD, &before) != 0 || before == 0) break;
      Call(loop, handle, kSocketMessage, SlotFromSocket(s), kEventRead);
      u_long after = 0;
      if (::ioctlsocket(s, FIONREAD, &after) != 0 || after >= before) break;  // the reader took nothing
    }
    if (!StillSelected(loop, s, handle, kEventClose)) return;
  }
  const uint32_t code = error != 0 ? MapSocketError(static_cast<int>(error)) : 0;
  Call(loop, handle, kSocketMessage, SlotFromSocket(s), event | (code << 16));
}

LRESULT CALLBACK EventWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto handle = static_cast<WindowHandle>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (handle == 0) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  Loop& loop = ThisLoop();
  // Every dispatch re-checks that the window still exists.
  if (loop.windows.Find(handle) == nullptr) return 0;
  if (message == kWinsockMessage) {
    SocketNotification(loop, handle, static_cast<SocketHandle>(wParam), lParam);
    return 0;
  }
  if (message >= kPostedBase && message <= kPostedBase + kMaxPostedMessage) {
    Call(loop, handle, message - kPostedBase, static_cast<intptr_t>(wParam), static_cast<uint32_t>(lParam));
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&EventWindowProcedure), &module);
  return module;
}

bool RegisterClassOnce() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &EventWindowProcedure;
    c.hInstance = ThisModule();
    c.lpszClassName = kClassName;
    registered = ::RegisterClassExW(&c) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return registered;
}

}  // namespace

namespace detail {

WindowTable& ThisThreadWindows() { return ThisLoop().windows; }

}  // namespace detail

WindowHandle CreateWindow(WindowProcedure procedure, WindowHandle parent) {
  Loop& loop = ThisLoop();
  if (parent != 0 && loop.windows.Find(parent) == nullptr) return 0;
  if (!RegisterClassOnce()) return 0;
  HWND hwnd = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
  if (hwnd == nullptr) return 0;
  WindowHandle handle = 0;
  detail::WindowRecord* w = loop.windows.Add(procedure, parent, &handle);
  w->native = hwnd;
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(handle));
  return handle;
}

bool DestroyWindow(WindowHandle handle) {
  Loop& loop = ThisLoop();
  return loop.windows.Destroy(handle, [&loop](detail::WindowRecord& w) {
    for (SocketHandle s : std::vector<SocketHandle>(w.sockets)) loop.Deselect(s);
    // Detached first: the system's own destroy messages then reach no
    // procedure, and the messages still queued for the window go with it.
    ::SetWindowLongPtrW(Hwnd(w), GWLP_USERDATA, 0);
    ::DestroyWindow(Hwnd(w));
  });
}

bool PostMessage(WindowHandle window, uint32_t message, intptr_t socket, uint32_t event) {
  Loop& loop = ThisLoop();
  const detail::WindowRecord* w = loop.windows.Find(window);
  if (w == nullptr || message > kMaxPostedMessage) return false;
  return ::PostMessageW(Hwnd(*w), kPostedBase + message, static_cast<WPARAM>(socket),
                        static_cast<LPARAM>(event)) != 0;
}

bool SelectSocketEvents(intptr_t socket, WindowHandle window, uint32_t events) {
  Loop& loop = ThisLoop();
  const SocketHandle s = SocketFromSlot(socket);
  if (s == kNoSocket) return false;
  if (events == 0) {
    loop.Deselect(s);
    return true;
  }
  detail::WindowRecord* w = loop.windows.Find(window);
  if (w == nullptr) return false;
  auto existing = loop.sockets.find(s);
  if (existing != loop.sockets.end() && existing->second.window != window) loop.Deselect(s);
  if (::WSAAsyncSelect(s, Hwnd(*w), kWinsockMessage, static_cast<long>(events)) != 0) return false;
  Selection& selection = loop.sockets[s];
  if (selection.window != window) {
    selection.window = window;
    w->sockets.push_back(s);
  }
  selection.events = events;
  return true;
}

// Winsock re-arms read, accept and write inside recv, accept and send.
void SocketReceived(intptr_t) {}
void SocketWouldBlock(intptr_t) {}
void SocketConnecting(intptr_t) {}

int ProcessMessages(int32_t timeoutMs) {
  Loop& loop = ThisLoop();
  const int outer = loop.dispatched;  // a procedure may run a loop of its own
  loop.dispatched = 0;
  const ULONGLONG start = ::GetTickCount64();
  while (!loop.quit) {
    MSG msg;
    int taken = 0;
    while (taken < kMaxBatch && !loop.quit && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ++taken;
      if (msg.message == WM_QUIT) {
        loop.quit = true;
        break;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (loop.quit || loop.dispatched > 0 || taken >= kMaxBatch || timeoutMs == 0) break;
    // Nothing for the library yet: wait for the queue, within the time-out.
    DWORD wait = INFINITE;
    if (timeoutMs > 0) {
      const ULONGLONG elapsed = ::GetTickCount64() - start;
      if (elapsed >= static_cast<ULONGLONG>(timeoutMs)) break;
      wait = static_cast<DWORD>(static_cast<ULONGLONG>(timeoutMs) - elapsed);
    }
    if (::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_TIMEOUT) break;
  }
  const int dispatched = loop.dispatched;
  loop.dispatched = outer + dispatched;
  if (loop.quit) {
    loop.quit = false;
    return -1;
  }
  return dispatched;
}

void PostQuit() { ThisLoop().quit = true; }

// Windows has no descriptor for a thread's message queue: applications with
// their own loop wait with MsgWaitForMultipleObjects and call ProcessMessages(0).
int GetEventFD() { return -1; }

}  // namespace zd::platform
