// A machine whose guest is the guest machine, run by QuilHeadless through QuilSVC: a guest
// property set through the API is read in the guest with the control tool and one the guest
// sets is read through the API, and a QuilHeadless killed with SIGKILL leaves no machine; what
// the machine's display driver draws is the screenshot of QuilHeadless's display; a saved VM's
// machine goes with it and its restore boots a new one; its guest programs end without an error
// when the VM stops or resets.
#include "guest-machine-programs.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

TEST_F(ProgramsTest, HeadlessRunsTheGuestMachineAndItsKillLeavesNoMachine)
{
    createAlpha();
    std::string const socket = privateSocket(m_folder / "gm");
    fs::path const share = m_folder / "docs";
    fs::create_directories(share);
    std::ofstream(share / "note.txt") << "from the host's folder\n";
    changeAlpha([&](IMachine *pSettings) {
        ASSERT_EQ(S_OK, pSettings->CreateSharedFolder(com::Bstr("docs").raw(), com::Bstr(share.c_str()).raw(), TRUE,
                                                      TRUE));
        setFakeGuestValues(pSettings, {{"Kind", "machine"}, {"MachineSocket", socket},
                                       {"MachineHostSocket", hostSocketBeside(socket)}});
    });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the guest machine did not come up";

    auto const guest = [&](const char *pszProgram, const std::vector<std::string> &args) {
        return guestProgram(socket, pszProgram, args);
    };
    auto const tool = [&](std::initializer_list<const char *> args) {
        std::vector<std::string> all{"-nologo"};
        all.insert(all.end(), args.begin(), args.end());
        return guest("QuilControl", all);
    };
    ASSERT_EQ(S_OK, m_pMachine->SetGuestProperty(com::Bstr("/Test/FromHost").raw(), com::Bstr("through QuilSVC").raw(),
                                                 com::Bstr("").raw()));
    EXPECT_EQ("Value: through QuilSVC\n", tool({"guestproperty", "get", "/Test/FromHost"}));
    tool({"guestproperty", "set", "/Test/FromGuest", "to the API"});
    com::Bstr bstrValue;
    EXPECT_EQ(S_OK, m_pMachine->GetGuestPropertyValue(com::Bstr("/Test/FromGuest").raw(), bstrValue.asOutParam()));
    EXPECT_STREQ("to the API", com::Utf8Str(bstrValue).c_str());

    // The machine's folder through the redirector the machine loads from the programs folder.
    std::string const read = guest("QuilGuestMachine", {"guest-read", "\\\\quilsvr\\docs\\note.txt"});
    EXPECT_EQ("from the host's folder\n", read);
    // Marked for automatic mounting: the tray the machine starts maps it to the first letter.
    std::string drives;
    ASSERT_TRUE(waitUntil([&] { return (drives = guest("QuilGuestMachine", {"guest-drives"})).find("D:") != std::string::npos; }))
        << drives;
    EXPECT_EQ("D: \\Device\\QuilMiniRdr\\;D:\\quilsrv\\docs\n", drives);
    EXPECT_EQ("from the host's folder\n", guest("QuilGuestMachine", {"guest-read", "D:\\note.txt"}));

    // The guest's mouse filter loads from the programs folder too: the pointer is absolute, and
    // keys reach the machine's keyboard.
    ComPtr<IConsole> pConsole;
    ASSERT_EQ(S_OK, pLaunch->get_Console(pConsole.asOutParam()));
    ComPtr<IMouse> pMouse;
    ComPtr<IKeyboard> pKeyboard;
    ASSERT_EQ(S_OK, pConsole->get_Mouse(pMouse.asOutParam()));
    ASSERT_EQ(S_OK, pConsole->get_Keyboard(pKeyboard.asOutParam()));
    EXPECT_TRUE(waitUntil([&] {
        BOOL fAbs = FALSE;
        return SUCCEEDED(pMouse->get_AbsoluteSupported(&fAbs)) && fAbs;
    }));
    ASSERT_EQ(S_OK, pKeyboard->PutScancode(0x1e));
    ASSERT_EQ(S_OK, pKeyboard->PutScancode(0x9e));
    std::string input;
    EXPECT_TRUE(waitUntil([&] {
        input = hostVerb(hostSocketBeside(socket), {"input"});
        return input.find("keys 2: 1e 9e\n") != std::string::npos;
    })) << input;

    // The VM process killed: its machine (and the guest service it started) go with it.
    ULONG uPid = 0;
    ASSERT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
    ASSERT_TRUE(machineRuns(socket));
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(uPid), SIGKILL));
    EXPECT_TRUE(machineStates.waitFor(MachineState_Aborted));
    EXPECT_TRUE(waitUntil([&] { return !machineRuns(socket) && !fs::exists(socket); }));
    machineStates.detach();
}

