// Checked lookups in the interface lists a caller hands over.
#pragma once

#include "vd-image.h"

/** The disk list: its error interface. */
int vdIfsCollectDisk(PVDINTERFACE pList, VDErrorSink *pSink) noexcept;
/** An image list: I/O, configuration and TCP interfaces. */
int vdIfsCollectImage(PVDINTERFACE pList, VDImageIfs *pIfs) noexcept;
/** An operation list: the progress interface. */
int vdIfsCollectOperation(PVDINTERFACE pList, VDProgress *pProgress) noexcept;
