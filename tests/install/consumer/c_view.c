/* The public headers a C application includes. */
#include <zdicom/zdicom.h>

int c_view_check(void) { return DICOM_SUCCESS + (int)sizeof(struct_ZARN_Bitmap); }
