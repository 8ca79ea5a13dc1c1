// diag-mouse-impl: the console's mouse object and its "MainMouse" driver built over stubs of
// everything they talk to (a parent with the display and the integration device, the pointing
// device above the driver, the configuration), checking how absolute events are routed and
// scaled: to the integration device in its old and new coordinate protocols, or to an absolute
// pointing device.
#include "mouse-impl.h"

#include <vmm/pdmdrv.h>
#include <vmm/pdminput.h>
#include <vmm/pdmvmmdev.h>

#include <rt/format.h>
#include <rt/test.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Point
{
    int32_t x, y;
};

/** What the stubs were last handed. */
Point absoluteMouse;  ///< the integration device's absolute position
Point mouseEventAbs;  ///< the absolute pointing device's position
Point mouseEventRel;

/** The display: a virtual screen of x -320..320 and y -240..240, 640 x 480 at 32 bits. */
struct DisplayStub
{
    void getFramebufferDimensions(int32_t *px1, int32_t *py1, int32_t *px2, int32_t *py2)
    {
        *px1 = -320, *py1 = -240, *px2 = 320, *py2 = 240;
    }
    HRESULT GetScreenResolution(ULONG, ULONG *pcx, ULONG *pcy, ULONG *pcBits)
    {
        *pcx = 640, *pcy = 480, *pcBits = 32;
        return S_OK;
    }
};

int vmmDevSetAbsoluteMouse(PDMIVMMDEVPORT *, int32_t xAbs, int32_t yAbs)
{
    absoluteMouse = {xAbs, yAbs};
    return VINF_SUCCESS;
}

int vmmDevUpdateMouseCapabilities(PDMIVMMDEVPORT *, uint32_t, uint32_t)
{
    return VINF_SUCCESS;
}

/** The mouse's parent: the display and the integration device's port. */
struct ParentStub
{
    DisplayStub display;
    PDMIVMMDEVPORT vmmDevPort = [] {
        PDMIVMMDEVPORT port{};
        port.pfnSetAbsoluteMouse = vmmDevSetAbsoluteMouse;
        port.pfnUpdateMouseCapabilities = vmmDevUpdateMouseCapabilities;
        return port;
    }();
};

/** No caller accounting, no locks, no events: the object lives alone in this program. */
class PlainMouseBase
{
public:
    using Parent = ParentStub;
    struct Caller
    {
        explicit Caller(const void *) {}
        HRESULT rc() const { return S_OK; }
    };
    struct ReadLock
    {
        explicit ReadLock(const void *) {}
    };
    using WriteLock = ReadLock;
    struct DeviceUser
    {
        explicit DeviceUser(const ParentStub *) {}
        bool isOk() const { return true; }
    };

    HRESULT init(ParentStub *aParent)
    {
        if (!aParent)
            return E_INVALIDARG;
        m_pParent = aParent;
        return S_OK;
    }
    void uninit() { m_pParent = nullptr; }
    ParentStub *parent() const { return m_pParent; }

protected:
    DisplayStub *display() { return m_pParent ? &m_pParent->display : nullptr; }
    PDMIVMMDEVPORT *vmmDevPort() { return m_pParent ? &m_pParent->vmmDevPort : nullptr; }
    void onCapabilityChange(bool, bool, bool) {}
    void fireMouseEvent(bool, LONG, LONG, LONG, LONG, LONG) {}
    static uint32_t buttonsToDevice(LONG fButtonState) { return uint32_t(fButtonState) & 0x1F; }
    /** A failed hand-over gives the API's runtime error, without error information. */
    HRESULT deviceError(int) { return HRESULT(0x80BB0005); }
    HRESULT assertionFailed(const char *, const char *, int, const char *) { return E_FAIL; }

private:
    ParentStub *m_pParent = nullptr;
};

class PlainMouse : public MouseT<PlainMouseBase>
{
public:
    PlainMouse() = default;
    ~PlainMouse() = default;
};

/** The object CFGMR3QueryPtr hands to a constructing driver. */
PlainMouse *g_pCurrentMouse = nullptr;
RTTEST g_hTest;

// The pointing device above the driver.
int mousePortPutEvent(PDMIMOUSEPORT *, int32_t dx, int32_t dy, int32_t, int32_t, uint32_t)
{
    mouseEventRel = {dx, dy};
    return VINF_SUCCESS;
}

