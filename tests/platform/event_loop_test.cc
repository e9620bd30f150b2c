// The event loop's window and socket-selection rules, on whichever
// implementation this system uses (the Linux stand-in or real hidden windows
// with asynchronous socket selection): both must behave alike.
#include "platform/event_loop.h"
#include "platform/sockets.h"

#include <zdicom/errors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace zp = zd::platform;

namespace {

// One call to a window procedure, as passed to Record.
struct Seen {
  zp::WindowHandle window;
  uint32_t message;
  intptr_t socket;
  uint32_t event;
};

// Record is handed to CreateWindow as a plain function, so what it sees is kept in these globals.
// g_onMessage lets a test act from inside the procedure.
std::vector<Seen> g_seen;
std::function<void(const Seen&)> g_onMessage;

// The call is stored before the hook runs, so a hook that inspects g_seen already finds its own
// message.
void Record(zp::WindowHandle window, uint32_t message, intptr_t socket, uint32_t event) {
  const Seen s{window, message, socket, event};
  g_seen.push_back(s);
  if (g_onMessage) g_onMessage(s);
}

class EventLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leftover messages are drained with zero-wait passes until one dispatches nothing, so no
    // earlier test's traffic lands in g_seen.
    ASSERT_EQ(zp::StartSockets(), DICOM_SUCCESS);
    g_seen.clear();
    g_onMessage = nullptr;
    while (zp::ProcessMessages(0) > 0) {
    }
  }
  void TearDown() override {
    g_onMessage = nullptr;
    // Only sockets still kept are closed here. Tests that close a socket themselves call Forget
    // first, so it is not closed twice.
    for (zp::SocketHandle s : sockets_) zp::CloseSocket(s);
    zp::StopSockets();
  }

  zp::SocketHandle Keep(zp::SocketHandle s) {
    sockets_.push_back(s);
    return s;
  }
  void Forget(zp::SocketHandle s) { std::erase(sockets_, s); }

  // Socket events seen for `s`, in order, as "event/error".
  static std::vector<std::string> EventsOf(zp::SocketHandle s) {
    std::vector<std::string> out;
    for (const Seen& e : g_seen) {
      // Events carry the socket's slot rather than its handle, hence the SlotFromSocket
      // comparison.
      if (e.message == zp::kSocketMessage && e.socket == zp::SlotFromSocket(s)) {
        // The low 16 bits hold the event and the high 16 bits the error. A refused connect
        // therefore reads as its event, a slash, then the error code.
        out.push_back(std::to_string(e.event & 0xFFFF) + "/" + std::to_string(e.event >> 16));
      }
    }
    return out;
  }

  static bool PumpUntil(const std::function<bool()>& done) {
    // Up to 1000 passes of ProcessMessages(10); the result is whether done holds at the end.
    for (int i = 0; i < 1000 && !done(); ++i) zp::ProcessMessages(10);
    return done();
  }

  // Nothing more arrives within a few rounds.
  static void Settle() {
    // Ten more passes let late events in, so the exact-sequence checks that follow also catch any
    // extras.
    for (int i = 0; i < 10; ++i) zp::ProcessMessages(10);
  }

  // A listener on a loopback port chosen by the system.
  zp::SocketHandle Listen(uint16_t* port) {
    zp::SocketAddress address;
    // Port 0 lets the system choose a port, and LocalAddress then reports the chosen one through
    // port.
    EXPECT_EQ(zp::ResolveAddress("127.0.0.1", 0, zp::Family::kIPv4, true, &address), DICOM_SUCCESS);
    const zp::SocketHandle s = Keep(zp::OpenTcpSocket(zp::Family::kIPv4));
    EXPECT_NE(s, zp::kNoSocket);
    EXPECT_EQ(zp::BindSocket(s, address), DICOM_SUCCESS);
    EXPECT_EQ(zp::ListenSocket(s, 8), DICOM_SUCCESS);
    std::string text;
    EXPECT_EQ(zp::LocalAddress(s, &text, port), DICOM_SUCCESS);
    EXPECT_EQ(text, "127.0.0.1");
    return s;
  }

  // A client whose connect is under way, selected for every client event.
  zp::SocketHandle Connect(zp::WindowHandle window, uint16_t port) {
    zp::SocketAddress peer;
    EXPECT_EQ(zp::ResolveAddress("127.0.0.1", port, zp::Family::kAny, false, &peer), DICOM_SUCCESS);
    const zp::SocketHandle s = Keep(zp::OpenTcpSocket(peer.family));
    const intptr_t slot = zp::SlotFromSocket(s);
    // Events are selected on the window before connecting, so the connect outcome is delivered to
    // it. SocketConnecting is called on the slot before ConnectSocket, which returns success while
    // the connection is still under way.
    EXPECT_TRUE(zp::SelectSocketEvents(slot, window,
                                       zp::kEventRead | zp::kEventWrite | zp::kEventConnect | zp::kEventClose));
    zp::SocketConnecting(slot);
    EXPECT_EQ(zp::ConnectSocket(s, peer), DICOM_SUCCESS);
    return s;
  }

 private:
  std::vector<zp::SocketHandle> sockets_;
};

