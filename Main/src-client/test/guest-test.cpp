// The guest object on a running stand-in VM: the integration device's reports through its
// connector, the IGuest members, and guest control against the fake guest's built-in tools
// working in a temporary folder that stands for the guest's disk.
#include "power-fixture.h"

#include "guest/guest-ctrl-tables.h"

#include <client/guest.h>
#include <client/vmmdev.h>

#include <vmm/fakeguest.h>
#include <vmm/pdm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdmvmmdev.h>

#include <hgsvc/guest-control-svc.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/time.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <thread>

namespace guesttest {

namespace fs = std::filesystem;

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

std::string randomBytes(size_t cb)
{
    // Four bytes a draw: the cancel test's 64 MB took seconds byte by byte.
    std::mt19937 gen{static_cast<uint32_t>(cb)};
    std::string data(cb, '\0');
    for (size_t off = 0; off < cb; off += sizeof(uint32_t))
    {
        uint32_t const u = gen();
        std::memcpy(&data[off], &u, std::min(sizeof(u), cb - off));
    }
    return data;
}

void fillStrings(com::SafeArray<BSTR> &rArray, std::initializer_list<const char *> list)
{
    rArray.resize(list.size());
    size_t i = 0;
    for (const char *psz : list)
        com::Bstr(psz).cloneTo(&rArray[i++]);
}

class GuestTest : public PowerTest
{
protected:
    void TearDown() override
    {
        m_ptrVM.reset();
        if (m_pConsole)
        {
            MachineState enmState = MachineState_Null;
            m_pConsole->get_State(&enmState);
            if (enmState == MachineState_Running)
            {
                EXPECT_EQ(S_OK, powerDown());
            }
        }
        m_pGuest.setNull();
        PowerTest::TearDown();
    }

    /** A running machine whose guest booted with its integration software (and guest control). */
    void start(bool fGuestControl = true)
    {
        fs::create_directories(m_dir / "root" / "TEMP");
        m_root = m_dir / "root";
        /* The guest boots at its first tick, with the integration software of the script it has
           then: ticks only on request, so that it boots in the ticks below with the script set
           here, never with the default one (no integration software) on its own timer while a
           slow host is still between the power-up and the script. */
        m_record.settings.extraData.emplace_back("QuilInternal/FakeGuest/TickMs", "0");
        lockConsole();
        ASSERT_EQ(S_OK, m_pConsole->get_Guest(m_pGuest.asOutParam()));
        ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
        ASSERT_EQ(S_OK, powerUp());
        m_ptrVM = std::make_unique<SafeVMPointer>(consoleObj());
        ASSERT_TRUE(m_ptrVM->isOk());
        FakeGuestScript script;
        ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(vm(), &script));
        script.cMsTick = 0;
        script.uAdditionsLevel = 1;
        script.fGuestControl = fGuestControl;
        script.guestRoot = m_root.string();
        script.guestUser = "alice";
        script.guestPassword = "s3cret";
        script.uInstallerExitCode = m_uInstallerExitCode;
        ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 2));
        if (fGuestControl)
            waitForGuestControl();
    }

    /** Until the guest's service has connected, requests find no client. */
    void waitForGuestControl()
    {
        for (int i = 0; i < 500; i++)
        {
            ULONG uPid = 0;
            ComPtr<IProgress> pProgress;
            if (SUCCEEDED(exec("quil_echo", {"ready"}, &uPid, &pProgress)))
            {
                progressResult(pProgress);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the guest's control service did not connect";
    }

    HRESULT exec(const char *pszCmd, std::initializer_list<const char *> args, ULONG *puPid,
                 ComPtr<IProgress> *ppProgress, ULONG fFlags = 0, const char *pszUser = "alice",
                 const char *pszPassword = "s3cret", ULONG cMsTimeout = 10000)
    {
        com::SafeArray<BSTR> argv;
        fillStrings(argv, args);
        return m_pGuest->ExecuteProcess(com::Bstr(pszCmd).raw(), fFlags, argv.array(), nullptr,
                                        com::Bstr(pszUser).raw(), com::Bstr(pszPassword).raw(), cMsTimeout, puPid,
                                        ppProgress->asOutParam());
    }

    /** The service's text for the last host request. */
    std::string lastRequest()
    {
        char sz[2048] = {};
        QUILHGCMSVCPARM aParms[2]{};
        aParms[0].type = QUIL_HGCM_SVC_PARM_PTR;
        aParms[0].u.pointer.addr = sz;
        aParms[0].u.pointer.size = sizeof(sz);
        aParms[1].type = QUIL_HGCM_SVC_PARM_32BIT;
        EXPECT_EQ(VINF_SUCCESS, vmmDev()->hgcmHostCall("QuilGuestControlSvc", QUIL_GC_HOST_FN_TEST_LAST_REQUEST, 2, aParms));
        return sz;
    }

    FakeGuestInfo guestInfo()
    {
        FakeGuestInfo info;
        EXPECT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
        return info;
    }

    /** Reports an OS type code and a version, as integration software does after booting. */
    void reportOs(uint32_t uOsType)
    {
        PDMIVMMDEVCONNECTOR *pConn = vmmConn();
        VMMDevGuestInfo info{0x10004, uOsType};
        pConn->pfnUpdateGuestInfo(pConn, &info);
        VMMDevGuestInfo2 info2{};
        info2.additionsMajor = 4, info2.additionsMinor = 1, info2.additionsRevision = 73009;
        pConn->pfnUpdateGuestInfo2(pConn, &info2);
    }

    VM *vm() { return m_ptrVM->vm(); }
    VMMDev *vmmDev() { return consoleObj()->getVMMDev(); }
    Guest *guestObj() { return static_cast<Guest *>(static_cast<IGuest *>(m_pGuest)); }
    PDMIVMMDEVCONNECTOR *vmmConn()
    {
        PPDMIBASE pBase = nullptr;
        EXPECT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(m_ptrVM->uvm(), "VMMDev", 0, 0, "HGCM", &pBase));
        return PDMIBASE_QUERY_INTERFACE<PDMIVMMDEVCONNECTOR>(pBase, PDMIVMMDEVCONNECTOR_IID);
    }
    void report(uint32_t uFacility, uint32_t uStatus)
    {
        PDMIVMMDEVCONNECTOR *pConn = vmmConn();
        VMMDevGuestStatus status{uFacility, uStatus, 0};
        pConn->pfnUpdateGuestStatus(pConn, &status);
    }
    AdditionsRunLevelType runLevel()
    {
        AdditionsRunLevelType enmLevel = AdditionsRunLevelType_None;
        EXPECT_EQ(S_OK, m_pGuest->get_AdditionsRunLevel(&enmLevel));
        return enmLevel;
    }
    std::string text(HRESULT (IGuest::*pfnGet)(BSTR *))
    {
        com::Bstr bstr;
        IGuest *pGuest = m_pGuest;
        EXPECT_EQ(S_OK, (pGuest->*pfnGet)(bstr.asOutParam()));
        return com::Utf8Str(bstr).c_str();
    }

    /** CopyToGuest's end: its result and text. */
    HRESULT copyToGuest(const fs::path &source, const std::string &dest, std::string *pstrText,
                        ComPtr<IProgress> *ppProgress = nullptr)
    {
        ComPtr<IProgress> pProgress;
        HRESULT hrc = m_pGuest->CopyToGuest(com::Bstr(source.c_str()).raw(), com::Bstr(dest.c_str()).raw(),
                                            com::Bstr("alice").raw(), com::Bstr("s3cret").raw(), 0,
                                            pProgress.asOutParam());
        if (FAILED(hrc))
            return hrc;
        if (ppProgress)
            *ppProgress = pProgress;
        return progressResult(pProgress, pstrText);
    }

    HRESULT updateAdditions(const fs::path &image, std::string *pstrText)
    {
        ComPtr<IProgress> pProgress;
        HRESULT hrc = m_pGuest->UpdateGuestAdditions(com::Bstr(image.c_str()).raw(), 0, pProgress.asOutParam());
        return FAILED(hrc) ? hrc : progressResult(pProgress, pstrText);
    }

    /** An ISO 9660 image of the folder, made by xorriso. */
    fs::path makeIso(const fs::path &folder)
    {
        fs::path const image = m_dir / (folder.filename().string() + ".iso");
        std::string const cmd = "xorriso -as mkisofs -quiet -iso-level 3 -full-iso9660-filenames -o '" + image.string()
                              + "' '" + folder.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(0, std::system(cmd.c_str()));
        return image;
    }

    ComPtr<IGuest> m_pGuest;
    std::unique_ptr<SafeVMPointer> m_ptrVM;
    fs::path m_root;
    uint32_t m_uInstallerExitCode = 0;
};

