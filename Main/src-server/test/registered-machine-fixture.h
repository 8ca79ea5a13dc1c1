// The fixture of the in-process tests of one machine: an open root object, a runtime folder of
// the test's own for the sessions' mutexes, the machine m_pMachine and a write session on it.
#pragma once

#include "registry-fixture.h"
#include "write-session.h"

#include <rt/uuid.h>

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
    /** The record of a machine of that name with a new id, OS type "Other" and 128 MB. */
    static settings::MachineConfigFile newMachineRecord(const std::string &strName)
    {
        settings::MachineConfigFile config(nullptr);
        RTUUIDVALUE uuid;
        RTUuidCreate(&uuid);
        config.uuid = com::Guid(uuid);
        config.userData.strName = strName.c_str();
        config.userData.strOsType = "Other";
        config.hardwareMachine.ulMemorySizeMB = 128;
        return config;
    }
    /** Writes the record as that settings file, then opens and registers the machine as rpMachine. */
    void openRegistered(settings::MachineConfigFile &config, const std::filesystem::path &file,
                        ComPtr<IMachine> &rpMachine)
    {
        std::filesystem::create_directories(file.parent_path());
        config.write(com::Utf8Str(file.c_str()));
        ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(file.c_str()).raw(), rpMachine.asOutParam()), S_OK)
            << lastErrorText();
        ASSERT_EQ(m_pRoot->RegisterMachine(rpMachine), S_OK) << lastErrorText();
    }
    SessionState sessionState()
    {
        SessionState enmState = SessionState_Null;
        EXPECT_EQ(m_pMachine->get_SessionState(&enmState), S_OK);
        return enmState;
    }
    MachineState machineState()
    {
        MachineState enmState = MachineState_Null;
        EXPECT_EQ(m_pMachine->get_State(&enmState), S_OK);
        return enmState;
    }

    ComPtr<IMachine> m_pMachine;
    std::string m_settings;
};
