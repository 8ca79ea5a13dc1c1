// The feedback and selection records of a context. The feedback unit fills them; in a context
// that only the pack unit drives they keep their zero initial values, which the state queries
// answer.
#pragma once

#include "state/cr_statetypes.h"

struct CRFeedbackState
{
    GLenum type;
    GLint bufferSize;
};

struct CRSelectionState
{
    GLint bufferSize;
    GLuint nameStackDepth;
};