// The guest object's own state.

TEST_F(GuestTest, RunLevelFollowsTheFacilityReports)
{
    start(false);
    struct Case
    {
        uint32_t uFacility, uStatus;
        AdditionsRunLevelType enmLevel;
    } const aCases[] = {
        {101, AdditionsFacilityStatus_Active, AdditionsRunLevelType_Desktop},
        {101, AdditionsFacilityStatus_Init, AdditionsRunLevelType_Userland},  // not up yet: counts as 100
        {20, AdditionsFacilityStatus_Active, AdditionsRunLevelType_System},
        {0, AdditionsFacilityStatus_Active, AdditionsRunLevelType_None},
        {100, AdditionsFacilityStatus_Active, AdditionsRunLevelType_Userland},
        {10, AdditionsFacilityStatus_Active, AdditionsRunLevelType_None},
        {20, AdditionsFacilityStatus_Init, AdditionsRunLevelType_None},      // 19: the level stays
    };
    for (const Case &c : aCases)
    {
        report(c.uFacility, c.uStatus);
        EXPECT_EQ(c.enmLevel, runLevel()) << c.uFacility << "/" << c.uStatus;
    }
    // Facility 0 is never made.
    AdditionsFacilityStatus enmStatus = AdditionsFacilityStatus_Active;
    EXPECT_EQ(S_OK, m_pGuest->GetFacilityStatus(AdditionsFacilityType_None, nullptr, &enmStatus));
    EXPECT_EQ(AdditionsFacilityStatus_Unknown, enmStatus);

    BOOL fActive = TRUE;
    EXPECT_EQ(QUIL_E_NOT_SUPPORTED, m_pGuest->GetAdditionsStatus(AdditionsRunLevelType_None, &fActive));
    EXPECT_EQ("Invalid status level defined: 0", lastErrorText());
    report(100, AdditionsFacilityStatus_Active);
    EXPECT_EQ(S_OK, m_pGuest->GetAdditionsStatus(AdditionsRunLevelType_System, &fActive));
    EXPECT_TRUE(fActive);
    EXPECT_EQ(S_OK, m_pGuest->GetAdditionsStatus(AdditionsRunLevelType_Desktop, &fActive));
    EXPECT_FALSE(fActive);
}

