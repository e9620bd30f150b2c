// ZDicomPrintSCU: state, association, release and the wait for a response.
#include <zdicom/associate.h>
#include <zdicom/errors.h>
#include <zdicom/print.h>

#include <chrono>
#include <cstring>

#include "print/print_tables.h"
#include "print/uid_list.h"

namespace zp = zd::print;

namespace {

void CopyTitle(char (&out)[65], const char* text) {
  // The text must not be null, which ValidTitle ensures in Associate; at most 64 characters are
  // kept and the result always ends in NUL.
  std::strncpy(out, text, 64);
  out[64] = '\0';
}

// PS3.8 9.3.2: an AE title field holds 16 characters.
bool ValidTitle(const char* title) {
  if (title == nullptr) return false;
  const size_t n = std::strlen(title);
  // An empty title fails, as does one longer than ASSOCIATE_MAX_PDU_AE_TITLE.
  return n >= 1 && n <= ASSOCIATE_MAX_PDU_AE_TITLE;
}

}  // namespace

// The configuration data set and both UID lists are allocated here and freed in the destructor;
// the wait defaults to 30 seconds, and Reset runs last.
ZDicomPrintSCU::ZDicomPrintSCU(const char* temporaryFolder)
    : ZDicomNet(temporaryFolder, ZDICOMNET_SECURITY_NONE),
      printerConfiguration_(new ZDicomDS(temporaryFolder)),
      timeout_(30),
      operationDone_(false),
      operationResult_(DICOM_SUCCESS),
      calledAE_{},
      callingAE_{},
      requestedClasses_(0),
      rejectResult_(0),
      rejectSource_(0),
      rejectReason_(0),
      abortSource_(0),
      abortReason_(0),
      messageID_(1),
      colorSession_(0),
      pendingOperation_(zp::kNone),
      pendingMessageID_(0),
      lastStatus_(0),
      droppedResponses_(0),
      filmSessionUID_{},
      filmBoxUID_{},
      printJobUID_{},
      presentationLUTUID_{},
      overlayBoxUID_{},
      pullPrintRequestUID_{},
      imageBoxUIDs_(new zp::UidList),
      annotationBoxUIDs_(new zp::UidList),
      printerInfo_{},
      printJobInfo_{} {
  Reset();
}

ZDicomPrintSCU::~ZDicomPrintSCU() {
  // The endpoint closes in the base destructor; nothing of ours is reached from there.
  delete annotationBoxUIDs_;
  delete imageBoxUIDs_;
  delete printerConfiguration_;
}

// Only per-association state is cleared; timeout_, the reject and abort details, lastStatus_,
// droppedResponses_ and the pending operation survive, so reject details stay readable after the
// Reset that a rejection runs.
void ZDicomPrintSCU::Reset() {
  calledAE_[0] = '\0';
  callingAE_[0] = '\0';
  requestedClasses_ = 0;
  filmSessionUID_[0] = '\0';
  filmBoxUID_[0] = '\0';
  printJobUID_[0] = '\0';
  presentationLUTUID_[0] = '\0';
  overlayBoxUID_[0] = '\0';
  pullPrintRequestUID_[0] = '\0';
  imageBoxUIDs_->uids.clear();
  annotationBoxUIDs_->uids.clear();
  printerInfo_ = PRINTERINFO{};
  printerInfo_.structSize = sizeof(PRINTERINFO);
  printJobInfo_ = PRINTJOBINFO{};
  printJobInfo_.structSize = sizeof(PRINTJOBINFO);
  messageID_ = 1;
  colorSession_ = 0;
  printerConfiguration_->ResetDS();
}

// This is the only place operationDone_ becomes true, which ends the loop in WaitForOperation; the
// callbacks reach it as they handle answers.
void ZDicomPrintSCU::Finish(int32_t result) {
  pendingOperation_ = zp::kNone;
  operationResult_ = result;
  operationDone_ = true;
}

int ZDicomPrintSCU::WaitForOperation() {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole wait, however many times messages are pumped; a timeout of 0
  // waits with no limit, passing -1.
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_);
  while (!operationDone_) {
    int32_t waitMs = -1;
    if (timeout_ != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        // Nothing waits for this request any more: its late response is dropped.
        pendingOperation_ = zp::kNone;
        return DICOM_ERROR_PRINT_TIMEOUT;
      }
      // For example, 30 seconds with 12.5 elapsed passes 17500 ms to ProcessMessages.
      waitMs = static_cast<int32_t>(left);
    }
    if (ZDicomNet::ProcessMessages(waitMs) < 0) {  // the application's quit message
      pendingOperation_ = zp::kNone;
      return DICOM_ERROR_MEMORY;
    }
  }
  return operationResult_;
}

// Applies from the next wait on; 0 removes the limit.
void ZDicomPrintSCU::SetTimeout(uint16_t seconds) { timeout_ = seconds; }

void ZDicomPrintSCU::GetAssociateRejectInfo(uint8_t* result, uint8_t* source, uint8_t* reason) const {
  if (result != nullptr) *result = rejectResult_;
  if (source != nullptr) *source = rejectSource_;
  if (reason != nullptr) *reason = rejectReason_;
}

