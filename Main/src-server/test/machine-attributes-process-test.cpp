// A machine's hardware attributes, CPU hot-plug, console window and extra data through the
// server program: refusals with their texts, the client's session hearing of an unplugged CPU
// (and reading the machine meanwhile), the window request answered by the client, and a veto
// from a listener of the client's own; names given with blanks around them, and a registration
// whose global settings file cannot be written.
#include "event-test-support.h"
#include "fake-session.h"
#include "server-fixture.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

class MachineAttributesProcessTest : public ServerTest<>
{
};

TEST_F(MachineAttributesProcessTest, RefusalsHotPlugConsoleWindowAndVeto)
{
    ComPtr<IQuillstone> pRoot;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(pRoot.asOutParam())));
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr((m_folder.path() / "vms/Hw/Hw.quil").c_str()).raw(),
                                         com::Bstr("Hw").raw(), nullptr, nullptr, FALSE, pMachine.asOutParam()))
        << lastErrorText();
    ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
    ComPtr<FakeSession> pSession = FakeSession::create();
    ASSERT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    ComPtr<IMachine> pSM;
    ASSERT_EQ(S_OK, pSession->get_Machine(pSM.asOutParam()));

    // Refusals keep their codes and texts across the process boundary.
    EXPECT_EQ(E_INVALIDARG, pSM->put_ChipsetType(ChipsetType_Null));
    EXPECT_EQ("Argument aChipsetType is invalid (must be a value the settings file has a name for)", lastErrorText());
    EXPECT_EQ(E_NOTIMPL, pSM->SetBootOrder(1, DeviceType_USB));
    EXPECT_EQ("Booting from USB device is currently not supported", lastErrorText());
    EXPECT_EQ(E_INVALIDARG, pSM->put_HardwareVersion(com::Bstr("3").raw()));
    EXPECT_EQ("Invalid hardware version: 3\n", lastErrorText());

    // The client's session hears of the unplugged CPU while the server holds no lock.
    ASSERT_EQ(S_OK, pSM->put_CPUCount(4));
    ASSERT_EQ(S_OK, pSM->put_CPUHotPlugEnabled(TRUE));
    ASSERT_EQ(S_OK, pSM->HotUnplugCPU(3)) << lastErrorText();
    ASSERT_FALSE(pSession->cpuChanges().empty());
    EXPECT_EQ("OnCPUChange(3, 1)", pSession->cpuChanges().back());

    // The console window calls reach the client that holds the machine.
    BOOL fCanShow = FALSE;
    EXPECT_EQ(S_OK, pMachine->CanShowConsoleWindow(&fCanShow)) << lastErrorText();
    EXPECT_TRUE(fCanShow);
    LONG64 idWindow = 0;
    EXPECT_EQ(S_OK, pMachine->ShowConsoleWindow(&idWindow)) << lastErrorText();
    EXPECT_EQ(FakeSession::kWindowId, idWindow);

    // A listener of this client refuses an extra data change.
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, pRoot->get_EventSource(pSource.asOutParam()));
    ComPtr<TestListener> pVeto = TestListener::create();
    pVeto->m_fnOnEvent = [](IEvent *aEvent) {
        ComPtr<IVetoEvent> p;
        aEvent->QueryInterface(IID_IVetoEvent, reinterpret_cast<void **>(p.asOutParam()));
        if (p)
            p->AddVeto(com::Bstr("busy").raw());
    };
    ASSERT_EQ(S_OK, pSource->RegisterListener(pVeto, TestArray({QuilEventType_OnExtraDataCanChange}), TRUE));
    EXPECT_EQ(E_ACCESSDENIED, pSM->SetExtraData(com::Bstr("GUI/x").raw(), com::Bstr("1").raw()));
    EXPECT_EQ("Could not set extra data because someone refused the requested change of 'GUI/x' to '1': busy",
              lastErrorText());
    pSource->UnregisterListener(pVeto);
    ASSERT_EQ(S_OK, pSM->SetExtraData(com::Bstr("GUI/x").raw(), com::Bstr("1").raw())) << lastErrorText();
    EXPECT_NE(std::string::npos, readFile(m_folder.path() / "vms/Hw/Hw.quil").find("name=\"GUI/x\" value=\"1\""));

    pSM.setNull();
    EXPECT_EQ(S_OK, pSession->UnlockMachine());
}