int mousePortPutEventAbs(PDMIMOUSEPORT *, uint32_t x, uint32_t y, int32_t, int32_t, uint32_t)
{
    mouseEventAbs = {int32_t(x), int32_t(y)};
    return VINF_SUCCESS;
}

PDMIMOUSEPORT g_MousePort = {mousePortPutEvent, mousePortPutEventAbs};

void *mouseDevQueryInterface(PDMIBASE *pInterface, const char *pszIID)
{
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    if (!std::strcmp(pszIID, PDMIMOUSEPORT_IID))
        return &g_MousePort;
    return nullptr;
}

PDMIBASE g_MouseDevBase = {mouseDevQueryInterface};

int drvHlpAttach(PDMDRVINS *, uint32_t, PDMIBASE **)
{
    return VERR_PDM_NO_ATTACHED_DRIVER;
}

const PDMDRVHLPR3 g_DrvHlp = [] {
    PDMDRVHLPR3 hlp{};
    hlp.u32Version = PDM_DRVHLPR3_VERSION;
    hlp.pfnAttach = drvHlpAttach;
    hlp.u32TheEnd = PDM_DRVHLPR3_VERSION;
    return hlp;
}();

const PDMDRVREG g_DrvMainMouse = [] {
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strcpy(reg.szName, "MainMouse");
    reg.cbInstance = sizeof(DRVMAINMOUSE);
    reg.pfnConstruct = PlainMouse::drvConstruct;
    reg.pfnDestruct = PlainMouse::drvDestruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}();

/** One sub-test's objects. */
struct Setup
{
    ParentStub *pParent = nullptr;
    PlainMouse *pMouse = nullptr;
    PDMDRVINS *pDrvIns = nullptr;
};

bool setUp(Setup &s)
{
    s.pMouse = new PlainMouse;
    s.pParent = new ParentStub;
    if (FAILED(s.pMouse->init(s.pParent)))
        return false;
    g_pCurrentMouse = s.pMouse;

    size_t const cb = std::max(sizeof(PDMDRVINS), offsetof(PDMDRVINS, achInstanceData) + g_DrvMainMouse.cbInstance);
    void *pv = std::aligned_alloc(alignof(PDMDRVINS), (cb + alignof(PDMDRVINS) - 1) / alignof(PDMDRVINS)
                                                          * alignof(PDMDRVINS));
    if (!pv)
        return false;
    std::memset(pv, 0, cb);
    s.pDrvIns = new (pv) PDMDRVINS{};
    s.pDrvIns->u32Version = PDM_DRVINS_VERSION;
    s.pDrvIns->pReg = &g_DrvMainMouse;
    s.pDrvIns->pHlpR3 = &g_DrvHlp;
    s.pDrvIns->pvInstanceDataR3 = s.pDrvIns->achInstanceData;
    s.pDrvIns->pUpBase = &g_MouseDevBase;
    int const rc = g_DrvMainMouse.pfnConstruct(s.pDrvIns, nullptr, 0);
    if (RT_FAILURE(rc))
    {
        RTTestIFailed("the driver's constructor failed: %Rrc", rc);
        return false;
    }
    return true;
}

void tearDown(Setup &s)
{
    if (s.pDrvIns && s.pDrvIns->IBase.pfnQueryInterface)
        g_DrvMainMouse.pfnDestruct(s.pDrvIns);
    if (s.pMouse)
        s.pMouse->uninit();
    delete s.pMouse;
    delete s.pParent;
    std::free(s.pDrvIns);
    g_pCurrentMouse = nullptr;
    s = {};
}

bool approxEq(int32_t a, int32_t b, int32_t prec)
{
    return a - b < prec && b - a < prec;
}

/** Compares a recorded coordinate; a miss names the line and the expression. */
void check(unsigned uLine, const char *pszExpr, const char *pszName, int32_t iValue, int32_t iExpected)
{
    if (approxEq(iValue, iExpected, 200))
        return;
    RTTestIFailed("line %u: %s", uLine, pszExpr);
    RTTestIFailureDetails("%s=%d\n", pszName, iValue);
}

struct Step
{
    Point event;
    Point expected;
    const char *pszX, *pszY; ///< the expected values as the expressions write them
    unsigned uLineX, uLineY;
};

