// BIOS, audio, serial and parallel ports and the remote display server through the server
// program: values across a save and a restart, the rules of each setter seen by a client, and
// the supported properties of the remote display library in the server's program folder.
#include "hardware-process-support.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <cstdint>

namespace fs = std::filesystem;

namespace hardware_process_settings_test {

// A failed getter is recorded as a test failure here and the caller goes on. The start value TRUE
// means a caller expecting FALSE cannot pass on a result that was never written.
BOOL settingsModified(IMachine *pMachine)
{
    BOOL f = TRUE;
    EXPECT_EQ(S_OK, pMachine->get_SettingsModified(&f));
    return f;
}

// Adds nothing to the base fixture; googletest takes the suite name from the class, so these tests
// run under a name of their own.
class SettingsProcessTest : public HardwareProcessTest
{
};

// Odd values go in through a session, are checked in memory, then in the saved file, then in a
// second server. A value can differ between these stages: audio Enabled is 2 in memory and 1 after
// the restart.
TEST_F(SettingsProcessTest, BiosAndAudioValuesAcrossASaveAndARestart)
{
    fs::path const file = createRegistered("Bios");
    // A driver of another host in the file reads as this host's default.
    ASSERT_TRUE(patch(file, "driver=\"DirectSound\"", "driver=\"ALSA\"")) << readFile(file);
    // -1099511627776, a multiple of 2^32: cut to 32 bits anywhere on the way it would become 0, so
    // the check after the restart covers the full width.
    LONG64 const i64Offset = -(INT64_C(1) << 40);
    {
        // Everything obtained from the server lives in this block, so the references are released
        // at its end, before the wait for the server to end.
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine = find(pRoot, "Bios");
        ASSERT_TRUE(pMachine);
        ComPtr<IMachine> pSessionMachine;
        ComPtr<FakeSession> pSession = lock(pMachine, &pSessionMachine);
        ASSERT_TRUE(pSessionMachine);
        ComPtr<IBIOSSettings> pBios;
        ComPtr<IAudioAdapter> pAudio;
        ASSERT_EQ(S_OK, pSessionMachine->get_BIOSSettings(pBios.asOutParam()));
        ASSERT_EQ(S_OK, pSessionMachine->get_AudioAdapter(pAudio.asOutParam()));
        // Starts at a value other than the expected one, so a getter that writes nothing is
        // noticed. The other start values in this file mostly follow the same idea.
        AudioDriverType enmDriver = AudioDriverType_Null;
        EXPECT_EQ(S_OK, pAudio->get_AudioDriver(&enmDriver));
        EXPECT_EQ(AudioDriverType_DirectSound, enmDriver);

        BOOL f = FALSE;
        // The BIOS setter reduces any true value to 1, here 5 to 1, while the audio setter below
        // keeps 2 as it was given.
        EXPECT_EQ(S_OK, pBios->put_ACPIEnabled(5));
        EXPECT_EQ(S_OK, pBios->get_ACPIEnabled(&f));
        EXPECT_EQ(1, f);
        BIOSBootMenuMode enmMode = BIOSBootMenuMode_Disabled;
        // 7 is accepted and read back unchanged in memory. Only the file settles it: the save
        // writes \"MessageAndMenu\", and that is the mode the next server reports.
        EXPECT_EQ(S_OK, pBios->put_BootMenuMode(BIOSBootMenuMode(7)));
        EXPECT_EQ(S_OK, pBios->get_BootMenuMode(&enmMode));
        EXPECT_EQ(7, enmMode);
        EXPECT_EQ(S_OK, pBios->put_TimeOffset(i64Offset));
        // An empty logo path is accepted, and the saved file then has no imagePath attribute at
        // all.
        EXPECT_EQ(S_OK, pBios->put_LogoImagePath(com::Bstr("").raw()));
        EXPECT_EQ(S_OK, pAudio->put_Enabled(2));
        EXPECT_EQ(S_OK, pAudio->get_Enabled(&f));
        EXPECT_EQ(2, f);

        // Refused audio values: E_FAIL and nothing for the client to read (unlike a refused
        // logo path).
        EXPECT_EQ(E_INVALIDARG, pBios->put_LogoImagePath(com::Bstr("bad\x01path").raw()));
        EXPECT_TRUE(hasErrorInfo());
        for (LONG lController : {3, -1})
        {
            EXPECT_EQ(E_FAIL, pAudio->put_AudioController(AudioControllerType(lController))) << lController;
            EXPECT_FALSE(hasErrorInfo()) << lController;
        }
        for (LONG lDriver : {1, 7})
        {
            EXPECT_EQ(E_FAIL, pAudio->put_AudioDriver(AudioDriverType(lDriver))) << lDriver;
            EXPECT_FALSE(hasErrorInfo()) << lDriver;
        }
        // Besides writing the file, the save resets the modified flag that the setters above
        // raised; the FALSE expected below depends on that.
        ASSERT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();
        std::string const strXml = readFile(file);
        EXPECT_NE(std::string::npos, strXml.find("\"MessageAndMenu\"")) << strXml;
        EXPECT_EQ(std::string::npos, strXml.find("imagePath")) << strXml;

        // The current value again: BIOS setters never compare, audio ones do.
        EXPECT_EQ(S_OK, pAudio->put_Enabled(2));
        // Has to be checked before the BIOS setter runs, since that raises the flag for the whole
        // machine. The save left the 2 in memory alone, so 2 against 2 counts as no change.
        EXPECT_FALSE(settingsModified(pSessionMachine));
        EXPECT_EQ(S_OK, pBios->put_ACPIEnabled(TRUE));
        EXPECT_TRUE(settingsModified(pSessionMachine));
        // A change is still pending here, but it sets ACPI to the value already saved, so it makes
        // no difference to what is read after the restart.
        ASSERT_EQ(S_OK, pSession->UnlockMachine());
    }
    // The next connect must reach a new process that loads the file; with the old server still
    // running, the values could come from its memory and prove nothing about the save.
    ASSERT_TRUE(waitForServerEnd(m_home));
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = find(pRoot, "Bios");
    ASSERT_TRUE(pMachine);
    ComPtr<IBIOSSettings> pBios;
    ComPtr<IAudioAdapter> pAudio;
    // Reading needs no session, so the plain machine is enough from here on.
    ASSERT_EQ(S_OK, pMachine->get_BIOSSettings(pBios.asOutParam()));
    ASSERT_EQ(S_OK, pMachine->get_AudioAdapter(pAudio.asOutParam()));
    LONG64 i64 = 0;
    EXPECT_EQ(S_OK, pBios->get_TimeOffset(&i64));
    EXPECT_EQ(i64Offset, i64);
    BIOSBootMenuMode enmMode = BIOSBootMenuMode_Disabled;
    EXPECT_EQ(S_OK, pBios->get_BootMenuMode(&enmMode));
    EXPECT_EQ(BIOSBootMenuMode_MessageAndMenu, enmMode);
    BOOL f = FALSE;
    EXPECT_EQ(S_OK, pAudio->get_Enabled(&f));
    // The 2 that was kept in memory comes back as 1, because the file only carries true or false.
    EXPECT_EQ(1, f);
}

// The plain machine shows the order of the checks, the table shows each rule with the console call
// it causes, and the last part shows what a console's refusal does to the stored value.
TEST_F(SettingsProcessTest, PortRulesOnThePlainMachineAndInASession)
{
    createRegistered("Ports");
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = find(pRoot, "Ports");
    ASSERT_TRUE(pMachine);

    // Range checks come before the state check, so the plain machine gives them too.
    ComPtr<ISerialPort> pPlainSerial;
    ASSERT_EQ(S_OK, pMachine->GetSerialPort(0, pPlainSerial.asOutParam()));
    EXPECT_EQ(E_INVALIDARG, pPlainSerial->put_IRQ(256));
    EXPECT_EQ("Invalid IRQ number of the serial port 0: 256 (must be in range [0, 255])", lastErrorText());
    // One past the upper limit. The message gives the value in decimal, 65536, but the range in
    // hexadecimal.
    EXPECT_EQ(E_INVALIDARG, pPlainSerial->put_IOBase(0x10000));
    EXPECT_EQ("Invalid I/O port base address of the serial port 0: 65536 (must be in range [0, 0xFFFF])",
              lastErrorText());
    // 255 is the last value in range, so the call gets past the range check and is refused for the
    // missing session instead.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pPlainSerial->put_IRQ(255));

    ComPtr<IMachine> pSessionMachine;
    ComPtr<FakeSession> pSession = lock(pMachine, &pSessionMachine);
    ASSERT_TRUE(pSessionMachine);
    ComPtr<ISerialPort> pSerial;
    ComPtr<IParallelPort> pParallel;
    ASSERT_EQ(S_OK, pSessionMachine->GetSerialPort(0, pSerial.asOutParam()));
    ASSERT_EQ(S_OK, pSessionMachine->GetParallelPort(0, pParallel.asOutParam()));
    // The rows share two port objects and build on each other, so their order matters. IRQ 255
    // must be set before it can be repeated without a hook, the path must precede pipe mode, and
    // an empty path is refused only because pipe mode, or the enabled parallel port, is already in
    // force.
    struct
    {
        const char *pszWhat;
        // The lambdas capture the port pointers by reference, so those must be declared before the
        // table and outlive it.
        std::function<HRESULT()> fnCall;
        HRESULT hrc;
        // Empty for a call that succeeds: the loop compares the text for every row, so a success
        // that leaves an error behind fails too.
        const char *pszText;
        const char *pszHook; // the session's member called, or null
    } const aCases[] = {
        {"IRQ 255", [&] { return pSerial->put_IRQ(255); }, S_OK, "", "OnSerialPortChange"},
        {"IRQ 255 again", [&] { return pSerial->put_IRQ(255); }, S_OK, "", nullptr},
        {"IRQ 256", [&] { return pSerial->put_IRQ(256); }, E_INVALIDARG,
         "Invalid IRQ number of the serial port 0: 256 (must be in range [0, 255])", nullptr},
        {"mode 7", [&] { return pSerial->put_HostMode(PortMode(7)); }, E_INVALIDARG,
         "Argument aHostMode is invalid (must be a PortMode value)", nullptr},
        {"pipe without path", [&] { return pSerial->put_HostMode(PortMode_HostPipe); }, E_INVALIDARG,
         "Cannot set the host pipe mode of the serial port 0 because the pipe path is empty or null", nullptr},
        {"path", [&] { return pSerial->put_Path(com::Bstr("/tmp/pipe").raw()); }, S_OK, "", "OnSerialPortChange"},
        {"pipe", [&] { return pSerial->put_HostMode(PortMode_HostPipe); }, S_OK, "", "OnSerialPortChange"},
        {"empty path", [&] { return pSerial->put_Path(com::Bstr("").raw()); }, E_INVALIDARG,
         "Path of the serial port 0 may not be empty or null in host pipe or host device mode", nullptr},
        {"parallel without path", [&] { return pParallel->put_Enabled(TRUE); }, E_INVALIDARG,
         "Cannot enable the parallel port 0 because the port path is empty or null", nullptr},
        {"parallel path", [&] { return pParallel->put_Path(com::Bstr("/dev/parport0").raw()); }, S_OK, "",
         "OnParallelPortChange"},
        {"parallel on", [&] { return pParallel->put_Enabled(TRUE); }, S_OK, "", "OnParallelPortChange"},
        {"parallel emptied", [&] { return pParallel->put_Path(com::Bstr("").raw()); }, E_INVALIDARG,
         "Path of the parallel port 0 may not be empty or null when the port is enabled", nullptr},
    };
    for (const auto &c : aCases)
    {
        // The session's list also holds the calls of earlier rows, so its length before the call
        // marks where this row's own calls begin.
        std::vector<std::string> const before = pSession->calls();
        EXPECT_EQ(c.hrc, c.fnCall()) << c.pszWhat;
        EXPECT_EQ(c.pszText, lastErrorText()) << c.pszWhat;
        std::vector<std::string> after = pSession->calls();
        // Relies on the list only growing between the two reads; if it were shorter than before,
        // the end of the erased range would lie past the list.
        after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
        // Compares whole lists, so a wrong hook, a second call or a call where none is due all
        // fail. A null hook stands for an empty list.
        EXPECT_EQ(c.pszHook ? std::vector<std::string>{c.pszHook} : std::vector<std::string>{}, after) << c.pszWhat;
    }

    // A refusing console: the parallel path returns the refusal and keeps the new path; the
    // serial port ignores it.
    pSession->failCall("OnParallelPortChange", QUIL_E_INVALID_VM_STATE);
    pSession->failCall("OnSerialPortChange", E_FAIL);
    // The port is still enabled from the table, so a non-empty path is needed to get past the
    // port's own rule and as far as the console.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pParallel->put_Path(com::Bstr("/dev/parport1").raw()));
    lastErrorText();
    com::Bstr bstr;
    EXPECT_EQ(S_OK, pParallel->get_Path(bstr.asOutParam()));
    EXPECT_EQ("/dev/parport1", str(bstr));
    EXPECT_EQ(S_OK, pSerial->put_Path(com::Bstr("/tmp/other").raw()));
    EXPECT_EQ(S_OK, pSerial->get_Path(bstr.asOutParam()));
    EXPECT_EQ("/tmp/other", str(bstr));
    PortMode enmMode = PortMode_Disconnected;
    EXPECT_EQ(S_OK, pSerial->get_HostMode(&enmMode));
    // Pipe mode has outlasted both the refused empty path and the console's refusal.
    EXPECT_EQ(PortMode_HostPipe, enmMode);
    ASSERT_EQ(S_OK, pSession->UnlockMachine());
}

TEST_F(SettingsProcessTest, RemoteDisplayPropertiesAndRules)
{
    createRegistered("Display");
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = find(pRoot, "Display");
    ASSERT_TRUE(pMachine);
    ComPtr<IMachine> pSessionMachine;
    ComPtr<FakeSession> pSession = lock(pMachine, &pSessionMachine);
    ASSERT_TRUE(pSessionMachine);
    ComPtr<IQRDEServer> pQrde;
    ASSERT_EQ(S_OK, pSessionMachine->get_QRDEServer(pQrde.asOutParam()));

    // A single port, a range, a mixed list with a trailing comma, and the highest port. The text
    // comes back exactly as given, trailing comma included. The last entry, 65535, is what the
    // discard further down has to restore.
    for (const char *psz : {"3389", "5000-5010", "3389,5000-5010,", "65535"})
    {
        EXPECT_EQ(S_OK, pQrde->SetQRDEProperty(com::Bstr("TCP/Ports").raw(), com::Bstr(psz).raw())) << psz;
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pQrde->GetQRDEProperty(com::Bstr("TCP/Ports").raw(), bstr.asOutParam()));
        EXPECT_EQ(psz, str(bstr));
    }
    // Every refusal names the value; a reversed range is refused too, as no server could bind it.
    for (const char *psz : {"", "0", "65536", "123456", ",3389", "1,,2", "5000-", "1-2-3", "3389 ", "5010-5000"})
    {
        // 0 and 65536 lie just outside the valid ports. An empty entry is refused at the start or
        // in the middle of a list, though a trailing comma is accepted above. A space is not
        // trimmed.
        EXPECT_EQ(E_INVALIDARG, pQrde->SetQRDEProperty(com::Bstr("TCP/Ports").raw(), com::Bstr(psz).raw())) << psz;
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // reason that follows the colon is left open.
        EXPECT_EQ(0u, lastErrorText().rfind("Invalid remote display port list '" + std::string(psz) + "': ", 0))
            << lastErrorText();
    }
    // Another case of the key is an ordinary key, which takes any text.
    EXPECT_EQ(S_OK, pQrde->SetQRDEProperty(com::Bstr("tcp/ports").raw(), com::Bstr("any").raw()));

