/*
 * Runs a per-thread message loop on epoll that turns socket readiness into window messages.
 * Windows live in a table, and SelectSocketEvents ties a socket to a window and a set of event
 * bits. Update keeps the epoll mask matched to what may be reported, and Ready converts readiness
 * into messages on a queue. ProcessMessages waits, collects readiness, then calls each target
 * window's procedure in order, while an eventfd wakes the wait when PostMessage or PostQuit adds
 * work. Reports are one-shot: SocketReceived or SocketWouldBlock must re-arm a socket before the
 * same event is posted again.
 */
#include "platform/event_loop.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/sockets.h"
#include "platform/window_table.h"

namespace zd::platform {
namespace {

// For socket messages, event holds the event bit in its low 16 bits and any error code in its high
// 16, as Ready builds it.
struct Message {
  WindowHandle window;
  uint32_t message;
  intptr_t socket;
  uint32_t event;
};

// The armed flags make each report one-shot until SocketReceived, SocketWouldBlock or a new
// selection re-arms it; closeSent stops reads and closes for good.
struct Selection {
  WindowHandle window = 0;
  uint32_t events = 0;
  bool readArmed = true;
  bool acceptArmed = true;
  bool writeArmed = false;
  bool connecting = false;
  bool closeSent = false;
  uint32_t registered = 0;  // the epoll mask in force; 0 when not registered
};

class Loop {
 public:
  Loop() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The eventfd is in the same epoll set, so Wake ends a blocking wait.
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  }
  ~Loop() {
    ::close(wake_);
    ::close(epoll_);
  }

  detail::WindowTable windows;
  std::unordered_map<int, Selection> sockets;
  std::deque<Message> queue;
  bool quit = false;

  int epoll() const { return epoll_; }

  void Wake() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void Post(const Message& m) {
    // Only the first message into an empty queue needs a wake; while messages wait,
    // ProcessMessages polls with a zero timeout anyway.
    const bool wasEmpty = queue.empty();
    queue.push_back(m);
    if (wasEmpty) Wake();
  }

  // Keeps the epoll interest in line with what can be reported now, so an
  // event that cannot be delivered yet does not spin the loop.
  void Update(int fd, Selection& s) {
    uint32_t mask = 0;
    // A listening socket watches EPOLLIN only while acceptArmed; a socket still connecting watches
    // EPOLLOUT whatever events are selected.
    if (s.events != 0) {
      if (s.events & kEventAccept) {
        if (s.acceptArmed) mask |= EPOLLIN;
      } else if ((s.events & (kEventRead | kEventClose)) && s.readArmed && !s.closeSent) {
        mask |= EPOLLIN | EPOLLRDHUP;
      }
      if (s.connecting || ((s.events & kEventWrite) && s.writeArmed)) mask |= EPOLLOUT;
    }
    // registered chooses between add, modify and delete, and epoll is only called when the mask
    // changes.
    if (mask == s.registered) return;
    epoll_event ev{};
    ev.events = mask;
    ev.data.fd = fd;
    if (mask == 0) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    } else if (s.registered == 0) {
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    } else {
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
    }
    s.registered = mask;
  }

