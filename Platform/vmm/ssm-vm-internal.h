// The saved-state units of one VM and the operation that runs over them.
#pragma once

#include <vmm/pdmdrv.h>
#include <vmm/ssmunit.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** A registered unit: external callbacks, or a driver's save and load. */
struct SsmUnit
{
    std::string name;
    uint32_t iInstance = 0;
    uint32_t uVersion = 0;
    PFNSSMEXTLIVEPREP pfnLivePrep = nullptr;
    PFNSSMEXTLIVEEXEC pfnLiveExec = nullptr;
    PFNSSMEXTLIVEVOTE pfnLiveVote = nullptr;
    PFNSSMEXTSAVEPREP pfnSavePrep = nullptr;
    PFNSSMEXTSAVEEXEC pfnSaveExec = nullptr;
    PFNSSMEXTSAVEDONE pfnSaveDone = nullptr;
    PFNSSMEXTLOADPREP pfnLoadPrep = nullptr;
    PFNSSMEXTLOADEXEC pfnLoadExec = nullptr;
    PFNSSMEXTLOADDONE pfnLoadDone = nullptr;
    void *pvUser = nullptr;
    PPDMDRVINS pDrvIns = nullptr;
    PFNSSMDRVSAVEEXEC pfnDrvSaveExec = nullptr;
    PFNSSMDRVLOADEXEC pfnDrvLoadExec = nullptr;
    bool fLiveDone = false;        ///< voted "don't call again" in the running live save
};
using SsmUnitList = std::vector<std::shared_ptr<SsmUnit>>;

struct SsmVmState
{
    std::mutex lock;
    SsmUnitList units;             ///< registration order
    bool fOpActive = false;
    bool fCancelled = false;
    PSSMHANDLE pActive = nullptr;  ///< the running operation's handle, once open
    // Read by the RAM unit while an operation runs.
    bool fLive = false;
    uint32_t cMsMaxDowntime = 250;
};

int ssmR3RegisterDriver(PVM pVM, PPDMDRVINS pDrvIns, uint32_t uVersion, PFNSSMDRVSAVEEXEC pfnSaveExec,
                        PFNSSMDRVLOADEXEC pfnLoadExec);
/** Drops the units of a driver that is being destroyed. */
void ssmR3DeregisterDriver(PVM pVM, PPDMDRVINS pDrvIns);

/** Whether the unit is still registered (a driver's unit goes with its driver). */
bool ssmR3UnitRegistered(PVM pVM, const SsmUnit *pUnit);

/** Starts an operation (VERR_SSM_... when one runs) and returns the units it works on. */
int ssmR3OpBegin(PVM pVM, SsmUnitList *pUnits);
/** The handle cancel and configuration errors reach; null before the handle is freed. */
void ssmR3OpSetHandle(PVM pVM, PSSMHANDLE pSSM);
/** True once SSMR3Cancel was called for the running operation. */
bool ssmR3OpCancelled(PVM pVM);
void ssmR3OpEnd(PVM pVM);
