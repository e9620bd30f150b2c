// zdicom/types.h: calling convention, export and integer-width policy.
//
// The interface was first defined for 32-bit Windows. Its widths are kept
// exactly: every 32-bit quantity is uint32_t/int32_t, every 16-bit one
// uint16_t/int16_t, bytes are uint8_t (or char for text). `long` never
// appears in a signature, because it is 64-bit on Linux x86_64.
#ifndef ZDICOM_TYPES_H
#define ZDICOM_TYPES_H

#include <stddef.h>
#include <stdint.h>

// ZAPI: the calling convention of every exported function and callback type.
#if defined(_WIN32) && !defined(_WIN64)
#define ZAPI __stdcall
#else
#define ZAPI
#endif

// ZDICOM_EXPORT marks what the shared library exports; everything else is hidden.
#if defined(_WIN32)
#if defined(ZDICOM_BUILDING)
#define ZDICOM_EXPORT __declspec(dllexport)
#else
#define ZDICOM_EXPORT __declspec(dllimport)
#endif
#else
#define ZDICOM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ZDICOM_EXTERN_C extern "C"
#else
#define ZDICOM_EXTERN_C
#endif

// The classes, opaque to C callers (the flat interface and callbacks take
// their addresses).
#ifdef __cplusplus
class ZDicomDS;
class ZDicomFile;
class ZDicomAssociate;
class ZDicomNet;
class ZDicomWaveformGroup;
class ZDicomWaveformChannel;
#else
typedef struct ZDicomDS ZDicomDS;
typedef struct ZDicomFile ZDicomFile;
typedef struct ZDicomAssociate ZDicomAssociate;
typedef struct ZDicomNet ZDicomNet;
typedef struct ZDicomWaveformGroup ZDicomWaveformGroup;
typedef struct ZDicomWaveformChannel ZDicomWaveformChannel;
#endif

// The value that marks an undefined length and an unset 32-bit offset.
#define UNDEFINED_LENGTH 0xFFFFFFFFu

#endif
