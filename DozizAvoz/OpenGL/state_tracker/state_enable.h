// What the generated capability table (state_isenabled.cpp) calls back into.
#pragma once

#include "state_internal.h"

namespace crstate {

/** The client-array capabilities go whole to glEnableClientState / glDisableClientState. */
void setClientCapability(GLenum cap, GLboolean value);
/** Before colour material goes off, the current values and the tracked material are brought up to date. */
void recoverBeforeColorMaterialOff();
/** glIsEnabled's answer for cap; an unknown cap records GL_INVALID_ENUM and gives false. */
GLboolean isEnabled(CRContext *g, GLenum cap);

} // namespace crstate