TEST_F(GuestTest, FacilitiesKeepTypeStatusAndTime)
{
    start(false);
    report(5, AdditionsFacilityStatus_Active);   // a type the table does not know
    report(101, AdditionsFacilityStatus_Active);
    com::SafeIfaceArray<IAdditionsFacility> facilities;
    ASSERT_EQ(S_OK, m_pGuest->get_Facilities(facilities.outParam()));
    ASSERT_GE(facilities.size(), 2u);
    // Ascending by type; 5 has no row of its own.
    IAdditionsFacility *pFive = nullptr;
    AdditionsFacilityType enmLast = AdditionsFacilityType_None;
    for (size_t i = 0; i < facilities.size(); i++)
    {
        AdditionsFacilityType enmType = AdditionsFacilityType_None;
        ASSERT_EQ(S_OK, facilities[i]->get_Type(&enmType));
        EXPECT_LT(int(enmLast), int(enmType));
        enmLast = enmType;
        if (enmType == 5)
            pFive = facilities[i];
    }
    ASSERT_NE(nullptr, pFive);
    com::Bstr bstrName;
    ASSERT_EQ(S_OK, pFive->get_Name(bstrName.asOutParam()));
    EXPECT_STREQ("Unknown", com::Utf8Str(bstrName).c_str());
    AdditionsFacilityClass enmClass = AdditionsFacilityClass_All;
    ASSERT_EQ(S_OK, pFive->get_ClassType(&enmClass));
    EXPECT_EQ(AdditionsFacilityClass_None, enmClass);
    EXPECT_EQ(E_POINTER, pFive->get_Name(nullptr));

    // All with Inactive: every known facility inactive, a fresh stamp, the level None.
    LONG64 msBefore = 0;
    ASSERT_EQ(S_OK, pFive->get_LastUpdated(&msBefore));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    report(AdditionsFacilityType_All, AdditionsFacilityStatus_Inactive);
    EXPECT_EQ(AdditionsRunLevelType_None, runLevel());
    for (size_t i = 0; i < facilities.size(); i++)
    {
        AdditionsFacilityStatus enmStatus = AdditionsFacilityStatus_Active;
        ASSERT_EQ(S_OK, facilities[i]->get_Status(&enmStatus));
        EXPECT_EQ(AdditionsFacilityStatus_Inactive, enmStatus);
    }
    LONG64 msAfter = 0;
    ASSERT_EQ(S_OK, pFive->get_LastUpdated(&msAfter));
    EXPECT_GT(msAfter, msBefore);
    // All with another status creates nothing.
    size_t const cBefore = facilities.size();
    report(AdditionsFacilityType_All, AdditionsFacilityStatus_Active);
    com::SafeIfaceArray<IAdditionsFacility> again;
    ASSERT_EQ(S_OK, m_pGuest->get_Facilities(again.outParam()));
    EXPECT_EQ(cBefore, again.size());

    // A type never reported: Unknown, stamped with the monotonic clock.
    LONG64 msStamp = 0;
    AdditionsFacilityStatus enmStatus = AdditionsFacilityStatus_Active;
    uint64_t const msNow = RTTimeMilliTS();
    ASSERT_EQ(S_OK, m_pGuest->GetFacilityStatus(AdditionsFacilityType(999), &msStamp, &enmStatus));
    EXPECT_EQ(AdditionsFacilityStatus_Unknown, enmStatus);
    EXPECT_GE(uint64_t(msStamp), msNow);
    EXPECT_LT(uint64_t(msStamp), msNow + 10000);
    EXPECT_EQ(E_INVALIDARG, m_pGuest->GetFacilityStatus(AdditionsFacilityType_Graphics, nullptr, nullptr));
    EXPECT_EQ("Argument aStatus is NULL", lastErrorText());
}

TEST_F(GuestTest, VersionsAndOsType)
{
    m_record.settings.guestProperties = {{"/Quillstone/GuestAdd/Version", "12345"},
                                         {"/Quillstone/GuestAdd/Revision", "4.1.0"}};
    start(false);
    // The fake guest's own reports came; forget them as uninstalled software would.
    PDMIVMMDEVCONNECTOR *pConn = vmmConn();
    VMMDevGuestInfo gone{0, 0};
    pConn->pfnUpdateGuestInfo(pConn, &gone);
    EXPECT_EQ("WindowsXP", text(&IGuest::get_OSTypeId));   // the machine's until a version report
    EXPECT_EQ("", text(&IGuest::get_AdditionsVersion));    // level None: no property read

    // Old software: an interface report only, and its version in guest properties (swapped).
    VMMDevGuestInfo info{0x10004, 0x53000};
    pConn->pfnUpdateGuestInfo(pConn, &info);
    EXPECT_EQ(AdditionsRunLevelType_System, runLevel());
    EXPECT_EQ("4.1.0 r12345", text(&IGuest::get_AdditionsVersion));
    EXPECT_EQ("WindowsXP", text(&IGuest::get_OSTypeId));

    VMMDevGuestInfo2 info2{};
    info2.additionsMajor = 4, info2.additionsMinor = 1, info2.additionsRevision = 73009;
    pConn->pfnUpdateGuestInfo2(pConn, &info2);
    EXPECT_EQ("4.1.0r73009", text(&IGuest::get_AdditionsVersion));
    EXPECT_EQ("Linux26", text(&IGuest::get_OSTypeId));
    std::snprintf(info2.szName, sizeof(info2.szName), "4.1.0_BETA");
    pConn->pfnUpdateGuestInfo2(pConn, &info2);
    EXPECT_EQ("4.1.0_BETA r73009", text(&IGuest::get_AdditionsVersion));
}

