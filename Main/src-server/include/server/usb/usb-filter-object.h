// What machine and host USB device filters share: the filter data record in the hardware
// objects' backupable holder, the getters of IUSBDeviceFilter, and the setters of the name, the
// active flag and the criteria, which run in the class's own setter frame (change).
#pragma once

#include <server/hardware/hardware-object.h>
#include <server/usb/usb-filter-data.h>

#include <com/dispatch-impl.h>

#include <atomic>
#include <functional>

namespace usb {

template <class TSelf, class TParent, class TInterface>
class FilterObject : public hardware::HardwareObject<TSelf, USBFilterData, TParent>, public com::DispatchImpl<TInterface>
{
public:
    /** The proxy service's id of this filter; the caller holds the lock it needs. */
    void *&getId() noexcept { return this->mData->mId; }
    /** True while the filter is an element of its owner's list; set by the owner. */
    bool isInList() const noexcept { return mfInList; }
    void setInList(bool fInList) noexcept { mfInList = fInList; }

    HRESULT get_Name(BSTR *aName) override
    {
        return this->getField(aName, "aName", [](const USBFilterData &d) { return com::Utf8Str(d.mName); });
    }
    HRESULT get_Active(BOOL *aActive) override
    {
        return this->getField(aActive, "aActive", [](const USBFilterData &d) { return d.mActive; });
    }
    /** "Argument %s is empty or NULL" for an absent or empty name; compared as UTF-16 text. */
    HRESULT put_Name(BSTR aName) override
    {
        HRESULT const hrc = this->argumentNotEmptyCheck(aName, "aName");
        if (FAILED(hrc))
            return hrc;
        HRESULT const hrcText = hardware::settingsTextCheck(this, com::Utf8Str(aName), "aName");
        if (FAILED(hrcText))
            return hrcText;
        return change(
            false, [&](const USBFilterData &d) { return d.mName == com::Bstr(aName) ? hardware::S_UNCHANGED : S_OK; },
            [&](USBFilterData &d, com::Utf8Str &) {
                d.mName = aName;
                return S_OK;
            });
    }
    /** The owner hears of it as a change of the active flag. */
    HRESULT put_Active(BOOL aActive) override
    {
        return change(
            true, [&](const USBFilterData &d) { return d.mActive == aActive ? hardware::S_UNCHANGED : S_OK; },
            [&](USBFilterData &d, com::Utf8Str &) {
                d.mActive = aActive;
                return S_OK;
            });
    }
    HRESULT get_VendorId(BSTR *aStr) override { return getCriterion(USBFILTER_FIELD_VENDOR_ID, aStr); }
    HRESULT put_VendorId(BSTR aStr) override { return putCriterion(USBFILTER_FIELD_VENDOR_ID, aStr); }
    HRESULT get_ProductId(BSTR *aStr) override { return getCriterion(USBFILTER_FIELD_PRODUCT_ID, aStr); }
    HRESULT put_ProductId(BSTR aStr) override { return putCriterion(USBFILTER_FIELD_PRODUCT_ID, aStr); }
    HRESULT get_Revision(BSTR *aStr) override { return getCriterion(USBFILTER_FIELD_DEVICE_REV, aStr); }
    HRESULT put_Revision(BSTR aStr) override { return putCriterion(USBFILTER_FIELD_DEVICE_REV, aStr); }
    HRESULT get_Manufacturer(BSTR *aStr) override { return getCriterion(USBFILTER_FIELD_MANUFACTURER, aStr); }
    HRESULT put_Manufacturer(BSTR aStr) override { return putCriterion(USBFILTER_FIELD_MANUFACTURER, aStr); }
    HRESULT get_Product(BSTR *aStr) override { return getCriterion(USBFILTER_FIELD_PRODUCT, aStr); }
    HRESULT put_Product(BSTR aStr) override { return putCriterion(USBFILTER_FIELD_PRODUCT, aStr); }
    HRESULT get_SerialNumber(BSTR *aStr) override { return getCriterion(USBFILTER_FIELD_SERIAL_NUMBER, aStr); }
    HRESULT put_SerialNumber(BSTR aStr) override { return putCriterion(USBFILTER_FIELD_SERIAL_NUMBER, aStr); }
    HRESULT get_Port(BSTR *aStr) override { return getCriterion(USBFILTER_FIELD_PORT, aStr); }
    HRESULT put_Port(BSTR aStr) override { return putCriterion(USBFILTER_FIELD_PORT, aStr); }
    /** An absent criterion reads as the empty text. */
    HRESULT get_Remote(BSTR *aRemote) override
    {
        return this->getField(aRemote, "aRemote", [](const USBFilterData &d) { return com::Utf8Str(d.mRemote.text()); });
    }
    HRESULT get_MaskedInterfaces(ULONG *aMaskedIfs) override
    {
        return this->getField(aMaskedIfs, "aMaskedIfs", [](const USBFilterData &d) { return d.mMaskedIfs; });
    }

