// What the tool's network commands share: peer options, bounded waiting on
// the event loop, and a client endpoint that opens and releases one
// association.
//
//   PeerOptions peer;
//   if (int rc = ParsePeer(args, &peer, &rest); rc >= 0) return rc;
//   Association scu;
//   ZDicomAssociate request(true);   // contexts filled by the command
//   if (!scu.Open(peer, &request)) return 1;
//   ...
//   scu.Release();
#ifndef ZDICOM_TOOL_NET_COMMON_H
#define ZDICOM_TOOL_NET_COMMON_H

#include <zdicom/zdicom.h>
#include <zdicom/zdicom.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zdicom/iscl_options.h"
#include "tools/zdicom/tls_options.h"

namespace zdtool {

// Our implementation class UID (a UUID-derived 2.25 UID) and version name,
// announced in associations and written into stored files' meta groups.
inline constexpr const char* kImplementationClass = "2.25.235974448948169848578612795354399056390";
inline constexpr const char* kImplementationVersion = "ZDICOM_" ZDICOM_VERSION_STRING;
inline constexpr const char* kVerificationClass = "1.2.840.10008.1.1";
inline constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
inline constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
inline constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
// The largest P-DATA-TF we take; larger ones let peers send fewer PDUs.
inline constexpr uint32_t kReceiveMaxLength = 262144;

struct PeerOptions {
  std::string host;
  uint32_t port = 0;
  std::string aet = "ZDICOM";    // our title (calling)
  std::string call = "ANY-SCP";  // the peer's title (called)
  int timeoutMs = 30000;         // bound of each wait for the peer
  TlsOptions tls;
  IsclOptions iscl;
};

// A TCP port, 1 to 65535 (0 too when allowZero); false for anything else.
bool ParsePort(const char* text, uint32_t* port, bool allowZero = false);

// Takes HOST PORT and --aet, --call, --timeout, --iscl and the TLS options out of `args`; the other
// arguments go to `rest` in order, each of `valueOptions` with the value
// after it. Returns -1 when the caller should go on, else the exit code of
// a usage error already reported.
int ParsePeer(std::span<char*> args, PeerOptions* peer, std::vector<char*>* rest,
              std::span<const std::string_view> valueOptions = {});

// Pumps this thread's event loop until `done` or `timeoutMs` passed.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

// A client endpoint for one association. Commands subclass it for the
// responses they wait for; every failure is kept as one line of text.
class Association : public ZDicomNet {
 public:
  Association();
  ~Association() override;
  // Connects, proposes `request` and waits for the answer. False with
  // Failure() set when the connection, the association or the wait failed.
  bool Open(const PeerOptions& peer, ZDicomAssociate* request);
  // Waits until `done`, the association ended or the peer's time ran out;
  // false (with Failure()) unless `done` became true.
  bool Wait(const std::function<bool()>& done);
  // Releases the association (bounded wait for the reply) and closes.
  void Release();
  // Aborts and closes, for errors after which nothing more can be sent.
  void Abort();
  const std::string& Failure() const { return failure_; }
  // The accepted context for an abstract syntax and, when given, one of
  // these transfer syntaxes; 0 when there is none.
  uint8_t AcceptedContext(const char* abstractSyntax, std::span<const char* const> syntaxes = {});
  // Prints "zdicom: HOST:PORT: <failure>" and returns 1.
  int ReportFailure() const;

 protected:
  void Fail(const std::string& what);
  void OnConnect(int32_t error) override;
  void OnClose(int32_t error, ZDicomNet* connection) override;
  void OnReceive(int32_t error, uint8_t pduType, uint8_t* buffer, uint32_t length) override;
  void OnReceiveAssociateAccept(ZDicomAssociate* accept) override;
  void OnReceiveAssociateReject(uint8_t result, uint8_t source, uint8_t reason) override;
  void OnReceiveReleaseResponse() override;
  void OnReceiveAbort(uint8_t source, uint8_t reason) override;
  int32_t OnSecureLinkReady(int32_t error) override;
  int32_t OnPrivateKeyPassword(char* buffer, int32_t size, int32_t flag) override;

 private:
  PeerOptions peer_;
  std::string failure_;
  bool linked_ = false;    // the connection is up
  bool answered_ = false;  // the association was accepted
  bool released_ = false;
};

// Text of an error code: "NAME: message".
std::string ErrorText(int32_t code);

}  // namespace zdtool

#endif