  void Deselect(int fd) {
    auto it = sockets.find(fd);
    if (it == sockets.end()) return;
    if (it->second.registered != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    // The window's socket list is kept in step so DestroyWindow can deselect them all.
    if (detail::WindowRecord* w = windows.Find(it->second.window)) std::erase(w->sockets, fd);
    sockets.erase(it);
  }

  // Turns readiness into socket messages by the selection rules.
  void Ready(int fd, uint32_t revents) {
    if (fd == wake_) {
      uint64_t drained;
      // Draining resets the eventfd's counter; otherwise it stays readable and every wait returns
      // at once.
      while (::read(wake_, &drained, sizeof drained) > 0) {
      }
      return;
    }
    auto it = sockets.find(fd);
    if (it == sockets.end()) return;
    Selection& s = it->second;
    const WindowHandle w = s.window;
    auto post = [&](uint32_t event, uint16_t error) {
      Post({w, kSocketMessage, fd, event | (static_cast<uint32_t>(error) << 16)});
    };
    if (s.connecting && (revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      s.connecting = false;
      // SocketError gives the connect's pending error; success arms writes, and a failure also
      // sets closeSent so no close is posted later.
      const int err = SocketError(fd);
      if (s.events & kEventConnect) post(kEventConnect, err ? MapSocketError(err) : 0);
      if (err == 0) s.writeArmed = true;
      // A refused connection also ends the socket: report it as closed once.
      if (err != 0) s.closeSent = true;
    } else {
      if (s.events & kEventAccept) {
        // A listening socket: readable means a pending connection, nothing else.
        if (s.acceptArmed && (revents & EPOLLIN)) {
          post(kEventAccept, 0);
          s.acceptArmed = false;
        }
      } else if ((s.events & (kEventRead | kEventClose)) && s.readArmed && !s.closeSent &&
          (revents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        int available = 0;
        // Waiting bytes mean a read report even if the peer has also hung up, so data comes before
        // the close.
        if (::ioctl(fd, FIONREAD, &available) == 0 && available > 0) {
          if (s.events & kEventRead) {
            post(kEventRead, 0);
            s.readArmed = false;
          }
        } else if (revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLIN)) {
          // Nothing left to read and the peer is gone: closed, once.
          const int err = SocketError(fd);
          // The close is posted only if selected, but closeSent is set regardless, so the hang-up
          // is not examined again.
          if (s.events & kEventClose) post(kEventClose, err ? MapSocketError(err) : 0);
          s.closeSent = true;
        }
      }
      if ((s.events & kEventWrite) && s.writeArmed && (revents & EPOLLOUT)) {
        post(kEventWrite, 0);
        s.writeArmed = false;
      }
    }
    // Re-registers with only what is still armed, so an event just reported stops being watched.
    Update(fd, s);
  }

 private:
  int epoll_ = -1;
  int wake_ = -1;
};

Loop& ThisLoop() {
  // Each thread gets its own loop, epoll set and window table; windows and sockets of one thread
  // are invisible to another.
  thread_local std::unique_ptr<Loop> loop = std::make_unique<Loop>();
  return *loop;
}

}  // namespace

namespace detail {

WindowTable& ThisThreadWindows() { return ThisLoop().windows; }

}  // namespace detail

WindowHandle CreateWindow(WindowProcedure procedure, WindowHandle parent) {
  WindowHandle handle = 0;
  return ThisLoop().windows.Add(procedure, parent, &handle) != nullptr ? handle : 0;
}

bool DestroyWindow(WindowHandle handle) {
  Loop& loop = ThisLoop();
  return loop.windows.Destroy(handle, [&loop](detail::WindowRecord& w) {
    // Iterates over a copy because Deselect removes each fd from w.sockets.
    for (int fd : std::vector<int>(w.sockets)) loop.Deselect(fd);
  });
}

bool PostMessage(WindowHandle window, uint32_t message, intptr_t socket, uint32_t event) {
  Loop& loop = ThisLoop();
  if (loop.windows.Find(window) == nullptr) return false;
  loop.Post({window, message, socket, event});
  return true;
}

bool SelectSocketEvents(intptr_t socket, WindowHandle window, uint32_t events) {
  Loop& loop = ThisLoop();
  const int fd = static_cast<int>(socket);
  if (fd < 0) return false;
  if (events == 0) {
    loop.Deselect(fd);
    return true;
  }
  detail::WindowRecord* w = loop.windows.Find(window);
  if (w == nullptr) return false;
  auto existing = loop.sockets.find(fd);
  // A socket moved to another window is deselected first; operator[] then yields a Selection whose
  // window differs, so it is reset and joins the new window's list.
  if (existing != loop.sockets.end() && existing->second.window != window) loop.Deselect(fd);
  Selection& s = loop.sockets[fd];
  if (s.window != window) {
    s = Selection{};
    s.window = window;
    w->sockets.push_back(fd);
  }
  // The new event set replaces the old one rather than adding to it.
  s.events = events;
  // A connected socket is writable at once; a connecting one when it connects.
  if ((events & kEventWrite) && !s.connecting) s.writeArmed = true;
  loop.Update(fd, s);
  return true;
}

namespace {

template <class F>
void WithSelection(intptr_t socket, F f) {
  Loop& loop = ThisLoop();
  auto it = loop.sockets.find(static_cast<int>(socket));
  if (it == loop.sockets.end()) return;
  f(it->second);
  loop.Update(it->first, it->second);
}

}  // namespace

void SocketReceived(intptr_t socket) {
  WithSelection(socket, [](Selection& s) {
    // Called after the application has read or accepted, re-arming both one-shot reports.
    s.readArmed = true;
    s.acceptArmed = true;
  });
}

void SocketWouldBlock(intptr_t socket) {
  WithSelection(socket, [](Selection& s) { s.writeArmed = true; });
}

void SocketConnecting(intptr_t socket) {
  WithSelection(socket, [](Selection& s) {
    // While connecting, completion is watched through EPOLLOUT, and writes stay unreported until
    // Ready sees the connect succeed.
    s.connecting = true;
    s.writeArmed = false;
  });
}

int ProcessMessages(int32_t timeoutMs) {
  Loop& loop = ThisLoop();
  int dispatched = 0;
  // A few rounds of wait-and-dispatch, so a busy loop still returns to its caller.
  for (int round = 0; round < 16; ++round) {
    if (loop.quit) {
      loop.quit = false;
      return -1;
    }
    epoll_event events[64];
    // Only the first round may block, and only with nothing queued; later rounds poll. A negative
    // timeoutMs blocks until an event or a wake.
    const int wait = (round == 0 && loop.queue.empty()) ? timeoutMs : 0;
    int n;
    do {
      n = ::epoll_wait(loop.epoll(), events, 64, wait);
    } while (n < 0 && errno == EINTR && wait == 0);
    for (int i = 0; i < n; ++i) loop.Ready(events[i].data.fd, events[i].events);
    if (loop.queue.empty()) break;
    // A procedure that calls PostQuit stops dispatch after its message; the rest stay queued for
    // the next call.
    while (!loop.queue.empty() && !loop.quit) {
      Message m = loop.queue.front();
      loop.queue.pop_front();
      const detail::WindowRecord* w = loop.windows.Find(m.window);
      // Messages for destroyed windows, or windows without a procedure, are dropped and not
      // counted.
      if (w == nullptr || w->procedure == nullptr) continue;
      w->procedure(m.window, m.message, m.socket, m.event);
      ++dispatched;
    }
  }
  if (loop.quit) {
    loop.quit = false;
    return -1;
  }
  // The count of messages dispatched, 0 after a timeout with nothing to do; -1 is returned once
  // after PostQuit.
  return dispatched;
}

void PostQuit() {
  Loop& loop = ThisLoop();
  loop.quit = true;
  // The wake makes a blocked ProcessMessages return and see the quit flag.
  loop.Wake();
}

// The epoll descriptor turns readable when readiness or a wake is pending, so an outer loop can
// poll it and then call ProcessMessages.
int GetEventFD() { return ThisLoop().epoll(); }

}  // namespace zd::platform
