// The exported function table: the generated list of names with the addresses of their ring-0
// link names, and the 40-byte entries that SUP_IOCTL_QUERY_FUNCS copies out.
#pragma once

#include <sup/SUPDrvIOC.h>

/** One generated row: the name and the address (null for values filled at start). */
struct SUPFUNCSOURCE
{
    const char *pszName;
    const void *pvAddress;
};
extern const SUPFUNCSOURCE g_aSupExportSources[SUPDRV_FUNCTION_COUNT];
