// The two-way link between a console-side object and the monitor driver constructed for it
// (the driver finds the object through its "Object" configuration value). Whichever side goes
// first clears the other's pointer, so neither touches a destroyed partner.
#pragma once

#include <mutex>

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
