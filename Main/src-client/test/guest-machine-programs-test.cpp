// A machine whose guest is the guest machine, run by QuilHeadless through QuilSVC: a guest
// property set through the API is read in the guest with the control tool and one the guest
// sets is read through the API, and a QuilHeadless killed with SIGKILL leaves no machine.
#include "programs-fixture.h"
#include "state-log.h"
#include "machine-process.h"

#include <glue/bstr.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

/** Whether a process whose command line names the socket runs (a guest machine serving it). */
bool machineRuns(const std::string &socket)
{
    return !machineprocess::find(socket).empty();
}

TEST_F(ProgramsTest, HeadlessRunsTheGuestMachineAndItsKillLeavesNoMachine)
{
    createAlpha();
    fs::path const folder = m_folder / "gm";
    fs::create_directories(folder);
    chmod(folder.c_str(), 0700);
    std::string const socket = (folder / "machine").string();
    fs::path const share = m_folder / "docs";
    fs::create_directories(share);
    std::ofstream(share / "note.txt") << "from the host's folder\n";
    changeAlpha([&](IMachine *pSettings) {
        ASSERT_EQ(S_OK, pSettings->CreateSharedFolder(com::Bstr("docs").raw(), com::Bstr(share.c_str()).raw(), TRUE,
                                                      TRUE));
        for (auto const &[pszKey, strValue] : {std::pair{"Kind", std::string("machine")},
                                               std::pair{"MachineSocket", socket}})
            ASSERT_EQ(S_OK, pSettings->SetExtraData(com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                                    com::Bstr(strValue.c_str()).raw()));
    });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the guest machine did not come up";

    // The guest's programs, from the programs folder, against the machine's socket.
    auto const guest = [&](const char *pszProgram, const std::vector<std::string> &args) {
        std::string cmd = "QUIL_GUEST_MACHINE='" + socket + "' '" + (g_programs / pszProgram).string() + "'";
        for (const std::string &arg : args)
            cmd += " '" + arg + "'";
        std::string out;
        if (FILE *pPipe = ::popen(cmd.c_str(), "r"))
        {
            char sz[256];
            for (size_t cb; (cb = std::fread(sz, 1, sizeof(sz), pPipe)) > 0;)
                out.append(sz, cb);
            ::pclose(pPipe);
        }
        return out;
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

    // The VM process killed: its machine (and the guest service it started) go with it.
    ULONG uPid = 0;
    ASSERT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
    ASSERT_TRUE(machineRuns(socket));
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(uPid), SIGKILL));
    EXPECT_TRUE(machineStates.waitFor(MachineState_Aborted));
    EXPECT_TRUE(waitUntil([&] { return !machineRuns(socket) && !fs::exists(socket); }));
    machineStates.detach();
}

} // namespace
