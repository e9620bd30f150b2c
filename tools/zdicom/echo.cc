// zdicom echo: is a peer there and does it speak DICOM? One C-ECHO with the
// Verification SOP class over a fresh association.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/net_common.h"

namespace zdtool {
namespace {

class EchoClient : public Association {
 public:
  // Only the response to message 1 sets these fields. Wait polls answered, and status then holds
  // the peer's status word.
  bool answered = false;
  uint16_t status = 0;

 protected:
  void OnReceiveCEchoResponse(uint8_t, uint16_t messageId, const char*, uint16_t value) override {
    // RunEcho sends its only C-ECHO as message 1, so a response with any other id is ignored and
    // leaves answered false.
    if (messageId != 1) return;
    answered = true;
    status = value;
  }
};

}  // namespace

int RunEcho(std::span<char*> args) {
  PeerOptions peer;
  std::vector<char*> rest;
  // A non-negative code from ParsePeer ends the command with that exit code; a negative one means
  // the peer options were read and the command goes on.
  if (const int rc = ParsePeer(args, &peer, &rest); rc >= 0) return rc;
  if (!rest.empty()) return ReportUsage(std::string("unexpected argument ") + rest[0]);
  if (const int32_t rc = ZDicomNet::StartUp(); rc != DICOM_SUCCESS) {
    return ReportError("network start-up", static_cast<uint16_t>(rc));
  }

  int result = 1;
  {
    EchoClient scu;
    ZDicomAssociate request(true);
    request.AddPresentation(1, ASSOCIATE_RESULT_ACCEPTANCE, kVerificationClass);
    request.AddTransfer(1, kImplicitLittle);
    if (!scu.Open(peer, &request)) {
      scu.ReportFailure();
    } else if (scu.AcceptedContext(kVerificationClass) == 0) {
      std::fprintf(stderr, "zdicom: %s:%u: the peer refused the Verification SOP class\n", peer.host.c_str(),
                   peer.port);
      scu.Release();
    } else if (const int32_t rc = scu.SendCEchoRequest(scu.AcceptedContext(kVerificationClass), 1,
                                                       kVerificationClass);
               rc != DICOM_SUCCESS) {
      std::fprintf(stderr, "zdicom: %s:%u: cannot send C-ECHO: %s\n", peer.host.c_str(), peer.port,
                   ErrorText(rc).c_str());
      // A failed send or a missing answer aborts the association. Only a peer that answered, or
      // that refused the class inside an open association, is released.
      scu.Abort();
    } else if (!scu.Wait([&] { return scu.answered; })) {
      scu.ReportFailure();
      scu.Abort();
    } else {
      scu.Release();
      if (scu.status == 0x0000) {
        std::printf("%s:%u: C-ECHO succeeded\n", peer.host.c_str(), peer.port);
        result = 0;
      } else {
        std::fprintf(stderr, "zdicom: %s:%u: C-ECHO answered with status 0x%04X\n", peer.host.c_str(), peer.port,
                     scu.status);
      }
    }
  }
  ZDicomNet::ShutDown();
  return result;
}

}  // namespace zdtool
