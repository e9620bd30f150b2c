// zdicom/print.h: ZDicomPrintSCU, a Basic Print Management service class user.
//
// The SCU opens an association with a print SCP and drives its objects: film
// session, film box, image and annotation boxes, presentation LUT, image
// overlay box and pull print request. It also asks for the printer's status,
// its configuration and print jobs, and takes the printer's and print jobs'
// event reports. Every call waits for its response on the calling thread's
// event loop (the endpoint's notifications keep running meanwhile) and
// returns 0 or an error code:
//
//   ZDicomNet::StartUp();
//   ZDicomPrintSCU scu(nullptr);
//   scu.Associate("printer.example", 104, "PRINTSCP", "MYSCU", PRINT_CLASS_GRAYSCALE);
//   scu.CreateFilmSession(nullptr, 0);
//   FILMBOXPARAMETERS box;
//   ZDicomPrintSCU::GetDefaultFilmBoxParameters(&box, sizeof box);
//   scu.CreateFilmBox(&box, nullptr);
//   IMAGEBOXPARAMETERS image;
//   ZDicomPrintSCU::GetDefaultImageBoxParameters(&image, sizeof image);
//   scu.UpdateImageBox(scu.GetImageBoxInstanceUID(0), &picture, &image, nullptr, nullptr);
//   scu.PrintFilmBox();
//   scu.DeleteFilmSession();
//   scu.Release();
//
// A refused response status gives DICOM_ERROR_PRINT_FAILURE_STATUS and
// GetLastOperationStatus() tells the status; no response within the time-out
// gives DICOM_ERROR_PRINT_TIMEOUT. Responses are matched to their request by
// message ID: a late answer to a request given up on is dropped and counted
// (GetDroppedResponseCount). An object is used by one thread at a time.
#ifndef ZDICOM_PRINT_H
#define ZDICOM_PRINT_H

#include <zdicom/dataset.h>
#include <zdicom/types.h>

// The classes an association proposes (Associate, IsClassSupported).
#define PRINT_CLASS_GRAYSCALE 0x01u         // Basic Grayscale Print Management Meta
#define PRINT_CLASS_COLOR 0x02u             // Basic Color Print Management Meta
#define PRINT_CLASS_REFERENCED_COLOR 0x04u  // Referenced Color Print Management Meta
#define PRINT_CLASS_ANNOTATION 0x08u        // Basic Annotation Box
#define PRINT_CLASS_OVERLAY 0x10u           // Basic Print Image Overlay Box
#define PRINT_CLASS_PRESENTATION_LUT 0x20u  // Presentation LUT
#define PRINT_CLASS_PRINT_JOB 0x40u         // Print Job
#define PRINT_CLASS_CONFIGURATION 0x80u     // Printer Configuration Retrieval

#define PRINT_INFO_TEXT 64  // characters of each text of PRINTERINFO and PRINTJOBINFO

// In the parameter records, a null text or a negative number leaves its
// attribute out of the request. Each record starts with its own size.
typedef struct FILMSESSIONPARAMETERS {
  uint32_t structSize;
  int32_t numberOfCopies;        // (2000,0010)
  const char* printPriority;     // (2000,0020)
  const char* mediumType;        // (2000,0030)
  const char* filmDestination;   // (2000,0040)
  const char* filmSessionLabel;  // (2000,0050)
  int32_t memoryAllocation;      // (2000,0060)
  const char* ownerID;           // (2100,0160)
} FILMSESSIONPARAMETERS;

typedef struct FILMBOXPARAMETERS {
  uint32_t structSize;
  const char* imageDisplayFormat;         // (2010,0010), "STANDARD\1,1" by default
  const char* filmOrientation;            // (2010,0040)
  const char* filmSizeID;                 // (2010,0050)
  const char* magnificationType;          // (2010,0060) *
  int32_t maxDensity;                     // (2010,0130) *
  const char* configurationInformation;   // (2010,0150) *
  const char* annotationDisplayFormatID;  // (2010,0030)
  const char* smoothingType;              // (2010,0080) *
  const char* borderDensity;              // (2010,0100) *
  const char* emptyImageDensity;          // (2010,0110) *
  int32_t minDensity;                     // (2010,0120) *
  const char* trim;                       // (2010,0140) *
  int32_t illumination;                   // (2010,015E) *
  int32_t reflectedAmbientLight;          // (2010,0160) *
  const char* requestedResolutionID;      // (2020,0050)
} FILMBOXPARAMETERS;                      // * also sent by UpdateFilmBox

