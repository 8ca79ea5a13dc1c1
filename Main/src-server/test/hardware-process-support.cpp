// The shared set-up of the hardware tests through the server program.
#include "hardware-process-support.h"

#include <com/activation.h>
#include <glue/error-info.h>
#include <glue/utf8str.h>
#include <QuilAPIProxies.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

// Implements the steps the hardware process tests share: creating a registered machine, patching
// its file, finding and locking it, and counting session calls. The order is create, patch, then
// connect, since a server reads the file when it starts. Helpers that return a value report
// problems with non-fatal expectations, so callers must check the pointers they get.
bool hasErrorInfo()
{
    com::ErrorInfo info;
    info.initFromCurrentThread();
    return info.isFullAvailable() || info.isBasicAvailable();
}

// The inner block releases the root and the machine before the wait, so the client holds nothing
// that keeps the server running. The path is returned even after a failure.
fs::path HardwareProcessTest::createRegistered(const char *pszName, const char *pszOsType)
{
    fs::path const file = m_folder.path() / "vms" / pszName / (std::string(pszName) + ".quil");
    {
        ComPtr<IQuillstone> pRoot = connect();
        EXPECT_TRUE(pRoot);
        if (!pRoot)
            return file;
        ComPtr<IMachine> pMachine;
        EXPECT_EQ(S_OK, pRoot->CreateMachine(com::Bstr(file.c_str()).raw(), com::Bstr(pszName).raw(),
                                             pszOsType ? com::Bstr(pszOsType).raw() : nullptr, nullptr, FALSE,
                                             pMachine.asOutParam()))
            << lastErrorText();
        if (pMachine)
        {
            EXPECT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
        }
    }
    EXPECT_TRUE(waitForServerEnd(m_home));
    return file;
}

// Only the first match is replaced, and without a match the file is not touched. Binary mode keeps
// line ends as they were.
bool HardwareProcessTest::patch(const fs::path &file, const std::string &strFrom, const std::string &strTo)
{
    std::string strXml = readFile(file);
    size_t const off = strXml.find(strFrom);
    if (off == std::string::npos)
        return false;
    strXml.replace(off, strFrom.size(), strTo);
    std::ofstream out(file, std::ios::trunc | std::ios::binary);
    out << strXml;
    return bool(out);
}

ComPtr<IMachine> HardwareProcessTest::find(IQuillstone *pRoot, const char *pszName)
{
    ComPtr<IMachine> pMachine;
    EXPECT_EQ(S_OK, pRoot->FindMachine(com::Bstr(pszName).raw(), pMachine.asOutParam())) << lastErrorText();
    return pMachine;
}

// The session is returned even if the lock fails, so callers test the machine pointer. They also
// unlock the session themselves.
ComPtr<FakeSession> HardwareProcessTest::lock(IMachine *pMachine, ComPtr<IMachine> *ppMachine)
{
    ComPtr<FakeSession> pSession = FakeSession::create();
    EXPECT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    EXPECT_EQ(S_OK, pSession->get_Machine(ppMachine->asOutParam()));
    return pSession;
}

// Matches the whole member name. The count runs from the session's creation, so callers compare
// two readings.
size_t HardwareProcessTest::countCalls(FakeSession *pSession, const char *pszName)
{
    std::vector<std::string> const calls = pSession->calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), pszName));
}