TEST_F(MachineAttributesProcessTest, NamesLoseTheBlanksAroundThemAndBlanksAloneNameNoMachine)
{
    connectRoot();
    ComPtr<ISystemProperties> pProperties;
    ASSERT_EQ(S_OK, m_pRoot->get_SystemProperties(pProperties.asOutParam()));
    fs::path const vms = m_folder.path() / "vms";
    ASSERT_EQ(S_OK, pProperties->put_DefaultMachineFolder(com::Bstr(vms.c_str()).raw())) << lastErrorText();
    std::string const strBlank = "A machine name cannot consist of blanks only";
    for (const char *pszBlank : {" ", "   ", "\t\n "})
    {
        ComPtr<IMachine> pNone;
        EXPECT_EQ(E_INVALIDARG, m_pRoot->CreateMachine(nullptr, com::Bstr(pszBlank).raw(), nullptr, nullptr, FALSE,
                                                       pNone.asOutParam()));
        EXPECT_EQ(strBlank, lastErrorText());
        EXPECT_FALSE(pNone);
        com::Bstr bstrFile;
        EXPECT_EQ(E_INVALIDARG, m_pRoot->ComposeMachineFilename(com::Bstr(pszBlank).raw(), nullptr, bstrFile.asOutParam()));
        EXPECT_EQ(strBlank, lastErrorText());
    }
    com::Bstr bstrFile;
    ASSERT_EQ(S_OK, m_pRoot->ComposeMachineFilename(com::Bstr(" \tPadded  ").raw(), nullptr, bstrFile.asOutParam()));
    EXPECT_EQ((vms / "Padded/Padded.quil").string(), str(bstrFile));

    // Created and registered without the blanks: its name, folder and file.
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(nullptr, com::Bstr("  Padded \t").raw(), nullptr, nullptr, FALSE,
                                           pMachine.asOutParam()))
        << lastErrorText();
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine)) << lastErrorText();
    com::Bstr bstrName;
    EXPECT_EQ(S_OK, pMachine->get_Name(bstrName.asOutParam()));
    EXPECT_EQ("Padded", str(bstrName));
    EXPECT_TRUE(fs::exists(vms / "Padded/Padded.quil"));
    ComPtr<IMachine> pFound;
    EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Padded").raw(), pFound.asOutParam())) << lastErrorText();

    // A rename: blanks alone are refused and change nothing; around a name they go.
    ComPtr<FakeSession> pSession = FakeSession::create();
    ASSERT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    ComPtr<IMachine> pSM;
    ASSERT_EQ(S_OK, pSession->get_Machine(pSM.asOutParam()));
    EXPECT_EQ(E_INVALIDARG, pSM->put_Name(com::Bstr("  ").raw()));
    EXPECT_EQ(strBlank, lastErrorText());
    EXPECT_EQ(S_OK, pSM->get_Name(bstrName.asOutParam()));
    EXPECT_EQ("Padded", str(bstrName));
    ASSERT_EQ(S_OK, pSM->put_Name(com::Bstr(" Renamed ").raw())) << lastErrorText();
    ASSERT_EQ(S_OK, pSM->SaveSettings()) << lastErrorText();
    EXPECT_EQ(S_OK, pSM->get_Name(bstrName.asOutParam()));
    EXPECT_EQ("Renamed", str(bstrName));
    pSM.setNull();
    EXPECT_EQ(S_OK, pSession->UnlockMachine());
    EXPECT_TRUE(fs::exists(vms / "Renamed/Renamed.quil"));
    EXPECT_FALSE(fs::exists(vms / " Renamed "));
}

