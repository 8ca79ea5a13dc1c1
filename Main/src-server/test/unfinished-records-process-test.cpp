// The records of unfinished operations as the server program's start reads them: what a record
// may make it remove, and what becomes of one it cannot read. The records are written into the
// home folder's "Unfinished" folder while no server runs, as a backup of a home restored or a
// hand would leave them.
#include "server-fixture.h"
#include "write-session.h"

#include <glue/safearray.h>
#include <settings/machine-config-file.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include <pwd.h>
#include <unistd.h>

namespace unfinishedrecordstest {

namespace fs = std::filesystem;

class UnfinishedRecordsTest : public ServerTest<>, protected WriteSession
{
protected:
    /** Writes a record of that name with that text into the home's records, while no server runs. */
    void writeRecord(const std::string &strName, const std::string &strText)
    {
        fs::create_directories(m_home / "Unfinished");
        std::ofstream(m_home / "Unfinished" / strName, std::ios::binary) << strText;
    }
    static void touch(const fs::path &path, const std::string &strText = "the user's")
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << strText;
    }
    static std::string idOf(IMachine *pMachine)
    {
        com::Bstr bstrId;
        EXPECT_EQ(S_OK, pMachine->get_Id(bstrId.asOutParam()));
        return com::Utf8Str(bstrId).c_str();
    }
    /** Takes m_pMachine out of the list, its files kept. */
    void unregisterKeepingFiles()
    {
        com::SafeIfaceArray<IMedium> aMedia;
        ASSERT_EQ(S_OK, m_pMachine->Unregister(CleanupMode_UnregisterOnly, aMedia.outParam())) << lastErrorText();
        m_pMachine.setNull();
    }
    /** Attaches a new disk at that path to m_pMachine (its first SATA port), saved. */
    void attachNewDisk(const fs::path &disk)
    {
        ComPtr<IMedium> pDisk;
        ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(disk.c_str()).raw(), pDisk.asOutParam()))
            << lastErrorText();
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pDisk->CreateBaseStorage(1 << 20, MediumVariant_Standard, pProgress.asOutParam())) << lastErrorText();
        ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
        ASSERT_NO_FATAL_FAILURE(lockWrite(m_pMachine));
        EXPECT_EQ(S_OK, m_pSM->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, nullptr)) << lastErrorText();
        EXPECT_EQ(S_OK, m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk)) << lastErrorText();
        EXPECT_EQ(S_OK, m_pSM->SaveSettings()) << lastErrorText();
        unlock();
    }
    /** Gives the settings file a media registry of one chain of those files, base first; their ids. */
    static std::vector<std::string> writeChain(const fs::path &file, const std::vector<fs::path> &chain, char chIds)
    {
        com::Utf8Str const strFile(file.c_str());
        settings::MachineConfigFile config(&strFile);
        std::vector<std::string> ids;
        settings::MediaList *pList = &config.mediaRegistry.hardDisks;
        for (const fs::path &image : chain)
        {
            settings::Medium medium;
            ids.push_back(std::string("{e000000") + chIds + "-0000-0000-0000-00000000000" + std::to_string(ids.size() + 1) + "}");
            medium.uuid = com::Guid(ids.back().c_str());
            medium.location = image.c_str();
            medium.format = "QDI";
            pList->push_back(medium);
            pList = &pList->back().children;
        }
        config.write(com::Utf8Str(file.c_str()));
        return ids;
    }
    /** Ends the server that the test's references kept (it ends once idle). */
    void endServer()
    {
        m_pMachine.setNull();
        m_pRoot.setNull();
        ASSERT_TRUE(waitForServerEnd(m_home));
    }
};

