// Guest: what the integration software reported (versions, run level, facilities, statistics),
// the balloon and statistics settings it is given, logon credentials, and the members this
// build does not serve.
#include <client/guest.h>

#include <client/additions-facility.h>
#include <client/console.h>
#include <client/vm-users.h>
#include <client/vmmdev.h>

#include "guest-ctrl-tables.h"

#include <main/api-getter.h>
#include <main/auto-init-scope.h>
#include <main/os-type-codes.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vmm/pdmvmmdev.h>
#include <vmm/dbgf.h>

#include <rt/err.h>
#include <rt/time.h>

#include <cstring>
#include <iterator>

Guest::Guest() = default;
Guest::~Guest() = default;

HRESULT Guest::init(Console *aParent)
{
    if (!aParent)
    {
        reportAssertion("aParent", __FILE__, __LINE__, __func__);
        return E_INVALIDARG;
    }
    HRESULT hrc = ConsoleChild::init(aParent);
    if (FAILED(hrc))
        return hrc;
    IMachine *pMachine = aParent->machine();
    ULONG cMbBalloon = 0;
    mMemoryBalloonSize = pMachine && SUCCEEDED(pMachine->get_MemoryBalloonSize(&cMbBalloon)) ? cMbBalloon : 0;
    BOOL fPageFusion = FALSE;
    mPageFusionEnabled = pMachine && SUCCEEDED(pMachine->get_PageFusionEnabled(&fPageFusion)) && fPageFusion;
    mStatisticsUpdateInterval = 0;
    std::memset(mGuestStats, 0, sizeof(mGuestStats));
    mNextContextId = 1000;
    mCtrl = std::make_unique<GuestCtrlTables>();
    return S_OK;
}

void Guest::uninit()
{
    {
        util::AutoWriteLock alock(this);
        uninitGuestControl();
    }
    ConsoleChild::uninit();
}

HRESULT Guest::get_OSTypeId(BSTR *aOSTypeId)
{
    return answerGetter<AutoCaller>(this, aOSTypeId, "aOSTypeId", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        if (mAdditionsVersion.isNotEmpty())
        {
            mOSTypeId.cloneTo(aOSTypeId);
            return S_OK;
        }
        IMachine *pMachine = parent() ? parent()->machine() : nullptr;
        alock.release();
        return pMachine ? pMachine->get_OSTypeId(aOSTypeId) : E_FAIL;
    });
}

HRESULT Guest::get_AdditionsRunLevel(AdditionsRunLevelType *aRunLevel)
{
    return answerNamed(this, aRunLevel, "aRunLevel", [&] { return mAdditionsRunLevel; });
}

HRESULT Guest::get_AdditionsVersion(BSTR *aAdditionsVersion)
{
    return answerGetter<AutoCaller>(this, aAdditionsVersion, "aAdditionsVersion", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        if (mAdditionsVersion.isNotEmpty() || mAdditionsRunLevel == AdditionsRunLevelType_None)
        {
            mAdditionsVersion.cloneTo(aAdditionsVersion);
            return S_OK;
        }
        // Older integration software tells its version only through guest properties.
        IMachine *pMachine = parent() ? parent()->machine() : nullptr;
        com::Utf8Str const interfaceVersion = mInterfaceVersion;
        alock.release();
        if (!pMachine)
            return E_FAIL;
        com::Bstr bstrVersion, bstrRevision, bstrFlags;
        LONG64 i64Timestamp = 0;
        HRESULT hrc = pMachine->GetGuestProperty(com::Bstr("/Quillstone/GuestAdd/Version").raw(),
                                                 bstrVersion.asOutParam(), &i64Timestamp, bstrFlags.asOutParam());
        if (hrc != S_OK)
        {
            interfaceVersion.cloneTo(aAdditionsVersion);
            return hrc;
        }
        hrc = pMachine->GetGuestProperty(com::Bstr("/Quillstone/GuestAdd/Revision").raw(), bstrRevision.asOutParam(),
                                         &i64Timestamp, bstrFlags.asOutParam());
        if (hrc == S_OK && bstrVersion.isNotEmpty() && bstrRevision.isNotEmpty())
        {
            com::Utf8Str version(bstrVersion), revision(bstrRevision);
            // Some releases wrote the two the other way round: a version has a point.
            if (!version.contains("."))
                std::swap(version, revision);
            com::Utf8Str text;
            text.printf("%s r%s", version.c_str(), revision.c_str());
            text.cloneTo(aAdditionsVersion);
        }
        return hrc;
    });
}

