// A pack main module for the tests: its control file sets how it registers and which hooks
// fail, and it logs every hook call (see ext-pack-test-module.h). Each pack folder holds a copy
// of its own, so every pack has its own state.
#include "ext-pack-test-module.h"

#include <main/ext-pack-module.h>

#include <QuilAPI.h>
#include <com/safearray.h>

#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/uuid.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct TestControl
{
    std::string strTag = "pack";
    std::string strLog;
    uint32_t uVersion = kExtPackRegistrationVersion;
    bool fEndMarker = false;
    uint32_t uEndMarker = 0;
    std::string strMessage;
    std::string strInstalledMessage;
    bool fBadHook = false;
    int rcInstalled = 0;
    int rcUninstall = 0;
    int rcConfigure = 0;
    int rcPowerOn = 0;
};

TestControl g_Control;
const ExtPackHelpers *g_pHlp = nullptr;
ExtPackRegistration g_Reg;

void readControl(const char *pszPath)
{
    std::ifstream File(pszPath);
    for (std::string strLine; std::getline(File, strLine);)
    {
        std::istringstream Line(strLine);
        std::string strKey;
        Line >> strKey;
        if (strKey == "tag")
            Line >> g_Control.strTag;
        else if (strKey == "log")
            Line >> g_Control.strLog;
        else if (strKey == "version")
            g_Control.uVersion = static_cast<uint32_t>(std::stoul(strLine.substr(8), nullptr, 16));
        else if (strKey == "end-marker")
        {
            g_Control.fEndMarker = true;
            g_Control.uEndMarker = static_cast<uint32_t>(std::stoul(strLine.substr(11), nullptr, 16));
        }
        else if (strKey == "message")
            g_Control.strMessage = strLine.substr(8);
        else if (strKey == "installed-message")
            g_Control.strInstalledMessage = strLine.substr(18);
        else if (strKey == "bad-hook")
            g_Control.fBadHook = true;
        else if (strKey == "fail")
        {
            std::string strHook;
            int rc = 0;
            Line >> strHook >> rc;
            if (strHook == "installed")
                g_Control.rcInstalled = rc;
            else if (strHook == "uninstall")
                g_Control.rcUninstall = rc;
            else if (strHook == "configure")
                g_Control.rcConfigure = rc;
            else if (strHook == "power-on")
                g_Control.rcPowerOn = rc;
        }
    }
}

void logLine(const std::string &strText)
{
    if (g_Control.strLog.empty())
        return;
    if (FILE *pFile = fopen(g_Control.strLog.c_str(), "a"))
    {
        fprintf(pFile, "%s %s\n", g_Control.strTag.c_str(), strText.c_str());
        fclose(pFile);
    }
}

std::string pointerText(const void *pv)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "%p", pv);
    return sz;
}

/** The object pfnQueryObject hands out: counted, and it logs its end. */
class TestObject final : public IUnknown
{
public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid != IID_IUnknown)
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *ppv = static_cast<IUnknown *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return m_cRefs.fetch_add(1) + 1; }
    ULONG Release() override
    {
        ULONG const cRefs = m_cRefs.fetch_sub(1) - 1;
        if (cRefs == 0)
        {
            logLine("ObjectEnd");
            delete this;
        }
        return cRefs;
    }

private:
    std::atomic<ULONG> m_cRefs{1};
};

int hookInstalled(const ExtPackRegistration *, IQuillstone *pRoot, ExtPackErrorInfo *pErrInfo)
{
    logLine(std::string("Installed root=") + (pRoot ? "1" : "0"));
    if (!g_Control.strInstalledMessage.empty() && pErrInfo && pErrInfo->pszMsg)
        snprintf(pErrInfo->pszMsg, pErrInfo->cbMsg, "%s", g_Control.strInstalledMessage.c_str());
    return g_Control.rcInstalled;
}

int hookUninstall(const ExtPackRegistration *, IQuillstone *pRoot)
{
    logLine(std::string("Uninstall root=") + (pRoot ? "1" : "0"));
    return g_Control.rcUninstall;
}

/**
 * Reads the manager's list through the root it was given, on another thread: that works only
 * while the manager's lock is given back (the root itself serves only this thread yet).
 */
