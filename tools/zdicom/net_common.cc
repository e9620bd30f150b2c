/*
 * Gives the network commands their shared peer options, a message pump with a deadline, and
 * Association, an endpoint subclass that opens, releases and aborts an association as the
 * requesting side. Association's callbacks set the flags linked_, answered_ and released_ or
 * record a failure text. Open and Wait pump messages until the flag they need or a failure
 * appears, or the peer's timeout runs out. Only the first failure is kept, and ReportFailure
 * prints it with the peer's host and port.
 */
#include "tools/zdicom/net_common.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/zdicom/command.h"

namespace zdtool {

bool ParsePort(const char* text, uint32_t* port, bool allowZero) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // The first character must be a digit, which refuses "", "-1" and " 80" that strtoul alone would
  // accept. "8080x" fails on *end and "70000" on the range check.
  if (*text < '0' || *text > '9' || *end != '\0' || value > 65535 || (value == 0 && !allowZero)) return false;
  *port = static_cast<uint32_t>(value);
  return true;
}

int ParsePeer(std::span<char*> args, PeerOptions* peer, std::vector<char*>* rest,
              std::span<const std::string_view> valueOptions) {
  std::vector<char*> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // TLS and ISCL options are tried first. -2 means the argument is not theirs, -1 means it was
    // taken, and any other value is an exit code returned at once.
    if (const int rc = ParseTlsOption(args, &i, &peer->tls); rc != -2) {
      if (rc >= 0) return rc;
    } else if (const int rc2 = ParseIsclOption(args, &i, &peer->iscl); rc2 != -2) {
      if (rc2 >= 0) return rc2;
    } else if (a == "--aet" || a == "--call" || a == "--timeout") {
      if (i + 1 == args.size()) return ReportUsage(std::string(a) + " needs a value");
      const std::string value = args[++i];
      if (a == "--timeout") {
        // Leading digits count and the rest is ignored, so "30s" gives 30, while "abc" gives 0 and
        // is refused.
        const long seconds = std::strtol(value.c_str(), nullptr, 10);
        if (seconds <= 0 || seconds > 86400) return ReportUsage("--timeout needs a number of seconds");
        // The limit is 86400 s, so at most 86,400,000 ms, which fits in an int.
        peer->timeoutMs = static_cast<int>(seconds * 1000);
      } else if (value.empty() || value.size() > 16) {
        return ReportUsage(std::string(a) + " needs an AE title of 1 to 16 characters");
      } else {
        (a == "--aet" ? peer->aet : peer->call) = value;
      }
    } else if (std::find(valueOptions.begin(), valueOptions.end(), a) != valueOptions.end()) {
      // A command's own value-taking options pass to rest together with their value, so that value
      // is never taken as HOST or PORT.
      rest->push_back(args[i]);
      if (i + 1 < args.size()) rest->push_back(args[++i]);
    } else if (positional.size() < 2 && (a.empty() || a[0] != '-')) {
      positional.push_back(args[i]);
    } else {
      rest->push_back(args[i]);
    }
  }
  if (positional.size() < 2) return ReportUsage("needs HOST and PORT");
  peer->host = positional[0];
  if (!ParsePort(positional[1], &peer->port)) return ReportUsage(std::string("bad port '") + positional[1] + "'");
  if (peer->iscl.enabled && peer->tls.enabled) return ReportUsage("--iscl and --tls exclude each other");
  // TLS options are completed last, after the check that ISCL and TLS are not both given.
  return FinishTlsOptions(&peer->tls, false);
}

// Waits in slices of at most 200 ms, so done is checked again at least that often. Returns true as
// soon as done holds, even when it already holds on entry, and false once the deadline passes.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ZDicomNet::ProcessMessages(static_cast<int32_t>(std::min<int64_t>(left.count(), 200)));
  }
  return true;
}

std::string ErrorText(int32_t code) {
  // Codes are narrowed to 16 bits before the error name and text are looked up.
  const auto c = static_cast<uint16_t>(code);
  const char* name = ZDicomGetErrorName(c);
  return std::string(name != nullptr ? name : "error") + ": " + ZDicomGetErrorText(c);
}

namespace {

// PS3.8 9.3.4: why a peer rejected an association.
std::string RejectText(uint8_t result, uint8_t source, uint8_t reason) {
  // For example, source 1 with reason 7 gives "called AE title not recognized". Result 2 is
  // reported as transient and any other result as permanent.
  const char* why = "no reason given";
  if (source == 1 && reason == 2) why = "application context name not supported";
  if (source == 1 && reason == 3) why = "calling AE title not recognized";
  if (source == 1 && reason == 7) why = "called AE title not recognized";
  if (source == 2 && reason == 2) why = "protocol version not supported";
  if (source == 3 && reason == 1) why = "temporary congestion";
  if (source == 3 && reason == 2) why = "local limit exceeded";
  return std::string("association rejected (") + (result == 2 ? "transient" : "permanent") + "): " + why;
}

}  // namespace

// Starts without security; Open switches to TLS or ISCL when the options ask for it.
Association::Association() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}

// An endpoint still active when the object is destroyed is closed, for example after an early
// return.
Association::~Association() {
  if (IsActivated()) Close();
}

// Keeps the first failure only; later calls leave it unchanged.
void Association::Fail(const std::string& what) {
  if (failure_.empty()) failure_ = what;
}

// Always returns 1, so callers can return the result as their exit code.
int Association::ReportFailure() const {
  std::fprintf(stderr, "zdicom: %s:%u: %s\n", peer_.host.c_str(), peer_.port,
               failure_.empty() ? "failed" : failure_.c_str());
  return 1;
}