HRESULT Guest::get_Facilities(SAFEARRAY **aFacilities)
{
    return answerGetter<AutoCaller>(this, aFacilities, "aFacilities", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        com::SafeIfaceArray<IAdditionsFacility> facilities(mFacilities.size());
        size_t i = 0;
        for (auto const &[uType, pFacility] : mFacilities)
            pFacility.queryInterfaceTo(&facilities[i++]);
        facilities.detachTo(aFacilities);
        return S_OK;
    });
}

HRESULT Guest::get_MemoryBalloonSize(ULONG *aMemoryBalloonSize)
{
    return answerNamed(this, aMemoryBalloonSize, "aMemoryBalloonSize", [&] { return mMemoryBalloonSize; });
}

HRESULT Guest::put_MemoryBalloonSize(ULONG aMemoryBalloonSize)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    IMachine *pMachine = parent() ? parent()->machine() : nullptr;
    HRESULT const hrc = pMachine ? pMachine->put_MemoryBalloonSize(aMemoryBalloonSize) : E_FAIL;
    if (FAILED(hrc))
        return hrc;
    mMemoryBalloonSize = aMemoryBalloonSize;
    alock.release();
    VMMDev *pVMMDev = parent() ? parent()->getVMMDev() : nullptr;
    if (PDMIVMMDEVPORT *pPort = pVMMDev ? pVMMDev->getPort() : nullptr)
        pPort->pfnSetMemoryBalloon(pPort, aMemoryBalloonSize);
    return hrc;
}

HRESULT Guest::get_StatisticsUpdateInterval(ULONG *aUpdateInterval)
{
    return answerNamed(this, aUpdateInterval, "aUpdateInterval", [&] { return mStatisticsUpdateInterval; });
}

HRESULT Guest::put_StatisticsUpdateInterval(ULONG aUpdateInterval)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        mStatisticsUpdateInterval = aUpdateInterval;
    }
    VMMDev *pVMMDev = parent() ? parent()->getVMMDev() : nullptr;
    if (PDMIVMMDEVPORT *pPort = pVMMDev ? pVMMDev->getPort() : nullptr)
        pPort->pfnSetStatisticsInterval(pPort, aUpdateInterval);
    return S_OK;
}