TEST_F(EventLoop, WindowsFormATreeThatDiesChildrenFirst) {
  const zp::WindowHandle parent = zp::CreateWindow(&Record, 0);
  ASSERT_NE(parent, 0u);
  const zp::WindowHandle a = zp::CreateWindow(&Record, parent);
  const zp::WindowHandle b = zp::CreateWindow(&Record, parent);
  const zp::WindowHandle grandchild = zp::CreateWindow(&Record, a);
  EXPECT_EQ(zp::CreateWindow(&Record, 0x7FFFFFF0u), 0u);  // no such parent
  // Children are listed in creation order.
  EXPECT_EQ(zp::GetChildWindows(parent), (std::vector<zp::WindowHandle>{a, b}));
  EXPECT_EQ(zp::GetParentWindow(grandchild), a);

  // Slot 8 can be set and read back and slot 9 cannot be set; reading slot -1 gives 0.
  EXPECT_TRUE(zp::SetSlot(b, 8, -7));
  EXPECT_EQ(zp::GetSlot(b, 8), -7);
  EXPECT_FALSE(zp::SetSlot(b, 9, 1));
  EXPECT_EQ(zp::GetSlot(b, -1), 0);

  // Destroying the parent destroys the whole tree depth first, each child before its parent and
  // siblings in creation order, with one destroy notice per window.
  ASSERT_TRUE(zp::DestroyWindow(parent));
  std::vector<zp::WindowHandle> order;
  for (const Seen& s : g_seen) {
    EXPECT_EQ(s.message, zp::kDestroyMessage);
    order.push_back(s.window);
  }
  EXPECT_EQ(order, (std::vector<zp::WindowHandle>{grandchild, a, b, parent}));
  for (zp::WindowHandle w : {parent, a, b, grandchild}) EXPECT_FALSE(zp::WindowExists(w));
  EXPECT_FALSE(zp::DestroyWindow(parent));
  // Reading a slot of a destroyed window gives 0.
  EXPECT_EQ(zp::GetSlot(b, 8), 0);
  // Handles are not reused.
  const zp::WindowHandle again = zp::CreateWindow(&Record, 0);
  for (zp::WindowHandle w : {parent, a, b, grandchild}) EXPECT_NE(again, w);
  zp::DestroyWindow(again);
}

