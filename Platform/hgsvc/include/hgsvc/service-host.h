// A minimal host for service libraries: loads one by name through its entry, keeps its
// clients and runs guest calls synchronously, waiting for the service's completion (which may
// come from any thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct QUILHGCMSVCPARM;
using PFNHGCMEXTENSION = int (*)(void *pvExtension, uint32_t u32Function, void *pvParm, uint32_t cbParm);

namespace hgsvc {

class ServiceHost
{
public:
    ServiceHost();
    ~ServiceHost();
    ServiceHost(const ServiceHost &) = delete;
    ServiceHost &operator=(const ServiceHost &) = delete;

    /** Loads the library "<name>.so" from beside the program under the service's name. */
    int Load(const std::string &service);
    /** VERR_HGCM_SERVICE_NOT_FOUND for a service not loaded. */
    int Connect(const std::string &service, uint32_t *pidClient);
    int Disconnect(uint32_t idClient);
    /** The service's completion status. */
    int Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int HostCall(const std::string &service, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    /** Hands the service's records to the extension (the console's role); null removes it. */
    int RegisterExtension(const std::string &service, PFNHGCMEXTENSION pfnExtension, void *pvExtension);

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace hgsvc
