// The fixture of the tests of media in a machine's storage: a registered machine with a SATA
// and an IDE controller locked through a fake session, disks made through the root object, DVD
// images, and the getters the tests read.
#pragma once

#include "event-test-support.h"
#include "file-text.h"
#include "medium-images.h"
#include "registered-machine-fixture.h"

#include <server/machine/machine.h>
#include <server/medium/medium.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <fstream>
#include <sstream>

class MachineMediaTest : public RegisteredMachineTest
{
protected:

    fs::path machineFolder() const { return m_base / "vms/Alpha"; }
    fs::path settingsFile() const { return machineFolder() / "Alpha.quil"; }

    /** A registered machine of that name in "vms/<name>" with nothing attached (saved). */
    ComPtr<IMachine> registeredMachine(const std::string &strName)
    {
        settings::MachineConfigFile config = newMachineRecord(strName);
        ComPtr<IMachine> p;
        openRegistered(config, m_base / "vms" / strName / (strName + ".quil"), p);
        return p;
    }
    /** A registered machine with a SATA and an IDE controller (saved), write-locked. */
    void lockedMachine()
    {
        m_pMachine = registeredMachine("Alpha");
        ASSERT_TRUE(m_pMachine);
        lock();
        ASSERT_EQ(m_pSM->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, nullptr), S_OK);
        ASSERT_EQ(m_pSM->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, nullptr), S_OK);
        ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    }
    void lock() { lockWrite(m_pMachine); }
    /** A new base hard disk (1 MB unless told), created through the root object. */
    ComPtr<IMedium> createDisk(const char *pszName, LONG64 cbSize = 1 << 20, ULONG fVariant = MediumVariant_Standard)
    {
        ComPtr<IMedium> p;
        EXPECT_EQ(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((m_base / pszName).c_str()).raw(),
                                          p.asOutParam()),
                  S_OK)
            << lastErrorText();
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(p->CreateBaseStorage(cbSize, fVariant, pProgress.asOutParam()), S_OK) << lastErrorText();
        if (pProgress)
        {
            EXPECT_EQ(pProgress->WaitForCompletion(-1), S_OK);
        }
        return p;
    }
    /**
     * Registers the machine "Beta" and write-locks it through a new session, rpSession, with pDisk
     * at SATA port 0 (saved); its session machine in rpSM.
     */
    void lockBetaWithDisk(IMedium *pDisk, ComPtr<FakeSession> &rpSession, ComPtr<IMachine> &rpSM)
    {
        ComPtr<IMachine> pBeta = registeredMachine("Beta");
        ASSERT_TRUE(pBeta);
        rpSession = FakeSession::create();
        ASSERT_EQ(pBeta->LockMachine(static_cast<ISession *>(rpSession), LockType_Write), S_OK) << lastErrorText();
        ASSERT_EQ(rpSession->get_Machine(rpSM.asOutParam()), S_OK);
        ASSERT_EQ(rpSM->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, nullptr), S_OK);
        ASSERT_EQ(rpSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk), S_OK)
            << lastErrorText();
        ASSERT_EQ(rpSM->SaveSettings(), S_OK) << lastErrorText();
    }
    ComPtr<IMedium> openDvd(const char *pszName)
    {
        makeIso(m_base / pszName);
        ComPtr<IMedium> p;
        EXPECT_EQ(m_pRoot->OpenMedium(com::Bstr((m_base / pszName).c_str()).raw(), DeviceType_DVD,
                                      AccessMode_ReadOnly, FALSE, p.asOutParam()),
                  S_OK)
            << lastErrorText();
        return p;
    }
    static std::string idOf(IMedium *p)
    {
        com::Bstr bstr;
        p->get_Id(bstr.asOutParam());
        return com::Utf8Str(bstr).c_str();
    }
    std::string machineId()
    {
        com::Bstr bstr;
        m_pMachine->get_Id(bstr.asOutParam());
        return com::Utf8Str(bstr).c_str();
    }
    static std::vector<std::string> usersOf(IMedium *p)
    {
        com::SafeArray<BSTR> ids;
        EXPECT_EQ(p->get_MachineIds(ids.outParam()), S_OK);
        std::vector<std::string> v;
        for (size_t i = 0; i < ids.size(); ++i)
            v.push_back(com::Utf8Str(ids[i]).c_str());
        return v;
    }
    /** The machine's id when the current state uses the medium, then its snapshots' ids. */
    std::vector<std::string> snapshotIdsOf(IMedium *p)
    {
        com::SafeArray<BSTR> ids;
        EXPECT_EQ(p->GetSnapshotIds(com::Bstr(machineId().c_str()).raw(), ids.outParam()), S_OK);
        std::vector<std::string> v;
        for (size_t i = 0; i < ids.size(); ++i)
            v.push_back(com::Utf8Str(ids[i]).c_str());
        return v;
    }
    static MediumState stateOf(IMedium *p)
    {
        MediumState enm = MediumState_NotCreated;
        EXPECT_EQ(p->get_State(&enm), S_OK);
        return enm;
    }
    ComPtr<IMedium> mediumAt(IMachine *pMachine, const char *pszCtl, LONG lPort, LONG lDevice)
    {
        ComPtr<IMedium> p;
        EXPECT_EQ(pMachine->GetMedium(com::Bstr(pszCtl).raw(), lPort, lDevice, p.asOutParam()), S_OK)
            << lastErrorText();
        return p;
    }
    ComPtr<IInternalMachineControl> control()
    {
        ComPtr<IInternalMachineControl> p;
        EXPECT_EQ(m_pSM->QueryInterface(IID_IInternalMachineControl, (void **)p.asOutParam()), S_OK);
        return p;
    }
};
