// A write lock on a machine held by a test through a FakeSession, and the session's machine
// through which the test changes it.
#pragma once

#include "fake-session.h"

#include "event-test-support.h"

#include <gtest/gtest.h>

class WriteSession
{
protected:
    /** Write-locks pMachine through a new session; its session machine in m_pSM. */
    void lockWrite(IMachine *pMachine)
    {
        m_pSession = FakeSession::create();
        ASSERT_EQ(pMachine->LockMachine(static_cast<ISession *>(m_pSession), LockType_Write), S_OK)
            << lastErrorText();
        ASSERT_EQ(m_pSession->get_Machine(m_pSM.asOutParam()), S_OK);
    }
    /** Ends the session if one is open; call before the root object goes. */
    void unlock()
    {
        m_pSM.setNull();
        if (m_pSession)
            m_pSession->UnlockMachine();
        m_pSession.setNull();
    }

    ComPtr<FakeSession> m_pSession;
    ComPtr<IMachine> m_pSM;
};
