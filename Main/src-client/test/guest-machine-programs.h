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

/** A guest program from the programs folder against the machine's socket: its output. */
inline std::string guestProgram(const std::string &socket, const char *pszProgram, const std::vector<std::string> &args)
{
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
}

/** Saves or powers off the running machine through the console, waits for the state the server
 *  then shows and ends the console's session. */
inline void endThroughConsole(ISession *pSession, ComPtr<IConsole> &rpConsole, StateLog &rStates, bool fSave)
{
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, fSave ? rpConsole->SaveState(pProgress.asOutParam()) : rpConsole->PowerDown(pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(rStates.waitFor(fSave ? MachineState_Saved : MachineState_PoweredOff));
    rpConsole.setNull();
    // A saved machine's VM process ends by itself, and may have ended the session with it.
    HRESULT const hrcUnlock = pSession->UnlockMachine();
    if (!fSave)
        EXPECT_EQ(S_OK, hrcUnlock);
}

} // namespace
