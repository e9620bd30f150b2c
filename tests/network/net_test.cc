// Endpoints on loopback: connect, accept, data, close in both directions,
// handlers that close or delete their own endpoint, and hostile peers.
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <gtest/gtest.h>

#include "tests/network/endpoint_helpers.h"
#include "tests/network/raw_socket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using zd_test::ListeningPort;
using zd_test::Pdu;
using zd_test::PumpUntil;
using zd_test::RawClose;
using zd_test::RawConnect;
using zd_test::RawReceive;
using zd_test::RawSend;
using zd_test::RawSocket;
using zd_test::RawWaitReadable;

// Records what happens to it, in order.
class Endpoint : public ZDicomNet {
 public:
  // A plain TCP endpoint: the base gets no window handle and no security. Each callback below
  // appends one line to `events`, so a test can check the order of what happened.
  Endpoint() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
  // Lines such as "connect 0", "accept 0", "close client error", "receive 0 type 5" and "send 0
  // type 5 10". Tests compare whole strings, so a format change here breaks their expectations.
  std::vector<std::string> events;
  // Only PDUs received without error are stored, minus the 6-byte header, so a 10-byte PDU built
  // from "abcd" is stored as "abcd".
  std::vector<std::string> received;  // PDU bodies
  // Owns the endpoints this listener accepted, in accept order. A test may reset a slot to delete
  // that endpoint, which leaves a null entry behind.
  std::vector<std::unique_ptr<Endpoint>> accepted;
  // Runs after the receive has been recorded, so an action that closes the endpoint still leaves
  // its own event in `events`.
  std::function<void(Endpoint*)> onReceive;  // extra action in OnReceive
  // Gets this endpoint and the connection being closed, and runs after the close has been
  // recorded. It may delete `connection` if `connection` is one of the accepted endpoints.
  std::function<void(Endpoint*, ZDicomNet*)> onClose;
  // When false, OnAccept only records the event and leaves the pending connection unaccepted.
  bool acceptAll = true;

  void OnConnect(int32_t error) override { events.push_back("connect " + std::to_string(error)); }
  // Accepts into a fresh endpoint that is kept only if Accept succeeds. On failure the unique_ptr
  // deletes it at the end of the call.
  void OnAccept(int32_t error) override {
    events.push_back("accept " + std::to_string(error));
    if (!acceptAll) return;
    auto client = std::make_unique<Endpoint>();
    if (Accept(client.get()) == DICOM_SUCCESS) accepted.push_back(std::move(client));
  }
  void OnClose(int32_t error, ZDicomNet* connection) override {
    // "self" means this endpoint's own connection ended. "client" means a listener is hearing
    // about one of its accepted connections. A nonzero error adds " error".
    events.push_back(std::string("close ") + (connection == this ? "self" : "client") +
                     (error ? " error" : ""));
    if (onClose) onClose(this, connection);
  }
  void OnReceive(int32_t error, uint8_t type, uint8_t* buffer, uint32_t length) override {
    events.push_back("receive " + std::to_string(error) + " type " + std::to_string(type));
    // `length` counts the 6 header bytes, so the body is `length - 6` bytes from offset 6. A
    // failed receive, such as a refused PDU length, stores nothing.
    if (error == 0 && buffer != nullptr) received.emplace_back(reinterpret_cast<char*>(buffer) + 6, length - 6);
    if (onReceive) onReceive(this);
  }
  void OnSend(int32_t error, uint8_t type, uint32_t length) override {
    events.push_back("send " + std::to_string(error) + " type " + std::to_string(type) + " " + std::to_string(length));
  }
};

class Net : public ::testing::Test {
 protected:
  // Every test needs the network started; a failure here stops the test before any Listen or
  // Connect.
  void SetUp() override { ASSERT_EQ(ZDicomNet::StartUp(), DICOM_SUCCESS); }
  void TearDown() override { ZDicomNet::ShutDown(); }
};

