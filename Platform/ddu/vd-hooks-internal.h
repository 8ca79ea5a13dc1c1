// What the storage layer asks of the test hooks.
#pragma once

#include <ddu/vd-testhooks.h>

/** VINF_SUCCESS, or the status a hook set for this call. */
int vdHookCheck(VDTestCall enmCall) noexcept;
void vdHookCountRead(uint64_t cb) noexcept;
void vdHookCountWrite(uint64_t cb) noexcept;