TEST_F(UnfinishedRecordsTest, ARecordRemovesOnlyItsOperationsFilesInItsFoldersAndOneThatCannotBeReadIsSetAside)
{
    // A machine taken out of the list with its files kept, whose deletion a record is about.
    ASSERT_NO_FATAL_FAILURE(connectRoot());
    ASSERT_NO_FATAL_FAILURE(registerNewMachine("Gone"));
    fs::path const gone = m_settings.parent_path();
    std::string const strGoneSettings = m_settings.string(), strGoneId = idOf(m_pMachine);
    ASSERT_NO_FATAL_FAILURE(unregisterKeepingFiles());
    // A registered machine with a previous version and a log, and the global settings file.
    ASSERT_NO_FATAL_FAILURE(registerNewMachine("Keep"));
    fs::path const keep = m_settings.parent_path();
    touch(keep / "Logs" / "Quil.log");
    touch(keep / "Keep.quil-prev");
    ASSERT_NO_FATAL_FAILURE(endServer());
    std::string const strGlobal = readFile(m_home / "Quillstone.xml");
    ASSERT_NE(std::string::npos, strGlobal.find("Keep.quil"));

    // The user's files everywhere, and one image nothing names in a folder a record names.
    fs::path const elsewhere = m_folder.path() / "some" / "where";
    fs::path const documents = m_folder.path() / "user" / "Documents";
    fs::path const far = m_folder.path() / "far";
    for (const fs::path &file : {elsewhere / "a.txt", documents / "thesis.odt", far / "b.txt", gone / "notes.txt",
                                 gone / "left.qdi", far / "named-nowhere.qdi", elsewhere / "left.qdi"})
        touch(file);
    fs::create_directories(elsewhere / "emptydir");

    std::string const strHome = m_home.string();
    writeRecord("delete-11111111-1111-1111-1111-111111111111",
                "operation delete\nfile " + (elsewhere / "a.txt").string() + "\nfolder " + (elsewhere / "emptydir").string()
                    + "\nend\n");
    writeRecord("register-22222222-2222-2222-2222-222222222222",
                "operation register\nfile " + (documents / "thesis.odt").string() + "\nend\n");
    writeRecord("snapshot-33333333-3333-3333-3333-333333333333",
                "operation snapshot\nplace /\nfile ../../../../../../../../.." + (far / "b.txt").string() + "\nend\n");
    writeRecord("clone-44444444-4444-4444-4444-444444444444",
                "operation clone\nplace " + strHome + "\nfile " + strHome + "/Quillstone.xml\nend\n");
    // Of its kind, in its place and in a folder of its machine: removed; of another kind beside it,
    // in no place it names, or in a folder of no machine it is about: kept.
    writeRecord("delete-55555555-5555-5555-5555-555555555555",
                "operation delete\nunregistered " + strGoneSettings + "\nuuid " + strGoneId + "\nplace " + gone.string()
                    + "\nplace " + elsewhere.string() + "\nfile " + (gone / "left.qdi").string() + "\nfile "
                    + (gone / "notes.txt").string() + "\nfile " + (far / "named-nowhere.qdi").string() + "\nfile "
                    + (elsewhere / "left.qdi").string() + "\nend\n");
    // A registered machine's own files.
    writeRecord("delete-99999999-9999-9999-9999-999999999999",
                "operation delete\nplace " + keep.string() + "\nplace " + (keep / "Logs").string() + "\nfile "
                    + (keep / "Keep.quil-prev").string() + "\nfile " + (keep / "Logs" / "Quil.log").string() + "\nfile "
                    + m_settings.string() + "\nend\n");
    // Records that cannot be read: cut in the middle of a path, empty, garbage.
    writeRecord("restore-66666666-6666-6666-6666-666666666666",
                "operation restore\nplace " + elsewhere.string() + "\nfile " + (elsewhere / "left.q").string());
    writeRecord("save-77777777-7777-7777-7777-777777777777", "");
    std::mt19937 random(7);
    std::string strGarbage(3000, '\0');
    for (char &ch : strGarbage)
        ch = static_cast<char>(random());
    writeRecord("clone-88888888-8888-8888-8888-888888888888", strGarbage);

    // The next start, by any client call.
    ASSERT_NO_FATAL_FAILURE(connectRoot());
    ComPtr<IMachine> pKeep;
    EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Keep").raw(), pKeep.asOutParam())) << lastErrorText();
    EXPECT_EQ(strGlobal, readFile(m_home / "Quillstone.xml"));
    for (const fs::path &file : {elsewhere / "a.txt", documents / "thesis.odt", far / "b.txt", gone / "notes.txt",
                                 far / "named-nowhere.qdi", elsewhere / "left.qdi", keep / "Logs" / "Quil.log",
                                 keep / "Keep.quil-prev", m_settings, fs::path(strGoneSettings)})
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_directory(elsewhere / "emptydir"));
    EXPECT_FALSE(fs::exists(gone / "left.qdi"));

    // Those read were acted on and went; those that could not be read are set aside, each named in the log.
    std::set<std::string> left, aside;
    for (const fs::directory_entry &rEntry : fs::directory_iterator(m_home / "Unfinished"))
        if (!rEntry.is_directory())
            left.insert(rEntry.path().filename().string());
    for (const fs::directory_entry &rEntry : fs::directory_iterator(m_home / "Unfinished" / "unreadable"))
        aside.insert(rEntry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{});
    std::set<std::string> const expected{"register-22222222-2222-2222-2222-222222222222",
                                         "snapshot-33333333-3333-3333-3333-333333333333",
                                         "restore-66666666-6666-6666-6666-666666666666",
                                         "save-77777777-7777-7777-7777-777777777777",
                                         "clone-88888888-8888-8888-8888-888888888888"};
    EXPECT_EQ(aside, expected);
    std::string const strLog = readFile(m_home / "QuilSVC.log");
    for (const std::string &strName : expected)
        EXPECT_NE(std::string::npos, strLog.find("set the operation record '" + (m_home / "Unfinished" / strName).string()
                                                 + "' aside"))
            << strName << "\n"
            << strLog;
    EXPECT_EQ(readFile(m_home / "Unfinished" / "unreadable" / "clone-88888888-8888-8888-8888-888888888888"), strGarbage);

    // A later start leaves what was set aside where it is.
    pKeep.setNull();
    ASSERT_NO_FATAL_FAILURE(endServer());
    ASSERT_NO_FATAL_FAILURE(connectRoot());
    ComPtr<IMachine> pAgain;
    EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Keep").raw(), pAgain.asOutParam())) << lastErrorText();
    std::set<std::string> asideLater;
    for (const fs::directory_entry &rEntry : fs::directory_iterator(m_home / "Unfinished" / "unreadable"))
        asideLater.insert(rEntry.path().filename().string());
    EXPECT_EQ(asideLater, expected);
}

