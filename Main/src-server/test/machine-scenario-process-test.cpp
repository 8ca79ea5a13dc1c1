// One machine's life through the server program: created and set up unregistered, registered,
// changed through a session (extra data, a discard, a rename), read back after server
// restarts byte for byte and against an expected file, made inaccessible and accessible again,
// a legacy file upgraded by a save, a launched VM process killed, and the machine unregistered
// and deleted. Every server restart releases all references so that the server ends; the next
// call starts a fresh one.
#include "event-test-support.h"
#include "fake-session.h"
#include "scoped-env.h"
#include "server-process.h"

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

#include <atomic>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

namespace machine_scenario_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The conversion's temporary lives until the end of the return expression, so the bytes are copied
// into the std::string before it goes. A std::string also compares by content in EXPECT_EQ and
// prints when a check fails.
std::string text(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}

// Reads the error info of the calling thread, so it belongs directly after the failed call.
// Streamed into an assertion, it runs only if that assertion fails.
std::string errorText()
{
    com::ErrorInfo info;
    info.initFromCurrentThread();
    return com::Utf8Str(info.getText()).c_str();
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa". Callers end a tag name with a space, so that a longer tag name with the same beginning is
// not counted.
size_t countOf(const std::string &strHay, const std::string &strNeedle)
{
    size_t c = 0;
    for (size_t pos = strHay.find(strNeedle); pos != std::string::npos; pos = strHay.find(strNeedle, pos + 1))
        c++;
    return c;
}

/** The record file of the fake front end: its argument vector. */
std::vector<std::string> recordedArgs(const fs::path &record)
{
    // An item is a kind letter, a length, one separator, that many bytes and one closing
    // character. "A 9 --comment" followed by a newline gives the argument "--comment". A file that
    // cannot be opened gives an empty list.
    std::vector<std::string> args;
    std::ifstream in(record);
    char chKind = 0;
    size_t cch = 0;
    while (in >> chKind >> cch)
    {
        // Takes just the one separator. Another >> would skip white space as well, and with it the
        // leading blanks of an item; reading by length lets an item hold spaces and line breaks.
        in.get();
        std::string strItem(cch, '\0');
        in.read(strItem.data(), static_cast<std::streamsize>(cch));
        in.get();
        // Items of another kind are read in full before they are passed over, which keeps the
        // stream at the start of the next item.
        if (chKind == 'A')
            args.push_back(strItem);
    }
    return args;
}

// Keeps one client's view of the server: the root object, its event source, a listener and the
// machine under test. A restart replaces the listener, so its list of types starts empty and a
// mark taken before the restart means nothing afterwards.
class MachineScenarioTest : public ::testing::Test
{
protected:
    // The root object lives in another process, so the proxies must be known before the first
    // CoCreateInstance; once for the suite is enough.
    static void SetUpTestSuite() { registerQuilAPIProxies(); }
    void SetUp() override
    {
        m_home = m_folder.path() / "home";
        m_user = m_folder.path() / "user";
        fs::create_directories(m_user);
        // Set before any server is started: the test expects new machines under "Quillstone VMs"
        // in this folder, not in the home of the user who runs it.
        m_userHome.set("HOME", m_user.string());
        // The copy of the server with the fake front ends beside it: step 10 launches one.
        ASSERT_EQ(0, registerServerIn(m_folder.path(), QUIL_SVC_COPY_PATH));
    }
    // The server ends first, while the environment it was started with still stands. Variables
    // left set would reach later tests in this process. A test that stopped at a failed ASSERT has
    // already released its local pointers by now.
    void TearDown() override
    {
        stopServer();
        m_userHome.restore();
        unsetenv("QUIL_USER_HOME");
        unsetenv("QUIL_COM_REGISTRY");
        unsetenv("QUIL_TEST_SVC_QUIET_MS");
    }

    /** A root object of a (maybe fresh) server, with an active listener recording event types. */
    void startServer()
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(m_pRoot.asOutParam())));
        m_pListener = TestListener::create();
        // Other event types fail the QueryInterface and leave the flag alone. The callback holds a
        // plain pointer to the fixture, which is why stopServer() unregisters and releases the
        // listener before the fixture goes.
        m_pListener->m_fnOnEvent = [this](IEvent *pEvent) {
            ComPtr<IMachineRegisteredEvent> pRegistered;
            BOOL fRegistered = FALSE;
            if (SUCCEEDED(pEvent->QueryInterface(IID_IMachineRegisteredEvent,
                                                 reinterpret_cast<void **>(pRegistered.asOutParam())))
                && SUCCEEDED(pRegistered->get_Registered(&fRegistered)))
                m_fLastRegistered = fRegistered != FALSE;
        };
        ASSERT_EQ(S_OK, m_pRoot->get_EventSource(m_pSource.asOutParam()));
        // The tests compare whole event lists, so this selection is part of what they expect: a
        // type added here can turn up in each list that eventsSince() returns.
        ASSERT_EQ(S_OK, m_pSource->RegisterListener(m_pListener,
                                                     TestArray({QuilEventType_OnMachineStateChanged,
                                                                QuilEventType_OnMachineDataChanged,
                                                                QuilEventType_OnExtraDataChanged,
                                                                QuilEventType_OnExtraDataCanChange,
                                                                QuilEventType_OnMachineRegistered,
                                                                QuilEventType_OnSessionStateChanged}),
                                                     TRUE));
    }
    /** Releases every reference and waits until the server ended. */
    void stopServer()
    {
        // Unregistering needs both objects, so it comes before the releases; after a failed start
        // either may be null. Interface pointers in a test's local variables are not covered here:
        // the test must null those to server objects itself before a restart.
        if (m_pSource && m_pListener)
            m_pSource->UnregisterListener(m_pListener);
        m_pSource.setNull();
        m_pListener.setNull();
        m_pMachine.setNull();
        m_pRoot.setNull();
        EXPECT_TRUE(waitForServerEnd(m_home));
    }
    /** The event types recorded since the mark, once there are cExpected of them. */
    std::vector<int> eventsSince(size_t iMark, size_t cExpected)
    {
        // A time-out is not reported here; the caller's comparison then shows the short list. With
        // a mark of 4 and one event expected, this waits for five recorded types and returns those
        // from index 4 on.
        waitFor([&] { return m_pListener->types().size() >= iMark + cExpected; });
        std::this_thread::sleep_for(100ms); // nothing more may come
        std::vector<int> const types = m_pListener->types();
        // The min keeps the start inside the vector if fewer types are recorded than the mark
        // says; the result is then empty.
        return std::vector<int>(types.begin() + static_cast<ptrdiff_t>(std::min(iMark, types.size())), types.end());
    }
    // To be taken before the call whose events are wanted, since an event may arrive before that
    // call returns.
    size_t mark() { return m_pListener->types().size(); }
    // EXPECT, because an ASSERT can only return from a void function. The callers check the
    // returned pointer themselves.
    ComPtr<IMachine> find(const char *pszName)
    {
        ComPtr<IMachine> p;
        EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr(pszName).raw(), p.asOutParam())) << errorText();
        return p;
    }
    // Hands out two things the caller has to end in order: first null the session machine, then
    // call UnlockMachine on the returned session.
    ComPtr<FakeSession> lock(IMachine *pMachine, ComPtr<IMachine> &rpSessionMachine)
    {
        ComPtr<FakeSession> pSession = FakeSession::create();
        EXPECT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << errorText();
        EXPECT_EQ(S_OK, pSession->get_Machine(rpSessionMachine.asOutParam()));
        return pSession;
    }

    TestFolder m_folder;
    fs::path m_home, m_user;
    ScopedEnv m_userHome;
    ComPtr<IQuillstone> m_pRoot;
    ComPtr<IEventSource> m_pSource;
    ComPtr<TestListener> m_pListener;
    ComPtr<IMachine> m_pMachine;
    /** What the latest registration event said. */
    std::atomic<bool> m_fLastRegistered{false};
};

