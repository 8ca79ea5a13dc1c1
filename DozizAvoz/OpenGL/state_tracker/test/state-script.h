// Random scripts of valid state calls across the groups: the tracker's entry points in the slots
// the scripts use, and the steps, each drawing its arguments from a seed of its own so that the
// same step can run on the tracker and on another implementation.
#pragma once

#include "cr_glstate.h"
#include "spu_dispatch_table.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace crtest {

/** The tracker in the slots the scripts use. */
inline SPUDispatchTable trackerCalls()
{
    // The braces set every slot to null first, so a slot not assigned below stays null, and
    // calling through it is a call through a null pointer. A step that uses a new entry point
    // needs its slot filled here or in scriptTrackerCalls before a script can run on the tracker.
    SPUDispatchTable t = {};
    t.GetError = crStateGetError;
    t.Begin = crStateBegin;
    t.End = crStateEnd;
    t.Color4f = crStateColor4f;
    t.AlphaFunc = crStateAlphaFunc;
    t.DepthFunc = crStateDepthFunc;
    t.BlendFunc = crStateBlendFunc;
    t.BlendFuncSeparateEXT = crStateBlendFuncSeparateEXT;
    t.BlendEquationEXT = crStateBlendEquationEXT;
    t.BlendColorEXT = crStateBlendColorEXT;
    t.LogicOp = crStateLogicOp;
    t.DrawBuffer = crStateDrawBuffer;
    t.ReadBuffer = crStateReadBuffer;
    t.ColorMask = crStateColorMask;
    t.DepthMask = crStateDepthMask;
    t.IndexMask = crStateIndexMask;
    t.ClearColor = crStateClearColor;
    t.ClearDepth = crStateClearDepth;
    t.ClearAccum = crStateClearAccum;
    t.ClearIndex = crStateClearIndex;
    t.BindBufferARB = crStateBindBufferARB;
    t.GenBuffersARB = crStateGenBuffersARB;
    t.DeleteBuffersARB = crStateDeleteBuffersARB;
    t.BufferDataARB = crStateBufferDataARB;
    t.BufferSubDataARB = crStateBufferSubDataARB;
    t.GetBufferSubDataARB = crStateGetBufferSubDataARB;
    t.MapBufferARB = crStateMapBufferARB;
    t.UnmapBufferARB = crStateUnmapBufferARB;
    t.GetBufferParameterivARB = crStateGetBufferParameterivARB;
    t.PixelStorei = crStatePixelStorei;
    t.PixelStoref = crStatePixelStoref;
    t.EnableClientState = crStateEnableClientState;
    t.DisableClientState = crStateDisableClientState;
    t.VertexPointer = crStateVertexPointer;
    t.ColorPointer = crStateColorPointer;
    t.NormalPointer = crStateNormalPointer;
    t.IndexPointer = crStateIndexPointer;
    t.TexCoordPointer = crStateTexCoordPointer;
    t.EdgeFlagPointer = crStateEdgeFlagPointer;
    t.FogCoordPointerEXT = crStateFogCoordPointerEXT;
    t.SecondaryColorPointerEXT = crStateSecondaryColorPointerEXT;
    t.VertexAttribPointerARB = crStateVertexAttribPointerARB;
    t.InterleavedArrays = crStateInterleavedArrays;
    t.GetPointerv = crStateGetPointerv;
    t.PushClientAttrib = crStatePushClientAttrib;
    t.PopClientAttrib = crStatePopClientAttrib;
    t.ActiveTextureARB = crStateActiveTextureARB;
    t.BindTexture = crStateBindTexture;
    t.DeleteTextures = crStateDeleteTextures;
    t.TexParameteri = crStateTexParameteri;
    t.TexParameterf = crStateTexParameterf;
    t.TexParameterfv = crStateTexParameterfv;
    t.GetTexParameteriv = crStateGetTexParameteriv;
    t.GetTexParameterfv = crStateGetTexParameterfv;
    t.GetTexLevelParameteriv = crStateGetTexLevelParameteriv;
    t.TexEnvi = crStateTexEnvi;
    t.TexEnvf = crStateTexEnvf;
    t.TexEnvfv = crStateTexEnvfv;
    t.GetTexEnvfv = crStateGetTexEnvfv;
    t.TexGeni = crStateTexGeni;
    t.GetTexGeniv = crStateGetTexGeniv;
    t.TexImage2D = crStateTexImage2D;
    t.BindFramebufferEXT = crStateBindFramebufferEXT;
    t.BindRenderbufferEXT = crStateBindRenderbufferEXT;
    t.RenderbufferStorageEXT = crStateRenderbufferStorageEXT;
    t.FramebufferTexture2DEXT = crStateFramebufferTexture2DEXT;
    t.FramebufferRenderbufferEXT = crStateFramebufferRenderbufferEXT;
    t.GetFramebufferAttachmentParameterivEXT = crStateGetFramebufferAttachmentParameterivEXT;
    t.GetRenderbufferParameterivEXT = crStateGetRenderbufferParameterivEXT;
    t.BindProgramARB = crStateBindProgramARB;
    t.ProgramStringARB = crStateProgramStringARB;
    t.ProgramLocalParameter4fARB = crStateProgramLocalParameter4fARB;
    t.ProgramEnvParameter4fARB = crStateProgramEnvParameter4fARB;
    t.GetProgramLocalParameterfvARB = crStateGetProgramLocalParameterfvARB;
    t.GetProgramEnvParameterfvARB = crStateGetProgramEnvParameterfvARB;
    t.GetProgramivARB = crStateGetProgramivARB;
    t.Lightfv = crStateLightfv;
    t.Lightf = crStateLightf;
    t.LightModelfv = crStateLightModelfv;
    t.Materialfv = crStateMaterialfv;
    t.Materialf = crStateMaterialf;
    t.ShadeModel = crStateShadeModel;
    t.GetLightfv = crStateGetLightfv;
    t.GetMaterialfv = crStateGetMaterialfv;
    t.MatrixMode = crStateMatrixMode;
    t.LoadIdentity = crStateLoadIdentity;
    t.LoadMatrixf = crStateLoadMatrixf;
    t.MultMatrixf = crStateMultMatrixf;
    t.Translatef = crStateTranslatef;
    t.Rotatef = crStateRotatef;
    t.Scalef = crStateScalef;
    t.Frustum = crStateFrustum;
    t.Ortho = crStateOrtho;
    t.PushMatrix = crStatePushMatrix;
    t.PopMatrix = crStatePopMatrix;
    t.ClipPlane = crStateClipPlane;
    t.GetClipPlane = crStateGetClipPlane;
    t.Viewport = crStateViewport;
    t.DepthRange = crStateDepthRange;
    t.Scissor = crStateScissor;
    t.StencilFunc = crStateStencilFunc;
    t.StencilOp = crStateStencilOp;
    t.ClearStencil = crStateClearStencil;
    t.StencilMask = crStateStencilMask;
    t.CullFace = crStateCullFace;
    t.FrontFace = crStateFrontFace;
    t.PolygonMode = crStatePolygonMode;
    t.PolygonOffset = crStatePolygonOffset;
    t.PolygonStipple = crStatePolygonStipple;
    t.GetPolygonStipple = crStateGetPolygonStipple;
    t.PixelTransferf = crStatePixelTransferf;
    t.PixelTransferi = crStatePixelTransferi;
    t.PixelZoom = crStatePixelZoom;
    t.PixelMapfv = crStatePixelMapfv;
    t.GetPixelMapfv = crStateGetPixelMapfv;
    t.GenLists = crStateGenLists;
    t.NewList = crStateNewList;
    t.EndList = crStateEndList;
    t.IsList = crStateIsList;
    t.ListBase = crStateListBase;
    t.Map1f = crStateMap1f;
    t.Map2f = crStateMap2f;
    t.MapGrid1f = crStateMapGrid1f;
    t.MapGrid2f = crStateMapGrid2f;
    t.GetMapfv = crStateGetMapfv;
    t.GetMapiv = crStateGetMapiv;
    t.PointSize = crStatePointSize;
    t.PointParameterfvARB = crStatePointParameterfvARB;
    t.LineWidth = crStateLineWidth;
    t.LineStipple = crStateLineStipple;
    t.SampleCoverageARB = crStateSampleCoverageARB;
    t.Hint = crStateHint;
    t.Fogf = crStateFogf;
    t.Fogfv = crStateFogfv;
    t.Fogi = crStateFogi;
    t.GenQueriesARB = crStateGenQueriesARB;
    t.BeginQueryARB = crStateBeginQueryARB;
    t.EndQueryARB = crStateEndQueryARB;
    t.GetQueryObjectuivARB = crStateGetQueryObjectuivARB;
    // The table is returned by value, so each caller owns its copy and may overwrite slots, as
    // scriptTrackerCalls does, without changing what the next caller gets.
    return t;
}

