// The error interface the disk-image diagnostic programs hand the disk image library: one
// record named "tstVD_Error" whose callbacks print through the console and count the errors.
#pragma once

#include <ddu/vd-ifs.h>

/** The program's error counter: the error callback adds one per error. */
extern int32_t g_cDiagVdErrors;

/** The record and its callback table. */
struct DiagVdErrorIfs
{
    VDINTERFACE Record;
    VDINTERFACEERROR Table;
};

/** Fills the chain. fWithMessage: the table also has the message callback (diag-vd-copy's has none). */
PVDINTERFACE diagVdInitErrorIfs(DiagVdErrorIfs *pIfs, bool fWithMessage);