    // A discard keeps an ordinary key (written in place) and undoes a port change.
    ASSERT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();
    // Both writes come after the save, so the discard could undo either. Only the port list goes
    // back, from 4000 to 65535.
    ASSERT_EQ(S_OK, pQrde->SetQRDEProperty(com::Bstr("Client/Name").raw(), com::Bstr("kept").raw()));
    ASSERT_EQ(S_OK, pQrde->SetQRDEProperty(com::Bstr("TCP/Ports").raw(), com::Bstr("4000").raw()));
    ASSERT_EQ(S_OK, pSessionMachine->DiscardSettings()) << lastErrorText();
    com::Bstr bstr;
    EXPECT_EQ(S_OK, pQrde->GetQRDEProperty(com::Bstr("Client/Name").raw(), bstr.asOutParam()));
    EXPECT_EQ("kept", str(bstr));
    EXPECT_EQ(S_OK, pQrde->GetQRDEProperty(com::Bstr("TCP/Ports").raw(), bstr.asOutParam()));
    EXPECT_EQ("65535", str(bstr)) << "the last value accepted before the save";

    // The timeout is a settings change without a word to the console.
    ASSERT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();
    // Earlier property changes may already have called this hook, so the test compares counts
    // instead of expecting zero. The save just before cleared the modified flag for the check that
    // follows.
    size_t const cHooks = countCalls(pSession, "OnQRDEServerChange");
    EXPECT_EQ(S_OK, pQrde->put_AuthTimeout(1234));
    EXPECT_TRUE(settingsModified(pSessionMachine));
    EXPECT_EQ(cHooks, countCalls(pSession, "OnQRDEServerChange"));

