/* A C program that uses zdicom through its flat functions only: it loads a
 * file, prints a few values, replaces the patient's name and saves a copy.
 *
 *   flat_example IN.dcm OUT.dcm "New^Name"
 */
#include <zdicom/flat.h>

#include <stdio.h>

#define TAG_PATIENT_NAME 0x00100010u
#define TAG_MODALITY 0x00080060u
#define TAG_ROWS 0x00280010u
#define TAG_COLUMNS 0x00280011u

static const char* Text(void* ds, uint32_t tag) {
  DICOMELEMENT* e = Z_DicomFindFirstElement(ds, NULL, tag, true);
  const char* value = e != NULL ? Z_DicomGetStringValue(ds, e, 0, 1) : NULL;
  return value != NULL ? value : "";
}

static int Number(void* ds, uint32_t tag) {
  DICOMELEMENT* e = Z_DicomFindFirstElement(ds, NULL, tag, true);
  const int16_t* value = e != NULL ? Z_DicomGetShortValue(ds, e, 0, 1) : NULL;
  return value != NULL ? (uint16_t)*value : -1;
}

static int Fail(const char* what, uint16_t code) {
  const char* name = ZDicomGetErrorName(code);
  fprintf(stderr, "%s: %s (%s)\n", what, ZDicomGetErrorText(code), name != NULL ? name : "?");
  return 1;
}

int main(int argc, char** argv) {
  void* ds;
  DICOMELEMENT* e;
  uint32_t elements = 0;
  uint16_t rc;
  int status = 0;

  if (argc != 4) {
    fprintf(stderr, "usage: %s IN.dcm OUT.dcm NEW-NAME\n", argv[0]);
    return 2;
  }
  ds = Z_DicomCreateDS(NULL);
  if (ds == NULL) return Fail("create", DICOM_ERROR_MEMORY);
  rc = Z_DicomLoadDS(ds, argv[1], 0);
  if (rc != DICOM_SUCCESS) {
    Z_DicomFreeDS(ds);
    return Fail(argv[1], rc);
  }
  /* Every element, sequences and items included, in file order. */
  for (e = Z_DicomGetFirstElement(ds, NULL, false, true); e != NULL; e = Z_DicomGetNextElement(ds, e, false, true)) {
    ++elements;
  }
  printf("elements: %u\n", (unsigned)elements);
  printf("patient: %s\n", Text(ds, TAG_PATIENT_NAME));
  printf("modality: %s\n", Text(ds, TAG_MODALITY));
  printf("size: %d x %d\n", Number(ds, TAG_COLUMNS), Number(ds, TAG_ROWS));

  e = Z_DicomFindFirstElement(ds, NULL, TAG_PATIENT_NAME, true);
  if (e == NULL) e = Z_DicomInsertElement(ds, NULL, false, TAG_PATIENT_NAME, VR_PN, false, 0);
  if (e == NULL) {
    status = Fail("patient's name", DICOM_ERROR_MEMORY);
  } else {
    Z_DicomFreeValue(ds, e); /* the next read decodes the new value */
    if (Z_DicomSetStringValue(ds, e, argv[3], 1) == 0) {
      status = Fail("patient's name", DICOM_ERROR_PARAMETER);
    } else {
      rc = Z_DicomSaveDS(ds, argv[2], DS_METAHEADER_PRESENT | DS_LITTLE_ENDIAN | DS_EXPLICIT_VR);
      if (rc != DICOM_SUCCESS) status = Fail(argv[2], rc);
      else printf("saved %s as %s\n", argv[2], Text(ds, TAG_PATIENT_NAME));
    }
  }
  Z_DicomFreeDS(ds);
  return status;
}
