// The records of unfinished operations as the server program's start reads them: what a record
// may make it remove, and what becomes of one it cannot read. The records are written into the
// home folder's "Unfinished" folder while no server runs, as a backup of a home restored or a
// hand would leave them.
#include "server-fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

namespace unfinishedrecordstest {

namespace fs = std::filesystem;

class UnfinishedRecordsTest : public ServerTest<>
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
    // A registered machine with a previous version and a log, and the global settings file.
    ASSERT_NO_FATAL_FAILURE(connectRoot());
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
    for (const fs::path &file : {elsewhere / "a.txt", documents / "thesis.odt", far / "b.txt", elsewhere / "notes.txt",
                                 elsewhere / "left.qdi", far / "named-nowhere.qdi"})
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
    // Of its kind and in its place: removed; of another kind beside it, or in no place it names: kept.
    writeRecord("delete-55555555-5555-5555-5555-555555555555",
                "operation delete\nplace " + elsewhere.string() + "\nfile " + (elsewhere / "left.qdi").string() + "\nfile "
                    + (elsewhere / "notes.txt").string() + "\nfile " + (far / "named-nowhere.qdi").string() + "\nend\n");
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
    for (const fs::path &file : {elsewhere / "a.txt", documents / "thesis.odt", far / "b.txt", elsewhere / "notes.txt",
                                 far / "named-nowhere.qdi", keep / "Logs" / "Quil.log", keep / "Keep.quil-prev", m_settings})
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_directory(elsewhere / "emptydir"));
    EXPECT_FALSE(fs::exists(elsewhere / "left.qdi"));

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

} // namespace unfinishedrecordstest
