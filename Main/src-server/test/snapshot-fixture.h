// What the in-process snapshot tests share: the registered machine "Alpha" of
// snapshot-tree-record.h, written as a fixture, and readers of the tree through ISnapshot.
#pragma once

#include "registry-fixture.h"
#include "snapshot-tree-record.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vector>

namespace snapfix {

class SnapshotTest : public RegistryTest, public SnapshotTree
{
protected:
    fs::path machineFolder() const { return m_base / "vms/Alpha"; }
    fs::path machineFile() const { return machineFolder() / "Alpha.quil"; }
    /** The saved state of S1 as the machine resolves it. */
    fs::path stateFileS1() const { return machineFolder() / "Snapshots/s1.sav"; }

    /** Writes the record as Alpha's file and the global file that registers it; opens the root. */
    void writeMachine(settings::MachineConfigFile &file)
    {
        fs::create_directories(machineFolder() / "Snapshots");
        file.write(com::Utf8Str(machineFile().c_str()));
        writeGlobalFile({{m_idMachine, machineFile().c_str()}});
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        ASSERT_EQ(find(m_idMachine.toString().c_str(), m_pMachine), S_OK) << lastErrorText();
        BOOL fAccessible = FALSE;
        ASSERT_EQ(m_pMachine->get_Accessible(&fAccessible), S_OK);
        ASSERT_TRUE(fAccessible) << accessError();
    }
    void writeFixture()
    {
        settings::MachineConfigFile file = fixtureRecord();
        writeMachine(file);
    }
    std::string accessError()
    {
        ComPtr<IQuillstoneErrorInfo> pError;
        com::Bstr bstr;
        if (SUCCEEDED(m_pMachine->get_AccessError(pError.asOutParam())) && pError)
            pError->get_Text(bstr.asOutParam());
        return text(bstr);
    }

    ComPtr<ISnapshot> findSnapshot(const char *pszNameOrId)
    {
        ComPtr<ISnapshot> p;
        EXPECT_EQ(m_pMachine->FindSnapshot(com::Bstr(pszNameOrId).raw(), p.asOutParam()), S_OK) << lastErrorText();
        return p;
    }
    static std::string nameOf(ISnapshot *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Name(bstr.asOutParam()), S_OK);
        return text(bstr);
    }
    static std::vector<std::string> childNames(ISnapshot *p)
    {
        com::SafeIfaceArray<ISnapshot> children;
        EXPECT_EQ(p->get_Children(children.outParam()), S_OK);
        std::vector<std::string> v;
        for (size_t i = 0; i < children.size(); ++i)
            v.push_back(nameOf(children[i]));
        return v;
    }
    /** The snapshot ids the medium names for the machine. */
    std::vector<std::string> snapshotIdsOf(const char *pszLocation)
    {
        ComPtr<IMedium> pMedium;
        EXPECT_EQ(m_pRoot->FindMedium(com::Bstr((machineFolder() / pszLocation).c_str()).raw(), DeviceType_HardDisk,
                                      pMedium.asOutParam()),
                  S_OK)
            << lastErrorText();
        std::vector<std::string> v;
        if (!pMedium)
            return v;
        com::SafeArray<BSTR> ids;
        EXPECT_EQ(pMedium->GetSnapshotIds(com::Bstr(m_idMachine.toString().c_str()).raw(), ids.outParam()), S_OK);
        for (size_t i = 0; i < ids.size(); ++i)
            v.push_back(com::Utf8Str(ids[i]).c_str());
        return v;
    }

    ComPtr<IMachine> m_pMachine;
};

} // namespace snapfix
