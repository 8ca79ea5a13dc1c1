// Hardware objects through the server program: machines whose settings files a test rewrites
// while no server runs, read back through the next server, and sessions of the fake client.
#pragma once

#include "fake-session.h"
#include "server-fixture.h"

#include <QuilAPI.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

/** Whether the calling thread has error information at all (and clears it). */
bool hasErrorInfo();

class HardwareProcessTest : public ServerTest<>
{
protected:
    /** Creates and registers a machine in the test folder; the server has ended on return. */
    std::filesystem::path createRegistered(const char *pszName, const char *pszOsType = nullptr);
    /** Replaces the first strFrom in the file by strTo; false when it is not there. */
    static bool patch(const std::filesystem::path &file, const std::string &strFrom, const std::string &strTo);
    /** The machine of that name, found through pRoot. */
    static ComPtr<IMachine> find(IQuillstone *pRoot, const char *pszName);
    /** A write lock by a new fake session; the session's machine in *ppMachine. */
    static ComPtr<FakeSession> lock(IMachine *pMachine, ComPtr<IMachine> *ppMachine);
    /** How often the session was called with that member so far. */
    static size_t countCalls(FakeSession *pSession, const char *pszName);
};