/** trackerCalls with the further slots the script steps use. */
inline SPUDispatchTable scriptTrackerCalls()
{
    // trackerCalls alone cannot run kScriptSteps: it leaves Enable, Disable,
    // ClientActiveTextureARB and PushAttrib null, and there are steps that call them.
    SPUDispatchTable t = trackerCalls();
    t.Enable = crStateEnable;
    t.Disable = crStateDisable;
    t.Fogfv = crStateFogfv;
    t.Hint = crStateHint;
    t.LightModelfv = crStateLightModelfv;
    // The client unit is separate from the one ActiveTextureARB selects. It decides which unit the
    // TexCoordPointer step and the GL_TEXTURE_COORD_ARRAY switch act on, while BindTexture and
    // TexEnvi follow ActiveTextureARB.
    t.ClientActiveTextureARB = crStateClientActiveTextureARB;
    t.PushAttrib = crStatePushAttrib;
    // No step calls PopAttrib, so the levels a script pushes stay on the stack until the code that
    // ran the script pops them through this slot.
    t.PopAttrib = crStatePopAttrib;
    return t;
}

using Rng = std::mt19937;
/** One step: a call of the script with arguments drawn from its own seed. */
using Step = void (*)(const SPUDispatchTable &gl, Rng &r);

// Takes one draw and maps it to 0, 0.25, 0.5, 0.75 or 1; a draw of 7 gives 7 % 5 = 2 and so 0.5.
// Both ends can occur, so callers that need a value above zero add 1, as the LineWidth, PointSize
// and Scalef steps do.
inline GLfloat scriptUnit(Rng &r)
{
    // Quarters: exact in float and double, so both sides store the same value.
    return static_cast<GLfloat>(r() % 5) / 4.0f;
}