TEST_F(EventLoop, PostedMessagesArriveInOrderAndDieWithTheirWindow) {
  const zp::WindowHandle keep = zp::CreateWindow(&Record, 0);
  const zp::WindowHandle doomed = zp::CreateWindow(&Record, 0);
  ASSERT_TRUE(zp::PostMessage(keep, zp::kSocketMessage, 11, 1));
  ASSERT_TRUE(zp::PostMessage(doomed, zp::kSocketMessage, 12, 2));
  ASSERT_TRUE(zp::PostMessage(keep, zp::kSocketMessage, 13, 3));
  ASSERT_TRUE(zp::PostMessage(doomed, zp::kSocketMessage, 14, 4));
  // The first message's procedure destroys the other window: its messages are dropped.
  g_onMessage = [&](const Seen& s) {
    if (s.socket == 11) zp::DestroyWindow(doomed);
  };
  // The 2 counts the two messages posted to keep; those for doomed were dropped when it died.
  EXPECT_EQ(zp::ProcessMessages(1000), 2);  // the destroy notice is sent, not posted
  std::vector<intptr_t> sockets;
  for (const Seen& s : g_seen) {
    if (s.message == zp::kSocketMessage) sockets.push_back(s.socket);
  }
  EXPECT_EQ(sockets, (std::vector<intptr_t>{11, 13}));
  // Posting to a destroyed window fails.
  EXPECT_FALSE(zp::PostMessage(doomed, zp::kSocketMessage, 0, 0));

  // A procedure that destroys its own window while more are queued for it.
  g_seen.clear();
  g_onMessage = [&](const Seen& s) {
    if (s.message == zp::kSocketMessage) zp::DestroyWindow(s.window);
  };
  zp::PostMessage(keep, zp::kSocketMessage, 21, 0);
  zp::PostMessage(keep, zp::kSocketMessage, 22, 0);
  zp::ProcessMessages(1000);
  // Message 22 died with its window. The two records are message 21 and the destroy notice sent
  // while 21 was being handled.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].socket, 21);
  EXPECT_EQ(g_seen[1].message, zp::kDestroyMessage);
}

TEST_F(EventLoop, QuitEndsTheCurrentOrNextWait) {
  // A quit posted beforehand ends the wait at once with -1 and is consumed, so the next zero-wait
  // pass dispatches nothing.
  zp::PostQuit();
  EXPECT_EQ(zp::ProcessMessages(1000), -1);
  EXPECT_EQ(zp::ProcessMessages(0), 0);
  // From a procedure: the dispatch stops and the loop reports the quit.
  const zp::WindowHandle w = zp::CreateWindow(&Record, 0);
  g_onMessage = [](const Seen&) { zp::PostQuit(); };
  zp::PostMessage(w, zp::kSocketMessage, 1, 0);
  zp::PostMessage(w, zp::kSocketMessage, 2, 0);
  // The quit posted by the first procedure stops dispatch before the second message is delivered.
  EXPECT_EQ(zp::ProcessMessages(1000), -1);
  EXPECT_EQ(g_seen.size(), 1u);
  g_onMessage = nullptr;
  EXPECT_EQ(zp::ProcessMessages(1000), 1);  // the second is still queued
  zp::DestroyWindow(w);
}

