// The tracker's GL errors against a real implementation: one script of calls, valid and
// invalid, runs on the tracker and on an off-screen Mesa context, and after every call both
// report the same error. Where the tracker's own rule differs from GL, the case is listed with
// the error each side gives.
#include "state-fixture.h"

#include "mesa-fixture.h"

#include <functional>
#include <string>

// Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    // Each entry is a LeakSanitizer pattern, one per line, matched against the module, function
    // and source names in a leak's stack. The sanitizer finds this hook by its C name, so the name
    // and linkage must stay. A leak whose stack holds none of the four names still fails the run.
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace {

using crtest::StateTest;

using Call = std::function<void(const SPUDispatchTable &gl)>;

/** A call whose error both sides must agree on (GL_NO_ERROR for the valid ones). */
struct Step
{
    // Printed when the two errors differ; the loop over the script gives no index, so this text is
    // what identifies the step.
    const char *what;
    // The lambdas take `auto &`, but storing them here fixes the parameter to a const dispatch
    // table, so one body runs unchanged on the tracker's table and on Mesa's.
    Call call;
};

/** A call where the tracker follows a rule of its own: the error each side gives. */
struct Departure
{
    const char *what;
    // May be null. When present it must succeed on both sides, since the test stops at a setup
    // that raises an error.
    Call setUp;
    Call call;
    // The two expected errors are written out separately, so a change of behaviour on either side
    // fails the test, even one that would make them agree.
    GLenum tracker;
    GLenum gl;
};

// Serves as a valid address for the array pointers. The tables set pointers but issue no vertex
// and no draw call, so the zeros are not drawn from.
const GLfloat g_afVertices[64] = {};

// The steps share state and their order matters: "bind and fill" supplies the buffer that the
// steps up to "unbind" work on, and "begin" opens the primitive that the "inside" steps need until
// "end". No expected error is listed, because agreement between the sides is the whole check.
const Step kScript[] = {
    { "alpha func", [](auto &gl) { gl.AlphaFunc(GL_GREATER, 1.5f); } },
    { "alpha func 0x208", [](auto &gl) { gl.AlphaFunc(0x208, 0.5f); } },
    { "depth func 0x1FF", [](auto &gl) { gl.DepthFunc(0x1FF); } },
    { "blend func", [](auto &gl) { gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); } },
    { "blend func 0x1234", [](auto &gl) { gl.BlendFunc(0x1234, GL_ONE); } },
    { "blend func constant colour", [](auto &gl) { gl.BlendFunc(GL_CONSTANT_COLOR_EXT, GL_ZERO); } },
    { "separate blend func, bad source alpha", [](auto &gl) {
          // Three of the four factors are valid, so an error can come from the source alpha alone.
          gl.BlendFuncSeparateEXT(GL_ONE, GL_ZERO, 0x4321, GL_ZERO);
      } },
    { "blend equation min", [](auto &gl) { gl.BlendEquationEXT(GL_MIN_EXT); } },
    { "blend equation 0x8009", [](auto &gl) { gl.BlendEquationEXT(0x8009); } },
    { "blend colour", [](auto &gl) { gl.BlendColorEXT(2.0f, -1.0f, 0.5f, 0.0f); } },
    { "logic op", [](auto &gl) { gl.LogicOp(GL_XOR); } },
    { "logic op 0x1510", [](auto &gl) { gl.LogicOp(0x1510); } },
    { "draw buffer front", [](auto &gl) { gl.DrawBuffer(GL_FRONT); } },
    { "draw buffer 0x0410", [](auto &gl) { gl.DrawBuffer(0x0410); } },
    { "draw buffer attachment without a framebuffer object", [](auto &gl) {
          // The value is a known enum that does not apply to the default framebuffer, which makes
          // this a different case from the unknown 0x0410 above.
          gl.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
      } },
    { "read buffer 0x0410", [](auto &gl) { gl.ReadBuffer(0x0410); } },
    { "masks", [](auto &gl) {
          // When a step makes several calls, the errors are read once after the last. A failure
          // then names the step but not the call.
          gl.ColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
          gl.DepthMask(GL_FALSE);
      } },
    { "clear values outside their ranges", [](auto &gl) {
          // GL clamps these values instead of refusing them. What is compared here is the absence
          // of an error, not the stored numbers.
          gl.ClearColor(2.0f, -1.0f, 0.5f, 1.0f);
          gl.ClearDepth(-0.5);
          gl.ClearAccum(-2.0f, 0.5f, 2.0f, 0.0f);
      } },
    { "bind 0x1234", [](auto &gl) { gl.BindBufferARB(0x1234, 1); } },
    { "gen -1", [](auto &gl) { gl.GenBuffersARB(-1, nullptr); } },
    { "delete -1", [](auto &gl) { gl.DeleteBuffersARB(-1, nullptr); } },
    { "data without an object",
      [](auto &gl) { gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, 4, nullptr, GL_STATIC_DRAW_ARB); } },
    { "bind and fill", [](auto &gl) {
          // Object 1 is bound by name without a Gen call and gets 12 bytes. "sub data" then fits,
          // as 4 + 4 = 8, and the refused calls with size -1 and usage 0x88E3 must leave the 12
          // alone, because the test reads the size back after the script.
          gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 1);
          gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, 12, "abcdefghijkl", GL_DYNAMIC_DRAW_ARB);
      } },
    { "data size -1", [](auto &gl) { gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, -1, nullptr, GL_STATIC_DRAW_ARB); } },
    { "data usage 0x88E3", [](auto &gl) { gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, 4, nullptr, 0x88E3); } },
    { "sub data", [](auto &gl) { gl.BufferSubDataARB(GL_ARRAY_BUFFER_ARB, 4, 4, "wxyz"); } },
    { "map access", [](auto &gl) { gl.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_STATIC_DRAW_ARB); } },
    { "unmap unmapped", [](auto &gl) { gl.UnmapBufferARB(GL_ARRAY_BUFFER_ARB); } },
    { "map and unmap", [](auto &gl) {
          // The object is unmapped within the same step, so the following steps find it as "unmap
          // unmapped" left it.
          gl.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB);
          gl.UnmapBufferARB(GL_ARRAY_BUFFER_ARB);
      } },
    { "buffer parameter 0x1234", [](auto &gl) {
          // Not initialised because nothing reads it; the step is about the unknown parameter
          // name.
          GLint v;
          gl.GetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, 0x1234, &v);
      } },
    { "array pointer in the buffer", [](auto &gl) { gl.VertexPointer(3, GL_FLOAT, 0, nullptr); } },
    { "unbind", [](auto &gl) { gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0); } },
    { "alignment 3", [](auto &gl) { gl.PixelStorei(GL_UNPACK_ALIGNMENT, 3); } },
    { "negative row length", [](auto &gl) { gl.PixelStorei(GL_PACK_ROW_LENGTH, -1); } },
    { "pixel store name 0x0D06", [](auto &gl) { gl.PixelStorei(0x0D06, 1); } },
    { "pixel store float", [](auto &gl) { gl.PixelStoref(GL_PACK_SWAP_BYTES, 0.5f); } },
    { "client state 0x0DE1", [](auto &gl) { gl.EnableClientState(GL_TEXTURE_2D); } },
    { "client states", [](auto &gl) {
          gl.EnableClientState(GL_VERTEX_ARRAY);
          gl.EnableClientState(GL_SECONDARY_COLOR_ARRAY_EXT);
          gl.DisableClientState(GL_FOG_COORDINATE_ARRAY_EXT);
      } },
    { "vertex pointer size 1", [](auto &gl) { gl.VertexPointer(1, GL_FLOAT, 0, g_afVertices); } },
    { "vertex pointer unsigned bytes", [](auto &gl) { gl.VertexPointer(3, GL_UNSIGNED_BYTE, 0, g_afVertices); } },
    { "vertex pointer negative stride", [](auto &gl) { gl.VertexPointer(3, GL_FLOAT, -4, g_afVertices); } },
    { "colour pointer size 2", [](auto &gl) { gl.ColorPointer(2, GL_FLOAT, 0, g_afVertices); } },
    { "normal pointer unsigned bytes", [](auto &gl) { gl.NormalPointer(GL_UNSIGNED_BYTE, 0, g_afVertices); } },
    { "index pointer bytes", [](auto &gl) { gl.IndexPointer(GL_BYTE, 0, g_afVertices); } },
    { "texture pointer size 0", [](auto &gl) { gl.TexCoordPointer(0, GL_FLOAT, 0, g_afVertices); } },
    { "edge flag negative stride", [](auto &gl) { gl.EdgeFlagPointer(-1, g_afVertices); } },
    { "secondary colour size 2", [](auto &gl) { gl.SecondaryColorPointerEXT(2, GL_FLOAT, 0, g_afVertices); } },
    { "attribute index 16", [](auto &gl) {
          // With 16 attributes the indices run from 0 to 15, so 16 is the first one outside.
          // "valid pointers" uses 15, the other side of that limit.
          gl.VertexAttribPointerARB(16, 4, GL_FLOAT, GL_FALSE, 0, g_afVertices);
      } },
    { "valid pointers", [](auto &gl) {
          // These are client memory addresses, which is why "unbind" has to come earlier: with an
          // array buffer bound they would be taken as offsets into it.
          gl.VertexPointer(3, GL_FLOAT, 0, g_afVertices);
          gl.ColorPointer(4, GL_UNSIGNED_BYTE, 8, g_afVertices);
          gl.NormalPointer(GL_SHORT, 0, g_afVertices);
          gl.TexCoordPointer(2, GL_DOUBLE, 0, g_afVertices);
          gl.FogCoordPointerEXT(GL_FLOAT, 0, g_afVertices);
          gl.VertexAttribPointerARB(15, 2, GL_BYTE, GL_TRUE, 0, g_afVertices);
          gl.InterleavedArrays(GL_T2F_C4UB_V3F, 0, g_afVertices);
      } },
    { "interleaved format 0x2A2E", [](auto &gl) { gl.InterleavedArrays(0x2A2E, 0, g_afVertices); } },
    { "pop from an empty stack", [](auto &gl) { gl.PopClientAttrib(); } },
    { "push and pop", [](auto &gl) {
          // The pop in the same step returns the client stack to the depth it had before.
          gl.PushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT | GL_CLIENT_VERTEX_ARRAY_BIT);
          gl.PopClientAttrib();
      } },
    { "begin 0x20", [](auto &gl) { gl.Begin(0x20); } },
    { "end outside", [](auto &gl) { gl.End(); } },
    { "begin", [](auto &gl) { gl.Begin(GL_TRIANGLES); } },
    { "begin inside", [](auto &gl) { gl.Begin(GL_POINTS); } },
    { "colour inside", [](auto &gl) { gl.Color4f(1, 0, 0, 1); } },
    { "alpha func inside", [](auto &gl) { gl.AlphaFunc(GL_LESS, 0.5f); } },
    { "push inside", [](auto &gl) { gl.PushClientAttrib(0); } },
    { "bind inside", [](auto &gl) { gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 1); } },
    { "end", [](auto &gl) { gl.End(); } },
};

