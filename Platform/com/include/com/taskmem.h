// The task allocator: memory that one side of an interface allocates and the other frees, such
// as strings handed out through out-parameters.
#pragma once

#include <cstddef>

/** cb bytes, or null when memory runs out. */
void *CoTaskMemAlloc(size_t cb) noexcept;
/** Null is ignored. */
void CoTaskMemFree(void *pv) noexcept;

namespace com {

/** Told of every block CoTaskMemFree frees, before it goes: its size as allocated and whether
 *  every byte of it was zero (so tests see that secrets were wiped before the free). */
using PFNTASKMEMFREEHOOK = void (*)(const void *pv, size_t cb, bool fAllZero, void *pvUser);
/** Installs the hook (null removes it); one per process. */
void setTaskMemFreeHook(PFNTASKMEMFREEHOOK pfnHook, void *pvUser) noexcept;

} // namespace com