TEST_F(ProgramsTest, HeadlessShowsWhatTheGuestMachinesDisplayDriverDrew)
{
    createAlpha();
    std::string const socket = privateSocket(m_folder / "gm");
    // The video miniport and the display driver from the programs folder, by their names.
    changeAlpha([&](IMachine *pSettings) {
        setFakeGuestValues(pSettings, {{"Kind", "machine"}, {"MachineSocket", socket}, {"MachineStart", "none"},
                                       {"MachineHostSocket", hostSocketBeside(socket)},
                                       {"MachineDrivers", "QuilVideo.so"}, {"MachineDisplayDriver", "QuilDisp.so"}});
    });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the guest machine did not come up";
    std::string const hostSocket = hostSocketBeside(socket);
    EXPECT_EQ("640x480x32\n", hostVerb(hostSocket, {"adapter-set-mode", "640", "480", "32"}));
    hostVerb(hostSocket, {"adapter-fill", "0", "0", "640", "480", "102030"});
    hostVerb(hostSocket, {"adapter-fill", "600", "400", "640", "480", "ff0000"});

    // The display of the VM process, through the server: the guest's mode (without a
    // framebuffer too) and its picture at that mode.
    ComPtr<ISession> pSession;
    ComPtr<IConsole> pConsole;
    lockShared(pSession, pConsole);
    ComPtr<IDisplay> pDisplay;
    ASSERT_EQ(S_OK, pConsole->get_Display(pDisplay.asOutParam()));
    ULONG cx = 0, cy = 0, cBits = 0;
    EXPECT_TRUE(waitUntil([&] {
        return SUCCEEDED(pDisplay->GetScreenResolution(0, &cx, &cy, &cBits)) && cx == 640 && cy == 480 && cBits == 32;
    })) << cx << "x" << cy << "x" << cBits;
    com::SafeArray<BYTE> rgba;
    ASSERT_EQ(S_OK, pDisplay->TakeScreenShotToArray(0, 640, 480, rgba.outParam()));
    ASSERT_EQ(size_t(640) * 480 * 4, rgba.size());
    auto const at = [&](size_t x, size_t y) { return std::vector<uint8_t>(&rgba[(y * 640 + x) * 4], &rgba[(y * 640 + x) * 4] + 4); };
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x20, 0x30, 0xff}), at(0, 0));
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x20, 0x30, 0xff}), at(599, 399));
    EXPECT_EQ((std::vector<uint8_t>{0xff, 0x00, 0x00, 0xff}), at(639, 479));

    // Powered off: the machine goes with the VM process.
    pDisplay.setNull();
    endThroughConsole(m_pMachine, pSession, pConsole, machineStates, false);
    EXPECT_TRUE(waitUntil([&] { return !machineRuns(socket) && !fs::exists(socket); }));
    machineStates.detach();
}