TEST_F(UnfinishedRecordsTest, ARecordActsOnlyInsideTheFoldersOfTheMachineItIsAbout)
{
    // A registered machine with a disk beside the user's own, and a machine "R" the user took
    // out of the list keeping its files.
    ASSERT_NO_FATAL_FAILURE(connectRoot());
    ASSERT_NO_FATAL_FAILURE(registerNewMachine("R"));
    fs::path const r = m_settings.parent_path();
    fs::path const rSettings = m_settings;
    std::vector<fs::path> const rFiles{rSettings, r / "R.quil-prev", r / "R.qdi", r / "Snapshots" / "state.sav"};
    for (size_t i = 1; i < rFiles.size(); i++)
        touch(rFiles[i]);
    ASSERT_NO_FATAL_FAILURE(unregisterKeepingFiles());
    ASSERT_NO_FATAL_FAILURE(registerNewMachine("Evil2"));
    fs::path const evil2 = m_settings;
    ASSERT_NO_FATAL_FAILURE(registerNewMachine("Keep"));
    fs::path const disks = m_folder.path() / "disks";
    ASSERT_NO_FATAL_FAILURE(attachNewDisk(disks / "keep-disk.qdi"));
    touch(disks / "keep.qdi");

    // The user's files in a folder no machine owns, and a settings file whose media registry
    // chains the user's files and the home's own one into an image nothing names.
    fs::path const victim = m_folder.path() / "victim";
    fs::path const isos = victim / "isos";
    std::vector<fs::path> victims{disks / "keep.qdi", victim / "docs" / "thesis.odt", victim / "id_ed25519"};
    for (const char *pszName : {"installer.iso", "old.vmdk", "backup.qdi", "disk.vhd", "raw.img", "state.sav", "other.quil"})
        victims.push_back(isos / pszName);
    for (size_t i = 1; i < victims.size(); i++)
        touch(victims[i]);
    // A settings file no registered machine has.
    fs::path const evil = m_folder.path() / "evil" / "Evil.quil";
    ComPtr<IMachine> pEvil;
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(evil.c_str()).raw(), com::Bstr("Evil").raw(), nullptr, nullptr, FALSE,
                                           pEvil.asOutParam()))
        << lastErrorText();
    ASSERT_EQ(S_OK, pEvil->SaveSettings()) << lastErrorText();
    pEvil.setNull();
    ASSERT_NO_FATAL_FAILURE(endServer());
    touch(evil.parent_path() / "t.qdi");
    victims.push_back(m_home / "Quillstone.xml");
    std::vector<std::string> const chainIds =
        writeChain(evil, {evil.parent_path() / "t.qdi", evil.parent_path() / "gone.qdi", victims[1], victims[2], victims.back()}, '0');
    // The same chain in a registered machine's registry.
    touch(evil2.parent_path() / "t.qdi");
    std::vector<std::string> const chainIds2 = writeChain(
        evil2, {evil2.parent_path() / "t.qdi", evil2.parent_path() / "gone.qdi", victims[1], victims[2], victims.back()}, '2');
    victims.insert(victims.end(), rFiles.begin(), rFiles.end());
    std::vector<std::string> texts;
    for (const fs::path &file : victims)
        texts.push_back(readFile(file));

    std::string strIsoFiles;
    for (size_t i = 3; i + 1 < 3 + 7; i++)
        strIsoFiles += "file " + victims[i].string() + "\n";
    std::string strRFiles;
    for (const fs::path &file : rFiles)
        strRFiles += "file " + file.string() + "\n";
    std::string const strMerge = "merge backward " + chainIds[4] + " " + chainIds[0] + " " + chainIds[0] + "\n";
    std::string const strMerge2 = "merge backward " + chainIds2[4] + " " + chainIds2[0] + " " + chainIds2[0] + "\n";
    // About a machine nobody registered; about none; about a clone's target in R's folder, and
    // one elsewhere, whose places are R's folders; about a registered machine, naming a file
    // beside its disk.
    writeRecord("snapshot-11111111-1111-1111-1111-111111111111",
                "operation snapshot\nmachine " + (victim / "V.quil").string() + "\nplace " + isos.string() + "\n"
                    + strIsoFiles + "end\n");
    writeRecord("delete-22222222-2222-2222-2222-222222222222",
                "operation delete\nplace " + isos.string() + "\nfile " + (isos / "other.quil").string() + "\n" + strIsoFiles
                    + "end\n");
    writeRecord("delete-22222222-2222-2222-2222-222222222223",
                "operation delete\nunregistered " + (isos / "V.quil").string()
                    + "\nuuid {22222222-2222-2222-2222-222222222223}\nplace " + isos.string() + "\n" + strIsoFiles + "end\n");
    for (const auto &[pszName, target] :
         {std::pair("clone-33333333-3333-3333-3333-333333333333", r / "Copy.quil"),
          std::pair("clone-33333333-3333-3333-3333-333333333334", m_folder.path() / "vms" / "C" / "C.quil")})
        writeRecord(pszName, "operation clone\nplace " + r.string() + "\nplace " + (r / "Snapshots").string() + "\ntarget "
                                 + target.string() + "\ntarget-uuid {33333333-3333-3333-3333-333333333333}\n" + strRFiles
                                 + "end\n");
    writeRecord("snapshot-44444444-4444-4444-4444-444444444444",
                "operation snapshot\nmachine " + m_settings.string() + "\nplace " + disks.string() + "\nfile "
                    + (disks / "keep.qdi").string() + "\nend\n");
    // Merges in a registry no registered machine has.
    writeRecord("medium-merge-55555555-5555-5555-5555-555555555555",
                "operation medium-merge\nregistry " + evil.string() + "\n" + strMerge + "end\n");
    writeRecord("snapshot-delete-66666666-6666-6666-6666-666666666666",
                "operation snapshot-delete\nmachine " + evil.string() + "\n" + strMerge + "end\n");
    // Merges in a registered machine's registry of files that are no images.
    writeRecord("medium-merge-55555555-5555-5555-5555-555555555556",
                "operation medium-merge\nregistry " + evil2.string() + "\n" + strMerge2 + "end\n");
    writeRecord("snapshot-delete-66666666-6666-6666-6666-666666666667",
                "operation snapshot-delete\nmachine " + evil2.string() + "\n" + strMerge2 + "end\n");

    // The next start, by any client call, keeps every one of them; R can be added back.
    ASSERT_NO_FATAL_FAILURE(connectRoot());
    ComPtr<IMachine> pKeep;
    EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Keep").raw(), pKeep.asOutParam())) << lastErrorText();
    for (size_t i = 0; i < victims.size(); i++)
    {
        EXPECT_TRUE(fs::exists(victims[i])) << victims[i];
        EXPECT_EQ(texts[i], readFile(victims[i])) << victims[i];
    }
    EXPECT_TRUE(fs::exists(disks / "keep-disk.qdi"));
    std::string const strLog = readFile(m_home / "QuilSVC.log");
    EXPECT_NE(std::string::npos, strLog.find("kept '" + (isos / "installer.iso").string() + "'")) << strLog;
    EXPECT_EQ(std::string::npos, strLog.find("removed '")) << strLog;
    for (const std::string &strLine : {"left '" + evil.string() + "' alone", "'" + victims[1].string() + "' is no disk image"})
        EXPECT_NE(std::string::npos, strLog.find(strLine)) << strLine << "\n" << strLog;
    ComPtr<IMachine> pR;
    ASSERT_EQ(S_OK, m_pRoot->OpenMachine(com::Bstr(rSettings.c_str()).raw(), pR.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, m_pRoot->RegisterMachine(pR)) << lastErrorText();
}

