// Test helpers of the state tracker: a fixture with a current context of its own, the
// tracker's last GL error and warning text, and a recording difference table.
#pragma once

#include "cr_glstate.h"
#include "spu_dispatch_table.h"
#include "state_internal.h"

#include "fresh-process.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace crtest {

/** Calls reaching the recording table, one text each: "Name(arg, ...)". */
inline std::vector<std::string> g_recorded;
/** The source every shader has on the recording table's host. */
inline const char *g_hostShaderSource = "void main() {}";
/** What the recording table answers to GetString(GL_EXTENSIONS). */
inline const char *g_pszReceiverExtensions = "GL_ARB_vertex_buffer_object GL_ARB_multitexture";

// The attribute sits on a separate declaration because GCC does not accept it in this position on
// a definition. With it the compiler checks the arguments against the format string, also for each
// entry of the recording table, which formats through this function.
inline std::string format(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char *pszFormat, ...)
{
    // Longer texts are cut to 511 characters and the terminator, so an expected call with many
    // values must stay below that.
    char sz[512];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(sz, sizeof(sz), pszFormat, args);
    va_end(args);
    // Copies the buffer into the returned string, so nothing refers to the local array afterwards.
    return sz;
}

// Joins the values with a comma and a space, so { 0.5, 0.25, 0 } becomes "0.5, 0.25, 0". The
// format %g keeps six significant digits, and a count of 0 gives an empty text. Reads exactly
// count values, so the caller must have that many.
inline std::string floats(const GLfloat *v, int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += format(i ? ", %g" : "%g", static_cast<double>(v[i]));
    return text;
}

/** Runs call with CR_DEBUG set; the error it left and the message it printed ("" for none). */
inline GLenum errorOf(const std::function<void()> &call, std::string *message = nullptr)
{
    // Set just around the call, so that the tracker prints its message during it and stays quiet
    // for the rest of the test.
    setenv("CR_DEBUG", "1", 1);
    std::string const text = captureStderr(call);
    unsetenv("CR_DEBUG");
    if (message)
    {
        // The report names the error and then gives the message. In "x: GL_INVALID_ENUM:
        // glGetFloatv" the first search stops at the colon before GL_, and the second at the colon
        // after the error name.
        size_t const off = text.find(": GL_");
        // Starting at off + 2 skips the first colon. Since the search takes the next separator, a
        // message with colons of its own, such as "glGet: Unknown enum: 0xbb1", is kept whole. If
        // the first search found nothing, start takes over npos and the message becomes empty.
        size_t const start = off == std::string::npos ? off : text.find(": ", off + 2);
        *message = start == std::string::npos ? "" : text.substr(start + 2, text.find('\n', start) - start - 2);
    }
    // Reading the error also clears it, so each case in a table starts without the error of the
    // one before. It is read outside the captured call, which therefore must not leave a Begin
    // open.
    return crStateGetError();
}

/** A call and the error and message it must leave. */
struct ErrorCase
{
    // Appears in the failure text, the one thing that tells the cases of a table apart.
    const char *what;
    // May capture locals of the test by reference, as long as the table is run while they are in
    // scope.
    std::function<void()> call;
    GLenum error;
    // Compared as a whole and not as a part; "" demands that nothing was reported.
    const char *message;
};

