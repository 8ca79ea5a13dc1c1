// PciDeviceAttachment: a host PCI device passed through to a machine.
#include <main/pci-device-attachment.h>

#include <new>

PciDeviceAttachment::~PciDeviceAttachment() = default;

HRESULT PciDeviceAttachment::init(Machine *, const com::Bstr &aName, LONG aHostAddress, LONG aGuestAddress,
                                  bool aPhysical)
{
    m.reset(new (std::nothrow) Data);
    if (!m)
        return E_FAIL;
    m->bstrName = aName;
    m->lHostAddress = aHostAddress;
    m->lGuestAddress = aGuestAddress;
    m->fPhysical = aPhysical ? TRUE : FALSE;
    return S_OK;
}

void PciDeviceAttachment::uninit()
{
    m.reset();
}

// The attributes read the record without caller registration; one that was never initialised
// (or was uninitialised) has no record and answers E_UNEXPECTED instead of crashing.

HRESULT PciDeviceAttachment::get_Name(BSTR *aName)
{
    HRESULT const hrc = outPointerCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    if (!m)
        return E_UNEXPECTED;
    m->bstrName.cloneTo(aName);
    return S_OK;
}

HRESULT PciDeviceAttachment::get_IsPhysicalDevice(BOOL *aPhysical)
{
    HRESULT const hrc = outPointerCheck(aPhysical, "aPhysical");
    if (FAILED(hrc))
        return hrc;
    if (!m)
        return E_UNEXPECTED;
    *aPhysical = m->fPhysical;
    return S_OK;
}

HRESULT PciDeviceAttachment::get_HostAddress(LONG *aHostAddress)
{
    HRESULT const hrc = outPointerCheck(aHostAddress, "aHostAddress");
    if (FAILED(hrc))
        return hrc;
    if (!m)
        return E_UNEXPECTED;
    *aHostAddress = m->lHostAddress;
    return S_OK;
}

HRESULT PciDeviceAttachment::get_GuestAddress(LONG *aGuestAddress)
{
    HRESULT const hrc = outPointerCheck(aGuestAddress, "aGuestAddress");
    if (FAILED(hrc))
        return hrc;
    if (!m)
        return E_UNEXPECTED;
    *aGuestAddress = m->lGuestAddress;
    return S_OK;
}
