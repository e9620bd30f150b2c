// ZDicomNet: start-up, endpoints, connecting, listening, accepting, closing.
#include <zdicom/associate.h>
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>

#include "network/net_state.h"
#include "platform/event_loop.h"
#include "platform/sockets.h"

namespace zp = zd::platform;

namespace {

std::atomic<bool> g_started{false};
std::mutex g_startLock;

bool Started() { return g_started.load(std::memory_order_acquire); }

}  // namespace

bool zd::net::NetStarted() { return Started(); }

int32_t ZDicomNet::StartUp() {
  std::lock_guard<std::mutex> guard(g_startLock);
  if (Started()) return DICOM_SUCCESS;
  const uint16_t rc = zp::StartSockets();
  if (rc != DICOM_SUCCESS) return rc;
  g_started.store(true, std::memory_order_release);
  return DICOM_SUCCESS;
}

void ZDicomNet::ShutDown() {
  std::lock_guard<std::mutex> guard(g_startLock);
  if (!Started()) return;
  g_started.store(false, std::memory_order_release);
  zp::StopSockets();
}

int32_t ZDicomNet::GetError(uint32_t socketError) { return zp::MapSocketError(static_cast<int>(socketError)); }

int32_t ZDicomNet::ProcessMessages(int32_t timeoutMs) { return zp::ProcessMessages(timeoutMs); }
void ZDicomNet::PostQuit() { zp::PostQuit(); }
int32_t ZDicomNet::GetEventFD() { return zp::GetEventFD(); }

ZDicomNet::ZDicomNet(const char* temporaryFolder, uint32_t securityMode)
    : ZDicomNet(temporaryFolder, securityMode, 0u) {
  Initialize(temporaryFolder, securityMode, nullptr);
}

ZDicomNet::ZDicomNet(const char* temporaryFolder, uint32_t securityMode, uint32_t /*unused*/)
    : connected_(false),
      associated_(false),
      requested_(new ZDicomAssociate(true)),
      accepted_(new ZDicomAssociate(false)),
      sendCommand_(new ZDicomDS(temporaryFolder)),
      receiveCommand_(new ZDicomDS(temporaryFolder)),
      receiveData_(new ZDicomDS(temporaryFolder)),
      window_(0),
      folder_{},
      securityMode_(ZDICOMNET_SECURITY_NONE),
      callbacks_{},
      callbacksExt_{},
      state_(new zd::detail::NetState),
      debugMode_(0),
      closeAfterSend_(false),
      weRequested_(false) {
  (void)securityMode;
}

int32_t ZDicomNet::Initialize(const char* temporaryFolder, uint32_t securityMode, const void* tlsOptions) {
  folder_[0] = '\0';
  if (temporaryFolder != nullptr && std::strlen(temporaryFolder) < sizeof folder_) {
    std::strcpy(folder_, temporaryFolder);
  }
  // The message streams open when the first message needs them: an idle
  // connection holds no files.
  callbacks_ = DICOMNETCALLBACK{};
  securityMode_ = securityMode == ZDICOMNET_SECURITY_TLS || securityMode == ZDICOMNET_SECURITY_ISCL
                      ? securityMode
                      : ZDICOMNET_SECURITY_NONE;
  state_->iscl.reset();
  state_->bridge.reset();
  if (securityMode_ == ZDICOMNET_SECURITY_ISCL) {
    state_->bridge = std::make_unique<zd::detail::IsclBridge>(this);
    state_->iscl = std::make_unique<zd::net::iscl::IsclLink>(*state_->bridge);
  }
  // An endpoint asked for TLS stays in TLS mode even when its context could
  // not be made: it then refuses to connect rather than talk in the clear.
  if (securityMode_ == ZDICOMNET_SECURITY_TLS) return InitializeTls(tlsOptions);
  return DICOM_SUCCESS;
}

