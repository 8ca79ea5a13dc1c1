// Guest: the guest as the console sees it. What the integration software reported (versions,
// run level, facilities, statistics), the balloon and statistics settings pushed into the
// integration device, logon credentials, and guest control: programs run in the guest through
// the guest-control service, with the copy, directory and additions-update tasks built on them.
#pragma once

#include <client/console-child.h>

#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <QuilAPINotImpl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class AdditionsFacility;
class Progress;
struct GuestCtrlTables;
struct TaskGuest;

class Guest : public ConsoleChild<quilapifake::IGuestNotImpl>
{
public:
    QUIL_API_OBJECT(Guest, IGuest)

    HRESULT init(Console *aParent);
    void uninit() override;

    // IGuest: the guest and its integration software.
    HRESULT get_OSTypeId(BSTR *aOSTypeId) override;
    HRESULT get_AdditionsRunLevel(AdditionsRunLevelType *aRunLevel) override;
    HRESULT get_AdditionsVersion(BSTR *aAdditionsVersion) override;
    HRESULT get_Facilities(SAFEARRAY **aFacilities) override;
    HRESULT get_MemoryBalloonSize(ULONG *aMemoryBalloonSize) override;
    HRESULT put_MemoryBalloonSize(ULONG aMemoryBalloonSize) override;
    HRESULT get_StatisticsUpdateInterval(ULONG *aUpdateInterval) override;
    HRESULT put_StatisticsUpdateInterval(ULONG aUpdateInterval) override;
    HRESULT InternalGetStatistics(ULONG *aCpuUser, ULONG *aCpuKernel, ULONG *aCpuIdle, ULONG *aMemTotal,
                                  ULONG *aMemFree, ULONG *aMemBalloon, ULONG *aMemShared, ULONG *aMemCache,
                                  ULONG *aPagedTotal, ULONG *aMemAllocTotal, ULONG *aMemFreeTotal,
                                  ULONG *aMemBalloonTotal, ULONG *aMemSharedTotal) override;
    HRESULT GetFacilityStatus(AdditionsFacilityType aFacility, LONG64 *aTimeStamp,
                              AdditionsFacilityStatus *aStatus) override;
    HRESULT GetAdditionsStatus(AdditionsRunLevelType aLevel, BOOL *aActive) override;
    HRESULT SetCredentials(BSTR aUserName, BSTR aPassword, BSTR aDomain, BOOL aAllowInteractiveLogon) override;
    // IGuest: guest control.
    HRESULT ExecuteProcess(BSTR aExecName, ULONG aFlags, SAFEARRAY *aArguments, SAFEARRAY *aEnvironment,
                           BSTR aUserName, BSTR aPassword, ULONG aTimeoutMS, ULONG *aPid,
                           IProgress **aProgress) override;
    HRESULT GetProcessOutput(ULONG aPid, ULONG aFlags, ULONG aTimeoutMS, LONG64 aSize, SAFEARRAY **aData) override;
    HRESULT GetProcessStatus(ULONG aPid, ULONG *aExitCode, ULONG *aFlags, ExecuteProcessStatus *aStatus) override;
    HRESULT SetProcessInput(ULONG aPid, ULONG aFlags, ULONG aTimeoutMS, SAFEARRAY *aData, ULONG *aWritten) override;
    HRESULT CopyFromGuest(BSTR aSource, BSTR aDest, BSTR aUserName, BSTR aPassword, ULONG aFlags,
                          IProgress **aProgress) override;
    HRESULT CopyToGuest(BSTR aSource, BSTR aDest, BSTR aUserName, BSTR aPassword, ULONG aFlags,
                        IProgress **aProgress) override;
    HRESULT DirectoryClose(ULONG aHandle) override;
    HRESULT DirectoryCreate(BSTR aDirectory, BSTR aUserName, BSTR aPassword, ULONG aMode, ULONG aFlags) override;
    HRESULT DirectoryOpen(BSTR aDirectory, BSTR aFilter, ULONG aFlags, BSTR aUserName, BSTR aPassword,
                          ULONG *aHandle) override;
    HRESULT DirectoryRead(ULONG aHandle, IGuestDirEntry **aDirEntry) override;
    HRESULT FileExists(BSTR aFile, BSTR aUserName, BSTR aPassword, BOOL *aExists) override;
    HRESULT FileQuerySize(BSTR aFile, BSTR aUserName, BSTR aPassword, LONG64 *aSize) override;
    HRESULT UpdateGuestAdditions(BSTR aSource, ULONG aFlags, IProgress **aProgress) override;

