// The two-way link between a console-side object and the monitor driver constructed for it
// (the driver finds the object through its "Object" configuration value). Whichever side goes
// first clears the other's pointer, so neither touches a destroyed partner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

struct CFGMNODE;
struct PDMDRVINS;

class DriverLinkTarget
{
public:
    /** The driver now linked, or null. */
    PDMDRVINS *linkedDriver();
    /** Called by a constructing driver; false when another driver is linked already. */
    bool linkDriver(PDMDRVINS *pDrvIns, DriverLinkTarget **ppSlot);
    /** Called by a destructing driver. */
    void unlinkDriver(PDMDRVINS *pDrvIns);

protected:
    DriverLinkTarget() = default;
    /** The object's side going first: the driver's pointer to it is cleared. */
    ~DriverLinkTarget();
    DriverLinkTarget(const DriverLinkTarget &) = delete;
    DriverLinkTarget &operator=(const DriverLinkTarget &) = delete;

private:
    std::mutex m_lock;
    PDMDRVINS *m_pDrvIns = nullptr;
    DriverLinkTarget **m_ppDrvSlot = nullptr; ///< the driver's own pointer to this object
};

/**
 * The checks a console driver's constructor opens with: the record versions (a mismatch is
 * logged under the constructor's name), "Object" as the only configuration value, and no
 * driver below. VINF_SUCCESS or the monitor's status for the failed check.
 */
int quilcDrvCheckFrame(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags, const char *pszConstructor);
/** Whether a destructing driver can read its records (a version mismatch only skips the work). */
bool quilcDrvVersionsOk(const PDMDRVINS *pDrvIns);

/** Puts pDrv into the first empty slot of an object with several drivers; false when all are taken. */
template <class T, size_t N>
bool quilcDrvSlotFill(T *(&apSlots)[N], T *pDrv)
{
    for (T *&rpSlot : apSlots)
        if (!rpSlot)
        {
            rpSlot = pDrv;
            return true;
        }
    return false;
}

/** Empties the slot that holds pDrv. */
template <class T, size_t N>
void quilcDrvSlotClear(T *(&apSlots)[N], T *pDrv)
{
    for (T *&rpSlot : apSlots)
        if (rpSlot == pDrv)
            rpSlot = nullptr;
}

/** Links the driver both ways with the object its "Object" value names; ppSlot is the driver's pointer. */
int quilcDrvLinkObject(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, DriverLinkTarget **ppSlot);
