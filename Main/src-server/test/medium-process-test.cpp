// Media through the server program: the formats a client reads, new and opened media with the
// errors of their locations, a medium lock that another client process releases, media made
// without a machine, which the server keeps across restarts, locations and other texts that a
// settings file cannot hold, refused up front, and new media whose registry cannot be saved.
#include "progress-outcome.h"
#include "server-fixture.h"
#include "write-session.h"

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/guid.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <rt/err.h>
#include <rt/uuid.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Tests that need nothing but a connected server use this fixture directly; those that also lock
// machines derive from it below.
class MediumProcessTest : public ServerTest<>
{
protected:
    void SetUp() override
    {
        // Without the wrapper a fatal failure inside registerServer would return only from that
        // call, and SetUp would go on to connect to a server that was never registered.
        ASSERT_NO_FATAL_FAILURE(registerServer());
        ASSERT_NO_FATAL_FAILURE(connectRoot());
    }
    // Returns the raw result code and asserts nothing, because the tests use it for refusals as
    // much as for successes. The error text has to be read before another call is made.
    HRESULT open(const fs::path &path, DeviceType enmType, ComPtr<IMedium> &rp)
    {
        return m_pRoot->OpenMedium(com::Bstr(path.c_str()).raw(), enmType, AccessMode_ReadWrite, FALSE,
                                   rp.asOutParam());
    }

};

// Walks the first three formats in the order the server lists them and compares each with a fixed
// row, so a change of order fails here just as a change of content does.
TEST_F(MediumProcessTest, FormatsAsAClientReadsThem)
{
    ComPtr<ISystemProperties> pProps;
    ASSERT_EQ(S_OK, m_pRoot->get_SystemProperties(pProps.asOutParam()));
    com::SafeIfaceArray<IMediumFormat> aFormats;
    ASSERT_EQ(S_OK, pProps->get_MediumFormats(aFormats.outParam()));
    ASSERT_EQ(5u, aFormats.size());
    struct Row
    {
        const char *pszId;
        ULONG fCaps;
        const char *pszFirstExt;
        DeviceType enmFirstType;
    };
    // The capability masks are compared whole, so a single flag gained or lost fails the test: 87
    // and 85, for example, differ just in the bit of value 2.
    Row const aRows[] = {{"QDI", 87, "qdi", DeviceType_HardDisk},
                         {"VMDK", 85, "vmdk", DeviceType_HardDisk},
                         {"RAW", 66, "iso", DeviceType_DVD}};
    for (size_t i = 0; i < 3; i++)
    {
        com::Bstr bstr;
        ASSERT_EQ(S_OK, aFormats[i]->get_Id(bstr.asOutParam()));
        EXPECT_EQ(aRows[i].pszId, str(bstr));
        ULONG fCaps = 0;
        ASSERT_EQ(S_OK, aFormats[i]->get_Capabilities(&fCaps));
        EXPECT_EQ(aRows[i].fCaps, fCaps);
        com::SafeArray<BSTR> aExt;
        com::SafeArray<DeviceType> aTypes;
        ASSERT_EQ(S_OK, aFormats[i]->DescribeFileExtensions(aExt.outParam(), aTypes.outParam()));
        // Has to be fatal: the next lines index the first entry of both arrays.
        ASSERT_FALSE(aExt.isNull());
        EXPECT_EQ(aRows[i].pszFirstExt, com::Utf8Str(aExt[0]));
        EXPECT_EQ(aRows[i].enmFirstType, aTypes[0]);
        // The arrays run in parallel, the type at an index belonging to the extension at the same
        // index, so unequal lengths would leave an extension without its type.
        EXPECT_EQ(aExt.size(), aTypes.size());
        // A client that wants the extensions alone may pass null for the types.
        EXPECT_EQ(S_OK, aFormats[i]->DescribeFileExtensions(aExt.outParam(), nullptr));
        com::SafeArray<BSTR> aNames, aDescriptions, aDefaults;
        com::SafeArray<DataType> aDataTypes;
        com::SafeArray<ULONG> aFlags;
        ASSERT_EQ(S_OK, aFormats[i]->DescribeProperties(aNames.outParam(), aDescriptions.outParam(),
                                                        aDataTypes.outParam(), aFlags.outParam(),
                                                        aDefaults.outParam()));
        // The five arrays are filled by one call, and the formats checked here describe no
        // properties at all.
        EXPECT_EQ(0u, aNames.size());
    }
}

