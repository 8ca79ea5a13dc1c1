// Shading-language shader and program objects of one context: attachments, the link snapshot,
// attribute bindings and the uniform-location cache that answers glGetUniformLocation locally.
#pragma once

#include "state/cr_statetypes.h"

struct CRHashTable;

/** Generic attribute indices a binding may name. */
#define CR_MAX_GLSL_ATTRIB_INDEX 16

struct CRGLSLShaderObject
{
    GLuint id;
    GLuint hwid;
    GLenum type;
    /** Owned, or null; a snapshot copy owns the source fetched at link time. */
    GLchar *source;
    GLboolean compiled;
    /** Flagged for deletion. */
    GLboolean deleted;
    /** One per program attaching it, one per link snapshot holding a copy of it. */
    GLuint refCount;
};

struct CRGLSLAttribBinding
{
    char *name;
    GLuint index;
};

struct CRGLSLProgramSnapshot
{
    CRHashTable *attachedShaders;
    CRGLSLAttribBinding *pAttribs;
    GLuint cAttribs;
};

struct CRGLSLUniformEntry
{
    char *name;
    GLenum type;
    GLvoid *value;
    GLint location;
};

struct CRGLSLProgramObject
{
    GLuint id;
    GLuint hwid;
    GLboolean validated;
    GLboolean linked;
    /** What the last link fixed: owned copies of the shaders. */
    CRGLSLProgramSnapshot activeState;
    /** What is attached now: the context's own shader objects, not owned. */
    CRGLSLProgramSnapshot currentState;
    CRGLSLUniformEntry *uniforms;
    GLuint uniformCount;
    GLboolean uniformsCached;
};

struct CRGLSLState
{
    CRHashTable *shaders;
    CRHashTable *programs;
    CRGLSLProgramObject *activeProgram;
    /** Set from outside only: the next switch into the context re-creates every object. */
    GLboolean resyncNeeded;
};

extern "C" {

void crStateGLSLInit(CRContext *ctx);
void crStateGLSLDestroy(CRContext *ctx);
CRGLSLShaderObject *crStateGetShaderObj(GLuint id);
CRGLSLProgramObject *crStateGetProgramObj(GLuint id);

void crStateCreateShader(GLuint id, GLenum type);
void crStateCompileShader(GLuint shader);
void crStateDeleteShader(GLuint shader);
void crStateAttachShader(GLuint program, GLuint shader);
void crStateDetachShader(GLuint program, GLuint shader);
void crStateCreateProgram(GLuint id);
void crStateDeleteProgram(GLuint program);
void crStateUseProgram(GLuint program);
void crStateValidateProgram(GLuint program);
void crStateLinkProgram(GLuint program);
void crStateBindAttribLocation(GLuint program, GLuint index, const char *name);
GLuint crStateGetShaderHWID(GLuint id);
GLuint crStateGetProgramHWID(GLuint id);
GLuint crStateGLSLShaderHWIDtoID(GLuint hwid);
GLuint crStateGLSLProgramHWIDtoID(GLuint hwid);
GLint crStateGetUniformSize(GLenum type);
GLboolean crStateIsIntUniform(GLenum type);
GLboolean crStateIsProgramUniformsCached(GLuint program);
void crStateGLSLProgramCacheUniforms(GLuint program, GLsizei cbData, GLvoid *pData);
GLint crStateGetUniformLocation(GLuint program, const char *name);
void crStateGLSLSwitch(CRContext *from, CRContext *to);

} // extern "C"
