// The device port's back end on the minimal service host: the host's services answer the
// guest's host-guest calls in-process, as tests and benchmarks join the two.
#pragma once

#include <guestdev/guest-port.h>

#include <hgsvc/service-host.h>

namespace guestdev {

class ServiceHostBackend final : public PortBackend
{
public:
    hgsvc::ServiceHost host;

    int Connect(const char *pszService, uint32_t *pidClient) override { return host.Connect(pszService, pidClient); }
    int Disconnect(uint32_t idClient) override { return host.Disconnect(idClient); }
    int Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) override
    {
        return host.Call(idClient, uFunction, cParms, paParms);
    }
};

} // namespace guestdev
