// zdicom/presentation.h: records of a Grayscale Softcopy Presentation State
// (identification, graphic layers, graphic and text objects), edited through
// ZDicomDS members, and the storage of annotation pages in a private group.
//
//   ZDicomDS ps(nullptr);
//   ps.InitDS(IOD_CLASS_GSPS, …);
//   ps.AddPresStateImageRefByFileName("ct.dcm", nullptr, 0);
//   DICOMGRAPHICLAYER layer = {sizeof layer, (char*)"MARKS", 1};
//   uint32_t index = 0;
//   ps.CreateLayer(&layer, &index);
//   DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(0xFFFFFFFF, "MARKS");
//   float ends[4] = {10, 10, 50, 40};
//   DICOMGRAPHICOBJECT line = {sizeof line, nullptr, GRAPHIC_TYPE_POLYLINE, GRAPHIC_UNITS_PIXEL, 0, 2, ends};
//   ps.CreateGraphicObject(item, &line, 1);
//
// Strings and values returned by getters point into the data set's own
// values and stay valid until the element changes. Every record starts with
// its size: getters refuse another with DICOM_ERROR_STRUCT_SIZE, setters
// with the kernel's ZK_ERROR_STRUCT_SIZE (-789 as 16 bits), a null record is
// DICOM_ERROR_NULL_ARGUMENT.
#ifndef ZDICOM_PRESENTATION_H
#define ZDICOM_PRESENTATION_H

#include <zdicom/types.h>
#include <zdicom/values.h>

/* Graphic Type (0070,0023). */
#define GRAPHIC_TYPE_POINT 1
#define GRAPHIC_TYPE_POLYLINE 2
#define GRAPHIC_TYPE_INTERPOLATED 3
#define GRAPHIC_TYPE_CIRCLE 4
#define GRAPHIC_TYPE_ELLIPSE 5

/* Graphic Annotation Units (0070,0005), (0070,0003), (0070,0004). */
#define GRAPHIC_UNITS_PIXEL 1
#define GRAPHIC_UNITS_DISPLAY 2

/* Bounding Box Text Horizontal Justification (0070,0012). */
#define TEXT_JUSTIFY_LEFT 0
#define TEXT_JUSTIFY_RIGHT 1
#define TEXT_JUSTIFY_CENTER 2

typedef struct DICOMPRESSTATEINFO {
  uint32_t structSize;
  uint32_t instanceNumber;   /* (0020,0013) */
  char* label;               /* (0070,0080) */
  char* description;         /* (0070,0081) */
  VALUEDATE* creationDate;   /* (0070,0082) */
  VALUETIME* creationTime;   /* (0070,0083) */
  char* creatorName;         /* (0070,0084) */
} DICOMPRESSTATEINFO;

typedef struct DICOMGRAPHICLAYER {
  uint32_t structSize;
  char* name;                /* (0070,0002) */
  uint32_t order;            /* (0070,0062) */
  uint16_t* grayscaleValue;  /* (0070,0066), one value, may be null */
  uint16_t* rgbValue;        /* (0070,0067), three values, may be null */
  char* description;         /* (0070,0068), may be null */
} DICOMGRAPHICLAYER;

typedef struct DICOMGRAPHICOBJECT {
  uint32_t structSize;
  char* layerName;           /* the annotation item's (0070,0002) */
  uint32_t type;             /* GRAPHIC_TYPE_… */
  uint32_t units;            /* GRAPHIC_UNITS_… */
  uint32_t filled;           /* 1 "Y", 0 "N" */
  uint16_t pointCount;       /* points held by `points`; on a get, the room in it */
  float* points;             /* (column, row) pairs */
} DICOMGRAPHICOBJECT;

typedef struct DICOMTEXTOBJECT {
  uint32_t structSize;
  char* layerName;
  char* text;                  /* (0070,0006) */
  float* boundingBoxTopLeft;   /* (0070,0010), two values, may be null */
  float* boundingBoxBottomRight; /* (0070,0011), two values */
  uint32_t boundingBoxUnits;   /* (0070,0003): GRAPHIC_UNITS_PIXEL, otherwise DISPLAY */
  uint32_t justification;      /* (0070,0012): TEXT_JUSTIFY_… */
  float* anchorPoint;          /* (0070,0014), two values, may be null */
  uint32_t anchorPointUnits;   /* (0070,0004) */
  uint32_t anchorPointVisible; /* (0070,0015): 1 "Y", 0 "N" */
} DICOMTEXTOBJECT;

/* Called for each record an annotation object converts to (one of the two
 * is null); a non-zero result stops the conversion with that code. */
typedef uint16_t(ZAPI* DICOMANNCONVERSIONCALLBACK)(DICOMGRAPHICOBJECT* graphic, DICOMTEXTOBJECT* text,
                                                   void* userData);

/* Annotation pages in a private group (AnnSave …): the private creator. */
#define ANN_PRIVATE_CREATOR "ZARN_ANNOTATION_0013"
#define ANN_PAGES 256

#endif