// Takes one draw and returns a copy of the chosen value, so nothing refers to the list after the
// call. T is deduced from the list, which needs all its values to have one type.
template <class T>
inline T scriptPick(Rng &r, std::initializer_list<T> values)
{
    // The list must not be empty, since the remainder by a size of 0 is undefined. A draw of 8
    // with three values gives 8 % 3 = 2, the last one.
    return values.begin()[r() % values.size()];
}

// No one-dimensional map: the tracker refuses them while a unit other than 0 is active.
inline const GLenum kScriptCaps[] = {
    GL_ALPHA_TEST, GL_AUTO_NORMAL, GL_BLEND, GL_CLIP_PLANE0 + 1, GL_COLOR_MATERIAL, GL_CULL_FACE, GL_DEPTH_TEST,
    GL_DITHER, GL_FOG, GL_LIGHT0 + 2, GL_LIGHTING, GL_LINE_SMOOTH, GL_LINE_STIPPLE, GL_COLOR_LOGIC_OP,
    GL_MAP2_VERTEX_3, GL_MAP2_COLOR_4, GL_NORMALIZE, GL_POINT_SMOOTH, GL_POLYGON_OFFSET_FILL,
    GL_POLYGON_OFFSET_LINE, GL_POLYGON_SMOOTH, GL_POLYGON_STIPPLE, GL_RESCALE_NORMAL, GL_SCISSOR_TEST,
    GL_STENCIL_TEST, GL_TEXTURE_2D, GL_TEXTURE_1D, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_Q, GL_MULTISAMPLE_ARB,
    GL_SAMPLE_COVERAGE_ARB, GL_TEXTURE_CUBE_MAP_ARB,
};