TEST_F(Net, ConnectAcceptExchangeAndCloseFromEitherSide) {
  Endpoint server, client;
  // Port 0 lets the system pick a free port, and ListeningPort reads it back. The 8 is passed as
  // the backlog.
  ASSERT_EQ(server.Listen("127.0.0.1", 0, 8), DICOM_SUCCESS);
  const uint32_t port = ListeningPort(server);
  ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", port), DICOM_SUCCESS);
  // Both sides must have progressed: the client has its connect event and the server has made its
  // accepted endpoint.
  ASSERT_TRUE(PumpUntil([&] { return !client.events.empty() && server.accepted.size() == 1; }));
  EXPECT_EQ(client.events[0], "connect 0");
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(server.GetClientCount(), 1u);
  Endpoint* peer = server.accepted[0].get();
  EXPECT_EQ(peer->GetServer(), &server);
  EXPECT_EQ(server.GetClient(0), peer);
  // Index 1 is past the only accepted connection, so GetClient returns nullptr rather than
  // failing.
  EXPECT_EQ(server.GetClient(1), nullptr);
  char address[64];
  uint32_t clientPort = 0, peerPort = 0;
  ASSERT_EQ(client.GetHostInfo(address, &clientPort), DICOM_SUCCESS);
  ASSERT_EQ(peer->GetPeerInfo(address, &peerPort), DICOM_SUCCESS);
  EXPECT_STREQ(address, "127.0.0.1");
  // The client's local port and the accepted endpoint's remote port are the two ends of the same
  // connection, so they must match.
  EXPECT_EQ(clientPort, peerPort);

  // A PDU each way; a large one goes out in several writes but arrives once.
  const std::string big(300000, 'x');
  // Pdu prefixes a 6-byte header, so "abcd" makes 10 bytes.
  ASSERT_EQ(client.Send(Pdu(0x05, "abcd").data(), 10), DICOM_SUCCESS);
  // (Outside an association: a release request's body is not looked at.)
  ASSERT_EQ(client.Send(Pdu(0x05, big).data(), static_cast<uint32_t>(big.size() + 6)), DICOM_SUCCESS);
  // Nothing has been pumped yet, so both PDUs are still queued: 10 + (300000 + 6) = big.size() +
  // 16.
  EXPECT_EQ(client.GetQueueSend(), big.size() + 16);
  // Waiting for an empty send queue as well shows the large PDU left in full.
  ASSERT_TRUE(PumpUntil([&] { return peer->received.size() == 2 && client.GetQueueSend() == 0; }));
  EXPECT_EQ(peer->received[0], "abcd");
  EXPECT_EQ(peer->received[1], big);
  // events[0] is the connect, so the first send completion is at index 1, with type 5 and all 10
  // bytes.
  EXPECT_EQ(client.events[1], "send 0 type 5 10");
  ASSERT_EQ(peer->Send(Pdu(0x06, "wxyz").data(), 10), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return client.received.size() == 1; }));

  // The client closes: the server hears of it for that connection.
  EXPECT_EQ(client.Close(), DICOM_SUCCESS);
  // Close deactivates the client at once, before any pumping.
  EXPECT_FALSE(client.IsActivated());
  // The server learns of the close only through the event loop, which then drops the connection
  // from its count.
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 0; }));
  EXPECT_EQ(server.events.back(), "close client");
  EXPECT_FALSE(peer->IsActivated());

  // Reused: the same client connects again; this time the server's side closes.
  ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", port), DICOM_SUCCESS);
  // The client is reused after Close, and the server makes a second accepted endpoint at index 1.
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 2 && client.IsConnected(); }));
  server.accepted[1]->Close();
  // Closing from the server's side reaches the client as the end of its own connection.
  ASSERT_TRUE(PumpUntil([&] { return client.events.back() == "close self"; }));
  EXPECT_FALSE(client.IsActivated());
}

