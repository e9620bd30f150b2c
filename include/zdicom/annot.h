/* zdicom/annot.h: annotation objects (lines, shapes, curves, text) and pages
 * of them, and the memory block a page is saved to.
 *
 * A page is a container object holding other objects in drawing order.
 * Points and rectangles are doubles in image pixel coordinates (column,
 * row; 0,0 is the top-left corner of the first pixel).
 *
 *   ZANNOBJECT page = NULL, line = NULL;
 *   ZANNPOINT ends[2] = {{10, 10}, {50, 40}};
 *   Z_AnnCreate(ZANN_CONTAINER, &page);
 *   Z_AnnCreate(ZANN_LINE, &line);
 *   Z_AnnSetPoints(line, ends, 2);
 *   Z_AnnInsert(page, line, ZANN_APPEND);     // the page owns it now
 *   ZHGLOBAL block = 0; uint32_t size = 0;
 *   Z_AnnSaveMemory(page, ZANN_FORMAT_PAGE, 0, NULL, &block, &size);
 *   ...
 *   Z_GlobalFree(block);
 *   Z_AnnDestroy(page);                       // and everything it holds
 *
 * Calls return ZK_SUCCESS (1) or a negative ZK_ERROR_ code of zdicom/kernel.h:
 * ZK_ERROR_BAD_PARAMETER for null or out-of-range arguments or a call the
 * object's type does not take, ZK_ERROR_NO_MEMORY, ZK_ERROR_INDEX, and
 * ZK_ERROR_FORMAT for a memory block that is not a sound page.
 *
 * The page block is little endian and versioned (docs/annotation-page.md):
 * a reader refuses a block that is truncated, of an unknown version, or
 * whose counts or lengths claim more than the block holds. */
#ifndef ZDICOM_ANNOT_H
#define ZDICOM_ANNOT_H

#include <zdicom/global_memory.h>
#include <zdicom/types.h>

typedef struct ZAnnObject* ZANNOBJECT;

typedef struct {
  double x; /* column */
  double y; /* row */
} ZANNPOINT;

typedef struct {
  double left, top, right, bottom;
} ZANNRECT;

/* Object types. The numbers are stored in page blocks: never renumber. */
#define ZANN_LINE 1
#define ZANN_CONTAINER 2 /* a page */
#define ZANN_ELLIPSE 4   /* inside its rectangle */
#define ZANN_FREEHAND 5
#define ZANN_RULER 8 /* a line that shows its length */
#define ZANN_POLYGON 10
#define ZANN_POLYLINE 11
#define ZANN_RECTANGLE 12
#define ZANN_TEXT 15 /* text inside its rectangle */
#define ZANN_POINT 19
#define ZANN_FREEHAND_SPLINE 20
#define ZANN_CURVE 24
#define ZANN_CLOSED_CURVE 25
#define ZANN_TEXT_POINTER 27 /* text in its rectangle, pointing at its one point */

/* Fill modes. */
#define ZANN_FILL_TRANSPARENT 0
#define ZANN_FILL_TRANSLUCENT 1
#define ZANN_FILL_OPAQUE 2

/* Z_AnnDefine states: an object drawn point by point, as with a mouse. */
#define ZANN_DEFINE_START 1    /* the first point: drops any points held */
#define ZANN_DEFINE_CONTINUE 2 /* one more point (a line or rectangle moves its second) */
#define ZANN_DEFINE_END 3      /* the last point */

/* Z_AnnInsert position: after the last object. */
#define ZANN_APPEND 0xFFFFFFFFu

/* Z_AnnSaveMemory format. */
#define ZANN_FORMAT_PAGE 1

/* ZANNSAVEOPTIONS.flags */
#define ZANN_SAVE_MERGE 0x1u /* the block holds `previous`'s objects, then the page's */

typedef struct {
  uint32_t structSize; /* sizeof(ZANNSAVEOPTIONS) */
  uint32_t flags;      /* ZANN_SAVE_… */
  const void* previous; /* a page block to merge into, may be null */
  uint32_t previousSize;
} ZANNSAVEOPTIONS;

/* Objects. Z_AnnDestroy frees an object with everything it holds; an object
 * inside a container is removed from it first. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnCreate(uint32_t type, ZANNOBJECT* object);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnDestroy(ZANNOBJECT object);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnGetType(ZANNOBJECT object, uint32_t* type);
/* A deep copy, outside any container. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnCopy(ZANNOBJECT object, ZANNOBJECT* copy);

/* Containers: the container takes ownership of an inserted object (which
 * must not be in another one); Z_AnnRemove hands it back to the caller. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnInsert(ZANNOBJECT container, ZANNOBJECT object, uint32_t position);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnRemove(ZANNOBJECT container, ZANNOBJECT object);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnGetItemCount(ZANNOBJECT container, uint32_t* count);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnGetItem(ZANNOBJECT container, uint32_t index, ZANNOBJECT* object);

/* Geometry. Z_AnnGetPoints copies at most *count points and sets *count to
 * the number copied. The rectangle of a shape that is defined by points
 * (lines, polylines, curves, points) is their bounding box; setting it moves
 * and scales the points into the new rectangle. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnGetPointCount(ZANNOBJECT object, uint32_t* count);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnGetPoints(ZANNOBJECT object, ZANNPOINT* points, uint32_t* count);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnSetPoints(ZANNOBJECT object, const ZANNPOINT* points, uint32_t count);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnDefine(ZANNOBJECT object, const ZANNPOINT* point, uint32_t state);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnGetRect(ZANNOBJECT object, ZANNRECT* rect);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnSetRect(ZANNOBJECT object, const ZANNRECT* rect);

/* Appearance and text (UTF-8). Z_AnnGetTextLen gives the length in bytes
 * without the terminating zero; Z_AnnGetText writes at most size - 1 bytes
 * and a zero. */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnGetFillMode(ZANNOBJECT object, uint32_t* mode);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnSetFillMode(ZANNOBJECT object, uint32_t mode);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnGetTextLen(ZANNOBJECT object, uint32_t* length);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnGetText(ZANNOBJECT object, char* text, uint32_t size);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnSetText(ZANNOBJECT object, const char* text);

/* Page blocks. Z_AnnSaveMemory writes a container's objects into a new
 * block (the caller frees it with Z_GlobalFree); Z_AnnLoadMemory makes a new
 * container from a block; Z_AnnDeletePageMemory writes a new block without
 * the object at `index` (ZK_ERROR_INDEX when there is none). */
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnSaveMemory(ZANNOBJECT container, uint32_t format, uint32_t flags,
                                                           const ZANNSAVEOPTIONS* options, ZHGLOBAL* block,
                                                           uint32_t* size);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnLoadMemory(const void* block, uint32_t size, uint32_t flags,
                                                           ZANNOBJECT* container);
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_AnnDeletePageMemory(const void* block, uint32_t size, uint32_t index,
                                                                 ZHGLOBAL* shortened, uint32_t* shortenedSize);

#endif
