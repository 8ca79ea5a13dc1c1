// The extraction on its own, against the fixture script's packs: it refuses what the pack
// checks refuse before it, by itself, and writes nothing outside its folder.
#include "pack-extract.h"
#include "signed-packs.h"

#include <rt/err.h>
#include <rt/file.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

namespace extracttest {
namespace {

using namespace signedpacks;

struct Extracted
{
    // Starts as a failure, so a result that was not filled in cannot pass for a success.
    int vrc = VERR_INTERNAL_ERROR;
    std::string strError;
};

// Makes dir, opens the fixture pack and runs the extractor on a descriptor of that folder. Both
// handles stay this function's own and are closed after the call, whatever the status.
Extracted extractPack(const char *pszPack, const fs::path &dir)
{
    Extracted Result;
    makeFolder(dir);
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function
    // returning Extracted cannot do.
    EXPECT_EQ(VINF_SUCCESS, RTFileOpen(&hFile, (fs::path(QUIL_EXTPACK_TEST_PACKS) / pszPack).c_str(),
                                       RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE));
    int const fdDir = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Result.vrc = extPackExtractTarball(hFile, fdDir, Result.strError);
    close(fdDir);
    RTFileClose(hFile);
    return Result;
}

TEST(PackExtraction, WritesFilesAndFoldersWithTheirModesOnly)
{
    TempDir Folder;
    fs::path const dir = Folder.path() / "inst";
    Extracted const Result = extractPack("dot-slash-names.quil-extpack", dir);
    ASSERT_EQ(Result.vrc, VINF_SUCCESS) << Result.strError;
    // The whole listing is compared, so an additional entry fails the test as much as a missing
    // one.
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"ExtPack-license.txt", "ExtPack.manifest",
                                                             "ExtPack.signature", "ExtPack.xml", "lib"}));
    EXPECT_EQ(modeOf(dir / "lib"), 0755u);
    EXPECT_EQ(modeOf(dir / "lib" / "x"), 0644u);
    EXPECT_EQ(readText(dir / "lib" / "x"), "x");
}

TEST(PackExtraction, RefusesEveryMemberThatCouldReachOutOrAlias)
{
    struct Case
    {
        const char *pszPack;
        const char *pszError; // the beginning of the text
    };
    Case const aCases[] = {
        {"abs.quil-extpack", "Refusing to extract '/abs': an absolute name"},
        {"dot-dot.quil-extpack", "Refusing to extract 'lib/../x': '..' in the name"},
        {"symlink.quil-extpack", "Refusing to extract 'lib/link': not a file or folder"},
        {"hardlink.quil-extpack", "Refusing to extract 'lib/hard': not a file or folder"},
        {"fifo.quil-extpack", "Refusing to extract 'lib/fifo': not a file or folder"},
        {"dup-dot-slash.quil-extpack", "Refusing to extract './x': its place is taken"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszPack);
        // A new folder for every case, so what a refused pack leaves behind cannot affect the next
        // one.
        TempDir Folder;
        fs::path const dir = Folder.path() / "inst";
        Extracted const Result = extractPack(c.pszPack, dir);
        EXPECT_TRUE(RT_FAILURE(Result.vrc));
        // rfind with position 0 can match at the start alone, so this tests for a prefix; the rest
        // of the text is free.
        EXPECT_EQ(Result.strError.rfind(c.pszError, 0), 0u) << Result.strError;
        // Looks at the parent of the extraction folder: a member written one level up would appear
        // beside "inst". What a refused pack leaves inside "inst" is not checked.
        EXPECT_EQ(folderEntries(Folder.path()), (std::vector<std::string>{"inst"}));
    }
}

} // namespace
} // namespace extracttest
