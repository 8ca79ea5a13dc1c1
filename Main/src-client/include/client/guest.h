// Guest: the guest as the console sees it: additions, facilities and statistics.
// A console child with its init and uninit. Until the guest object is built in full, the
// integration device's reports are kept as they came (for the console's tests) and the
// interface's members answer E_NOTIMPL.
#pragma once

#include <client/console-child.h>

#include <QuilAPINotImpl.h>

#include <cstdint>
#include <mutex>
#include <string>

/** What the integration device reported last, as the guest object took it. */
struct GuestReports
{
    uint32_t uFacility = 0, uFacilityStatus = 0, fFacilityFlags = 0;
    uint32_t cStatusReports = 0;
    std::string interfaceVersion;
    uint32_t uOsType = 0;
    std::string additionsVersion, additionsName, additionsRevision;
    uint32_t cInfo2Reports = 0;
    uint32_t fCapabilities = 0;
    uint32_t cStatistics = 0;                   ///< values stored
    uint32_t aStatistics[9] = {};               ///< by statistic index
};

class Guest : public ConsoleChild<quilapifake::IGuestNotImpl>
{
public:
    QUIL_API_OBJECT(Guest, IGuest)

    void setAdditionsStatus(uint32_t uFacility, uint32_t uStatus, uint32_t fFlags);
    void setSupportedFeatures(uint32_t fCapabilities);
    void setAdditionsInfo(const char *pszInterfaceVersion, uint32_t uOsType);
    void setAdditionsInfo2(const char *pszVersion, const char *pszName, const char *pszRevision);
    /** E_INVALIDARG for an index above 8. */
    HRESULT setStatistic(uint32_t idCpu, uint32_t idxStat, uint32_t uValue);
    bool isPageFusionEnabled();
    /** The extension of the guest control service; replies are dropped until guest control is built. */
    static int guestCtrlExtension(void *pvExtension, uint32_t u32Function, void *pvParms, uint32_t cbParms);

    GuestReports reports();

protected:
    Guest() = default;
    ~Guest() override = default;

private:
    std::mutex mReportsLock;
    GuestReports mReports;
};