TEST_F(Net, RefusedCalls) {
  Endpoint server, client, used;
  // Accept is refused on an endpoint that is not listening.
  EXPECT_EQ(server.Accept(&client), DICOM_ERROR_NET_NOT_CONNECTED);  // not listening
  ASSERT_EQ(server.Listen(nullptr, 0, 8), DICOM_SUCCESS);
  EXPECT_EQ(server.Listen(nullptr, 0, 8), DICOM_ERROR_NET_IS_CONNECTED);
  // With the listener running, a null target is refused as a bad parameter.
  EXPECT_EQ(server.Accept(nullptr), DICOM_ERROR_PARAMETER);
  const uint32_t port = ListeningPort(server);
  // Later connections now only raise the accept event and stay pending, so `used` is never
  // accepted.
  server.acceptAll = false;
  ASSERT_EQ(used.Connect(nullptr, 0, "127.0.0.1", port), DICOM_SUCCESS);
  // A second Connect on an endpoint that is already connecting is refused.
  EXPECT_EQ(used.Connect(nullptr, 0, "127.0.0.1", port), DICOM_ERROR_NET_IS_CONNECTED);
  ASSERT_TRUE(PumpUntil([&] { return !server.events.empty(); }));
  // Accept refuses a target that already has a connection of its own.
  EXPECT_EQ(server.Accept(&used), DICOM_ERROR_NET_NOT_CONNECTED);  // a client already in use
  EXPECT_EQ(client.Send(Pdu(5, "abcd").data(), 10), DICOM_ERROR_NET_NOT_CONNECTED);
  // `used` is connected, so here only the null buffer is at fault.
  EXPECT_EQ(used.Send(nullptr, 10), DICOM_ERROR_PARAMETER);
  uint32_t port2;
  EXPECT_EQ(client.GetPeerInfo(nullptr, &port2), DICOM_ERROR_NET_NOT_CONNECTED);
  Endpoint refused;
  Endpoint probe;
  // Listening and then closing yields a port number that no endpoint of this test is listening on.
  ASSERT_EQ(probe.Listen("127.0.0.1", 0, 1), DICOM_SUCCESS);
  const uint32_t closedPort = ListeningPort(probe);
  probe.Close();
  // Connect still returns success because the refusal arrives later, through OnConnect.
  ASSERT_EQ(refused.Connect(nullptr, 0, "127.0.0.1", closedPort), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return !refused.events.empty(); }));
  EXPECT_EQ(refused.events[0], "connect " + std::to_string(DICOM_ERROR_NET_CONNECTION_REFUSED));
  // Name resolution fails inside Connect itself, so the error is returned directly. The .invalid
  // domain is reserved and never resolves.
  EXPECT_EQ(refused.Connect(nullptr, 0, "no-such-host.invalid", 104), DICOM_ERROR_NET_HOST_NOT_FOUND);
}

TEST_F(Net, StartUpTwiceThenOneShutDown) {
  // The network was already started in SetUp, so this is a second StartUp.
  EXPECT_EQ(ZDicomNet::StartUp(), DICOM_SUCCESS);
  // One ShutDown here leaves the network stopped despite the two StartUps, as the three refusals
  // below show.
  ZDicomNet::ShutDown();
  Endpoint e;
  EXPECT_EQ(e.Listen(nullptr, 0, 1), DICOM_ERROR_NET_NOT_INITIALISED);
  EXPECT_EQ(e.Connect(nullptr, 0, "127.0.0.1", 1), DICOM_ERROR_NET_NOT_INITIALISED);
  EXPECT_EQ(e.GetHostInfo(nullptr, nullptr), DICOM_ERROR_NET_NOT_INITIALISED);
}

