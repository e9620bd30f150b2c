// ZDicomNet: DIMSE messages. Each Send… builds a command set, sends it and
// its data set; a complete received message becomes the notification of its
// command field.
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Command set elements (PS3.7 E.1).
constexpr uint32_t kAffectedClass = 0x00000002, kRequestedClass = 0x00000003, kCommandField = 0x00000100,
                   kMessageId = 0x00000110, kRespondedTo = 0x00000120, kMoveDestination = 0x00000600,
                   kPriority = 0x00000700, kStatus = 0x00000900, kAffectedInstance = 0x00001000,
                   kRequestedInstance = 0x00001001, kEventType = 0x00001002, kAttributeList = 0x00001005,
                   kActionType = 0x00001008, kRemaining = 0x00001020, kCompleted = 0x00001021,
                   kFailed = 0x00001022, kWarning = 0x00001023, kMoveOriginator = 0x00001030,
                   kMoveOriginatorId = 0x00001031;

// Writes one unsigned-short value under the tag at the top level of the set, with no parent
// element. Every Send… call uses it for message ids, priority, status, event or action types and
// the sub-operation counts.
void SetUs(ZDicomDS* ds, uint32_t tag, uint16_t value) { ds->FindSetValue(nullptr, tag, &value, 1, 1); }

// A text element, or no element at all for a null text.
void SetText(ZDicomDS* ds, uint32_t tag, const char* text) {
  // The lookup comes first so one search serves both branches. A null text deletes the element,
  // and a non-null text reuses it. All Send… calls write into the same sendCommand_ set, so a null
  // argument removes the element if the set still holds one from an earlier message.
  DICOMELEMENT* e = ds->FindFirstElement(nullptr, tag, true);
  if (text == nullptr) {
    if (e != nullptr) ds->DeleteElement(e);
    return;
  }
  // An absent element is inserted empty with zero length, and the string is set on it afterwards.
  // If the insert fails and returns null, the text is skipped and the command goes out without
  // that element.
  if (e == nullptr) e = ds->InsertElement(nullptr, false, tag, 0, false, 0);
  if (e != nullptr) ds->SetStringValue(e, text, 1);
}

// Values read back from a received command; missing ones read as 0 or "".
struct Command {
  // Each numeric field starts at 0. ReadCommand fills every field whatever the command is, and
  // ReceiveData then picks only the fields that the command field calls for.
  uint16_t field = 0, messageId = 0, respondedTo = 0, priority = 0, status = 0, moveOriginatorId = 0,
           eventType = 0, actionType = 0, remaining = 0, completed = 0, failed = 0, warning = 0;
  // The texts are owned by the Command, so the c_str() pointers that ReceiveData hands to the
  // handlers stay valid until the Command goes out of scope at the end of ReceiveData.
  std::string affectedClass, requestedClass, affectedInstance, requestedInstance, destination, moveOriginator;
  std::vector<uint32_t> attributes;
};

// v starts at 0 and the call's result is ignored. That is how a missing element ends up reading as
// 0.
uint16_t Us(ZDicomDS* ds, uint32_t tag) {
  uint16_t v = 0;
  ds->FindGetValue(nullptr, tag, &v, 0, 1, 1);
  return v;
}

// Returns an empty string for a missing, zero-length or undefined-length element. At most 64 bytes
// are read. strlen cuts the text at the first NUL, such as the pad byte of an odd-length UID: a
// 6-byte "1.2.3" plus NUL becomes 5 characters. Leading and trailing spaces are then trimmed, so "
// AE1  " yields "AE1".
std::string Text(ZDicomDS* ds, uint32_t tag) {
  DICOMELEMENT* e = ds->FindFirstElement(nullptr, tag, true);
  if (e == nullptr || e->length == 0 || e->length == UNDEFINED_LENGTH) return std::string();
  std::string raw(std::min<uint32_t>(e->length, 64), '\0');  // UIDs and AE titles, 64 at most
  if (!ds->GetBinaryValue(e, raw.data(), 0, static_cast<uint32_t>(raw.size()))) return std::string();
  raw.resize(std::strlen(raw.c_str()));
  const size_t first = raw.find_first_not_of(' ');
  // An all-space or empty value returns here. This also protects the substr below, which needs a
  // valid first index.
  if (first == std::string::npos) return std::string();
  // Since a non-space character exists, find_last_not_of cannot return npos. For "  AE1  ", first
  // is 2 and last is 4, so the length is 3.
  return raw.substr(first, raw.find_last_not_of(' ') - first + 1);
}

