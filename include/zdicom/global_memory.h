/* zdicom/global_memory.h: movable memory blocks named by 32-bit handles.
 *
 * Memory streams and encoded frames live in these blocks, and callers hand
 * their own blocks to a stream with ZDicomFile::SetHandle(handle, FILE_MEMORY).
 * A handle is a small positive integer, so it fits the 32-bit handle field of
 * a stream on every platform. A block's size is exactly what was asked; it
 * keeps spare capacity so that growing a block step by step stays linear.
 *
 *   ZHGLOBAL h = Z_GlobalAlloc(ZGMEM_MOVEABLE, 16);
 *   unsigned char* p = (unsigned char*)Z_GlobalLock(h);
 *   ...
 *   Z_GlobalUnlock(h);
 *   Z_GlobalFree(h);
 */
#ifndef ZDICOM_GLOBAL_MEMORY_H
#define ZDICOM_GLOBAL_MEMORY_H

#include <zdicom/types.h>

typedef int32_t ZHGLOBAL; /* 0 names no block */

#define ZGMEM_FIXED 0x0000u
#define ZGMEM_MOVEABLE 0x0002u
#define ZGMEM_ZEROINIT 0x0040u
#define ZGMEM_SHARE 0x2000u

/* Returns 0 when the block cannot be allocated. */
ZDICOM_EXTERN_C ZDICOM_EXPORT ZHGLOBAL ZAPI Z_GlobalAlloc(uint32_t flags, uint32_t size);
/* Resizes the block; the handle stays the same, the locked address may move.
 * Bytes added are zero. Returns 0 on failure, leaving the block as it was. */
ZDICOM_EXTERN_C ZDICOM_EXPORT ZHGLOBAL ZAPI Z_GlobalReAlloc(ZHGLOBAL block, uint32_t size,
                                                            uint32_t flags);
/* Address of the block's bytes, or null for a bad handle. A block of size 0
 * locks to a valid address with no bytes behind it. */
ZDICOM_EXTERN_C ZDICOM_EXPORT void* ZAPI Z_GlobalLock(ZHGLOBAL block);
/* Nonzero while the block is still locked after this call. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_GlobalUnlock(ZHGLOBAL block);
/* 0 for a bad handle. */
ZDICOM_EXTERN_C ZDICOM_EXPORT uint32_t ZAPI Z_GlobalSize(ZHGLOBAL block);
/* Returns 0 on success, the handle itself when it names no block. */
ZDICOM_EXTERN_C ZDICOM_EXPORT ZHGLOBAL ZAPI Z_GlobalFree(ZHGLOBAL block);

#endif