// Takes the accepted case first, then one refusal after another, comparing both the result code
// and the text, since a client shows that text to its user.
TEST_F(MediumProcessTest, NewAndOpenedMediaAndTheirErrors)
{
    // The slash at the end matters: it makes the location a folder, for which the server makes up
    // a file name from the medium's id.
    std::string const strDir = (m_folder.path() / "new").string() + "/";
    ComPtr<IMedium> p;
    ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("qdi").raw(), com::Bstr(strDir.c_str()).raw(), p.asOutParam()))
        << lastErrorText();
    com::Bstr bstrId, bstr;
    ASSERT_EQ(S_OK, p->get_Id(bstrId.asOutParam()));
    ASSERT_EQ(S_OK, p->get_Location(bstr.asOutParam()));
    // With the folder "new/" and an id X the location becomes "new/{X}.qdi".
    EXPECT_EQ(strDir + "{" + str(bstrId) + "}.qdi", str(bstr));
    ASSERT_EQ(S_OK, p->get_Format(bstr.asOutParam()));
    // The format is given back in the spelling the client used, not in the "QDI" of the format
    // list.
    EXPECT_EQ("qdi", str(bstr));
    MediumState enmState = MediumState_Created;
    ASSERT_EQ(S_OK, p->get_State(&enmState));
    EXPECT_EQ(MediumState_NotCreated, enmState);

    EXPECT_EQ(QUIL_E_FILE_ERROR,
              m_pRoot->CreateHardDisk(com::Bstr("qdi").raw(), com::Bstr("rel/").raw(), p.asOutParam()));
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // "begins with". The whole text can't be compared because the generated id differs in each
    // run.
    EXPECT_EQ(0u, lastErrorText().rfind("The given path 'rel/{", 0)); // a generated name, then the refusal
    EXPECT_EQ(E_INVALIDARG, m_pRoot->CreateHardDisk(com::Bstr("NoSuch").raw(), com::Bstr(strDir.c_str()).raw(),
                                                    p.asOutParam()));
    EXPECT_EQ("Invalid medium storage format 'NoSuch'", lastErrorText());

    fs::path const missing = m_folder.path() / "missing.qdi";
    EXPECT_EQ(QUIL_E_FILE_ERROR, open(missing, DeviceType_HardDisk, p));
    EXPECT_EQ("Could not find file for the medium '" + missing.string() + "' (VERR_FILE_NOT_FOUND)", lastErrorText());
    fs::path const iso = m_folder.path() / "disc.iso";
    // Just enough of an ISO 9660 image to be recognised: 0x8800 bytes are 17 sectors of 2048
    // bytes, and the volume descriptor in sector 16 starts at 0x8000 with a type byte, followed by
    // the "CD001" mark at 0x8001.
    std::string strImage(0x8800, '\0');
    strImage.replace(0x8001, 5, "CD001");
    std::ofstream(iso, std::ios::binary) << strImage;
    // The file exists and its format is known, but it is a disc image, so the refusal is about the
    // device type and not about the file.
    EXPECT_EQ(E_FAIL, open(iso, DeviceType_HardDisk, p));
    EXPECT_EQ("The medium '" + iso.string() + "' can't be used as the requested device type", lastErrorText());
    fs::path const fifo = m_folder.path() / "pipe";
    // A pipe exists but is no regular file, and opening one that has no writer can block. The call
    // must therefore come back with an error instead of hanging the server.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, open(fifo, DeviceType_HardDisk, p));
    EXPECT_EQ(0u, lastErrorText().rfind("Could not get the storage format of the medium '" + fifo.string() + "' (", 0));
}