TEST_F(ProgramsTest, HeadlessScalesTheAbsolutePointerByTheGuestsModeWithoutAFramebuffer)
{
    createAlpha();
    std::string const socket = privateSocket(m_folder / "gm");
    changeAlpha([&](IMachine *pSettings) {
        setFakeGuestValues(pSettings, {{"Kind", "machine"}, {"MachineSocket", socket}, {"MachineStart", "none"},
                                       {"MachineHostSocket", hostSocketBeside(socket)}, {"MachineDrivers", "QuilMouse.so"}});
    });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the guest machine did not come up";
    ComPtr<IConsole> pConsole;
    ASSERT_EQ(S_OK, pLaunch->get_Console(pConsole.asOutParam()));
    ComPtr<IDisplay> pDisplay;
    ComPtr<IMouse> pMouse;
    ASSERT_EQ(S_OK, pConsole->get_Display(pDisplay.asOutParam()));
    ASSERT_EQ(S_OK, pConsole->get_Mouse(pMouse.asOutParam()));

    // No window: the display still knows the guest's boot mode.
    ULONG cx = 0, cy = 0, cBits = 0;
    EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pDisplay->GetScreenResolution(0, &cx, &cy, &cBits)) && cx == 800; }));
    EXPECT_EQ(800u, cx);
    EXPECT_EQ(600u, cy);
    EXPECT_EQ(32u, cBits);
    EXPECT_TRUE(waitUntil([&] {
        BOOL fAbs = FALSE;
        return SUCCEEDED(pMouse->get_AbsoluteSupported(&fAbs)) && fAbs;
    }));
    // The pointer at the middle of the guest's screen lands at the middle of the range.
    ASSERT_EQ(S_OK, pMouse->PutMouseEventAbsolute(401, 301, 0, 0, 0));
    std::string input;
    EXPECT_TRUE(waitUntil([&] {
        input = hostVerb(hostSocketBeside(socket), {"input"});
        return input.find("record absolute 32767 32767 buttons 0\n") != std::string::npos;
    })) << input;

    pDisplay.setNull();
    pMouse.setNull();
    pConsole.setNull();
    ComPtr<ISession> pSession;
    lockShared(pSession, pConsole);
    endThroughConsole(m_pMachine, pSession, pConsole, machineStates, false);
    machineStates.detach();
}

TEST_F(ProgramsTest, HeadlessSavesTheGuestMachinesVMAndItsRestoreBootsTheMachineAfresh)
{
    createAlpha();
    std::string const socket = privateSocket(m_folder / "gm");
    changeAlpha([&](IMachine *pSettings) { setFakeGuestValues(pSettings, {{"Kind", "machine"}, {"MachineSocket", socket}}); });
    ASSERT_FALSE(HasFatalFailure());
    auto const property = [&](const char *pszName) {
        return guestProgram(socket, "QuilControl", {"-nologo", "guestproperty", "get", pszName});
    };
    auto const setProperty = [&](const char *pszName, const char *pszValue) {
        ASSERT_EQ(S_OK, m_pMachine->SetGuestProperty(com::Bstr(pszName).raw(), com::Bstr(pszValue).raw(),
                                                     com::Bstr("").raw()));
    };
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the guest machine did not come up";
    setProperty("/Test/BeforeSave", "one");
    EXPECT_EQ("Value: one\n", property("/Test/BeforeSave"));
    pLaunch.setNull();

    // Saved: the VM process ends, and its machine and guest programs with it.
    {
        ComPtr<ISession> pSession;
        ComPtr<IConsole> pConsole;
        lockShared(pSession, pConsole);
        endThroughConsole(m_pMachine, pSession, pConsole, machineStates, true);
    }
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_TRUE(waitUntil([&] { return !machineRuns(socket) && !fs::exists(socket); }));

    // Restored: a new machine boots and its guest service answers the host again.
    launchRunning(machineStates, pLaunch);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the restored VM's guest machine did not come up";
    setProperty("/Test/AfterRestore", "two");
    EXPECT_TRUE(waitUntil([&] { return property("/Test/AfterRestore") == "Value: two\n"; }));

    // Powered off: nothing of it is left.
    ComPtr<ISession> pSession;
    ComPtr<IConsole> pConsole;
    lockShared(pSession, pConsole);
    endThroughConsole(m_pMachine, pSession, pConsole, machineStates, false);
    EXPECT_TRUE(waitUntil([&] { return !machineRuns(socket) && !fs::exists(socket); }));
    machineStates.detach();
}

