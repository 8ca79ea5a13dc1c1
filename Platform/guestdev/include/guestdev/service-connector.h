// A host for the integration device's host-guest requests made of one service library of
// Platform/hgsvc, loaded from a file: connects to its name, disconnects and calls run on a
// thread of the host's own, one at a time, and complete from there or whenever the service
// completes them, as the monitor's connector would. The test's own host calls go to it too.
#pragma once

#include <guestdev/hgcm-connector.h>
#include <guestdev/test-hgcm-host.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace guestdev {

class IntegrationDevice;

class ServiceConnector final : public HgcmConnector
{
public:
    /** Loads the library at pszPath as the service pszService and becomes the device's
     *  connector until destroyed; LoadStatus() tells whether the library loaded. */
    ServiceConnector(IntegrationDevice &dev, const char *pszPath, const std::string &service);
    ~ServiceConnector() override;
    ServiceConnector(const ServiceConnector &) = delete;
    ServiceConnector &operator=(const ServiceConnector &) = delete;

    int LoadStatus() const;
    /** The host's call to the service, in the service's order with the guest's requests. */
    int HostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    /** Clients connected now. */
    size_t ClientCount() const;
    /** The guest's calls since the last call, oldest first, each as it reached the service
     *  (values and buffer contents before the service saw them). */
    std::vector<TestHgcmCall> TakeCalls();

    int Connect(HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId) override;
    int Disconnect(HgcmCommand *pCmd, uint32_t u32ClientId) override;
    int Call(HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override;

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace guestdev