ZDicomNet::~ZDicomNet() {
  CloseForced(1);
  // The received sets may still read from the receive streams (a command
  // waiting for its data set): they go before the streams do.
  delete receiveData_;
  delete receiveCommand_;
  state_->dataStream.Close(true);
  state_->commandStream.Close(true);
  delete state_;
  delete sendCommand_;
  delete accepted_;
  delete requested_;
}

int32_t ZDicomNet::OpenEndpoint(const char* host, uint32_t port, int family, bool setOptions, intptr_t* socketOut) {
  zp::SocketAddress local;
  uint16_t rc = zp::ResolveAddress(host, static_cast<uint16_t>(port), static_cast<zp::Family>(family), true, &local);
  if (rc != DICOM_SUCCESS) return rc;
  const zp::SocketHandle fd = zp::OpenTcpSocket(local.family);
  if (fd == zp::kNoSocket) return zp::MapSocketError(zp::LastSocketError());
  if (setOptions && zp::SetSocketOption(fd, zp::SocketOption::kKeepAlive, 0) != DICOM_SUCCESS) {
    zp::CloseSocket(fd);
    return DICOM_ERROR_NET_SOCKOPT;
  }
  // Requests and responses are small PDUs that wait for each other: without
  // this, each round trip waits for the peer's delayed acknowledgement.
  if (setOptions) zp::SetSocketOption(fd, zp::SocketOption::kNoDelay, 1);
  // A client that names no local address or port binds nothing: connect
  // picks both, and a bind to port 0 would search the ephemeral ports one by
  // one past every connection still in TIME_WAIT.
  const bool anyLocal = (host == nullptr || *host == '\0') && port == 0;
  if (!(setOptions && anyLocal)) {
    if (setOptions && port == 0) zp::SetSocketOption(fd, zp::SocketOption::kBindAddressNoPort, 1);
    rc = zp::BindSocket(fd, local);
    if (rc != DICOM_SUCCESS) {
      zp::CloseSocket(fd);
      return rc;
    }
  }
  window_ = zp::CreateWindow(&ZDicomNet::WindowProcedure, 0);
  if (window_ == 0) {
    zp::CloseSocket(fd);
    return DICOM_ERROR_MEMORY;
  }
  zp::SetSlot(window_, zd::net::kSlotSocket, zp::SlotFromSocket(fd));
  zp::SetSlot(window_, zd::net::kSlotServer, 0);
  zp::SetSlot(window_, zd::net::kSlotObject, reinterpret_cast<intptr_t>(this));
  *socketOut = zp::SlotFromSocket(fd);
  return DICOM_SUCCESS;
}

int32_t ZDicomNet::Connect(const char* localHost, uint32_t localPort, const char* peerHost, uint32_t peerPort) {
  if (!Started()) return DICOM_ERROR_NET_NOT_INITIALISED;
  if (zp::WindowExists(window_)) return DICOM_ERROR_NET_IS_CONNECTED;
  if (TlsMode() && !state_->tls) return DICOM_ERROR_NET_SECURE_LINK;
  connected_ = false;
  // The peer decides the address family; an empty local host binds to any
  // address of it, and an empty peer is this host.
  zp::SocketAddress peer;
  uint16_t rc = zp::ResolveAddress(peerHost, static_cast<uint16_t>(peerPort), zp::Family::kAny, false, &peer);
  if (rc != DICOM_SUCCESS) return rc;
  intptr_t fd = -1;
  rc = static_cast<uint16_t>(OpenEndpoint(localHost, localPort, static_cast<int>(peer.family), true, &fd));
  if (rc != DICOM_SUCCESS) return rc;
  zp::SelectSocketEvents(fd, window_,
                         zp::kEventRead | zp::kEventWrite | zp::kEventConnect | zp::kEventClose);
  zp::SocketConnecting(fd);
  rc = zp::ConnectSocket(zp::SocketFromSlot(fd), peer);
  if (rc != DICOM_SUCCESS) {
    zp::DestroyWindow(window_);
    window_ = 0;
    return rc;
  }
  return DICOM_SUCCESS;
}

