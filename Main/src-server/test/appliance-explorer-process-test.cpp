// The file system explorer through the server program: a local folder with every kind of
// entry, moving about, the names that exist, deleting files; then the buckets and keys of the
// S3 stand-in.
#include "progress-outcome.h"
#include "server-fixture.h"
#include "s3-stand-in.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace applianceexplorerprocesstest {

namespace fs = std::filesystem;

// Each test starts from a fresh appliance object made by the server's root object, and reaches the
// file system through explorers created from that appliance. Listings and paths are turned into
// plain strings, so that a whole folder can be compared in one expectation.
class ApplianceExplorerProcessTest : public ServerTest<>
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        connectRoot();
        ASSERT_EQ(m_pRoot->CreateAppliance(m_pAppliance.asOutParam()), S_OK);
    }
    void TearDown() override
    {
        // Members are destroyed after TearDown has run, so without this line the appliance would
        // still be held while the base class tears down its part.
        m_pAppliance.setNull();
        ServerTest::TearDown();
    }

    // A location the server refuses is recorded as a failure but does not stop the test; the
    // pointer comes back null, which is why callers assert it before use.
    ComPtr<IVFSExplorer> explorer(const std::string &strLocation)
    {
        ComPtr<IVFSExplorer> pExplorer;
        EXPECT_EQ(m_pAppliance->CreateVFSExplorer(com::Bstr(strLocation.c_str()).raw(), pExplorer.asOutParam()), S_OK)
            << lastErrorText();
        return pExplorer;
    }
    /** Waits for the progress the call handed out; the start's failure otherwise. */
    static std::pair<HRESULT, std::string> outcome(HRESULT hrcStart, const ComPtr<IProgress> &pProgress)
    {
        // A call that fails at its start may have handed out no progress, so its result and error
        // text are taken directly and nothing is waited for.
        if (FAILED(hrcStart))
            return {hrcStart, lastErrorText()};
        return finish(pProgress);
    }
    /** The listing as "name type size mode", in listing order. */
    static std::vector<std::string> entries(IVFSExplorer *pExplorer)
    {
        com::SafeArray<BSTR> names;
        com::SafeArray<VFSFileType> types;
        com::SafeArray<ULONG> sizes, modes;
        // The four arrays run in parallel: index i in each of them describes the same entry.
        EXPECT_EQ(pExplorer->EntryList(names.outParam(), types.outParam(), sizes.outParam(), modes.outParam()), S_OK);
        std::vector<std::string> lines;
        for (size_t i = 0; i < names.size(); i++)
            lines.push_back(str(com::Bstr(names[i])) + " " + std::to_string(int(types[i])) + " " + std::to_string(sizes[i])
                            + " " + std::to_string(modes[i]));
        // Sorting makes the result independent of the order in which the folder or the service
        // lists its entries, so the expected lists in the tests must be in text order too.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    static void toArray(const std::vector<std::string> &strings, com::SafeArray<BSTR> &array)
    {
        // The reset drops what an earlier use left, so one array can serve several calls: the
        // deletion test puts four names where three were.
        array.reset(strings.size());
        for (size_t i = 0; i < strings.size(); i++)
            com::Bstr(strings[i].c_str()).cloneTo(&array[i]);
    }
    // The path comes wrapped in a list of one element, so expectations compare it with a list as
    // well.
    static std::vector<std::string> pathOf(IVFSExplorer *pExplorer)
    {
        com::Bstr bstr;
        EXPECT_EQ(pExplorer->get_Path(bstr.asOutParam()), S_OK);
        return {str(bstr)};
    }

    ComPtr<IAppliance> m_pAppliance;
};

