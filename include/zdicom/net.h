// zdicom/net.h: ZDicomNet, one DICOM network endpoint.
//
// An endpoint is a listening server, a connection a server accepted, or a
// client that connects out. Its sockets are non-blocking and report to a
// hidden window of the thread that connected, listened or accepted, so all
// notifications run on that thread, from its message loop:
//
//   ZDicomNet::StartUp();
//   MyServer server(nullptr, ZDICOMNET_SECURITY_NONE);   // overrides OnAccept, ...
//   server.Listen(nullptr, 11112, 16);
//   while (running) ZDicomNet::ProcessMessages(100);
//   ZDicomNet::ShutDown();
//
// Applications override the virtual On… notifications; flat callers install
// a table of callbacks instead (SetCallback).
#ifndef ZDICOM_NET_H
#define ZDICOM_NET_H

#include <zdicom/dataset.h>
#include <zdicom/types.h>
#include <stddef.h>

#define ZDICOMNET_SECURITY_NONE 0xABCD0000u
#define ZDICOMNET_SECURITY_ISCL 0xABCD0001u
#define ZDICOMNET_SECURITY_TLS 0xABCD0002u

// Every callback gets the endpoint first and the table's user data last.
#ifdef __cplusplus
extern "C" {
#endif
typedef void(ZAPI* DICOMNET_ONCONNECT)(ZDicomNet*, int32_t error, void* user);
typedef void(ZAPI* DICOMNET_ONACCEPT)(ZDicomNet*, int32_t error, void* user);
typedef void(ZAPI* DICOMNET_ONCLOSE)(ZDicomNet*, int32_t error, ZDicomNet* connection, void* user);
typedef void(ZAPI* DICOMNET_ONRECEIVE)(ZDicomNet*, int32_t error, uint8_t pduType, uint8_t* buffer, uint32_t length,
                                       void* user);
typedef void(ZAPI* DICOMNET_ONSEND)(ZDicomNet*, int32_t error, uint8_t pduType, uint32_t length, void* user);
typedef void(ZAPI* DICOMNET_ONASSOCIATE)(ZDicomNet*, ZDicomAssociate*, void* user);
typedef void(ZAPI* DICOMNET_ONREJECT)(ZDicomNet*, uint8_t result, uint8_t source, uint8_t reason, void* user);
typedef void(ZAPI* DICOMNET_ONDATA)(ZDicomNet*, uint8_t id, ZDicomDS* command, ZDicomDS* dataSet, void* user);
typedef void(ZAPI* DICOMNET_ONRELEASE)(ZDicomNet*, void* user);
typedef void(ZAPI* DICOMNET_ONABORT)(ZDicomNet*, uint8_t source, uint8_t reason, void* user);
typedef void(ZAPI* DICOMNET_ONCSTORERQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                        const char* affectedInstance, uint16_t priority, const char* moveOriginator,
                                        uint16_t moveOriginatorId, ZDicomDS* dataSet, void* user);
typedef void(ZAPI* DICOMNET_ONCSTORERSP)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                         const char* affectedInstance, uint16_t status, void* user);
typedef void(ZAPI* DICOMNET_ONCFINDRQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                       uint16_t priority, ZDicomDS* identifier, void* user);
typedef void(ZAPI* DICOMNET_ONCFINDRSP)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                        uint16_t status, ZDicomDS* identifier, void* user);
typedef void(ZAPI* DICOMNET_ONCGETRSP)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                       uint16_t status, uint16_t remaining, uint16_t completed, uint16_t failed,
                                       uint16_t warning, ZDicomDS* identifier, void* user);
typedef void(ZAPI* DICOMNET_ONCMOVERQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                       uint16_t priority, const char* destination, ZDicomDS* identifier, void* user);
typedef void(ZAPI* DICOMNET_ONCCANCELRQ)(ZDicomNet*, uint8_t id, uint16_t messageIdBeingRespondedTo, void* user);
typedef void(ZAPI* DICOMNET_ONCECHORQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                       void* user);
typedef void(ZAPI* DICOMNET_ONCECHORSP)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                        uint16_t status, void* user);
typedef void(ZAPI* DICOMNET_ONNEVENTRQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                        const char* affectedInstance, uint16_t eventType, ZDicomDS* dataSet,
                                        void* user);
typedef void(ZAPI* DICOMNET_ONNEVENTRSP)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                         const char* affectedInstance, uint16_t status, uint16_t eventType,
                                         ZDicomDS* dataSet, void* user);
