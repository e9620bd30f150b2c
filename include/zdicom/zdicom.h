// zdicom/zdicom.h: everything an application needs, in one include.
//
//   #include <zdicom/zdicom.h>
//
// Brings every class, record, constant and the flat interface.
#ifndef ZDICOM_ZDICOM_H
#define ZDICOM_ZDICOM_H

#include <zdicom/types.h>
#include <zdicom/version.h>
#include <zdicom/errors.h>
#include <zdicom/global_memory.h>
#include <zdicom/iod.h>
#include <zdicom/kernel.h>
#include <zdicom/tree.h>
#include <zdicom/dictionary.h>
#include <zdicom/context_group.h>
#include <zdicom/values.h>
#include <zdicom/transfer_syntax.h>
#include <zdicom/dataset.h>
#include <zdicom/image.h>
#include <zdicom/overlay.h>
#include <zdicom/j2k_options.h>
#include <zdicom/imgproc.h>
#include <zdicom/filter.h>
#include <zdicom/waveform.h>
#include <zdicom/annot.h>
#include <zdicom/presentation.h>
#include <zdicom/signature.h>
#include <zdicom/dicomdir.h>
#include <zdicom/associate.h>
#include <zdicom/tls.h>
#ifdef __cplusplus
#include <zdicom/net.h>
#include <zdicom/print.h>
#include <zdicom/flat.h>
#endif
#ifdef __cplusplus
#include <zdicom/file.h>
#endif

#endif
