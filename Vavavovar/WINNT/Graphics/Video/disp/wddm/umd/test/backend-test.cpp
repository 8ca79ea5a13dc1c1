// The recording back end's behaviours the driver relies on beyond recording: the front buffer at
// index 0xFFFFFFFF, a surface's swap chain through GetContainer, shared handles that reopen the
// same memory, and the device's swap chain 0 made from its present parameters.
#include <d3d/backend-record.h>
#include <d3d/d3d9.h>

#include <gtest/gtest.h>

#include <cstring>

extern "C" HRESULT Direct3DCreate9Ex(UINT uSdkVersion, IDirect3D9Ex **ppD3D);

TEST(RecordingBackEnd, BehavioursTheDriverReliesOn)
{
    d3dsim::BackendReset();
    IDirect3D9Ex *pD3D = nullptr;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION_9EX, &pD3D), S_OK);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 8;
    pp.BackBufferHeight = 4;
    pp.BackBufferFormat = D3DDDIFMT_A8R8G8B8;
    pp.BackBufferCount = 2;
    IDirect3DDevice9 *pDevice = nullptr;
    ASSERT_EQ(pD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x40, &pp, &pDevice), S_OK);

    IDirect3DSwapChain9 *pChain = nullptr;
    ASSERT_EQ(pDevice->GetSwapChain(0, &pChain), S_OK);
    D3DPRESENT_PARAMETERS got{};
    EXPECT_EQ(pChain->GetPresentParameters(&got), S_OK);
    EXPECT_EQ(got.BackBufferWidth, 8u);
    EXPECT_EQ(got.BackBufferCount, 2u);
    IDirect3DSurface9 *pFront = nullptr, *pBack0 = nullptr, *pBack1 = nullptr;
    ASSERT_EQ(pChain->GetBackBuffer(D3DBACKBUFFER_FRONT, 0, &pFront), S_OK);
    ASSERT_EQ(pChain->GetBackBuffer(0, 0, &pBack0), S_OK);
    ASSERT_EQ(pChain->GetBackBuffer(1, 0, &pBack1), S_OK);
    EXPECT_NE(pFront, pBack0);
    EXPECT_NE(pFront, pBack1);
    void *pvContainer = nullptr;
    ASSERT_EQ(pFront->GetContainer(IID_IDirect3DSwapChain9, &pvContainer), S_OK);
    EXPECT_EQ(pvContainer, pChain);
    static_cast<IDirect3DSwapChain9 *>(pvContainer)->Release();

    // A render target made with a zero shared handle gets one; made again with it, the same memory.
    HANDLE hShared = nullptr;
    IDirect3DSurface9 *pRt1 = nullptr, *pRt2 = nullptr;
    ASSERT_EQ(pDevice->CreateRenderTarget(8, 4, D3DDDIFMT_A8R8G8B8, 0, 0, 1, &pRt1, &hShared), S_OK);
    EXPECT_NE(hShared, nullptr);
    ASSERT_EQ(pDevice->CreateRenderTarget(8, 4, D3DDDIFMT_A8R8G8B8, 0, 0, 1, &pRt2, &hShared), S_OK);
    D3DLOCKED_RECT l1{}, l2{};
    ASSERT_EQ(pRt1->LockRect(&l1, nullptr, 0), S_OK);
    ASSERT_EQ(pRt2->LockRect(&l2, nullptr, 0), S_OK);
    EXPECT_EQ(l1.pBits, l2.pBits);
    EXPECT_NE(pRt1->GetContainer(IID_IDirect3DSwapChain9, &pvContainer), S_OK);   // in no chain

    for (IUnknown *p : {static_cast<IUnknown *>(pRt1), static_cast<IUnknown *>(pRt2), static_cast<IUnknown *>(pFront),
                        static_cast<IUnknown *>(pBack0), static_cast<IUnknown *>(pBack1),
                        static_cast<IUnknown *>(pChain), static_cast<IUnknown *>(pDevice),
                        static_cast<IUnknown *>(pD3D)})
        p->Release();
    EXPECT_EQ(d3dsim::BackendLiveObjects(), 0);
    d3dsim::BackendReset();
}
