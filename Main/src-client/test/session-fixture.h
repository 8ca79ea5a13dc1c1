// A session made through the module's class object, with server doubles to lock it against.
#pragma once

#include "server-doubles.h"

#include <client/module-entry.h>

#include <com/classfactory.h>
#include <com/errorinfo.h>
#include <glue/error-info.h>
#include <glue/utf8str.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The console's long waits (show-window questions, the server watcher) take 50 ms instead of
// seconds; the module reads the setting at its first entry call, after this.
[[maybe_unused]] inline int const g_fQuilCTestWaitSet = ::setenv("QUIL_CONSOLE_TEST_WAIT_MS", "50", 0);

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::atomic<int> s_iTest{0};
        m_record.strIpcId = "/quilc-test/" + std::to_string(::getpid()) + "/" + std::to_string(++s_iTest) + ".quil";
        m_pRoot = ComPtr<FakeRoot>(new FakeRoot(m_record));
        m_pMachine = ComPtr<FakeMachine>(new FakeMachine(m_record, m_pRoot));
        m_pSession = newSession();
    }
    void TearDown() override
    {
        m_pSession.setNull();
        SetErrorInfo(0, nullptr);
    }

public:
    static ComPtr<ISession> newSessionForModule() { return newSession(); }

protected:
    template <class I = ISession>
    static ComPtr<I> newSession()
    {
        ComPtr<IClassFactory> pFactory;
        EXPECT_EQ(S_OK, DllGetClassObject(CLSID_Session, IID_IClassFactory, reinterpret_cast<void **>(pFactory.asOutParam())));
        ComPtr<I> pSession;
        EXPECT_EQ(S_OK, pFactory->CreateInstance(nullptr, comIIDOf<I>(), reinterpret_cast<void **>(pSession.asOutParam())));
        return pSession;
    }
    ComPtr<IInternalSessionControl> control() const
    {
        ComPtr<IInternalSessionControl> pControl;
        m_pSession->QueryInterface(comIIDOf<IInternalSessionControl>(), reinterpret_cast<void **>(pControl.asOutParam()));
        return pControl;
    }
    HRESULT lock() { return control()->AssignMachine(static_cast<IMachine *>(m_pMachine)); }
    ComPtr<IConsole> console()
    {
        ComPtr<IConsole> pConsole;
        EXPECT_EQ(S_OK, m_pSession->get_Console(pConsole.asOutParam()));
        return pConsole;
    }
    static std::string lastErrorText()
    {
        com::ErrorInfo info;
        info.initFromCurrentThread();
        return com::Utf8Str(info.getText()).c_str();
    }

    ServerRecord m_record;
    ComPtr<FakeRoot> m_pRoot;
    ComPtr<FakeMachine> m_pMachine;
    ComPtr<ISession> m_pSession;
};