TEST_F(EventLoop, SocketEventsFollowTheSelectionRules) {
  const zp::WindowHandle server = zp::CreateWindow(&Record, 0);
  const zp::WindowHandle client = zp::CreateWindow(&Record, 0);
  uint16_t port = 0;
  const zp::SocketHandle listener = Listen(&port);
  // The listener reports to the server window, and both clients report to the client window.
  ASSERT_TRUE(zp::SelectSocketEvents(zp::SlotFromSocket(listener), server,
                                     zp::kEventAccept | zp::kEventConnect | zp::kEventClose));
  const zp::SocketHandle first = Connect(client, port);
  const zp::SocketHandle second = Connect(client, port);

  // Connect, then writable once; accept once until the next accept.
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(first).size() >= 2 && EventsOf(second).size() >= 2; }));
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(listener).empty(); }));
  Settle();
  EXPECT_EQ(EventsOf(first), (std::vector<std::string>{"16/0", "2/0"}));
  EXPECT_EQ(EventsOf(listener), (std::vector<std::string>{"8/0"}));
  uint16_t error = 0;
  const zp::SocketHandle accepted = Keep(zp::AcceptSocket(listener, &error));
  ASSERT_NE(accepted, zp::kNoSocket);
  // Accepting one connection raises the accept event again because another is still pending. After
  // the second accept nothing is pending, so the count stays at 2.
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(listener).size() == 2; }));  // the second pending connection
  const zp::SocketHandle accepted2 = Keep(zp::AcceptSocket(listener, &error));
  ASSERT_NE(accepted2, zp::kNoSocket);
  Settle();
  EXPECT_EQ(EventsOf(listener).size(), 2u);
  zp::CloseSocket(accepted2);
  Forget(accepted2);

  // peer is a child of server, so destroying server at the end also destroys it.
  const zp::WindowHandle peer = zp::CreateWindow(&Record, server);
  ASSERT_TRUE(zp::SelectSocketEvents(zp::SlotFromSocket(accepted), peer,
                                     zp::kEventRead | zp::kEventWrite | zp::kEventClose));
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(accepted).empty(); }));
  // The events raised by selecting accepted are cleared so the read checks start from an empty
  // record.
  g_seen.clear();

  // Read: once, until a receive; again while data remains.
  bool wouldBlock = false;
  ASSERT_EQ(zp::SendSome(first, "abcdef", 6, &wouldBlock, &error), 6);
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(accepted).empty(); }));
  ASSERT_TRUE(PumpUntil([&] { return zp::BytesAvailable(accepted, &error) == 6; }));
  Settle();
  // Six bytes arriving give a single read event, which is not repeated while the data sits unread.
  EXPECT_EQ(EventsOf(accepted), (std::vector<std::string>{"1/0"}));
  char buffer[16];
  ASSERT_EQ(zp::ReceiveSome(accepted, buffer, 2, &wouldBlock, &error), 2);
  // Receiving only 2 of the 6 bytes leaves data behind, which raises the read event again.
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(accepted).size() == 2; }));
  ASSERT_EQ(zp::ReceiveSome(accepted, buffer, sizeof buffer, &wouldBlock, &error), 4);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  // With nothing queued, the receive returns 0 with wouldBlock set rather than reporting a close.
  EXPECT_EQ(zp::ReceiveSome(accepted, buffer, sizeof buffer, &wouldBlock, &error), 0);
  EXPECT_TRUE(wouldBlock);

  // The peer sends its last bytes and closes: they are offered as a read
  // before the close, which comes once.
  ASSERT_EQ(zp::SendSome(first, "xyz", 3, &wouldBlock, &error), 3);
  zp::CloseSocket(first);
  Forget(first);
  g_seen.clear();
  std::string got;
  // The hook drains the socket inside each read event, so the trailing bytes are collected before
  // the close event is recorded.
  g_onMessage = [&](const Seen& s) {
    if (s.message != zp::kSocketMessage || (s.event & 0xFFFF) != zp::kEventRead) return;
    bool blocked = false;
    uint16_t e = 0;
    char b[16];
    const ptrdiff_t n = zp::ReceiveSome(accepted, b, sizeof b, &blocked, &e);
    if (n > 0) got.append(b, static_cast<size_t>(n));
  };
  ASSERT_TRUE(PumpUntil([&] {
    const auto events = EventsOf(accepted);
    return !events.empty() && events.back() == "32/0";
  }));
  Settle();
  EXPECT_EQ(got, "xyz");
  const std::vector<std::string> events = EventsOf(accepted);
  // The event string the wait looked for occurs exactly once, and the first event after the clear
  // is a read.
  EXPECT_EQ(std::count(events.begin(), events.end(), "32/0"), 1);
  EXPECT_EQ(events.front(), "1/0");

  // Destroying the server window stops its sockets' events with it.
  zp::DestroyWindow(server);
  EXPECT_FALSE(zp::WindowExists(peer));
  zp::DestroyWindow(client);
}

TEST_F(EventLoop, ARefusedConnectReportsItsError) {
  uint16_t port = 0;
  const zp::SocketHandle listener = Listen(&port);
  zp::CloseSocket(listener);  // nobody listens there now
  Forget(listener);
  const zp::WindowHandle w = zp::CreateWindow(&Record, 0);
  const zp::SocketHandle s = Connect(w, port);
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(s).empty(); }));
  Settle();
  // The refusal arrives as one event carrying DICOM_ERROR_NET_CONNECTION_REFUSED in its high 16
  // bits.
  EXPECT_EQ(EventsOf(s), (std::vector<std::string>{"16/" + std::to_string(DICOM_ERROR_NET_CONNECTION_REFUSED)}));
  zp::DestroyWindow(w);
}

}  // namespace