void ZDicomPrintSCU::GetAbortInfo(uint8_t* source, uint8_t* reason) const {
  if (source != nullptr) *source = abortSource_;
  if (reason != nullptr) *reason = abortReason_;
}

uint8_t ZDicomPrintSCU::GetPresentationContextID(uint16_t flag) const {
  // 0 stands for unavailable: not associated, no UID for the flag, no context for it, or a context
  // the SCP did not accept.
  if (!IsAssociated()) return 0;
  const char* uid = zp::ClassUid(flag);
  if (uid == nullptr) return 0;
  const uint8_t id = accepted_->FindAbstract(uid);
  if (id == 0 || accepted_->GetResult(id) != ASSOCIATE_RESULT_ACCEPTANCE) return 0;
  return id;
}

uint32_t ZDicomPrintSCU::IsClassSupported(uint16_t flag) const {
  // Returns the flag itself when it is supported, so a caller can test the result as a bit.
  return GetPresentationContextID(flag) != 0 ? flag : 0;
}

uint16_t ZDicomPrintSCU::MetaClassFlag() const {
  const bool gray = GetPresentationContextID(zp::kGrayscaleMeta) != 0;
  const bool color = GetPresentationContextID(zp::kColorMeta) != 0;
  // Color wins when it is accepted and either a color session is set or grayscale is missing; with
  // both accepted and colorSession_ 0, grayscale is used.
  if (color && (colorSession_ != 0 || !gray)) return zp::kColorMeta;
  if (gray) return zp::kGrayscaleMeta;
  if (GetPresentationContextID(zp::kReferencedColorMeta) != 0) return zp::kReferencedColorMeta;
  return 0;
}

int ZDicomPrintSCU::Associate(const char* scpAddress, uint32_t scpPort, const char* calledAE, const char* callingAE,
                              uint16_t classes) {
  return Associate(nullptr, 0, scpAddress, scpPort, calledAE, callingAE, classes);
}

int ZDicomPrintSCU::Associate(const char* localAddress, uint32_t localPort, const char* scpAddress,
                              uint32_t scpPort, const char* calledAE, const char* callingAE, uint16_t classes) {
  // Titles are checked before the link is touched, so bad input leaves any current state alone.
  if (!ValidTitle(calledAE) || !ValidTitle(callingAE)) return DICOM_ERROR_PARAMETER;
  if (IsAssociated()) return DICOM_ERROR_NET_IS_CONNECTED;
  Close();  // a link left from a release still flushing its last PDU
  Reset();
  CopyTitle(calledAE_, calledAE);
  CopyTitle(callingAE_, callingAE);
  requestedClasses_ = classes;
  // With no meta class asked for, grayscale meta is added.
  if ((classes & zp::kMetaClasses) == 0) requestedClasses_ |= zp::kGrayscaleMeta;

  operationDone_ = false;
  // This marker lets OnConnect and OnReceiveAssociateAccept act only for an association that this
  // call started.
  pendingOperation_ = zp::kAssociating;
  if (const int32_t rc = Connect(localAddress, localPort, scpAddress, scpPort); rc != DICOM_SUCCESS) {
    pendingOperation_ = zp::kNone;
    return rc;
  }
  OnStatus(1, 0);
  const int rc = WaitForOperation();
  // A rejection is kept out of this cleanup because OnReceiveAssociateReject has already closed
  // and reset.
  if (rc != DICOM_SUCCESS && rc != DICOM_ERROR_PRINT_ASSOCIATION_REJECTED) {
    // Timed out or failed half-way: nothing of this link is used again.
    if (associated_) {
      AbortAndClose(0);
    } else {
      Close();
    }
    associated_ = false;
    Reset();
  }
  return rc;
}

void ZDicomPrintSCU::OnConnect(int32_t error) {
  // Connection events outside an association attempt are ignored.
  if (pendingOperation_ != zp::kAssociating) return;
  if (error != DICOM_SUCCESS) {
    Close();
    Finish(error);
    return;
  }
  ZDicomAssociate request(true);
  request.SetVersion(1);
  int32_t rc = request.SetCalled(calledAE_);
  if (rc == DICOM_SUCCESS) rc = request.SetCalling(callingAE_);
  if (rc == DICOM_SUCCESS) rc = request.SetImplementClass(true, zp::kImplementationClass);
  if (rc == DICOM_SUCCESS) rc = request.SetImplementVersion(true, zp::kImplementationVersion);
  // Presentation context IDs are odd and advance only for requested classes: three requested
  // classes get 1, 3 and 5.
  uint8_t id = 1;
  for (const zp::PrintClass& c : zp::kPrintClasses) {
    // After a failure the remaining classes are skipped and the error reaches the check below.
    if (rc != DICOM_SUCCESS || (requestedClasses_ & c.flag) == 0) continue;
    rc = request.AddPresentation(id, ASSOCIATE_RESULT_ACCEPTANCE, c.uid);
    // Implicit VR little endian is the only transfer syntax proposed.
    if (rc == DICOM_SUCCESS) rc = request.AddTransfer(id, zp::kImplicitLittle);
    id = static_cast<uint8_t>(id + 2);
  }
  if (rc == DICOM_SUCCESS) rc = SendAssociateRequest(&request);
  if (rc != DICOM_SUCCESS) {
    Close();
    Finish(rc);
    return;
  }
  OnStatus(2, 0);
}