// Adds a machine write session to the server connection, for tests that follow media into the
// settings files and across a server restart.
class MediumRegistryProcessTest : public MediumProcessTest, public WriteSession
{
protected:
    void TearDown() override
    {
        // A test stopped by a fatal assertion may still hold the machine lock, so it is given up
        // while the connection still exists. Tests that have already unlocked come through here
        // too, so a second unlock must do no harm.
        unlock();
        MediumProcessTest::TearDown();
    }
    /** The locations of the server's base hard disks. */
    std::set<std::string> hardDiskLocations()
    {
        com::SafeIfaceArray<IMedium> aDisks;
        EXPECT_EQ(S_OK, m_pRoot->get_HardDisks(aDisks.outParam()));
        // A set makes the comparison independent of the order in which the server lists the disks;
        // two disks at the same location would count as one.
        std::set<std::string> locations;
        for (size_t i = 0; i < aDisks.size(); i++)
        {
            com::Bstr bstr;
            aDisks[i]->get_Location(bstr.asOutParam());
            locations.insert(str(bstr));
        }
        return locations;
    }
    /** Lets the server end and connects to a new one. */
    void restart()
    {
        // The fixture gives up its own references before it waits for the server's end. A test
        // must first clear the media and progresses it holds itself, as the callers do.
        m_pMachine.setNull();
        m_pRoot.setNull();
        // A fatal failure returns from this helper only, so each caller checks HasFatalFailure()
        // before it goes on.
        ASSERT_TRUE(waitForServerEnd(m_home));
        connectRoot();
    }
};

// Follows two disks through two restarts: first both are kept by the global file alone, then one
// of them by a machine. The list a client sees must be the same each time, whichever file holds
// the entry.
TEST_F(MediumRegistryProcessTest, MediaMadeWithoutAMachineOutliveARestartUntilAMachineTakesThem)
{
    // A new disk and a copy of it, attached to nothing.
    std::string const strNew = (m_folder.path() / "new.qdi").string(), strCopy = (m_folder.path() / "copy.qdi").string();
    ComPtr<IMedium> pNew, pCopy;
    ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(strNew.c_str()).raw(), pNew.asOutParam()));
    ComPtr<IProgress> pProgress;
    // CreateHardDisk has only made the medium object; the 1 MiB image comes with this call, which
    // runs behind a progress and so has to be waited for before the disk is cloned.
    ASSERT_EQ(S_OK, pNew->CreateBaseStorage(1 << 20, MediumVariant_Standard, pProgress.asOutParam()));
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
    ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(strCopy.c_str()).raw(), pCopy.asOutParam()));
    ASSERT_EQ(S_OK, pNew->CloneTo(pCopy, MediumVariant_Standard, nullptr, pProgress.asOutParam()));
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
    // WaitForCompletion tells only that the wait ended; whether the clone worked is in the result
    // code. Starting from E_FAIL keeps a getter that writes nothing from looking like a success.
    LONG lResult = E_FAIL;
    pProgress->get_ResultCode(&lResult);
    ASSERT_EQ(S_OK, lResult);
    EXPECT_EQ((std::set<std::string>{strNew, strCopy}), hardDiskLocations()) << "the copy is listed at once";
    // These are references into the server that is about to end, so they are cleared before the
    // restart.
    pNew.setNull();
    pCopy.setNull();
    pProgress.setNull();

    restart();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ((std::set<std::string>{strNew, strCopy}), hardDiskLocations());

    // Attached to a machine, the copy moves to the machine's registry; the global file forgets it.
    registerNewMachine("M");
    ASSERT_FALSE(HasFatalFailure());
    lockWrite(m_pMachine);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IStorageController> pSata;
    ASSERT_EQ(S_OK, m_pSM->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
    // The copy is looked up by its path because the earlier object belonged to the previous server
    // process.
    ASSERT_EQ(S_OK, m_pRoot->FindMedium(com::Bstr(strCopy.c_str()).raw(), DeviceType_HardDisk, pCopy.asOutParam()));
    ASSERT_EQ(S_OK, m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pCopy)) << lastErrorText();
    // The files are compared only after this save, which writes the attachment to the machine's
    // settings.
    ASSERT_EQ(S_OK, m_pSM->SaveSettings()) << lastErrorText();
    pCopy.setNull();
    unlock();
    std::string const strGlobal = readFile(m_home / "Quillstone.xml");
    // The disk that was not attached must stay in the global file: just the copy changes places,
    // and it must not be listed in both.
    EXPECT_NE(std::string::npos, strGlobal.find(strNew)) << strGlobal;
    EXPECT_EQ(std::string::npos, strGlobal.find(strCopy)) << strGlobal;
    EXPECT_NE(std::string::npos, readFile(m_settings).find(strCopy)) << readFile(m_settings);
    restart();
    ASSERT_FALSE(HasFatalFailure());
    // The list is now put together from two files, the global one for the new disk and the
    // machine's for the copy.
    EXPECT_EQ((std::set<std::string>{strNew, strCopy}), hardDiskLocations());
}

