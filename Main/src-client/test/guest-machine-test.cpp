// A running machine whose guest is the guest machine program: its guest software (the control
// tool, the guest service started as the machine boots) reaches this console's host-guest
// services through the integration device, and the machine goes with the VM.
#include "running-machine.h"

#include "guest-program-run.h"

#include <glue/safearray.h>

#include <rt/buildconfig.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class GuestMachineTest : public RunningMachineTest
{
protected:
    /** The machine up with its guest service (when asked), its socket in the test's folder. */
    void startMachine(bool fGuestService)
    {
        fs::path const folder = m_dir / "gm";
        fs::create_directories(folder);
        chmod(folder.c_str(), 0700);
        m_socket = (folder / "machine").string();
        startRunning([&](FakeGuestScript &script) {
            script.uAdditionsLevel = 0;   // the machine's software reports for itself
            script.kind = "machine";
            script.machineProgram = QUIL_GUEST_MACHINE_PROGRAM;
            script.machineSocket = m_socket;
            if (fGuestService)
                script.machineStart = std::string(QUIL_SERVICE_PROGRAM) + " -f --disable-timesync";
        });
        for (int i = 0; i < 1000 && !fs::exists(m_socket); i++)
        {
            FakeGuestRunTicks(vm(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(m_socket)) << "the guest machine did not come up";
    }

    guestprog::RunResult tool(const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"-nologo"};
        all.insert(all.end(), args.begin(), args.end());
        return guestprog::RunProgram(QUIL_QUILCONTROL_PROGRAM, all, {"QUIL_GUEST_MACHINE=" + m_socket});
    }

    HRESULT setProperty(const char *pszName, const char *pszValue)
    {
        com::Bstr out, outFlags;
        LONG64 i64 = 0;
        return control()->AccessGuestProperty(com::Bstr(pszName).raw(), com::Bstr(pszValue).raw(),
                                              com::Bstr("").raw(), TRUE, out.asOutParam(), &i64,
                                              outFlags.asOutParam());
    }
    std::string getProperty(const char *pszName)
    {
        com::Bstr value, flags;
        LONG64 i64 = 0;
        if (FAILED(control()->AccessGuestProperty(com::Bstr(pszName).raw(), nullptr, nullptr, FALSE,
                                                  value.asOutParam(), &i64, flags.asOutParam())))
            return "failed";
        return com::Utf8Str(value).c_str();
    }

    std::string m_socket;
};

TEST_F(GuestMachineTest, PropertiesCrossBetweenTheAPIAndTheGuestsTool)
{
    startMachine(false);
    ASSERT_EQ(S_OK, setProperty("/Test/FromHost", "hello guest"));
    guestprog::RunResult r = tool({"guestproperty", "get", "/Test/FromHost"});
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_EQ("Value: hello guest\n", r.out);

    r = tool({"guestproperty", "set", "/Test/FromGuest", "hello host"});
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_EQ("hello host", getProperty("/Test/FromGuest"));

    // A wait in the guest ends on the host's change (the wait is held by the host's service).
    std::atomic<bool> fDone{false};
    std::thread waiter([&] {
        r = tool({"guestproperty", "wait", "/Wait/*", "--timeout", "30000"});
        fDone = true;
    });
    for (int i = 0; !fDone && i < 300; i++)
    {
        setProperty("/Wait/X", ("changed " + std::to_string(i)).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waiter.join();
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_EQ(0u, r.out.rfind("Name: /Wait/X\nValue: changed ", 0)) << r.out;
}

TEST_F(GuestMachineTest, TheGuestServiceBootsWithTheMachineAndReportsItself)
{
    startMachine(true);
    // Its information sub-service writes what the guest is, through the host's services.
    std::string strRelease;
    for (int i = 0; i < 1000 && (strRelease.empty() || strRelease == "failed"); i++)
    {
        strRelease = getProperty("/Quillstone/GuestInfo/OS/Release");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(strRelease.empty());
    EXPECT_NE("failed", strRelease);
    std::string const strVersion = RTBldCfgVersion();   // the edition after '_' is not part of it
    EXPECT_EQ(strVersion.substr(0, strVersion.find('_')), getProperty("/Quillstone/GuestAdd/Version"));
}

TEST_F(GuestMachineTest, IGuestShowsWhatTheGuestServiceReports)
{
    startMachine(true);
    ComPtr<IGuest> pGuest;
    ASSERT_EQ(S_OK, m_pConsole->get_Guest(pGuest.asOutParam()));
    auto const facility = [&](AdditionsFacilityType enmType) {
        LONG64 ms = 0;
        AdditionsFacilityStatus enmStatus = AdditionsFacilityStatus_Unknown;
        pGuest->GetFacilityStatus(enmType, &ms, &enmStatus);
        return enmStatus;
    };
    for (int i = 0; i < 1000 && facility(AdditionsFacilityType_QuilService) != AdditionsFacilityStatus_Active; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(AdditionsFacilityStatus_Active, facility(AdditionsFacilityType_QuilGuestDriver));
    EXPECT_EQ(AdditionsFacilityStatus_Active, facility(AdditionsFacilityType_QuilService));
    com::Bstr bstrVersion;
    ASSERT_EQ(S_OK, pGuest->get_AdditionsVersion(bstrVersion.asOutParam()));
    std::string const strVersion = RTBldCfgVersion();
    EXPECT_EQ(0u, std::string(com::Utf8Str(bstrVersion).c_str()).rfind(strVersion.substr(0, strVersion.find('_')), 0))
        << com::Utf8Str(bstrVersion).c_str();

    // Statistics at the host's interval, and the balloon the host set as the guest reports it.
    ASSERT_EQ(S_OK, pGuest->put_MemoryBalloonSize(8));
    ASSERT_EQ(S_OK, pGuest->put_StatisticsUpdateInterval(1));
    ULONG a[13] = {};
    auto const stats = [&] {
        pGuest->InternalGetStatistics(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9], &a[10],
                                      &a[11], &a[12]);
    };
    for (int i = 0; i < 1000 && (stats(), a[3] == 0 || a[5] != 8 * 1024); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(0u, a[3]) << "the guest's memory total";
    EXPECT_EQ(8u * 1024, a[5]) << "the guest's balloon, in KiB";
}

TEST_F(GuestMachineTest, TheMachineGoesWithTheVM)
{
    startMachine(true);
    guestprog::RunResult r = tool({"guestproperty", "set", "/Test/Up", "1"});
    ASSERT_EQ(0, r.iExit) << r.err;
    dropVM();
    ASSERT_EQ(S_OK, powerDown());
    // No machine answers on its socket any more, and no guest program holds it.
    for (int i = 0; i < 1000 && fs::exists(m_socket); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(m_socket));
    r = tool({"guestproperty", "get", "/Test/Up"});
    EXPECT_NE(0, r.iExit);
}

} // namespace