// All elements are read once, up front, into a value copy. Later handlers then see the command as
// it arrived, even if they change the command set or reuse it.
Command ReadCommand(ZDicomDS* ds) {
  Command c;
  c.field = Us(ds, kCommandField);
  c.messageId = Us(ds, kMessageId);
  c.respondedTo = Us(ds, kRespondedTo);
  c.priority = Us(ds, kPriority);
  c.status = Us(ds, kStatus);
  c.moveOriginatorId = Us(ds, kMoveOriginatorId);
  c.eventType = Us(ds, kEventType);
  c.actionType = Us(ds, kActionType);
  c.remaining = Us(ds, kRemaining);
  c.completed = Us(ds, kCompleted);
  c.failed = Us(ds, kFailed);
  c.warning = Us(ds, kWarning);
  c.affectedClass = Text(ds, kAffectedClass);
  c.requestedClass = Text(ds, kRequestedClass);
  c.affectedInstance = Text(ds, kAffectedInstance);
  c.requestedInstance = Text(ds, kRequestedInstance);
  c.destination = Text(ds, kMoveDestination);
  c.moveOriginator = Text(ds, kMoveOriginator);
  // The attribute identifier list is optional and is read only when present. Its value count sizes
  // the vector before the values are copied out. FreeValue is called on the element after the
  // copy.
  if (DICOMELEMENT* list = ds->FindFirstElement(nullptr, kAttributeList, true)) {
    const uint32_t count = ds->GetCountValue(list);
    // A present but empty list leaves attributes empty. ReceiveData then passes nullptr and 0 to
    // the N-GET handler.
    if (count > 0) {
      c.attributes.resize(count);
      ds->FindGetValue(nullptr, kAttributeList, c.attributes.data(), 0, count, 2);
    }
    ds->FreeValue(list);
  }
  return c;
}

}  // namespace

// Masking with 0x7FFF clears the response bit, so 0x8001 (C-STORE response) goes to InitCS as
// 0x0001, and request=false marks it as a response. Requests store the id as Message ID, and
// responses store it as Message ID Being Responded To. The single shared sendCommand_ is returned,
// so each command must be fully built and sent before the next Send… call starts.
ZDicomDS* ZDicomNet::StartCommand(uint16_t field, bool request, uint16_t messageId) {
  sendCommand_->InitCS(static_cast<uint16_t>(field & 0x7FFF), request);
  SetUs(sendCommand_, request ? kMessageId : kRespondedTo, messageId);
  return sendCommand_;
}

// Builds a C-STORE request and sends it with the data set. The move originator fields describe a
// store made on behalf of a C-MOVE.
int32_t ZDicomNet::SendCStoreRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                     const char* affectedInstance, uint16_t priority, const char* moveOriginator,
                                     uint16_t moveOriginatorId, ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x0001, true, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  SetUs(c, kPriority, priority);
  SetText(c, kMoveOriginator, moveOriginator);
  // The originator id is written only when an originator AE title is given. Otherwise its element
  // is removed, so the pair is always present or absent together.
  if (moveOriginator != nullptr) {
    SetUs(c, kMoveOriginatorId, moveOriginatorId);
  } else {
    c->DeleteElement(c->FindFirstElement(nullptr, kMoveOriginatorId, true));
  }
  return SendData(id, c, dataSet);
}