/** Runs the cases in order: each must leave its error and message (GL_NO_ERROR and ""). */
inline void expectErrors(std::span<const ErrorCase> cases)
{
    // The cases share the current context, so a later one sees what the earlier ones stored, and
    // reordering them can change the result.
    for (const ErrorCase &c : cases)
    {
        std::string message;
        // EXPECT lets the remaining cases run after a failure. This call also fills message, so it
        // must come before the comparison of the text.
        EXPECT_EQ(errorOf(c.call, &message), c.error) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
}

/** The table a unit would hand to crStateDiffAPI; only the entries the tests meet are set. */
inline SPUDispatchTable recordingTable()
{
    // Zeroed first, so an entry not set below is a null pointer and a difference call that reaches
    // it fails at once. A test that makes the tracker emit another call has to add its entry here.
    SPUDispatchTable t = {};
// Each entry is a lambda without captures, since only those convert to the plain function pointers
// of the table. That is why the recorded texts and the host's answers live in globals.
#define CRTEST_REC(...) g_recorded.push_back(format(__VA_ARGS__))
    // Sets the style of the texts: enums in hexadecimal, counts and sizes in decimal, floats with
    // %g. Expected strings in the tests have to match this letter for letter.
    t.AlphaFunc = [](GLenum func, GLfloat ref) { CRTEST_REC("AlphaFunc(0x%x, %g)", func, static_cast<double>(ref)); };
    // Answers every name with the same list and records nothing. The global is read at the time of
    // the call, so a test can change the list after the table is installed.
    t.GetString = [](GLenum) { return reinterpret_cast<const GLubyte *>(g_pszReceiverExtensions); };
    t.BindBufferARB = [](GLenum target, GLuint id) { CRTEST_REC("BindBufferARB(0x%x, %u)", target, id); };
    t.GenBuffersARB = [](GLsizei n, GLuint *ids) {
        // Numbers start at 900 in each call, so three buffers get 900, 901 and 902, and a second
        // call hands out the same ones again. Tests that need distinct names must ask for them in
        // one call.
        for (GLsizei i = 0; i < n; i++)
            ids[i] = 900 + static_cast<GLuint>(i);
        CRTEST_REC("GenBuffersARB(%d)", n);
    };
    t.BufferDataARB = [](GLenum target, GLsizeiptrARB size, const void *data, GLenum usage) {
        // Contents are reduced to "data" or "null", which is enough to tell an upload from a mere
        // allocation and keeps the text independent of addresses.
        CRTEST_REC("BufferDataARB(0x%x, %ld, %s, 0x%x)", target, static_cast<long>(size), data ? "data" : "null",
                   usage);
    };
    t.BufferSubDataARB = [](GLenum target, GLintptrARB offset, GLsizeiptrARB size, const void *) {
        CRTEST_REC("BufferSubDataARB(0x%x, %ld, %ld)", target, static_cast<long>(offset), static_cast<long>(size));
    };
    t.VertexPointer = [](GLint size, GLenum type, GLsizei stride, const void *p) {
        // The pointer is printed as it arrives. With a buffer bound it is an offset; the text for
        // a null pointer is left to the C library, which is "(nil)" in glibc.
        CRTEST_REC("VertexPointer(%d, 0x%x, %d, %p)", size, type, stride, p);
    };
    t.NormalPointer = [](GLenum type, GLsizei stride, const void *p) {
        CRTEST_REC("NormalPointer(0x%x, %d, %p)", type, stride, p);
    };
    t.ColorPointer = [](GLint size, GLenum type, GLsizei stride, const void *p) {
        CRTEST_REC("ColorPointer(%d, 0x%x, %d, %p)", size, type, stride, p);
    };
    t.TexCoordPointer = [](GLint size, GLenum type, GLsizei stride, const void *p) {
        CRTEST_REC("TexCoordPointer(%d, 0x%x, %d, %p)", size, type, stride, p);
    };
    t.VertexAttribPointerARB = [](GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                  const void *p) {
        CRTEST_REC("VertexAttribPointerARB(%u, %d, 0x%x, %d, %d, %p)", index, size, type, normalized, stride, p);
    };
    t.ClientActiveTextureARB = [](GLenum unit) { CRTEST_REC("ClientActiveTextureARB(0x%x)", unit); };
    t.ActiveTextureARB = [](GLenum unit) { CRTEST_REC("ActiveTextureARB(0x%x)", unit); };
    t.Enable = [](GLenum cap) { CRTEST_REC("Enable(0x%x)", cap); };
    t.Disable = [](GLenum cap) { CRTEST_REC("Disable(0x%x)", cap); };
    t.EnableVertexAttribArrayARB = [](GLuint index) { CRTEST_REC("EnableVertexAttribArrayARB(%u)", index); };
    t.DisableVertexAttribArrayARB = [](GLuint index) { CRTEST_REC("DisableVertexAttribArrayARB(%u)", index); };
    // The temporary string behind c_str() lives until the end of the whole expression, so it is
    // still there when format reads it.
    t.WindowPos3fvARB = [](const GLfloat *v) { CRTEST_REC("WindowPos3fvARB(%s)", floats(v, 3).c_str()); };
    t.Indexf = [](GLfloat c) { CRTEST_REC("Indexf(%g)", static_cast<double>(c)); };
    t.EdgeFlag = [](GLboolean flag) { CRTEST_REC("EdgeFlag(%d)", flag); };
    t.Color4fv = [](const GLfloat *v) { CRTEST_REC("Color4fv(%s)", floats(v, 4).c_str()); };
    t.SecondaryColor3fvEXT = [](const GLfloat *v) { CRTEST_REC("SecondaryColor3fvEXT(%s)", floats(v, 3).c_str()); };
    // A fog coordinate is a single value, so just one float is read.
    t.FogCoordfvEXT = [](const GLfloat *v) { CRTEST_REC("FogCoordfvEXT(%s)", floats(v, 1).c_str()); };
    t.Normal3fv = [](const GLfloat *v) { CRTEST_REC("Normal3fv(%s)", floats(v, 3).c_str()); };
    t.VertexAttrib4fvARB = [](GLuint index, const GLfloat *v) {
        CRTEST_REC("VertexAttrib4fvARB(%u, %s)", index, floats(v, 4).c_str());
    };
    t.MultiTexCoord4fvARB = [](GLenum unit, const GLfloat *v) {
        CRTEST_REC("MultiTexCoord4fvARB(0x%x, %s)", unit, floats(v, 4).c_str());
    };
    t.BindFramebufferEXT = [](GLenum target, GLuint fb) { CRTEST_REC("BindFramebufferEXT(0x%x, %u)", target, fb); };
    t.BindRenderbufferEXT = [](GLenum target, GLuint rb) { CRTEST_REC("BindRenderbufferEXT(0x%x, %u)", target, rb); };
    t.DrawBuffer = [](GLenum mode) { CRTEST_REC("DrawBuffer(0x%x)", mode); };
    t.ReadBuffer = [](GLenum mode) { CRTEST_REC("ReadBuffer(0x%x)", mode); };
    // Records the request and leaves the caller's buffer as it was, so a test must not expect
    // texels from it.
    t.GetTexImage = [](GLenum target, GLint level, GLenum fmt, GLenum type, GLvoid *) {
        CRTEST_REC("GetTexImage(0x%x, %d, 0x%x, 0x%x)", target, level, fmt, type);
    };
    t.GetCompressedTexImageARB = [](GLenum target, GLint level, GLvoid *) {
        CRTEST_REC("GetCompressedTexImageARB(0x%x, %d)", target, level);
    };
    // Shading-language objects: the host numbers its objects from 700 on and keeps the sources
    // the tests hand to g_hostShaderSource.
    t.CreateShader = [](GLenum type) -> GLuint {
        CRTEST_REC("CreateShader(0x%x)", type);
        // The call is recorded before the size is read, so the first creation after an empty list
        // returns 701. The number grows with every recorded call, not just with creations, and
        // starts over once takeRecorded has emptied the list.
        return 700 + static_cast<GLuint>(g_recorded.size());
    };
    t.CreateProgram = []() -> GLuint {
        CRTEST_REC("CreateProgram()");
        // Uses the same count as the shaders, so a program and a shader do not share a number
        // while the list keeps growing.
        return 700 + static_cast<GLuint>(g_recorded.size());
    };
    t.ShaderSource = [](GLuint shader, GLsizei count, const GLchar *const *strings, const GLint *) {
        // Records the first string alone and ignores the length array, so that string has to end
        // with a null character.
        CRTEST_REC("ShaderSource(%u, %d, \"%s\")", shader, count, strings[0]);
    };
    t.CompileShader = [](GLuint shader) { CRTEST_REC("CompileShader(%u)", shader); };
    t.DeleteShader = [](GLuint shader) { CRTEST_REC("DeleteShader(%u)", shader); };
    t.AttachShader = [](GLuint program, GLuint shader) { CRTEST_REC("AttachShader(%u, %u)", program, shader); };
    t.DetachShader = [](GLuint program, GLuint shader) { CRTEST_REC("DetachShader(%u, %u)", program, shader); };
    t.BindAttribLocation = [](GLuint program, GLuint index, const GLchar *name) {
        CRTEST_REC("BindAttribLocation(%u, %u, %s)", program, index, name);
    };
    t.ValidateProgram = [](GLuint program) { CRTEST_REC("ValidateProgram(%u)", program); };
    t.LinkProgram = [](GLuint program) { CRTEST_REC("LinkProgram(%u)", program); };
    t.UseProgram = [](GLuint program) { CRTEST_REC("UseProgram(%u)", program); };
    t.GetShaderiv = [](GLuint, GLenum pname, GLint *value) {
        // The length includes the terminator: the 14 characters of "void main() {}" give 15. For
        // any other pname the value is left as the caller set it.
        if (pname == GL_SHADER_SOURCE_LENGTH)
            *value = static_cast<GLint>(strlen(g_hostShaderSource)) + 1;
    };
    t.GetShaderSource = [](GLuint, GLsizei cb, GLsizei *, GLchar *source) {
        // Cuts the source to the size of the buffer and terminates it. A buffer of the length
        // reported above holds all of it. The output for the written length is not filled in.
        snprintf(source, static_cast<size_t>(cb), "%s", g_hostShaderSource);
    };
    t.GetUniformLocation = [](GLuint program, const GLchar *name) -> GLint {
        CRTEST_REC("GetUniformLocation(%u, %s)", program, name);
        // Every name of every program has location 5, so a remapped uniform can be recognised by
        // that number.
        return 5;
    };
    // Transform, pixel, evaluator and display-list state.
    t.MatrixMode = [](GLenum mode) { CRTEST_REC("MatrixMode(0x%x)", mode); };
    t.PushMatrix = []() { CRTEST_REC("PushMatrix()"); };
    t.PopMatrix = []() { CRTEST_REC("PopMatrix()"); };
    t.LoadIdentity = []() { CRTEST_REC("LoadIdentity()"); };
    // Sixteen values in memory order, without transposing.
    t.LoadMatrixf = [](const GLfloat *m) { CRTEST_REC("LoadMatrixf(%s)", floats(m, 16).c_str()); };
    t.ClipPlane = [](GLenum plane, const GLdouble *e) {
        CRTEST_REC("ClipPlane(0x%x, %g, %g, %g, %g)", plane, e[0], e[1], e[2], e[3]);
    };
    t.PixelTransferi = [](GLenum pname, GLint v) { CRTEST_REC("PixelTransferi(0x%x, %d)", pname, v); };
    t.PixelTransferf = [](GLenum pname, GLfloat v) {
        CRTEST_REC("PixelTransferf(0x%x, %g)", pname, static_cast<double>(v));
    };
    t.PixelZoom = [](GLfloat x, GLfloat y) {
        CRTEST_REC("PixelZoom(%g, %g)", static_cast<double>(x), static_cast<double>(y));
    };
    t.PixelMapfv = [](GLenum map, GLint size, const GLfloat *v) {
        // At most the first three entries are printed, which keeps a large map within the text
        // limit, and no more than size are read from a smaller one.
        CRTEST_REC("PixelMapfv(0x%x, %d, %s)", map, size, floats(v, size < 3 ? size : 3).c_str());
    };
    t.ListBase = [](GLuint base) { CRTEST_REC("ListBase(%u)", base); };
    t.Map1f = [](GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat *p) {
        // Prints stride * order values, so 3 components of order 4 give 12. This takes the control
        // points as one packed block, and a null block is written as "null".
        CRTEST_REC("Map1f(0x%x, %g, %g, %d, %d, %s)", target, static_cast<double>(u1), static_cast<double>(u2),
                   stride, order, p ? floats(p, stride * order).c_str() : "null");
    };
    t.Map2f = [](GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2,
                 GLint vstride, GLint vorder, const GLfloat *) {
        // The surface is recorded by its domain, strides and orders; the control points are left
        // out.
        CRTEST_REC("Map2f(0x%x, %g, %g, %d, %d, %g, %g, %d, %d)", target, static_cast<double>(u1),
                   static_cast<double>(u2), ustride, uorder, static_cast<double>(v1), static_cast<double>(v2), vstride,
                   vorder);
    };
    t.MapGrid1d = [](GLint un, GLdouble u1, GLdouble u2) { CRTEST_REC("MapGrid1d(%d, %g, %g)", un, u1, u2); };
    t.MapGrid2d = [](GLint un, GLdouble u1, GLdouble u2, GLint vn, GLdouble v1, GLdouble v2) {
        CRTEST_REC("MapGrid2d(%d, %g, %g, %d, %g, %g)", un, u1, u2, vn, v1, v2);
    };
    // The attribute groups of the context drivers.
    t.SampleCoverageARB = [](GLclampf v, GLboolean invert) {
        CRTEST_REC("SampleCoverageARB(%g, %d)", static_cast<double>(v), invert);
    };
    t.ClearStencil = [](GLint s) { CRTEST_REC("ClearStencil(%d)", s); };
    t.StencilFunc = [](GLenum func, GLint ref, GLuint mask) { CRTEST_REC("StencilFunc(0x%x, %d, %u)", func, ref, mask); };
    t.StencilOp = [](GLenum a, GLenum b, GLenum c) { CRTEST_REC("StencilOp(0x%x, 0x%x, 0x%x)", a, b, c); };
    t.StencilMask = [](GLuint mask) { CRTEST_REC("StencilMask(%u)", mask); };
    t.PolygonOffset = [](GLfloat f, GLfloat u) {
        CRTEST_REC("PolygonOffset(%g, %g)", static_cast<double>(f), static_cast<double>(u));
    };
    t.FrontFace = [](GLenum mode) { CRTEST_REC("FrontFace(0x%x)", mode); };
    t.CullFace = [](GLenum mode) { CRTEST_REC("CullFace(0x%x)", mode); };
    t.PolygonMode = [](GLenum face, GLenum mode) { CRTEST_REC("PolygonMode(0x%x, 0x%x)", face, mode); };
    // The first byte of the pattern stands for the whole stipple.
    t.PolygonStipple = [](const GLubyte *m) { CRTEST_REC("PolygonStipple(%u)", m[0]); };
    t.PointSize = [](GLfloat size) { CRTEST_REC("PointSize(%g)", static_cast<double>(size)); };
    t.PointParameterfARB = [](GLenum pname, GLfloat v) {
        CRTEST_REC("PointParameterfARB(0x%x, %g)", pname, static_cast<double>(v));
    };
    t.PointParameterfvARB = [](GLenum pname, const GLfloat *v) {
        // Reads three values whatever the pname is, so the caller has to supply three, as the
        // distance attenuation does.
        CRTEST_REC("PointParameterfvARB(0x%x, %s)", pname, floats(v, 3).c_str());
    };
    t.TexEnviv = [](GLenum target, GLenum pname, const GLint *v) {
        // Just the first value is read and printed, which also works for parameters that have no
        // second one.
        CRTEST_REC("TexEnviv(0x%x, 0x%x, %d)", target, pname, v[0]);
    };
    t.LineWidth = [](GLfloat w) { CRTEST_REC("LineWidth(%g)", static_cast<double>(w)); };
    t.LineStipple = [](GLint factor, GLushort pattern) { CRTEST_REC("LineStipple(%d, 0x%x)", factor, pattern); };
    t.ColorMaterial = [](GLenum face, GLenum mode) { CRTEST_REC("ColorMaterial(0x%x, 0x%x)", face, mode); };
    t.ShadeModel = [](GLenum mode) { CRTEST_REC("ShadeModel(0x%x)", mode); };
    t.LightModelfv = [](GLenum pname, const GLfloat *v) {
        CRTEST_REC("LightModelfv(0x%x, %s)", pname, floats(v, 4).c_str());
    };
    t.LightModeli = [](GLenum pname, GLint v) { CRTEST_REC("LightModeli(0x%x, %d)", pname, v); };
    t.Materialfv = [](GLenum face, GLenum pname, const GLfloat *v) {
        // Reads four values for every pname, so parameters with a single value have to go through
        // Materialf.
        CRTEST_REC("Materialfv(0x%x, 0x%x, %s)", face, pname, floats(v, 4).c_str());
    };
    t.Materialf = [](GLenum face, GLenum pname, GLfloat v) {
        CRTEST_REC("Materialf(0x%x, 0x%x, %g)", face, pname, static_cast<double>(v));
    };
    t.Lightfv = [](GLenum light, GLenum pname, const GLfloat *v) {
        // The spot direction has three components, and a fourth would be read from behind it.
        // Everything else arriving here must have four; scalar light parameters have the entry
        // below.
        CRTEST_REC("Lightfv(0x%x, 0x%x, %s)", light, pname, floats(v, pname == GL_SPOT_DIRECTION ? 3 : 4).c_str());
    };
    t.Lightf = [](GLenum light, GLenum pname, GLfloat v) {
        CRTEST_REC("Lightf(0x%x, 0x%x, %g)", light, pname, static_cast<double>(v));
    };
    t.CombinerParameteriNV = [](GLenum pname, GLint v) { CRTEST_REC("CombinerParameteriNV(0x%x, %d)", pname, v); };
    t.CombinerParameterfvNV = [](GLenum pname, const GLfloat *v) {
        // Reads a full colour, so parameters with one value belong in CombinerParameteriNV above.
        CRTEST_REC("CombinerParameterfvNV(0x%x, %s)", pname, floats(v, 4).c_str());
    };
    t.CombinerStageParameterfvNV = [](GLenum stage, GLenum pname, const GLfloat *v) {
        CRTEST_REC("CombinerStageParameterfvNV(0x%x, 0x%x, %s)", stage, pname, floats(v, 4).c_str());
    };
    t.CombinerInputNV = [](GLenum stage, GLenum portion, GLenum variable, GLenum input, GLenum mapping, GLenum usage) {
        CRTEST_REC("CombinerInputNV(0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x)", stage, portion, variable, input, mapping, usage);
    };
    t.CombinerOutputNV = [](GLenum stage, GLenum portion, GLenum ab, GLenum cd, GLenum sum, GLenum scale, GLenum bias,
                            GLboolean abDot, GLboolean cdDot, GLboolean mux) {
        // Seven enums and then the three flags as 0 or 1, in the order of the arguments.
        CRTEST_REC("CombinerOutputNV(0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, %d, %d, %d)", stage, portion, ab, cd, sum,
                   scale, bias, abDot, cdDot, mux);
    };
    t.FinalCombinerInputNV = [](GLenum variable, GLenum input, GLenum mapping, GLenum usage) {
        CRTEST_REC("FinalCombinerInputNV(0x%x, 0x%x, 0x%x, 0x%x)", variable, input, mapping, usage);
    };
    t.TexGenfv = [](GLenum coord, GLenum pname, const GLfloat *v) {
        CRTEST_REC("TexGenfv(0x%x, 0x%x, %s)", coord, pname, floats(v, 4).c_str());
    };
    // The value is printed in hexadecimal because it is usually an enum such as the generation
    // mode.
    t.TexGeni = [](GLenum coord, GLenum pname, GLint v) { CRTEST_REC("TexGeni(0x%x, 0x%x, 0x%x)", coord, pname, v); };
    t.TexEnvi = [](GLenum target, GLenum pname, GLint v) { CRTEST_REC("TexEnvi(0x%x, 0x%x, 0x%x)", target, pname, v); };
    t.TexEnvf = [](GLenum target, GLenum pname, GLfloat v) {
        CRTEST_REC("TexEnvf(0x%x, 0x%x, %g)", target, pname, static_cast<double>(v));
    };
    t.TexEnvfv = [](GLenum target, GLenum pname, const GLfloat *v) {
        CRTEST_REC("TexEnvfv(0x%x, 0x%x, %s)", target, pname, floats(v, 4).c_str());
    };
    t.BindTexture = [](GLenum target, GLuint id) { CRTEST_REC("BindTexture(0x%x, %u)", target, id); };
    t.TexParameteri = [](GLenum target, GLenum pname, GLint v) {
        // Hexadecimal suits the filter and wrap enums, and it applies to plain numbers too: a
        // level of 10 is recorded as 0xa.
        CRTEST_REC("TexParameteri(0x%x, 0x%x, 0x%x)", target, pname, v);
    };
    t.TexParameterf = [](GLenum target, GLenum pname, GLfloat v) {
        CRTEST_REC("TexParameterf(0x%x, 0x%x, %g)", target, pname, static_cast<double>(v));
    };
    t.TexParameterfv = [](GLenum target, GLenum pname, const GLfloat *v) {
        // Four values are read in each case, which fits the border colour.
        CRTEST_REC("TexParameterfv(0x%x, 0x%x, %s)", target, pname, floats(v, 4).c_str());
    };
    // The value is a plain number here, so it is printed in decimal, unlike the texture
    // parameters.
    t.PixelStorei = [](GLenum pname, GLint v) { CRTEST_REC("PixelStorei(0x%x, %d)", pname, v); };
    t.TexImage1D = [](GLenum target, GLint level, GLint ifmt, GLsizei w, GLint border, GLenum fmt, GLenum type,
                      const GLvoid *) {
        // Image uploads are recorded by format and size; the pixel pointer is left out here and in
        // the 2D and 3D entries.
        CRTEST_REC("TexImage1D(0x%x, %d, 0x%x, %d, %d, 0x%x, 0x%x)", target, level, ifmt, w, border, fmt, type);
    };
    t.TexImage2D = [](GLenum target, GLint level, GLint ifmt, GLsizei w, GLsizei h, GLint border, GLenum fmt,
                      GLenum type, const GLvoid *) {
        CRTEST_REC("TexImage2D(0x%x, %d, 0x%x, %d, %d, %d, 0x%x, 0x%x)", target, level, ifmt, w, h, border, fmt, type);
    };
    t.TexImage3D = [](GLenum target, GLint level, GLint ifmt, GLsizei w, GLsizei h, GLsizei d, GLint border, GLenum fmt,
                      GLenum type, const GLvoid *) {
        CRTEST_REC("TexImage3D(0x%x, %d, 0x%x, %d, %d, %d, %d, 0x%x, 0x%x)", target, level, ifmt, w, h, d, border, fmt,
                   type);
    };
    t.CompressedTexImage2DARB = [](GLenum target, GLint level, GLenum ifmt, GLsizei w, GLsizei h, GLint border,
                                   GLsizei bytes, const GLvoid *) {
        // The byte count is the one trace of the compressed data in the text.
        CRTEST_REC("CompressedTexImage2DARB(0x%x, %d, 0x%x, %d, %d, %d, %d)", target, level, ifmt, w, h, border, bytes);
    };
    t.Hint = [](GLenum target, GLenum mode) { CRTEST_REC("Hint(0x%x, 0x%x)", target, mode); };
    t.DepthFunc = [](GLenum func) { CRTEST_REC("DepthFunc(0x%x)", func); };
    t.BlendFunc = [](GLenum s, GLenum d) { CRTEST_REC("BlendFunc(0x%x, 0x%x)", s, d); };
    t.BlendFuncSeparateEXT = [](GLenum a, GLenum b, GLenum c, GLenum d) {
        CRTEST_REC("BlendFuncSeparateEXT(0x%x, 0x%x, 0x%x, 0x%x)", a, b, c, d);
    };
    t.LogicOp = [](GLenum op) { CRTEST_REC("LogicOp(0x%x)", op); };
    t.IndexMask = [](GLuint mask) { CRTEST_REC("IndexMask(%u)", mask); };
    t.ColorMask = [](GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
        CRTEST_REC("ColorMask(%d, %d, %d, %d)", r, g, b, a);
    };
    t.ClearColor = [](GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
        // Gathered into an array so that floats can print the components in the same form as for
        // the vector calls.
        GLfloat const v[4] = { r, g, b, a };
        CRTEST_REC("ClearColor(%s)", floats(v, 4).c_str());
    };
    t.ClearIndex = [](GLfloat c) { CRTEST_REC("ClearIndex(%g)", static_cast<double>(c)); };
    // Seventeen significant digits identify a double exactly, so a depth that was narrowed to a
    // float on the way shows up. The price is that 0.1 is recorded as 0.10000000000000001.
    t.ClearDepth = [](GLclampd d) { CRTEST_REC("ClearDepth(%.17g)", d); };
    t.ClearAccum = [](GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
        GLfloat const v[4] = { r, g, b, a };
        CRTEST_REC("ClearAccum(%s)", floats(v, 4).c_str());
    };
    t.DepthMask = [](GLboolean flag) { CRTEST_REC("DepthMask(%d)", flag); };
    t.BlendEquationEXT = [](GLenum mode) { CRTEST_REC("BlendEquationEXT(0x%x)", mode); };
    t.BlendColorEXT = [](GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
        GLfloat const v[4] = { r, g, b, a };
        CRTEST_REC("BlendColorEXT(%s)", floats(v, 4).c_str());
    };
    // Reads four values, as the fog colour has; the scalar fog parameters use the two entries
    // below.
    t.Fogfv = [](GLenum pname, const GLfloat *v) { CRTEST_REC("Fogfv(0x%x, %s)", pname, floats(v, 4).c_str()); };
    t.Fogf = [](GLenum pname, GLfloat v) { CRTEST_REC("Fogf(0x%x, %g)", pname, static_cast<double>(v)); };
    t.Fogi = [](GLenum pname, GLint v) { CRTEST_REC("Fogi(0x%x, 0x%x)", pname, v); };
    t.Scissor = [](GLint x, GLint y, GLsizei w, GLsizei h) { CRTEST_REC("Scissor(%d, %d, %d, %d)", x, y, w, h); };
    t.Viewport = [](GLint x, GLint y, GLsizei w, GLsizei h) { CRTEST_REC("Viewport(%d, %d, %d, %d)", x, y, w, h); };
    t.DepthRange = [](GLclampd n, GLclampd f) { CRTEST_REC("DepthRange(%g, %g)", n, f); };
    t.TrackMatrixNV = [](GLenum target, GLuint address, GLenum matrix, GLenum transform) {
        CRTEST_REC("TrackMatrixNV(0x%x, %u, 0x%x, 0x%x)", target, address, matrix, transform);
    };
    t.BindProgramARB = [](GLenum target, GLuint id) { CRTEST_REC("BindProgramARB(0x%x, %u)", target, id); };
    t.BindProgramNV = [](GLenum target, GLuint id) { CRTEST_REC("BindProgramNV(0x%x, %u)", target, id); };
    t.ProgramStringARB = [](GLenum target, GLenum fmt, GLsizei len, const GLvoid *) {
        // The length stands for the program text, which is not recorded.
        CRTEST_REC("ProgramStringARB(0x%x, 0x%x, %d)", target, fmt, len);
    };
    t.LoadProgramNV = [](GLenum target, GLuint id, GLsizei len, const GLubyte *) {
        CRTEST_REC("LoadProgramNV(0x%x, %u, %d)", target, id, len);
    };
    t.ProgramEnvParameter4fvARB = [](GLenum target, GLuint index, const GLfloat *v) {
        CRTEST_REC("ProgramEnvParameter4fvARB(0x%x, %u, %s)", target, index, floats(v, 4).c_str());
    };
    t.ProgramParameter4fvNV = [](GLenum target, GLuint index, const GLfloat *v) {
        CRTEST_REC("ProgramParameter4fvNV(0x%x, %u, %s)", target, index, floats(v, 4).c_str());
    };
    t.ProgramLocalParameter4fvARB = [](GLenum target, GLuint index, const GLfloat *v) {
        CRTEST_REC("ProgramLocalParameter4fvARB(0x%x, %u, %s)", target, index, floats(v, 4).c_str());
    };
    t.ProgramNamedParameter4fvNV = [](GLuint id, GLsizei len, const GLubyte *name, const GLfloat *v) {
        // len is passed twice: once to be printed, and once as the precision of %.*s, since the
        // name comes with a length and need not end with a null character.
        CRTEST_REC("ProgramNamedParameter4fvNV(%u, %d, %.*s, %s)", id, len, len, reinterpret_cast<const char *>(name),
                   floats(v, 4).c_str());
    };
    t.WindowPos2iARB = [](GLint x, GLint y) { CRTEST_REC("WindowPos2iARB(%d, %d)", x, y); };
    t.DrawPixels = [](GLsizei w, GLsizei h, GLenum fmt, GLenum type, const GLvoid *) {
        CRTEST_REC("DrawPixels(%d, %d, 0x%x, 0x%x)", w, h, fmt, type);
    };
    t.Finish = []() { CRTEST_REC("Finish()"); };
#undef CRTEST_REC
    // Returned by value, so the caller decides how long the table lives.
    return t;
}

/** The calls recorded since the last take, and a fresh start. */
inline std::vector<std::string> takeRecorded()
{
    std::vector<std::string> calls;
    // Swapping hands over the texts in call order and leaves the global empty in one step. Object
    // numbers from CreateShader and CreateProgram depend on the list, so they start over as well.
    calls.swap(g_recorded);
    return calls;
}

/**
 * A fixture whose test body runs with a context of its own current (ctx). The tracker is set
 * up once per process; every context a test makes with newContext is destroyed after it, and
 * any difference table it installed is removed.
 */
class StateTest : public testing::Test
{
protected:
    // Runs before each test body. The tracker has to be initialised before a context can be
    // created, and the context has to be current before the body calls any crState function.
    void SetUp() override
    {
        clearReportEnvironment();
        // Initialises the tracker only when it has no current context to report, so later tests do
        // not set it up again.
        if (!crStateGetCurrent())
            crStateInit();
        ctx = newContext();
        crStateMakeCurrent(ctx);
        // The list is global and outlives a test, so texts left by the one before would otherwise
        // appear in this one.
        g_recorded.clear();
    }

    void TearDown() override
    {
        // Cleared first, so that releasing and destroying the contexts below cannot send
        // difference calls to the recorder, and the next test starts without a table.
        memset(&crstate::g_diffDispatch, 0, sizeof(crstate::g_diffDispatch));
        // No context may be current while it is destroyed, and the test may have left any of them
        // current.
        crStateMakeCurrent(nullptr);
        for (CRContext *c : m_contexts)
            crStateDestroyContext(c);
    }

    // The fixture keeps ownership: the returned pointer is valid until TearDown, and a test that
    // destroys the context earlier has to call forget as well. The new context is not made
    // current; a second one has to be selected by the test.
    CRContext *newContext(GLint visBits = CR_RGB_BIT | CR_ALPHA_BIT | CR_DEPTH_BIT, CRContext *share = nullptr)
    {
        // Recorded at the moment of creation, so the context is destroyed even if the test body
        // stops early.
        m_contexts.push_back(crStateCreateContext(nullptr, visBits, share));
        return m_contexts.back();
    }

    /** A context the test destroyed itself: TearDown leaves it alone. */
    void forget(CRContext *c) { std::erase(m_contexts, c); }

    // Gives access to the tracker's own dirty bits and not to a copy, so a change made through the
    // reference is seen by the next difference. There is one set for the whole tracker, not one
    // for each context.
    static CRStateBits &bits() { return *crstate::g_stateBits; }

    /** Installs the recording table as the difference table. */
    static void installRecorder()
    {
        // Static, so it is built on the first use and stays valid for the rest of the process,
        // however long the tracker refers to it.
        static SPUDispatchTable s_table = recordingTable();
        // Has to be called again in each test that needs the recorder, since TearDown wipes the
        // installed table.
        crStateDiffAPI(&s_table);
    }

    // The context created by SetUp. It is also in m_contexts and destroyed from there, so a test
    // must not destroy it without calling forget.
    CRContext *ctx = nullptr;

private:
    // The contexts TearDown still has to destroy, in the order of their creation. The test
    // framework makes a new fixture object for each test, so the list starts empty.
    std::vector<CRContext *> m_contexts;
};

} // namespace crtest