TEST_F(GuestTest, StatisticsBalloonAndCredentials)
{
    m_record.settings.cMbBalloon = 16;
    start(false);
    Guest *pGuest = guestObj();
    EXPECT_EQ(E_INVALIDARG, pGuest->storeStatistic(0, 9, 1));
    EXPECT_EQ(S_OK, pGuest->storeStatistic(0, 8, 1234));   // kept, never returned
    EXPECT_EQ(S_OK, pGuest->storeStatistic(0, 3, 1000));
    ULONG a[13] = {};
    ASSERT_EQ(S_OK, m_pGuest->InternalGetStatistics(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8],
                                                    &a[9], &a[10], &a[11], &a[12]));
    EXPECT_EQ(4000u, a[3]);
    for (ULONG u : a)
        EXPECT_NE(1234u, u);
    EXPECT_EQ(E_POINTER, m_pGuest->InternalGetStatistics(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7],
                                                         nullptr, &a[9], &a[10], &a[11], &a[12]));
    EXPECT_NE(std::string::npos, lastErrorText().find("aPageTotal"));

    // A size the machine refuses changes nothing and reaches no guest.
    m_record.fail("put_MemoryBalloonSize", E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, m_pGuest->put_MemoryBalloonSize(64));
    ULONG cMb = 0;
    EXPECT_EQ(S_OK, m_pGuest->get_MemoryBalloonSize(&cMb));
    EXPECT_EQ(16u, cMb);
    EXPECT_NE(64u, guestInfo().cMbBalloon);
    m_record.failures.clear();
    EXPECT_EQ(S_OK, m_pGuest->put_MemoryBalloonSize(64));
    EXPECT_EQ(64u, guestInfo().cMbBalloon);
    EXPECT_EQ(S_OK, m_pGuest->put_StatisticsUpdateInterval(7));
    EXPECT_EQ(7u, guestInfo().cSecsStatInterval);

    for (BOOL fInteractive : {TRUE, FALSE})
    {
        EXPECT_EQ(S_OK, m_pGuest->SetCredentials(com::Bstr("bob").raw(), com::Bstr("pw").raw(),
                                                 com::Bstr("dom").raw(), fInteractive));
        FakeGuestInfo const info = guestInfo();
        EXPECT_EQ("bob", info.credentialsUser);
        EXPECT_EQ(fInteractive ? 1u : 2u, info.fCredentials);
    }

    struct NotImpl
    {
        HRESULT hrc;
        const char *pszText;
    } const aNotImpl[] = {
        {m_pGuest->CopyFromGuest(nullptr, nullptr, nullptr, nullptr, 0, nullptr), "Guest::CopyFromGuest"},
        {m_pGuest->DirectoryClose(0), "Guest::DirectoryClose"},
        {m_pGuest->DirectoryOpen(nullptr, nullptr, 0, nullptr, nullptr, nullptr), "Guest::DirectoryOpen"},
        {m_pGuest->DirectoryRead(0, nullptr), "Guest::DirectoryRead"},
    };
    for (const NotImpl &n : aNotImpl)
        EXPECT_EQ(E_NOTIMPL, n.hrc) << n.pszText;
    EXPECT_EQ(E_NOTIMPL, m_pGuest->DirectoryRead(0, nullptr));
    EXPECT_EQ("Method Guest::DirectoryRead is not implemented", lastErrorText());
    BOOL fExists = FALSE;
    EXPECT_EQ(QUIL_E_NOT_SUPPORTED, m_pGuest->FileExists(nullptr, nullptr, nullptr, &fExists));
}

TEST_F(GuestTest, CredentialsNeedARunningMachine)
{
    lockConsole();
    ASSERT_EQ(S_OK, m_pConsole->get_Guest(m_pGuest.asOutParam()));
    EXPECT_EQ(QUIL_E_VM_ERROR, m_pGuest->SetCredentials(com::Bstr("bob").raw(), com::Bstr("pw").raw(),
                                                        com::Bstr("").raw(), TRUE));
    EXPECT_EQ("VMM device is not available (is the VM running?)", lastErrorText());
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(QUIL_E_VM_ERROR, exec("quil_echo", {"a"}, &uPid, &pProgress));
    EXPECT_EQ("VMM device is not available (is the VM running?)", lastErrorText());
}

// Guest control.

TEST_F(GuestTest, EchoRunsToItsEndAndHandsOverItsOutput)
{
    start();
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, exec("quil_echo", {"a", "b"}, &uPid, &pProgress));
    EXPECT_EQ(S_OK, progressResult(pProgress));
    ULONG uOperation = 0;
    pProgress->get_Operation(&uOperation);
    EXPECT_EQ(1u, uOperation);   // "Waiting for process to exit ..." came after the start
    ULONG uExit = 99, fFlags = 99;
    ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
    ASSERT_EQ(S_OK, m_pGuest->GetProcessStatus(uPid, &uExit, &fFlags, &enmStatus));
    EXPECT_EQ(ExecuteProcessStatus_TerminatedNormally, enmStatus);
    EXPECT_EQ(0u, uExit);
    EXPECT_EQ(0u, fFlags);
    // The size is a first guess: everything the guest sent comes back.
    com::SafeArray<BYTE> out;
    ASSERT_EQ(S_OK, m_pGuest->GetProcessOutput(uPid, 0, 5000, 1, out.outParam()));
    EXPECT_EQ("a b\n", std::string(reinterpret_cast<char *>(out.raw()), out.size()));

    ASSERT_EQ(S_OK, exec("quil_echo", {"--stderr", "oops"}, &uPid, &pProgress));
    progressResult(pProgress);
    com::SafeArray<BYTE> err;
    ASSERT_EQ(S_OK, m_pGuest->GetProcessOutput(uPid, 1, 5000, 64, err.outParam()));
    EXPECT_EQ("oops\n", std::string(reinterpret_cast<char *>(err.raw()), err.size()));

    struct Bad
    {
        ULONG uPid, fFlags;
        LONG64 cbSize;
        const char *pszText;
    } const aBad[] = {
        {0, 0, 1, "Argument aPID is invalid (must be aPID > 0)"},
        {uPid, 0, -1, "The size argument (-1) is negative"},
        {uPid, 0, 0, "The size (0) is zero"},
        {uPid, 2, 1, "Unknown flags (0x2)"},
        {4242, 0, 1, "Cannot get output from non-existent process (PID 4242)"},
    };
    for (const Bad &b : aBad)
    {
        com::SafeArray<BYTE> none;
        EXPECT_TRUE(FAILED(m_pGuest->GetProcessOutput(b.uPid, b.fFlags, 1000, b.cbSize, none.outParam())));
        EXPECT_EQ(b.pszText, lastErrorText());
    }
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pGuest->GetProcessStatus(4242, &uExit, &fFlags, &enmStatus));
    EXPECT_EQ("Process (PID 4242) not found!", lastErrorText());
}

