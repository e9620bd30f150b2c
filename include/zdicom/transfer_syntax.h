/* zdicom/transfer_syntax.h: transfer syntaxes the library knows by number,
 * and the compression kinds GetTS reports. */
#ifndef ZDICOM_TRANSFER_SYNTAX_H
#define ZDICOM_TRANSFER_SYNTAX_H

typedef enum DICOM_TRANSFER_SYNTAXES {
  DICOM_TS_IMPLICIT_LITTLE = 0,    /* 1.2.840.10008.1.2 */
  DICOM_TS_EXPLICIT_LITTLE = 1,    /* 1.2.840.10008.1.2.1 */
  DICOM_TS_EXPLICIT_BIG = 2,       /* 1.2.840.10008.1.2.2 */
  DICOM_TS_RLE = 3,                /* 1.2.840.10008.1.2.5 */
  DICOM_TS_JPEG_BASELINE = 4,      /* 1.2.840.10008.1.2.4.50 */
  DICOM_TS_JPEG_EXTENDED = 5,      /* 1.2.840.10008.1.2.4.51 */
  DICOM_TS_JPEG_LOSSLESS = 6,      /* 1.2.840.10008.1.2.4.57 */
  DICOM_TS_JPEG_LOSSLESS_SV1 = 7,  /* 1.2.840.10008.1.2.4.70 */
  DICOM_TS_J2K_LOSSLESS = 8,       /* 1.2.840.10008.1.2.4.90 */
  DICOM_TS_J2K = 9,                /* 1.2.840.10008.1.2.4.91 */
  DICOM_TS_JPEGLS_LOSSLESS = 10,   /* 1.2.840.10008.1.2.4.80 */
  DICOM_TS_JPEGLS_NEAR_LOSSLESS = 11 /* 1.2.840.10008.1.2.4.81 */
} DICOM_TRANSFER_SYNTAXES;

#define COMPRESSION_NONE 0
#define COMPRESSION_RLE 1
#define COMPRESSION_JPEG_LOSSLESS 2
#define COMPRESSION_JPEG_LOSSY 3
#define COMPRESSION_JPEGLS_LOSSLESS 4
#define COMPRESSION_JPEGLS_NEAR_LOSSLESS 5
#define COMPRESSION_J2K_LOSSLESS 6
#define COMPRESSION_J2K 7
#define COMPRESSION_MPEG2 8
/* High-Throughput JPEG 2000 (ISO 15444-15 code-blocks in a JPEG 2000
 * codestream): decoded like JPEG 2000, never written.
 *   9  1.2.840.10008.1.2.4.201  HTJ2K Lossless Only
 *  10  1.2.840.10008.1.2.4.202  HTJ2K with RPCL Options Lossless Only
 *  11  1.2.840.10008.1.2.4.203  HTJ2K (lossless or lossy) */
#define COMPRESSION_HTJ2K_LOSSLESS 9
#define COMPRESSION_HTJ2K_LOSSLESS_RPCL 10
#define COMPRESSION_HTJ2K 11
/* A transfer syntax the library does not know (one newer than its table):
 * its data set is read as explicit VR little endian (implicit VR little
 * endian when explicit fails), and its pixel data is kept byte for byte and
 * never decoded: image operations end with DICOM_ERROR_COMPRESSION. Far
 * above the codec kinds so that new codecs take the numbers after
 * COMPRESSION_MPEG2 without changing it; like every kind but
 * COMPRESSION_NONE it counts as compressed. */
#define COMPRESSION_UNKNOWN 1000

#endif