TEST_F(Net, HandlersMayCloseOrDeleteTheirEndpoint) {
  Endpoint server;
  ASSERT_EQ(server.Listen("127.0.0.1", 0, 8), DICOM_SUCCESS);
  const uint32_t port = ListeningPort(server);
  Endpoint client;
  ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", port), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 1 && client.IsConnected(); }));
  Endpoint* peer = server.accepted[0].get();
  // Two PDUs in one read: closing in the first handler stops the second.
  peer->onReceive = [](Endpoint* self) { self->Close(); };
  // Both PDUs go out in one Send so they can reach the endpoint in one read.
  std::vector<uint8_t> two = Pdu(5, "aaaa");
  std::vector<uint8_t> second = Pdu(6, "bbbb");
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_EQ(client.Send(two.data(), static_cast<uint32_t>(two.size())), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return !peer->IsActivated(); }));
  // Only the first PDU was delivered; the second was dropped once the endpoint closed itself.
  EXPECT_EQ(peer->received.size(), 1u);

  // A server that deletes the connection object from OnClose.
  Endpoint client2;
  ASSERT_EQ(client2.Connect(nullptr, 0, "127.0.0.1", port), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 2 && client2.IsConnected(); }));
  // The listener's hook frees the accepted endpoint while that endpoint's close is still being
  // reported.
  server.onClose = [](Endpoint* self, ZDicomNet* connection) {
    for (auto& a : self->accepted) {
      if (a.get() == connection) a.reset();  // deletes the endpoint in its own close event
    }
  };
  client2.Close();
  // The reset slot stays in `accepted` as nullptr, which is how the test knows the hook ran.
  ASSERT_TRUE(PumpUntil([&] { return server.accepted[1] == nullptr; }));
  EXPECT_EQ(server.GetClientCount(), 0u);
}

TEST_F(Net, ManyClientsSomeLeave) {
  Endpoint server;
  // A backlog of 64 leaves room for all 20 connections made before the loop runs.
  ASSERT_EQ(server.Listen("127.0.0.1", 0, 64), DICOM_SUCCESS);
  const uint32_t port = ListeningPort(server);
  std::vector<std::unique_ptr<Endpoint>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<Endpoint>());
    ASSERT_EQ(clients.back()->Connect(nullptr, 0, "127.0.0.1", port), DICOM_SUCCESS);
  }
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 20; }));
  // The even-indexed clients close, which is 10 of the 20.
  for (int i = 0; i < 20; i += 2) clients[i]->Close();
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 10; }));
  // GetClient indexes 0 to 9 all give live connections, so the server's list holds no gaps once
  // clients leave.
  for (uint32_t i = 0; i < 10; ++i) EXPECT_TRUE(server.GetClient(i)->IsConnected());
}