    // Values the settings file has no text for are refused.
    EXPECT_EQ(E_INVALIDARG, pQrde->put_AuthType(AuthType(7)));
    lastErrorText();
    // Starts at the refused value, so the check fails both if the setter stored it and if the
    // getter wrote nothing.
    AuthType enmAuth = AuthType(7);
    EXPECT_EQ(S_OK, pQrde->get_AuthType(&enmAuth));
    EXPECT_EQ(AuthType_Null, enmAuth);

    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pQrde->put_QRDEExtPack(com::Bstr("nope").raw()));
    EXPECT_EQ("No extension pack by the name 'nope' was found", lastErrorText());
    // Null is refused as an argument, before any search for a pack. An empty name is different:
    // the library tests below set it to get the default pack.
    EXPECT_EQ(E_INVALIDARG, pQrde->put_QRDEExtPack(nullptr));
    EXPECT_EQ("Argument aExtPack is NULL", lastErrorText());
    ASSERT_EQ(S_OK, pSession->UnlockMachine());
}

// In the saved state the rules differ by setter: the server can still be switched on, but its
// authentication type cannot be changed.
TEST_F(SettingsProcessTest, RemoteDisplayOfASavedMachine)
{
    fs::path const file = createRegistered("SavedDisplay");
    // The stateFile attribute is what makes the machine load as Saved. It is added before this
    // test connects, and the trailing space in the search text limits the match to the element
    // name itself.
    ASSERT_TRUE(patch(file, "<Machine ", "<Machine stateFile=\"Snapshots/saved.sav\" ")) << readFile(file);
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = find(pRoot, "SavedDisplay");
    ASSERT_TRUE(pMachine);
    ComPtr<IMachine> pSessionMachine;
    ComPtr<FakeSession> pSession = lock(pMachine, &pSessionMachine);
    ASSERT_TRUE(pSessionMachine);
    ComPtr<IQRDEServer> pQrde;
    ASSERT_EQ(S_OK, pSessionMachine->get_QRDEServer(pQrde.asOutParam()));
    EXPECT_EQ(S_OK, pQrde->put_Enabled(TRUE)) << lastErrorText();
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pQrde->put_AuthType(AuthType_External));
    EXPECT_EQ("The machine is not mutable (state is Saved)", lastErrorText());
    ASSERT_EQ(S_OK, pSession->UnlockMachine());
}

