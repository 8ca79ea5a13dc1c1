// The state tracker: a client-side copy of the OpenGL state of every context of a guest
// application, the GL errors its calls would raise, and which state changed for which other
// context.
//
// Each library that carries the tracker (the pack, feedback and array units) links its own
// copy, with its own context slots, dirty bits, current-context key and difference table.
// Every entry point runs on the calling thread and works on that thread's current context.
#pragma once

#include "state/cr_attrib.h"
#include "state/cr_buffer.h"
#include "state/cr_bufferobject.h"
#include "state/cr_client.h"
#include "state/cr_current.h"
#include "state/cr_evaluators.h"
#include "state/cr_feedback.h"
#include "state/cr_fog.h"
#include "state/cr_framebuffer.h"
#include "state/cr_glsl.h"
#include "state/cr_hint.h"
#include "state/cr_lighting.h"
#include "state/cr_limits.h"
#include "state/cr_line.h"
#include "state/cr_lists.h"
#include "state/cr_multisample.h"
#include "state/cr_occlude.h"
#include "state/cr_pixel.h"
#include "state/cr_point.h"
#include "state/cr_polygon.h"
#include "state/cr_program.h"
#include "state/cr_regcombiner.h"
#include "state/cr_statetypes.h"
#include "state/cr_stencil.h"
#include "state/cr_texture.h"
#include "state/cr_transform.h"
#include "state/cr_viewport.h"

struct CRHashTable;
struct SPUDispatchTable;

/** Visual flags of crStateCreateContext. */
#define CR_RGB_BIT 0x1
#define CR_ALPHA_BIT 0x2
#define CR_DEPTH_BIT 0x4
#define CR_STENCIL_BIT 0x8
#define CR_ACCUM_BIT 0x10
#define CR_DOUBLE_BIT 0x20
#define CR_STEREO_BIT 0x40
#define CR_MULTISAMPLE_BIT 0x80
#define CR_OVERLAY_BIT 0x100

/** The objects that contexts may share, keyed by the application's names. */
struct CRSharedState
{
    CRHashTable *textureTable;
    CRHashTable *dlistTable;
    CRHashTable *buffersTable;
    CRHashTable *fbTable;
    CRHashTable *rbTable;
    /** Contexts using the record. */
    GLint refCount;
    /** The context that created it. */
    GLint id;
    GLint saveCount;
    // Every object of the kind must be sent again at the next switch.
    GLboolean bTexResyncNeeded;
    GLboolean bVBOResyncNeeded;
    GLboolean bFBOResyncNeeded;
};

struct CRContext
{
    /** Slot 0..511 (0 only for the default context). */
    GLint id;
    CRBitVector bitID;
    CRBitVector negBitID;
    CRSharedState *shared;
    GLenum renderMode;
    GLenum error;
    CRStateFlushFunc flush_func;
    void *flush_arg;

    CRBufferState buffer;
    CRBufferObjectState bufferobject;
    CRClientState client;
    CRCurrentState current;
    CRExtensionState extensions;
    CRLimitsState limits;
    CRProgramState program;
    CRFramebufferObjectState framebufferobject;
    CRTextureState texture;
    CRLightingState lighting;
    CRGLSLState glsl;
    CRTransformState transform;
    CRViewportState viewport;
    CRStencilState stencil;
    CRPolygonState polygon;
    CRPixelState pixel;
    CROcclusionState occlusion;
    CRListsState lists;
    CREvaluatorState evaluator;
    CRPointState point;
    CRLineState line;
    CRMultisampleState multisample;
    CRHintState hint;
    CRFogState fog;
    CRRegCombinerState regcombiner;
    CRFeedbackState feedback;
    CRSelectionState selection;
    CRFeedbackAssembly assembly;
    CRAttribState attrib;
};

/** The dirty bits of every group, one record per process (per tracker copy). */
struct CRStateBits
{
    CRBufferBits buffer;
    CRBufferObjectBits bufferobject;
    CRClientBits client;
    CRCurrentBits current;
    CRTextureBits texture;
    CRLightingBits lighting;
    CRProgramBits program;
    CRTransformBits transform;
    CRViewportBits viewport;
    CRStencilBits stencil;
    CRPolygonBits polygon;
    CRPixelBits pixel;
    CROcclusionBits occlusion;
    CRListsBits lists;
    CREvaluatorBits eval;
    CRPointBits point;
    CRLineBits line;
    CRMultisampleBits multisample;
    CRHintBits hint;
    CRFogBits fog;
    CRRegCombinerBits regcombiner;
    CRAttribBits attrib;
};

extern "C" {

void crStateInit(void);
void crStateDestroy(void);

CRContext *crStateCreateContext(const CRLimitsState *limits, GLint visBits, CRContext *share);
CRContext *crStateCreateContextEx(const CRLimitsState *limits, GLint visBits, CRContext *share, GLint presetID);
void crStateDestroyContext(CRContext *ctx);
void crStateMakeCurrent(CRContext *ctx);
void crStateSetCurrent(CRContext *ctx);
CRContext *crStateGetCurrent(void);

void crStateShareContext(GLboolean value);
GLboolean crStateContextIsShared(CRContext *ctx);
void crStateSetSharedContext(CRContext *ctx);
void crStateFreeShared(CRSharedState *s);

void crStateError(int line, const char *file, GLenum error, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
GLenum crStateGetError(void);

void crStateFlushFunc(CRStateFlushFunc ff);
void crStateFlushArg(void *arg);
void crStateDiffAPI(SPUDispatchTable *api);
void crStateUpdateColorBits(void);

void crStateDiffContext(CRContext *from, CRContext *to);
void crStateSwitchContext(CRContext *from, CRContext *to);
/** Draws the context's stored front and back images, if any, and frees them. */
void crStateApplyFBImage(CRContext *to);

// Calls that carry no client state.
void crStateVonnetParameteriCR(GLenum target, GLint value);
void crStateVonnetParameterfCR(GLenum target, GLfloat value);
void crStateVonnetParametervCR(GLenum target, GLenum type, GLsizei count, const GLvoid *values);
void crStateGetVonnetParametervCR(GLenum target, GLuint index, GLenum type, GLsizei count, GLvoid *values);
// The capability dispatcher and the generated state queries.
void crStateEnable(GLenum cap);
void crStateDisable(GLenum cap);
GLboolean crStateIsEnabled(GLenum cap);
void crStateSetCapability(CRContext *g, CRStateBits *sb, const CRBitVector &negBitID, GLenum cap, GLboolean value);
void crStateGetBooleanv(GLenum pname, GLboolean *params);
void crStateGetDoublev(GLenum pname, GLdouble *params);
void crStateGetFloatv(GLenum pname, GLfloat *params);
void crStateGetIntegerv(GLenum pname, GLint *params);

void crStateReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                       GLvoid *pixels);

} // extern "C"
