// A running machine whose guest is the guest machine program: its guest software (the control
// tool, the guest service started as the machine boots) reaches this console's host-guest
// services through the integration device, and the machine goes with the VM.
#include "running-machine.h"

#include "guest-program-run.h"
#include "machine-process.h"
#include "test-framebuffer.h"

#include <glue/safearray.h>

#include <rt/buildconfig.h>
#include <rt/sha256.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class GuestMachineTest : public RunningMachineTest
{
protected:
    /** The machine up with its guest service (when asked), its socket in the test's folder. */
    void startMachine(bool fGuestService, const std::string &drivers = "none", const std::string &displayDriver = {},
                      IFramebuffer *pFramebuffer = nullptr, const std::string &start = {})
    {
        fs::path const folder = m_dir / "gm";
        fs::create_directories(folder);
        chmod(folder.c_str(), 0700);
        m_socket = (folder / "machine").string();
        m_hostSocket = (folder / "host").string();
        startRunning([&](FakeGuestScript &script) {
            script.uAdditionsLevel = 0;   // the machine's software reports for itself
            script.kind = "machine";
            script.machineProgram = QUIL_GUEST_MACHINE_PROGRAM;
            script.machineSocket = m_socket;
            script.machineHostSocket = m_hostSocket;
            script.machineStart = !start.empty() ? start
                                : fGuestService ? std::string(QUIL_SERVICE_PROGRAM) + " -f --disable-timesync" : "none";
            script.machineDrivers = drivers;
            script.machineDisplayDriver = displayDriver;
        }, pFramebuffer);
        for (int i = 0; i < 1000 && !fs::exists(m_socket); i++)
        {
            FakeGuestRunTicks(vm(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(m_socket)) << "the guest machine did not come up";
    }

    /** A guest program of the machine reading a file whole, as the guest's own file calls do... */
    guestprog::RunResult guestRead(const std::string &path)
    {
        return guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"guest-read", path},
                                     {"QUIL_GUEST_MACHINE=" + m_socket});
    }
    /** ... and one making a file of its input. */
    guestprog::RunResult guestWrite(const std::string &path, const std::string &bytes)
    {
        return guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"guest-write", path},
                                     {"QUIL_GUEST_MACHINE=" + m_socket}, bytes);
    }

    /** A verb of the machine's host side, as its own host would send it. */
    guestprog::RunResult machineVerb(const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"host", "--socket", m_hostSocket};
        all.insert(all.end(), args.begin(), args.end());
        return guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, all, {});
    }

    /** The guest's video drivers set a mode and draw (the whole screen, a box, a box clipped
     *  at the corner): the console's display has the mode, the front end's framebuffer is told
     *  of what was drawn, with its pixels, and a screenshot through the API is that picture. */
    void expectTheGuestsDrawingOnTheDisplay()
    {
        ComPtr<IDisplay> pDisplay;
        ASSERT_EQ(S_OK, m_pConsole->get_Display(pDisplay.asOutParam()));
        auto pFb = makeDouble<TestFramebuffer>();
        ASSERT_EQ(S_OK, pDisplay->SetFramebuffer(0, pFb));
        ULONG cx = 0, cy = 0, cBits = 0;
        ASSERT_EQ(S_OK, pDisplay->GetScreenResolution(0, &cx, &cy, &cBits));
        ASSERT_NE(800u, cx);   // the boot mode, not the guest's yet

        guestprog::RunResult r = machineVerb({"adapter-set-mode", "800", "600", "32"});
        ASSERT_EQ(0, r.iExit) << r.out;
        for (const std::vector<std::string> &fill :
             {std::vector<std::string>{"0", "0", "800", "600", "00203040"}, {"100", "50", "300", "150", "00ff8000"},
              {"790", "590", "900", "700", "000000ff"}})
        {
            std::vector<std::string> args{"adapter-fill"};
            args.insert(args.end(), fill.begin(), fill.end());
            r = machineVerb(args);
            ASSERT_EQ(0, r.iExit) << r.out;
        }
        for (int i = 0; i < 500 && (pDisplay->GetScreenResolution(0, &cx, &cy, &cBits), cx != 800); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(800u, cx);
        EXPECT_EQ(600u, cy);
        EXPECT_EQ(32u, cBits);

        ULONG cxFb = 0;
        for (int i = 0; i < 1000 && (pFb->get_Width(&cxFb), cxFb != 800 || pFb->pixel(799, 599) != 0x000000FFu); i++)
        {
            FakeGuestRunTicks(vm(), 1);   // the fake guest draws nothing over the machine's screen
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(800u, cxFb);
        EXPECT_EQ(0x000000FFu, pFb->pixel(799, 599));
        EXPECT_EQ(0x00203040u, pFb->pixel(0, 0));
        EXPECT_EQ(0x00FF8000u, pFb->pixel(100, 50));
        EXPECT_EQ(0x00FF8000u, pFb->pixel(299, 149));
        EXPECT_EQ(0x00203040u, pFb->pixel(300, 150));
        EXPECT_EQ(0x00203040u, pFb->pixel(789, 599));

        com::SafeArray<BYTE> rgba;
        ASSERT_EQ(S_OK, pDisplay->TakeScreenShotToArray(0, 800, 600, rgba.outParam()));
        ASSERT_EQ(size_t(800) * 600 * 4, rgba.size());
        auto const at = [&](size_t x, size_t y) {
            const BYTE *pb = rgba.raw() + (y * 800 + x) * 4;
            return std::vector<uint8_t>(pb, pb + 4);
        };
        EXPECT_EQ((std::vector<uint8_t>{0x20, 0x30, 0x40, 0xff}), at(0, 0));
        EXPECT_EQ((std::vector<uint8_t>{0xff, 0x80, 0x00, 0xff}), at(200, 100));
        EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0xff, 0xff}), at(795, 595));

        // A mode the drivers do not offer is an error.
        r = machineVerb({"adapter-set-mode", "801", "600", "32"});
        EXPECT_EQ(1, r.iExit);
        EXPECT_EQ("the miniport has no mode 801x600x32\n", r.out);
        ASSERT_EQ(S_OK, pDisplay->SetFramebuffer(0, nullptr));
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

    /** Guest programs may run as this test's own user with the password "s3cret": the guest's
     *  logon asks a PAM service of the test's. */
    void allowGuestLogon()
    {
        passwd const *pPwd = getpwuid(getuid());
        ASSERT_NE(nullptr, pPwd);
        m_user = pPwd->pw_name;
        fs::path const pam = m_dir / "pam";
        fs::create_directories(pam);
        std::ofstream(pam / "quillstone") << "auth required " << QUIL_PAM_QUILTEST_MODULE
                                          << " table=" << (m_dir / "users").string() << "\n"
                                          << "account required " << QUIL_PAM_QUILTEST_MODULE << "\n";
        std::string const salted = "NaCls3cret";
        uint8_t abHash[RTSHA256_HASH_SIZE];
        RTSha256(salted.data(), salted.size(), abHash);
        char szHex[RTSHA256_DIGEST_LEN + 1];
        RTSha256ToString(abHash, szHex, sizeof(szHex));
        std::ofstream(m_dir / "users") << m_user << " NaCl " << szHex << "\n";
        ::setenv("QUIL_PROC_PAM_CONFDIR", pam.c_str(), 1);   // the machine's programs inherit it
    }
    void TearDown() override
    {
        RunningMachineTest::TearDown();
        ::unsetenv("QUIL_PROC_PAM_CONFDIR");
    }

    /** A guest program run through the API to its end: its exit code, output and status. */
    struct Run
    {
        HRESULT hrc = E_FAIL;
        std::string text, out;
        ULONG uExit = 0;
        ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
    };
    Run execute(IGuest *pGuest, const char *pszProgram, std::initializer_list<const char *> args,
                ULONG cMsTimeout = 30000, const std::string &input = {})
    {
        com::SafeArray<BSTR> argv(args.size());
        size_t i = 0;
        for (const char *psz : args)
            com::Bstr(psz).cloneTo(&argv[i++]);
        Run run;
        ULONG uPid = 0;
        ComPtr<IProgress> pProgress;
        ULONG const fFlags = input.empty() ? 0 : ExecuteProcessFlag_WaitForProcessStartOnly;
        run.hrc = pGuest->ExecuteProcess(com::Bstr(pszProgram).raw(), fFlags, argv.array(), nullptr,
                                         com::Bstr(m_user.c_str()).raw(), com::Bstr("s3cret").raw(), cMsTimeout,
                                         &uPid, pProgress.asOutParam());
        if (FAILED(run.hrc))
        {
            run.text = lastErrorText();
            return run;
        }
        if (!input.empty())
        {
            com::SafeArray<BYTE> data(input.size());
            std::memcpy(data.raw(), input.data(), input.size());
            ULONG cbWritten = 0;
            EXPECT_EQ(S_OK, pGuest->SetProcessInput(uPid, ProcessInputFlag_EndOfFile, 10000, data.array(),
                                                    &cbWritten));
            EXPECT_EQ(input.size(), cbWritten);
            for (int j = 0; j < 3000; j++)
            {
                ULONG uExit = 0, fFlagsOut = 0;
                ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
                pGuest->GetProcessStatus(uPid, &uExit, &fFlagsOut, &enmStatus);
                if (enmStatus != ExecuteProcessStatus_Started)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        else
            run.hrc = progressResult(pProgress, &run.text);
        ULONG fFlagsOut = 0;
        pGuest->GetProcessStatus(uPid, &run.uExit, &fFlagsOut, &run.enmStatus);
        com::SafeArray<BYTE> out;
        if (SUCCEEDED(pGuest->GetProcessOutput(uPid, 0, 5000, 65536, out.outParam())) && out.size())
            run.out.assign(reinterpret_cast<const char *>(out.raw()), out.size());
        return run;
    }

    std::string m_socket;
    std::string m_hostSocket;   ///< the host verbs' socket, beside the guest programs'
    std::string m_user;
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
    std::string strRelease, strAddVersion;
    auto const missing = [](const std::string &str) { return str.empty() || str == "failed"; };
    for (int i = 0; i < 1000 && (missing(strRelease) || missing(strAddVersion)); i++)
    {
        strRelease = getProperty("/Quillstone/GuestInfo/OS/Release");
        strAddVersion = getProperty("/Quillstone/GuestAdd/Version");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(strRelease.empty());
    EXPECT_NE("failed", strRelease);
    std::string const strVersion = RTBldCfgVersion();   // the edition after '_' is not part of it
    EXPECT_EQ(strVersion.substr(0, strVersion.find('_')), strAddVersion);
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

TEST_F(GuestMachineTest, GuestControlRunsTheGuestsProgramsThroughItsService)
{
    allowGuestLogon();
    ASSERT_FALSE(HasFatalFailure());
    startMachine(true);
    ComPtr<IGuest> pGuest;
    ASSERT_EQ(S_OK, m_pConsole->get_Guest(pGuest.asOutParam()));
    // Until the service's control sub-service is there, a start finds no guest.
    Run run;
    for (int i = 0; i < 500; i++)
    {
        run = execute(pGuest, "/bin/echo", {"hello", "guest"});
        if (SUCCEEDED(run.hrc))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(S_OK, run.hrc) << run.text;
    EXPECT_EQ("hello guest\n", run.out);
    EXPECT_EQ(0u, run.uExit);
    EXPECT_EQ(ExecuteProcessStatus_TerminatedNormally, run.enmStatus);

    run = execute(pGuest, "/bin/cat", {}, 30000, "fed through its input\n");
    EXPECT_EQ("fed through its input\n", run.out);
    EXPECT_EQ(ExecuteProcessStatus_TerminatedNormally, run.enmStatus);

    run = execute(pGuest, "/bin/sh", {"-c", "exit 3"});
    EXPECT_EQ(3u, run.uExit);
    EXPECT_EQ(ExecuteProcessStatus_TerminatedNormally, run.enmStatus);

    run = execute(pGuest, "/bin/sleep", {"60"}, 500);
    EXPECT_EQ(ExecuteProcessStatus_TimedOutKilled, run.enmStatus) << run.text;

    // A copy lands in the guest with every byte. The guest is of the Windows kind (its kernel
    // is), so the host writes its path with backslashes: a bare name, in the guest's folder.
    fs::path const source = m_dir / "to-guest", target = fs::path(m_socket).parent_path() / "copy";
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 131 + 7);
    std::ofstream(source, std::ios::binary) << data;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pGuest->CopyToGuest(com::Bstr(source.c_str()).raw(), com::Bstr("copy").raw(),
                                        com::Bstr(m_user.c_str()).raw(), com::Bstr("s3cret").raw(), 0,
                                        pProgress.asOutParam()));
    std::string strText;
    EXPECT_EQ(S_OK, progressResult(pProgress, &strText)) << strText;
    std::ifstream in(target, std::ios::binary);
    std::string const copied{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(data.size(), copied.size());
    EXPECT_TRUE(data == copied) << "the copy's bytes differ";
}

TEST_F(GuestMachineTest, AResetStartsTheMachineAfresh)
{
    startMachine(true);
    ComPtr<IGuest> pGuest;
    ASSERT_EQ(S_OK, m_pConsole->get_Guest(pGuest.asOutParam()));
    auto const serviceActive = [&] {
        LONG64 ms = 0;
        AdditionsFacilityStatus enmStatus = AdditionsFacilityStatus_Unknown;
        pGuest->GetFacilityStatus(AdditionsFacilityType_QuilService, &ms, &enmStatus);
        return enmStatus == AdditionsFacilityStatus_Active;
    };
    for (int i = 0; i < 1000 && !serviceActive(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(serviceActive());
    ASSERT_EQ(0, tool({"guestproperty", "set", "/Test/BeforeReset", "kept"}).iExit);

    ASSERT_EQ(S_OK, m_pConsole->Reset());
    // The old machine went with the reset; the next tick boots a new one, whose tool reads
    // the host's properties and whose service reports itself again.
    guestprog::RunResult r;
    for (int i = 0; i < 1000 && (r = tool({"guestproperty", "get", "/Test/BeforeReset"})).iExit != 0; i++)
    {
        FakeGuestRunTicks(vm(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ("Value: kept\n", r.out) << r.err;
    for (int i = 0; i < 1000 && !serviceActive(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(serviceActive());
}

/** A guest program started through the API, its input open; its PID, 0 when it did not start
 *  (the guest service's control sub-service may not be there yet: tried for a while). */
ULONG startGuestProgram(IGuest *pGuest, const std::string &user, const char *pszProgram,
                        std::initializer_list<const char *> args, ComPtr<IProgress> *ppProgress)
{
    com::SafeArray<BSTR> argv(args.size());
    size_t iArg = 0;
    for (const char *psz : args)
        com::Bstr(psz).cloneTo(&argv[iArg++]);
    for (int i = 0; i < 500; i++)
    {
        ULONG uPid = 0;
        if (SUCCEEDED(pGuest->ExecuteProcess(com::Bstr(pszProgram).raw(), ExecuteProcessFlag_WaitForProcessStartOnly,
                                             argv.array(), nullptr, com::Bstr(user.c_str()).raw(),
                                             com::Bstr("s3cret").raw(), 60000, &uPid, ppProgress->asOutParam())))
            return uPid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

/** What one GetProcessOutput brings, "<failed>" when it failed. */
std::string guestOutput(IGuest *pGuest, ULONG uPid, ULONG cMsTimeout)
{
    com::SafeArray<BYTE> out;
    if (FAILED(pGuest->GetProcessOutput(uPid, 0, cMsTimeout, 65536, out.outParam())))
        return "<failed>";
    return std::string(reinterpret_cast<const char *>(out.raw()), out.size());
}

/** Reads the process's output onto *pBack until it holds what is expected, as a client reads;
 *  empty when it came whole and in order, else what went wrong. */
std::string readGuestOutputUntil(IGuest *pGuest, ULONG uPid, const std::string &expected, std::string *pBack)
{
    for (int cEmpty = 0; pBack->size() < expected.size() && cEmpty < 100;)
    {
        std::string const out = guestOutput(pGuest, uPid, 60000);
        if (out == "<failed>")
            return "GetProcessOutput failed after " + std::to_string(pBack->size()) + " bytes";
        cEmpty = out.empty() ? cEmpty + 1 : 0;
        *pBack += out;
    }
    if (pBack->size() == expected.size() && *pBack == expected)
        return {};
    return std::to_string(pBack->size()) + " bytes back of " + std::to_string(expected.size())
         + (pBack->size() == expected.size() ? ", out of their order" : "");
}

TEST_F(GuestMachineTest, OutputComesWholeAndInOrderWhileSeveralStreamsRun)
{
    // Three cats at once, each fed blocks of uneven sizes and read back as a client reads, and a
    // program that writes faster than it is read (its answers come full, and the console reads
    // ahead of its caller): each gets its own bytes, all of them, in the order they were written.
    allowGuestLogon();
    ASSERT_FALSE(HasFatalFailure());
    startMachine(true);
    ComPtr<IGuest> pGuest;
    ASSERT_EQ(S_OK, m_pConsole->get_Guest(pGuest.asOutParam()));
    constexpr int kcCats = 3;
    size_t const acbBlocks[] = {1048576, 200003, 65536, 1, 777777, 131072, 300001};
    std::string aResults[kcCats + 1];
    std::vector<std::thread> streams;
    streams.emplace_back([&] {
        std::string &result = aResults[kcCats];
        std::string expected;
        for (int i = 1; i <= 400000; i++)
            expected += std::to_string(i) + "\n";
        ComPtr<IProgress> pProgress;
        ULONG const uPid = startGuestProgram(pGuest, m_user, "/usr/bin/seq", {"1", "400000"}, &pProgress);
        if (!uPid)
        {
            result = "did not start";
            return;
        }
        std::string back;
        result = readGuestOutputUntil(pGuest, uPid, expected, &back);
        if (result.empty())
            result = SUCCEEDED(progressResult(pProgress)) ? "ok" : "the process did not end well";
    });
    for (int iStream = 0; iStream < kcCats; iStream++)
        streams.emplace_back([&, iStream] {
            std::string &result = aResults[iStream];
            ComPtr<IProgress> pProgress;
            ULONG const uPid = startGuestProgram(pGuest, m_user, "/bin/cat", {}, &pProgress);
            if (!uPid)
            {
                result = "did not start";
                return;
            }
            std::string sent, back;
            for (size_t iBlock = 0; iBlock < std::size(acbBlocks); iBlock++)
            {
                std::string block(acbBlocks[iBlock], '\0');
                for (size_t off = 0; off < block.size(); off++)
                    block[off] = char((off * 7 + iBlock * 31 + size_t(iStream) * 101) % 251);
                com::SafeArray<BYTE> data(block.size());
                std::memcpy(data.raw(), block.data(), block.size());
                ULONG cbWritten = 0;
                ULONG const fFlags = iBlock + 1 == std::size(acbBlocks) ? ProcessInputFlag_EndOfFile : 0;
                if (FAILED(pGuest->SetProcessInput(uPid, fFlags, 60000, data.array(), &cbWritten))
                    || cbWritten != block.size())
                {
                    result = "input block " + std::to_string(iBlock) + " was not taken";
                    return;
                }
                sent += block;
                if (std::string const error = readGuestOutputUntil(pGuest, uPid, sent, &back); !error.empty())
                {
                    result = "after block " + std::to_string(iBlock) + ": " + error;
                    return;
                }
            }
            LONG lResult = E_FAIL;
            if (FAILED(pProgress->WaitForCompletion(60000)) || FAILED(pProgress->get_ResultCode(&lResult))
                || FAILED(lResult))
            {
                result = "the process did not end well";
                return;
            }
            result = "ok";
        });
    for (std::thread &stream : streams)
        stream.join();
    for (int iStream = 0; iStream <= kcCats; iStream++)
        EXPECT_EQ("ok", aResults[iStream]) << "stream " << iStream;
}

TEST_F(GuestMachineTest, OutputThatComesAfterAReadTimedOutGoesToTheNextRead)
{
    // A read that ends with its time-out gets nothing; the bytes that answer its request later
    // are not lost: the next read brings them.
    allowGuestLogon();
    ASSERT_FALSE(HasFatalFailure());
    startMachine(true);
    ComPtr<IGuest> pGuest;
    ASSERT_EQ(S_OK, m_pConsole->get_Guest(pGuest.asOutParam()));
    ComPtr<IProgress> pProgress;
    ULONG const uPid = startGuestProgram(pGuest, m_user, "/bin/cat", {}, &pProgress);
    ASSERT_NE(0u, uPid);
    EXPECT_EQ("", guestOutput(pGuest, uPid, 300));
    std::string const line = "late but whole\n";
    com::SafeArray<BYTE> data(line.size());
    std::memcpy(data.raw(), line.data(), line.size());
    ULONG cbWritten = 0;
    ASSERT_EQ(S_OK, pGuest->SetProcessInput(uPid, 0, 60000, data.array(), &cbWritten));
    std::string back;
    for (int i = 0; i < 3 && back.size() < line.size(); i++)
        back += guestOutput(pGuest, uPid, 10000);
    EXPECT_EQ(line, back);
    com::SafeArray<BYTE> none;
    ASSERT_EQ(S_OK, pGuest->SetProcessInput(uPid, ProcessInputFlag_EndOfFile, 60000, none.array(), &cbWritten));
    EXPECT_EQ(S_OK, progressResult(pProgress));
}

// The display driver draws through the display engine: its updates reach the host through the
// screen's ring and the link.
TEST_F(GuestMachineTest, TheGuestsDisplayDriverDrawsWhatTheConsolesDisplayShows)
{
    startMachine(false, QUIL_VIDEO_IMAGE, QUIL_DISP_IMAGE);
    expectTheGuestsDrawingOnTheDisplay();
}

// Without a display driver the miniport's mapped frame buffer is drawn in and reported.
TEST_F(GuestMachineTest, TheMiniportsFrameBufferIsWhatTheConsolesDisplayShows)
{
    startMachine(false, QUIL_VIDEO_IMAGE);
    expectTheGuestsDrawingOnTheDisplay();
}

// The display-driver model's miniport on the display kernel's stand-in: the machine's desktop
// presents its fills through it, and the mode is a primary it committed.
TEST_F(GuestMachineTest, TheDisplayDriverModelsPrimaryIsWhatTheConsolesDisplayShows)
{
    startMachine(false, QUIL_WDDM_IMAGE);
    expectTheGuestsDrawingOnTheDisplay();
    guestprog::RunResult r = machineVerb({"adapter-modes"});
    EXPECT_EQ(0, r.iExit);
    EXPECT_NE(std::string::npos, r.out.find("800x600x32\n")) << r.out;

    // The 12 MB of video memory hold one mode's primary and shadow, not two: each change gives
    // the old ones up first, and their room is the next mode's. A mode with no room at all
    // leaves the mode as it was.
    for (int i = 0; i < 3; i++)
        for (const char *pszWidth : {"640", "800"})
        {
            std::string const height = pszWidth[0] == '6' ? "480" : "600";
            r = machineVerb({"adapter-set-mode", pszWidth, height, "32"});
            ASSERT_EQ(0, r.iExit) << pszWidth << ": " << r.out;
        }
    r = machineVerb({"adapter-set-mode", "1024", "768", "32"});
    EXPECT_EQ(1, r.iExit);
    EXPECT_EQ("the video memory has no room for a primary at 1024x768x32\n", r.out);
    EXPECT_EQ("\\\\.\\DISPLAY1 5 0 0 800 600 32\n", machineVerb({"display-list"}).out);
    ASSERT_EQ(0, machineVerb({"adapter-fill", "0", "0", "800", "600", "00123456"}).iExit);
    ComPtr<IDisplay> pDisplay;
    ASSERT_EQ(S_OK, m_pConsole->get_Display(pDisplay.asOutParam()));
    com::SafeArray<BYTE> rgba;
    bool fShown = false;
    for (int i = 0; i < 500 && !fShown; i++)
    {
        FakeGuestRunTicks(vm(), 1);
        ASSERT_EQ(S_OK, pDisplay->TakeScreenShotToArray(0, 800, 600, rgba.outParam()));
        fShown = rgba.size() == size_t(800) * 600 * 4 && rgba[0] == 0x12 && rgba[rgba.size() - 4] == 0x12;
        if (!fShown)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fShown) << "the restored mode shows what the guest drew";
}

/** The state letter of the process whose command line names the socket ('\0': none). */
char machineState(const std::string &socket)
{
    fs::path const entry = machineprocess::find(socket);
    if (entry.empty())
        return '\0';
    std::string const line = machineprocess::readProcFile(entry / "stat");
    size_t const off = line.rfind(") ");
    return off == std::string::npos || off + 2 >= line.size() ? '?' : line[off + 2];
}

TEST_F(GuestMachineTest, APausedVMsMachineStopsWithIt)
{
    ComPtr<TestFramebuffer> pFb = makeDouble<TestFramebuffer>();
    startMachine(false, QUIL_MOUSE_IMAGE, {}, pFb);
    ComPtr<IKeyboard> pKeyboard;
    ComPtr<IMouse> pMouse;
    ASSERT_EQ(S_OK, m_pConsole->get_Keyboard(pKeyboard.asOutParam()));
    ASSERT_EQ(S_OK, m_pConsole->get_Mouse(pMouse.asOutParam()));
    BOOL fAbs = FALSE;
    for (int i = 0; i < 500 && SUCCEEDED(pMouse->get_AbsoluteSupported(&fAbs)) && !fAbs; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fAbs);
    ASSERT_NE('\0', machineState(m_socket));
    ASSERT_EQ(S_OK, m_pConsole->Pause());
    char ch = '\0';
    for (int i = 0; i < 500 && (ch = machineState(m_socket)) != 'T'; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ('T', ch);
    // Input for the stopped machine, more than its link holds: the keys are not taken (a paused
    // machine's controller takes nothing), and of the pointer's positions the last one waits.
    com::SafeArray<LONG> codes(40000);
    for (size_t i = 0; i < codes.size(); i++)
        codes[i] = i % 2 ? 0x9e : 0x1e;
    ULONG cStored = 0;
    EXPECT_EQ(S_OK, pKeyboard->PutScancodes(codes.array(), &cStored));
    for (LONG i = 3000; i >= 0; i--)
        EXPECT_EQ(S_OK, pMouse->PutMouseEventAbsolute(201 + i % 300, 151 + i % 300, 0, 0, 0));
    ASSERT_EQ(S_OK, m_pConsole->Resume());
    for (int i = 0; i < 500 && (ch = machineState(m_socket)) == 'T'; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE('T', ch);
    EXPECT_EQ(0, tool({"guestproperty", "set", "/Test/AfterPause", "1"}).iExit);
    std::string text;
    for (int i = 0; i < 500; i++)
    {
        text = guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"host", "--socket", m_hostSocket, "input"}, {}).out;
        if (text.find("record absolute 16383 16383 buttons 0\n") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(std::string::npos, text.find("record absolute 16383 16383 buttons 0\n")) << text;
    EXPECT_EQ(0u, text.find("keys 0:\n")) << text;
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

TEST_F(GuestMachineTest, AMachineKilledUnderTheVMIsLoggedAndTheVMRunsOn)
{
    startMachine(false);
    fs::path const entry = machineprocess::find(m_socket);
    ASSERT_FALSE(entry.empty());
    ASSERT_EQ(0, ::kill(pid_t(std::stoi(entry.filename().string())), SIGKILL));
    std::string log;
    for (int i = 0; i < 500 && (log = releaseLog()).find("FakeGuest: the guest machine ended its link") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(std::string::npos, log.find("FakeGuest: the guest machine ended its link")) << log;
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(S_OK, m_pConsole->get_State(&enmState));
    EXPECT_EQ(MachineState_Running, enmState);
}

/** The signals a process blocks, from its /proc entry's status (its main thread's). */
uint64_t blockedSignals(const fs::path &entry)
{
    std::string const status = machineprocess::readProcFile(entry / "status");
    size_t const off = status.find("SigBlk:");
    return off == std::string::npos ? ~uint64_t(0) : std::strtoull(status.c_str() + off + 7, nullptr, 16);
}

/** The signals a process keeps blocked: making a thread blocks every signal of the making one for
 *  a moment, so a signal counts as kept blocked only when no look within two seconds finds it
 *  unblocked. */
uint64_t keptBlockedSignals(const fs::path &entry, uint64_t fSignals)
{
    uint64_t fBlocked = fSignals;
    for (int i = 0; i < 200 && (fBlocked &= blockedSignals(entry)) == fSignals; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fBlocked;
}

TEST_F(GuestMachineTest, TheMachineAndItsProgramsTakeNoBlockedSignalFromTheVM)
{
    // The VM process blocks SIGTERM (its front end waits for it on a thread of its own); a
    // machine or guest program that kept the mask would never stop on one.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &term, &old));
    startMachine(true);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    fs::path const entry = machineprocess::find(m_socket);
    ASSERT_FALSE(entry.empty());
    uint64_t const fTerm = uint64_t(1) << (SIGTERM - 1);
    EXPECT_EQ(0u, keptBlockedSignals(entry, fTerm)) << "the machine";
    // Its guest service, once started.
    std::string children;
    for (int i = 0; i < 500 && children.empty(); i++)
    {
        for (auto const &task : fs::directory_iterator(entry / "task", fs::directory_options::skip_permission_denied))
            children += machineprocess::readProcFile(task.path() / "children");
        if (children.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(children.empty());
    pid_t const pidProgram = pid_t(std::stoi(children));
    EXPECT_EQ(0u, keptBlockedSignals(fs::path("/proc") / std::to_string(pidProgram), fTerm)) << "the guest service";
}

/** Waits for a child of ours to end; false when it is still there after the deadline. */
bool reaped(pid_t pid, int cSecs)
{
    for (int i = 0; i < cSecs * 100; i++)
    {
        int iStatus = 0;
        pid_t const r = waitpid(pid, &iStatus, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD && kill(pid, 0) != 0))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(GuestMachineLinkTest, AKilledVMLeavesNoMachineAndNoGuestProgramRunning)
{
    // Orphans of this test become its children, so it can see them end.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    char szFolder[] = "/tmp/guest-machine-kill-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szFolder));
    std::string const folder = szFolder, socket = folder + "/machine", pidFile = folder + "/guest.pid";
    std::string const script = folder + "/guest-program";
    std::ofstream(script) << "#!/bin/sh\necho $$ > " << pidFile << "\nexec sleep 600\n";
    chmod(script.c_str(), 0700);

    // A stand-in VM process: the machine on its link, as the monitor starts it.
    int afdPid[2];
    ASSERT_EQ(0, pipe(afdPid));
    pid_t const vm = fork();
    if (vm == 0)
    {
        int afd[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
            _exit(1);
        pid_t const machine = fork();
        if (machine == 0)
        {
            // Its end of the link alone crosses, as descriptor 3.
            if (afd[1] == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(afd[1], 3) < 0)
                _exit(127);
            execl(QUIL_GUEST_MACHINE_PROGRAM, QUIL_GUEST_MACHINE_PROGRAM, "serve", "--socket", socket.c_str(),
                  "--host-link", "3", "--start", script.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (write(afdPid[1], &machine, sizeof(machine)) != sizeof(machine))
            _exit(1);
        for (;;)
            pause();
    }
    close(afdPid[1]);
    pid_t machine = -1;
    ASSERT_EQ(ssize_t(sizeof(machine)), read(afdPid[0], &machine, sizeof(machine)));
    close(afdPid[0]);
    pid_t guest = -1;
    for (int i = 0; i < 2000 && guest <= 0; i++)
    {
        std::ifstream(pidFile) >> guest;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(guest, 0) << "the machine did not start its guest program";
    EXPECT_TRUE(fs::exists(socket));

    kill(vm, SIGKILL);
    EXPECT_TRUE(reaped(vm, 10));
    bool const fMachineReaped = reaped(machine, 30);
    EXPECT_TRUE(fMachineReaped) << "the machine outlived its VM";
    bool const fGuestReaped = reaped(guest, 30);
    EXPECT_TRUE(fGuestReaped) << "the guest program outlived its machine";
    EXPECT_FALSE(fs::exists(socket));
    // Whatever stayed goes with the test; the id of one reaped may be another process's already.
    for (auto [pid, fReaped] : {std::pair(machine, fMachineReaped), std::pair(guest, fGuestReaped)})
        if (!fReaped)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    fs::remove_all(folder);
}

// Guest programs name files in UTF-8, which the machine's kernel takes as its own characters; a
// folder is not read as a file.
TEST_F(GuestMachineTest, AGuestProgramsPathsAreUTF8AndAFolderIsNoFile)
{
    startMachine(false, QUIL_SF_IMAGE);
    fs::path const share = m_dir / "docs";
    fs::create_directories(share / "sub");
    ASSERT_EQ(S_OK, m_pConsole->CreateSharedFolder(com::Bstr("docs").raw(), com::Bstr(share.c_str()).raw(), TRUE,
                                                   FALSE));
    guestprog::RunResult r = guestWrite("\\\\quilsvr\\docs\\n\u00e9e \u20ac.txt", "accented");
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_EQ("accented", guestprog::ReadWhole((share / "n\u00e9e \u20ac.txt").string()));
    r = guestRead("\\\\quilsvr\\docs\\n\u00e9e \u20ac.txt");
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_EQ("accented", r.out);

    r = guestRead("\\\\quilsvr\\docs\\sub");
    EXPECT_NE(0, r.iExit);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("cannot read")) << r.err;
}

/** A socket at path that takes connections and never answers them. */
struct SilentMachine
{
    explicit SilentMachine(const std::string &path) : fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
        EXPECT_EQ(0, listen(fd, 4));
    }
    ~SilentMachine() { close(fd); }
    int fd;
};

TEST(GuestMachineLinkTest, AHostVerbGivesUpOnAMachineThatDoesNotAnswer)
{
    char szFolder[] = "/tmp/guest-machine-silent-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szFolder));
    std::string const socket = std::string(szFolder) + "/machine";
    {
        SilentMachine const machine(socket);
        guestprog::RunResult const r = guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"host", "--socket", socket, "input"});
        EXPECT_EQ(1, r.iExit);
        EXPECT_NE(std::string::npos, r.err.find("did not answer within")) << r.err;
    }
    fs::remove_all(szFolder);
}

TEST_F(GuestMachineTest, AFolderSharedWithTheRunningMachineIsReadAndWrittenThroughTheGuestsRedirector)
{
    startMachine(false, QUIL_SF_IMAGE);
    fs::path const share = m_dir / "docs";
    fs::create_directories(share);
    std::string const bytes("host bytes\0\x01\xff\r\n", 15);
    std::ofstream(share / "hello.bin", std::ios::binary) << bytes;

    // Not shared yet: the redirector finds no such share on the host.
    guestprog::RunResult r = guestRead("\\\\quilsvr\\docs\\hello.bin");
    EXPECT_NE(0, r.iExit) << r.out;

    ASSERT_EQ(S_OK, m_pConsole->CreateSharedFolder(com::Bstr("docs").raw(), com::Bstr(share.c_str()).raw(), TRUE,
                                                   FALSE));
    r = guestRead("\\\\quilsvr\\docs\\hello.bin");
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_EQ(bytes, r.out);

    // A file the host writes later, below a folder, and one larger than a single read.
    fs::create_directories(share / "sub");
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i * 7 + i / 251);
    std::ofstream(share / "sub" / "big.bin", std::ios::binary) << big;
    r = guestRead("\\\\QUILSVR\\docs\\sub\\big.bin");
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_TRUE(r.out == big) << r.out.size() << " bytes";

    r = guestRead("\\\\quilsvr\\docs\\missing.txt");
    EXPECT_NE(0, r.iExit);
    EXPECT_NE(std::string::npos, r.err.find("error 2")) << r.err;

    // The reverse: what the guest writes to the share, the host reads with the same bytes; a
    // second write replaces the file rather than leaving the first's tail.
    std::string const guestBytes = big.substr(1000, 70000) + std::string("\0tail", 5);
    r = guestWrite("\\\\quilsvr\\docs\\sub\\from-guest.bin", guestBytes);
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_TRUE(guestprog::ReadWhole((share / "sub" / "from-guest.bin").string()) == guestBytes);
    r = guestWrite("\\\\quilsvr\\docs\\sub\\from-guest.bin", "short");
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_EQ("short", guestprog::ReadWhole((share / "sub" / "from-guest.bin").string()));
    r = guestWrite("\\\\quilsvr\\docs\\no-such-folder\\x.bin", "x");
    EXPECT_NE(0, r.iExit);
    EXPECT_FALSE(fs::exists(share / "no-such-folder"));

    // Removed from the running machine: the guest no longer reaches it.
    ASSERT_EQ(S_OK, m_pConsole->RemoveSharedFolder(com::Bstr("docs").raw()));
    r = guestRead("\\\\quilsvr\\docs\\hello.bin");
    EXPECT_NE(0, r.iExit) << r.out;
}

} // namespace

TEST_F(GuestMachineTest, TheVMsKeyboardAndMouseReachTheGuestsPS2PortAndMouseFilter)
{
    ComPtr<TestFramebuffer> pFb = makeDouble<TestFramebuffer>();   // the guest's 800x600 screen
    startMachine(false, QUIL_MOUSE_IMAGE, {}, pFb);
    ComPtr<IKeyboard> pKeyboard;
    ComPtr<IMouse> pMouse;
    ASSERT_EQ(S_OK, m_pConsole->get_Keyboard(pKeyboard.asOutParam()));
    ASSERT_EQ(S_OK, m_pConsole->get_Mouse(pMouse.asOutParam()));
    auto const input = [&] {
        return guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"host", "--socket", m_hostSocket, "input"}, {}).out;
    };
    /** Polls the machine's "input" verb until its text holds the line. */
    auto const waitFor = [&](const std::string &line) {
        std::string text;
        for (int i = 0; i < 500 && (text = input()).find(line + "\n") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(std::string::npos, text.find(line + "\n")) << text;
        return text;
    };

    // The guest's mouse filter announced the absolute pointer as the mouse started.
    BOOL fAbs = FALSE;
    for (int i = 0; i < 500 && !fAbs; i++)
    {
        ASSERT_EQ(S_OK, pMouse->get_AbsoluteSupported(&fAbs));
        if (!fAbs)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fAbs);

    // Scan codes reach the port's keyboard side as they were sent (an extended key too).
    com::SafeArray<LONG> codes(4);
    LONG const aCodes[] = {0x1e, 0x9e, 0xe0, 0x48};
    for (size_t i = 0; i < 4; i++)
        codes[i] = aCodes[i];
    ULONG cStored = 0;
    ASSERT_EQ(S_OK, pKeyboard->PutScancodes(codes.array(), &cStored));
    EXPECT_EQ(4u, cStored);
    waitFor("keys 4: 1e 9e e0 48");

    // Relative movement while the host does not want positions: the PS/2 packets pass as they
    // came, in screen directions; one longer than a packet holds arrives as several.
    ASSERT_EQ(S_OK, pMouse->PutMouseEvent(5, 3, 0, 0, 0));
    waitFor("record relative 5 3 buttons 0");
    ASSERT_EQ(S_OK, pMouse->PutMouseEvent(-300, -2, 0, 0, 0));
    waitFor("record relative -255 -2 buttons 0");
    waitFor("record relative -45 0 buttons 0");

    // Positions: the filter hands the host's on (the 800x600 screen's centre is mid-range), and
    // a click lands where the pointer is.
    ASSERT_EQ(S_OK, pMouse->PutMouseEventAbsolute(401, 301, 0, 0, 0));
    waitFor("record absolute 32767 32767 buttons 0");
    ASSERT_EQ(S_OK, pMouse->PutMouseEventAbsolute(201, 151, 0, 0, MouseButtonState_LeftButton));
    ASSERT_EQ(S_OK, pMouse->PutMouseEventAbsolute(201, 151, 0, 0, 0));
    waitFor("press absolute 16383 16383 buttons 0x1");
    waitFor("record absolute 16383 16383 buttons 0x2");
}

namespace {

/** The host's folders marked for automatic mounting get drive letters when a user's tray starts
 *  in the guest, and the guest reaches them through the letters. */
TEST_F(GuestMachineTest, AnAutoMountedShareGetsADriveLetterWhenTheGuestsTrayStarts)
{
    startMachine(true, QUIL_SF_IMAGE);
    std::string const env = "QUIL_GUEST_MACHINE=" + m_socket;
    fs::path const docs = m_dir / "docs", manual = m_dir / "manual";
    fs::create_directories(docs);
    fs::create_directories(manual);
    std::string const bytes("through the letter\0\0\0", 21);   // a zero tail crosses too
    std::ofstream(docs / "hello.bin", std::ios::binary) << bytes;
    ASSERT_EQ(S_OK, m_pConsole->CreateSharedFolder(com::Bstr("manual").raw(), com::Bstr(manual.c_str()).raw(), TRUE,
                                                   FALSE));
    ASSERT_EQ(S_OK, m_pConsole->CreateSharedFolder(com::Bstr("docs").raw(), com::Bstr(docs.c_str()).raw(), TRUE,
                                                   TRUE));

    // The guest's system lists its own network provider; the guest's installation adds the
    // shared folders' one after it and names it; then a user logs on.
    auto const install = [&](std::string const &program, std::vector<std::string> const &args) {
        guestprog::RunResult const run = guestprog::RunProgram(program, args, {env});
        EXPECT_EQ(0, run.iExit) << run.out << run.err;
    };
    install(QUIL_GUEST_MACHINE_PROGRAM, {"guest-reg-set", "System\\CurrentControlSet\\Control\\NetworkProvider\\Order",
                                         "ProviderOrder", "LanmanWorkstation"});
    install(QUIL_DRVINST_PROGRAM, {"netprovider", "add", "QuilMRXNP", "1"});
    install(QUIL_GUEST_MACHINE_PROGRAM, {"guest-reg-set", "System\\CurrentControlSet\\Services\\QuilMRXNP\\NetworkProvider",
                                         "Name", "Quillstone Shared Folders"});
    ASSERT_FALSE(HasFailure());
    guestprog::RunResult r;
    fs::path const session = m_dir / "session";
    fs::create_directories(session);
    chmod(session.c_str(), 0700);
    pid_t const tray = fork();
    if (tray == 0)
    {
        setenv("QUIL_GUEST_MACHINE", m_socket.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
        setenv("QUIL_GUEST_LIBRARY_DIR", QUIL_MRXNP_DIR, 1);
        execl(QUIL_QUILTRAY_PROGRAM, QUIL_QUILTRAY_PROGRAM, static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(tray, 0);
    struct TrayEnd
    {
        pid_t pid;
        ~TrayEnd()
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } const trayEnd{tray};

    // The guest lists the share on the first free letter; the share not marked has none.
    std::string drives;
    for (int i = 0; i < 1000 && drives.find("D:") == std::string::npos; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        drives = guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"guest-drives"}, {env}).out;
    }
    EXPECT_EQ("D: \\Device\\QuilMiniRdr\\;D:\\quilsrv\\docs\n", drives)
        << "the guest's log:\n" << guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"host", "--socket", m_hostSocket, "log"}).out;

    r = guestRead("D:\\hello.bin");
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_EQ(bytes, r.out);
    std::string const guestBytes(70000, '\x5a');
    r = guestWrite("d:\\from-guest.bin", guestBytes);
    EXPECT_EQ(0, r.iExit) << r.err;
    EXPECT_TRUE(guestprog::ReadWhole((docs / "from-guest.bin").string()) == guestBytes);

    // Removed from the running machine: the letter leads nowhere any more.
    ASSERT_EQ(S_OK, m_pConsole->RemoveSharedFolder(com::Bstr("docs").raw()));
    r = guestRead("D:\\hello.bin");
    EXPECT_NE(0, r.iExit) << r.out;
}

} // namespace

namespace {

/** A guest program of the machine that shows one top-level window until it is ended. */
class GuestWindowProgram
{
public:
    GuestWindowProgram(const std::string &socket, const std::string &title, const std::string &rect)
    {
        int afd[2];
        if (pipe2(afd, O_CLOEXEC) != 0)
            return;
        // Everything the child needs is made before the fork (the test's process has threads).
        std::vector<std::string> env{"QUIL_GUEST_MACHINE=" + socket};
        for (char **ppsz = environ; *ppsz; ppsz++)
            if (std::strncmp(*ppsz, "QUIL_GUEST_MACHINE=", 19) != 0)
                env.emplace_back(*ppsz);
        std::vector<char *> envp;
        for (std::string &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = QUIL_TRAY_PROBE_PROGRAM, verb = "window", titleArg = title, rectArg = rect;
        char *const argv[] = {program.data(), verb.data(), titleArg.data(), rectArg.data(), nullptr};
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(afd[1], 1);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        close(afd[1]);
        // Shown once it says so (or never, when it ended).
        char ach[16] = {};
        m_fShown = m_pid > 0 && read(afd[0], ach, sizeof(ach) - 1) > 0 && std::strcmp(ach, "shown\n") == 0;
        close(afd[0]);
    }
    ~GuestWindowProgram() { end(); }
    bool shown() const { return m_fShown; }
    void end()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_fShown = false;
};

/** Seamless mode on and off through the tray, and the visible region the tray makes of the
 *  machine's other programs' windows reaching the front end (through the older model's display
 *  driver, or the display-driver model's miniport). */
/** The host's requests to the guest's integration software, with the guest's tray on the
 *  machine's video drivers. */
class GuestMachineHostRequestsTest : public GuestMachineTest
{
protected:
    /** With the older model's miniport and display driver, or the display-driver model's
     *  miniport (fDriverModel). */
    void startWithTray(IFramebuffer *pFramebuffer, bool fDriverModel = false)
    {
        if (fDriverModel)
            m_record.settings.cMbVRam = 64;   // the old mode's primary and shadow beside the new one's
        startMachine(false, fDriverModel ? QUIL_WDDM_IMAGE : QUIL_VIDEO_IMAGE, fDriverModel ? "" : QUIL_DISP_IMAGE,
                     pFramebuffer, QUIL_QUILTRAY_PROGRAM);
        if (HasFatalFailure())
            return;
        // The tray's display worker waits for requests once it reported the graphics capability.
        ASSERT_TRUE(waitForRequest("56 0400000000000000")) << m_requests;
    }

    /** Polls the machine's requests until one begins with the text (all seen kept). */
    bool waitForRequest(const std::string &prefix)
    {
        for (int i = 0; i < 1500; i++)
        {
            m_requests += machineVerb({"requests"}).out;
            if (m_requests.find("\n" + prefix) != std::string::npos || m_requests.rfind(prefix, 0) == 0)
                return true;
            FakeGuestRunTicks(vm(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /** Mode hints through the tray and the video drivers: the guest's mode, the front end's
     *  framebuffer and what the guest draws at the new mode. */
    void expectModeHintsFollowed(bool fDriverModel)
    {
        ComPtr<TestFramebuffer> pFb = makeDouble<TestFramebuffer>();
        startWithTray(pFb, fDriverModel);
        ASSERT_FALSE(HasFatalFailure());
        // The adapter is the machine's display, at no mode yet.
        EXPECT_EQ("\\\\.\\DISPLAY1 5 0 0 0 0 32\n", machineVerb({"display-list"}).out);

        ComPtr<IDisplay> pDisplay;
        ASSERT_EQ(S_OK, m_pConsole->get_Display(pDisplay.asOutParam()));
        // A standard mode, one the host's hint alone makes (not in the drivers' list), and back.
        for (auto const &[cx, cy] : {std::pair<ULONG, ULONG>{1024, 768}, {1368, 776}, {640, 480}})
        {
            SCOPED_TRACE(std::to_string(cx) + "x" + std::to_string(cy));
            ASSERT_EQ(S_OK, pDisplay->SetVideoModeHint(cx, cy, 32, 0));
            // The host sees the adapter's new mode before the guest's display list records it:
            // both are waited for.
            std::string const strListed = "\\\\.\\DISPLAY1 5 0 0 " + std::to_string(cx) + " " + std::to_string(cy) + " 32\n";
            ULONG cxNow = 0, cyNow = 0, cBits = 0, cxFb = 0, cyFb = 0;
            std::string strList;
            for (int i = 0; i < 1500; i++)
            {
                pDisplay->GetScreenResolution(0, &cxNow, &cyNow, &cBits);
                pFb->get_Width(&cxFb);
                pFb->get_Height(&cyFb);
                if (cxNow == cx && cyNow == cy && cxFb == cx && cyFb == cy
                    && (strList = machineVerb({"display-list"}).out) == strListed)
                    break;
                FakeGuestRunTicks(vm(), 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(cx, cxNow);
            EXPECT_EQ(cy, cyNow);
            EXPECT_EQ(32u, cBits);
            EXPECT_EQ(cx, cxFb) << "the front end's framebuffer takes the guest's new mode";
            EXPECT_EQ(cy, cyFb);
            EXPECT_EQ(strListed, strList);
        }
        // What the guest draws at the new mode is what the display shows.
        ASSERT_EQ(0, machineVerb({"adapter-fill", "600", "440", "640", "480", "00ff0000"}).iExit);
        for (int i = 0; i < 500 && pFb->pixel(639, 479) != 0x00FF0000u; i++)
        {
            FakeGuestRunTicks(vm(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(0x00FF0000u, pFb->pixel(639, 479));
    }

    /** The region the front end was last given, once it is the one wanted (the log kept). */
    bool waitForRegion(TestFramebuffer *pFb, const std::string &region, std::vector<std::string> *pLog)
    {
        for (int i = 0; i < 1000; i++)
        {
            for (std::string &line : pFb->take())
                if (line.rfind("region ", 0) == 0)
                    pLog->push_back(std::move(line));
            if (!pLog->empty() && pLog->back() == region)
                return true;
            FakeGuestRunTicks(vm(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void expectSeamless(TestFramebuffer *pFb)
    {
        ComPtr<IDisplay> pDisplay;
        ASSERT_EQ(S_OK, m_pConsole->get_Display(pDisplay.asOutParam()));
        ASSERT_EQ(S_OK, pDisplay->SetVideoModeHint(800, 600, 32, 0));
        ULONG cxFb = 0;
        for (int i = 0; i < 1500 && (pFb->get_Width(&cxFb), cxFb != 800 || machineVerb({"display-list"}).out.find(" 800 600 ") == std::string::npos); i++)
        {
            FakeGuestRunTicks(vm(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A program of the machine shows a window before seamless mode begins.
        GuestWindowProgram editor(m_socket, "Editor", "100,100,400,300");
        ASSERT_TRUE(editor.shown());
        pFb->take();

        // On: the tray fetches the request (acknowledging its event) and reports the region of
        // the other program's window through the display driver to the front end.
        m_requests.clear();
        ASSERT_EQ(S_OK, pDisplay->SetSeamlessMode(TRUE));
        EXPECT_TRUE(waitForRequest("73 ")) << m_requests;
        std::vector<std::string> log;
        EXPECT_TRUE(waitForRegion(pFb, "region 100,100,400,300", &log)) << ::testing::PrintToString(log);

        // Another program's window while it is on, and the first one's end: each a new region.
        {
            GuestWindowProgram viewer(m_socket, "Viewer", "500,350,700,500");
            ASSERT_TRUE(viewer.shown());
            EXPECT_TRUE(waitForRegion(pFb, "region 100,100,400,300 500,350,700,500", &log))
                << ::testing::PrintToString(log);
            editor.end();
            EXPECT_TRUE(waitForRegion(pFb, "region 500,350,700,500", &log)) << ::testing::PrintToString(log);
        }

        m_requests.clear();
        ASSERT_EQ(S_OK, pDisplay->SetSeamlessMode(FALSE));
        EXPECT_TRUE(waitForRequest("73 ")) << m_requests;
    }

    std::string m_requests;
};

TEST_F(GuestMachineHostRequestsTest, AModeHintChangesTheGuestsModeThroughItsTrayAndVideoDrivers)
{
    expectModeHintsFollowed(false);
}

TEST_F(GuestMachineHostRequestsTest, AModeHintChangesTheModeOfTheDisplayDriverModelsMiniport)
{
    expectModeHintsFollowed(true);
}

TEST_F(GuestMachineHostRequestsTest, SeamlessModeGivesTheFrontEndTheRegionOfTheGuestProgramsWindows)
{
    ComPtr<TestFramebuffer> pFb = makeDouble<TestFramebuffer>();
    startWithTray(pFb);
    ASSERT_FALSE(HasFatalFailure());
    expectSeamless(pFb);
}

TEST_F(GuestMachineHostRequestsTest, SeamlessModeRegionReachesTheFrontEndThroughTheDisplayDriverModelsMiniport)
{
    ComPtr<TestFramebuffer> pFb = makeDouble<TestFramebuffer>();
    startWithTray(pFb, true);
    ASSERT_FALSE(HasFatalFailure());
    expectSeamless(pFb);
}

TEST_F(GuestMachineHostRequestsTest, LogonCredentialsReachTheGuestsPollOnceAndTheRemoteSessionItsTray)
{
    startMachine(false, "none", {}, nullptr, QUIL_QUILTRAY_PROGRAM);
    ASSERT_FALSE(HasFatalFailure());
    std::string const env = "QUIL_GUEST_MACHINE=" + m_socket;
    static constexpr char s_szPassword[] = "S3cret-Of-The-Host";
    auto const poll = [&] {
        return guestprog::RunProgram(QUIL_TRAY_PROBE_PROGRAM, {"credentials"},
                                     {env, std::string("QUIL_PROBE_PASSWORD=") + s_szPassword});
    };
    EXPECT_EQ("waiting no\n", poll().out);

    ComPtr<IGuest> pGuest;
    ASSERT_EQ(S_OK, m_pConsole->get_Guest(pGuest.asOutParam()));
    // A text the guest's field cannot hold whole is refused with the limit, and nothing reaches
    // the poll: 128 ASCII bytes, 300, and 64 two-byte characters (a cut would split one).
    std::string aeacute;
    for (int i = 0; i < 64; i++)
        aeacute += "\xc3\xa9";
    struct Long
    {
        std::string user, password, domain;
        const char *pszText;
    } const aLong[] = {
        {std::string(128, 'u'), "pw", "", "The user name is too long for the guest (128 bytes, the limit is 127)"},
        {std::string(300, 'u'), "pw", "", "The user name is too long for the guest (300 bytes, the limit is 127)"},
        {aeacute, "pw", "", "The user name is too long for the guest (128 bytes, the limit is 127)"},
        {"bob", aeacute + aeacute, "", "The password is too long for the guest (256 bytes, the limit is 127)"},
        {"bob", "pw", std::string(200, 'd'), "The domain is too long for the guest (200 bytes, the limit is 127)"},
    };
    for (Long const &l : aLong)
    {
        EXPECT_EQ(E_INVALIDARG, pGuest->SetCredentials(com::Bstr(l.user.c_str()).raw(), com::Bstr(l.password.c_str()).raw(),
                                                       com::Bstr(l.domain.c_str()).raw(), TRUE));
        EXPECT_EQ(l.pszText, lastErrorText());
    }
    // 127 bytes fit.
    std::string const user127 = aeacute.substr(0, 126) + "x";
    EXPECT_EQ(S_OK, pGuest->SetCredentials(com::Bstr(user127.c_str()).raw(), com::Bstr(s_szPassword).raw(),
                                           com::Bstr("").raw(), TRUE));
    guestprog::RunResult r;
    for (int i = 0; i < 500 && (r = poll()).out == "waiting no\n"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ("waiting yes\nuser " + user127 + " domain  password 18 bytes, as given\nwaiting after no\n", r.out) << r.err;

    // Not for a local logon: not the guest's logon's to take.
    ASSERT_EQ(S_OK, pGuest->SetCredentials(com::Bstr("bob").raw(), com::Bstr(s_szPassword).raw(),
                                           com::Bstr("").raw(), FALSE));
    ASSERT_EQ(S_OK, pGuest->SetCredentials(com::Bstr("alice").raw(), com::Bstr(s_szPassword).raw(),
                                           com::Bstr("GUESTPC").raw(), TRUE));
    for (int i = 0; i < 500 && (r = poll()).out == "waiting no\n"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ("waiting yes\nuser alice domain GUESTPC password 18 bytes, as given\nwaiting after no\n", r.out) << r.err;
    EXPECT_EQ("waiting no\n", poll().out) << "handed over once";
    // Nothing the machine tells its host side shows the password.
    for (const char *pszVerb : {"requests", "log"})
        EXPECT_EQ(std::string::npos, machineVerb({pszVerb}).out.find(s_szPassword)) << pszVerb;

    // A remote display session's start and end reach the tray's remote-session worker, which
    // fetches the state with its experience level.
    m_requests.clear();
    vmmDev()->getVMMDevPort()->pfnQRDPChange(vmmDev()->getVMMDevPort(), true, 2);
    EXPECT_TRUE(waitForRequest("150 ")) << m_requests;
    m_requests.clear();
    vmmDev()->getVMMDevPort()->pfnQRDPChange(vmmDev()->getVMMDevPort(), false, 0);
    EXPECT_TRUE(waitForRequest("150 ")) << m_requests;
}

} // namespace