bool Association::Open(const PeerOptions& peer, ZDicomAssociate* request) {
  // Copied first, because Wait reads peer_.timeoutMs and ReportFailure reads the host and port.
  peer_ = peer;
  const std::string failure = peer.tls.enabled    ? SetUpTls(*this, peer.tls, false)
                              : peer.iscl.enabled ? SetUpIscl(*this, peer.iscl, peer.aet)
                                                  : std::string();
  // TLS takes precedence over ISCL here; ParsePeer already refuses both being given together.
  if (!failure.empty()) {
    Fail(failure);
    return false;
  }
  const int32_t rc = Connect(nullptr, 0, peer.host.c_str(), peer.port);
  if (rc != DICOM_SUCCESS) {
    Fail("cannot connect: " + ErrorText(rc));
    return false;
  }
  // linked_ is set by OnConnect. A connect error there records a failure instead, which also ends
  // the wait.
  if (!Wait([&] { return linked_; })) return false;
  request->SetCalled(peer.call.c_str());
  request->SetCalling(peer.aet.c_str());
  request->SetMaxLength(true, kReceiveMaxLength);
  request->SetImplementClass(true, kImplementationClass);
  request->SetImplementVersion(true, kImplementationVersion);
  const int32_t sent = SendAssociateRequest(request);
  if (sent != DICOM_SUCCESS) {
    Fail("cannot send the association request: " + ErrorText(sent));
    return false;
  }
  // Ends when OnReceiveAssociateAccept sets answered_. A reject or an abort ends the wait with its
  // failure recorded.
  return Wait([&] { return answered_; });
}

bool Association::Wait(const std::function<bool()>& done) {
  // Any recorded failure ends the wait, including one recorded before the call, and the result is
  // false whenever a failure is on record. A timeout of 30000 ms gives "no answer within 30 s".
  const bool ok = PumpUntil([&] { return done() || !failure_.empty(); }, peer_.timeoutMs);
  if (!ok) Fail("no answer within " + std::to_string(peer_.timeoutMs / 1000) + " s");
  return failure_.empty();
}

void Association::Release() {
  if (!IsActivated()) return;
  // A release is sent only on an established association; the endpoint is closed either way.
  if (IsAssociated() && SendReleaseRequest() == DICOM_SUCCESS) {
    // A peer that closes instead of answering is fine too.
    PumpUntil([&] { return released_ || !IsConnected(); }, peer_.timeoutMs);
  }
  Close();
}

void Association::Abort() {
  if (!IsActivated()) return;
  if (IsConnected()) {
    SendAbort(0, 0);  // source 0: the service user
    // Waits at most 2 s for the abort to leave the send queue, or for the link to drop, before
    // closing.
    PumpUntil([&] { return GetQueueSend() == 0 || !IsConnected(); }, 2000);
  }
  Close();
}

// Returns the ID of the first accepted context for abstractSyntax whose first transfer syntax is
// in syntaxes; an empty list accepts any syntax. Returns 0 when no context matches.
uint8_t Association::AcceptedContext(const char* abstractSyntax, std::span<const char* const> syntaxes) {
  ZDicomAssociate* accept = GetAssociate();
  for (uint32_t i = 0; i < accept->GetPresentationCount(); ++i) {
    const uint8_t id = accept->GetPresentation(i);
    const char* abstract = accept->GetAbstract(id);
    if (accept->GetResult(id) != ASSOCIATE_RESULT_ACCEPTANCE || abstract == nullptr ||
        std::strcmp(abstract, abstractSyntax) != 0) {
      continue;
    }
    const char* syntax = accept->GetTransfer(id, 0);
    if (syntaxes.empty()) return id;
    for (const char* s : syntaxes) {
      if (syntax != nullptr && std::strcmp(syntax, s) == 0) return id;
    }
  }
  return 0;
}

void Association::OnConnect(int32_t error) {
  if (error != 0) {
    Fail("cannot connect: " + ErrorText(error));
  } else {
    linked_ = true;
  }
}

void Association::OnClose(int32_t error, ZDicomNet*) {
  // After a release response the close is expected, so it is not recorded as a failure.
  if (released_) return;
  Fail(error != 0 ? "connection lost: " + ErrorText(error) : "the peer closed the connection");
}

void Association::OnReceive(int32_t error, uint8_t, uint8_t*, uint32_t) {
  // Codes in the TLS alert range get their own wording; an error of 0 is not a failure.
  if (error >= DICOM_ERROR_TLS_ALERT_UNEXPECTED_MESSAGE && error <= DICOM_ERROR_TLS_ALERT_NO_RENEGOTIATION) {
    Fail("TLS alert: " + ErrorText(error));
  } else if (error != 0) {
    Fail("bad data from the peer: " + ErrorText(error));
  }
}

int32_t Association::OnSecureLinkReady(int32_t error) {
  // The endpoint closes a failed link itself.
  if (error != 0) Fail(std::string(GetSecureMode() == ZDICOMNET_SECURITY_ISCL ? "ISCL" : "TLS") +
                       " handshake failed: " + ErrorText(error));
  return 0;
}

int32_t Association::OnPrivateKeyPassword(char* buffer, int32_t size, int32_t) {
  return CopyPassword(peer_.tls, buffer, size);
}

void Association::OnReceiveAssociateAccept(ZDicomAssociate*) { answered_ = true; }

void Association::OnReceiveAssociateReject(uint8_t result, uint8_t source, uint8_t reason) {
  Fail(RejectText(result, source, reason));
}

void Association::OnReceiveReleaseResponse() { released_ = true; }

void Association::OnReceiveAbort(uint8_t source, uint8_t reason) {
  // Source 2 is named the service provider, and every other source is reported as the peer.
  Fail("association aborted by the " + std::string(source == 2 ? "service provider" : "peer") + " (reason " +
       std::to_string(reason) + ")");
}

}  // namespace zdtool