typedef struct IMAGEBOXPARAMETERS {
  uint32_t structSize;
  int32_t imagePosition;                        // (2020,0010), from 1
  const char* polarity;                         // (2020,0020)
  const char* magnificationType;                // (2010,0060)
  const char* smoothingType;                    // (2010,0080)
  int32_t minDensity;                           // (2010,0120)
  int32_t maxDensity;                           // (2010,0130)
  const char* configurationInformation;         // (2010,0150)
  double requestedImageSize;                    // (2020,0030), negative: not sent
  const char* requestedDecimateCropBehavior;    // (2020,0040)
} IMAGEBOXPARAMETERS;

typedef struct OVERLAYBOXPARAMETERS {
  uint32_t structSize;
  int16_t originRow;                         // (6000,0050), with the column
  int16_t originColumn;
  const char* overlayOrImageMagnification;  // (2040,0072), only with the next
  int32_t magnifyToNumberOfColumns;          // (2040,0074)
  const char* overlayMagnificationType;     // (2040,0060)
  const char* overlayForegroundDensity;     // (2040,0080)
  const char* overlayBackgroundDensity;     // (2040,0082)
  const char* overlaySmoothingType;         // (2040,0070)
} OVERLAYBOXPARAMETERS;

typedef struct PULLPRINTREQUESTPARAMETERS {
  uint32_t structSize;
  int32_t numberOfCopies;                   // (2000,0010)
  const char* printPriority;                // (2000,0020)
  const char* mediumType;                   // (2000,0030)
  const char* filmDestination;              // (2000,0040)
  const char* colorImagePrintingFlag;       // (2000,0062)
  const char* annotationFlag;               // (2000,0065)
  const char* imageOverlayFlag;             // (2000,0067)
  const char* presentationLUTFlag;          // (2000,0069)
  const char* imageBoxPresentationLUTFlag;  // (2000,006A)
  const char* configurationInformation;     // (2010,0150)
  const char* filmSessionLabel;             // (2000,0050)
  int32_t memoryAllocation;                 // (2000,0060)
  const char* collationFlag;                // (2000,0063)
  int32_t illumination;                     // (2010,015E)
  int32_t reflectedAmbientLight;            // (2010,0160)
  const char* ownerID;                      // (2100,0160)
} PULLPRINTREQUESTPARAMETERS;

// One stored print a pull print request names; null texts are not sent.
typedef struct STOREDPRINTSTORAGEINSTANCEINFO {
  uint32_t structSize;
  const char* retrieveAETitle;    // (0008,0054)
  const char* sopInstanceUID;     // (0008,1155)
  const char* studyInstanceUID;   // (0020,000D)
  const char* seriesInstanceUID;  // (0020,000E)
  const char* patientID;          // (0010,0020)
} STOREDPRINTSTORAGEINSTANCEINFO;

// The printer's N-GET attributes. As a request, the non-empty texts say
// which attributes to ask for.
typedef struct PRINTERINFO {
  uint32_t structSize;
  char printerStatus[PRINT_INFO_TEXT + 1];          // (2110,0010)
  char printerStatusInfo[PRINT_INFO_TEXT + 1];      // (2110,0020)
  char printerName[PRINT_INFO_TEXT + 1];            // (2110,0030)
  char manufacturer[PRINT_INFO_TEXT + 1];           // (0008,0070)
  char manufacturerModelName[PRINT_INFO_TEXT + 1];  // (0008,1090)
  char deviceSerialNumber[PRINT_INFO_TEXT + 1];     // (0018,1000)
  char softwareVersions[PRINT_INFO_TEXT + 1];       // (0018,1020)
  char dateOfLastCalibration[PRINT_INFO_TEXT + 1];  // (0018,1200)
  char timeOfLastCalibration[PRINT_INFO_TEXT + 1];  // (0018,1201)
} PRINTERINFO;

typedef struct PRINTJOBINFO {
  uint32_t structSize;
  char executionStatus[PRINT_INFO_TEXT + 1];      // (2100,0020)
  char executionStatusInfo[PRINT_INFO_TEXT + 1];  // (2100,0030)
  char printPriority[PRINT_INFO_TEXT + 1];        // (2000,0020)
  char creationDate[PRINT_INFO_TEXT + 1];         // (2100,0040)
  char creationTime[PRINT_INFO_TEXT + 1];         // (2100,0050)
  char printerName[PRINT_INFO_TEXT + 1];          // (2110,0030)
  char originator[PRINT_INFO_TEXT + 1];           // (2100,0070)
} PRINTJOBINFO;

// What an event report carried; the texts live only during the callback,
// and an attribute the report lacks is null.
typedef struct PRINTERREPORTINFO {
  const char* printerStatusInfo;  // (2110,0020)
  const char* filmDestination;    // (2000,0040)
  const char* printerName;        // (2110,0030)
} PRINTERREPORTINFO;

typedef struct PRINTJOBREPORTINFO {
  const char* executionStatusInfo;  // (2100,0030)
  const char* printJobID;           // (2100,0010)
  const char* filmSessionLabel;     // (2000,0050)
  const char* printerName;          // (2110,0030)
} PRINTJOBREPORTINFO;