int32_t ZDicomNet::Listen(const char* host, uint32_t port, int32_t backlog) {
  if (!Started()) return DICOM_ERROR_NET_NOT_INITIALISED;
  if (zp::WindowExists(window_)) return DICOM_ERROR_NET_IS_CONNECTED;
  intptr_t fd = -1;
  int32_t rc = OpenEndpoint(host, port, static_cast<int>(zp::Family::kAny), false, &fd);
  if (rc != DICOM_SUCCESS) return rc;
  rc = zp::ListenSocket(zp::SocketFromSlot(fd), backlog);
  if (rc != DICOM_SUCCESS) {
    zp::DestroyWindow(window_);
    window_ = 0;
    return rc;
  }
  connected_ = true;
  zp::SelectSocketEvents(fd, window_, zp::kEventAccept | zp::kEventConnect | zp::kEventClose);
  return DICOM_SUCCESS;
}

int32_t ZDicomNet::Accept(ZDicomNet* client) {
  if (!Started()) return DICOM_ERROR_NET_NOT_INITIALISED;
  if (client == nullptr) return DICOM_ERROR_PARAMETER;
  if (zp::WindowExists(client->window_) || !zp::WindowExists(window_)) return DICOM_ERROR_NET_NOT_CONNECTED;
  const intptr_t listener = zp::GetSlot(window_, zd::net::kSlotSocket);
  uint16_t error = 0;
  const zp::SocketHandle fd = zp::AcceptSocket(zp::SocketFromSlot(listener), &error);
  if (fd == zp::kNoSocket) return error;
  // The client's window is a child of ours: our clients are our children.
  client->window_ = zp::CreateWindow(&ZDicomNet::WindowProcedure, window_);
  if (client->window_ == 0) {
    zp::CloseSocket(fd);
    return DICOM_ERROR_MEMORY;
  }
  zp::SetSocketOption(fd, zp::SocketOption::kNoDelay, 1);
  zp::SetSlot(client->window_, zd::net::kSlotSocket, zp::SlotFromSocket(fd));
  zp::SetSlot(client->window_, zd::net::kSlotServer, window_);
  zp::SetSlot(client->window_, zd::net::kSlotObject, reinterpret_cast<intptr_t>(client));
  client->connected_ = true;
  if (client->TlsMode()) {
    // The server handshake starts at once; the socket events continue it.
    client->state_->session.reset();
    const int32_t rc = client->StartTls(zp::SlotFromSocket(fd), true);
    if (rc != DICOM_SUCCESS) {
      client->Close();
      return DICOM_ERROR_NET_TLS_HANDSHAKE;
    }
  }
  zp::SelectSocketEvents(zp::SlotFromSocket(fd), client->window_, zp::kEventRead | zp::kEventWrite | zp::kEventClose);
  // The accepting side of a secure link leads: it checks the line first.
  if (client->IsclMode() && client->StartIscl(true) != DICOM_SUCCESS) {
    client->CloseNow();
    return DICOM_ERROR_NET_SECURE_LINK;
  }
  // Data that arrived with the connection is read at once.
  zp::PostMessage(client->window_, zp::kSocketMessage, zp::SlotFromSocket(fd), zp::kEventRead);
  return DICOM_SUCCESS;
}

int32_t ZDicomNet::Close() {
  // A secure link says goodbye first: the peer's answer closes it.
  if (IsclMode()) return CloseForced(0);
  if (state_->session) {
    // Our close_notify, if the socket takes it now; the peer's is not awaited.
    if (state_->secure && zp::WindowExists(window_)) state_->session->Shutdown();
    state_->SecureLinkDown();
    state_->session.reset();
  }
  if (zp::WindowExists(window_)) {
    const intptr_t fd = zp::GetSlot(window_, zd::net::kSlotSocket);
    if (fd != -1) zp::CloseSocket(zp::SocketFromSlot(fd));
    zp::SetSlot(window_, zd::net::kSlotSocket, -1);
    zp::SetSlot(window_, zd::net::kSlotObject, 0);
    zp::DestroyWindow(window_);
  }
  window_ = 0;
  connected_ = false;
  associated_ = false;
  return DICOM_SUCCESS;
}

