// Assembly-language vertex and fragment programs: the enables and the error string that the
// other groups read.
#pragma once

#include "state/cr_statetypes.h"

struct CRProgramState
{
    /** GL_VERTEX_PROGRAM_NV (the same value as the ARB name). */
    GLboolean vpEnabled;
    GLboolean fpEnabled;
    GLboolean fpEnabledARB;
    GLboolean vpPointSize;
    GLboolean vpTwoSide;
    /** The last program error, or null. */
    const GLubyte *errorString;
};
