// The client driver's three fixed dispatch tables, complete from the moment it is loaded.
#pragma once

#include "stub_dispatch_key.h"

extern "C" {

/** Every slot warns "YOU ARE CALLING A NULLED FUNCTION (<Name>)" and returns the neutral result. */
extern SPUDispatchTable stubNULLDispatch;
/** Every slot calls the same slot of the calling thread's table (stubThreadDispatch). */
extern SPUDispatchTable stubPerThreadDispatch;
/** Every slot calls the same slot of stubFirstThreadTarget(). */
extern SPUDispatchTable stubFirstThreadDispatch;

} // extern "C"
