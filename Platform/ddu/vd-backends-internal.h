// Replacing the back-end table and the records of scripted back ends (test hooks only).
#pragma once

#include "vd-image.h"

const VDBackend *vdFindBuiltinBackend(const char *pszName) noexcept;
/** Null restores the built-in table. The table must outlive its use. */
void vdReplaceBackends(const VDBackend *const *papBackends, unsigned cBackends) noexcept;
/** The table record of a scripted back end. */
const VDBackend *vdTestBackendRecord(struct VDTESTBACKEND *pBackend) noexcept;