HRESULT Guest::InternalGetStatistics(ULONG *aCpuUser, ULONG *aCpuKernel, ULONG *aCpuIdle, ULONG *aMemTotal,
                                     ULONG *aMemFree, ULONG *aMemBalloon, ULONG *aMemShared, ULONG *aMemCache,
                                     ULONG *aPagedTotal, ULONG *aMemAllocTotal, ULONG *aMemFreeTotal,
                                     ULONG *aMemBalloonTotal, ULONG *aMemSharedTotal)
{
    struct Out
    {
        ULONG *pu;
        const char *pszName;
    } const aOut[] = {{aCpuUser, "aCpuUser"},       {aCpuKernel, "aCpuKernel"},
                      {aCpuIdle, "aCpuIdle"},       {aMemTotal, "aMemTotal"},
                      {aMemFree, "aMemFree"},       {aMemBalloon, "aMemBalloon"},
                      {aMemShared, "aMemShared"},   {aMemCache, "aMemCache"},
                      {aPagedTotal, "aPageTotal"},  {aMemAllocTotal, "aMemAllocTotal"},
                      {aMemFreeTotal, "aMemFreeTotal"}, {aMemBalloonTotal, "aMemBalloonTotal"},
                      {aMemSharedTotal, "aMemSharedTotal"}};
    for (const Out &out : aOut)
        if (HRESULT hrc = outPointerCheck(out.pu, out.pszName); FAILED(hrc))
            return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoReadLock alock(this);
        *aCpuUser = mGuestStats[0];
        *aCpuKernel = mGuestStats[1];
        *aCpuIdle = mGuestStats[2];
        // The guest counts memory in pages of 4 KB; the API answers in KB.
        *aMemTotal = mGuestStats[3] * 4;
        *aMemFree = mGuestStats[4] * 4;
        *aMemBalloon = mGuestStats[5] * 4;
        *aMemCache = mGuestStats[6] * 4;
        *aPagedTotal = mGuestStats[7] * 4;
    }
    *aMemAllocTotal = *aMemFreeTotal = *aMemBalloonTotal = *aMemSharedTotal = *aMemShared = 0;
    SafeVMPointerQuiet ptrVM(parent());
    if (!ptrVM.isOk())
        return E_FAIL;
    uint64_t cbAlloc = 0, cbFree = 0, cbBalloon = 0, cbShared = 0;
    if (PGMR3QueryGlobalMemoryStats(ptrVM.uvm(), &cbAlloc, &cbFree, &cbBalloon, &cbShared) != VINF_SUCCESS)
        return E_FAIL;
    *aMemAllocTotal = ULONG(cbAlloc / 1024);
    *aMemFreeTotal = ULONG(cbFree / 1024);
    *aMemBalloonTotal = ULONG(cbBalloon / 1024);
    *aMemSharedTotal = ULONG(cbShared / 1024);
    uint64_t cbTotal = 0, cbPrivate = 0, cbSharedVM = 0, cbZero = 0;
    if (PGMR3QueryMemoryStats(ptrVM.uvm(), &cbTotal, &cbPrivate, &cbSharedVM, &cbZero) != VINF_SUCCESS)
        return E_FAIL;
    *aMemShared = ULONG(cbSharedVM / 1024);
    return S_OK;
}

