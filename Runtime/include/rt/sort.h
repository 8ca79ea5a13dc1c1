// In-place sorting of pointer arrays.
#pragma once

#include <rt/types.h>

/** Above 0 when the first element must come after the second. */
using RTSORTCMP = int (*)(const void *pvElement1, const void *pvElement2, void *pvUser);

/** Shell sort of cElements pointers; fewer than 2 elements are left alone. */
void RTSortApvShell(void **papvArray, size_t cElements, RTSORTCMP pfnCmp, void *pvUser) noexcept;
/** Whether no element of the array must come after its successor (fewer than 2 always are). */
bool RTSortApvIsSorted(void *const *papvArray, size_t cElements, RTSORTCMP pfnCmp, void *pvUser) noexcept;
