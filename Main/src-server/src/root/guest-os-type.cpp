// GuestOSType: the API object of one catalogue row.
#include <server/root/guest-os-type.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

HRESULT GuestOSType::init(const GuestOSTypeRecord &aRow)
{
    if (!aRow.familyId || !aRow.familyDescription || !aRow.id || !aRow.description)
    {
        reportAssertion("ostype.familyId && ostype.familyDescription && ostype.id && ostype.description", __FILE__,
                        __LINE__, "GuestOSType::init");
        return E_INVALIDARG;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mFamilyId = aRow.familyId;
    mFamilyDescription = aRow.familyDescription;
    mId = aRow.id;
    mDescription = aRow.description;
    mRow = aRow;
    // The strings live in the members; the copied row keeps only the numbers for callers.
    mRow.familyId = mRow.familyDescription = mRow.id = mRow.description = nullptr;
    autoInitScope.markSucceeded();
    return S_OK;
}

template <class T>
HRESULT GuestOSType::answer(T *pOut, const char *pszName, T value)
{
    HRESULT hrc = outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *pOut = value;
    return S_OK;
}

HRESULT GuestOSType::answerText(BSTR *pOut, const char *pszName, const com::Utf8Str &str)
{
    HRESULT hrc = outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    str.cloneTo(pOut);
    return S_OK;
}

HRESULT GuestOSType::answerHint(BOOL *pOut, const char *pszName, uint32_t fHint)
{
    return answer<BOOL>(pOut, pszName, (mRow.hints & fHint) ? TRUE : FALSE);
}

HRESULT GuestOSType::get_FamilyId(BSTR *aFamilyId)
{
    return answerText(aFamilyId, "aFamilyId", mFamilyId);
}

HRESULT GuestOSType::get_FamilyDescription(BSTR *aFamilyDescription)
{
    return answerText(aFamilyDescription, "aFamilyDescription", mFamilyDescription);
}

HRESULT GuestOSType::get_Id(BSTR *aId)
{
    return answerText(aId, "aId", mId);
}

HRESULT GuestOSType::get_Description(BSTR *aDescription)
{
    return answerText(aDescription, "aDescription", mDescription);
}

HRESULT GuestOSType::get_Is64Bit(BOOL *aIs64Bit)
{
    return answerHint(aIs64Bit, "aIs64Bit", GuestOSHint_64Bit);
}

HRESULT GuestOSType::get_RecommendedIOAPIC(BOOL *aRecommendedIOAPIC)
{
    return answerHint(aRecommendedIOAPIC, "aRecommendedIOAPIC", GuestOSHint_IoApic);
}

HRESULT GuestOSType::get_RecommendedVirtEx(BOOL *aRecommendedVirtEx)
{
    return answerHint(aRecommendedVirtEx, "aRecommendedVirtEx", GuestOSHint_HwVirtEx);
}

HRESULT GuestOSType::get_RecommendedRAM(ULONG *aRAMSize)
{
    return answer<ULONG>(aRAMSize, "aRAMSize", mRow.ramMB);
}

HRESULT GuestOSType::get_RecommendedVRAM(ULONG *aVRAMSize)
{
    return answer<ULONG>(aVRAMSize, "aVRAMSize", mRow.vramMB);
}

HRESULT GuestOSType::get_RecommendedHDD(LONG64 *aHDDSize)
{
    return answer<LONG64>(aHDDSize, "aHDDSize", static_cast<LONG64>(mRow.hddBytes));
}

HRESULT GuestOSType::get_AdapterType(NetworkAdapterType *aNetworkAdapterType)
{
    return answer(aNetworkAdapterType, "aNetworkAdapterType", mRow.nicType);
}

HRESULT GuestOSType::get_RecommendedPae(BOOL *aRecommendedPae)
{
    return answerHint(aRecommendedPae, "aRecommendedPae", GuestOSHint_Pae);
}

HRESULT GuestOSType::get_RecommendedDvdStorageController(StorageControllerType *aStorageControllerType)
{
    return answer(aStorageControllerType, "aStorageControllerType", mRow.dvdControllerType);
}

HRESULT GuestOSType::get_RecommendedDvdStorageBus(StorageBus *aStorageBusType)
{
    return answer(aStorageBusType, "aStorageBusType", mRow.dvdBus);
}

HRESULT GuestOSType::get_RecommendedHdStorageController(StorageControllerType *aStorageControllerType)
{
    return answer(aStorageControllerType, "aStorageControllerType", mRow.hdControllerType);
}

HRESULT GuestOSType::get_RecommendedHdStorageBus(StorageBus *aStorageBusType)
{
    return answer(aStorageBusType, "aStorageBusType", mRow.hdBus);
}

HRESULT GuestOSType::get_RecommendedFirmware(FirmwareType *aFirmwareType)
{
    return answer(aFirmwareType, "aFirmwareType",
                  (mRow.hints & GuestOSHint_Efi) ? FirmwareType_EFI : FirmwareType_BIOS);
}

HRESULT GuestOSType::get_RecommendedUsbHid(BOOL *aRecommendedUsbHid)
{
    return answerHint(aRecommendedUsbHid, "aRecommendedUsbHid", GuestOSHint_UsbHid);
}

HRESULT GuestOSType::get_RecommendedHpet(BOOL *aRecommendedHpet)
{
    return answerHint(aRecommendedHpet, "aRecommendedHpet", GuestOSHint_Hpet);
}

HRESULT GuestOSType::get_RecommendedUsbTablet(BOOL *aRecommendedUsbTablet)
{
    return answerHint(aRecommendedUsbTablet, "aRecommendedUsbTablet", GuestOSHint_UsbTablet);
}

HRESULT GuestOSType::get_RecommendedRtcUseUtc(BOOL *aRecommendedRtcUseUtc)
{
    return answerHint(aRecommendedRtcUseUtc, "aRecommendedRtcUseUtc", GuestOSHint_RtcUtc);
}

HRESULT GuestOSType::get_RecommendedChipset(ChipsetType *aChipsetType)
{
    return answer(aChipsetType, "aChipsetType", mRow.chipsetType);
}

HRESULT GuestOSType::get_RecommendedAudioController(AudioControllerType *aAudioController)
{
    return answer(aAudioController, "aAudioController", mRow.audioControllerType);
}