typedef void(ZAPI* DICOMNET_ONNGETRQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* requestedClass,
                                      const char* requestedInstance, const uint32_t* attributes, uint32_t count,
                                      void* user);
typedef void(ZAPI* DICOMNET_ONNRSP)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                    const char* affectedInstance, uint16_t status, ZDicomDS* dataSet, void* user);
typedef void(ZAPI* DICOMNET_ONNSETRQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* requestedClass,
                                      const char* requestedInstance, ZDicomDS* dataSet, void* user);
typedef void(ZAPI* DICOMNET_ONNACTIONRQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* requestedClass,
                                         const char* requestedInstance, uint16_t actionType, ZDicomDS* dataSet,
                                         void* user);
typedef void(ZAPI* DICOMNET_ONNACTIONRSP)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                          const char* affectedInstance, uint16_t status, uint16_t actionType,
                                          ZDicomDS* dataSet, void* user);
typedef void(ZAPI* DICOMNET_ONNCREATERQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                         const char* affectedInstance, ZDicomDS* dataSet, void* user);
typedef void(ZAPI* DICOMNET_ONNDELETERQ)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* requestedClass,
                                         const char* requestedInstance, void* user);
typedef void(ZAPI* DICOMNET_ONNDELETERSP)(ZDicomNet*, uint8_t id, uint16_t messageId, const char* affectedClass,
                                          const char* affectedInstance, uint16_t status, void* user);
typedef int32_t(ZAPI* DICOMNET_GETCHALLENGEISCL)(ZDicomNet*, uint64_t* challenge, uint64_t key, void* user);
typedef int32_t(ZAPI* DICOMNET_INTERNALAUTHISCL)(ZDicomNet*, uint64_t challenge, uint64_t* answer, uint64_t key,
                                                 void* user);
typedef int32_t(ZAPI* DICOMNET_EXTERNALAUTHISCL)(ZDicomNet*, uint64_t challenge, uint64_t answer, uint64_t key,
                                                 void* user);
typedef void(ZAPI* DICOMNET_ONSECURELINKREADY)(ZDicomNet*, int32_t error, void* user);
typedef void(ZAPI* DICOMNET_ONNONSECURESENDISCL)(ZDicomNet*, int32_t error, uint8_t firstByte, uint32_t length,
                                                 void* user);
typedef void(ZAPI* DICOMNET_ONNONSECURERECEIVEDISCL)(ZDicomNet*, int32_t error, uint8_t* data, uint32_t length,
                                                     void* user);
typedef void(ZAPI* DICOMNET_ONRECEIVEDISCLPACKET)(ZDicomNet*, int32_t error, uint8_t* packet, uint32_t length,
                                                  void* user);
typedef int32_t(ZAPI* DICOMNET_PRIVATEKEYPASSWORD)(ZDicomNet*, char* buffer, int32_t size, int32_t flag, void* user);
#ifdef __cplusplus
}
#endif