TEST_F(MachineAttributesProcessTest, NamesOfUnicodeBlanksControlCharactersOrTooLongForTheFilesAreRefusedUpFront)
{
    connectRoot();
    ComPtr<ISystemProperties> pProperties;
    ASSERT_EQ(S_OK, m_pRoot->get_SystemProperties(pProperties.asOutParam()));
    fs::path const vms = m_folder.path() / "vms";
    ASSERT_EQ(S_OK, pProperties->put_DefaultMachineFolder(com::Bstr(vms.c_str()).raw())) << lastErrorText();
    std::string const strBlank = "A machine name cannot consist of blanks only";
    std::string const strControl = "A machine name cannot hold control characters (U+";
    std::string const strHiding = "A machine name cannot hold text direction controls or line and paragraph separators (U+";
    std::string const strLong = "The machine name is too long for the names of its files: it takes ";
    std::string const str242(242, 'n'), str243(243, 'n'), str300(300, 'n');
    std::string strWide; // 122 two-byte characters: 244 bytes
    for (int i = 0; i < 122; i++)
        strWide += "\xc3\xa9";
    // A rename first refuses what a settings file cannot hold.
    std::string const strNotSettings = "Argument aName is invalid (must be text a settings file can hold)";
    struct
    {
        std::string strName;
        std::string strText;       // the start of the refusal's text
        std::string strRenameText; // when a rename's differs
    } const aCases[] = {
        {"\xc2\xa0", strBlank, ""},                         // no-break space
        {"\xe3\x80\x80 \xc2\xa0\t", strBlank, ""},          // ideographic space among others
        {"\xe2\x80\x83\xe2\x80\xa8", strBlank, ""},         // em space, line separator
        {"\xcc\x81", strBlank, ""},                         // a lone combining acute accent
        {" \xcc\x81\xe2\x83\x9d\xe0\xa4\x83 ", strBlank, ""},   // marks of each kind, blanks around
        {"a\xe2\x80\x8f" "b", strHiding + "200F)", ""},        // right-to-left mark
        {"a\xe2\x80\x8e" "b", strHiding + "200E)", ""},        // left-to-right mark
        {"a\xd8\x9c" "b", strHiding + "061C)", ""},             // Arabic letter mark
        {"\xe2\x80\x8f", strHiding + "200F)", ""},           // the mark alone
        {"Fo\no", strControl + "000A)", ""},
        {"a\x01z", strControl + "0001)", strNotSettings},
        {"a\x7fz", strControl + "007F)", ""},
        {"a\xc2\x85z", strControl + "0085)", ""},           // next line, inside the name
        {str243, strLong + "243 bytes, at most 242", ""},
        {strWide, strLong + "244 bytes, at most 242", ""},
        {str300, strLong + "300 bytes, at most 242", ""},
    };
    ComPtr<FakeSession> pSession = FakeSession::create();
    ComPtr<IMachine> pKept;
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(nullptr, com::Bstr("Kept").raw(), nullptr, nullptr, FALSE, pKept.asOutParam()));
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pKept)) << lastErrorText();
    ASSERT_EQ(S_OK, pKept->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    ComPtr<IMachine> pSM;
    ASSERT_EQ(S_OK, pSession->get_Machine(pSM.asOutParam()));
    for (const auto &rCase : aCases)
    {
        std::string const strCase = "'" + rCase.strName.substr(0, 20) + "' (" + std::to_string(rCase.strName.size()) + " bytes)";
        ComPtr<IMachine> pNone;
        EXPECT_EQ(E_INVALIDARG, m_pRoot->CreateMachine(nullptr, com::Bstr(rCase.strName.c_str()).raw(), nullptr, nullptr,
                                                       FALSE, pNone.asOutParam()))
            << strCase;
        EXPECT_EQ(0u, lastErrorText().rfind(rCase.strText, 0)) << strCase << ": " << lastErrorText();
        EXPECT_FALSE(pNone);
        com::Bstr bstrFile;
        EXPECT_EQ(E_INVALIDARG, m_pRoot->ComposeMachineFilename(com::Bstr(rCase.strName.c_str()).raw(), nullptr,
                                                                bstrFile.asOutParam()))
            << strCase;
        EXPECT_EQ(0u, lastErrorText().rfind(rCase.strText, 0)) << strCase << ": " << lastErrorText();
        EXPECT_EQ(E_INVALIDARG, pSM->put_Name(com::Bstr(rCase.strName.c_str()).raw())) << strCase;
        EXPECT_EQ(0u, lastErrorText().rfind(rCase.strRenameText.empty() ? rCase.strText : rCase.strRenameText, 0))
            << strCase << ": " << lastErrorText();
    }
    // Nothing was written for them.
    std::set<std::string> folders;
    for (const auto &entry : fs::directory_iterator(vms))
        folders.insert(entry.path().filename().string());
    EXPECT_EQ(folders, std::set<std::string>{"Kept"});
    com::Bstr bstrName;
    EXPECT_EQ(S_OK, pSM->get_Name(bstrName.asOutParam()));
    EXPECT_EQ("Kept", str(bstrName));
    pSM.setNull();
    EXPECT_EQ(S_OK, pSession->UnlockMachine());

    // Unicode blanks around a name go, as ASCII ones do; the longest name its files allow
    // is created and registered.
    for (const std::string &strName : {std::string("\xe3\x80\x80Wide\xc2\xa0"), std::string("e\xcc\x81t\xc3\xa9"), str242})
    {
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, m_pRoot->CreateMachine(nullptr, com::Bstr(strName.c_str()).raw(), nullptr, nullptr, FALSE,
                                               pMachine.asOutParam()))
            << lastErrorText();
        ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine)) << lastErrorText();
        EXPECT_EQ(S_OK, pMachine->get_Name(bstrName.asOutParam()));
        std::string const strGiven = strName.rfind("e", 0) == 0 || strName == str242 ? strName : "Wide";
        EXPECT_EQ(strGiven, str(bstrName));
        EXPECT_TRUE(fs::exists(vms / strGiven / (strGiven + ".quil")));
    }
    // A machine whose caller names its settings file has no file named after it: a longer name
    // is its own.
    ComPtr<IMachine> pNamedFile;
    fs::path const namedFile = vms / "Named" / "Named.quil";
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(namedFile.c_str()).raw(), com::Bstr(str300.c_str()).raw(), nullptr,
                                           nullptr, FALSE, pNamedFile.asOutParam()))
        << lastErrorText();
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pNamedFile)) << lastErrorText();
    EXPECT_EQ(S_OK, pNamedFile->get_Name(bstrName.asOutParam()));
    EXPECT_EQ(str300, str(bstrName));
    EXPECT_TRUE(fs::exists(namedFile));
}