// A C-STORE response carries only the status; no data set follows it.
int32_t ZDicomNet::SendCStoreResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                      const char* affectedInstance, uint16_t status) {
  ZDicomDS* c = StartCommand(0x8001, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  SetUs(c, kStatus, status);
  return SendData(id, c, nullptr);
}

// C-FIND request: the identifier set with the query keys goes as the data set.
int32_t ZDicomNet::SendCFindRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                                    ZDicomDS* identifier) {
  ZDicomDS* c = StartCommand(0x0020, true, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetUs(c, kPriority, priority);
  return SendData(id, c, identifier);
}

// Each C-FIND match returns with its own identifier and a pending status. The final response may
// pass a null identifier.
int32_t ZDicomNet::SendCFindResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                                     ZDicomDS* identifier) {
  ZDicomDS* c = StartCommand(0x8020, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetUs(c, kStatus, status);
  return SendData(id, c, identifier);
}

// C-GET request: the matched instances come back over this same association as C-STORE
// sub-operations.
int32_t ZDicomNet::SendCGetRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                                   ZDicomDS* identifier) {
  ZDicomDS* c = StartCommand(0x0010, true, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetUs(c, kPriority, priority);
  return SendData(id, c, identifier);
}

namespace {

// Writes the status and the four sub-operation counters that C-GET and C-MOVE responses share. For
// example, 10 instances with 3 done, 1 failed and 0 warnings give remaining 6, completed 3, failed
// 1 and warning 0.
void SetCounts(ZDicomDS* c, uint16_t status, uint16_t remaining, uint16_t completed, uint16_t failed,
               uint16_t warning) {
  SetUs(c, kStatus, status);
  SetUs(c, kRemaining, remaining);
  SetUs(c, kCompleted, completed);
  SetUs(c, kFailed, failed);
  SetUs(c, kWarning, warning);
}

}  // namespace

int32_t ZDicomNet::SendCGetResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                                    uint16_t remaining, uint16_t completed, uint16_t failed, uint16_t warning,
                                    ZDicomDS* identifier) {
  ZDicomDS* c = StartCommand(0x8010, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetCounts(c, status, remaining, completed, failed, warning);
  return SendData(id, c, identifier);
}

// A C-MOVE request also names the destination AE title that should receive the C-STORE
// sub-operations.
int32_t ZDicomNet::SendCMoveRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                                    const char* destination, ZDicomDS* identifier) {
  ZDicomDS* c = StartCommand(0x0021, true, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetUs(c, kPriority, priority);
  SetText(c, kMoveDestination, destination);
  return SendData(id, c, identifier);
}

int32_t ZDicomNet::SendCMoveResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                                     uint16_t remaining, uint16_t completed, uint16_t failed, uint16_t warning,
                                     ZDicomDS* identifier) {
  ZDicomDS* c = StartCommand(0x8021, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetCounts(c, status, remaining, completed, failed, warning);
  return SendData(id, c, identifier);
}

// C-CANCEL skips StartCommand. It is a request, yet it carries Message ID Being Responded To,
// naming the operation to cancel. StartCommand would put a request's id under Message ID instead.
int32_t ZDicomNet::SendCCancelRequest(uint8_t id, uint16_t messageIdBeingRespondedTo) {
  sendCommand_->InitCS(0x0FFF, true);
  SetUs(sendCommand_, kRespondedTo, messageIdBeingRespondedTo);
  return SendData(id, sendCommand_, nullptr);
}

int32_t ZDicomNet::SendCEchoRequest(uint8_t id, uint16_t messageId, const char* affectedClass) {
  ZDicomDS* c = StartCommand(0x0030, true, messageId);
  SetText(c, kAffectedClass, affectedClass);
  return SendData(id, c, nullptr);
}

int32_t ZDicomNet::SendCEchoResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status) {
  ZDicomDS* c = StartCommand(0x8030, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetUs(c, kStatus, status);
  return SendData(id, c, nullptr);
}

// N-EVENT-REPORT uses field 0x0100; its response echoes the event type.
int32_t ZDicomNet::SendNReportRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                      const char* affectedInstance, uint16_t eventType, ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x0100, true, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  SetUs(c, kEventType, eventType);
  return SendData(id, c, dataSet);
}

