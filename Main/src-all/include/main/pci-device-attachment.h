// PciDeviceAttachment: one host PCI device passed through to a machine.
#pragma once

#include <main/quillstone-base.h>

#include <glue/bstr.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>

#include <memory>

class Machine;

class PciDeviceAttachment : public QuillstoneBase, public com::DispatchImpl<IPciDeviceAttachment>
{
public:
    QUIL_API_OBJECT(PciDeviceAttachment, IPciDeviceAttachment)

    /** The machine is not kept. S_OK, or E_FAIL when the data record cannot be made. */
    HRESULT init(Machine *aMachine, const com::Bstr &aName, LONG aHostAddress, LONG aGuestAddress, bool aPhysical);
    void uninit() override;

    // IPciDeviceAttachment; none registers as a caller or takes a lock.
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_IsPhysicalDevice(BOOL *aPhysical) override;
    HRESULT get_HostAddress(LONG *aHostAddress) override;
    HRESULT get_GuestAddress(LONG *aGuestAddress) override;

protected:
    PciDeviceAttachment() = default;
    ~PciDeviceAttachment() override;

private:
    struct Data
    {
        com::Bstr bstrName;
        LONG lHostAddress = 0;
        LONG lGuestAddress = 0;
        BOOL fPhysical = FALSE;
    };
    std::unique_ptr<Data> m;
};