// The flat interface's notifications, in table order (entry 36 is the user data).
typedef struct DICOMNETCALLBACK {
  DICOMNET_ONCONNECT OnConnect;
  DICOMNET_ONACCEPT OnAccept;
  DICOMNET_ONCLOSE OnClose;
  DICOMNET_ONRECEIVE OnReceive;
  DICOMNET_ONSEND OnSend;
  DICOMNET_ONASSOCIATE OnReceiveAssociateRequest;
  DICOMNET_ONASSOCIATE OnReceiveAssociateAccept;
  DICOMNET_ONREJECT OnReceiveAssociateReject;
  DICOMNET_ONDATA OnReceiveData;
  DICOMNET_ONRELEASE OnReceiveReleaseRequest;
  DICOMNET_ONRELEASE OnReceiveReleaseResponse;
  DICOMNET_ONABORT OnReceiveAbort;
  DICOMNET_ONCSTORERQ OnReceiveCStoreRequest;
  DICOMNET_ONCSTORERSP OnReceiveCStoreResponse;
  DICOMNET_ONCFINDRQ OnReceiveCFindRequest;
  DICOMNET_ONCFINDRSP OnReceiveCFindResponse;
  DICOMNET_ONCFINDRQ OnReceiveCGetRequest;
  DICOMNET_ONCGETRSP OnReceiveCGetResponse;
  DICOMNET_ONCMOVERQ OnReceiveCMoveRequest;
  DICOMNET_ONCGETRSP OnReceiveCMoveResponse;
  DICOMNET_ONCCANCELRQ OnReceiveCCancelRequest;
  DICOMNET_ONCECHORQ OnReceiveCEchoRequest;
  DICOMNET_ONCECHORSP OnReceiveCEchoResponse;
  DICOMNET_ONNEVENTRQ OnReceiveNReportRequest;
  DICOMNET_ONNEVENTRSP OnReceiveNReportResponse;
  DICOMNET_ONNGETRQ OnReceiveNGetRequest;
  DICOMNET_ONNRSP OnReceiveNGetResponse;
  DICOMNET_ONNSETRQ OnReceiveNSetRequest;
  DICOMNET_ONNRSP OnReceiveNSetResponse;
  DICOMNET_ONNACTIONRQ OnReceiveNActionRequest;
  DICOMNET_ONNACTIONRSP OnReceiveNActionResponse;
  DICOMNET_ONNCREATERQ OnReceiveNCreateRequest;
  DICOMNET_ONNRSP OnReceiveNCreateResponse;
  DICOMNET_ONNDELETERQ OnReceiveNDeleteRequest;
  DICOMNET_ONNDELETERSP OnReceiveNDeleteResponse;
  DICOMNET_ONDATA OnReceiveUnknown;
  void* userData;
  DICOMNET_GETCHALLENGEISCL GetChallengeISCL;
  DICOMNET_INTERNALAUTHISCL InternalAuthenticateISCL;
  DICOMNET_EXTERNALAUTHISCL ExternalAuthenticateISCL;
  DICOMNET_ONSECURELINKREADY OnSecureLinkReady;
  DICOMNET_ONNONSECURESENDISCL OnNonSecureSendISCL;
  DICOMNET_ONNONSECURERECEIVEDISCL OnNonSecureReceivedISCL;
  DICOMNET_ONRECEIVEDISCLPACKET OnReceivedISCLPacket;
} DICOMNETCALLBACK;

typedef struct DICOMNETCALLBACKEXT {
  uint32_t structSize;  // sizeof(DICOMNETCALLBACKEXT); a smaller size copies fewer fields
  DICOMNET_PRIVATEKEYPASSWORD OnPrivateKeyPassword;
  void* userData;
} DICOMNETCALLBACKEXT;

typedef struct DICOMNETDEBUGINFOONSEND {
  uint32_t structSize;
  int32_t error;
  uint8_t pduType;
  uint32_t length;
  uint8_t* pdu;
} DICOMNETDEBUGINFOONSEND;

#ifdef __cplusplus

namespace zd::detail {
struct NetState;
struct IsclBridge;
}
namespace zd::net {
struct QueueNode;
}

class ZDICOM_EXPORT ZDicomNet {
 public:
  // Once per process before any endpoint is used; a second call does
  // nothing, and one ShutDown ends it. 0 or an error code.
  static int32_t StartUp();
  static void ShutDown();
  // Maps a socket errno to a library code (DICOM_ERROR_NET_…).
  static int32_t GetError(uint32_t socketError);

  // The event loop of the calling thread: dispatches what is pending,
  // waiting at most timeoutMs (-1: until something happens) for the first
  // event. Returns the number of messages dispatched, or -1 after PostQuit.
  static int32_t ProcessMessages(int32_t timeoutMs);
  static void PostQuit();
  // Readable while this thread's loop has work: for an application's own poll.
  static int32_t GetEventFD();

  ZDicomNet(const char* temporaryFolder, uint32_t securityMode);
  // Does not initialise: the caller runs Initialize and sees its error.
  ZDicomNet(const char* temporaryFolder, uint32_t securityMode, uint32_t unused);
  int32_t Initialize(const char* temporaryFolder, uint32_t securityMode, const void* tlsOptions);

  int32_t Connect(const char* localHost, uint32_t localPort, const char* peerHost, uint32_t peerPort);
  int32_t Listen(const char* host, uint32_t port, int32_t backlog);
  int32_t Accept(ZDicomNet* client);
  // Closes at once; no OnClose is raised.
  int32_t Close();
  int32_t CloseForced(uint32_t immediate);