TEST_F(MachineAttributesProcessTest, ARegistrationThatCannotBeSavedLeavesNoFileBehind)
{
    connectRoot();
    fs::path const settings = m_folder.path() / "vms/G1/G1.quil";
    auto const fnCreate = [&](ComPtr<IMachine> &rpMachine) {
        return m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr("G1").raw(), nullptr, nullptr, FALSE,
                                      rpMachine.asOutParam());
    };
    // The global settings file cannot be written: its writer's temporary name is taken by a
    // folder that is not empty (file permissions would not stop a privileged test).
    fs::path const obstacle = m_home / "Quillstone.xml-tmp";
    fs::create_directories(obstacle / "inside");
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, fnCreate(pMachine)) << lastErrorText();
    EXPECT_NE(S_OK, m_pRoot->RegisterMachine(pMachine));
    std::string const strError = lastErrorText();
    EXPECT_NE(std::string::npos, strError.find("Quillstone.xml-tmp")) << strError;
    // What the registration wrote went with it: the file and the folders made for it.
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_FALSE(fs::exists(settings.parent_path()));
    ComPtr<IMachine> pFound;
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, m_pRoot->FindMachine(com::Bstr("G1").raw(), pFound.asOutParam()));

    // Once the file can be written, the same machine registers, and so does a new one of its
    // name after it went again.
    fs::remove_all(obstacle);
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine)) << lastErrorText();
    EXPECT_TRUE(fs::exists(settings));
    com::SafeIfaceArray<IMedium> aNone;
    ASSERT_EQ(S_OK, pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aNone.outParam())) << lastErrorText();
    fs::remove_all(settings.parent_path());
    fs::create_directories(obstacle / "inside");
    ComPtr<IMachine> pAgain;
    ASSERT_EQ(S_OK, fnCreate(pAgain)) << lastErrorText();
    EXPECT_NE(S_OK, m_pRoot->RegisterMachine(pAgain));
    fs::remove_all(obstacle);
    pAgain.setNull();
    ASSERT_EQ(S_OK, fnCreate(pAgain)) << lastErrorText();
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pAgain)) << lastErrorText();
    EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("G1").raw(), pFound.asOutParam())) << lastErrorText();
}

} // namespace