    // What the integration device's connector reports (the monitor's threads).
    void reportInterfaceVersion(const char *pszInterfaceVersion, uint32_t uOsType);
    void reportAdditionsVersion(const char *pszFullVersion, const char *pszName, const char *pszRevision);
    void reportFacilityStatus(uint32_t uFacility, uint32_t uStatus, uint32_t fFlags);
    void reportCapabilities(uint32_t fCapabilities);
    /** E_INVALIDARG for an index above 8; the CPU is not told apart. */
    HRESULT storeStatistic(uint32_t idCpu, uint32_t idxStat, uint32_t uValue);
    bool queryPageFusionEnabled();

    /** The guest-control service's extension: the guest's answers as records (its thread). */
    static int guestCtrlExtension(void *pvExtension, uint32_t u32Function, void *pvParms, uint32_t cbParms);

    /**
     * Starts a program in the guest; the tasks use it directly to learn the runtime status of a
     * failure (pvrc may be null).
     */
    HRESULT executeProcessInternal(CBSTR aCommand, ULONG aFlags, SAFEARRAY *aArguments, SAFEARRAY *aEnvironment,
                                   CBSTR aUserName, CBSTR aPassword, ULONG aTimeoutMS, ULONG *aPid,
                                   IProgress **aProgress, int *pvrc);
    /**
     * Input for a guest process in two halves, so that a caller may have several blocks on their
     * way at once: the block goes to the guest-control service (which keeps a copy of it) under
     * *pidContext, and the wait takes the guest's answer (the bytes it took) and ends the request.
     * Blocks of one process reach it in the order they were sent.
     */
    HRESULT sendProcessInput(ULONG uPid, ULONG fFlags, const uint8_t *pb, size_t cb, uint32_t *pidContext);
    HRESULT waitProcessInput(uint32_t idContext, ULONG cMsTimeout, ULONG *pcbWritten);
    HRESULT directoryCreateInternal(CBSTR aDirectory, CBSTR aUserName, CBSTR aPassword, ULONG aMode, ULONG aFlags);

    // The tasks' bodies (their thread "Guest::Task").
    HRESULT runCopyToGuestTask(TaskGuest *pTask);
    HRESULT runAdditionsUpdateTask(TaskGuest *pTask);

    /**
     * The console's machine state as it changes (what ended a guest's work is told from it); a
     * save ends the guest-control work in flight, since the guest that would answer it stops.
     */
    void noteMachineState(MachineState enmState);
    MachineState lastMachineState() const noexcept { return mMachineState; }

    /** The next context id a request gets; for tests of the wrap. */
    void setNextContextIdForTest(uint32_t uNext) noexcept { mNextContextId = uNext; }

protected:
    Guest();
    ~Guest() override;

private:
    friend struct GuestCtrl;

    HRESULT facilityUpdate(AdditionsFacilityType enmType, AdditionsFacilityStatus enmStatus);
    bool isFacilityActive(AdditionsFacilityType enmType) const;
    void uninitGuestControl();

    ULONG mMemoryBalloonSize = 0;
    ULONG mStatisticsUpdateInterval = 0;
    ULONG mGuestStats[9] = {};
    bool mPageFusionEnabled = false;
    com::Utf8Str mOSTypeId;
    std::map<uint32_t, ComObjPtr<AdditionsFacility>> mFacilities;
    AdditionsRunLevelType mAdditionsRunLevel = AdditionsRunLevelType_None;
    com::Utf8Str mAdditionsVersion;
    com::Utf8Str mInterfaceVersion;

    std::atomic<uint32_t> mNextContextId{1000};
    std::atomic<MachineState> mMachineState{MachineState_Null};
    std::unique_ptr<GuestCtrlTables> mCtrl;     ///< the callback and process tables
};
