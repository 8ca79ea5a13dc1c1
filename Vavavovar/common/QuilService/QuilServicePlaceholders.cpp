// The sub-services whose own files have not come yet: their init disables them
// (VERR_SERVICE_DISABLED), they take no options, and their other entries are never reached.
// A sub-service's own file replaces its placeholder here, under the same descriptor name.
#include <QuilService/QuilService.h>

#include <rt/err.h>

namespace {

int placeholderPreInit()
{
    return VINF_SUCCESS;
}

int placeholderOption(const char **, int, char **, int *)
{
    return -1;
}

int placeholderInit()
{
    return VERR_SERVICE_DISABLED;
}

int placeholderWorker(std::atomic<bool> *)
{
    return VERR_SERVICE_DISABLED;
}

void placeholderNothing()
{
}

constexpr QuilServiceDescriptor placeholder(const char *pszName, const char *pszDescription)
{
    return {pszName, pszDescription, nullptr, nullptr, placeholderPreInit, placeholderOption,
            placeholderInit, placeholderWorker, placeholderNothing, placeholderNothing};
}

} // namespace

const QuilServiceDescriptor g_QuilServiceTimeSync = placeholder("timesync", "Time synchronization");
const QuilServiceDescriptor g_QuilServiceVMInfo = placeholder("vminfo", "Virtual Machine Information");
const QuilServiceDescriptor g_QuilServiceMemBalloon = placeholder("memballoon", "Memory Ballooning");
const QuilServiceDescriptor g_QuilServiceVMStats = placeholder("vmstats", "Virtual Machine Statistics");
const QuilServiceDescriptor g_QuilServicePageSharing = placeholder("pagesharing", "Page Sharing");

int QuilServicePageSharingInitFork()
{
    return VERR_SERVICE_DISABLED;
}
