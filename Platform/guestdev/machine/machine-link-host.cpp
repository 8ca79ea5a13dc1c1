// What the monitor's integration device asks of the guest's integration software: the machine's
// device answers the guest's queries with it and raises the events the guest waits for, as the
// device of a guest does when its host asks.
#include "machine-link.h"

#include <guestdev/integration-device.h>

#include <QuilDev/R3Requests.h>

#include <hgsvc/hgcm-link.h>

#include <string>

#include <string.h>

namespace guestmachine {

namespace lk = hgsvc::link;

namespace {

/** A text of the frame; false when the frame ends before it. */
bool linkText(lk::Reader &r, std::string *pText)
{
    std::vector<uint8_t> bytes;
    if (!r.Bytes(&bytes))
        return false;
    pText->assign(bytes.begin(), bytes.end());
    lk::Writer::WipeBytes(&bytes);
    return true;
}

void wipeText(std::string *pText)
{
    if (!pText->empty())
        explicit_bzero(pText->data(), pText->size());
    pText->clear();
}

} // namespace

bool LinkConnector::HostRequest(uint32_t uWhat, lk::Reader &r)
{
    uint32_t a = 0, b = 0, c = 0, d = 0;
    switch (uWhat)
    {
        case lk::kHostDisplayChange:
            if (r.U32(&a) && r.U32(&b) && r.U32(&c) && r.U32(&d))
            {
                m_Dev.SetDisplayChangeRequest(a, b, c, d);
                m_Dev.RaiseEvents(VMMDEV_EVENT_DISPLAY_CHANGE);
            }
            return true;
        case lk::kHostSeamless:
            if (r.U32(&a))
            {
                m_Dev.SetSeamlessMode(a ? 1 : 0);
                m_Dev.RaiseEvents(VMMDEV_EVENT_SEAMLESS_CHANGE);
            }
            return true;
        case lk::kHostRemoteSession:
            if (r.U32(&a) && r.U32(&b))
                m_Dev.SetRemoteSession(a != 0, b);   // raises its event
            return true;
        case lk::kHostCredentials:
        {
            // Kept by the device until the guest's poll reads and clears them.
            std::string user, password, domain;
            if (r.U32(&a) && linkText(r, &user) && linkText(r, &password) && linkText(r, &domain))
                m_Dev.SetCredentials(user, password, domain);
            for (std::string *p : {&user, &password, &domain})
                wipeText(p);
            return true;
        }
        default:
            return false;
    }
}

} // namespace guestmachine
