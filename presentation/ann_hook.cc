// ZDicomDS: the hook every converted annotation record passes through.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include "dataset/dataset_aux.h"

// With no callback set, every record passes with DICOM_SUCCESS; otherwise the callback's own code
// is returned as is.
uint16_t ZDicomDS::OnConvertZARNAnnObjToDicomAnnObj(DICOMGRAPHICOBJECT* graphic, DICOMTEXTOBJECT* text) {
  if (aux_->annConversion == nullptr) return DICOM_SUCCESS;
  return aux_->annConversion(graphic, text, aux_->annConversionUserData);
}

// Setting a null callback restores that pass-through; the user data is handed to every later call.
void ZDicomDS::SetAnnConversionCallback(DICOMANNCONVERSIONCALLBACK callback, void* userData) {
  aux_->annConversion = callback;
  aux_->annConversionUserData = userData;
}