TEST_F(GuestTest, InputReachesARunningCat)
{
    start();
    fs::create_directories(m_root / "C");
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, exec("quil_cat", {"--output=C:\\notes.txt"}, &uPid, &pProgress,
                         ExecuteProcessFlag_WaitForProcessStartOnly));
    com::SafeArray<BYTE> data(5);
    std::memcpy(data.raw(), "hello", 5);
    ULONG cbWritten = 0;
    ASSERT_EQ(S_OK, m_pGuest->SetProcessInput(uPid, 0, 5000, data.array(), &cbWritten));
    EXPECT_EQ(5u, cbWritten);
    ASSERT_EQ(S_OK, m_pGuest->SetProcessInput(uPid, ProcessInputFlag_EndOfFile, 5000, data.array(), &cbWritten));
    EXPECT_EQ(S_OK, progressResult(pProgress));
    EXPECT_EQ("hellohello", readFile(m_root / "C" / "notes.txt"));
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pGuest->SetProcessInput(uPid, 0, 5000, data.array(), &cbWritten));
    EXPECT_EQ("Cannot inject input to not running process (PID " + std::to_string(uPid) + ")", lastErrorText());
    EXPECT_EQ(E_INVALIDARG, m_pGuest->SetProcessInput(uPid, 2, 5000, data.array(), &cbWritten));
    EXPECT_EQ("Unknown flags (0x2)", lastErrorText());
}

TEST_F(GuestTest, StartFlagsTimeOutsAndTheRequestSent)
{
    start();
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(E_INVALIDARG, exec("quil_echo", {"x"}, &uPid, &pProgress, 16));
    EXPECT_EQ("Unknown flags (0x10)", lastErrorText());
    ASSERT_EQ(S_OK, exec("quil_echo", {"x"}, &uPid, &pProgress, 17));   // bit 0 set: the rest is ignored
    progressResult(pProgress);

    struct Case
    {
        ULONG fFlags, cMsTimeout;
        const char *pszExpected;
    } const aCases[] = {
        {0, 0, "timeout=0xffffffff"},          // no time-out: infinite
        {0, 3000, "timeout=0xbb8"},
        {ExecuteProcessFlag_WaitForProcessStartOnly, 3000, "timeout=0xffffffff"},
    };
    for (const Case &c : aCases)
    {
        ASSERT_EQ(S_OK, exec("quil_echo", {"a b", "c"}, &uPid, &pProgress, c.fFlags, "alice", "s3cret", c.cMsTimeout));
        progressResult(pProgress);
        std::string const line = lastRequest();
        EXPECT_NE(std::string::npos, line.find(c.pszExpected)) << line;
        EXPECT_NE(std::string::npos, line.find("cmd=\"quil_echo\" args=\"'a b' c\" user=\"alice\"")) << line;
        EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
    }
    EXPECT_EQ(E_INVALIDARG, exec("quil_echo", {}, &uPid, &pProgress, 0, ""));
    EXPECT_EQ("No user name specified", lastErrorText());
}