// One test, because the steps build on each other's files: step 5 reads what step 3 saved, step 7
// compares what step 6 settled, and step 11 counts the machine that step 9 registered. A step
// moved or left out changes what later ones find.
TEST_F(MachineScenarioTest, CreateChangeReloadUpgradeLaunchAndDelete)
{
    // A line break, an ampersand, angle brackets and quotes all need escaping in an XML attribute
    // or element; step 5 checks that the text comes back unchanged.
    std::string const strDescription = "two\nlines & <tags> \"q\"";
    fs::path const vms = m_user / "Quillstone VMs";

    // 1. Create; an unregistered machine takes every setter without a session.
    startServer();
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr("").raw(), com::Bstr("Alpha").raw(),
                                           com::Bstr("WindowsXP").raw(), com::Bstr("").raw(), FALSE,
                                           m_pMachine.asOutParam()))
        << errorText();
    BOOL fAccessible = FALSE;
    EXPECT_EQ(S_OK, m_pMachine->get_Accessible(&fAccessible));
    EXPECT_TRUE(fAccessible);
    com::Bstr bstr;
    EXPECT_EQ(S_OK, m_pMachine->get_OSTypeId(bstr.asOutParam()));
    EXPECT_EQ("WindowsXP", text(bstr));
    ULONG u = 0;
    EXPECT_EQ(S_OK, m_pMachine->get_MemorySize(&u));
    EXPECT_EQ(128u, u);
    EXPECT_EQ(S_OK, m_pMachine->get_SettingsFilePath(bstr.asOutParam()));
    fs::path const alphaFile = vms / "Alpha/Alpha.quil";
    EXPECT_EQ(alphaFile.string(), text(bstr));
    // Creating writes nothing: the file first appears when the machine is registered in step 2.
    EXPECT_FALSE(fs::exists(alphaFile));
    ASSERT_EQ(S_OK, m_pMachine->put_MemorySize(512));
    ASSERT_EQ(S_OK, m_pMachine->put_CPUCount(2));
    ASSERT_EQ(S_OK, m_pMachine->put_Description(com::Bstr(strDescription.c_str()).raw()));
    ASSERT_EQ(S_OK, m_pMachine->SetBootOrder(1, DeviceType_HardDisk));
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, m_pMachine->get_Id(bstrId.asOutParam()));
    // The id comes without braces. The settings files put braces around it, while FindMachine and
    // the front end's command line take it as it is here.
    std::string const strId = text(bstrId);

    // 2. Register: both files are written.
    size_t iMark = mark();
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(m_pMachine)) << errorText();
    ASSERT_TRUE(fs::exists(alphaFile));
    std::string strGlobal = readFile(m_home / "Quillstone.xml");
    EXPECT_EQ(1u, countOf(strGlobal, "<MachineEntry "));
    EXPECT_NE(std::string::npos, strGlobal.find("uuid=\"{" + strId + "}\" src=\"" + alphaFile.string() + "\""))
        << strGlobal;
    EXPECT_EQ((std::vector<int>{QuilEventType_OnMachineRegistered}), eventsSince(iMark, 1));
    std::string strFile = readFile(alphaFile);
    EXPECT_NE(std::string::npos, strFile.find("version=\"1.12-windows\""));
    EXPECT_NE(std::string::npos, strFile.find("<Memory RAMSize=\"512\""));
    EXPECT_NE(std::string::npos, strFile.find("<CPU count=\"2\""));
    EXPECT_NE(std::string::npos, strFile.find("<Order position=\"1\" device=\"HardDisk\"/>")) << strFile;
    // Four boot positions are written although the test set just the first.
    EXPECT_EQ(4u, countOf(strFile, "<Order "));
    EXPECT_EQ(8u, countOf(strFile, "<Adapter "));

    // 3. Changes through a session.
    iMark = mark();
    ComPtr<IMachine> pSM;
    ComPtr<FakeSession> pSession = lock(m_pMachine, pSM);
    EXPECT_EQ((std::vector<int>{QuilEventType_OnSessionStateChanged}), eventsSince(iMark, 1));
    ASSERT_EQ(S_OK, pSM->put_VRAMSize(32));
    iMark = mark();
    // Extra data goes to the file at once, before any SaveSettings. The event that asks whether
    // the change is allowed comes first, the two that report it follow.
    ASSERT_EQ(S_OK, pSM->SetExtraData(com::Bstr("GUI/LastCloseAction").raw(), com::Bstr("PowerOff").raw()))
        << errorText();
    EXPECT_NE(std::string::npos, readFile(alphaFile).find("name=\"GUI/LastCloseAction\" value=\"PowerOff\""));
    EXPECT_EQ((std::vector<int>{QuilEventType_OnExtraDataCanChange, QuilEventType_OnMachineDataChanged,
                                QuilEventType_OnExtraDataChanged}),
              eventsSince(iMark, 3));
    iMark = mark();
    ASSERT_EQ(S_OK, pSM->SaveSettings()) << errorText();
    EXPECT_EQ((std::vector<int>{QuilEventType_OnMachineDataChanged}), eventsSince(iMark, 1));
    ASSERT_EQ(S_OK, pSM->put_MemorySize(2048));
    // Drops the 2048 but not what the save above wrote: step 5 still finds 32 for the video memory
    // and 512 for the main memory.
    ASSERT_EQ(S_OK, pSM->DiscardSettings());
    EXPECT_EQ(S_OK, m_pMachine->get_MemorySize(&u));
    EXPECT_EQ(512u, u);
    ASSERT_EQ(S_OK, pSM->put_Name(com::Bstr("Beta").raw()));
    // Taken after put_Name, so that the list holds what the save itself sends. The save is also
    // what moves the folder and updates the global file.
    iMark = mark();
    ASSERT_EQ(S_OK, pSM->SaveSettings()) << errorText();
    EXPECT_EQ((std::vector<int>{QuilEventType_OnMachineDataChanged}), eventsSince(iMark, 1));
    fs::path const betaFile = vms / "Beta/Beta.quil";
    EXPECT_TRUE(fs::exists(betaFile));
    EXPECT_TRUE(fs::exists(betaFile.string() + "-prev"));
    EXPECT_FALSE(fs::exists(vms / "Alpha"));
    EXPECT_NE(std::string::npos, readFile(m_home / "Quillstone.xml").find("src=\"" + betaFile.string() + "\""));
    iMark = mark();
    pSM.setNull();
    ASSERT_EQ(S_OK, pSession->UnlockMachine()) << errorText();
    EXPECT_EQ((std::vector<int>{QuilEventType_OnSessionStateChanged}), eventsSince(iMark, 1));
    LONG64 llLastChange = 0;
    // Read after the last change of this server's life, to be compared with what the next server
    // loads.
    ASSERT_EQ(S_OK, m_pMachine->get_LastStateChange(&llLastChange));

    // 4. The bytes as they are now.
    std::string const strA = readFile(betaFile);
    // Both texts are the baseline for step 6, where the machine file may differ in two places and
    // the global file in none.
    std::string const strG = readFile(m_home / "Quillstone.xml");
    ASSERT_FALSE(strA.empty());

    // 5. A fresh server reads everything back.
    stopServer();
    startServer();
    // Finding the machine by its new name shows that the rename reached the disk and not just the
    // memory of the server that ended.
    m_pMachine = find("Beta");
    ASSERT_TRUE(m_pMachine);
    EXPECT_EQ(S_OK, m_pMachine->get_Accessible(&fAccessible));
    EXPECT_TRUE(fAccessible);
    EXPECT_EQ(S_OK, m_pMachine->get_MemorySize(&u));
    EXPECT_EQ(512u, u);
    EXPECT_EQ(S_OK, m_pMachine->get_VRAMSize(&u));
    EXPECT_EQ(32u, u);
    EXPECT_EQ(S_OK, m_pMachine->get_CPUCount(&u));
    EXPECT_EQ(2u, u);
    EXPECT_EQ(S_OK, m_pMachine->get_Description(bstr.asOutParam()));
    EXPECT_EQ(strDescription, text(bstr));
    EXPECT_EQ(S_OK, m_pMachine->GetExtraData(com::Bstr("GUI/LastCloseAction").raw(), bstr.asOutParam()));
    EXPECT_EQ("PowerOff", text(bstr));
    DeviceType enmDevice = DeviceType_Null;
    EXPECT_EQ(S_OK, m_pMachine->GetBootOrder(1, &enmDevice));
    EXPECT_EQ(DeviceType_HardDisk, enmDevice);
    LONG64 llReadBack = 0;
    EXPECT_EQ(S_OK, m_pMachine->get_LastStateChange(&llReadBack));
    // Whole seconds are compared: 1700000000123 and 1700000000000 both give 1700000000.
    EXPECT_EQ(llLastChange / 1000, llReadBack / 1000); // the file keeps whole seconds

    // 6. Loading settles two values a new machine leaves open: a remote display time-out of 0 is
    // not written and reads back as 5000, and the NAT adapter's attachment, applied through its
    // setter, names the internal network "intnet". The first save writes just these; from then
    // on a save without a change writes the very same bytes, and keeps them as "-prev" too.
    pSession = lock(m_pMachine, pSM);
    ASSERT_EQ(S_OK, pSM->SaveSettings()) << errorText();
    pSM.setNull();
    ASSERT_EQ(S_OK, pSession->UnlockMachine());
    std::string strSettled = strA;
    // Changes the first match only. If there is none, the ASSERT leaves just the lambda with the
    // text unchanged, and the comparison below fails as well.
    auto replaceOnce = [](std::string &rstr, const std::string &strOld, const std::string &strNew) {
        size_t const pos = rstr.find(strOld);
        ASSERT_NE(std::string::npos, pos) << strOld;
        rstr.replace(pos, strOld.size(), strNew);
    };
    replaceOnce(strSettled, "authType=\"Null\"/>", "authType=\"Null\" authTimeout=\"5000\"/>");
    // The new text carries the line breaks and indentation of the writer, because the files are
    // compared byte for byte. Any further empty DisabledModes elements must stay as they are.
    replaceOnce(strSettled, "<DisabledModes/>",
                "<DisabledModes>\n            <InternalNetwork name=\"intnet\"/>\n          </DisabledModes>");
    EXPECT_EQ(strSettled, readFile(betaFile));
    EXPECT_EQ(strG, readFile(m_home / "Quillstone.xml"));
    // A fresh server, so that the second save starts from the settled file as loaded and not from
    // values still in memory.
    stopServer();
    startServer();
    m_pMachine = find("Beta");
    ASSERT_TRUE(m_pMachine);
    pSession = lock(m_pMachine, pSM);
    ASSERT_EQ(S_OK, pSM->SaveSettings()) << errorText();
    pSM.setNull();
    ASSERT_EQ(S_OK, pSession->UnlockMachine());
    EXPECT_EQ(strSettled, readFile(betaFile));
    // Shows that the second save did write: had it been skipped, the copy would still hold the
    // bytes from before the first one.
    EXPECT_EQ(strSettled, readFile(betaFile.string() + "-prev"));

    // 7. The whole file against the expected one, with the generated values as placeholders.
    std::string strGolden = strSettled;
    // Searches from the start again after each replacement; it ends because the placeholder does
    // not contain the id. The braces around the id stay in the text.
    for (size_t pos; (pos = strGolden.find(strId)) != std::string::npos;)
        strGolden.replace(pos, strId.size(), "@UUID@");
    strGolden = std::regex_replace(strGolden, std::regex("lastStateChange=\"[^\"]*\""), "lastStateChange=\"@TIME@\"");
    // Exactly twelve upper-case hex digits: an address written in any other form is not replaced
    // and makes the comparison fail.
    strGolden = std::regex_replace(strGolden, std::regex("MACAddress=\"[0-9A-F]{12}\""), "MACAddress=\"@MAC@\"");
    EXPECT_EQ(readFile(QUIL_SCENARIO_GOLDEN), strGolden);

    // 8. A missing file makes the machine inaccessible at the next start; it comes back.
    stopServer();
    // Moved while no server runs, so that the next one meets the missing file when it loads its
    // machines.
    fs::rename(betaFile, betaFile.string() + ".away");
    startServer();
    // Looked up by id, which the global file's entry holds. The name stands in the missing file,
    // and get_Name fails below for that reason.
    ASSERT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr(strId.c_str()).raw(), m_pMachine.asOutParam())) << errorText();
    EXPECT_EQ(S_OK, m_pMachine->get_Accessible(&fAccessible));
    EXPECT_FALSE(fAccessible);
    ComPtr<IQuillstoneErrorInfo> pError;
    ASSERT_EQ(S_OK, m_pMachine->get_AccessError(pError.asOutParam()));
    ASSERT_TRUE(pError);
    LONG lResult = S_OK;
    EXPECT_EQ(S_OK, pError->get_ResultCode(&lResult));
    EXPECT_EQ(E_FAIL, lResult);
    EXPECT_EQ(S_OK, pError->get_Text(bstr.asOutParam()));
    EXPECT_NE(std::string::npos, text(bstr).find(betaFile.string())) << text(bstr);
    EXPECT_TRUE(FAILED(m_pMachine->get_Name(bstr.asOutParam())));
    // The failure was expected, so its text is read and dropped.
    errorText();
    EXPECT_EQ(S_OK, m_pMachine->get_Id(bstr.asOutParam()));
    EXPECT_EQ(strId, text(bstr));
    fs::rename(betaFile.string() + ".away", betaFile);
    iMark = mark();
    // The query itself loads the file again, without a restart, and the two events report the
    // machine's change from inaccessible to accessible.
    EXPECT_EQ(S_OK, m_pMachine->get_Accessible(&fAccessible));
    EXPECT_TRUE(fAccessible);
    EXPECT_EQ((std::vector<int>{QuilEventType_OnMachineStateChanged, QuilEventType_OnMachineDataChanged}),
              eventsSince(iMark, 2));

    // 9. A 1.7 file stays 1.7 until a feature needs more; then the old file is kept aside.
    fs::path const legacyFile = m_folder.path() / "old/Old.quil";
    fs::create_directories(legacyFile.parent_path());
    {
        std::ofstream out(legacyFile);
        out << "<?xml version=\"1.0\"?>\n"
               "<Quillstone xmlns=\"http://www.quillstone.org/\" version=\"1.7-windows\">\n"
               "<Machine uuid=\"{66666666-0000-0000-0000-000000000017}\" name=\"Old\" OSType=\"WindowsXP\""
               " lastStateChange=\"2023-11-14T22:13:20Z\">\n"
               "<Hardware version=\"2\"><Memory RAMSize=\"128\"/><DVDDrive passthrough=\"false\"/></Hardware>\n"
               "<StorageControllers><StorageController name=\"IDE Controller\" type=\"PIIX4\" PortCount=\"2\"/>"
               "</StorageControllers>\n</Machine>\n</Quillstone>\n";
    }
    ComPtr<IMachine> pOld;
    ASSERT_EQ(S_OK, m_pRoot->OpenMachine(com::Bstr(legacyFile.c_str()).raw(), pOld.asOutParam())) << errorText();
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pOld)) << errorText();
    com::SafeIfaceArray<IMediumAttachment> aAttachments;
    ASSERT_EQ(S_OK, pOld->GetMediumAttachmentsOfController(com::Bstr("IDE Controller").raw(),
                                                          aAttachments.outParam()));
    // The controller lists no device of its own: the attachment at port 1, device 0 comes from the
    // DVDDrive element under Hardware.
    ASSERT_EQ(1u, aAttachments.size());
    LONG lPort = -1, lDevice = -1;
    EXPECT_EQ(S_OK, aAttachments[0]->get_Port(&lPort));
    EXPECT_EQ(S_OK, aAttachments[0]->get_Device(&lDevice));
    EXPECT_EQ(1, lPort);
    EXPECT_EQ(0, lDevice);
    pSession = lock(pOld, pSM);
    ASSERT_EQ(S_OK, pSM->SaveSettings()) << errorText();
    fs::path const legacyCopy = legacyFile.parent_path() / "Old-1.7-windows.quil";
    EXPECT_NE(std::string::npos, readFile(legacyFile).find("version=\"1.7-windows\""));
    EXPECT_FALSE(fs::exists(legacyCopy));
    ASSERT_EQ(S_OK, pSM->put_HpetEnabled(TRUE));
    ASSERT_EQ(S_OK, pSM->SaveSettings()) << errorText();
    strFile = readFile(legacyFile);
    // Not the 1.12 that the new machine got in step 2: the version rises as far as the HPET
    // setting needs. The HID, RTC and IO elements are now written too, although nothing here set
    // them.
    EXPECT_NE(std::string::npos, strFile.find("version=\"1.10-windows\"")) << strFile;
    for (const char *pszElement : {"<HID ", "<HPET ", "<RTC ", "<IO>"})
        EXPECT_NE(std::string::npos, strFile.find(pszElement)) << pszElement << "\n" << strFile;
    EXPECT_NE(std::string::npos, readFile(legacyCopy).find("version=\"1.7-windows\""));
    pSM.setNull();
    ASSERT_EQ(S_OK, pSession->UnlockMachine());
    pOld.setNull();

    // 10. A launched VM process runs the machine and dies: aborted, unlocked, lockable again.
    fs::path const record = m_folder.path() / "record";
    // One NAME=value pair to a line. The second tells the fake front end where to record its
    // arguments; its log lies beside that file.
    std::string const strEnv = "QUIL_FAKE_MODE=run\nQUIL_FAKE_RECORD=" + record.string();
    pSession = FakeSession::create();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pMachine->LaunchVMProcess(static_cast<ISession *>(pSession), com::Bstr("headless").raw(),
                                                com::Bstr(strEnv.c_str()).raw(), pProgress.asOutParam()))
        << errorText();
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    // Starts as a failure value, so that the S_OK checked below must come from the call.
    lResult = -1;
    EXPECT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
    EXPECT_EQ(S_OK, lResult);
    // The first argument is the program's path, beside the copied server; the session type
    // "headless" selected it.
    EXPECT_EQ((std::vector<std::string>{fs::path(QUIL_SVC_COPY_PATH).parent_path().string() + "/QuilHeadless",
                                        "--comment", "Beta", "--startvm", strId, "--qrde", "config"}),
              recordedArgs(record));
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(S_OK, m_pMachine->get_State(&enmState));
    EXPECT_EQ(MachineState_Running, enmState);
    EXPECT_EQ(S_OK, m_pMachine->get_SessionType(bstr.asOutParam()));
    EXPECT_EQ("headless", text(bstr));
    std::istringstream log(readFile(record.string() + ".log"));
    std::string strWord;
    pid_t child = -1;
    log >> strWord >> child;
    ULONG uPid = 0;
    EXPECT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
    // Must stop the test before the kill below: with -1 that would signal every process this user
    // may signal, and with 0 the test's own process group.
    ASSERT_GT(child, 0);
    EXPECT_EQ(static_cast<ULONG>(child), uPid);
    iMark = mark();
    // SIGKILL cannot be caught, so the process has no chance to report its end; the server has to
    // notice it alone.
    kill(child, SIGKILL);
    SessionState enmSession = SessionState_Null;
    // Polled, because the server learns of the death at some time after kill() returns.
    EXPECT_TRUE(waitFor([&] { return SUCCEEDED(m_pMachine->get_SessionState(&enmSession))
                                     && enmSession == SessionState_Unlocked; }));
    std::vector<int> const events = eventsSince(iMark, 2);
    // Looks for each type instead of comparing the list, so neither the order nor further events
    // matter here.
    EXPECT_NE(std::find(events.begin(), events.end(), QuilEventType_OnMachineStateChanged), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), QuilEventType_OnSessionStateChanged), events.end());
    EXPECT_EQ(S_OK, m_pMachine->get_State(&enmState));
    EXPECT_EQ(MachineState_Aborted, enmState);
    // The aborted state is in the file already, without a client having saved the settings.
    EXPECT_NE(std::string::npos, readFile(betaFile).find("aborted=\"true\""));
    iMark = mark();
    pSession = lock(m_pMachine, pSM);
    pSM.setNull();
    EXPECT_EQ(S_OK, pSession->UnlockMachine());
    EXPECT_EQ((std::vector<int>{QuilEventType_OnSessionStateChanged, QuilEventType_OnSessionStateChanged}),
              eventsSince(iMark, 2));

    // 11. Unregistered and deleted with what the unregistering handed back: nothing is left.
    iMark = mark();
    com::SafeIfaceArray<IMedium> aMedia;
    ASSERT_EQ(S_OK, m_pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()))
        << errorText();
    EXPECT_EQ(0u, aMedia.size()); // the machine has no hard disks
    EXPECT_EQ((std::vector<int>{QuilEventType_OnMachineRegistered}), eventsSince(iMark, 1));
    // Registering and unregistering send the same event type, so the type alone does not tell them
    // apart. Step 9 registered a machine with this same listener, so the false has to come from
    // this call.
    EXPECT_FALSE(m_fLastRegistered);
    // The machine of step 9 stays registered.
    strGlobal = readFile(m_home / "Quillstone.xml");
    EXPECT_EQ(std::string::npos, strGlobal.find(strId)) << strGlobal;
    EXPECT_EQ(1u, countOf(strGlobal, "<MachineEntry ")) << strGlobal;
    // The reference stays usable after the unregistering, and Delete takes the media array which
    // that call returned.
    ASSERT_EQ(S_OK, m_pMachine->Delete(aMedia.array(), pProgress.asOutParam())) << errorText();
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    lResult = -1;
    EXPECT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
    EXPECT_EQ(S_OK, lResult);
    // The whole folder goes, the "-prev" copy included, while the folder above it stays.
    EXPECT_FALSE(fs::exists(betaFile.parent_path()));
    EXPECT_TRUE(fs::exists(vms));
}

} // namespace machine_scenario_process_test
