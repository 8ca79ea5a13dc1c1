// AdditionsFacility: a facility's type, status and time of its last report; its name and class
// come from a fixed table of the facilities the integration software knows.
#include <client/additions-facility.h>

#include <main/api-getter.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>

#include <rt/time.h>

namespace {

struct FacilityInfo
{
    const char *pszName;
    AdditionsFacilityType enmType;
    AdditionsFacilityClass enmClass;
};

/** Searched front to back; a type without a row gets row 0. Rows 6 and 7 are empty. */
constexpr FacilityInfo g_aFacilityInfo[8] = {
    {"Unknown", AdditionsFacilityType_None, AdditionsFacilityClass_None},
    {"Quillstone Base Driver", AdditionsFacilityType_QuilGuestDriver, AdditionsFacilityClass_Driver},
    {"Quillstone System Service", AdditionsFacilityType_QuilService, AdditionsFacilityClass_Service},
    {"Quillstone Desktop Integration", AdditionsFacilityType_QuilTrayClient, AdditionsFacilityClass_Program},
    {"Seamless Mode", AdditionsFacilityType_Seamless, AdditionsFacilityClass_Feature},
    {"Graphics Mode", AdditionsFacilityType_Graphics, AdditionsFacilityClass_Feature},
    {nullptr, AdditionsFacilityType_None, AdditionsFacilityClass_None},
    {nullptr, AdditionsFacilityType_None, AdditionsFacilityClass_None},
};

const FacilityInfo &facilityInfoOf(AdditionsFacilityType enmType)
{
    for (const FacilityInfo &row : g_aFacilityInfo)
        if (row.enmType == enmType)
            return row;
    return g_aFacilityInfo[0];
}

} // namespace

HRESULT AdditionsFacility::init(Guest *, AdditionsFacilityType enmType, AdditionsFacilityStatus enmStatus)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    RTTIMEVALUE now;
    mLastUpdatedNs = RTTimeNow(&now)->i64NanoSinceEpoch;
    mStatus = enmStatus;
    mType = enmType;
    autoInitScope.markSucceeded();
    return S_OK;
}

void AdditionsFacility::uninit()
{
    AutoUninitScope autoUninitScope(this);
}

HRESULT AdditionsFacility::get_ClassType(AdditionsFacilityClass *aClass)
{
    return answerNamed(this, aClass, "aClass", [&] { return facilityInfoOf(mType).enmClass; });
}

HRESULT AdditionsFacility::get_LastUpdated(LONG64 *aTimestamp)
{
    return answerNamed(this, aTimestamp, "aTimestamp", [&] { return LONG64(getLastUpdated()); });
}

HRESULT AdditionsFacility::get_Name(BSTR *aName)
{
    return answerText(this, aName, "aName", [&] { return com::Utf8Str(facilityInfoOf(mType).pszName); });
}

HRESULT AdditionsFacility::get_Status(AdditionsFacilityStatus *aStatus)
{
    return answerNamed(this, aStatus, "aStatus", [&] { return mStatus; });
}

HRESULT AdditionsFacility::get_Type(AdditionsFacilityType *aType)
{
    return answerNamed(this, aType, "aType", [&] { return mType; });
}

HRESULT AdditionsFacility::setStatus(AdditionsFacilityStatus enmStatus, int64_t nsTimestamp)
{
    mStatus = enmStatus;
    mLastUpdatedNs = nsTimestamp;
    return S_OK;
}
