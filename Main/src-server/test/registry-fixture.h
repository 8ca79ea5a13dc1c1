// What the registry tests share: a root object in a fresh home folder of the test's own,
// settings files written as fixtures, and the thread's last error text.
#pragma once

#include <server/root/quillstone.h>

#include "event-test-support.h"
#include "scoped-env.h"

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/quil-registry-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_base = szTemplate;
        m_home = m_base / "home";
        std::filesystem::create_directories(m_home);
        m_userHome.set("QUIL_USER_HOME", m_home.string());
    }
    void TearDown() override
    {
        closeRoot();
        lastErrorText();
        m_runtimeDir.restore();
        m_userHome.restore();
        std::error_code ec;
        std::filesystem::remove_all(m_base, ec);
    }

    /** Makes the test's folder the runtime folder, where the sessions' IPC mutexes live. */
    void useOwnRuntimeDir() { m_runtimeDir.set("XDG_RUNTIME_DIR", m_base.string()); }

    /** A root object whose default machine folder lies in the test's folder, not the user's. */
    HRESULT openRoot()
    {
        closeRoot();
        HRESULT hrc = m_pRoot.createObject();
        if (FAILED(hrc))
            return hrc;
        ComPtr<ISystemProperties> pProps;
        hrc = m_pRoot->get_SystemProperties(pProps.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pProps->put_DefaultMachineFolder(com::Bstr((m_base / "Quillstone VMs").c_str()).raw());
        return hrc;
    }
    void closeRoot()
    {
        if (m_pRoot)
            m_pRoot->uninit();
        m_pRoot.setNull();
    }
    std::string settingsFile() const { return (m_home / "Quillstone.xml").string(); }

    /** Writes a machine settings file with this id and name (and the media registry and adapters given). */
    static void writeMachineFile(const std::string &strPath, const com::Guid &id, const char *pszName,
                                 const settings::MediaRegistry &rMedia = {},
                                 const settings::NetworkAdaptersList &llNics = {})
    {
        std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
        settings::MachineConfigFile file(nullptr);
        file.uuid = id;
        file.userData.strName = pszName;
        file.userData.strOsType = "Other";
        file.hardwareMachine.ulMemorySizeMB = 128;
        file.mediaRegistry = rMedia;
        file.hardwareMachine.llNetworkAdapters = llNics;
        file.write(com::Utf8Str(strPath.c_str()));
    }
    /** Writes the global settings file with these machine entries and media. */
    void writeGlobalFile(const std::list<settings::MachineRegistryEntry> &llEntries,
                         const settings::MediaRegistry &rMedia = {})
    {
        settings::MainConfigFile file(nullptr);
        file.machineEntries = llEntries;
        file.mediaRegistry = rMedia;
        file.write(com::Utf8Str(settingsFile().c_str()));
    }

    ComPtr<IMachine> createMachine(const char *pszName, const char *pszFile = "")
    {
        ComPtr<IMachine> p;
        EXPECT_EQ(m_pRoot->CreateMachine(com::Bstr(pszFile).raw(), com::Bstr(pszName).raw(), com::Bstr("").raw(),
                                         com::Bstr("").raw(), FALSE, p.asOutParam()),
                  S_OK)
            << lastErrorText();
        return p;
    }
    static std::string idOf(IMachine *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Id(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    HRESULT find(const std::string &strNameOrId, ComPtr<IMachine> &rp)
    {
        return m_pRoot->FindMachine(com::Bstr(strNameOrId.c_str()).raw(), rp.asOutParam());
    }

    std::filesystem::path m_base, m_home;
    ScopedEnv m_userHome, m_runtimeDir;
    ComObjPtr<Quillstone> m_pRoot;
};