/**
 * The server runs from a program folder of the test's own, with or without a remote display
 * library beside it.
 */
class QrdeLibraryProcessTest : public HardwareProcessTest
{
protected:
    /** The server copy in a new folder with pszLibrary (if any) as "QuilQRDP.so"; registered. */
    void useProgramFolder(const char *pszName, const char *pszLibrary)
    {
        // Each call within a test needs a new folder name, because copy_file without options
        // throws when the target exists.
        fs::path const dir = m_folder.path() / pszName;
        fs::create_directories(dir);
        fs::copy_file(QUIL_SVC_COPY_PATH, dir / "QuilSVC");
        if (pszLibrary)
            fs::copy_file(pszLibrary, dir / "QuilQRDP.so");
        // Registration decides which copy the next connect starts, so a test calls this after the
        // previous server has ended and before connecting again.
        ASSERT_EQ(0, runProgram((dir / "QuilSVC").c_str(), {"--regserver"}, {}).rcExit);
    }
    /** The supported properties of a new machine with the server enabled and the pack set. */
    static HRESULT properties(IQuillstone *pRoot, const char *pszExtPack, std::vector<std::string> &names)
    {
        // Callers reuse one vector for several calls; without this, names from an earlier call
        // would remain when this one fails.
        names.clear();
        ComPtr<IMachine> pMachine;
        // The machine is created but not registered, and the setters below work on it without a
        // session. A test can therefore call this twice on one root with the same name.
        EXPECT_EQ(S_OK, pRoot->CreateMachine(com::Bstr("").raw(), com::Bstr("Probe").raw(), nullptr, nullptr, FALSE,
                                             pMachine.asOutParam()))
            << lastErrorText();
        ComPtr<IQRDEServer> pQrde;
        EXPECT_EQ(S_OK, pMachine->get_QRDEServer(pQrde.asOutParam()));
        EXPECT_EQ(S_OK, pQrde->put_QRDEExtPack(com::Bstr(pszExtPack).raw()));
        com::SafeArray<BSTR> aNames;
        // While the display is disabled the list is empty and the call succeeds, even where the
        // library is missing. The library's effect shows only after enabling.
        EXPECT_EQ(S_OK, pQrde->get_QRDEProperties(aNames.outParam()));
        EXPECT_EQ(0u, aNames.size()) << "disabled";
        EXPECT_EQ(S_OK, pQrde->put_Enabled(TRUE));
        // Returned and not checked here, since some callers expect S_OK and others E_FAIL. The
        // loop leaves the array alone after a failure.
        HRESULT const hrc = pQrde->get_QRDEProperties(aNames.outParam());
        for (size_t i = 0; SUCCEEDED(hrc) && i < aNames.size(); i++)
            names.push_back(com::Utf8Str(aNames[i]).c_str());
        return hrc;
    }
    std::string releaseLog() const { return readFile(m_home / "QuilSVC.log"); }
};