// Sends bad text through nine calls that would store it in a settings file, then shows that later
// saves still work and that no trace was left on disk. Text accepted into memory would do its
// damage only later, at a save that has nothing to do with it.
TEST_F(MediumRegistryProcessTest, TextsASettingsFileCannotHoldAreRefusedUpFrontAndEverySaveGoesOn)
{
    registerNewMachine("M");
    ASSERT_FALSE(HasFatalFailure());
    lockWrite(m_pMachine);
    ASSERT_FALSE(HasFatalFailure());
    fs::path const folder = m_folder.path() / "texts";
    fs::create_directories(folder);
    ComPtr<ISystemProperties> pProperties;
    ASSERT_EQ(S_OK, m_pRoot->get_SystemProperties(pProperties.asOutParam()));
    // XML 1.0 allows no control characters below 0x20 except tab, line feed and carriage return,
    // not even as character references. Both strings begin with a forbidden one.
    for (std::string const strBad : {"\x01", "\x1b[2J"})
    {
        // The returned Bstr is a temporary that lives until the end of the full expression, so the
        // raw() pointer taken from it is valid for the duration of the call and must not be kept.
        // Names are joined at run time: in one literal, "\x01b" would be read as a single escape.
        auto const fnPath = [&](const std::string &strName) { return com::Bstr((folder / strName).c_str()); };
        ComPtr<IMedium> pMedium;
        ComPtr<IMachine> pMachine;
        ComPtr<IStorageController> pController;
        struct
        {
            // Each row pairs a call with the parameter its error must name. The calls capture by
            // reference the variables of this iteration, so they have to run before it ends.
            const char *pszCall, *pszArgument;
            std::function<HRESULT()> fnCall;
        } const aCalls[] = {
            {"CreateHardDisk", "aLocation",
             [&] { return m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), fnPath("disk" + strBad + "b.qdi").raw(),
                                                  pMedium.asOutParam()); }},
            {"OpenMedium of a hard disk", "aLocation",
             [&] { return m_pRoot->OpenMedium(fnPath("disk" + strBad + "b.qdi").raw(), DeviceType_HardDisk,
                                              AccessMode_ReadWrite, FALSE, pMedium.asOutParam()); }},
            {"OpenMedium of a DVD image", "aLocation",
             [&] { return m_pRoot->OpenMedium(fnPath("disc" + strBad + "b.iso").raw(), DeviceType_DVD,
                                              AccessMode_ReadOnly, FALSE, pMedium.asOutParam()); }},
            {"CreateMachine", "aSettingsFile",
             [&] { return m_pRoot->CreateMachine(fnPath("N" + strBad + "/N.quil").raw(), com::Bstr("N").raw(), nullptr,
                                                 nullptr, FALSE, pMachine.asOutParam()); }},
            {"OpenMachine", "aSettingsFile",
             [&] { return m_pRoot->OpenMachine(fnPath("N" + strBad + ".quil").raw(), pMachine.asOutParam()); }},
            {"put_DefaultMachineFolder", "aDefaultMachineFolder",
             [&] { return pProperties->put_DefaultMachineFolder(fnPath("vms" + strBad).raw()); }},
            {"AddStorageController", "aName",
             [&] { return m_pSM->AddStorageController(com::Bstr(("ctl" + strBad + "b").c_str()).raw(), StorageBus_SATA,
                                                      pController.asOutParam()); }},
            {"CreateSharedFolder's name", "aName",
             [&] { return m_pSM->CreateSharedFolder(com::Bstr(("sf" + strBad + "b").c_str()).raw(),
                                                    com::Bstr(folder.c_str()).raw(), TRUE, FALSE); }},
            {"CreateSharedFolder's path", "aHostPath",
             [&] { return m_pSM->CreateSharedFolder(com::Bstr("sf").raw(), fnPath("a" + strBad + "b").raw(), TRUE, FALSE); }},
        };
        for (const auto &rCall : aCalls)
        {
            // None of the paths given to the open calls exists, so getting E_INVALIDARG instead of
            // a file error shows that the text is checked before the disk is looked at.
            EXPECT_EQ(E_INVALIDARG, rCall.fnCall()) << rCall.pszCall;
            EXPECT_EQ(std::string("Argument ") + rCall.pszArgument + " is invalid (must be text a settings file can hold)",
                      lastErrorText())
                << rCall.pszCall;
        }
        // The refused calls share these pointers, so one object handed out by mistake in any of
        // them would show here.
        EXPECT_FALSE(pMedium);
        EXPECT_FALSE(pMachine);
        EXPECT_FALSE(pController);
    }
    // A global change, a machine's save and a registration go on as before.
    EXPECT_EQ(S_OK, m_pRoot->SetExtraData(com::Bstr("GUI/Test").raw(), com::Bstr("1").raw())) << lastErrorText();
    EXPECT_EQ(S_OK, m_pSM->SetExtraData(com::Bstr("GUI/Test").raw(), com::Bstr("2").raw())) << lastErrorText();
    // This writes the machine's settings as a whole, so a controller or shared folder kept despite
    // its refusal would make the save fail or appear in the file.
    EXPECT_EQ(S_OK, m_pSM->SaveSettings()) << lastErrorText();
    unlock();
    registerNewMachine("Other");
    ASSERT_FALSE(HasFatalFailure());
    // Nothing of them is on disk: no file, no name in a settings file.
    std::error_code ec;
    // The error-code forms keep the walk from throwing if an entry vanishes while the server is at
    // work; an error ends the loop. Folders are visited too, which covers the machine folder that
    // CreateMachine was asked for.
    for (fs::recursive_directory_iterator it(m_folder.path(), ec), itEnd; !ec && it != itEnd; it.increment(ec))
        EXPECT_EQ(std::string::npos, it->path().string().find_first_of("\x01\x1b")) << it->path();
    for (const fs::path &file : {m_home / "Quillstone.xml", m_settings, m_folder.path() / "vms/M/M.quil"})
    {
        std::string const strText = readFile(file);
        // Empty text would pass the search that follows, so the file must first be shown to have
        // content.
        EXPECT_FALSE(strText.empty()) << file;
        EXPECT_EQ(std::string::npos, strText.find_first_of("\x01\x1b")) << file;
    }
    // The global value is 1 and the machine's is 2, so that neither can be mistaken for the other.
    EXPECT_NE(std::string::npos, readFile(m_home / "Quillstone.xml").find("name=\"GUI/Test\" value=\"1\""));
    EXPECT_NE(std::string::npos, readFile(m_folder.path() / "vms/M/M.quil").find("name=\"GUI/Test\" value=\"2\""));
}