void ZDicomPrintSCU::OnReceiveAssociateAccept(ZDicomAssociate* /*accept*/) {
  // The accepted contexts are not read here; GetPresentationContextID looks them up in accepted_
  // later.
  if (pendingOperation_ != zp::kAssociating) return;
  OnStatus(4, 0);
  Finish(DICOM_SUCCESS);
}

void ZDicomPrintSCU::OnReceiveAssociateReject(uint8_t result, uint8_t source, uint8_t reason) {
  // These are stored for GetAssociateRejectInfo; the Reset that follows leaves them untouched.
  rejectResult_ = result;
  rejectSource_ = source;
  rejectReason_ = reason;
  OnStatus(3, 0);
  Close();
  Reset();
  if (pendingOperation_ == zp::kAssociating) Finish(DICOM_ERROR_PRINT_ASSOCIATION_REJECTED);
}

int ZDicomPrintSCU::Release() {
  // Without an association this only closes a link still open and clears state, returning success.
  if (!IsAssociated()) {
    if (IsActivated()) {
      Close();
      OnStatus(6, 0);
    }
    Reset();
    return DICOM_SUCCESS;
  }
  operationDone_ = false;
  pendingOperation_ = zp::kReleasing;
  if (const int32_t rc = SendReleaseRequest(); rc != DICOM_SUCCESS) {
    pendingOperation_ = zp::kNone;
    Close();
    Reset();
    return rc;
  }
  OnStatus(5, 0);
  // On success OnReceiveReleaseResponse has already closed and reset; otherwise that is done here.
  const int rc = WaitForOperation();
  if (rc != DICOM_SUCCESS) {
    // No answer: the link is given up all the same.
    Close();
    OnStatus(6, 0);
    Reset();
  }
  return rc;
}

void ZDicomPrintSCU::OnReceiveReleaseResponse() {
  OnStatus(7, 0);
  Close();
  OnStatus(6, 0);
  Reset();
  // The result is success also when nothing is pending; any other pending operation ends with
  // DICOM_ERROR_NET_NOT_CONNECTED.
  Finish(pendingOperation_ == zp::kReleasing || pendingOperation_ == zp::kNone ? DICOM_SUCCESS
                                                                               : DICOM_ERROR_NET_NOT_CONNECTED);
}

void ZDicomPrintSCU::OnReceiveReleaseRequest() {
  OnStatus(8, 0);
  // The SCP's own release is answered first; closing waits for the reply to be sent, or happens at
  // once if sending failed.
  if (SendReleaseResponse() == DICOM_SUCCESS) {
    OnStatus(9, 0);
    closeAfterSend_ = true;  // close once the reply is out
  } else {
    Close();
  }
  OnStatus(6, 0);
  Reset();
  // A request still waiting for its response will not get it.
  ConnectionLost(DICOM_ERROR_NET_NOT_CONNECTED);
}

void ZDicomPrintSCU::OnReceiveAbort(uint8_t source, uint8_t reason) {
  // Kept for GetAbortInfo; Reset does not clear them.
  abortSource_ = source;
  abortReason_ = reason;
  OnStatus(10, 0);
  Close();
  OnStatus(6, 0);
  Reset();
  ConnectionLost(DICOM_ERROR_NET_CONNECTION_ABORTED);
}

void ZDicomPrintSCU::OnClose(int32_t error, ZDicomNet* /*connection*/) {
  Close();
  associated_ = false;
  OnStatus(6, 0);
  Reset();
  // A clean close with no error still fails any pending request, with
  // DICOM_ERROR_NET_NOT_CONNECTED.
  ConnectionLost(error != DICOM_SUCCESS ? error : DICOM_ERROR_NET_NOT_CONNECTED);
}

void ZDicomPrintSCU::OnReceive(int32_t error, uint8_t /*pduType*/, uint8_t* /*buffer*/, uint32_t /*length*/) {
  // A PDU that cannot be read: the response it carried will never come.
  if (error != DICOM_SUCCESS) ConnectionLost(error);
}

void ZDicomPrintSCU::ConnectionLost(int32_t error) {
  // Nothing pending means nobody waits, so the error is dropped.
  if (pendingOperation_ == zp::kNone) return;
  // A release crossing the SCP's own release request still ends the association.
  Finish(pendingOperation_ == zp::kReleasing ? DICOM_SUCCESS : error);
}

// These hooks do nothing in this class.
void ZDicomPrintSCU::OnStatus(uint16_t, uint16_t) {}
void ZDicomPrintSCU::OnPrinterReport(uint16_t, PRINTERREPORTINFO*) {}
void ZDicomPrintSCU::OnPrintJobReport(const char*, uint16_t, PRINTJOBREPORTINFO*) {}