  bool IsActivated() const;
  bool IsConnected() const;
  bool IsAssociated() const;
  uint32_t GetQueueSend() const;
  ZDicomNet* GetServer() const;
  uint32_t GetClientCount() const;
  ZDicomNet* GetClient(uint32_t index) const;
  // Address as text ("127.0.0.1", "::1") and port; each output optional.
  int32_t GetHostInfo(char* address, uint32_t* port) const;
  int32_t GetPeerInfo(char* address, uint32_t* port) const;
  void SetCallback(const DICOMNETCALLBACK* callbacks);
  void SetCallbackExt(const DICOMNETCALLBACKEXT* callbacks);
  ZDicomAssociate* GetAssociate();
  uint32_t GetSecureMode() const { return securityMode_; }

  // Queues one encoded PDU; it goes out from the loop. 0 or an error code.
  int32_t Send(const uint8_t* pdu, uint32_t length);

  // --- association and data PDUs (each queues its PDU and returns 0 or an error)
  int32_t SendAssociateRequest(ZDicomAssociate* request);
  int32_t SendAssociateAccept(ZDicomAssociate* accept);
  int32_t SendAssociateReject(uint8_t result, uint8_t source, uint8_t reason);
  // A command and, when given, its data set on one presentation context.
  int32_t SendData(uint8_t id, ZDicomDS* command, ZDicomDS* dataSet);
  int32_t SendReleaseRequest();
  int32_t SendReleaseResponse();
  int32_t SendAbort(uint8_t source, uint8_t reason);
  // Nonzero: completed sends are reported through OnSendExt. Returns the previous value.
  uint32_t SetDebugMode(uint32_t value);