// Cases here share state as well. The 12-byte object 2 bound for "sub data past the end" is still
// bound for "get sub data past the end" and "map twice", so those cannot be moved ahead of it.
const Departure kDepartures[] = {
    // Blend factors are the sets of the oldest blending: colour factors on their own side only.
    { "source colour as sfactor", nullptr, [](auto &gl) { gl.BlendFunc(GL_SRC_COLOR, GL_ONE); }, GL_INVALID_ENUM,
      GL_NO_ERROR },
    // Begin takes the primitives up to GL_POLYGON; GL knows adjacency primitives above it.
    { "begin 10", nullptr, [](auto &gl) { gl.Begin(10); }, GL_INVALID_ENUM, GL_NO_ERROR },
    // Range errors of buffer data and a negative interleaved stride are operation errors.
    { "sub data past the end",
      [](auto &gl) {
          // The object holds 12 bytes, and the tested call writes 8 at offset 8: 8 + 8 = 16,
          // beyond the end.
          gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 2);
          gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, 12, nullptr, GL_STATIC_DRAW_ARB);
      },
      [](auto &gl) { gl.BufferSubDataARB(GL_ARRAY_BUFFER_ARB, 8, 8, "01234567"); }, GL_INVALID_OPERATION,
      GL_INVALID_VALUE },
    { "get sub data past the end", nullptr,
      [](auto &gl) {
          // 4 + 9 = 13, one byte past the 12 of object 2.
          char out[8];
          gl.GetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 4, 9, out);
      },
      GL_INVALID_OPERATION, GL_INVALID_VALUE },
    // Mapping a mapped object again is not refused.
    { "map twice", [](auto &gl) { gl.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB); },
      [](auto &gl) { gl.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_READ_ONLY_ARB); }, GL_NO_ERROR, GL_INVALID_OPERATION },
    { "interleaved stride -4", nullptr, [](auto &gl) { gl.InterleavedArrays(GL_V3F, -4, g_afVertices); },
      GL_INVALID_OPERATION, GL_INVALID_VALUE },
    // An unknown pointer name is an operation error.
    { "pointer name 0x8074", nullptr,
      [](auto &gl) {
          // GL_VERTEX_ARRAY (0x8074) is the name that enables the array, not the one that asks for
          // its pointer, hence the refusal on both sides.
          void *p;
          gl.GetPointerv(GL_VERTEX_ARRAY, &p);
      },
      GL_INVALID_OPERATION, GL_INVALID_ENUM },
    // Fog coordinates take every type the colour array takes.
    { "fog coordinates as ints", nullptr, [](auto &gl) { gl.FogCoordPointerEXT(GL_INT, 0, g_afVertices); },
      GL_NO_ERROR, GL_INVALID_ENUM },
    // The client stack uses 15 of the 16 levels it advertises.
    { "sixteenth client push",
      [](auto &gl) {
          // Fifteen pushes succeed on both sides, so the tested call is the sixteenth. They are
          // not popped again, so a case that pushes would find the tracker's stack full if it were
          // added after this one.
          for (int i = 0; i < 15; i++)
              gl.PushClientAttrib(0);
      },
      [](auto &gl) { gl.PushClientAttrib(0); }, GL_STACK_OVERFLOW, GL_NO_ERROR },
};

