// The raster position and the feedback and selection render modes: the tracker functions that
// the feedback unit registers or installs in its dispatch. Linked only by the units that carry
// them (library QuilOGLstatefeedback).
#pragma once

#include "state/cr_call_forms.h"
#include "state/cr_statetypes.h"

// Expands the shared form lists into one prototype per argument form, with a small wrapper macro
// supplying the name prefix for each family. The signatures follow the GL calls, so the functions
// can take their places in a dispatch table. Feedback and selection each have their own Begin,
// End, vertex, rectangle and pixel calls, while the buffer, name-stack and render-mode calls are
// common to the setup of both. The macro carries the semicolon itself, because the lists put no
// separator between entries.
#define CR_DECLARE_FORM_(prefix, suffix, params, args, a, b, c, d) void prefix##suffix params;
#define CR_DECLARE_RASTERPOS_(s, p, g, a, b, c, d) CR_DECLARE_FORM_(crStateRasterPos, s, p, g, a, b, c, d)
// Pastes ARB onto the suffix before the prefix is joined, so the entry 2d becomes
// crStateWindowPos2dARB.
#define CR_DECLARE_WINDOWPOS_(s, p, g, a, b, c, d) CR_DECLARE_FORM_(crStateWindowPos, s##ARB, p, g, a, b, c, d)
#define CR_DECLARE_FB_VERTEX_(s, p, g, a, b, c, d) CR_DECLARE_FORM_(crStateFeedbackVertex, s, p, g, a, b, c, d)
#define CR_DECLARE_FB_TEXCOORD_(s, p, g, a, b, c, d) CR_DECLARE_FORM_(crStateFeedbackTexCoord, s, p, g, a, b, c, d)
#define CR_DECLARE_FB_RECT_(s, p, g, a, b, c, d) CR_DECLARE_FORM_(crStateFeedbackRect, s, p, g, a, b, c, d)
#define CR_DECLARE_SEL_VERTEX_(s, p, g, a, b, c, d) CR_DECLARE_FORM_(crStateSelectVertex, s, p, g, a, b, c, d)
#define CR_DECLARE_SEL_RASTERPOS_(s, p, g, a, b, c, d) CR_DECLARE_FORM_(crStateSelectRasterPos, s, p, g, a, b, c, d)
#define CR_DECLARE_SEL_RECT_(s, p, g, a, b, c, d) CR_DECLARE_FORM_(crStateSelectRect, s, p, g, a, b, c, d)

extern "C" {

// Takes floats, so GLdouble and GLint coordinates are narrowed on the way in: 16777217 arrives as
// 16777216.
void crStateRasterPosUpdate(GLfloat x, GLfloat y, GLfloat z, GLfloat w);
CR_FORMS_POSITION(CR_DECLARE_RASTERPOS_)
CR_FORMS_WINDOWPOS(CR_DECLARE_WINDOWPOS_)

void crStateFeedbackBuffer(GLsizei size, GLenum type, GLfloat *buffer);
void crStateSelectBuffer(GLsizei size, GLuint *buffer);
// In GL the return value describes the mode being left, with -1 for overflow: a feedback count of
// 104 against a bufferSize of 100 is one.
GLint crStateRenderMode(GLenum mode);
void crStatePassThrough(GLfloat token);
void crStateInitNames(void);
void crStateLoadName(GLuint name);
// The name stack holds CR_MAX_NAME_STACK_DEPTH names, so with 64 on it there is no room for
// another push.
void crStatePushName(GLuint name);
void crStatePopName(void);
void crStateFeedbackGetBooleanv(GLenum pname, GLboolean *params);
void crStateFeedbackGetDoublev(GLenum pname, GLdouble *params);
void crStateFeedbackGetFloatv(GLenum pname, GLfloat *params);
void crStateFeedbackGetIntegerv(GLenum pname, GLint *params);

void crStateFeedbackBegin(GLenum mode);
void crStateFeedbackEnd(void);
CR_FORMS_POSITION(CR_DECLARE_FB_VERTEX_)
CR_FORMS_TEXCOORD(CR_DECLARE_FB_TEXCOORD_)
CR_FORMS_RECT(CR_DECLARE_FB_RECT_)
void crStateFeedbackBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove,
                           GLfloat ymove, const GLubyte *bitmap);
void crStateFeedbackDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels);
void crStateFeedbackCopyPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum type);

void crStateSelectBegin(GLenum mode);
void crStateSelectEnd(void);
// Selection has RasterPos forms but no TexCoord forms: its record keeps names and a depth range,
// not texture coordinates.
CR_FORMS_POSITION(CR_DECLARE_SEL_VERTEX_)
CR_FORMS_POSITION(CR_DECLARE_SEL_RASTERPOS_)
CR_FORMS_RECT(CR_DECLARE_SEL_RECT_)
void crStateSelectBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove,
                         GLfloat ymove, const GLubyte *bitmap);
void crStateSelectDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels);
void crStateSelectCopyPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum type);

} // extern "C"