void hookServerReady(const ExtPackRegistration *, IQuillstone *pRoot)
{
    IExtPackManager *pManager = nullptr;
    if (!pRoot || FAILED(pRoot->get_ExtensionPackManager(&pManager)) || !pManager)
    {
        logLine("ServerReady packs=-1");
        return;
    }
    auto const pCount = std::make_shared<std::promise<long>>(); // the reader's, should it outlive the wait
    std::future<long> FutureCount = pCount->get_future();
    std::thread Reader([pManager, pCount] {
        long cPacks = -1;
        SAFEARRAY *psa = nullptr;
        LONG iUpper = -1;
        if (SUCCEEDED(pManager->get_InstalledExtPacks(&psa)) && SUCCEEDED(SafeArrayGetUBound(psa, 1, &iUpper)))
            cPacks = iUpper + 1;
        SafeArrayDestroy(psa);
        pManager->Release();
        pCount->set_value(cPacks);
    });
    if (FutureCount.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
    {
        Reader.join();
        logLine("ServerReady packs=" + std::to_string(FutureCount.get()));
    }
    else
    {
        // Blocked by the lock: it ends once the broadcast goes on, after this hook.
        Reader.detach();
        logLine("ServerReady packs=blocked");
    }
}

void hookConsoleReady(const ExtPackRegistration *, IConsole *pConsole)
{
    logLine("ConsoleReady console=" + pointerText(pConsole));
}

void hookUnload(const ExtPackRegistration *)
{
    logLine("Unload");
}

void hookVMCreated(const ExtPackRegistration *, IQuillstone *, IMachine *pMachine)
{
    std::string strName = "?";
    BSTR bstrName = nullptr;
    if (pMachine && SUCCEEDED(pMachine->get_Name(&bstrName)))
    {
        char *pszName = nullptr;
        if (RT_SUCCESS(RTUtf16ToUtf8(bstrName, &pszName)))
        {
            strName = pszName;
            RTStrFree(pszName);
        }
        SysFreeString(bstrName);
    }
    logLine("VMCreated " + strName);
}

std::string vmText(const char *pszHook, IConsole *pConsole, UVM *pVM)
{
    return std::string(pszHook) + " console=" + pointerText(pConsole) + " vm=" + pointerText(pVM);
}

int hookVMConfigureVMM(const ExtPackRegistration *, IConsole *pConsole, UVM *pVM)
{
    logLine(vmText("VMConfigureVMM", pConsole, pVM));
    return g_Control.rcConfigure;
}

int hookVMPowerOn(const ExtPackRegistration *, IConsole *pConsole, UVM *pVM)
{
    logLine(vmText("VMPowerOn", pConsole, pVM));
    return g_Control.rcPowerOn;
}

void hookVMPowerOff(const ExtPackRegistration *, IConsole *pConsole, UVM *pVM)
{
    logLine(vmText("VMPowerOff", pConsole, pVM));
}

IUnknown *hookQueryObject(const ExtPackRegistration *, const RTUUIDVALUE *pObjectId)
{
    char szId[RTUUID_STR_LENGTH];
    RTUuidToStr(pObjectId, szId, sizeof(szId));
    logLine(std::string("QueryObject ") + szId);
    if (RTUuidCompareStr(pObjectId, QUIL_EXTPACK_TEST_OBJECT_ID) != 0)
        return nullptr;
    return new TestObject; // the caller's reference
}

} // namespace

extern "C" __attribute__((visibility("default"))) int QuilExtPackRegister(const ExtPackHelpers *pHlp,
                                                                           const ExtPackRegistration **ppReg,
                                                                           ExtPackErrorInfo *pErrInfo)
{
    g_pHlp = pHlp;
    char szControl[4100];
    if (pHlp->pfnGetFilePath(pHlp, "Control.txt", szControl, sizeof(szControl)) >= 0)
        readControl(szControl);

    g_Reg = ExtPackRegistration{};
    g_Reg.version = g_Control.uVersion;
    g_Reg.pfnInstalled = hookInstalled;
    g_Reg.pfnUninstall = hookUninstall;
    g_Reg.pfnServerReady = hookServerReady;
    g_Reg.pfnConsoleReady = hookConsoleReady;
    g_Reg.pfnUnload = hookUnload;
    g_Reg.pfnVMCreated = hookVMCreated;
    g_Reg.pfnVMConfigureVMM = hookVMConfigureVMM;
    g_Reg.pfnVMPowerOn = hookVMPowerOn;
    g_Reg.pfnVMPowerOff = g_Control.fBadHook ? reinterpret_cast<decltype(g_Reg.pfnVMPowerOff)>(0x10) : hookVMPowerOff;
    g_Reg.pfnQueryObject = hookQueryObject;
    g_Reg.endMarker = g_Control.fEndMarker ? g_Control.uEndMarker : g_Control.uVersion;

    if (!g_Control.strMessage.empty())
    {
        snprintf(pErrInfo->pszMsg, pErrInfo->cbMsg, "%s", g_Control.strMessage.c_str());
        pErrInfo->fFlags |= kExtPackErrorInfoSet;
    }
    *ppReg = &g_Reg;
    return 0;
}

extern "C" __attribute__((visibility("default"))) const ExtPackHelpers *quilExtPackTestHelpers()
{
    return g_pHlp;
}
