/* zdicom/values.h: the records typed values are exchanged in.
 *
 * Times carry their fraction of a second in `fractions`, in MICROSECONDS
 * (0 to 999999): "120000.5" reads as 500000 and "120000.000500" as 500, and
 * writers print the microseconds back without trailing zeros, so a value
 * survives a read and a write unchanged in meaning.
 *
 * A date-time's `offset` is its UTC offset read as a signed HHMM number:
 * "+0100" is 100 and "-0500" is -500.
 */
#ifndef ZDICOM_VALUES_H
#define ZDICOM_VALUES_H

#include <zdicom/types.h>

typedef struct VALUEAGE {
  uint16_t number;
  char reference; /* 'D' days, 'W' weeks, 'M' months, 'Y' years */
} VALUEAGE;

typedef struct VALUEDATE {
  uint16_t year;
  uint16_t month;
  uint16_t day;
} VALUEDATE;

typedef struct VALUETIME {
  uint16_t hours;
  uint16_t minutes;
  uint16_t seconds;
  uint32_t fractions; /* microseconds */
} VALUETIME;

typedef struct VALUEDATETIME {
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hours;
  uint16_t minutes;
  uint16_t seconds;
  uint32_t fractions; /* microseconds */
  int32_t offset;     /* UTC offset as signed HHMM */
} VALUEDATETIME;

/* Range kinds of the range records. */
#define VALUE_RANGE_NONE 0  /* X */
#define VALUE_RANGE_LOWER 1 /* X- */
#define VALUE_RANGE_UPPER 2 /* -Y, the bound kept in the first record */
#define VALUE_RANGE_BOTH 3  /* X-Y */

/* A bound not given holds 0xFFFF in every 16-bit field and 65535 in
 * `fractions` (and a date-time's `offset`). */
#define VALUE_UNSET16 0xFFFFu
#define VALUE_UNSET_FRACTIONS 65535u

typedef struct VALUEDATERANGE {
  uint32_t type;
  VALUEDATE date1;
  VALUEDATE date2;
} VALUEDATERANGE;

typedef struct VALUETIMERANGE {
  uint32_t type;
  VALUETIME time1;
  VALUETIME time2;
} VALUETIMERANGE;

typedef struct VALUEDATETIMERANGE {
  uint32_t type;
  VALUEDATETIME dateTime1;
  VALUEDATETIME dateTime2;
} VALUEDATETIMERANGE;

/* Type families of the typed getters and setters, and the element types of
 * FindGetValue/FindSetValue arrays (0 to 4). */
#define VALUE_TYPE_CHAR 0
#define VALUE_TYPE_SHORT 1
#define VALUE_TYPE_LONG 2
#define VALUE_TYPE_FLOAT 3
#define VALUE_TYPE_DOUBLE 4
#define VALUE_TYPE_STRING 5
#define VALUE_TYPE_AGE 6
#define VALUE_TYPE_DATE 7
#define VALUE_TYPE_TIME 8
#define VALUE_TYPE_DATETIME 9
#define VALUE_TYPE_LONG64 10

#endif
