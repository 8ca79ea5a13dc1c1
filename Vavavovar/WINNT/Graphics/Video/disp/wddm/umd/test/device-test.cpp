// The driver's device: creation with its kernel context, the table's fixed entries, the entries
// that forward to the back end's device (arguments in order), stage states, streams, shaders,
// device information, queries and destruction.
#include "umd-world.h"

#include <cstring>
#include <vector>

using namespace umd_world;

using UmdDevice = UmdWorld;

// Creation is split in two: the kernel context and the function table exist as soon as the device
// is created, while the back end's device waits for the first entry that needs it. The test
// therefore checks the context and table first and then that the back end recorded nothing.
TEST_F(UmdDevice, CreationMakesTheKernelContextAndFillsTheTable)
{
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), S_OK);
    // Drained here so that the empty record expected further down speaks for the device's creation
    // and not for the adapter's opening.
    d3dsim::BackendTakeCalls();
    ASSERT_EQ(m_pRt->CreateDevice(), S_OK);
    ASSERT_NE(m_pRt->KernelContext(), nullptr);
    // The context data arrives as raw bytes; its size is asserted before the copy into the
    // structure, so the copy can't read past the end.
    std::vector<uint8_t> const ab = m_pRt->ContextData();
    ASSERT_EQ(ab.size(), sizeof(QUILWDDM_CREATECONTEXT_INFO));
    QUILWDDM_CREATECONTEXT_INFO rec;
    memcpy(&rec, ab.data(), sizeof(rec));
    EXPECT_EQ(rec.u32IfVersion, 9u);
    EXPECT_EQ(rec.enmType, QUILWDDM_CONTEXT_3D);
    EXPECT_NE(rec.hUmEvent, 0u);
    EXPECT_NE(rec.u64UmInfo, 0u);

    const D3DDDI_DEVICEFUNCS &f = F();
    EXPECT_EQ(f.pfnLockAsync, nullptr);
    EXPECT_EQ(f.pfnUnlockAsync, nullptr);
    EXPECT_EQ(f.pfnRename, nullptr);
    // The table is walked as a plain array of function pointers. The three entries just seen to be
    // null must lie outside the first 96 slots, or the loop would fail on them.
    auto const *apfn = reinterpret_cast<const PFND3DDDI_ANY *>(&f);
    for (int i = 0; i < 96; i++)
        EXPECT_NE(apfn[i], nullptr) << "slot " << i;
    // Fixed answers: nothing done (S_OK) or not offered (E_FAIL).
    EXPECT_EQ(f.pfnValidateDevice(D(), nullptr), S_OK);
    EXPECT_EQ(f.pfnQueryResourceResidency(D(), nullptr), S_OK);
    // Each entry gets a null argument, so it has to refuse without reading what the argument
    // points to.
    for (PFND3DDDI_ANY pfn : {f.pfnVolBlt, f.pfnSetTransform, f.pfnDepthFill, f.apfnDecodeAndExtensions[5],
                              f.pfnGetOverlayColorControls, f.pfnCaptureToSysMem})
        EXPECT_EQ(pfn(D(), nullptr), E_FAIL);
    EXPECT_EQ(d3dsim::BackendTakeCalls(), std::vector<std::string>());   // the back-end device is made on demand

    EXPECT_EQ(m_pRt->DestroyDevice(), S_OK);
    EXPECT_EQ(m_pRt->KernelContext(), nullptr);
}

// A nonzero patch list size alone is enough for a refusal: the logged text carries both sizes, 16
// and 0, and no kernel context is left behind.
TEST_F(UmdDevice, RuntimeListsAreRefused)
{
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), S_OK);
    EXPECT_EQ(m_pRt->CreateDevice(0, 0, 16), E_FAIL);
    EXPECT_NE(m_Port.Take().find("quilWddmDispCreateDevice: Not implemented: PatchLocationListSize(16), AllocationListSize(0)"),
              std::string::npos);
    EXPECT_EQ(m_pRt->KernelContext(), nullptr);
}

