// What the synchronisation primitives take on behalf of the lock validator: lock classes,
// sub-classes and the caller positions of the Debug variants. The validator itself comes later;
// until then the primitives accept these arguments and do not use them.
#pragma once

#include <rt/types.h>

struct RTLOCKVALCLASSINT;
using RTLOCKVALCLASS = RTLOCKVALCLASSINT *;
inline RTLOCKVALCLASS const NIL_RTLOCKVALCLASS = nullptr;

/** Exclusive lock record; the critical section keeps a (so far always nil) pointer to one. */
struct RTLOCKVALRECEXCL;

inline constexpr uint32_t RTLOCKVAL_SUBCLASS_INVALID = 0;
inline constexpr uint32_t RTLOCKVAL_SUBCLASS_NONE = 1;
inline constexpr uint32_t RTLOCKVAL_SUBCLASS_ANY = 2;
inline constexpr uint32_t RTLOCKVAL_SUBCLASS_USER = 16;

/** Caller identifier of the Debug variants. */
using RTHCUINTPTR = uintptr_t;

/** Takes the record pointer, sets it to nil, and frees the record; nothing for nil. */
void RTLockValidatorRecExclDestroy(RTLOCKVALRECEXCL **ppRec) noexcept;
