// Assembly-language vertex and fragment programs (both extension families): program objects
// with their source, bindings, enables, environment, local and named parameters, and the
// track matrices.
#pragma once

#include "state/cr_statetypes.h"

// Tracks which programs a context has bound and the values they read. The program table owns the
// named programs, the two defaults stand beside it, and the current pointers refer to one or the
// other. Dirty marks live in two places: CRProgramBits covers bindings, enables and environment
// values, while each CRProgram carries its own vectors for its source, local and named parameters.
// A change inside a program is therefore marked on the program itself.
struct CRHashTable;

// Sizes both the values and their dirty vectors in CRProgram, so the two stay in step. Each extra
// slot costs every program 16 bytes of values and 64 bytes of dirty bits.
#define CR_MAX_PROGRAM_LOCAL_PARAMS 96
#define CR_MAX_PROGRAM_ENV_PARAMS 256
// In NV_vertex_program a tracked matrix fills four consecutive parameters and its address is a
// multiple of 4, so 24 entries cover parameters 0 to 95.
#define CR_MAX_TRACK_MATRICES 24

struct CRProgramNamedParameter
{
    /** Exactly nameLen characters, not terminated. */
    char *name;
    // Compare lengths first and then this many bytes. String functions would run past the end of
    // name, and a bare prefix check would take "pos" for "position".
    GLuint nameLen;
    GLfloat value[4];
    // Marks this one value, whereas the program's dirtyNamedParams speaks for the whole list.
    CRBitVector dirty;
    CRProgramNamedParameter *next;
};

struct CRProgram
{
    GLenum target;
    GLuint id;
    // Needed because GL_VERTEX_PROGRAM_ARB and GL_VERTEX_PROGRAM_NV are the same number, so a
    // vertex target alone cannot tell the extension families apart.
    GLboolean isARBprogram;
    /** The source as given, not terminated. */
    GLubyte *string;
    // Byte count of string, and the only record of where the source ends.
    GLuint length;
    GLboolean resident;
    GLenum format;
    /** Newest first. */
    CRProgramNamedParameter *namedParams;
    // Local values belong to this program and stay with it across binds, unlike the environment
    // values in CRProgramState, which all programs of a target read.
    GLfloat parameters[CR_MAX_PROGRAM_LOCAL_PARAMS][4];
    // Reported by the query; nothing counts them.
    GLuint numInstructions;
    GLuint numTemporaries;
    GLuint numParameters;
    GLuint numAttributes;
    GLuint numAddressRegs;
    GLuint numAluInstructions;
    GLuint numTexInstructions;
    GLuint numTexIndirections;
    CRBitVector dirtyNamedParams;
    CRBitVector dirtyParam[CR_MAX_PROGRAM_LOCAL_PARAMS];
    // Summary of the dirtyParam vectors. Marking a slot without marking this would hide the change
    // from a check that starts here.
    CRBitVector dirtyParams;
    CRBitVector dirtyProgram;
};

struct CRProgramState
{
    /** Never null: the default program of the target when nothing is bound. */
    CRProgram *currentVertexProgram;
    CRProgram *currentFragmentProgram;
    // Byte offset into the source. GL reports -1 when there is no error, since 0 is a valid
    // offset.
    GLint errorPos;
    /** The last program error, or null. */
    const GLubyte *errorString;
    // Stands for name 0 and is not among the table's named programs, so work on every program has
    // to visit the two defaults as well.
    CRProgram *defaultVertexProgram;
    CRProgram *defaultFragmentProgram;
    GLenum trackMatrix[CR_MAX_TRACK_MATRICES];
    GLenum trackMatrixTransform[CR_MAX_TRACK_MATRICES];
    GLfloat fragmentParameters[CR_MAX_PROGRAM_ENV_PARAMS][4];
    /** The NV program parameters are the same storage. */
    GLfloat vertexParameters[CR_MAX_PROGRAM_ENV_PARAMS][4];
    /** Owns every named program. */
    CRHashTable *programHash;
    // Belongs with currentVertexProgram: a rebind has to update name and pointer together, or
    // queries would disagree with the program in use.
    GLuint vpProgramBinding;
    GLuint fpProgramBinding;
    GLboolean vpEnabled;
    GLboolean fpEnabled;
    // The NV and ARB fragment enables are different GL enums and need a flag each; the vertex
    // enable has one value in both families, so vpEnabled is enough.
    GLboolean fpEnabledARB;
    GLboolean vpPointSize;
    GLboolean vpTwoSide;
    /** Set from outside only: the next switch into the context re-creates every program. */
    GLboolean resyncNeeded;
};