TEST_F(ApplianceExplorerProcessTest, ListsALocalFolderAndMovesAbout)
{
    fs::path const dir = m_folder.path() / "listed";
    fs::create_directories(dir);
    std::ofstream(dir / "file") << "abc";
    // The mode a new file gets depends on the umask, so it is set explicitly. The listing prints
    // it in decimal: 0640 is 6 * 64 + 4 * 8 = 416.
    fs::permissions(dir / "file", fs::perms(0640));
    {
        std::ofstream(dir / "big") << "";
        // 5 GiB are 5368709120 bytes; less 4294967296 (2 to the power of 32) that leaves the
        // 1073741824 expected in the listing.
        fs::resize_file(dir / "big", 5ull << 30); // sparse: 5 GiB
        fs::permissions(dir / "big", fs::perms(0600));
    }
    // A link followed to its target would show size 3 and mode 416. Listed as itself it has the
    // length of its target's name, 4 for "file", and mode 0777, which is 511.
    fs::create_symlink("file", dir / "link");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // mkfifo applies the umask to the mode it is given, so 0644 (420 in the listing) is set once
    // more.
    fs::permissions(dir / "fifo", fs::perms(0644));

    ComPtr<IVFSExplorer> pExplorer = explorer(dir.string());
    ASSERT_TRUE(pExplorer);
    // Preset to the other kind, so that the expectation fails if the call leaves the variable
    // alone.
    VFSType enmType = VFSType_S3;
    EXPECT_EQ(pExplorer->get_Type(&enmType), S_OK);
    EXPECT_EQ(enmType, VFSType_File);
    // Nothing listed before the first update, and sizes and modes may be left out.
    com::SafeArray<BSTR> names;
    com::SafeArray<VFSFileType> types;
    EXPECT_EQ(pExplorer->EntryList(names.outParam(), types.outParam(), nullptr, nullptr), S_OK);
    EXPECT_EQ(names.size(), 0u);

    ComPtr<IProgress> pProgress;
    ASSERT_EQ(outcome(pExplorer->Update(pProgress.asOutParam()), pProgress), std::make_pair(S_OK, std::string()));
    // "." and ".." are not listed; the link is itself; 5 GiB shows as its low 32 bits.
    std::vector<std::string> const listing = {"big 6 1073741824 384", "fifo 2 0 420", "file 6 3 416",
                                              "link 7 4 511"};
    EXPECT_EQ(entries(pExplorer), listing);

    com::SafeArray<BSTR> asked, found;
    // Two of the four are found: the folder part of a name plays no role, and "fil" shows that the
    // beginning of an existing name is not enough. Names come back as they were asked, in the
    // order asked.
    toArray({"elsewhere/file", "missing", "/a/link", "fil"}, asked);
    ASSERT_EQ(pExplorer->Exists(asked.array(), found.outParam()), S_OK);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(str(com::Bstr(found[0])), "elsewhere/file");
    EXPECT_EQ(str(com::Bstr(found[1])), "/a/link");

    // A folder that is not there fails the listing and keeps the previous one.
    std::string const strMissing = (dir / "missing").string();
    pProgress.setNull();
    auto const failed = outcome(pExplorer->Cd(com::Bstr(strMissing.c_str()).raw(), pProgress.asOutParam()), pProgress);
    EXPECT_EQ(failed.first, QUIL_E_FILE_ERROR);
    EXPECT_TRUE(std::regex_match(failed.second, std::regex("Can't open directory '" + strMissing + "' \\(VERR_\\w+\\)")))
        << failed.second;
    // The path moves to the new folder although its listing failed, so path and entries belong to
    // different folders until an update succeeds.
    EXPECT_EQ(pathOf(pExplorer), std::vector<std::string>{strMissing});
    EXPECT_EQ(entries(pExplorer), listing);

    // Emptied first, because the check that this refused call hands out no progress would
    // otherwise find the one from the call before.
    pProgress.setNull();
    EXPECT_EQ(pExplorer->Cd(com::Bstr("").raw(), pProgress.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aDir is empty or NULL");
    EXPECT_FALSE(pProgress);

    // Up from "/a/b/" is "/a" (which is not there: the listing fails, the path is set).
    ASSERT_EQ(outcome(pExplorer->Cd(com::Bstr("/a/b/").raw(), pProgress.asOutParam()), pProgress).first,
              QUIL_E_FILE_ERROR);
    pProgress.setNull();
    // CdUp starts from the path that the failed Cd still set. The trailing slash does not count as
    // a level, so one step up drops "b/".
    ASSERT_EQ(outcome(pExplorer->CdUp(pProgress.asOutParam()), pProgress).first, QUIL_E_FILE_ERROR);
    EXPECT_EQ(pathOf(pExplorer), std::vector<std::string>{"/a"});
}

TEST_F(ApplianceExplorerProcessTest, DeletesLocalFilesUpToTheFirstFailure)
{
    fs::path const dir = m_folder.path() / "del";
    fs::create_directories(dir);
    for (const char *pszName : {"one", "three", "a", "b", "c", "d"})
        std::ofstream(dir / pszName) << pszName;
    ComPtr<IVFSExplorer> pExplorer = explorer(dir.string());
    ASSERT_TRUE(pExplorer);

    com::SafeArray<BSTR> names;
    // "two" was not created. As the second of three names it shows both halves of the rule: what
    // stands before it is deleted, and what follows is not touched.
    toArray({"one", "two", "three"}, names);
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(outcome(pExplorer->Remove(names.array(), pProgress.asOutParam()), pProgress),
              std::make_pair(QUIL_E_FILE_ERROR, "Can't delete file '" + (dir / "two").string() + "' (VERR_FILE_NOT_FOUND)"));
    EXPECT_FALSE(fs::exists(dir / "one"));
    EXPECT_TRUE(fs::exists(dir / "three"));

    toArray({"a", "b", "c", "d"}, names);
    pProgress.setNull();
    EXPECT_EQ(outcome(pExplorer->Remove(names.array(), pProgress.asOutParam()), pProgress),
              std::make_pair(S_OK, std::string()));
    for (const char *pszName : {"a", "b", "c", "d"})
        EXPECT_FALSE(fs::exists(dir / pszName)) << pszName;

    EXPECT_EQ(pExplorer->Remove(nullptr, pProgress.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aNames is NULL");
}

TEST_F(ApplianceExplorerProcessTest, ListsBucketsAndKeysAndDeletesKeys)
{
    S3StandIn service("key", "secret");
    service.putObject("bucket", "a.ovf", "12");
    service.putObject("bucket", "b.vmdk", "12345");
    // A bucket without objects, to show that buckets are listed whether or not they hold keys.
    service.addBucket("other");
    std::string const strBase = "S3://key:secret@" + service.host();

    // "/" and "/bucket" name no key folder: the account's buckets are listed.
    for (const char *pszPath : {"/", "/bucket"})
    {
        ComPtr<IVFSExplorer> pExplorer = explorer(strBase + pszPath);
        ASSERT_TRUE(pExplorer);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(outcome(pExplorer->Update(pProgress.asOutParam()), pProgress), std::make_pair(S_OK, std::string()))
            << pszPath;
        EXPECT_EQ(entries(pExplorer), (std::vector<std::string>{"bucket 4 0 384", "other 4 0 384"})) << pszPath;
    }

    // A path that goes on after the bucket's name switches from buckets to keys. "dir" does not
    // filter: both objects were put without it and are listed.
    ComPtr<IVFSExplorer> pExplorer = explorer(strBase + "/bucket/dir");
    ASSERT_TRUE(pExplorer);
    VFSType enmType = VFSType_File;
    EXPECT_EQ(pExplorer->get_Type(&enmType), S_OK);
    EXPECT_EQ(enmType, VFSType_S3);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(outcome(pExplorer->Update(pProgress.asOutParam()), pProgress), std::make_pair(S_OK, std::string()));
    // The sizes 2 and 5 are the lengths of the contents "12" and "12345".
    EXPECT_EQ(entries(pExplorer), (std::vector<std::string>{"a.ovf 6 2 384", "b.vmdk 6 5 384"}));

    com::SafeArray<BSTR> names;
    toArray({"a.ovf"}, names);
    pProgress.setNull();
    ASSERT_EQ(outcome(pExplorer->Remove(names.array(), pProgress.asOutParam()), pProgress),
              std::make_pair(S_OK, std::string()));
    // The service itself is asked, as the explorer's own listing may be older than the deletion.
    EXPECT_FALSE(service.hasObject("bucket", "a.ovf"));
    EXPECT_TRUE(service.hasObject("bucket", "b.vmdk"));

    // A wrong secret: the listing fails and names the status; the secret is in no text.
    ComPtr<IVFSExplorer> pWrong = explorer("S3://key:wrong@" + service.host() + "/bucket/dir");
    ASSERT_TRUE(pWrong);
    pProgress.setNull();
    EXPECT_EQ(outcome(pWrong->Update(pProgress.asOutParam()), pProgress),
              std::make_pair(E_FAIL, std::string("Can't get keys for bucket (VERR_S3_ACCESS_DENIED)")));
}

} // namespace applianceexplorerprocesstest