  // --- DIMSE messages (null texts leave their elements out)
  int32_t SendCStoreRequest(uint8_t id, uint16_t messageId, const char* affectedClass, const char* affectedInstance,
                            uint16_t priority, const char* moveOriginator, uint16_t moveOriginatorId,
                            ZDicomDS* dataSet);
  int32_t SendCStoreResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                             const char* affectedInstance, uint16_t status);
  int32_t SendCFindRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                           ZDicomDS* identifier);
  int32_t SendCFindResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                            ZDicomDS* identifier);
  int32_t SendCGetRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                          ZDicomDS* identifier);
  int32_t SendCGetResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                           uint16_t remaining, uint16_t completed, uint16_t failed, uint16_t warning,
                           ZDicomDS* identifier);
  int32_t SendCMoveRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                           const char* destination, ZDicomDS* identifier);
  int32_t SendCMoveResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                            uint16_t remaining, uint16_t completed, uint16_t failed, uint16_t warning,
                            ZDicomDS* identifier);
  int32_t SendCCancelRequest(uint8_t id, uint16_t messageIdBeingRespondedTo);
  int32_t SendCEchoRequest(uint8_t id, uint16_t messageId, const char* affectedClass);
  int32_t SendCEchoResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status);
  int32_t SendNReportRequest(uint8_t id, uint16_t messageId, const char* affectedClass, const char* affectedInstance,
                             uint16_t eventType, ZDicomDS* dataSet);
  int32_t SendNReportResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                              const char* affectedInstance, uint16_t status, uint16_t eventType, ZDicomDS* dataSet);
  int32_t SendNGetRequest(uint8_t id, uint16_t messageId, const char* requestedClass, const char* requestedInstance,
                          const uint32_t* attributes, uint32_t count);
  int32_t SendNGetResponse(uint8_t id, uint16_t messageId, const char* affectedClass, const char* affectedInstance,
                           uint16_t status, ZDicomDS* dataSet);
  int32_t SendNSetRequest(uint8_t id, uint16_t messageId, const char* requestedClass, const char* requestedInstance,
                          ZDicomDS* dataSet);
  int32_t SendNSetResponse(uint8_t id, uint16_t messageId, const char* affectedClass, const char* affectedInstance,
                           uint16_t status, ZDicomDS* dataSet);
  int32_t SendNActionRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                             const char* requestedInstance, uint16_t actionType, ZDicomDS* dataSet);
  int32_t SendNActionResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                              const char* affectedInstance, uint16_t status, uint16_t actionType, ZDicomDS* dataSet);
  int32_t SendNCreateRequest(uint8_t id, uint16_t messageId, const char* affectedClass, const char* affectedInstance,
                             ZDicomDS* dataSet);
  int32_t SendNCreateResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                              const char* affectedInstance, uint16_t status, ZDicomDS* dataSet);
  int32_t SendNDeleteRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                             const char* requestedInstance);
  int32_t SendNDeleteResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                              const char* affectedInstance, uint16_t status);

  // --- TLS (endpoints initialised in ZDICOMNET_SECURITY_TLS mode; every
  // call gives DICOM_ERROR_NET_SECURITY_MODE on other endpoints). A server
  // gives each accepted endpoint its certificate before Accept.
  int32_t SetClientCertificateTLS(const char* certificateFile, uint32_t fileType, const char* keyFile);
  int32_t SetServerCertificateTLS(const char* certificateFile, uint32_t fileType, const char* keyFile);
  // Z_CIPHERSUITE_... of the current session.
  uint32_t GetCiphersuiteTLS() const;
  // The application's cipher-suite list, entries 0 to 14.
  uint32_t GetCipherFromIndexTLS(uint32_t index) const;
  int32_t SetCipherToIndexTLS(uint32_t index, uint32_t suite);
  uint32_t GetEncryptionAlgorithmTLS(uint32_t suite) const;
  uint32_t GetEncryptKeyLengthTLS(uint32_t suite) const;
  uint32_t GetAuthenticationAlgorithmTLS(uint32_t suite) const;
  uint32_t GetIntegrityAlgorithmTLS(uint32_t suite) const;
  uint32_t GetKeyExchangeAlgorithmTLS(uint32_t suite) const;
  uint32_t GetMutualAuthKeyLengthTLS(uint32_t suite) const;
  // TLS_STATUS_... of the connection.
  uint32_t GetTLSStatus() const;
  void SetTLSStatus(uint32_t status);
  bool GetIsSecureConnected() const;
  void SetIsSecureConnected(bool secure);
  // The TLS library's error code behind the last failure, once; 0 when none.
  uint32_t GetErrorSecure();
  // The TLS library's context (SSL_CTX*), null when there is none.
  void* GetCTX() const;
  // Defaults for the next Initialize in TLS mode; each returns the value set.
  uint32_t CTXSetOptions(uint32_t options);
  uint32_t SetSLLMethodType(uint32_t type);

  // --- ISCL (endpoints initialised in ZDICOMNET_SECURITY_ISCL mode; every
  // call gives DICOM_ERROR_NET_SECURITY_MODE on other endpoints). Keys are
  // 64-bit DES keys, indexes 1 to 8 (16 for encryption: a random session
  // key per message). Both sides need the same keys.
  int32_t SetMaxCommBlockLengthISCL(uint32_t length);
  uint32_t GetCommBlockLengthISCL() const;
  int32_t SetMaxMessageLengthISCL(uint32_t length);
  int32_t SetMutualAuthAlgISCL(uint32_t algorithm);
  int32_t SetDefaultEncryptionISCL(uint32_t algorithm);
  int32_t SetDefaultSigningISCL(uint32_t algorithm);
  uint32_t GetPeerEncryptionISCL() const;
  uint32_t GetPeerMACISCL() const;
  uint32_t GetPeerRequestedMessageLengthISCL() const;
  int32_t SetAuthDataISCL(const uint8_t* data, uint32_t length);
  int32_t GetPeerAuthDataISCL(uint8_t* buffer, uint32_t* length) const;
  int32_t SetMutualAuthKeyISCL(uint32_t index, uint64_t key);
  int32_t SetIndexForMutualAuthISCL(uint32_t index);
  int32_t SetEncryptKeyISCL(uint32_t index, uint64_t key);
  int32_t SetIndexForEncryptISCL(uint32_t index);
  uint32_t GetIndexForEncryptISCL() const;
  uint32_t GetIndexForMutualAuthISCL() const;
  uint32_t GetStatusISCL() const;
  bool IsISCLQueueEmpty() const;
  // Clear data beside the DICOM traffic (through mode).
  int32_t SendNonSecureISCL(const uint8_t* data, uint32_t length);

  // Runs bytes that arrived from the peer through reassembly and dispatch,
  // as a socket read would (for tests and fuzzing without a socket).
  void ConsumeReceived(const uint8_t* data, uint32_t length);

  // --- virtual table: the order is part of the interface
  virtual int32_t OnSecureLinkReady(int32_t error);
  virtual int32_t SetVerifyTLS(uint32_t mode, void* callback);
  virtual int32_t GetChallengeISCL(uint64_t* challenge, uint64_t key);
  virtual int32_t InternalAuthenticateISCL(uint64_t challenge, uint64_t* answer, uint64_t key);
  virtual int32_t ExternalAuthenticateISCL(uint64_t challenge, uint64_t answer, uint64_t key);
  virtual void OnNonSecureSendISCL(int32_t error, uint8_t firstByte, uint32_t length);
  virtual void OnNonSecureReceivedISCL(int32_t error, uint8_t* data, uint32_t length);
  virtual void OnReceivedISCLPacket(int32_t error, uint8_t* packet, uint32_t length);
  virtual ~ZDicomNet();
  virtual void OnConnect(int32_t error);
  virtual void OnAccept(int32_t error);
  virtual void OnClose(int32_t error, ZDicomNet* connection);
  virtual void OnReceive(int32_t error, uint8_t pduType, uint8_t* buffer, uint32_t length);
  virtual void OnSend(int32_t error, uint8_t pduType, uint32_t length);
  virtual void OnReceiveAssociateRequest(ZDicomAssociate* request);
  virtual void OnReceiveAssociateAccept(ZDicomAssociate* accept);
  virtual void OnReceiveAssociateReject(uint8_t result, uint8_t source, uint8_t reason);
  virtual void OnReceiveData(uint8_t id, ZDicomDS* command, ZDicomDS* dataSet);
  virtual void OnReceiveReleaseRequest();
  virtual void OnReceiveReleaseResponse();
  virtual void OnReceiveAbort(uint8_t source, uint8_t reason);
  virtual void OnReceiveCStoreRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                      const char* affectedInstance, uint16_t priority, const char* moveOriginator,
                                      uint16_t moveOriginatorId, ZDicomDS* dataSet);
  virtual void OnReceiveCStoreResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                       const char* affectedInstance, uint16_t status);
  virtual void OnReceiveCFindRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                                     ZDicomDS* identifier);
  virtual void OnReceiveCFindResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                                      ZDicomDS* identifier);
  virtual void OnReceiveCGetRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                                    ZDicomDS* identifier);
  virtual void OnReceiveCGetResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                                     uint16_t remaining, uint16_t completed, uint16_t failed, uint16_t warning,
                                     ZDicomDS* identifier);
  virtual void OnReceiveCMoveRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                                     const char* destination, ZDicomDS* identifier);
  virtual void OnReceiveCMoveResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                                      uint16_t remaining, uint16_t completed, uint16_t failed, uint16_t warning,
                                      ZDicomDS* identifier);
  virtual void OnReceiveCCancelRequest(uint8_t id, uint16_t messageIdBeingRespondedTo);
  virtual void OnReceiveCEchoRequest(uint8_t id, uint16_t messageId, const char* affectedClass);
  virtual void OnReceiveCEchoResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status);
  virtual void OnReceiveNReportRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                       const char* affectedInstance, uint16_t eventType, ZDicomDS* dataSet);
  virtual void OnReceiveNReportResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                        const char* affectedInstance, uint16_t status, uint16_t eventType,
                                        ZDicomDS* dataSet);
  virtual void OnReceiveNGetRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                    const char* requestedInstance, const uint32_t* attributes, uint32_t count);
  virtual void OnReceiveNGetResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                     const char* affectedInstance, uint16_t status, ZDicomDS* dataSet);
  virtual void OnReceiveNSetRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                    const char* requestedInstance, ZDicomDS* dataSet);
  virtual void OnReceiveNSetResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                     const char* affectedInstance, uint16_t status, ZDicomDS* dataSet);
  virtual void OnReceiveNActionRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                       const char* requestedInstance, uint16_t actionType, ZDicomDS* dataSet);
  virtual void OnReceiveNActionResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                        const char* affectedInstance, uint16_t status, uint16_t actionType,
                                        ZDicomDS* dataSet);
  virtual void OnReceiveNCreateRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                       const char* affectedInstance, ZDicomDS* dataSet);
  virtual void OnReceiveNCreateResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                        const char* affectedInstance, uint16_t status, ZDicomDS* dataSet);
  virtual void OnReceiveNDeleteRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                       const char* requestedInstance);
  virtual void OnReceiveNDeleteResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                        const char* affectedInstance, uint16_t status);
  virtual void OnReceiveUnknown(uint8_t id, ZDicomDS* command, ZDicomDS* dataSet);
  virtual void OnSendExt(DICOMNETDEBUGINFOONSEND* info);
  virtual void OnCreateCTX(void* context);
  virtual int32_t OnPrivateKeyPassword(char* buffer, int32_t size, int32_t flag);

  ZDicomNet(const ZDicomNet&) = delete;
  ZDicomNet& operator=(const ZDicomNet&) = delete;

 protected:
  // A complete incoming PDU (header included).
  void Receive(int32_t error, uint8_t pduType, uint8_t* buffer, uint32_t length);
  // One command or data set on a context, cut into P-DATA-TF PDUs.
  int32_t SendSet(bool isCommand, uint8_t id, ZDicomDS* set);
  // The data set flags of a command or data set in a transfer syntax.
  static uint16_t GetTS(bool isCommand, const char* transferSyntax);
  void ReceiveData(uint8_t id, ZDicomDS* command, ZDicomDS* dataSet);
  void ReceivePData(uint8_t* buffer, uint32_t length);
  // Builds the sending command set for a command field; `request` adds the
  // message ID as (0000,0110), else as (0000,0120).
  ZDicomDS* StartCommand(uint16_t field, bool request, uint16_t messageId);
  static bool IsWindowAlive(uint32_t window);
  // Aborts the association and closes once the abort has gone out.
  void AbortAndClose(uint8_t reason);
  bool connected_;
  bool associated_;
  ZDicomAssociate* requested_;
  ZDicomAssociate* accepted_;
  ZDicomDS* sendCommand_;
  ZDicomDS* receiveCommand_;
  ZDicomDS* receiveData_;
  uint32_t window_;
  char folder_[ZDICOM_MAX_PATH];
  uint32_t securityMode_;
  DICOMNETCALLBACK callbacks_;
  DICOMNETCALLBACKEXT callbacksExt_;
  zd::detail::NetState* state_;
  uint32_t debugMode_;
  bool closeAfterSend_;
  bool weRequested_;  // this side sent the association request

 private:
  friend struct zd::detail::NetState;
  friend struct zd::detail::IsclBridge;
  int32_t OpenEndpoint(const char* host, uint32_t port, int family, bool setOptions, intptr_t* socketOut);
  void OnSocketEvent(intptr_t socket, uint32_t event);
  void ReadAvailable(intptr_t socket);
  // Reassembles PDUs from received bytes; false once the window is gone.
  bool TakeBytes(uint32_t window, const uint8_t* data, uint32_t length);
  // Hands a complete PDU to Receive and frees it; false once the window is gone.
  bool DeliverPdu(uint32_t window, uint8_t* buffer, uint32_t total);
  void WriteQueued(intptr_t socket);
  // The peer closed the connection (or it failed): OnClose to the owner, then closed.
  void PeerClosed(intptr_t socket, int32_t error);
  // TLS: a session on the connected socket, its handshake steps, its data
  // and its failures.
  int32_t InitializeTls(const void* tlsOptions);
  int32_t StartTls(intptr_t socket, bool server);
  void StepTls(intptr_t socket);
  void ReadTls(intptr_t socket);
  // Bytes written, or -1 when the session failed (already reported and closed).
  ptrdiff_t WriteTls(intptr_t socket, const uint8_t* data, uint32_t length, bool* wouldBlock);
  void FailTls(intptr_t socket, int32_t error);
  // Raises OnReceive for the alerts the last TLS call met; false once the window is gone.
  bool RaiseTlsAlerts(uint32_t window);
  bool TlsMode() const { return securityMode_ == ZDICOMNET_SECURITY_TLS; }
  bool IsclMode() const { return securityMode_ == ZDICOMNET_SECURITY_ISCL; }
  // ISCL: the link of this endpoint, started on a new connection; queued
  // PDUs go through it instead of straight to the socket.
  int32_t StartIscl(bool initiator);
  int32_t QueueIscl(zd::net::QueueNode* node);
  // Closes the socket and the window at once, whatever the mode.
  void CloseNow();
  // Appends a node to the outgoing queue; `bytes` is what it will send.
  int32_t Enqueue(zd::net::QueueNode* node, uint64_t bytes);
  // A queued set whose values can no longer be read: nothing more of the
  // association can go out in order.
  void FailQueuedSet(bool atPduBoundary);
  void NotifySend(int32_t error, uint8_t pduType, uint32_t length, uint8_t* pdu);
  // The largest PDU body accepted from the peer for a PDU type.
  uint32_t IncomingLimit(uint8_t pduType) const;
  void Destroyed();
  static void WindowProcedure(uint32_t window, uint32_t message, intptr_t socket, uint32_t event);
};

#endif
#endif