#ifdef __cplusplus

#include <zdicom/net.h>

namespace zd::print {
struct UidList;
}

class ZDICOM_EXPORT ZDicomPrintSCU : public ZDicomNet {
 public:
  // Temporary files go to `temporaryFolder`, or the system's folder for null.
  explicit ZDicomPrintSCU(const char* temporaryFolder);
  ~ZDicomPrintSCU() override;

  // --- association
  // Connects and proposes one context per class flag (PRINT_CLASS_…; the
  // grayscale meta class when no meta class is given), each with implicit
  // VR little endian. AE titles of 1 to 16 characters.
  int Associate(const char* localAddress, uint32_t localPort, const char* scpAddress, uint32_t scpPort,
                const char* calledAE, const char* callingAE, uint16_t classes);
  int Associate(const char* scpAddress, uint32_t scpPort, const char* calledAE, const char* callingAE,
                uint16_t classes);
  int Release();
  void GetAssociateRejectInfo(uint8_t* result, uint8_t* source, uint8_t* reason) const;
  void GetAbortInfo(uint8_t* source, uint8_t* reason) const;
  // The flag when its class was accepted, else 0.
  uint32_t IsClassSupported(uint16_t flag) const;
  // Seconds to wait for each response; 0 waits without limit.
  void SetTimeout(uint16_t seconds);
  uint16_t GetLastOperationStatus() const { return lastStatus_; }
  // Responses that answered no request being waited for (late answers to a
  // request that timed out, unknown message IDs); they change nothing.
  uint32_t GetDroppedResponseCount() const { return droppedResponses_; }

  // --- print objects
  int CreateFilmSession(FILMSESSIONPARAMETERS* params, uint32_t color);
  int UpdateFilmSession(FILMSESSIONPARAMETERS* params);
  int PrintFilmSession();
  int DeleteFilmSession();
  int CreateFilmBox(FILMBOXPARAMETERS* params, const char* presentationLUTUID);
  int UpdateFilmBox(FILMBOXPARAMETERS* params, const char* presentationLUTUID);
  int PrintFilmBox();
  int DeleteFilmBox();
  // The first frame of `image` (none for null), as gray or colour as the
  // accepted meta class prints it.
  int UpdateImageBox(const char* imageBoxUID, ZDicomDS* image, IMAGEBOXPARAMETERS* params,
                     const char* overlayBoxUID, const char* presentationLUTUID);
  int UpdateAnnotationBox(const char* annotationBoxUID, uint16_t position, const char* text);
  // From the (2050,0010) sequence of `lut`, or from a shape name when null.
  int CreatePresentationLUT(ZDicomDS* lut, const char* shape);
  int DeletePresentationLUT(const char* uid);
  int CreateOverlayBox(ZDicomDS* overlay, OVERLAYBOXPARAMETERS* params);
  int UpdateOverlayBox(const char* uid, ZDicomDS* overlay, OVERLAYBOXPARAMETERS* params, uint32_t originOnly);
  int DeleteOverlayBox(const char* uid);
  int CreatePullPrintRequest(STOREDPRINTSTORAGEINSTANCEINFO* instances, uint32_t count,
                             PULLPRINTREQUESTPARAMETERS* params);
  int PrintPullPrintRequestSession();
  int DeletePullPrintRequest();

  // --- queries
  // N-GET of the printer over the colour (color nonzero), referenced colour
  // (referenced nonzero) or grayscale meta context, whichever of those was
  // accepted first in that preference. `request` (or null for all) names
  // the attributes to ask for by its non-empty texts.
  int GetPrinterInfo(PRINTERINFO* request, uint32_t color, uint32_t referenced);
  // The last printer answer; size must be sizeof(PRINTERINFO).
  int GetPrinterInfo(PRINTERINFO* info, uint32_t size) const;
  int GetPrintJobInfo(const char* printJobUID, PRINTJOBINFO* request);
  int GetPrintJobInfo(PRINTJOBINFO* info, uint32_t size) const;
  int GetPrinterConfiguration();
  // The last configuration received (empty until then).
  ZDicomDS* GetPrinterConfigurationDS() { return printerConfiguration_; }

  // --- instance UIDs ("" when none)
  const char* GetFilmSessionInstanceUID() const { return filmSessionUID_; }
  const char* GetFilmBoxInstanceUID() const { return filmBoxUID_; }
  const char* GetPrintJobInstanceUID() const { return printJobUID_; }
  const char* GetPresentationLUTInstanceUID() const { return presentationLUTUID_; }
  const char* GetOverlayBoxInstanceUID() const { return overlayBoxUID_; }
  const char* GetPullPrintRequestInstanceUID() const { return pullPrintRequestUID_; }
  uint32_t GetImageBoxesCount() const;
  const char* GetImageBoxInstanceUID(uint32_t index) const;  // null past the end
  uint32_t GetAnnotationBoxesCount() const;
  const char* GetAnnotationBoxInstanceUID(uint32_t index) const;
  void FreeImageBoxesInstanceUIDs();
  void FreeAnnotationBoxesInstanceUIDs();

