// The fixture of the in-process tests of one machine: an open root object, a runtime folder of
// the test's own for the sessions' mutexes, the machine m_pMachine and a write session on it.
#pragma once

#include "registry-fixture.h"
#include "write-session.h"

class RegisteredMachineTest : public RegistryTest, protected WriteSession
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        useOwnRuntimeDir();
        ASSERT_EQ(openRoot(), S_OK);
    }
    void TearDown() override
    {
        unlock();
        m_pMachine.setNull();
        closeRoot();
        RegistryTest::TearDown();
    }

    /** Creates and registers the machine of that name as m_pMachine; its settings file in m_settings. */
    void registerNewMachine(const char *pszName)
    {
        m_pMachine = createMachine(pszName);
        ASSERT_TRUE(m_pMachine);
        ASSERT_EQ(m_pRoot->RegisterMachine(m_pMachine), S_OK) << lastErrorText();
        com::Bstr bstrPath;
        ASSERT_EQ(m_pMachine->get_SettingsFilePath(bstrPath.asOutParam()), S_OK);
        m_settings = str(bstrPath);
    }

    ComPtr<IMachine> m_pMachine;
    std::string m_settings;
};