struct CRProgramBits
{
    CRBitVector dirty;
    CRBitVector vpEnable;
    // Serves both fpEnabled and fpEnabledARB.
    CRBitVector fpEnable;
    CRBitVector vpBind;
    CRBitVector fpBind;
    CRBitVector vertexEnvParameter[CR_MAX_PROGRAM_ENV_PARAMS];
    CRBitVector fragmentEnvParameter[CR_MAX_PROGRAM_ENV_PARAMS];
    // Summary of the 256 per-slot vertex vectors, so that a clean group can be passed over without
    // testing each one. A setter has to mark the slot and this together.
    CRBitVector vertexEnvParameters;
    CRBitVector fragmentEnvParameters;
    // One vector per entry covers matrix and transform, which glTrackMatrixNV sets in one call.
    CRBitVector trackMatrix[CR_MAX_TRACK_MATRICES];
    /** The evaluator maps of the generic attributes, enabled through glEnable. */
    CRBitVector map1AttribArrayEnable[CR_MAX_VERTEX_ATTRIBS];
    CRBitVector map2AttribArrayEnable[CR_MAX_VERTEX_ATTRIBS];
};

extern "C" {

void crStateProgramInit(CRContext *ctx);
void crStateProgramDestroy(CRContext *ctx);

void crStateBindProgramNV(GLenum target, GLuint id);
void crStateBindProgramARB(GLenum target, GLuint id);
void crStateDeleteProgramsARB(GLsizei n, const GLuint *ids);
void crStateGenProgramsNV(GLsizei n, GLuint *ids);
void crStateGenProgramsARB(GLsizei n, GLuint *ids);
GLboolean crStateIsProgramARB(GLuint id);
GLboolean crStateAreProgramsResidentNV(GLsizei n, const GLuint *ids, GLboolean *residences);
void crStateRequestResidentProgramsNV(GLsizei n, const GLuint *ids);
// In GL this runs a vertex state program without drawing anything, and the program may write
// program parameters.
void crStateExecuteProgramNV(GLenum target, GLuint id, const GLfloat *params);
void crStateLoadProgramNV(GLenum target, GLuint id, GLsizei len, const GLubyte *program);
void crStateProgramStringARB(GLenum target, GLenum format, GLsizei len, const GLvoid *string);

void crStateProgramParameter4fNV(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w);
// Values are stored as GLfloat, so a double loses precision: 0.1 reads back as about 0.100000001.
void crStateProgramParameter4dNV(GLenum target, GLuint index, GLdouble x, GLdouble y, GLdouble z, GLdouble w);
void crStateProgramParameter4fvNV(GLenum target, GLuint index, const GLfloat *params);
void crStateProgramParameter4dvNV(GLenum target, GLuint index, const GLdouble *params);
// num counts four-component vectors, not numbers: index 10 with num 3 reads 12 doubles and sets
// parameters 10 to 12.
void crStateProgramParameters4dvNV(GLenum target, GLuint index, GLuint num, const GLdouble *params);
void crStateProgramParameters4fvNV(GLenum target, GLuint index, GLuint num, const GLfloat *params);
void crStateGetProgramParameterfvNV(GLenum target, GLuint index, GLenum pname, GLfloat *params);
void crStateGetProgramParameterdvNV(GLenum target, GLuint index, GLenum pname, GLdouble *params);
void crStateProgramEnvParameter4fARB(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w);
void crStateProgramEnvParameter4dARB(GLenum target, GLuint index, GLdouble x, GLdouble y, GLdouble z, GLdouble w);
void crStateProgramEnvParameter4fvARB(GLenum target, GLuint index, const GLfloat *params);
void crStateProgramEnvParameter4dvARB(GLenum target, GLuint index, const GLdouble *params);
void crStateGetProgramEnvParameterfvARB(GLenum target, GLuint index, GLfloat *params);
void crStateGetProgramEnvParameterdvARB(GLenum target, GLuint index, GLdouble *params);
void crStateProgramLocalParameter4fARB(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w);
void crStateProgramLocalParameter4dARB(GLenum target, GLuint index, GLdouble x, GLdouble y, GLdouble z,
                                       GLdouble w);
void crStateProgramLocalParameter4fvARB(GLenum target, GLuint index, const GLfloat *params);
void crStateProgramLocalParameter4dvARB(GLenum target, GLuint index, const GLdouble *params);
void crStateGetProgramLocalParameterfvARB(GLenum target, GLuint index, GLfloat *params);
void crStateGetProgramLocalParameterdvARB(GLenum target, GLuint index, GLdouble *params);
// Addresses the program by id instead of through the current binding, and name is len bytes that
// need no terminator.
void crStateProgramNamedParameter4fNV(GLuint id, GLsizei len, const GLubyte *name, GLfloat x, GLfloat y,
                                      GLfloat z, GLfloat w);
void crStateProgramNamedParameter4dNV(GLuint id, GLsizei len, const GLubyte *name, GLdouble x, GLdouble y,
                                      GLdouble z, GLdouble w);
void crStateProgramNamedParameter4fvNV(GLuint id, GLsizei len, const GLubyte *name, const GLfloat *v);
void crStateProgramNamedParameter4dvNV(GLuint id, GLsizei len, const GLubyte *name, const GLdouble *v);
void crStateGetProgramNamedParameterfvNV(GLuint id, GLsizei len, const GLubyte *name, GLfloat *params);
void crStateGetProgramNamedParameterdvNV(GLuint id, GLsizei len, const GLubyte *name, GLdouble *params);
void crStateTrackMatrixNV(GLenum target, GLuint address, GLenum matrix, GLenum transform);
void crStateGetTrackMatrixivNV(GLenum target, GLuint address, GLenum pname, GLint *params);

void crStateGetProgramivNV(GLuint id, GLenum pname, GLint *params);
// GL writes the source without a terminator, so the caller sizes the buffer from
// GL_PROGRAM_LENGTH_NV.
void crStateGetProgramStringNV(GLuint id, GLenum pname, GLubyte *program);
void crStateGetProgramStringARB(GLenum target, GLenum pname, GLvoid *string);
void crStateGetProgramivARB(GLenum target, GLenum pname, GLint *params);

void crStateGetVertexAttribfvNV(GLuint index, GLenum pname, GLfloat *params);
void crStateGetVertexAttribivNV(GLuint index, GLenum pname, GLint *params);
void crStateGetVertexAttribdvNV(GLuint index, GLenum pname, GLdouble *params);
void crStateGetVertexAttribfvARB(GLuint index, GLenum pname, GLfloat *params);
void crStateGetVertexAttribivARB(GLuint index, GLenum pname, GLint *params);
void crStateGetVertexAttribdvARB(GLuint index, GLenum pname, GLdouble *params);
void crStateEnableVertexAttribArrayARB(GLuint index);
void crStateDisableVertexAttribArrayARB(GLuint index);

void crStateProgramDiff(CRProgramBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateProgramSwitch(CRProgramBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
/** Sends every program of the context's table whole, then binds its current programs. */
void crStateDiffAllPrograms(CRContext *g, const CRBitVector &bitID, GLboolean bForceUpdate);

} // extern "C"