int32_t ZDicomNet::CloseForced(uint32_t immediate) {
  if (!IsclMode()) return Close();
  if (immediate != 0 || !state_->iscl || !state_->iscl->IsEstablished() || !IsActivated()) {
    CloseNow();
    return DICOM_SUCCESS;
  }
  const int32_t rc = state_->iscl->QueueDisconnect();
  if (rc != DICOM_SUCCESS) {
    CloseNow();
    return rc;
  }
  zp::PostMessage(window_, zp::kSocketMessage, zp::GetSlot(window_, zd::net::kSlotSocket), 0xDC00);
  return DICOM_SUCCESS;
}

bool ZDicomNet::IsActivated() const {
  return zp::WindowExists(window_) && zp::GetSlot(window_, zd::net::kSlotSocket) != -1;
}
bool ZDicomNet::IsConnected() const { return IsActivated() && connected_; }
bool ZDicomNet::IsAssociated() const { return IsConnected() && associated_; }

uint32_t ZDicomNet::GetQueueSend() const {
  return static_cast<uint32_t>(zp::GetSlot(window_, zd::net::kSlotQueuedBytes));
}

ZDicomNet* ZDicomNet::GetServer() const {
  const auto server = static_cast<uint32_t>(zp::GetSlot(window_, zd::net::kSlotServer));
  return server == 0 ? nullptr : reinterpret_cast<ZDicomNet*>(zp::GetSlot(server, zd::net::kSlotObject));
}

uint32_t ZDicomNet::GetClientCount() const {
  uint32_t count = 0;
  for (uint32_t child : zp::GetChildWindows(window_)) count += zp::GetSlot(child, zd::net::kSlotObject) != 0;
  return count;
}

ZDicomNet* ZDicomNet::GetClient(uint32_t index) const {
  for (uint32_t child : zp::GetChildWindows(window_)) {
    auto* client = reinterpret_cast<ZDicomNet*>(zp::GetSlot(child, zd::net::kSlotObject));
    if (client == nullptr) continue;
    if (index-- == 0) return client;
  }
  return nullptr;
}

namespace {

int32_t AddressInfo(uint32_t window, bool peer, char* address, uint32_t* port) {
  if (!Started()) return DICOM_ERROR_NET_NOT_INITIALISED;
  const intptr_t fd = zp::WindowExists(window) ? zp::GetSlot(window, zd::net::kSlotSocket) : -1;
  if (fd == -1) return DICOM_ERROR_NET_NOT_CONNECTED;
  std::string text;
  uint16_t p = 0;
  const zp::SocketHandle socket = zp::SocketFromSlot(fd);
  const uint16_t rc = peer ? zp::PeerAddress(socket, &text, &p) : zp::LocalAddress(socket, &text, &p);
  if (rc != DICOM_SUCCESS) return rc;
  if (address != nullptr) std::strcpy(address, text.c_str());  // callers give 46 bytes (IPv6 text)
  if (port != nullptr) *port = p;
  return DICOM_SUCCESS;
}

}  // namespace

int32_t ZDicomNet::GetHostInfo(char* address, uint32_t* port) const { return AddressInfo(window_, false, address, port); }
int32_t ZDicomNet::GetPeerInfo(char* address, uint32_t* port) const { return AddressInfo(window_, true, address, port); }

void ZDicomNet::SetCallback(const DICOMNETCALLBACK* callbacks) {
  if (callbacks != nullptr) callbacks_ = *callbacks;
}

void ZDicomNet::SetCallbackExt(const DICOMNETCALLBACKEXT* callbacks) {
  if (callbacks == nullptr) return;
  // A smaller record copies fewer fields.
  const size_t size = std::min<size_t>(callbacks->structSize, sizeof callbacksExt_);
  std::memcpy(&callbacksExt_, callbacks, size);
}

ZDicomAssociate* ZDicomNet::GetAssociate() { return accepted_; }

bool ZDicomNet::IsWindowAlive(uint32_t window) { return zp::WindowExists(window); }
