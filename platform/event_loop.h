// platform/event_loop.h: the per-thread loop that network endpoints report to.
//
// Endpoints are event-driven and single-threaded: each owns a "window" (a
// handle with an optional parent, a procedure and nine slots) in the loop of
// the thread that created it. Messages are posted to windows; sockets are
// selected for a window and turn readiness into messages with the rules of
// asynchronous socket selection:
//   read    once, then again only after the next receive (and while data remains);
//   write   after a connect completes, then only after a send that would block,
//           once space frees;
//   accept  per pending connection, re-armed by the next accept;
//   connect once, when a non-blocking connect finishes (with its error);
//   close   once, when the peer has closed and no data remains to read.
// Destroying a window destroys its children first; messages for a window
// that no longer exists are dropped, so a procedure that destroys its own
// window is safe.
#ifndef ZDICOM_PLATFORM_EVENT_LOOP_H
#define ZDICOM_PLATFORM_EVENT_LOOP_H

#include <cstdint>
#include <vector>

// windows.h names CreateWindow and PostMessage as macros for its A/W
// variants; the loop's functions keep their plain names.
#if defined(_WIN32)
#undef CreateWindow
#undef PostMessage
#endif

namespace zd::platform {

// 0 names no window; handles are never reused within a process.
using WindowHandle = uint32_t;

inline constexpr uint32_t kDestroyMessage = 0x0002;  // sent to a window as it is destroyed
inline constexpr uint32_t kSocketMessage = 0x0406;   // socket events, see below
inline constexpr uint32_t kQuitMessage = 0x0012;

// Socket events in the low word of a socket message's `event`.
inline constexpr uint32_t kEventRead = 0x01;
inline constexpr uint32_t kEventWrite = 0x02;
inline constexpr uint32_t kEventAccept = 0x08;
inline constexpr uint32_t kEventConnect = 0x10;
inline constexpr uint32_t kEventClose = 0x20;

inline constexpr int kWindowSlots = 9;

// `socket` is the descriptor the event is about; `event` carries the event in
// its low 16 bits and, for socket events, the library's error code for it in
// the high 16 bits (0 when none).
using WindowProcedure = void (*)(WindowHandle window, uint32_t message, intptr_t socket, uint32_t event);

WindowHandle CreateWindow(WindowProcedure procedure, WindowHandle parent);
// Children first, each getting kDestroyMessage; false for an unknown window.
bool DestroyWindow(WindowHandle window);
bool WindowExists(WindowHandle window);
WindowHandle GetParentWindow(WindowHandle window);
// Live children in creation order.
std::vector<WindowHandle> GetChildWindows(WindowHandle window);
intptr_t GetSlot(WindowHandle window, int slot);  // 0 for an unknown window
bool SetSlot(WindowHandle window, int slot, intptr_t value);

bool PostMessage(WindowHandle window, uint32_t message, intptr_t socket, uint32_t event);

// Selects `events` of `socket` for the window (0 stops them all). A socket
// reports to one window at a time.
bool SelectSocketEvents(intptr_t socket, WindowHandle window, uint32_t events);
// What the socket layer tells the loop: a receive or accept was made (read
// and accept re-arm), or a send would block (write re-arms once writable).
void SocketReceived(intptr_t socket);
void SocketWouldBlock(intptr_t socket);
void SocketConnecting(intptr_t socket);

// Dispatches posted messages and socket events of this thread, waiting at
// most `timeoutMs` (-1: until something happens) for the first. Returns the
// number of messages dispatched, or -1 once a quit message was taken.
int ProcessMessages(int32_t timeoutMs);
// Makes the current or next ProcessMessages of this thread return -1.
void PostQuit();
// A descriptor that polls readable while this thread's loop has work, for
// applications that run their own poll/select loop. -1 on Windows, whose
// message queue has no descriptor: wait there with MsgWaitForMultipleObjects.
int GetEventFD();

}  // namespace zd::platform

#endif