// Runs the same two creations twice, with the global settings file blocked and then free. A
// creation that can't be recorded has to be undone completely, or an image would be left that no
// registry knows after a restart.
TEST_F(MediumRegistryProcessTest, ANewMediumWhoseRegistryCannotBeSavedIsNotKept)
{
    fs::path const folder = m_folder.path() / "disks";
    std::string const strBase = (folder / "base.qdi").string();
    ComPtr<IMedium> pBase;
    ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(strBase.c_str()).raw(), pBase.asOutParam()));
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pBase->CreateBaseStorage(1 << 20, MediumVariant_Standard, pProgress.asOutParam()));
    // The base is finished before the obstacle is set up, so its own entry is already saved and it
    // can serve as the source of the clone.
    ASSERT_EQ(S_OK, finish(pProgress).first);

    // The global settings file cannot be written: its writer's temporary name is taken by a
    // folder that is not empty (file permissions would not stop a privileged test).
    fs::path const obstacle = m_home / "Quillstone.xml-tmp";
    // An empty folder could simply be removed by the writer; the one inside prevents that too.
    fs::create_directories(obstacle / "inside");
    std::string const strNew = (folder / "new.qdi").string(), strCopy = (folder / "copy.qdi").string();
    ComPtr<IMedium> pNew, pCopy;
    // Both media objects must exist before the table below is built, as it copies their raw
    // pointers.
    for (auto const &[pstrPath, ppMedium] : {std::pair{&strNew, &pNew}, std::pair{&strCopy, &pCopy}})
        ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(pstrPath->c_str()).raw(),
                                                ppMedium->asOutParam()));
    struct
    {
        const char *pszCall;
        // Not an owning pointer: pNew and pCopy keep the media alive for as long as the table is
        // used.
        IMedium *pTarget;
        std::function<HRESULT(ComPtr<IProgress> &)> fnStart;
    } const aCreations[] = {
        {"CreateBaseStorage", pNew,
         [&](ComPtr<IProgress> &rp) { return pNew->CreateBaseStorage(1 << 20, MediumVariant_Standard, rp.asOutParam()); }},
        {"CloneTo", pCopy,
         [&](ComPtr<IProgress> &rp) { return pBase->CloneTo(pCopy, MediumVariant_Standard, nullptr, rp.asOutParam()); }},
    };
    for (const auto &rCreation : aCreations)
    {
        // The start succeeds even while the file is blocked; the failure to save is reported
        // through the progress.
        ASSERT_EQ(S_OK, rCreation.fnStart(pProgress)) << rCreation.pszCall << ": " << lastErrorText();
        auto const [hrc, strText] = finish(pProgress);
        EXPECT_TRUE(FAILED(hrc)) << rCreation.pszCall;
        // The text must name the blocked file, which proves that the creation failed for the
        // intended reason and not for some other.
        EXPECT_NE(std::string::npos, strText.find("Quillstone.xml-tmp")) << rCreation.pszCall << ": " << strText;
        // Neither in memory nor on disk, and ready to be created again.
        MediumState enmState = MediumState_Created;
        EXPECT_EQ(S_OK, rCreation.pTarget->get_State(&enmState));
        // The variable starts as Created, so a getter that wrote nothing would be noticed.
        EXPECT_EQ(MediumState_NotCreated, enmState) << rCreation.pszCall;
        com::Bstr bstrLocation;
        // The medium still knows its location after the failure, and that path is used to ask both
        // the server and the file system about it.
        ASSERT_EQ(S_OK, rCreation.pTarget->get_Location(bstrLocation.asOutParam()));
        ComPtr<IMedium> pFound;
        EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, m_pRoot->FindMedium(bstrLocation.raw(), DeviceType_HardDisk, pFound.asOutParam()))
            << rCreation.pszCall;
        // The image the operation wrote must be gone as well, or the retry would meet a file
        // already in its place.
        EXPECT_FALSE(fs::exists(str(bstrLocation))) << rCreation.pszCall;
    }
    // The base, saved earlier, must not be lost when the failed entries are taken back.
    EXPECT_EQ(std::set<std::string>{strBase}, hardDiskLocations());

    // Once the file can be written, each is created and kept.
    fs::remove_all(obstacle);
    // The same medium objects are used again, which works only if the failure has really put them
    // back to a state from which they can be created.
    for (const auto &rCreation : aCreations)
    {
        ASSERT_EQ(S_OK, rCreation.fnStart(pProgress)) << rCreation.pszCall << ": " << lastErrorText();
        EXPECT_EQ(S_OK, finish(pProgress).first) << rCreation.pszCall;
    }
    EXPECT_EQ((std::set<std::string>{strBase, strNew, strCopy}), hardDiskLocations());
    // The list comes from the server's memory; the file is read too, because that is what a
    // restart would start from.
    std::string const strGlobal = readFile(m_home / "Quillstone.xml");
    for (const std::string *pstrPath : {&strBase, &strNew, &strCopy})
        EXPECT_NE(std::string::npos, strGlobal.find(*pstrPath)) << *pstrPath;
}