int32_t ZDicomNet::SendNReportResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                       const char* affectedInstance, uint16_t status, uint16_t eventType,
                                       ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x8100, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  SetUs(c, kStatus, status);
  SetUs(c, kEventType, eventType);
  return SendData(id, c, dataSet);
}

// N-GET request: the optional list names the attributes wanted, one tag per entry.
int32_t ZDicomNet::SendNGetRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                   const char* requestedInstance, const uint32_t* attributes, uint32_t count) {
  ZDicomDS* c = StartCommand(0x0110, true, messageId);
  SetText(c, kRequestedClass, requestedClass);
  SetText(c, kRequestedInstance, requestedInstance);
  DICOMELEMENT* list = c->FindFirstElement(nullptr, kAttributeList, true);
  // A zero count or a null array deletes any list left in the shared command set, so no empty
  // attribute list is ever sent.
  if (count > 0 && attributes != nullptr) {
    c->FindSetValue(nullptr, kAttributeList, attributes, count, 2);
  } else if (list != nullptr) {
    c->DeleteElement(list);  // no list, no element
  }
  return SendData(id, c, nullptr);
}

int32_t ZDicomNet::SendNGetResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                    const char* affectedInstance, uint16_t status, ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x8110, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  SetUs(c, kStatus, status);
  return SendData(id, c, dataSet);
}

int32_t ZDicomNet::SendNSetRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                   const char* requestedInstance, ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x0120, true, messageId);
  SetText(c, kRequestedClass, requestedClass);
  SetText(c, kRequestedInstance, requestedInstance);
  return SendData(id, c, dataSet);
}

int32_t ZDicomNet::SendNSetResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                    const char* affectedInstance, uint16_t status, ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x8120, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  SetUs(c, kStatus, status);
  return SendData(id, c, dataSet);
}

// N-ACTION sends the action type along with an optional data set of action arguments.
int32_t ZDicomNet::SendNActionRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                      const char* requestedInstance, uint16_t actionType, ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x0130, true, messageId);
  SetText(c, kRequestedClass, requestedClass);
  SetText(c, kRequestedInstance, requestedInstance);
  SetUs(c, kActionType, actionType);
  return SendData(id, c, dataSet);
}

int32_t ZDicomNet::SendNActionResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                       const char* affectedInstance, uint16_t status, uint16_t actionType,
                                       ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x8130, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  SetUs(c, kStatus, status);
  SetUs(c, kActionType, actionType);
  return SendData(id, c, dataSet);
}

// For N-CREATE, a null affectedInstance omits the element and leaves the SOP instance UID to the
// receiver.
int32_t ZDicomNet::SendNCreateRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                      const char* affectedInstance, ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x0140, true, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  return SendData(id, c, dataSet);
}

int32_t ZDicomNet::SendNCreateResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                       const char* affectedInstance, uint16_t status, ZDicomDS* dataSet) {
  ZDicomDS* c = StartCommand(0x8140, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  SetUs(c, kStatus, status);
  return SendData(id, c, dataSet);
}

int32_t ZDicomNet::SendNDeleteRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                      const char* requestedInstance) {
  ZDicomDS* c = StartCommand(0x0150, true, messageId);
  SetText(c, kRequestedClass, requestedClass);
  SetText(c, kRequestedInstance, requestedInstance);
  return SendData(id, c, nullptr);
}

int32_t ZDicomNet::SendNDeleteResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                       const char* affectedInstance, uint16_t status) {
  ZDicomDS* c = StartCommand(0x8150, false, messageId);
  SetText(c, kAffectedClass, affectedClass);
  SetText(c, kAffectedInstance, affectedInstance);
  SetUs(c, kStatus, status);
  return SendData(id, c, nullptr);
}

