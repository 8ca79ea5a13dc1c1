// USBProxyService: the host's USB proxy service as the filter code sees it: whether it runs,
// why it does not, and the registration of filters with the host's USB back end. This class
// is the platform-neutral base; a back end overrides the operations that reach the host's USB
// library. The base installs nothing: every filter gets the id 1.
#pragma once

#include <main/quillstone-base.h>

#include <usb/usbfilter.h>

class Host;

class USBProxyService : public QuillstoneTranslatable
{
public:
    explicit USBProxyService(Host *aHost) noexcept;
    virtual ~USBProxyService();
    USBProxyService(const USBProxyService &) = delete;
    USBProxyService &operator=(const USBProxyService &) = delete;

    /** The host object's lock: the service and the host share one. */
    util::LockHandle *lockHandle() const override;
    /** A failure fails the host's init. */
    virtual HRESULT init();

    /** Whether the service's device loop runs; the base has none. */
    virtual bool isRunning() const;
    /** The status that keeps the service from running; success when nothing failed. */
    virtual int lastError() const;

    /**
     * Installs a filter with the back end; the id that removes it again (never null). Called with
     * the caller's own object lock held, never the service's.
     */
    virtual void *insertFilter(PCUSBFILTERRECORD aFilter);
    virtual void removeFilter(void *aId);

    /**
     * Keeps a changed filter's registration (its id in pvId) in step: a filter that became
     * active is registered, one that became inactive unregistered, and an active one whose
     * criteria changed registered again. Null, or the condition its id broke
     * ("aFilter->getId() == 0" or "aFilter->getId() != 0").
     */
    const char *followFilterChange(bool aActiveChanged, bool fActive, PCUSBFILTERRECORD pFilter, void *&pvId);

    Host *host() const noexcept { return mHost; }

private:
    Host *const mHost; // not counted: the host owns the service
};
