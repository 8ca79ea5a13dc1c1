// The guest object's least form: the integration device's reports are kept as they came.
#include <client/guest.h>

#include <rt/err.h>

void Guest::setAdditionsStatus(uint32_t uFacility, uint32_t uStatus, uint32_t fFlags)
{
    std::lock_guard<std::mutex> guard(mReportsLock);
    mReports.uFacility = uFacility;
    mReports.uFacilityStatus = uStatus;
    mReports.fFacilityFlags = fFlags;
    mReports.cStatusReports++;
}

void Guest::setSupportedFeatures(uint32_t fCapabilities)
{
    std::lock_guard<std::mutex> guard(mReportsLock);
    mReports.fCapabilities = fCapabilities;
}

void Guest::setAdditionsInfo(const char *pszInterfaceVersion, uint32_t uOsType)
{
    std::lock_guard<std::mutex> guard(mReportsLock);
    mReports.interfaceVersion = pszInterfaceVersion;
    mReports.uOsType = uOsType;
}

void Guest::setAdditionsInfo2(const char *pszVersion, const char *pszName, const char *pszRevision)
{
    std::lock_guard<std::mutex> guard(mReportsLock);
    mReports.additionsVersion = pszVersion;
    mReports.additionsName = pszName;
    mReports.additionsRevision = pszRevision;
    mReports.cInfo2Reports++;
}

HRESULT Guest::setStatistic(uint32_t, uint32_t idxStat, uint32_t uValue)
{
    if (idxStat > 8)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(mReportsLock);
    mReports.aStatistics[idxStat] = uValue;
    mReports.cStatistics++;
    return S_OK;
}

bool Guest::isPageFusionEnabled()
{
    return false;
}

int Guest::guestCtrlExtension(void *, uint32_t, void *, uint32_t)
{
    return VINF_SUCCESS;
}

GuestReports Guest::reports()
{
    std::lock_guard<std::mutex> guard(mReportsLock);
    return mReports;
}