TEST_F(UmdDevice, ForwardedCallsReachTheBackEndInOrder)
{
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), S_OK);
    d3dsim::BackendTakeCalls();
    ASSERT_EQ(m_pRt->CreateDevice(1), S_OK);
    const D3DDDI_DEVICEFUNCS &f = F();
    // This is the first call that needs the back end, so the calls that make its device come ahead
    // of it in the record.
    D3DDDIARG_RENDERSTATE rs{7, 1};
    EXPECT_EQ(f.pfnSetRenderState(D(), &rs), S_OK);
    // One entry serves two kinds of state. State 13 of stage 1 comes out as sampler state 1 and
    // state 30 as sampler state 12, while state 4 stays a stage state under its own number. State
    // 0 is sent on as 2147483647 (0x7FFFFFFF).
    D3DDDIARG_TEXTURESTAGESTATE tss[] = {{1, 13, 5}, {2, 4, 6}, {0, 30, 9}, {0, 0, 1}};
    for (auto &t : tss)
        EXPECT_EQ(f.pfnSetTextureStageState(D(), &t), S_OK);
    D3DDDIARG_VIEWPORTINFO vp{1, 2, 30, 40};
    EXPECT_EQ(f.pfnSetViewport(D(), &vp), S_OK);
    // The back end takes rectangle and depth range in one call, so the driver has to remember the
    // other half: the first call goes out with depth 0 to 1, this one repeats 1,2,30,40 with 0.25
    // to 0.75.
    D3DDDIARG_ZRANGE z{0.25f, 0.75f};
    EXPECT_EQ(f.pfnSetZRange(D(), &z), S_OK);
    // With no rectangles the back end gets count 0 and null; the colour 0xFF00FF00 is recorded in
    // decimal as 4278255360.
    D3DDDIARG_CLEAR cl{3, 0xFF00FF00, 1.0f, 2};
    EXPECT_EQ(f.pfnClear(D(), &cl, 0, nullptr), S_OK);
    D3DDDIARG_DRAWINDEXEDPRIMITIVE dip{4, -1, 2, 30, 6, 10};
    EXPECT_EQ(f.pfnDrawIndexedPrimitive(D(), &dip), S_OK);
    D3DDDIARG_SETCLIPPLANE cp{2, {1.0f, 0.0f, -1.0f, 0.5f}};
    EXPECT_EQ(f.pfnSetClipPlane(D(), &cp), S_OK);
    D3DDDI_RECT sc{1, 2, 3, 4};
    EXPECT_EQ(f.pfnSetScissorRect(D(), &sc), S_OK);
    // Vertices in user memory: the draw starts at the first vertex asked for.
    static uint8_t s_abVertices[16 * 20];
    D3DDDIARG_SETSTREAMSOURCEUM um{0, 16};
    EXPECT_EQ(f.pfnSetStreamSourceUm(D(), &um, s_abVertices), S_OK);
    // Start vertex 3 at a stride of 16 bytes gives offset 48, which is the address expected in the
    // recorded draw.
    D3DDDIARG_DRAWPRIMITIVE dp{4, 3, 2};
    EXPECT_EQ(f.pfnDrawPrimitive(D(), &dp, nullptr), S_OK);
    float const afConst[8] = {};
    D3DDDIARG_SETVERTEXSHADERCONST vc{5, 2};
    EXPECT_EQ(f.pfnSetVertexShaderConst(D(), &vc, afConst), S_OK);
    D3DDDIARG_SETPIXELSHADERCONST pc{6, 1};
    EXPECT_EQ(f.pfnSetPixelShaderConst(D(), &pc, afConst), S_OK);

    // The placeholder chain of two 4 x 4 buffers makes the device, on a hidden window of the
    // worker; behaviour 0x40 with the multithreaded bit of the creation flags.
    std::vector<std::string> calls = d3dsim::BackendTakeCalls();
    // Must stop the test when it fails: the ranges below step five entries past the beginning.
    ASSERT_GT(calls.size(), 5u);
    // The window handle differs from run to run, so only the text before and after it is compared.
    // The 68 is 0x44, that is 0x40 with the multithreaded bit 0x4.
    EXPECT_EQ(calls[0].rfind("CreateDevice(0,1,0x", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find(",68,4,4,dev1)"), std::string::npos) << calls[0];
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 5),
              std::vector<std::string>({"GetSwapChain(0)", "CreateRenderTarget(4,4,21,0,0,1,null,surf3)",
                                        "chain1.GetBackBuffer(4294967295,0)", "chain1.GetBackBuffer(0,0)"}));
    // Drops the calls that made the device, leaving the forwarded ones to be compared whole, in
    // order.
    calls.erase(calls.begin(), calls.begin() + 5);
    std::vector<std::string> const expected = {
        "SetRenderState(7,1)",
        "SetSamplerState(1,1,5)",
        "SetTextureStageState(2,4,6)",
        "SetSamplerState(0,12,9)",
        "SetTextureStageState(0,2147483647,1)",
        "SetViewport(1,2,30,40,0,1)",
        "SetViewport(1,2,30,40,0.25,0.75)",
        "Clear(0,null,3,4278255360,1,2)",
        "DrawIndexedPrimitive(4,-1,2,30,6,10)",
        "SetClipPlane(2,1,0,-1,0.5)",
        "SetScissorRect(1,2,3,4)",
        "DrawPrimitiveUP(4,2," + d3dsim::BackendName(s_abVertices + 48) + ",16)",
        "SetVertexShaderConstantF(5," + d3dsim::BackendName(afConst) + ",2)",
        "SetPixelShaderConstantF(6," + d3dsim::BackendName(afConst) + ",1)",
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(UmdDevice, StageStatesPastTheTableAreRefusedUnsent)
{
    OpenDevice();
    // 35 is the first state past the table and 34, tried below, the last one in it; the largest
    // value shows that the bound holds for the full unsigned range.
    for (UINT uState : {35u, 36u, 0xFFFFFFFFu})
    {
        D3DDDIARG_TEXTURESTAGESTATE t{0, uState, 1};
        EXPECT_EQ(F().pfnSetTextureStageState(D(), &t), E_INVALIDARG) << uState;
    }
    D3DDDIARG_TEXTURESTAGESTATE last{0, 34, 1};
    EXPECT_EQ(F().pfnSetTextureStageState(D(), &last), S_OK);
    // A single recorded call proves that the refused states never got through.
    EXPECT_EQ(d3dsim::BackendTakeCalls(), std::vector<std::string>({"SetTextureStageState(0,2147483647,1)"}));
}

TEST_F(UmdDevice, ShadersAndDeclarationsAreBackEndHandles)
{
    OpenDevice();
    const D3DDDI_DEVICEFUNCS &f = F();
    UINT const auCode[4] = {0xFFFE0200, 0, 0, 0xFFFF};
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{nullptr, sizeof(auCode)};
    EXPECT_EQ(f.pfnCreateVertexShaderFunc(D(), &vs, auCode), S_OK);
    D3DDDIARG_CREATEPIXELSHADER ps{nullptr, sizeof(auCode)};
    EXPECT_EQ(f.pfnCreatePixelShader(D(), &ps, auCode), S_OK);
    // No end element is passed; the driver has to add it, since the back end finds the length of a
    // declaration by it.
    D3DDDIVERTEXELEMENT const ae[2] = {{0, 0, 2, 0, 0, 0}, {0, 12, 4, 0, 10, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{nullptr, 2};
    EXPECT_EQ(f.pfnCreateVertexShaderDecl(D(), &decl, ae), S_OK);
    EXPECT_EQ(f.pfnSetVertexShaderFunc(D(), vs.ShaderHandle), S_OK);
    EXPECT_EQ(f.pfnSetPixelShader(D(), ps.ShaderHandle), S_OK);
    EXPECT_EQ(f.pfnSetVertexShaderDecl(D(), decl.ShaderHandle), S_OK);
    // The shaders and the declaration are still set when they are deleted. Each deletion is
    // expected as one release, with no call that unsets them first.
    EXPECT_EQ(f.pfnDeleteVertexShaderFunc(D(), vs.ShaderHandle), S_OK);
    EXPECT_EQ(f.pfnDeletePixelShader(D(), ps.ShaderHandle), S_OK);
    EXPECT_EQ(f.pfnDeleteVertexShaderDecl(D(), decl.ShaderHandle), S_OK);
    // Naming the caller's own array means the code must reach the back end at the same address,
    // not as a copy.
    std::string const code = d3dsim::BackendName(auCode);
    std::vector<std::string> const expected = {
        "CreateVertexShader(" + code + ",vs1)",
        "CreatePixelShader(" + code + ",ps1)",
        "CreateVertexDeclaration(2,decl1)",   // the elements and the end element behind them
        "SetVertexShader(vs1)",
        "SetPixelShader(ps1)",
        "SetVertexDeclaration(decl1)",
        "vs1.Release()",
        "ps1.Release()",
        "decl1.Release()",
    };
    EXPECT_EQ(d3dsim::BackendTakeCalls(), expected);
}

TEST_F(UmdDevice, DeviceInformationAndQueries)
{
    OpenDevice();
    const D3DDDI_DEVICEFUNCS &f = F();
    // Filled with nonzero values so that the zeros expected in the last three words must have been
    // written by the driver.
    uint32_t au[4] = {1, 2, 3, 4};
    EXPECT_EQ(f.pfnGetInfo(D(), 4, au, 16), S_OK);
    EXPECT_EQ(au[0], 0x48434143u);
    EXPECT_EQ(au[1] | au[2] | au[3], 0u);
    // The same request with 12 bytes instead of 16 is an invalid argument, whereas an unknown
    // request with the right size is not implemented.
    EXPECT_EQ(f.pfnGetInfo(D(), 4, au, 12), E_INVALIDARG);
    EXPECT_EQ(f.pfnGetInfo(D(), 5, au, 16), E_NOTIMPL);

    D3DDDIARG_CREATEQUERY bad{3, nullptr};
    EXPECT_EQ(f.pfnCreateQuery(D(), &bad), E_FAIL);
    D3DDDIARG_CREATEQUERY q{D3DDDIQUERYTYPE_EVENT, nullptr};
    ASSERT_EQ(f.pfnCreateQuery(D(), &q), S_OK);
    D3DDDIARG_ISSUEQUERY issue{q.hQuery, 1};
    EXPECT_EQ(f.pfnIssueQuery(D(), &issue), S_OK);
    // Starts at 0, so the 1 read back comes from the query; the event is expected to be signalled
    // at the first request, without polling.
    uint32_t uData = 0;
    D3DDDIARG_GETQUERYDATA get{q.hQuery, &uData};
    EXPECT_EQ(f.pfnGetQueryData(D(), &get), S_OK);
    EXPECT_EQ(uData, 1u);
    EXPECT_EQ(f.pfnDestroyQuery(D(), q.hQuery), S_OK);
}

// Opening the adapter with version 7 instead of 9 selects a plain context. An entry that would
// make the back end's device on demand then fails instead.
TEST_F(UmdDevice, TwoDimensionalContextAndNoBackEndDevice)
{
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 7), S_OK);
    ASSERT_EQ(m_pRt->CreateDevice(), S_OK);
    QUILWDDM_CREATECONTEXT_INFO rec;
    std::vector<uint8_t> const ab = m_pRt->ContextData();
    ASSERT_EQ(ab.size(), sizeof(rec));
    memcpy(&rec, ab.data(), sizeof(rec));
    EXPECT_EQ(rec.u32IfVersion, 7u);
    EXPECT_EQ(rec.enmType, QUILWDDM_CONTEXT_PLAIN);
    D3DDDIARG_RENDERSTATE rs{7, 1};
    EXPECT_EQ(F().pfnSetRenderState(D(), &rs), E_FAIL);
    // Nothing is drained earlier in this test, so opening the adapter in this mode must leave the
    // record empty too.
    EXPECT_EQ(d3dsim::BackendTakeCalls(), std::vector<std::string>());
}