// The guest's properties are held to one total, whichever side sets them: what the guest
// program sets beyond it is refused with the service's error, and the machine's settings file,
// and its "-prev", stay loadable after the power-off.
TEST_F(ProgramsTest, AGuestProgramsPropertiesStayWithinWhatTheMachinesFileHolds)
{
    createAlpha();
    std::string const socket = privateSocket(m_folder / "gm");
    changeAlpha([&](IMachine *pSettings) { setFakeGuestValues(pSettings, {{"Kind", "machine"}, {"MachineSocket", socket}}); });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the guest machine did not come up";
    auto const guestSet = [&](const std::string &strName, const std::string &strValue) {
        // The tool's refusals go to its standard error.
        return programOutput("exec 2>&1; QUIL_GUEST_MACHINE='" + socket + "'", "QuilControl",
                             {"-nologo", "guestproperty", "set", strName, strValue});
    };

    // 8000 quotes take 48,000 bytes in the file; the host sets them until the total refuses.
    std::string const strQuotes(8000, '"');
    com::Bstr const bstrQuotes(strQuotes.c_str());
    int cTaken = 0;
    HRESULT hrc = S_OK;
    for (; cTaken < 200 && SUCCEEDED(hrc); cTaken++)
        hrc = m_pMachine->SetGuestProperty(com::Bstr(("/T808/h" + std::to_string(cTaken)).c_str()).raw(),
                                           bstrQuotes.raw(), com::Bstr("").raw());
    EXPECT_TRUE(FAILED(hrc));
    EXPECT_NE(std::string::npos, lastErrorText().find("VERR_TOO_MUCH_DATA")) << lastErrorText();
    EXPECT_LT(cTaken, 200);
    EXPECT_EQ("QuilControl: error: Failed to store the property value, error VERR_TOO_MUCH_DATA\n", guestSet("/T808/p0", strQuotes));
    com::Bstr bstrValue;
    EXPECT_EQ(S_OK, m_pMachine->GetGuestPropertyValue(com::Bstr("/T808/p0").raw(), bstrValue.asOutParam()));
    EXPECT_EQ(0u, bstrValue.length());
    // Room the guest makes is its own again.
    EXPECT_EQ("", guestSet("/T808/h0", ""));
    EXPECT_EQ("", guestSet("/T808/p0", strQuotes));
    EXPECT_EQ(S_OK, m_pMachine->GetGuestPropertyValue(com::Bstr("/T808/p0").raw(), bstrValue.asOutParam()));
    EXPECT_EQ(strQuotes.size(), bstrValue.length());
    pLaunch.setNull();
    {
        ComPtr<ISession> pSession;
        ComPtr<IConsole> pConsole;
        lockShared(pSession, pConsole);
        endThroughConsole(m_pMachine, pSession, pConsole, machineStates, false);
    }
    machineStates.detach();

    // The machine's file holds them, and it and its "-prev" each give the machine to the next
    // server.
    EXPECT_NE(std::string::npos, settingsText().find("name=\"/T808/p0\""));
    for (const char *pszFrom : {"Alpha.quil", "Alpha.quil-prev"})
    {
        stopServer();
        ASSERT_FALSE(HasFatalFailure());
        fs::path const from = m_settings.parent_path() / pszFrom;
        ASSERT_TRUE(fs::exists(from)) << pszFrom;
        if (from != m_settings)
            fs::copy_file(from, m_settings, fs::copy_options::overwrite_existing);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(m_pRoot.asOutParam())));
        ASSERT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Alpha").raw(), m_pMachine.asOutParam()))
            << pszFrom << ": " << lastErrorText();
        MachineState enmState = MachineState_Null;
        EXPECT_EQ(S_OK, m_pMachine->get_State(&enmState));
        EXPECT_EQ(MachineState_PoweredOff, enmState) << pszFrom;
    }
}

