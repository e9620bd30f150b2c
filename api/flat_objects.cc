// The flat functions that create and destroy objects, choose the allocator
// and drive the message loop; every other flat function is a generated
// forward (flat_forward.cc).
#include <zdicom/flat.h>
#include <zdicom/zdicom.h>

#include <new>

#include "dictionary/allocator.h"

namespace {

// Constructors may fail deep inside (a bad_alloc of a member); no exception
// leaves the library, the caller gets null as for a failed allocation.
template <class T, class... Args>
T* Make(Args... args) {
  try {
    return new (std::nothrow) T(args...);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

void* ZAPI Z_DicomCreateDS(const char* temporaryFolder) { return Make<ZDicomDS>(temporaryFolder); }

void ZAPI Z_DicomFreeDS(void* handle) { delete static_cast<ZDicomDS*>(handle); }

void* ZAPI Z_DicomCreateAssociate(bool request) { return Make<ZDicomAssociate>(request); }

void ZAPI Z_DicomFreeAssociate(void* handle) { delete static_cast<ZDicomAssociate*>(handle); }

void* ZAPI Z_DicomCreateNet(const char* temporaryFolder, uint32_t securityMode) {
  return Make<ZDicomNet>(temporaryFolder, securityMode);
}

void* ZAPI Z_DicomCreateNetExt(const char* temporaryFolder, uint32_t securityMode, const void* tlsOptions) {
  ZDicomNet* net = Make<ZDicomNet>(temporaryFolder, securityMode, 0u);
  if (net != nullptr && net->Initialize(temporaryFolder, securityMode, tlsOptions) != 0) {
    delete net;
    return nullptr;
  }
  return net;
}

// Virtual destructors: an object the application derived from runs its own.
void ZAPI Z_DicomFreeNet(void* handle) { delete static_cast<ZDicomNet*>(handle); }

void* ZAPI Z_DicomWaveGrpCreate(void) { return Make<ZDicomWaveformGroup>(); }

void* ZAPI Z_DicomChannelCreate(void) { return Make<ZDicomWaveformChannel>(); }

void ZAPI Z_DicomWaveGrpFree(void* handle) { delete static_cast<ZDicomWaveformGroup*>(handle); }

void ZAPI Z_DicomChannelFree(void* handle) { delete static_cast<ZDicomWaveformChannel*>(handle); }

uint16_t ZAPI Z_DicomSetMemoryAllocation(uint16_t mode) { return zd::alloc::SetMode(mode); }

int32_t ZAPI Z_DicomProcessMessages(int32_t timeoutMs) { return ZDicomNet::ProcessMessages(timeoutMs); }

void ZAPI Z_DicomPostQuit(void) { ZDicomNet::PostQuit(); }

int32_t ZAPI Z_DicomGetEventFD(void) { return ZDicomNet::GetEventFD(); }

}  // extern "C"