// Scripts store positions in this table, so inserting, removing or moving an entry changes what a
// given seed or a printed script does. The lambdas capture nothing, which is what lets them
// convert to the plain function pointer Step; all variation must come from r. In the first entry
// the low bit of one draw selects the call and the next draw the capability: 3 and then 40 give
// Enable with entry 40 % 32 = 8, GL_FOG. The array pointer steps pass null, and no step draws from
// the arrays.
inline const Step kScriptSteps[] = {
    [](auto &gl, Rng &r) { (r() & 1 ? gl.Enable : gl.Disable)(kScriptCaps[r() % std::size(kScriptCaps)]); },
    [](auto &gl, Rng &r) { gl.Color4f(scriptUnit(r), scriptUnit(r), scriptUnit(r), scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.ClearColor(scriptUnit(r), scriptUnit(r), 0, 1); },
    [](auto &gl, Rng &r) { gl.ClearDepth(scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.ClearAccum(scriptUnit(r), 0.5f, 0, 0); },
    [](auto &gl, Rng &r) { gl.ClearStencil(static_cast<GLint>(r() % 8)); },
    [](auto &gl, Rng &r) { gl.DepthFunc(scriptPick(r, { GL_LESS, GL_GEQUAL, GL_ALWAYS })); },
    [](auto &gl, Rng &r) { gl.AlphaFunc(scriptPick(r, { GL_LESS, GL_EQUAL }), scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.BlendFunc(scriptPick(r, { GL_ONE, GL_SRC_ALPHA }), scriptPick(r, { GL_ZERO, GL_ONE_MINUS_SRC_ALPHA })); },
    [](auto &gl, Rng &r) { gl.BlendColorEXT(scriptUnit(r), 0, 1, scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.BlendEquationEXT(scriptPick(r, { GL_FUNC_ADD, GL_MIN, GL_MAX })); },
    [](auto &gl, Rng &r) { gl.LogicOp(scriptPick(r, { GL_XOR, GL_NAND })); },
    [](auto &gl, Rng &r) { gl.ColorMask(r() & 1, r() & 1, GL_TRUE, r() & 1); },
    [](auto &gl, Rng &r) { gl.DepthMask(r() & 1); },
    [](auto &gl, Rng &r) { gl.StencilFunc(GL_LEQUAL, static_cast<GLint>(r() % 4), r() % 256); },
    [](auto &gl, Rng &r) { gl.StencilOp(GL_ZERO, scriptPick(r, { GL_INVERT, GL_INCR }), GL_KEEP); },
    [](auto &gl, Rng &r) { gl.StencilMask(r() % 256); },
    [](auto &gl, Rng &r) { gl.Fogf(GL_FOG_DENSITY, scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.Fogi(GL_FOG_MODE, scriptPick(r, { GL_EXP, GL_LINEAR })); },
    [](auto &gl, Rng &r) {
        // GL_FOG_COLOR takes four floats, so the array must have four. Values in braces are drawn
        // from left to right: red gets the first draw and green the second, while blue and alpha
        // are fixed and use none.
        const GLfloat c[4] = { scriptUnit(r), scriptUnit(r), 0, 1 };
        gl.Fogfv(GL_FOG_COLOR, c);
    },
    [](auto &gl, Rng &r) { gl.Hint(GL_FOG_HINT, scriptPick(r, { GL_NICEST, GL_FASTEST })); },
    [](auto &gl, Rng &r) { gl.Hint(GL_PERSPECTIVE_CORRECTION_HINT, scriptPick(r, { GL_NICEST, GL_FASTEST })); },
    [](auto &gl, Rng &r) { gl.LineWidth(1 + scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.LineStipple(static_cast<GLint>(1 + r() % 4), static_cast<GLushort>(r())); },
    [](auto &gl, Rng &r) { gl.PointSize(1 + scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.PolygonOffset(scriptUnit(r), scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.CullFace(scriptPick(r, { GL_FRONT, GL_BACK })); },
    [](auto &gl, Rng &r) { gl.FrontFace(scriptPick(r, { GL_CW, GL_CCW })); },
    [](auto &gl, Rng &r) { gl.PolygonMode(GL_FRONT, scriptPick(r, { GL_LINE, GL_POINT })); },
    [](auto &gl, Rng &r) { gl.ShadeModel(scriptPick(r, { GL_FLAT, GL_SMOOTH })); },
    [](auto &gl, Rng &r) {
        // GL_LIGHT_MODEL_AMBIENT also reads four floats; only the red one varies, so this step
        // takes a single draw.
        const GLfloat v[4] = { scriptUnit(r), 0.5f, 0, 1 };
        gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, v);
    },
    [](auto &gl, Rng &r) { gl.Viewport(0, 0, static_cast<GLsizei>(1 + r() % 64), 8); },
    [](auto &gl, Rng &r) { gl.DepthRange(scriptUnit(r), 1); },
    [](auto &gl, Rng &r) { gl.Scissor(static_cast<GLint>(r() % 8), 0, 4, 4); },
    [](auto &gl, Rng &r) { gl.ListBase(r() % 100); },
    [](auto &gl, Rng &r) { gl.PixelTransferf(GL_RED_SCALE, scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.PixelTransferi(GL_INDEX_SHIFT, static_cast<GLint>(r() % 5) - 2); },
    [](auto &gl, Rng &r) { gl.PixelZoom(scriptUnit(r), 2); },
    [](auto &gl, Rng &r) { gl.PixelStorei(scriptPick(r, { GL_UNPACK_ALIGNMENT, GL_PACK_ALIGNMENT }), scriptPick(r, { 1, 2, 8 })); },
    [](auto &gl, Rng &r) { gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(r() % 16)); },
    [](auto &gl, Rng &r) { gl.MapGrid1f(static_cast<GLint>(1 + r() % 9), 0, scriptUnit(r)); },
    [](auto &gl, Rng &r) { gl.MatrixMode(scriptPick(r, { GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW })); },
    [](auto &gl, Rng &r) { gl.Translatef(scriptUnit(r), 1, 0); },
    [](auto &gl, Rng &r) { gl.Scalef(2, scriptUnit(r) + 1, 1); },
    [](auto &gl, Rng &) {
        // The mode is set first because an earlier step may have left GL_PROJECTION or GL_TEXTURE
        // current, and OpenGL guarantees only two levels for those stacks against 32 for the
        // modelview stack. The mode stays GL_MODELVIEW afterwards, so later Translatef and Scalef
        // steps act on that matrix until another MatrixMode step. No step pops, so the depth only
        // grows during a script.
        gl.MatrixMode(GL_MODELVIEW);
        gl.PushMatrix();
    },
    [](auto &gl, Rng &r) { gl.ActiveTextureARB(scriptPick(r, { GL_TEXTURE0_ARB, GL_TEXTURE1_ARB })); },
    [](auto &gl, Rng &r) { gl.ClientActiveTextureARB(scriptPick(r, { GL_TEXTURE0_ARB, GL_TEXTURE1_ARB })); },
    [](auto &gl, Rng &r) { gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, scriptPick(r, { GL_DECAL, GL_ADD })); },
    [](auto &gl, Rng &r) { gl.BindTexture(GL_TEXTURE_2D, r() % 3); },
    [](auto &gl, Rng &r) { (r() & 1 ? gl.EnableClientState : gl.DisableClientState)(scriptPick(r, { GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY })); },
    [](auto &gl, Rng &r) { gl.VertexPointer(scriptPick(r, { 2, 3, 4 }), GL_FLOAT, static_cast<GLsizei>(4 * (r() % 4)), nullptr); },
    [](auto &gl, Rng &r) { gl.TexCoordPointer(scriptPick(r, { 1, 2 }), GL_SHORT, 0, nullptr); },
    // Keep this step last: scripts that must not push leave it out by its place.
    [](auto &gl, Rng &r) {
        // GLbitfield is named because deduction would fail if the mask constants did not all have
        // the same literal type. Each run of this step adds a level that no other step removes, so
        // the length of a script bounds how deep the attribute stack can get.
        gl.PushAttrib(scriptPick<GLbitfield>(r, { GL_FOG_BIT, GL_ENABLE_BIT, GL_ALL_ATTRIB_BITS }));
    },
};

/** A script: each step's index and the seed of its arguments. */
struct Script
{
    // The first member indexes kScriptSteps and the second seeds the generator for that step
    // alone. run does not check the index, so entries put in by hand must stay below
    // std::size(kScriptSteps).
    std::vector<std::pair<size_t, unsigned>> steps;

    /** fPush: whether the script may push attribute levels (the last step). */
    static Script random(unsigned seed, int length, bool fPush = true)
    {
        // The same seed, length and fPush always give the same script, because std::mt19937 has a
        // fixed sequence for a given seed. A length of 0 or less gives an empty script.
        Script s;
        Rng pick(seed);
        // The table has 53 entries, so without pushes the range is 0 to 51 and index 52 cannot
        // come up. The flag also changes the remainder for the other steps: a draw of 53 selects
        // step 0 with pushes and step 1 without, so one seed gives unrelated scripts for the two
        // settings.
        size_t const steps = std::size(kScriptSteps) - (fPush ? 0 : 1);
        for (int k = 0; k < length; k++)
        {
            // Each round takes two draws in a fixed order, the index and then the argument seed.
            // Since nothing else draws from pick, a longer script with the same seed and flag
            // begins with the whole of the shorter one.
            size_t const step = pick() % steps;
            s.steps.emplace_back(step, pick());
        }
        return s;
    }

    // Leaves the script unchanged, so one Script can be run on several tables in turn and makes
    // the same calls with the same arguments on each. Every slot its steps use must be filled in
    // the table.
    void run(const SPUDispatchTable &t) const
    {
        // The order matters: steps such as MatrixMode and ActiveTextureARB choose the target of
        // those that follow.
        for (const auto &[step, argSeed] : steps)
        {
            // A new generator for each step keeps its arguments independent of how many draws the
            // steps before it took. An entry can therefore be removed from steps and the rest
            // still get the same arguments.
            Rng args(argSeed);
            kScriptSteps[step](t, args);
        }
    }

    // Gives the script as index/seed pairs in running order, each followed by a space: entries
    // {52, 7} and {0, 9} become "52/7 0/9 ". An empty script gives an empty string. The numbers
    // are enough to rebuild steps by hand as long as kScriptSteps keeps its order.
    std::string text() const
    {
        std::string out;
        for (const auto &[step, argSeed] : steps)
            out += std::to_string(step) + "/" + std::to_string(argSeed) + " ";
        return out;
    }
};

} // namespace crtest