// The command is parsed and the window handle saved before OnReceiveData runs, because that
// handler may close the connection. The saved handle is then the only safe way to tell whether
// dispatch should go on.
void ZDicomNet::ReceiveData(uint8_t id, ZDicomDS* command, ZDicomDS* dataSet) {
  const uint32_t window = window_;
  const Command c = ReadCommand(command);
  OnReceiveData(id, command, dataSet);
  // IsWindowAlive is static and takes the saved handle, so this check reads no member of the
  // object. A closed connection stops here, and no command-specific notification follows.
  if (!IsWindowAlive(window)) return;
  const char* ac = c.affectedClass.c_str();
  const char* rc = c.requestedClass.c_str();
  const char* ai = c.affectedInstance.c_str();
  const char* ri = c.requestedInstance.c_str();
  // Requests pass messageId, and responses pass respondedTo so the caller can match them to its
  // own requests. Missing strings arrive as "", never as null.
  switch (c.field) {
    case 0x0001: OnReceiveCStoreRequest(id, c.messageId, ac, ai, c.priority, c.moveOriginator.c_str(), c.moveOriginatorId, dataSet); break;
    case 0x8001: OnReceiveCStoreResponse(id, c.respondedTo, ac, ai, c.status); break;
    case 0x0020: OnReceiveCFindRequest(id, c.messageId, ac, c.priority, dataSet); break;
    case 0x8020: OnReceiveCFindResponse(id, c.respondedTo, ac, c.status, dataSet); break;
    case 0x0010: OnReceiveCGetRequest(id, c.messageId, ac, c.priority, dataSet); break;
    case 0x8010: OnReceiveCGetResponse(id, c.respondedTo, ac, c.status, c.remaining, c.completed, c.failed, c.warning, dataSet); break;
    case 0x0021: OnReceiveCMoveRequest(id, c.messageId, ac, c.priority, c.destination.c_str(), dataSet); break;
    case 0x8021: OnReceiveCMoveResponse(id, c.respondedTo, ac, c.status, c.remaining, c.completed, c.failed, c.warning, dataSet); break;
    // C-CANCEL carries no class; it only names the message id being cancelled.
    case 0x0FFF: OnReceiveCCancelRequest(id, c.respondedTo); break;
    case 0x0030: OnReceiveCEchoRequest(id, c.messageId, ac); break;
    case 0x8030: OnReceiveCEchoResponse(id, c.respondedTo, ac, c.status); break;
    case 0x0100: OnReceiveNReportRequest(id, c.messageId, ac, ai, c.eventType, dataSet); break;
    case 0x8100: OnReceiveNReportResponse(id, c.respondedTo, ac, ai, c.status, c.eventType, dataSet); break;
    // The N-GET attribute list is passed as nullptr with a count of 0 when empty, never as a
    // pointer to zero elements.
    case 0x0110: OnReceiveNGetRequest(id, c.messageId, rc, ri, c.attributes.empty() ? nullptr : c.attributes.data(), static_cast<uint32_t>(c.attributes.size())); break;
    case 0x8110: OnReceiveNGetResponse(id, c.respondedTo, ac, ai, c.status, dataSet); break;
    case 0x0120: OnReceiveNSetRequest(id, c.messageId, rc, ri, dataSet); break;
    case 0x8120: OnReceiveNSetResponse(id, c.respondedTo, ac, ai, c.status, dataSet); break;
    case 0x0130: OnReceiveNActionRequest(id, c.messageId, rc, ri, c.actionType, dataSet); break;
    case 0x8130: OnReceiveNActionResponse(id, c.respondedTo, ac, ai, c.status, c.actionType, dataSet); break;
    case 0x0140: OnReceiveNCreateRequest(id, c.messageId, ac, ai, dataSet); break;
    case 0x8140: OnReceiveNCreateResponse(id, c.respondedTo, ac, ai, c.status, dataSet); break;
    case 0x0150: OnReceiveNDeleteRequest(id, c.messageId, rc, ri); break;
    case 0x8150: OnReceiveNDeleteResponse(id, c.respondedTo, ac, ai, c.status); break;
    // Any command field not listed above, including one that was missing and read as 0, goes to
    // OnReceiveUnknown with the raw sets.
    default: OnReceiveUnknown(id, command, dataSet); break;
  }
}
