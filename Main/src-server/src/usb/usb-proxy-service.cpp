// The USB proxy service's base behaviour.
#include <server/usb/usb-proxy-service.h>

#include <server/host.h>

#include <rt/err.h>

USBProxyService::USBProxyService(Host *aHost) noexcept
    : mHost(aHost)
{
}

USBProxyService::~USBProxyService() = default;

util::LockHandle *USBProxyService::lockHandle() const
{
    return mHost->lockHandle();
}

HRESULT USBProxyService::init()
{
    return S_OK;
}

bool USBProxyService::isRunning() const
{
    return false;
}

int USBProxyService::lastError() const
{
    return VINF_SUCCESS;
}

void *USBProxyService::insertFilter(PCUSBFILTERRECORD)
{
    return reinterpret_cast<void *>(1);
}

void USBProxyService::removeFilter(void *)
{
}

const char *USBProxyService::followFilterChange(bool aActiveChanged, bool fActive, PCUSBFILTERRECORD pFilter,
                                                void *&pvId)
{
    if (aActiveChanged && fActive)
    {
        if (pvId)
            return "aFilter->getId() == 0";
        pvId = insertFilter(pFilter);
    }
    else if (aActiveChanged || fActive)
    {
        if (!pvId)
            return "aFilter->getId() != 0";
        removeFilter(pvId);
        pvId = fActive ? insertFilter(pFilter) : nullptr;
    }
    return nullptr;
}
