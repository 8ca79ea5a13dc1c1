// The task allocator: memory that one side of an interface allocates and the other frees, such
// as strings handed out through out-parameters.
#pragma once

#include <cstddef>

/** cb bytes, or null when memory runs out. */
void *CoTaskMemAlloc(size_t cb) noexcept;
/** Null is ignored. */
void CoTaskMemFree(void *pv) noexcept;
