// GuestOSType: one row of the guest OS type catalogue as an API object. Its values never
// change after init, so its getters take no lock.
#pragma once

#include <server/root/guest-os-types.h>

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>
#include <glue/utf8str.h>

class GuestOSType : public QuillstoneBase, public com::DispatchImpl<IGuestOSType>
{
public:
    QUIL_API_OBJECT(GuestOSType, IGuestOSType)

    /** E_INVALIDARG (and an assertion error) for a row without one of its four strings. */
    HRESULT init(const GuestOSTypeRecord &aRow);

    // For the machine and its hardware objects.
    const com::Utf8Str &id() const noexcept { return mId; }
    uint32_t kind() const noexcept { return mRow.kind; }
    uint32_t hints() const noexcept { return mRow.hints; }
    const GuestOSTypeRecord &record() const noexcept { return mRow; }

    // IGuestOSType
    HRESULT get_FamilyId(BSTR *aFamilyId) override;
    HRESULT get_FamilyDescription(BSTR *aFamilyDescription) override;
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT get_Is64Bit(BOOL *aIs64Bit) override;
    HRESULT get_RecommendedIOAPIC(BOOL *aRecommendedIOAPIC) override;
    HRESULT get_RecommendedVirtEx(BOOL *aRecommendedVirtEx) override;
    HRESULT get_RecommendedRAM(ULONG *aRAMSize) override;
    HRESULT get_RecommendedVRAM(ULONG *aVRAMSize) override;
    HRESULT get_RecommendedHDD(LONG64 *aHDDSize) override;
    HRESULT get_AdapterType(NetworkAdapterType *aNetworkAdapterType) override;
    HRESULT get_RecommendedPae(BOOL *aRecommendedPae) override;
    HRESULT get_RecommendedDvdStorageController(StorageControllerType *aStorageControllerType) override;
    HRESULT get_RecommendedDvdStorageBus(StorageBus *aStorageBusType) override;
    HRESULT get_RecommendedHdStorageController(StorageControllerType *aStorageControllerType) override;
    HRESULT get_RecommendedHdStorageBus(StorageBus *aStorageBusType) override;
    HRESULT get_RecommendedFirmware(FirmwareType *aFirmwareType) override;
    HRESULT get_RecommendedUsbHid(BOOL *aRecommendedUsbHid) override;
    HRESULT get_RecommendedHpet(BOOL *aRecommendedHpet) override;
    HRESULT get_RecommendedUsbTablet(BOOL *aRecommendedUsbTablet) override;
    HRESULT get_RecommendedRtcUseUtc(BOOL *aRecommendedRtcUseUtc) override;
    HRESULT get_RecommendedChipset(ChipsetType *aChipsetType) override;
    HRESULT get_RecommendedAudioController(AudioControllerType *aAudioController) override;

protected:
    GuestOSType() = default;
    ~GuestOSType() override = default;

private:
    template <class T>
    HRESULT answer(T *pOut, const char *pszName, T value);
    HRESULT answerText(BSTR *pOut, const char *pszName, const com::Utf8Str &str);
    HRESULT answerHint(BOOL *pOut, const char *pszName, uint32_t fHint);

    GuestOSTypeRecord mRow{};
    com::Utf8Str mFamilyId;
    com::Utf8Str mFamilyDescription;
    com::Utf8Str mId;
    com::Utf8Str mDescription;
};
