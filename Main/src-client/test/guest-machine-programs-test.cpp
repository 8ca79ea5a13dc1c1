// A machine whose guest is the guest machine, run by QuilHeadless through QuilSVC: a guest
// property set through the API is read in the guest with the control tool and one the guest
// sets is read through the API, and a QuilHeadless killed with SIGKILL leaves no machine; what
// the machine's display driver draws is the screenshot of QuilHeadless's display; a saved VM's
// machine goes with it and its restore boots a new one.
#include "guest-machine-programs.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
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

} // namespace
