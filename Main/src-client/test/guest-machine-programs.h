// What the programs tests of machines whose guest is the guest machine share: the machine's
// socket, its settings, guest programs against it and the console's end.
#pragma once

#include "programs-fixture.h"
#include "state-log.h"
#include "machine-process.h"

#include <glue/bstr.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

/** Whether a process whose command line names the socket runs (a guest machine serving it). */
inline bool machineRuns(const std::string &socket)
{
    return !machineprocess::find(socket).empty();
}

/** A socket in a folder of its own that only we may enter, as the machine wants it. */
inline std::string privateSocket(const fs::path &folder)
{
    fs::create_directories(folder);
    chmod(folder.c_str(), 0700);
    return (folder / "machine").string();
}

/** The fake guest's values ("QuilInternal/FakeGuest/<key>") in the machine's settings. */
inline void setFakeGuestValues(IMachine *pSettings, std::initializer_list<std::pair<const char *, std::string>> values)
{
    for (auto const &[pszKey, strValue] : values)
        ASSERT_EQ(S_OK, pSettings->SetExtraData(com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                                com::Bstr(strValue.c_str()).raw()));
}

/** A program from the programs folder with the environment's words first: its output. */
inline std::string programOutput(const std::string &env, const char *pszProgram, const std::vector<std::string> &args)
{
    std::string cmd = env + " '" + (g_programs / pszProgram).string() + "'";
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
}

/** A guest program from the programs folder against the machine's socket: its output. */
inline std::string guestProgram(const std::string &socket, const char *pszProgram, const std::vector<std::string> &args)
{
    return programOutput("QUIL_GUEST_MACHINE='" + socket + "'", pszProgram, args);
}

/** The socket for the host side's verbs beside a private socket, as "MachineHostSocket" names it. */
inline std::string hostSocketBeside(const std::string &socket)
{
    return socket.substr(0, socket.rfind('/') + 1) + "host";
}

/** A verb of the machine's host side through its host socket: its output. */
inline std::string hostVerb(const std::string &hostSocket, const std::vector<std::string> &args)
{
    std::vector<std::string> all{"host", "--socket", hostSocket};
    all.insert(all.end(), args.begin(), args.end());
    return programOutput("", "QuilGuestMachine", all);
}

/** Saves or powers off the running machine through the console and waits for the state the
 *  server then shows. The VM process then ends its session by itself, and the server releases the
 *  machine's shared sessions before it shows the machine unlocked: this one then reads Unlocked,
 *  and an unlock finds it so. */
inline void endThroughConsole(IMachine *pMachine, ISession *pSession, ComPtr<IConsole> &rpConsole, StateLog &rStates,
                              bool fSave)
{
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, fSave ? rpConsole->SaveState(pProgress.asOutParam()) : rpConsole->PowerDown(pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(rStates.waitFor(fSave ? MachineState_Saved : MachineState_PoweredOff));
    rpConsole.setNull();
    EXPECT_TRUE(waitUntil([&] {
        SessionState enmMachine = SessionState_Null;
        return SUCCEEDED(pMachine->get_SessionState(&enmMachine)) && enmMachine == SessionState_Unlocked;
    }));
    SessionState enmState = SessionState_Null;
    EXPECT_EQ(S_OK, pSession->get_State(&enmState));
    EXPECT_EQ(SessionState_Unlocked, enmState);
    EXPECT_EQ(E_UNEXPECTED, pSession->UnlockMachine());
}

} // namespace
