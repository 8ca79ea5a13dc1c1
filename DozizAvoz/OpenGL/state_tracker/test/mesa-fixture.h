// What the tests that run one script on the tracker and on Mesa share: the tracker's entry
// points in a dispatch table, and a fixture with an off-screen Mesa context current.
#pragma once

#include "state-fixture.h"

#include "osmesa-calls.h"

namespace crtest {

/** The tracker in the slots the scripts use. */
inline SPUDispatchTable trackerCalls()
{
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
    return t;
}

/** A tracker context (ctx) and a Mesa context, both current, with their tables. */
class MesaTest : public StateTest
{
protected:
    void SetUp() override
    {
        StateTest::SetUp();
        m_mesa = OSMesaCreateContextExt(GL_RGBA, 24, 8, 16, nullptr);
        if (!m_mesa || !OSMesaMakeCurrent(m_mesa, m_image, GL_UNSIGNED_BYTE, 16, 16))
            GTEST_SKIP() << "no off-screen Mesa context on this machine";
        gl = mesaTable();
        tracker = trackerCalls();
        while (gl.GetError())
        {
        }
    }

    void TearDown() override
    {
        if (m_mesa)
            OSMesaDestroyContext(m_mesa);
        StateTest::TearDown();
    }

    SPUDispatchTable gl;
    SPUDispatchTable tracker;

private:
    OSMesaContext m_mesa = nullptr;
    unsigned char m_image[16 * 16 * 4];
};

} // namespace crtest
