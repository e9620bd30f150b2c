/*
 * Hands callers the version string compiled into the library.
 */
#include <zdicom/version.h>

const char* ZAPI ZDicomGetLibraryVersion(void) { return ZDICOM_VERSION_STRING; }