TEST_F(UnfinishedRecordsTest, RecordsActOnlyOnWhatTheirOperationMadeAndTheirFoldersAreTheServersOwn)
{
    bool const fRoot = geteuid() == 0; // another user's files need a chown
    const passwd *const pNobody = getpwnam("nobody");
    ASSERT_NO_FATAL_FAILURE(connectRoot());
    ASSERT_NO_FATAL_FAILURE(registerNewMachine("Stolen"));
    fs::path const stolenSettings = m_settings;
    std::string const strStolenId = idOf(m_pMachine);
    // A settings file of another user's that no clone made.
    fs::path const foreign = m_folder.path() / "other" / "Foreign.quil";
    ComPtr<IMachine> pForeign;
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(foreign.c_str()).raw(), com::Bstr("Foreign").raw(), nullptr, nullptr,
                                           FALSE, pForeign.asOutParam()))
        << lastErrorText();
    ASSERT_EQ(S_OK, pForeign->SaveSettings()) << lastErrorText();
    std::string const strForeignId = idOf(pForeign);
    pForeign.setNull();
    ASSERT_NO_FATAL_FAILURE(registerNewMachine("Keep"));
    fs::path const snapshots = m_settings.parent_path() / "Snapshots";
    touch(snapshots / "other.sav");
    ASSERT_NO_FATAL_FAILURE(endServer());
    if (fRoot && pNobody)
    {
        ASSERT_EQ(0, chown(foreign.c_str(), pNobody->pw_uid, pNobody->pw_gid));
        fs::permissions(foreign, fs::perms(0644));
    }

    // The global file names a missing file for "Stolen", which a rename record moves to a file
    // of the user's, whose folder it would move back.
    fs::path const ssh = m_folder.path() / "victim" / ".ssh";
    fs::path const stolen = m_folder.path() / "public" / "stolen";
    std::string strGlobal = readFile(m_home / "Quillstone.xml");
    size_t const offPath = strGlobal.find(stolenSettings.string());
    ASSERT_NE(std::string::npos, offPath) << strGlobal;
    strGlobal.replace(offPath, stolenSettings.string().size(), (stolen / "authorized_keys").string());
    std::ofstream(m_home / "Quillstone.xml") << strGlobal;
    fs::create_directories(stolen.parent_path());
    std::vector<fs::path> victims;
    for (const char *pszName : {"authorized_keys", "config", "rc", "environment", "known_hosts"})
    {
        victims.push_back(ssh / pszName);
        touch(victims.back(), std::string("the user's ") + pszName);
    }
    writeRecord("rename-77777777-7777-7777-7777-777777777777",
                "operation rename\nuuid " + strStolenId + "\nfrom " + (stolen / "authorized_keys").string() + "\nto "
                    + (ssh / "N.quil").string() + "\nfrom-folder " + stolen.string() + "\nto-folder " + ssh.string()
                    + "\nname X\nend\n");
    writeRecord("clone-88888888-8888-8888-8888-888888888888",
                "operation clone\nplace " + foreign.parent_path().string() + "\ntarget " + foreign.string()
                    + "\ntarget-uuid " + strForeignId + "\nfile " + foreign.string() + "\nend\n");
    // The set-aside folder a link to the user's folder, and files of the same names beside it.
    fs::path const records = m_home / "Unfinished";
    fs::create_directory_symlink(ssh, records / "unreadable");
    for (const char *pszName : {"config", "rc", "environment", "known_hosts"})
        writeRecord(pszName, "the attacker's\n");
    // The records' folder open to all, and a record of another user's naming a registered
    // machine's file in its folder.
    fs::permissions(records, fs::perms(01777));
    writeRecord("save-99999999-9999-9999-9999-999999999999",
                "operation save\nmachine " + m_settings.string() + "\nplace " + snapshots.string() + "\nfile "
                    + (snapshots / "other.sav").string() + "\nend\n");
    if (fRoot && pNobody)
        ASSERT_EQ(0, chown((records / "save-99999999-9999-9999-9999-999999999999").c_str(), pNobody->pw_uid,
                           pNobody->pw_gid));

    // The next start.
    ASSERT_NO_FATAL_FAILURE(connectRoot());
    ComPtr<IMachine> pKeep;
    EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Keep").raw(), pKeep.asOutParam())) << lastErrorText();
    for (const fs::path &file : victims)
        EXPECT_EQ("the user's " + file.filename().string(), readFile(file)) << file;
    EXPECT_FALSE(fs::exists(ssh / "N.quil"));
    EXPECT_EQ(fs::file_type::not_found, fs::symlink_status(ssh / "unreadable").type());
    EXPECT_FALSE(fs::exists(stolen));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(snapshots / "other.sav"));
    ComPtr<IMachine> pFound;
    EXPECT_NE(S_OK, m_pRoot->FindMachine(com::Bstr("Foreign").raw(), pFound.asOutParam()));
    // The records' folder and the set-aside one are the server's own; what was set aside is there.
    EXPECT_EQ(fs::perms(0700), fs::symlink_status(records).permissions() & fs::perms::mask);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(records / "unreadable")));
    for (const char *pszName : {"config", "rc", "environment", "known_hosts"})
        EXPECT_EQ("the attacker's\n", readFile(records / "unreadable" / pszName)) << pszName;
    if (fRoot && pNobody)
        EXPECT_TRUE(fs::exists(records / "unreadable" / "save-99999999-9999-9999-9999-999999999999"));

    // A records' folder that is a link is not read.
    pKeep.setNull();
    ASSERT_NO_FATAL_FAILURE(endServer());
    fs::path const planted = m_folder.path() / "planted";
    fs::create_directories(planted);
    std::ofstream(planted / "save-99999999-9999-9999-9999-99999999999a")
        << "operation save\nmachine " + m_settings.string() + "\nplace " + snapshots.string() + "\nfile "
               + (snapshots / "other.sav").string() + "\nend\n";
    fs::rename(records, m_folder.path() / "records-before");
    fs::create_directory_symlink(planted, records);
    ASSERT_NO_FATAL_FAILURE(connectRoot());
    EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Keep").raw(), pKeep.asOutParam())) << lastErrorText();
    EXPECT_TRUE(fs::exists(snapshots / "other.sav"));
    EXPECT_TRUE(fs::exists(planted / "save-99999999-9999-9999-9999-99999999999a"));
}

} // namespace unfinishedrecordstest