void runSubTest(const char *pszName, bool fAbsoluteDevice, uint32_t fCaps, const Step (&aSteps)[3],
                bool fOutsideScreen)
{
    RTTestSub(g_hTest, pszName);
    Setup s;
    if (setUp(s))
    {
        auto *pBase = static_cast<PDMIBASE *>(&s.pDrvIns->IBase);
        auto *pConnector = static_cast<PDMIMOUSECONNECTOR *>(pBase->pfnQueryInterface(pBase, PDMIMOUSECONNECTOR_IID));
        if (!pConnector)
            RTTestIFailed("the driver has no mouse connector");
        else
        {
            pConnector->pfnReportModes(pConnector, !fAbsoluteDevice, fAbsoluteDevice);
            s.pMouse->onVMMDevGuestCapsChange(fCaps);
            for (const Step &step : aSteps)
            {
                s.pMouse->PutMouseEventAbsolute(step.event.x, step.event.y, 0, 0, 0);
                Point const &rec = fAbsoluteDevice ? mouseEventAbs : absoluteMouse;
                char const *pszRec = fAbsoluteDevice ? "mouseEventAbs" : "absoluteMouse";
                char szExprX[80], szExprY[80], szNameX[32], szNameY[32];
                RTStrPrintf(szExprX, sizeof(szExprX), "approxEq(%s.x, %s, 200)", pszRec, step.pszX);
                RTStrPrintf(szExprY, sizeof(szExprY), "approxEq(%s.y, %s, 200)", pszRec, step.pszY);
                RTStrPrintf(szNameX, sizeof(szNameX), "%s.x", pszRec);
                RTStrPrintf(szNameY, sizeof(szNameY), "%s.y", pszRec);
                check(step.uLineX, szExprX, szNameX, rec.x, step.expected.x);
                check(step.uLineY, szExprY, szNameY, rec.y, step.expected.y);
            }
            if (fOutsideScreen)
            {
                mouseEventAbs = {0xFFFF, 0xFFFF};
                s.pMouse->PutMouseEventAbsolute(-640, -480, 0, 0, 0);
                if (mouseEventAbs.y != 0xFFFF)
                {
                    RTTestIFailed("line %u: %s", 347u, "mouseEventAbs.y == 0xffff");
                    RTTestIFailureDetails("mouseEventAbs.y=%d\n", mouseEventAbs.y);
                }
            }
        }
    }
    tearDown(s);
    RTTestSubDone(g_hTest);
}

} // namespace

// The configuration the driver's constructor reads: any value is valid, and every key names
// the mouse under test.
bool CFGMR3AreValuesValid(PCFGMNODE, const char *)
{
    return true;
}

int CFGMR3QueryPtr(PCFGMNODE, const char *, void **ppv)
{
    *ppv = static_cast<DriverLinkTarget *>(g_pCurrentMouse);
    return VINF_SUCCESS;
}

// The console's release log is not part of this program.
void quilcLogRel(const char *, ...) {}
void quilcLogRel3(const char *, ...) {}

int main()
{
    if (int const rc = RTTestInitAndCreate("diag-mouse-impl", &g_hTest))
        return rc;
    RTTestBanner(g_hTest);

    static const Step s_aNewProtocol[3] = {
        {{0, 0}, {0x8000, 0x8000}, "0x8000", "0x8000", 268, 270},
        {{-319, -239}, {0, 0}, "0", "0", 273, 275},
        {{320, 240}, {0xFFFF, 0xFFFF}, "0xffff", "0xffff", 278, 280},
    };
    static const Step s_aOldProtocol[3] = {
        {{320, 240}, {0x8000, 0x8000}, "0x8000", "0x8000", 298, 300},
        {{0, 0}, {0, 0}, "0", "0", 303, 305},
        {{-319, -239}, {-0x8000, -0x8000}, "-0x8000", "-0x8000", 308, 310},
    };
    static const Step s_aAbsoluteDevice[3] = {
        {{0, 0}, {0x8000, 0x8000}, "0x8000", "0x8000", 329, 331},
        {{-319, -239}, {0, 0}, "0", "0", 334, 336},
        {{320, 240}, {0xFFFF, 0xFFFF}, "0xffff", "0xffff", 339, 341},
    };
    runSubTest("Absolute event to VMMDev, new protocol", false, 0x11, s_aNewProtocol, false);
    runSubTest("Absolute event to VMMDev, old protocol", false, 0x01, s_aOldProtocol, false);
    runSubTest("Absolute event to absolute device", true, 0x11, s_aAbsoluteDevice, true);

    return RTTestSummaryAndDestroy(g_hTest);
}
