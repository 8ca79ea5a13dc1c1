// The vertex-array unit "array": turns array drawing into immediate-mode drawing, reading the
// arrays from a private state context per application context.
#pragma once

#include "cr_spu.h"
#include "cr_threads.h"

struct CRContext;

struct ArrayContextSlot
{
    CRContext *stateContext;   /**< null marks a free entry */
    GLint childContext;
};

#define ARRAY_MAX_CONTEXTS 512

struct ArraySPU
{
    CRContext *defaultContext;
    SPUDispatchTable self;
    SPUDispatchTable child;
    SPUDispatchTable super;
    int numContexts;
    ArrayContextSlot contexts[ARRAY_MAX_CONTEXTS];
    CRMutex mutex;
};

extern ArraySPU array_spu;

void APIENTRY arrayspu_ArrayElement(GLint index);
void APIENTRY arrayspu_DrawArrays(GLenum mode, GLint first, GLsizei count);
void APIENTRY arrayspu_DrawElements(GLenum mode, GLsizei count, GLenum type, const void *indices);
void APIENTRY arrayspu_DrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                         const void *indices);
void APIENTRY arrayspu_MultiDrawArraysEXT(GLenum mode, const GLint *first, const GLsizei *count, GLsizei primcount);
void APIENTRY arrayspu_MultiDrawElementsEXT(GLenum mode, const GLsizei *count, GLenum type,
                                            const void *const *indices, GLsizei primcount);
GLint APIENTRY arrayspu_CreateContext(const char *dpyName, GLint visBits, GLint shareCtx);
void APIENTRY arrayspu_MakeCurrent(GLint window, GLint nativeWindow, GLint context);
void APIENTRY arrayspu_DestroyContext(GLint context);