// Three rounds with a good module, no module and a module without the entry. Each round keeps its
// pointers in a block and waits for the server to end, so that the next one starts the newly
// registered copy.
TEST_F(QrdeLibraryProcessTest, TheModuleBesideTheServerNamesItsProperties)
{
    std::vector<std::string> const expected{"TCP/Ports", "TCP/Address"};
    // The test program folder beside the server copy holds the tests' module.
    ASSERT_EQ(0, runProgram(QUIL_SVC_COPY_PATH, {"--regserver"}, {}).rcExit);
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        std::vector<std::string> names;
        EXPECT_EQ(S_OK, properties(pRoot, "Built-in-QuilQRDP", names)) << lastErrorText();
        EXPECT_EQ(expected, names);
        // An empty pack name selects the default pack, which gives the same names in the same
        // order as naming it.
        EXPECT_EQ(S_OK, properties(pRoot, "", names)) << lastErrorText();
        EXPECT_EQ(expected, names);
    }
    ASSERT_TRUE(waitForServerEnd(m_home));

    // No module: E_FAIL, and the load failure is in the release log.
    useProgramFolder("without", nullptr);
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        std::vector<std::string> names;
        EXPECT_EQ(E_FAIL, properties(pRoot, "Built-in-QuilQRDP", names));
        EXPECT_EQ(E_FAIL, properties(pRoot, "", names)) << "no default pack without the module";
    }
    ASSERT_TRUE(waitForServerEnd(m_home));
    // The log is read after the server has ended, so nothing is still to be written to it.
    EXPECT_NE(std::string::npos, releaseLog().find("QRDE: Error loading the library")) << releaseLog();

    // A module without the entry: E_FAIL and no log line.
    fs::remove(m_home / "QuilSVC.log");
    // The test library is copied under the name the server looks for. The old log had to go first,
    // as its load error from the previous round would make the search below fail.
    useProgramFolder("no-entry", QUIL_LDR_TESTLIB);
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        std::vector<std::string> names;
        EXPECT_EQ(E_FAIL, properties(pRoot, "Built-in-QuilQRDP", names));
    }
    ASSERT_TRUE(waitForServerEnd(m_home));
    // A shorter search text than in the round before, so it rules out every log line with this
    // beginning and not just the load error.
    EXPECT_EQ(std::string::npos, releaseLog().find("QRDE: Error")) << releaseLog();
}

TEST_F(QrdeLibraryProcessTest, AFileNamingAnUnknownPackGivesTheManagersAnswer)
{
    fs::path const file = createRegistered("Unknown");
    // The setter refuses an unknown pack, so the name has to be put into the file. The display is
    // enabled in the same step, because a disabled one answers with an empty list and S_OK.
    ASSERT_TRUE(patch(file, "<RemoteDisplay enabled=\"false\"", "<RemoteDisplay enabled=\"true\" QRDEExtPack=\"Gone Pack\""))
        << readFile(file);
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = find(pRoot, "Unknown");
    ASSERT_TRUE(pMachine);
    ComPtr<IQRDEServer> pQrde;
    ASSERT_EQ(S_OK, pMachine->get_QRDEServer(pQrde.asOutParam()));
    com::SafeArray<BSTR> aNames;
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pQrde->get_QRDEProperties(aNames.outParam()));
    EXPECT_EQ("No extension pack by the name 'Gone Pack' was found", lastErrorText());
    com::Bstr bstr;
    // Reading the pack name fails as well: the getter does not hand back the unknown name from the
    // file.
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pQrde->get_QRDEExtPack(bstr.asOutParam()));
    lastErrorText();
}

} // namespace hardware_process_settings_test