// The lock is taken by this process and released by a separate client program, which shows that it
// belongs to the medium in the server and not to the client that asked for it.
TEST_F(MediumProcessTest, AnotherClientReleasesAReadLock)
{
    fs::path const disk = m_folder.path() / "disk.qdi";
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
    VDGEOMETRY geo{0, 0, 0};
    com::Guid const id("abababab-0000-4000-8000-000000000001");
    ASSERT_EQ(VINF_SUCCESS, VDCreateBase(pDisk, "QDI", disk.c_str(), 1024 * 1024, VD_IMAGE_FLAGS_NONE, "", &geo, &geo,
                                         &id.raw(), VD_OPEN_FLAGS_NORMAL, nullptr, nullptr));
    // The test gives up its own hold on the image before the server opens it.
    VDDestroy(pDisk);

    ComPtr<IMedium> p;
    ASSERT_EQ(S_OK, open(disk, DeviceType_HardDisk, p)) << lastErrorText();
    MediumState enmState = MediumState_NotCreated;
    ASSERT_EQ(S_OK, p->LockRead(&enmState));
    // The state handed back by LockRead is still Created, not a locked one.
    EXPECT_EQ(MediumState_Created, enmState);
    // The client is given just the path and prints the result code, followed by the state or, on
    // failure, the error text.
    std::string strLine = runProgram(QUIL_TEST_CLIENT_PATH, {"unlockread", disk.string()}, {}).strStdout;
    EXPECT_EQ("0x00000000 1\n", strLine); // Created again
    ASSERT_EQ(S_OK, p->get_State(&enmState));
    EXPECT_EQ(MediumState_Created, enmState);
    // One lock was taken and one released, so a second release has to fail; the server's error
    // text reaches the other process too.
    strLine = runProgram(QUIL_TEST_CLIENT_PATH, {"unlockread", disk.string()}, {}).strStdout;
    EXPECT_EQ("0x80BB0007 Medium '" + disk.string() + "' is not locked for reading\n", strLine);
}

} // namespace

