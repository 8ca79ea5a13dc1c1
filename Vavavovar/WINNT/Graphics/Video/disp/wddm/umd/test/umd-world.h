// The user-mode display driver's world: the miniport's world (simulated kernel, guest driver,
// graphics device, miniport image on the harness) started, an application process, the guest
// device port with a host that keeps the log, and the Direct3D runtime stand-in with the driver
// loaded from the guest libraries' folder (or from a copy in a folder of the test's own).
#pragma once

#include "mp-world.h"

#include <QuilDev/WddmRecords.h>

#include <d3d/backend-record.h>
#include <d3d/runtime.h>

#include <guestdev/guest-port.h>
#include <nt/sim.h>
#include <rt/err.h>
#include <rt/log.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace umd_world {

/** The host behind the guest device port: no services, the log kept. */
class LogPort : public guestdev::PortBackend
{
public:
    int Connect(const char *, uint32_t *) override { return VERR_NOT_SUPPORTED; }
    int Disconnect(uint32_t) override { return VINF_SUCCESS; }
    int Call(uint32_t, uint32_t, uint32_t, QUILHGCMSVCPARM *) override { return VERR_NOT_SUPPORTED; }
    void Log(const char *pch, uint32_t cb) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_strLog.append(pch, cb);
    }
    std::string Take()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        std::string s;
        s.swap(m_strLog);
        return s;
    }

private:
    std::mutex m_Lock;
    std::string m_strLog;
};

/** A folder of the test's own, removed at the end. */
class TempFolder
{
public:
    TempFolder()
    {
        char sz[] = "/tmp/quildispd3d-XXXXXX";
        m_Path = mkdtemp(sz);
    }
    ~TempFolder() { std::filesystem::remove_all(m_Path); }
    /** A copy of a file under a name of this folder; its full path. */
    std::string Copy(const std::string &strFrom, const std::string &strName) const
    {
        std::filesystem::copy_file(strFrom, m_Path / strName, std::filesystem::copy_options::overwrite_existing);
        return (m_Path / strName).string();
    }
    std::string Path() const { return m_Path.string(); }

private:
    std::filesystem::path m_Path;
};

class UmdWorld : public mp_world::MpWorld
{
protected:
    /** The driver to load: the one of the guest libraries' folder unless a test says otherwise. */
    virtual std::string DriverPath() { return QUIL_UMD_PATH; }

    void SetUp() override
    {
        MpWorld::SetUp();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        d3dsim::BackendReset();
        m_pProc = ntsim::CreateProcess();
        guestdev::SetPortBackend(&m_Port);
        std::string strError;
        m_hUmd = d3dsim::LoadDriver(DriverPath(), &strError);
        ASSERT_NE(m_hUmd, nullptr) << strError;
        m_pRt = std::make_unique<d3dsim::Runtime>(*m_pHarness, *m_pProc, m_pGfx->VRAM());
        m_Port.Take();
    }

    void TearDown() override
    {
        m_pRt.reset();
        if (m_hUmd)
        {
            EXPECT_TRUE(d3dsim::UnloadDriver(m_hUmd));
        }
        guestdev::SetPortBackend(nullptr);
        m_pProc.reset();
        MpWorld::TearDown();
    }

    /** Opens the adapter and creates a device on it; with the back end, the back end's device
     *  too (made by the first call that needs it). */
    void OpenDevice(UINT uInterface = 9)
    {
        ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, uInterface), S_OK);
        ASSERT_EQ(m_pRt->CreateDevice(), S_OK);
        D3DDDIARG_RENDERSTATE rs{0, 0};
        F().pfnSetRenderState(D(), &rs);
        d3dsim::BackendTakeCalls();
    }

    const D3DDDI_DEVICEFUNCS &F() const { return m_pRt->Funcs(); }
    HANDLE D() const { return m_pRt->Device(); }

    LogPort m_Port;
    std::unique_ptr<ntsim::Process> m_pProc;
    void *m_hUmd = nullptr;
    std::unique_ptr<d3dsim::Runtime> m_pRt;
};

/** A world whose driver lies in a folder of its own, with or without a back end beside it. */
class UmdAloneWorld : public UmdWorld
{
protected:
    /** The back end to put beside the driver, or empty for none. */
    virtual std::string Backend() { return std::string(); }
    std::string DriverPath() override
    {
        if (!Backend().empty())
            m_Folder.Copy(Backend(), "QuilD3D9wddm.so");
        m_pOwnLogger = setRelLogger(nullptr);
        setRelLogger(m_pOwnLogger);
        return m_Folder.Copy(QUIL_UMD_PATH, "QuilDispD3D.so");
    }
    void TearDown() override
    {
        UmdWorld::TearDown();
        // The copy's guest library made the release logger its own: the copy never runs again
        // (its folder goes), so its logger goes with it, and the driver of the guest libraries'
        // folder gets back the one it made, which its next attach replaces.
        PRTLOGGER pCopyLogger = setRelLogger(m_pOwnLogger);
        if (pCopyLogger && pCopyLogger != m_pOwnLogger)
            if (void *pfn = driversRuntime("_Z12RTLogDestroyP13RTLOGINSTANCE"))
                reinterpret_cast<int (*)(PRTLOGGER)>(pfn)(pCopyLogger);
    }
    /** A function of the runtime library the drivers use, by its linker name: the test's own
     *  calls of that name reach the kernel-mode runtime it links. */
    static void *driversRuntime(const char *pszSymbol)
    {
        static void *const s_hUmd = dlopen(QUIL_UMD_PATH, RTLD_NOW);
        void *pv = dlsym(s_hUmd, pszSymbol);
        EXPECT_NE(pv, nullptr) << pszSymbol;
        return pv;
    }
    static PRTLOGGER setRelLogger(PRTLOGGER p)
    {
        auto pfn = reinterpret_cast<PRTLOGGER (*)(PRTLOGGER)>(
            driversRuntime("_Z26RTLogRelSetDefaultInstanceP13RTLOGINSTANCE"));
        return pfn ? pfn(p) : nullptr;
    }
    TempFolder m_Folder;
    PRTLOGGER m_pOwnLogger = nullptr;
};

/** A resource's surfaces as the runtime describes them. */
struct Surfaces
{
    std::vector<D3DDDI_SURFACEINFO> a;
    Surfaces(UINT c, UINT cx, UINT cy, UINT cbPitch = 0, const void *pvMem = nullptr)
    {
        for (UINT i = 0; i < c; i++)
            a.push_back(D3DDDI_SURFACEINFO{cx, cy, 1, pvMem, cbPitch, 0});
    }
};

inline D3DDDIARG_CREATERESOURCE ResourceArgs(const Surfaces &s, UINT fFlags, UINT uFormat = D3DDDIFMT_A8R8G8B8,
                                             UINT uPool = D3DDDIPOOL_VIDEOMEMORY)
{
    D3DDDIARG_CREATERESOURCE a{};
    a.Format = uFormat;
    a.Pool = uPool;
    a.pSurfList = s.a.data();
    a.SurfCount = UINT(s.a.size());
    a.MipLevels = a.SurfCount;
    a.Flags = fFlags;
    return a;
}

} // namespace umd_world
