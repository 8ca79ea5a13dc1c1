// The feedback, selection and primitive-assembly records of a context. The feedback unit fills
// them; in a context that only the pack unit drives they keep their zero initial values, which
// the state queries answer.
#pragma once

#include "state/cr_statetypes.h"

/** Deepest name stack of the selection mode. */
#define CR_MAX_NAME_STACK_DEPTH 64

struct CRFeedbackState
{
    GLenum type;
    /** Values after x and y of each vertex: 1 z, 2 w, 4 colour index, 8 colour, 16 texture. */
    GLint mask;
    GLfloat *buffer;
    /** Capacity in floats, compared as unsigned. */
    GLint bufferSize;
    /** Floats produced; keeps counting past bufferSize so that RenderMode sees the overflow. */
    GLuint count;
};

struct CRSelectionState
{
    GLuint *buffer;
    GLint bufferSize;
    GLuint bufferCount;
    GLuint hits;
    GLuint nameStackDepth;
    GLuint nameStack[CR_MAX_NAME_STACK_DEPTH];
    GLboolean hitFlag;
    GLfloat hitMinZ;
    GLfloat hitMaxZ;
};

/** One vertex on its way to feedback or selection. */
struct CRVertex
{
    GLfloat attrib[CR_MAX_VERTEX_ATTRIBS][4];
    GLfloat colorIndex;
    GLfloat eyePos[4];
    GLfloat clipPos[4];
    /** Window x, y, z and the clip w. */
    GLfloat winPos[4];
};

/** The primitive being assembled in feedback or selection mode. */
struct CRFeedbackAssembly
{
    GLuint vCount;
    CRVertex vertex[4];
    GLboolean lineReset;
    GLboolean loopHasTwo;
};