    /** The setter of the seven criteria: unchanged when the field reads as aValue already (byte for byte). */
    HRESULT setFieldText(USBFILTERIDX aIdx, const com::Utf8Str &aValue)
    {
        return change(
            false,
            [&](const USBFilterData &d) {
                return fieldToText(d.mUSBFilter, aIdx) == aValue ? hardware::S_UNCHANGED : S_OK;
            },
            [&](USBFilterData &d, com::Utf8Str &strError) {
                return fieldFromText(d.mUSBFilter, aIdx, aValue, strError);
            });
    }

protected:
    using CheckFn = std::function<HRESULT(const USBFilterData &)>;
    using StoreFn = std::function<HRESULT(USBFilterData &, com::Utf8Str &)>;

    /**
     * The class's setter frame around applyChange: its entry and dependencies, and where the
     * change goes afterwards (aActiveChanged: a change of the active flag).
     */
    virtual HRESULT change(bool aActiveChanged, const CheckFn &fnCheck, const StoreFn &fnStore) = 0;

    /**
     * The locked part of every setter: under the write lock fnCheck(data) fails, answers
     * hardware::S_UNCHANGED (returned as it is) or S_OK; then fnStore(data, error text) applies
     * the change, backed up first when fBackup says so. A failure of fnStore rolls that backup
     * back (every uncommitted change of the filter with it) and is reported with its text.
     */
    HRESULT applyChange(bool fBackup, const CheckFn &fnCheck, const StoreFn &fnStore)
    {
        util::AutoWriteLock alock(this);
        HRESULT hrc = fnCheck(static_cast<const USBFilterData &>(*this->mData.data()));
        if (hrc != S_OK)
            return hrc;
        if (fBackup)
            this->mData.backup();
        com::Utf8Str strError;
        hrc = fnStore(*this->mData.data(), strError);
        if (FAILED(hrc))
        {
            if (fBackup)
                this->mData.rollback();
            return this->setError(hrc, "%s", strError.c_str());
        }
        return S_OK;
    }

    std::atomic<bool> mfInList{false};

private:
    HRESULT getCriterion(USBFILTERIDX aIdx, BSTR *aStr)
    {
        return this->getField(aStr, "aStr", [aIdx](const USBFilterData &d) { return fieldToText(d.mUSBFilter, aIdx); });
    }
    /** A null text counts as empty. Strings a settings file cannot hold are refused first. */
    HRESULT putCriterion(USBFILTERIDX aIdx, BSTR aStr)
    {
        com::Utf8Str const strValue(aStr);
        if (!USBFilterIsNumericField(aIdx))
        {
            HRESULT const hrc = hardware::settingsTextCheck(this, strValue, "aStr");
            if (FAILED(hrc))
                return hrc;
        }
        return setFieldText(aIdx, strValue);
    }
};

} // namespace usb
