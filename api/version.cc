#include <zdicom/version.h>

const char* ZAPI Z_DicomGetVersion(void) { return ZDICOM_VERSION_STRING; }
