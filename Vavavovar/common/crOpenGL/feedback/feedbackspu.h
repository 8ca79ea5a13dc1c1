// The feedback unit "feedback": the head of the default chain. It keeps a private state tracker
// fed with what GL_FEEDBACK and GL_SELECT depend on, and switches a fixed set of its dispatch
// slots when the render mode changes.
#pragma once

#include "cr_spu.h"
#include "cr_threads.h"
#include "state/cr_call_forms.h"

struct CRContext;

/** One application context: the private state context and the child's id for it. */
struct FeedbackContextSlot
{
    CRContext *stateContext;   /**< null marks a free entry */
    GLint childContext;
};

#define FEEDBACK_MAX_CONTEXTS 512

struct FeedbackSPU
{
    SPUDispatchTable selfDispatch;
    SPUDispatchTable childDispatch;
    SPUDispatchTable superDispatch;
    GLenum renderMode;
    int defaultViewport;
    int numContexts;
    FeedbackContextSlot contexts[FEEDBACK_MAX_CONTEXTS];
    CRMutex mutex;
};

extern FeedbackSPU feedback_spu;

/** The unit's named functions (feedbackspu_calls.cpp), ended by a null name. */
extern SPUNamedFunctionTable g_aFeedbackFunctions[];

/** Installs the slot set of the mode in selfDispatch and every table copied from it. */
void feedbackspuInstallSlots(GLenum mode);
GLint APIENTRY feedbackspu_RenderMode(GLenum mode);
GLint APIENTRY feedbackspu_CreateContext(const char *dpyName, GLint visBits, GLint shareCtx);
void APIENTRY feedbackspu_MakeCurrent(GLint window, GLint nativeWindow, GLint context);
void APIENTRY feedbackspu_DestroyContext(GLint context);

// The unit's RasterPos entries of GL_RENDER and its pass-on functions of the switchable slots.
#define FEEDBACKSPU_DECLARE_(prefix, suffix, params) void APIENTRY prefix##suffix params;
#define FEEDBACKSPU_DECLARE_RASTERPOS_(s, p, g, a, b, c, d) FEEDBACKSPU_DECLARE_(feedbackspu_RasterPos, s, p)
#define FEEDBACKSPU_DECLARE_RECT_(s, p, g, a, b, c, d) FEEDBACKSPU_DECLARE_(feedbackUnitPassRect, s, p)
#define FEEDBACKSPU_DECLARE_TEXCOORD_(s, p, g, a, b, c, d) FEEDBACKSPU_DECLARE_(feedbackUnitPassTexCoord, s, p)
#define FEEDBACKSPU_DECLARE_VERTEX_(s, p, g, a, b, c, d) FEEDBACKSPU_DECLARE_(feedbackUnitPassVertex, s, p)
CR_FORMS_POSITION(FEEDBACKSPU_DECLARE_RASTERPOS_)
CR_FORMS_RECT(FEEDBACKSPU_DECLARE_RECT_)
CR_FORMS_TEXCOORD(FEEDBACKSPU_DECLARE_TEXCOORD_)
CR_FORMS_POSITION(FEEDBACKSPU_DECLARE_VERTEX_)