// QuilHeadless's machine powered off by a signal, saved through the console, and reset and then
// powered off: its guest programs end while the VM still serves what they undo as they end, so
// nothing they print is an error, and each program ends by itself.
TEST_F(ProgramsTest, AGuestMachinesProgramsEndWithoutAnErrorWhenItsVMStopsOrResets)
{
    createAlpha();
    std::string const socket = privateSocket(m_folder / "gm");
    changeAlpha([&](IMachine *pSettings) {
        setFakeGuestValues(pSettings, {{"Kind", "machine"}, {"AdditionsLevel", "0"}, {"MachineSocket", socket}});
    });
    ASSERT_FALSE(HasFatalFailure());
    enum class End { PowerOff, Save, ResetThenPowerOff };
    for (End const enmEnd : {End::PowerOff, End::Save, End::ResetThenPowerOff})
    {
        std::string const strRun = enmEnd == End::PowerOff ? "powered-off" : enmEnd == End::Save ? "saved" : "reset";
        SCOPED_TRACE(strRun);
        // (The saved machine starts again from its state: its guest machine boots afresh.)
        pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / strRun);
        ASSERT_GT(pid, 0);
        fs::path const out = m_folder / (strRun + ".out"), err = m_folder / (strRun + ".err");
        ASSERT_TRUE(waitUntil([&] {
            MachineState enmState = MachineState_Null;
            return SUCCEEDED(m_pMachine->get_State(&enmState)) && enmState == MachineState_Running;
        })) << readText(err);
        {
            ComPtr<ISession> pSession;
            ComPtr<IConsole> pConsole;
            lockShared(pSession, pConsole);
            ComPtr<IGuest> pGuest;
            ASSERT_EQ(S_OK, pConsole->get_Guest(pGuest.asOutParam()));
            // Both programs the machine starts are up and report themselves (since the time
            // given: the guest's time of their report).
            LONG64 amsActive[2] = {};
            auto const bothActiveSince = [&](const LONG64 *pamsBefore) {
                bool fBoth = true;
                for (size_t i = 0; i < 2; i++)
                {
                    AdditionsFacilityStatus enmStatus = AdditionsFacilityStatus_Unknown;
                    fBoth = SUCCEEDED(pGuest->GetFacilityStatus(i ? AdditionsFacilityType_QuilTrayClient
                                                                   : AdditionsFacilityType_QuilService,
                                                                &amsActive[i], &enmStatus))
                         && enmStatus == AdditionsFacilityStatus_Active && (!pamsBefore || amsActive[i] > pamsBefore[i])
                         && fBoth;
                }
                return fBoth;
            };
            EXPECT_TRUE(waitUntil([&] { return bothActiveSince(nullptr); })) << readText(err);
            if (enmEnd == End::ResetThenPowerOff)
            {
                // The reset's machine is a new one, whose programs report themselves anew.
                LONG64 const amsBefore[2] = {amsActive[0], amsActive[1]};
                ASSERT_EQ(S_OK, pConsole->Reset());
                EXPECT_TRUE(waitUntil([&] { return bothActiveSince(amsBefore); })) << readText(err);
            }
            if (enmEnd == End::Save)
            {
                ComPtr<IProgress> pProgress;
                ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam()));
                EXPECT_EQ(S_OK, progressEnd(pProgress));
            }
            pGuest.setNull();
            pConsole.setNull();
            SessionState enmState = SessionState_Null;
            if (SUCCEEDED(pSession->get_State(&enmState)) && enmState == SessionState_Locked)
                pSession->UnlockMachine();
        }
        if (enmEnd != End::Save)
            ASSERT_EQ(0, ::kill(pid, SIGINT));
        int iStatus = 0;
        ASSERT_TRUE(waitUntil([&] { return ::waitpid(pid, &iStatus, WNOHANG) == pid; }, std::chrono::seconds(60)))
            << readText(err);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus;
        std::string const strOut = readText(out), strErr = readText(err);
        EXPECT_NE(std::string::npos,
                  strOut.find(enmEnd == End::Save ? "QuilHeadless: state Saved\n" : "QuilHeadless: state PoweredOff\n"))
            << strOut;
        EXPECT_EQ(std::string::npos, strErr.find("error:")) << strErr;
        // Each program of each machine (the reset's two) ended by itself, and nothing else did.
        size_t const cMachines = enmEnd == End::ResetThenPowerOff ? 2 : 1;
        for (const char *pszProgram : {"QuilService -f", "QuilTray"})
        {
            std::regex const ended(std::string(pszProgram) + " \\(process [0-9]+\\) ended with exit code 0\n");
            EXPECT_EQ(cMachines, size_t(std::distance(std::sregex_iterator(strErr.begin(), strErr.end(), ended),
                                                      std::sregex_iterator())))
                << strErr;
        }
        EXPECT_EQ(2 * cMachines, size_t(std::count(strErr.begin(), strErr.end(), '\n'))) << strErr;
        EXPECT_TRUE(waitUntil([&] { return !machineRuns(socket); }));
    }
}

} // namespace