HRESULT Guest::GetFacilityStatus(AdditionsFacilityType aFacility, LONG64 *aTimeStamp, AdditionsFacilityStatus *aStatus)
{
    if (HRESULT hrc = argumentNotNullCheck(aStatus, "aStatus"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    auto const it = mFacilities.find(uint32_t(aFacility));
    if (it != mFacilities.end())
    {
        *aStatus = it->second->getStatus();
        if (aTimeStamp)
            *aTimeStamp = it->second->getLastUpdated();
    }
    else
    {
        *aStatus = AdditionsFacilityStatus_Unknown;
        if (aTimeStamp)
            *aTimeStamp = LONG64(RTTimeMilliTS());
    }
    return S_OK;
}

HRESULT Guest::GetAdditionsStatus(AdditionsRunLevelType aLevel, BOOL *aActive)
{
    if (HRESULT hrc = outPointerCheck(aActive, "aActive"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    switch (aLevel)
    {
        case AdditionsRunLevelType_System:
            *aActive = mAdditionsRunLevel > AdditionsRunLevelType_None;
            return S_OK;
        case AdditionsRunLevelType_Userland:
            *aActive = mAdditionsRunLevel > AdditionsRunLevelType_System;
            return S_OK;
        case AdditionsRunLevelType_Desktop:
            *aActive = mAdditionsRunLevel > AdditionsRunLevelType_Userland;
            return S_OK;
        default:
            return setError(QUIL_E_NOT_SUPPORTED, "Invalid status level defined: %u", unsigned(aLevel));
    }
}

HRESULT Guest::SetCredentials(BSTR aUserName, BSTR aPassword, BSTR aDomain, BOOL aAllowInteractiveLogon)
{
    // The guest's credential poll takes each text in a field of 128 bytes, its end included: a
    // longer one would reach it cut (inside a character, perhaps), so it is refused here.
    static constexpr size_t s_cbCredentialMax = 127;
    struct Field
    {
        CBSTR bstr;
        const char *pszArg, *pszWhat;
    } const aFields[] = {{aUserName, "aUserName", "user name"},
                         {aPassword, "aPassword", "password"},
                         {aDomain, "aDomain", "domain"}};
    for (Field const &field : aFields)
        if (HRESULT hrc = argumentTextCheck(field.bstr, field.pszArg); FAILED(hrc))
            return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    VMMDev *pVMMDev = parent() ? parent()->getVMMDev() : nullptr;
    PDMIVMMDEVPORT *pPort = pVMMDev ? pVMMDev->getPort() : nullptr;
    if (!pPort)
        return setError(QUIL_E_VM_ERROR, "VMM device is not available (is the VM running?)");
    // Handed on as they are; nothing here keeps or logs them (a refusal names only the length).
    com::Utf8Str const user(aUserName), password(aPassword), domain(aDomain);
    const com::Utf8Str *const apTexts[] = {&user, &password, &domain};
    for (size_t i = 0; i < std::size(apTexts); i++)
        if (apTexts[i]->length() > s_cbCredentialMax)
            return setError(E_INVALIDARG, "The %s is too long for the guest (%zu bytes, the limit is %zu)",
                            aFields[i].pszWhat, apTexts[i]->length(), s_cbCredentialMax);
    uint32_t const fFlags = aAllowInteractiveLogon ? VMMDEV_SETCREDENTIALS_GUESTLOGON
                                                   : VMMDEV_SETCREDENTIALS_NOLOCALLOGON;
    pPort->pfnSetCredentials(pPort, user.c_str(), password.c_str(), domain.c_str(), fFlags);
    return S_OK;
}

HRESULT Guest::CopyFromGuest(BSTR, BSTR, BSTR, BSTR, ULONG, IProgress **)
{
    return notImplemented("Guest::CopyFromGuest");
}

HRESULT Guest::DirectoryClose(ULONG)
{
    return notImplemented("Guest::DirectoryClose");
}

HRESULT Guest::DirectoryOpen(BSTR, BSTR, ULONG, BSTR, BSTR, ULONG *)
{
    return notImplemented("Guest::DirectoryOpen");
}

HRESULT Guest::DirectoryRead(ULONG, IGuestDirEntry **)
{
    return notImplemented("Guest::DirectoryRead");
}

HRESULT Guest::FileExists(BSTR, BSTR, BSTR, BOOL *)
{
    return setError(QUIL_E_NOT_SUPPORTED, "The guest's files cannot be queried from the host (FileExists is not supported)");
}

HRESULT Guest::FileQuerySize(BSTR, BSTR, BSTR, LONG64 *)
{
    return setError(QUIL_E_NOT_SUPPORTED,
                    "The guest's files cannot be queried from the host (FileQuerySize is not supported)");
}

// The integration device's reports.

HRESULT Guest::facilityUpdate(AdditionsFacilityType enmType, AdditionsFacilityStatus enmStatus)
{
    if (uint32_t(enmType) >= 0x7fffffffu)
    {
        reportAssertion("enmFacility < (0x7fffffff)", __FILE__, __LINE__, __func__);
        return E_INVALIDARG;
    }
    RTTIMEVALUE now;
    int64_t const nsNow = RTTimeNow(&now)->i64NanoSinceEpoch;
    auto const it = mFacilities.find(uint32_t(enmType));
    if (it != mFacilities.end())
        return it->second->setStatus(enmStatus, nsNow);
    ComObjPtr<AdditionsFacility> pFacility;
    HRESULT hrc = pFacility.createObject();
    if (FAILED(hrc) || pFacility.isNull())
    {
        reportAssertion("!pFacility.isNull()", __FILE__, __LINE__, __func__);
        return E_FAIL;
    }
    hrc = pFacility->init(this, enmType, enmStatus);
    if (SUCCEEDED(hrc))
        mFacilities.emplace(uint32_t(enmType), pFacility);
    return hrc;
}

bool Guest::isFacilityActive(AdditionsFacilityType enmType) const
{
    auto const it = mFacilities.find(uint32_t(enmType));
    return it != mFacilities.end() && it->second->getStatus() == AdditionsFacilityStatus_Active;
}

void Guest::reportInterfaceVersion(const char *pszInterfaceVersion, uint32_t uOsType)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    mInterfaceVersion = pszInterfaceVersion ? pszInterfaceVersion : "";
    if (mAdditionsVersion.isEmpty())
    {
        // Integration software that sends no version reports: its interface report is all.
        if (mInterfaceVersion.isNotEmpty())
        {
            mAdditionsRunLevel = AdditionsRunLevelType_System;
            facilityUpdate(AdditionsFacilityType_Graphics, AdditionsFacilityStatus_Active);
        }
        else
            mAdditionsRunLevel = AdditionsRunLevelType_None;
    }
    facilityUpdate(AdditionsFacilityType_Graphics, isFacilityActive(AdditionsFacilityType_QuilGuestDriver)
                                                       ? AdditionsFacilityStatus_Active
                                                       : AdditionsFacilityStatus_Inactive);
    mOSTypeId = osTypeIdFromCode(uOsType);
}

void Guest::reportAdditionsVersion(const char *pszFullVersion, const char *pszName, const char *pszRevision)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    if (pszName && *pszName)
        mAdditionsVersion.printf("%s r%s", pszName, pszRevision ? pszRevision : "");
    else
        mAdditionsVersion = pszFullVersion ? pszFullVersion : "";
}

void Guest::reportFacilityStatus(uint32_t uFacility, uint32_t uStatus, uint32_t)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    auto const enmFacility = AdditionsFacilityType(uFacility);
    auto const enmStatus = AdditionsFacilityStatus(uStatus);
    AdditionsRunLevelType enmLevel = mAdditionsRunLevel;
    if (int32_t(uFacility) < int32_t(AdditionsFacilityType_QuilGuestDriver)
        || (enmFacility == AdditionsFacilityType_All && enmStatus == AdditionsFacilityStatus_Inactive))
        enmLevel = AdditionsRunLevelType_None;
    else
    {
        // A facility that is not yet up counts as the one below it.
        uint32_t const uCurrent = enmStatus != AdditionsFacilityStatus_Active ? uFacility - 1 : uFacility;
        if (uCurrent >= uint32_t(AdditionsFacilityType_QuilTrayClient))
            enmLevel = AdditionsRunLevelType_Desktop;
        else if (uCurrent >= uint32_t(AdditionsFacilityType_QuilService))
            enmLevel = AdditionsRunLevelType_Userland;
        else if (uCurrent >= uint32_t(AdditionsFacilityType_QuilGuestDriver))
            enmLevel = AdditionsRunLevelType_System;
    }
    if (int32_t(uFacility) > 0)
    {
        if (enmFacility == AdditionsFacilityType_All)
        {
            for (auto const &[uType, pFacility] : mFacilities)
                facilityUpdate(AdditionsFacilityType(uType), enmStatus);
        }
        else
            facilityUpdate(enmFacility, enmStatus);
    }
    // A facility that goes never raises the level: with the service gone it is the system's, also
    // when the tray goes after it (counted as the one below the tray, it would be the service's).
    if (enmStatus != AdditionsFacilityStatus_Active && enmLevel > AdditionsRunLevelType_System
        && !isFacilityActive(AdditionsFacilityType_QuilService))
        enmLevel = AdditionsRunLevelType_System;
    mAdditionsRunLevel = enmLevel;
}

void Guest::reportCapabilities(uint32_t fCapabilities)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    facilityUpdate(AdditionsFacilityType_Seamless,
                   fCapabilities & 0x1 ? AdditionsFacilityStatus_Active : AdditionsFacilityStatus_Inactive);
    facilityUpdate(AdditionsFacilityType_Graphics,
                   fCapabilities & 0x4 ? AdditionsFacilityStatus_Active : AdditionsFacilityStatus_Inactive);
}

HRESULT Guest::storeStatistic(uint32_t, uint32_t idxStat, uint32_t uValue)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (idxStat >= std::size(mGuestStats))
        return E_INVALIDARG;
    util::AutoWriteLock alock(this);
    mGuestStats[idxStat] = uValue;
    return S_OK;
}

bool Guest::queryPageFusionEnabled()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    util::AutoReadLock alock(this);
    return mPageFusionEnabled;
}