TEST_F(GuestTest, RequestsBeyondTheGuestsBuffersAreRefusedWithTheirLimit)
{
    start();
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    std::string const strLong(1023, 'x'), strName(128, 'n');
    // The arguments travel as one string: an argument of 1,023 bytes is that string's limit.
    ASSERT_EQ(S_OK, exec("quil_echo", {strLong.c_str()}, &uPid, &pProgress));
    EXPECT_EQ(S_OK, progressResult(pProgress));
    std::string const before = lastRequest();
    struct Case
    {
        std::string cmd, arg, user, password;
        const char *pszText;
    } const aCases[] = {
        {std::string(1024, 'c'), "", "alice", "pw", "The command is too long for the guest (1024 bytes, the limit is 1023)"},
        {"quil_echo", strLong + "y", "alice", "pw",
         "The argument string is too long for the guest (1024 bytes, the limit is 1023)"},
        {"quil_echo", "", strName, "pw", "The user name is too long for the guest (128 bytes, the limit is 127)"},
        {"quil_echo", "", "alice", strName, "The password is too long for the guest (128 bytes, the limit is 127)"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        ULONG uNoPid = 0;
        EXPECT_EQ(E_INVALIDARG, exec(c.cmd.c_str(), {c.arg.c_str()}, &uNoPid, &pProgress, 0, c.user.c_str(),
                                     c.password.c_str(), 0));
        EXPECT_EQ(c.pszText, lastErrorText());
        EXPECT_EQ(before, lastRequest()) << "nothing reached the guest";
    }

    // An input block beyond the guest's buffer is refused before it is sent.
    ASSERT_EQ(S_OK, exec("quil_cat", {}, &uPid, &pProgress, ExecuteProcessFlag_WaitForProcessStartOnly));
    com::SafeArray<BYTE> data(QUIL_GC_MAX_INPUT + 1);
    ULONG cbWritten = 0;
    EXPECT_EQ(E_INVALIDARG, m_pGuest->SetProcessInput(uPid, 0, 5000, data.array(), &cbWritten));
    EXPECT_EQ("The input block is too large for the guest (1048577 bytes, the limit is 1048576)", lastErrorText());
    com::SafeArray<BYTE> none;
    EXPECT_EQ(S_OK, m_pGuest->SetProcessInput(uPid, ProcessInputFlag_EndOfFile, 5000, none.array(), &cbWritten));
    EXPECT_EQ(S_OK, progressResult(pProgress));
}

TEST_F(GuestTest, GuestFailuresBecomeTheirTexts)
{
    start();
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    struct Case
    {
        const char *pszCmd, *pszUser, *pszPassword, *pszText;
    } const aCases[] = {
        {"x", "alice", "s3cret", "The file 'x' was not found on guest"},
        {"quil_echo", "bob", "s3cret", "The specified user 'bob' was not able to logon on guest"},
        {"quil_echo", "alice", "wrong", "Invalid user/password credentials"},
    };
    for (const Case &c : aCases)
    {
        EXPECT_EQ(QUIL_E_RUNTIME_ERROR, exec(c.pszCmd, {}, &uPid, &pProgress, 0, c.pszUser, c.pszPassword));
        EXPECT_EQ(c.pszText, lastErrorText());
    }

    // Context ids: the one after 0xFFFFFFFE is 0xFFFFFFFF, then the count starts again at 1001.
    guestObj()->setNextContextIdForTest(0xFFFFFFFE);
    for (const char *pszCtx : {"ctx=4294967295 ", "ctx=1001 "})
    {
        ASSERT_EQ(S_OK, exec("quil_echo", {"x"}, &uPid, &pProgress));
        progressResult(pProgress);
        EXPECT_NE(std::string::npos, lastRequest().find(pszCtx));
    }

    // Malformed records are refused and change nothing.
    GuestCtrlCbExecInStatus small{{GUESTCTRLCB_EXEC_STATUS_MAGIC, 1001}, 1, 2, 0, 0};
    EXPECT_EQ(VERR_INVALID_PARAMETER, Guest::guestCtrlExtension(guestObj(), 101, &small, sizeof(small)));
    GuestCtrlCbExecStatus wrongMagic{};
    wrongMagic.hdr = {GUESTCTRLCB_EXEC_OUTPUT_MAGIC, 1001};
    EXPECT_EQ(VERR_INVALID_PARAMETER, Guest::guestCtrlExtension(guestObj(), 101, &wrongMagic, sizeof(wrongMagic)));
    EXPECT_EQ(VERR_INVALID_PARAMETER, Guest::guestCtrlExtension(guestObj(), 7, &wrongMagic, sizeof(wrongMagic)));
}

TEST_F(GuestTest, TerminalStatusFailsPendingOutputRequests)
{
    start();
    // The guest's single worker blocks opening a pipe nobody reads: it answers nothing meanwhile.
    ASSERT_EQ(0, mkfifo((m_root / "pipe").c_str(), 0600));
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, exec("quil_cat", {"--output=pipe"}, &uPid, &pProgress, ExecuteProcessFlag_WaitForProcessStartOnly));
    std::string const line = lastRequest();
    uint32_t const idContext = uint32_t(std::stoul(line.substr(line.find("ctx=") + 4)));
    auto output = std::async(std::launch::async, [&] {
        com::SafeArray<BYTE> out;
        HRESULT hrc = m_pGuest->GetProcessOutput(uPid, 0, 20000, 64, out.outParam());
        return std::make_pair(hrc, lastErrorText());
    });
    for (int i = 0; i < 500 && lastRequest().rfind("msg=102", 0) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    GuestCtrlCbExecStatus status{};
    status.hdr = {GUESTCTRLCB_EXEC_STATUS_MAGIC, idContext};
    status.u32PID = uPid;
    status.u32Status = ExecuteProcessStatus_TerminatedAbnormally;
    status.u32Flags = 9;
    EXPECT_EQ(VINF_SUCCESS, Guest::guestCtrlExtension(guestObj(), 101, &status, sizeof(status)));
    auto const [hrc, strText] = output.get();
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, hrc);
    EXPECT_EQ("Process terminated abnormally with status '9'", strText);
    std::string strExec;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, progressResult(pProgress, &strExec));
    EXPECT_EQ("Process terminated abnormally with status '9'", strExec);
    int const fd = open((m_root / "pipe").c_str(), O_RDONLY | O_NONBLOCK);   // lets the guest go on
    EXPECT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(fd);
}

TEST_F(GuestTest, WithoutAGuestClientTheServiceIsNotReady)
{
    start(false);
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, exec("quil_echo", {"a"}, &uPid, &pProgress));
    EXPECT_EQ("The guest execution service is not ready (yet)", lastErrorText());
}

// The tasks.

TEST_F(GuestTest, CopyToGuestDeliversEveryByte)
{
    start();
    reportOs(0x53000);   // Linux26
    fs::create_directories(m_root / "dir");
    for (size_t cb : {size_t(0), size_t(65536), size_t(200000), size_t(QUIL_GC_MAX_INPUT), size_t(5u << 19)})
    {
        std::string const data = randomBytes(cb);
        fs::path const source = m_dir / ("src" + std::to_string(cb));
        writeFile(source, data);
        std::string strText;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, copyToGuest(source, "dir\\copy" + std::to_string(cb), &strText, &pProgress)) << strText;
        EXPECT_EQ(data, readFile(m_root / "dir" / ("copy" + std::to_string(cb)))) << cb;
        ULONG uPercent = 0;
        pProgress->get_Percent(&uPercent);
        EXPECT_EQ(100u, uPercent);
        // The file goes in blocks as large as the guest takes: one that fits one goes whole, with
        // the end of file; a larger one ends with what is left of it.
        size_t const cbLast = cb % QUIL_GC_MAX_INPUT || !cb ? cb % QUIL_GC_MAX_INPUT : QUIL_GC_MAX_INPUT;
        std::string const line = lastRequest();
        EXPECT_EQ(0u, line.find("msg=101 parms=5")) << line;
        EXPECT_NE(std::string::npos, line.find(" 1 <" + std::to_string(cbLast) + " bytes> " + std::to_string(cbLast)))
            << line;
    }
    // On Linux guests backslashes become slashes; on Windows guests the other way round.
    EXPECT_EQ("quil_cat --output=dir/copy0 --size=0", guestInfo().guestControlLog.at(1));
    reportOs(0x37100);   // Windows7_64
    fs::create_directories(m_root / "win");
    std::string strText;
    ASSERT_EQ(S_OK, copyToGuest(m_dir / "src0", "win/a.txt", &strText)) << strText;
    EXPECT_EQ("quil_cat '--output=win\\a.txt' --size=0", guestInfo().guestControlLog.back());
    EXPECT_TRUE(fs::exists(m_root / "win" / "a.txt"));
}

