// Services: created, or updated when they exist, and deleted, through the guest's service
// control manager.
//
// Linux notes:
// - The service manager stand-in has no database lock: deleting does not lock it.
#include "QuilDrvInst.h"

#include <winsvc/winsvc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kDrvInstErrorServiceMarkedForDelete = 1072;
constexpr size_t kcchDrvInstDependencies = 259;

/** A handle of the manager, closed when it goes. */
struct DrvInstScHandle
{
    SC_HANDLE h = nullptr;
    ~DrvInstScHandle()
    {
        if (h)
            CloseServiceHandle(h);
    }
};

} // namespace

int quilDrvInstServiceCreate(const std::vector<std::string> &args)
{
    // name, display name, type, start type, binary path [, group] [, dependencies] [, account] [, password]
    auto const arg = [&](size_t i) -> const char * { return i < args.size() ? args[i].c_str() : nullptr; };
    std::printf("Installing service %s (%s) ...\n", arg(1), arg(0));
    DrvInstScHandle manager;
    manager.h = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager.h)
    {
        std::printf("Could not get handle to SCM! Error: %ld\n", long(GetLastError()));
        return QUILDRVINST_EXIT_FAIL;
    }
    uint32_t const uType = uint32_t(std::strtoul(arg(2), nullptr, 0));
    uint32_t const uStart = uint32_t(std::strtoul(arg(3), nullptr, 0));
    const char *pszGroup = arg(5) && *arg(5) ? arg(5) : nullptr;
    // Dependencies: comma-separated in, zero-separated (and ended by an empty one) out.
    std::string dependencies;
    if (arg(6))
    {
        dependencies = std::string(arg(6)).substr(0, kcchDrvInstDependencies);
        for (char &ch : dependencies)
            if (ch == ',')
                ch = '\0';
        dependencies.push_back('\0');
    }
    const char *pszDependencies = arg(6) && *arg(6) ? dependencies.c_str() : nullptr;
    const char *pszAccount = arg(7) && *arg(7) ? arg(7) : nullptr;
    const char *pszPassword = arg(8) && *arg(8) ? arg(8) : nullptr;
    uint32_t idTag = 0;
    DrvInstScHandle service;
    service.h = CreateServiceA(manager.h, arg(0), arg(1), SERVICE_ALL_ACCESS, uType, uStart, SERVICE_ERROR_NORMAL,
                               arg(4), pszGroup, pszGroup ? &idTag : nullptr, pszDependencies, pszAccount, pszPassword);
    if (service.h)
    {
        std::printf("Installation of service successful!\n");
        return QUILDRVINST_EXIT_OK;
    }
    uint32_t const uError = GetLastError();
    if (uError == QUIL_SVC_ERROR_INVALID_PARAMETER)
    {
        std::printf("Invalid parameter specified!\n");
        return QUILDRVINST_EXIT_FAIL;
    }
    if (uError != QUIL_SVC_ERROR_SERVICE_EXISTS)
    {
        std::printf("Could not create service! Error: %ld\n", long(uError));
        return QUILDRVINST_EXIT_FAIL;
    }
    std::printf("Service already exists. No installation required. Updating the service config.\n");
    service.h = OpenServiceA(manager.h, arg(0), SERVICE_ALL_ACCESS);
    if (!service.h)
        std::printf("Could not open service! Error: %ld\n", long(GetLastError()));
    else if (ChangeServiceConfigA(service.h, uType, uStart, SERVICE_ERROR_NORMAL, arg(4), pszGroup,
                                  pszGroup ? &idTag : nullptr, pszDependencies, pszAccount, pszPassword, arg(1)))
        std::printf("The service config has been successfully updated.\n");
    else
        std::printf("Could not change service config! Error: %ld\n", long(GetLastError()));
    return QUILDRVINST_EXIT_OK;
}

int quilDrvInstServiceDelete(const char *pszName)
{
    std::printf("Deleting service '%s' ...\n", pszName);
    DrvInstScHandle manager;
    manager.h = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager.h)
    {
        std::printf("Could not get handle to SCM! Error: %ld\n", long(GetLastError()));
        return QUILDRVINST_EXIT_FAIL;
    }
    DrvInstScHandle service;
    service.h = OpenServiceA(manager.h, pszName, SERVICE_ALL_ACCESS);
    if (!service.h)
    {
        std::printf("Could not open service '%s'! Error: %ld\n", pszName, long(GetLastError()));
        return QUILDRVINST_EXIT_FAIL;
    }
    if (DeleteService(service.h))
    {
        std::printf("Service '%s' successfully removed!\n", pszName);
        return QUILDRVINST_EXIT_OK;
    }
    uint32_t const uError = GetLastError();
    if (uError == kDrvInstErrorServiceMarkedForDelete)
    {
        std::printf("Service '%s' already marked for deletion.\n", pszName);
        return QUILDRVINST_EXIT_OK;
    }
    std::printf("Could not delete service '%s'! Error: %ld\n", pszName, long(uError));
    return QUILDRVINST_EXIT_FAIL;
}