using StateAgainstMesa = crtest::MesaTest;

// Runs each step on both sides before reading either error. Reading after every step also clears
// GL's error flag, which keeps a refusal from being counted against the next step.
TEST_F(StateAgainstMesa, TheScriptRaisesTheSameErrors)
{
    int nFailing = 0;
    for (const Step &step : kScript)
    {
        step.call(tracker);
        step.call(gl);
        GLenum const fromTracker = crStateGetError();
        GLenum const fromMesa = gl.GetError();
        EXPECT_EQ(fromTracker, fromMesa) << step.what;
        // The comparison adds 1 for a refused step and 0 for an accepted one, judged by Mesa's
        // answer.
        nFailing += fromMesa != GL_NO_ERROR;
    }
    // Two sides that both stayed silent would agree on everything. Requiring at least 31 refusals
    // keeps the comparison from passing that way.
    EXPECT_GT(nFailing, 30); // the script is mostly refusals
    // The state both sides ended with agrees where the tracker keeps it.
    GLint size = 0;
    // The script unbound object 1 in "unbind", so both sides bind it again before its size is
    // read. The expected size is the 12 bytes from "bind and fill".
    gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 1);
    gl.GetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &size);
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 1);
    // The tracker's size is taken from the bound object itself and not through a query, so this
    // checks the stored state.
    EXPECT_EQ(static_cast<GLint>(ctx->bufferobject.arrayBuffer->size), size);
}

// Plays the setup and the call of each departure on both sides and compares each error with its
// own column.
TEST_F(StateAgainstMesa, WhereTheTrackerHasItsOwnRule)
{
    for (const Departure &d : kDepartures)
    {
        if (d.setUp)
        {
            d.setUp(tracker);
            d.setUp(gl);
            // A setup that failed would leave the tested call in the wrong state. ASSERT therefore
            // ends the whole test here, while the EXPECT checks below let the remaining cases run.
            ASSERT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << d.what;
            ASSERT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << d.what;
        }
        d.call(tracker);
        d.call(gl);
        EXPECT_EQ(crStateGetError(), d.tracker) << d.what;
        EXPECT_EQ(gl.GetError(), d.gl) << d.what;
        // End is called on both sides whether or not a primitive is open. Where none is, End
        // itself raises an error.
        tracker.End(); // "begin 10" may have opened a primitive on one side
        gl.End();
        // The two results are dropped on purpose: the reads clear what End may have raised, so the
        // next case starts without a pending error.
        crStateGetError();
        gl.GetError();
    }
}

} // namespace
