// A console whose remote display glue loads the stand-in server module from beside the test
// program, with the module's test hooks at hand and a port range of the test's own.
#pragma once

#include "../running-machine.h"

#include <client/console-qrdp-server.h>
#include <client/qrde-server-info.h>

#include <qrdp/qrde-interface.h>
#include <qrdp/qrdp-test-hooks.h>
#include <qrdp-client.h>

#include <rt/ldr.h>
#include <rt/path.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

class QrdpTest : public RunningMachineTest
{
protected:
    void SetUp() override
    {
        RunningMachineTest::SetUp();
        ConsoleQRDPServer::setLaunchStatusForTests(ConsoleQRDPServer::kLaunchWithModule);
        m_record.settings.strQrdeExtPack = "Built-in-QuilQRDP";
        // A range of the test's own: the server takes its first free port.
        unsigned const uBase = 20000 + unsigned(::getpid() % 400) * 100;
        m_record.settings.strQrdePorts = std::to_string(uBase) + "-" + std::to_string(uBase + 99);
        ::unsetenv("QUIL_QRDP_VERSION");
    }
    void TearDown() override
    {
        RunningMachineTest::TearDown();
        if (m_hModule)
            RTLdrClose(m_hModule);
        ::unsetenv("QUIL_QRDP_VERSION");
        ::unsetenv("QUIL_AUTH_PAM_CONFDIR");
        ::unsetenv("QUIL_AUTH_ANSWER");
        ::unsetenv("QUIL_AUTH_RECORD");
    }

    ConsoleQRDPServer *glue() { return consoleObj()->consoleQRDPServer(); }

    /** Loads the module's hooks (the module the glue loads: same file, same handle). */
    void hooks()
    {
        if (m_pfnCallbacks)
            return;
        char szPath[4096];
        ASSERT_EQ(VINF_SUCCESS, RTPathAppPrivateArch(szPath, sizeof(szPath)));
        std::string const strModule = std::string(szPath) + "/QuilQRDP.so";
        ASSERT_EQ(VINF_SUCCESS, RTLdrLoad(strModule.c_str(), &m_hModule));
        void *pv = nullptr;
        ASSERT_EQ(VINF_SUCCESS, RTLdrGetSymbol(m_hModule, QRDP_TEST_CALLBACKS_NAME, &pv));
        m_pfnCallbacks = reinterpret_cast<PFNQRDPTESTCALLBACKS>(pv);
        ASSERT_EQ(VINF_SUCCESS, RTLdrGetSymbol(m_hModule, QRDP_TEST_TAKE_LOG_NAME, &pv));
        m_pfnTakeLog = reinterpret_cast<PFNQRDPTESTTAKELOG>(pv);
        ASSERT_EQ(VINF_SUCCESS, RTLdrGetSymbol(m_hModule, QRDP_TEST_LAST_POINTER_NAME, &pv));
        m_pfnLastPointer = reinterpret_cast<PFNQRDPTESTLASTPOINTER>(pv);
    }
    /** The callbacks and context the console gave the running server. */
    std::pair<const QRDECALLBACKS *, void *> callbacks()
    {
        hooks();
        const QRDECALLBACKS *pCallbacks = nullptr;
        void *pvContext = nullptr;
        EXPECT_TRUE(m_pfnCallbacks && m_pfnCallbacks(&pCallbacks, &pvContext));
        return {pCallbacks, pvContext};
    }
    /** The module's entry-call log since the last call, one entry a line. */
    std::vector<std::string> moduleLog()
    {
        hooks();
        std::vector<char> buffer(65536);
        m_pfnTakeLog(buffer.data(), buffer.size());
        std::vector<std::string> lines;
        std::istringstream text(buffer.data());
        for (std::string strLine; std::getline(text, strLine);)
            lines.push_back(strLine);
        return lines;
    }
    /** The port the server bound, from the console's info object (-1 before it reported one). */
    LONG infoPort()
    {
        ComPtr<IQRDEServerInfo> pInfo;
        EXPECT_EQ(S_OK, m_pConsole->get_QRDEServerInfo(pInfo.asOutParam()));
        LONG lPort = 0;
        EXPECT_EQ(S_OK, pInfo->get_Port(&lPort));
        return lPort;
    }
    /** Locks the console and launches the server with connections enabled (no VM). */
    void launch()
    {
        lockConsole();
        ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
        ASSERT_EQ(VINF_SUCCESS, glue()->Launch());
        glue()->EnableConnections();
    }

    RTLDRHANDLE m_hModule = nullptr;
    PFNQRDPTESTCALLBACKS m_pfnCallbacks = nullptr;
    PFNQRDPTESTTAKELOG m_pfnTakeLog = nullptr;
    PFNQRDPTESTLASTPOINTER m_pfnLastPointer = nullptr;
};
