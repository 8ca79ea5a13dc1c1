// Display lists: the list base, the list being compiled and its mode. List contents are never
// kept here; names live in the shared display-list table.
#pragma once

#include "state/cr_statetypes.h"

struct CRListsState
{
    GLuint base;
    /** The list being compiled, 0 for none. */
    GLuint currentIndex;
    /** GL_COMPILE or GL_COMPILE_AND_EXECUTE while compiling, else 0. */
    GLenum mode;
};

struct CRListsBits
{
    CRBitVector dirty;
    CRBitVector base;
};

extern "C" {

void crStateListsInit(CRContext *ctx);
void crStateListsDestroy(CRContext *ctx);
void crStateNewList(GLuint list, GLenum mode);
void crStateEndList(void);
GLuint crStateGenLists(GLsizei range);
void crStateDeleteLists(GLuint list, GLsizei range);
GLboolean crStateIsList(GLuint list);
void crStateListBase(GLuint base);
void crStateListsDiff(CRListsBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateListsSwitch(CRListsBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
/** Reads every item that other contexts left dirty back from the host into the current context. */
void crStateQueryHWState(void);

} // extern "C"