namespace {

// Compares what the server reports with images the test wrote through the library, then changes an
// id and a type. One image grows on demand and the other is fixed, since the two are treated
// differently at the end.
TEST_F(MediumProcessTest, AClientSeesTheCheckAndChangesIds)
{
    fs::path const disk = m_folder.path() / "d" / "big.qdi", fixed = m_folder.path() / "d" / "fixed.qdi";
    fs::create_directories(disk.parent_path());
    RTUUIDVALUE uuid;
    // The id is made anew for each run, so the server can only know it by reading the image.
    RTUuidCreate(&uuid);
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
    VDGEOMETRY geo{0, 0, 0};
    ASSERT_EQ(VINF_SUCCESS, VDCreateBase(pDisk, "QDI", disk.c_str(), 64 << 20, VD_IMAGE_FLAGS_NONE, "", &geo, &geo,
                                         &uuid, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr));
    // Emptying the container lets it be used again: the second image is a base of its own too, not
    // a child of the first.
    ASSERT_EQ(VINF_SUCCESS, VDCloseAll(pDisk));
    ASSERT_EQ(VINF_SUCCESS, VDCreateBase(pDisk, "QDI", fixed.c_str(), 1 << 20, VD_IMAGE_FLAGS_FIXED, "", &geo, &geo,
                                         nullptr, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr));
    VDDestroy(pDisk);

    ComPtr<IMedium> p, pFixed;
    ASSERT_EQ(S_OK, open(disk, DeviceType_HardDisk, p)) << lastErrorText();
    ASSERT_EQ(S_OK, open(fixed, DeviceType_HardDisk, pFixed)) << lastErrorText();
    MediumState enm;
    ASSERT_EQ(S_OK, p->get_State(&enm));
    EXPECT_EQ(MediumState_Created, enm);
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, p->get_Id(bstrId.asOutParam()));
    EXPECT_EQ(com::Guid(uuid), com::Guid(bstrId));
    LONG64 cbLogical = 0, cbSize = 0;
    ASSERT_EQ(S_OK, p->get_LogicalSize(&cbLogical));
    // 64 << 20 is 67108864 bytes, the size a guest sees.
    EXPECT_EQ(67108864, cbLogical);
    ASSERT_EQ(S_OK, p->get_Size(&cbSize));
    // The file of a growing image is much smaller than its logical size, so the expected value is
    // taken from the file itself.
    EXPECT_EQ(LONG64(fs::file_size(disk)), cbSize);
    // Starts at 1 because 0 is the expected answer; a getter that wrote nothing would otherwise
    // pass.
    ULONG fVariant = 1;
    ASSERT_EQ(S_OK, p->get_Variant(&fVariant));
    EXPECT_EQ(0u, fVariant);
    ASSERT_EQ(S_OK, pFixed->get_Variant(&fVariant));
    EXPECT_EQ(ULONG(MediumVariant_Fixed), fVariant);

    ASSERT_EQ(S_OK, p->SetIDs(TRUE, com::Bstr("").raw(), FALSE, com::Bstr("").raw())) << lastErrorText();
    ASSERT_EQ(S_OK, p->get_Id(bstrId.asOutParam()));
    // The change is checked by reading the id back through the same object, which must no longer
    // report the one written at creation.
    EXPECT_NE(com::Guid(uuid), com::Guid(bstrId));
    // "xyz" does not parse as an id, and the refusal reports the argument as empty.
    EXPECT_EQ(E_INVALIDARG, p->SetIDs(TRUE, com::Bstr("xyz").raw(), FALSE, nullptr));
    EXPECT_EQ("Argument aImageId is empty", lastErrorText());
    // The same request gets two answers: the growing image is refused for its state, while the
    // fixed one may become shareable.
    EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE, p->put_Type(MediumType_Shareable));
    EXPECT_EQ(S_OK, pFixed->put_Type(MediumType_Shareable)) << lastErrorText();
}

} // namespace