  // --- record defaults: DICOM_ERROR_NULL_ARGUMENT for null,
  // DICOM_ERROR_STRUCT_SIZE for a size other than the record's
  static int GetDefaultFilmSessionParameters(FILMSESSIONPARAMETERS* params, uint32_t size);
  static int GetDefaultFilmBoxParameters(FILMBOXPARAMETERS* params, uint32_t size);
  static int GetDefaultImageBoxParameters(IMAGEBOXPARAMETERS* params, uint32_t size);
  static int GetDefaultOverlayBoxParameters(OVERLAYBOXPARAMETERS* params, uint32_t size);
  static int GetDefaultPullPrintRequestParameters(PULLPRINTREQUESTPARAMETERS* params, uint32_t size);

  // --- endpoint notifications the SCU handles
  void OnConnect(int32_t error) override;
  void OnClose(int32_t error, ZDicomNet* connection) override;
  void OnReceive(int32_t error, uint8_t pduType, uint8_t* buffer, uint32_t length) override;
  void OnReceiveAssociateAccept(ZDicomAssociate* accept) override;
  void OnReceiveAssociateReject(uint8_t result, uint8_t source, uint8_t reason) override;
  void OnReceiveReleaseRequest() override;
  void OnReceiveReleaseResponse() override;
  void OnReceiveAbort(uint8_t source, uint8_t reason) override;
  void OnReceiveNCreateResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                const char* affectedInstance, uint16_t status, ZDicomDS* dataSet) override;
  void OnReceiveNSetResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                             const char* affectedInstance, uint16_t status, ZDicomDS* dataSet) override;
  void OnReceiveNGetResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                             const char* affectedInstance, uint16_t status, ZDicomDS* dataSet) override;
  void OnReceiveNActionResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                const char* affectedInstance, uint16_t status, uint16_t actionType,
                                ZDicomDS* dataSet) override;
  void OnReceiveNDeleteResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                const char* affectedInstance, uint16_t status) override;
  void OnReceiveNReportRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                               const char* affectedInstance, uint16_t eventType, ZDicomDS* dataSet) override;

  // --- the SCU's own notifications; the defaults do nothing
  // Each step: association codes 1 to 10, a request's operation code when
  // sent, the code + 1 with the refused DIMSE status (0 when accepted) when
  // answered.
  virtual void OnStatus(uint16_t statusCode, uint16_t dimseStatus);
  virtual void OnPrinterReport(uint16_t eventType, PRINTERREPORTINFO* info);
  virtual void OnPrintJobReport(const char* printJobUID, uint16_t eventType, PRINTJOBREPORTINFO* info);

 protected:
  // Runs the event loop until the pending step finishes or the time-out.
  int WaitForOperation();

 private:
  void Reset();
  void Finish(int32_t result);
  // The accepted context of a class flag (the meta class for 0x01); 0 when none.
  uint8_t GetPresentationContextID(uint16_t flag) const;
  // The meta class flag film session, film box and image box requests use.
  uint16_t MetaClassFlag() const;
  // Sends a request of `operation` (its data set may be null) and waits.
  int Request(uint16_t operation, uint8_t context, const char* sopClass, const char* instance, ZDicomDS* dataSet,
              const uint32_t* attributes = nullptr, uint32_t count = 0);
  // Whether a response answers the pending request; counts it when not.
  bool TakeResponse(uint16_t messageId, uint16_t commandField);
  void Answered(uint16_t status, ZDicomDS* dataSet, const char* affectedInstance);
  void ConnectionLost(int32_t error);

  ZDicomDS* printerConfiguration_;
  uint16_t timeout_;
  bool operationDone_;
  int32_t operationResult_;
  char calledAE_[65];
  char callingAE_[65];
  uint16_t requestedClasses_;
  uint8_t rejectResult_, rejectSource_, rejectReason_;
  uint8_t abortSource_, abortReason_;
  uint16_t messageID_;
  uint32_t colorSession_;
  uint16_t pendingOperation_;
  uint16_t pendingMessageID_;
  uint16_t lastStatus_;
  uint32_t droppedResponses_;
  char filmSessionUID_[65];
  char filmBoxUID_[65];
  char printJobUID_[65];
  char presentationLUTUID_[65];
  char overlayBoxUID_[65];
  char pullPrintRequestUID_[65];
  zd::print::UidList* imageBoxUIDs_;
  zd::print::UidList* annotationBoxUIDs_;
  PRINTERINFO printerInfo_;
  PRINTJOBINFO printJobInfo_;
};

#endif

#endif
