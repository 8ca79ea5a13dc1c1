// What the display's tests and benchmarks reach inside the display: the driver's connector and
// the device's port, the refresh step of the legacy ring and the saved-state callbacks.
#pragma once

#include "display/display-internal.h"

#include <glue/auto-lock.h>

/** What the tests reach inside the display. */
class DisplayTestAccess
{
public:
    static PDMIDISPLAYCONNECTOR *connector(Display *p)
    {
        util::AutoReadLock alock(p);
        return p->mpDrv ? &p->mpDrv->IConnector : nullptr;
    }
    static PDMIDISPLAYPORT *port(Display *p)
    {
        util::AutoReadLock alock(p);
        return p->mpDrv ? p->mpDrv->pUpPort : nullptr;
    }
    static uint32_t lastWidth(Display *p) { return p->mLastWidth; }
    static void update(Display *p, unsigned uScreen, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        p->handleDisplayUpdate(uScreen, x, y, w, h);
    }
    static int refreshStep(Display *p)
    {
        std::lock_guard<std::recursive_mutex> guard(p->mQLVALock);
        return p->videoAccelRefreshProcess();
    }
    static uint32_t partialBytes(Display *p) { return p->mcbQlvaPartial; }
    static bool accelEnabled(Display *p) { return p->mfVideoAccelEnabled; }
    static DISPLAYFBINFO &screen(Display *p, unsigned i) { return p->maFramebuffers[i]; }
    static void setState(Display *p, MachineState enmState) { p->handleStateChange(enmState); }
    static void saveData(Display *p, SSMHANDLE *pSSM) { Display::displaySSMSave(pSSM, p); }
    static int loadData(Display *p, SSMHANDLE *pSSM, uint32_t uVersion) { return Display::displaySSMLoad(pSSM, p, uVersion, 0); }
    static void saveScreenshot(Display *p, SSMHANDLE *pSSM) { Display::displaySSMSaveScreenshot(pSSM, p); }
    static int loadScreenshot(Display *p, SSMHANDLE *pSSM, uint32_t uVersion)
    {
        return Display::displaySSMLoadScreenshot(pSSM, p, uVersion, 0);
    }
};