TEST_F(Net, HostilePeers) {
  Endpoint server;
  ASSERT_EQ(server.Listen("127.0.0.1", 0, 8), DICOM_SUCCESS);
  const uint32_t port = ListeningPort(server);

  // One byte per read is reassembled and delivered once.
  RawSocket fd = RawConnect(port);
  ASSERT_NE(fd, zd_test::kNoRawSocket);
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 1; }));
  // The body holds zero bytes, and comparing std::string of length 4 checks they survive.
  const std::vector<uint8_t> pdu = Pdu(7, std::string("\0\0\2\1", 4));
  for (uint8_t byte : pdu) {
    ASSERT_EQ(RawSend(fd, &byte, 1), 1);
    // Pumping after each byte makes the endpoint see the PDU arrive in many partial reads.
    ZDicomNet::ProcessMessages(5);
  }
  ASSERT_TRUE(PumpUntil([&] { return server.accepted[0]->received.size() == 1; }));
  EXPECT_EQ(server.accepted[0]->received[0], std::string("\0\0\2\1", 4));

  // A header that claims a huge PDU: refused without allocating, aborted, dropped.
  const uint8_t huge[6] = {4, 0, 0xFF, 0xFF, 0xFF, 0xF0};
  ASSERT_EQ(RawSend(fd, huge, 6), 6);
  ASSERT_TRUE(PumpUntil([&] { return !server.accepted[0]->IsActivated(); }));
  const std::vector<std::string>& events = server.accepted[0]->events;
  // The refusal is reported to OnReceive with DICOM_ERROR_PDU_LENGTH and the PDU's type.
  EXPECT_NE(std::find(events.begin(), events.end(), "receive " + std::to_string(DICOM_ERROR_PDU_LENGTH) + " type 4"),
            events.end());
  std::string reply;
  char buf[64];
  // Reads until recv returns 0 (the server hung up) or an error. Each wait allows 2 seconds, and n
  // starts at 1 only to enter the loop.
  for (ptrdiff_t n = 1; n > 0;) {
    ASSERT_EQ(RawWaitReadable(fd, 2000), 1);
    n = RawReceive(fd, buf, sizeof buf);
    if (n > 0) reply.append(buf, static_cast<size_t>(n));
  }
  // Comparing the whole reply also shows nothing else was sent before the connection ended.
  EXPECT_EQ(reply, std::string("\x07\0\0\0\0\x04\0\0\x02\x06", 10));  // an A-ABORT, then we hung up
  RawClose(fd);

  // A peer that vanishes half way through a PDU, and one that says nothing.
  RawSocket silent = RawConnect(port);
  RawSocket quitter = RawConnect(port);
  // Three accepted endpoints in all, counting the one that was already dropped.
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 3; }));
  // Five bytes are short even of the 6-byte header.
  ASSERT_EQ(RawSend(quitter, pdu.data(), 5), 5);
  RawClose(quitter);
  // The quitter is dropped after its partial PDU, and only the silent connection remains.
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 1; }));
  EXPECT_TRUE(server.GetClient(0)->IsConnected());  // the silent one is still there
  RawClose(silent);
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 0; }));
}

TEST_F(Net, Ipv6Loopback) {
  Endpoint server, client;
  // Listening on ::1 fails where the host has no IPv6 loopback, and the test is then skipped
  // rather than failed.
  if (server.Listen("::1", 0, 4) != DICOM_SUCCESS) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(client.Connect(nullptr, 0, "::1", ListeningPort(server)), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 1 && client.IsConnected(); }));
  char address[64];
  // A null port pointer is accepted when only the address is wanted.
  ASSERT_EQ(server.accepted[0]->GetPeerInfo(address, nullptr), DICOM_SUCCESS);
  EXPECT_STREQ(address, "::1");
}

TEST_F(Net, LoopControl) {
  ZDicomNet::PostQuit();
  // A posted quit makes ProcessMessages return -1.
  EXPECT_EQ(ZDicomNet::ProcessMessages(1000), -1);
  // The quit is consumed, so the next call with a zero wait returns 0.
  EXPECT_EQ(ZDicomNet::ProcessMessages(0), 0);
  Endpoint server;
  ASSERT_EQ(server.Listen("127.0.0.1", 0, 4), DICOM_SUCCESS);
  // An incoming connection gives the loop work to signal.
  RawSocket fd = RawConnect(ListeningPort(server));
  // An outside loop learns there is work: from the event descriptor, or on
  // Windows, which has none, from the thread's message queue.
#if defined(_WIN32)
  EXPECT_EQ(ZDicomNet::GetEventFD(), -1);
  // Waits up to 2 seconds for any input on the thread's message queue.
  EXPECT_EQ(::MsgWaitForMultipleObjects(0, nullptr, FALSE, 2000, QS_ALLINPUT), WAIT_OBJECT_0);
#else
  // Without pumping, the event descriptor must become readable within 2 seconds.
  EXPECT_EQ(zd_test::RawWaitReadable(ZDicomNet::GetEventFD(), 2000), 1);
#endif
  // Pumping then handles the connection the descriptor announced.
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 1; }));
  RawClose(fd);
}

}  // namespace