TEST_F(GuestTest, CopyToGuestStaysBeneathTheGuestsFolder)
{
    start();
    fs::path const source = m_dir / "secret";
    writeFile(source, "data");
    fs::create_directories(m_dir / "outside");
    fs::create_symlink(m_dir / "outside", m_root / "link");
    // The guest's reason comes with the text: a refused path, or a missing folder.
    fs::create_directories(m_root / "dir");
    struct Case
    {
        const char *pszDest, *pszGuestPath, *pszRc;
    } const aCases[] = {
        {"../outside/x", "../outside/x", "VERR_ACCESS_DENIED"},
        {"link/x", "link/x", "VERR_ACCESS_DENIED"},
        {"dir/../../outside/y", "dir/../../outside/y", "VERR_ACCESS_DENIED"},
        {"nofolder\\x", "nofolder/x", "VERR_PATH_NOT_FOUND"},
    };
    for (const Case &c : aCases)
    {
        std::string strText;
        EXPECT_EQ(QUIL_E_RUNTIME_ERROR, copyToGuest(source, c.pszDest, &strText));
        EXPECT_EQ("Guest reported error 1 while copying file \"" + source.string() + "\" to \"" + c.pszDest
                      + "\": Could not create output file '" + c.pszGuestPath + "', rc=" + c.pszRc,
                  strText);
    }
    EXPECT_TRUE(fs::is_empty(m_dir / "outside"));

    std::string strText;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, copyToGuest(m_dir / "missing", "x", &strText));
    EXPECT_EQ("Source file \"" + (m_dir / "missing").string() + "\" does not exist, or is not a file", strText);
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(E_INVALIDARG, m_pGuest->CopyToGuest(com::Bstr(source.c_str()).raw(), com::Bstr("x").raw(),
                                                  com::Bstr("alice").raw(), com::Bstr("").raw(), 0,
                                                  pProgress.asOutParam()));
    EXPECT_EQ("Argument aPassword is empty or NULL", lastErrorText());
}

TEST_F(GuestTest, ACopyThatDoesNotFinishLeavesNoFile)
{
    start();
    fs::path const source = m_dir / "big";
    // Started, then either cancelled or its source cut short under it.
    auto const startCopy = [&](const char *pszDest) {
        writeFile(source, randomBytes(64u << 20));
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(S_OK, m_pGuest->CopyToGuest(com::Bstr(source.c_str()).raw(), com::Bstr(pszDest).raw(),
                                              com::Bstr("alice").raw(), com::Bstr("s3cret").raw(), 0,
                                              pProgress.asOutParam()));
        for (ULONG uPercent = 0; uPercent == 0 && pProgress;)
        {
            pProgress->get_Percent(&uPercent);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pProgress;
    };

    ComPtr<IProgress> pProgress = startCopy("big");
    ASSERT_TRUE(pProgress);
    ASSERT_EQ(S_OK, pProgress->Cancel());
    std::string strText;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, progressResult(pProgress, &strText));
    EXPECT_EQ("Copying file \"" + source.string() + "\" canceled", strText);
    BOOL fCanceled = FALSE;
    pProgress->get_Canceled(&fCanceled);
    EXPECT_TRUE(fCanceled);
    // The guest's tool got its end of file early: short of the size it was told, it leaves
    // nothing (no removal is needed).
    EXPECT_FALSE(fs::exists(m_root / "big"));
    EXPECT_FALSE(fs::exists(m_root / ".big.quilcat-part"));
    EXPECT_EQ("quil_cat --output=big --size=67108864", guestInfo().guestControlLog.back());

    pProgress = startCopy("short");
    ASSERT_TRUE(pProgress);
    fs::resize_file(source, 1u << 20);
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, progressResult(pProgress, &strText));
    std::string const strStart = "Copying file \"" + source.string() + "\" failed (";
    EXPECT_EQ(0u, strText.rfind(strStart, 0)) << strText;
    EXPECT_NE(std::string::npos, strText.find("/67108864 bytes transfered)", strStart.size())) << strText;
    EXPECT_FALSE(fs::exists(m_root / "short"));
}

TEST_F(GuestTest, DirectoryCreateSendsModeAndParents)
{
    start();
    EXPECT_EQ(S_OK, m_pGuest->DirectoryCreate(com::Bstr("a").raw(), com::Bstr("alice").raw(),
                                              com::Bstr("s3cret").raw(), 493, 0));
    EXPECT_EQ("quil_mkdir --mode 755 a", guestInfo().guestControlLog.back());
    EXPECT_TRUE(fs::is_directory(m_root / "a"));
    EXPECT_EQ(S_OK, m_pGuest->DirectoryCreate(com::Bstr("b\\c\\d").raw(), com::Bstr("alice").raw(),
                                              com::Bstr("s3cret").raw(), 0, DirectoryCreateFlag_Parents));
    EXPECT_EQ("quil_mkdir --parents 'b\\c\\d'", guestInfo().guestControlLog.back());
    EXPECT_TRUE(fs::is_directory(m_root / "b" / "c" / "d"));
    EXPECT_EQ(E_INVALIDARG, m_pGuest->DirectoryCreate(com::Bstr("e").raw(), com::Bstr("alice").raw(),
                                                      com::Bstr("s3cret").raw(), 0, 2));
    EXPECT_EQ("Unknown flags (0x2)", lastErrorText());
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pGuest->DirectoryCreate(com::Bstr("a").raw(), com::Bstr("alice").raw(),
                                                              com::Bstr("s3cret").raw(), 0, 0));   // exists
    EXPECT_EQ("Error 1 while creating guest directory", lastErrorText());
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pGuest->DirectoryCreate(com::Bstr("../escape").raw(), com::Bstr("alice").raw(),
                                                              com::Bstr("s3cret").raw(), 0, 0));
    EXPECT_FALSE(fs::exists(m_dir / "escape"));
}

TEST_F(GuestTest, UpdateGuestAdditionsCopiesAndRunsTheInstaller)
{
    m_uInstallerExitCode = 0;
    start();
    fs::path const media = m_dir / "media";
    fs::create_directories(media);
    std::string const installer = randomBytes(150000);
    writeFile(media / "QUILWINDOWSADDITIONS_AMD64.EXE", installer);
    fs::path const image = makeIso(media);

    reportOs(0x37100);   // Windows7_64
    std::string strText;
    ASSERT_EQ(S_OK, updateAdditions(image, &strText)) << strText;
    EXPECT_EQ(installer, readFile(m_root / "TEMP" / "QuilWindowsAdditions.exe"));
    EXPECT_EQ("installer /S /l /no_quilservice_exit /post_installstatus", guestInfo().guestControlLog.back());

    // An image without the installer, a file that is no image, a guest that is no Windows.
    fs::path const empty = m_dir / "empty";
    fs::create_directories(empty);
    writeFile(empty / "README.TXT", "nothing");
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, updateAdditions(makeIso(empty), &strText));
    EXPECT_EQ("Setup file was not found on installation medium \"" + (m_dir / "empty.iso").string() + "\"", strText);
    writeFile(m_dir / "plain.iso", "no image");
    EXPECT_EQ(QUIL_E_FILE_ERROR, updateAdditions(m_dir / "plain.iso", &strText));
    EXPECT_EQ("Invalid installation medium detected: \"" + (m_dir / "plain.iso").string() + "\"", strText);
    reportOs(0x53000);
    EXPECT_EQ(QUIL_E_NOT_SUPPORTED, updateAdditions(image, &strText));
    EXPECT_EQ("Detected guest OS (Linux26) does not support automatic Duver Edorazuvi updating, please update manually",
              strText);
}

TEST_F(GuestTest, UpdateGuestAdditionsReportsTheInstallersExitCode)
{
    m_uInstallerExitCode = 3;
    start();
    fs::path const media = m_dir / "media";
    fs::create_directories(media);
    writeFile(media / "QUILWINDOWSADDITIONS_AMD64.EXE", randomBytes(1000));
    reportOs(0x37100);
    std::string strText;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, updateAdditions(makeIso(media), &strText));
    EXPECT_EQ("Duver Edorazuvi update failed with exit code=3 (status=2, flags=0)", strText);
}

// What the console keeps of the processes the guest reported is bounded: the latest ended ones
// (the oldest go first), every running one, and a PID that runs again is its newest process.
TEST(GuestProcessTableTest, KeepsTheRunningAndTheLatestEndedProcesses)
{
    GuestProcessTable table;
    GuestProcessInfo const started{ExecuteProcessStatus_Started, 0, 0};
    GuestProcessInfo const ended{ExecuteProcessStatus_TerminatedNormally, 0, 5};
    ASSERT_TRUE(table.add(1, started));   // runs throughout
    size_t const cEnded = GuestProcessTable::kcEndedKept + 1000;
    for (uint32_t uPid = 2; uPid < 2 + cEnded; uPid++)
    {
        ASSERT_TRUE(table.add(uPid, started));
        EXPECT_TRUE(table.update(uPid, ended)) << uPid;
        EXPECT_FALSE(table.update(uPid, GuestProcessInfo{ExecuteProcessStatus_Down, 0, 0})) << "ended already";
    }
    EXPECT_EQ(1u, table.running());
    EXPECT_EQ(GuestProcessTable::kcEndedKept + 1, table.size());
    EXPECT_EQ(nullptr, table.find(2)) << "the oldest ended went";
    ASSERT_NE(nullptr, table.find(1 + cEnded));
    EXPECT_EQ(ExecuteProcessStatus_Down, table.find(1 + cEnded)->status);
    ASSERT_NE(nullptr, table.find(1));

    // A PID given again runs: it stays however many end after it; its end counts once.
    uint32_t const uAgain = 1 + cEnded;
    EXPECT_FALSE(table.add(uAgain, started));
    EXPECT_FALSE(table.update(uAgain, started));
    EXPECT_EQ(2u, table.running());
    for (uint32_t uPid = 10000000; uPid < 10000000 + GuestProcessTable::kcEndedKept + 10; uPid++)
        ASSERT_TRUE(table.add(uPid, ended));   // reported ended at once
    ASSERT_NE(nullptr, table.find(uAgain));
    EXPECT_EQ(ExecuteProcessStatus_Started, table.find(uAgain)->status);
    table.allDown();
    EXPECT_EQ(0u, table.running());
    EXPECT_EQ(ExecuteProcessStatus_Down, table.find(1)->status);
    EXPECT_LE(table.size(), GuestProcessTable::kcEndedKept);
}

} // namespace guesttest
