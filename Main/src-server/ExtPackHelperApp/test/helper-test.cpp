// The install helper program run as the server runs it: a copy in a folder of the test's own
// with "ExtensionPacks" and "ExtPackCertificates" beside it, the test CA's certificate in the
// latter, and packs signed at test time (make-signed-pack.py).
#include "helper-test-support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace helpertest {
namespace {

// Follows one pack through a first install, a refused second install, a refusal caused by a folder
// in other letter case, and a replace. The steps share the base folder, so each depends on the
// state the one before it left.
TEST_F(HelperTest, InstallsASignedPackWithSafeModesAndNothingElse)
{
    // Sets the set-user-ID bit in the source folder before the pack is made from it; the installed
    // file is expected to have 0755, that is, the execute bits without the leading 4.
    chmod((m_src / "linux.amd64" / "TestMain.so").c_str(), 04755);
    fs::path const pack = makePack();
    HelperRun const run = install(pack);
    // Fatal, because the checks below read the installed folder.
    ASSERT_EQ(run.rcExit, 0) << run.strStderr;
    EXPECT_EQ(run.strStderr, "rcExit=RTEXITCODE_SUCCESS\n");

    // The exact listing also shows that no "-inst-" working folder is left. The space of "Good
    // Pack" has become an underscore in the folder name.
    EXPECT_EQ(baseEntries(), (std::vector<std::string>{"Good_Pack"}));
    fs::path const dir = m_base / "Good_Pack";
    EXPECT_EQ(modeOf(dir), 0755u);
    EXPECT_EQ(modeOf(dir / "linux.amd64"), 0755u);
    EXPECT_EQ(modeOf(dir / "linux.amd64" / "TestMain.so"), 0755u); // not 04755
    EXPECT_EQ(modeOf(dir / "ExtPack.xml"), 0644u);
    EXPECT_EQ(modeOf(dir / "ExtPack.signature"), 0644u);
    EXPECT_EQ(readText(dir / "ExtPack-license.txt"), "The licence.\n");

    // Installed already: only a replace goes on, and it leaves the new content alone in place.
    HelperRun again = install(pack);
    EXPECT_EQ(again.rcExit, 1);
    EXPECT_NE(again.strStderr.find("installed already"), std::string::npos) << again.strStderr;
    // A folder of the name in other letter case is the pack's, as the manager finds it.
    fs::rename(dir, m_base / "GOOD_pack");
    again = install(pack);
    EXPECT_EQ(again.rcExit, 1);
    // The message has to give the folder as it is spelled on disk, not the mangled name made from
    // the option.
    EXPECT_NE(again.strStderr.find("installed already ('" + m_base.string() + "/GOOD_pack')"), std::string::npos)
        << again.strStderr;
    // Puts the expected spelling back, so the replace below starts from an ordinary installed
    // pack.
    fs::rename(m_base / "GOOD_pack", dir);
    writeText(m_src / "ExtPack-license.txt", "The second licence.\n");
    // makePack signs the source folder as it is now, into a new file: the first call made
    // "Good_Pack-1", this one makes "Good_Pack-2" with the second licence.
    HelperRun const replace = install(makePack(), {"--replace"});
    ASSERT_EQ(replace.rcExit, 0) << replace.strStderr;
    EXPECT_EQ(readText(dir / "ExtPack-license.txt"), "The second licence.\n");
    // After a successful replace the "-old-" folder must be gone too.
    EXPECT_EQ(baseEntries(), (std::vector<std::string>{"Good_Pack"}));
}

// The installed pack says "The licence." while the packs made afterwards say "Changed.", so
// reading the licence tells whether a refused replace touched the installed folder.
TEST_F(HelperTest, RefusesPacksWhoseSignatureDoesNotHoldLeavingTheInstalledPack)
{
    ASSERT_EQ(install(makePack()).rcExit, 0);
    writeText(m_src / "ExtPack-license.txt", "Changed.\n");
    struct Case
    {
        const char *pszWhat;
        std::vector<std::string> aOptions; // of make-signed-pack.py
        const char *pszSigner;
        const char *pszMessage; // the beginning of the helper's message
    };
    // The cases fail at successive steps: the first when the signature is parsed, the next two in
    // CMS_verify, the last after the signature has held, because a manifest line without a digest
    // does not cover its file's content.
    Case const aCases[] = {
        {"not CMS", {"--signature", "-----BEGIN PKCS7-----\nAAAA\n-----END PKCS7-----\n"}, "TestCA",
         "The pack's signature is not a PEM-encoded CMS signature"},
        {"another CA", {}, "OtherCA", "The pack's signature does not verify: "},
        {"manifest changed after signing", {"--change-manifest"}, "TestCA", "The pack's signature does not verify: "},
        {"sizes only", {"--sizes-only"}, "TestCA", "The manifest has no SHA256 line for '"},
    };
    // Whoever could write into the certificate folder could make any pack trusted.
    chmod(m_certs.c_str(), 0777);
    // This pack is signed by the trusted CA, so the folder's mode is the one thing wrong. The
    // folder is checked before any certificate is read from it.
    HelperRun const untrusted = install(makePack(), {"--replace"});
    EXPECT_EQ(untrusted.rcExit, 1);
    EXPECT_EQ(untrusted.strStderr.rfind("The certificate folder cannot be trusted: ", 0), 0u) << untrusted.strStderr;
    // Without this, the cases below would stop at the folder check and not reach their own
    // messages.
    chmod(m_certs.c_str(), 0755);

    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // With "--replace", so that the pack being installed already is not what stops the run.
        HelperRun const run = install(makePack(c.aOptions, c.pszSigner), {"--replace"});
        EXPECT_EQ(run.rcExit, 1);
        EXPECT_EQ(run.strStderr.rfind(c.pszMessage, 0), 0u) << run.strStderr;
        // The "rcExit=" line belongs to a success; a failed run gives its message without it.
        EXPECT_EQ(run.strStderr.find("rcExit="), std::string::npos);
        EXPECT_EQ(baseEntries(), (std::vector<std::string>{"Good_Pack"}));
        EXPECT_EQ(readText(m_base / "Good_Pack" / "ExtPack-license.txt"), "The licence.\n");
    }
}

// Each case has one thing wrong in an otherwise usable command line, and the beginning of the
// message shows that it was refused for that reason and not for another.
TEST_F(HelperTest, TheCallerChoosesNeitherTheFoldersNorAPathByTheName)
{
    fs::path const pack = makePack();
    fs::path const other = m_folder.path() / "elsewhere";
    makeFolder(other);
    struct Case
    {
        std::vector<std::string> aArgs;
        const char *pszMessage;
    };
    std::string const strBase = m_base.string(), strCerts = m_certs.string(), strPack = pack.string();
    Case const aCases[] = {
        {{"install", "--base-dir", other.string(), "--cert-dir", strCerts, "--name", "Good Pack", "--tarball", strPack},
         "The base folder must be '"},
        {{"install", "--base-dir", strBase, "--cert-dir", m_cas.string(), "--name", "Good Pack", "--tarball", strPack},
         "The certificate folder must be '"},
        {{"uninstall", "--base-dir", strBase, "--name", "../x"}, "Invalid extension pack name: '../x'"},
        {{"install", "--base-dir", strBase, "--cert-dir", strCerts, "--name", "../Good_Pack", "--tarball", strPack},
         "Invalid extension pack name: '../Good_Pack'"},
        {{"cleanup", "--base-dir", strBase, "--name", "x"}, "Unknown option '--name' for cleanup"},
        {{"install", "--base-dir", strBase, "--name", "Good Pack", "--tarball", strPack}, "Missing option '--cert-dir'"},
    };
    for (Case const &c : aCases)
    {
        HelperRun const run = runHelper(m_helper, c.aArgs);
        EXPECT_EQ(run.rcExit, 1) << c.pszMessage;
        EXPECT_EQ(run.strStderr.rfind(c.pszMessage, 0), 0u) << run.strStderr;
    }
    // The fixture does not create the base folder, so an entry here could come from a helper run
    // alone. The check has to stand before the successful install below.
    EXPECT_TRUE(baseEntries().empty());
    EXPECT_TRUE(fs::is_empty(other));

    // The display information is the client's text and nothing more; the base folder's path
    // may be given in another spelling.
    HelperRun const run = runHelper(m_helper, {"--display-info-hack", "$(touch pwned); `id` > x", "install", "--base-dir",
                                               (m_bin / "." / "ExtensionPacks").string(), "--cert-dir", strCerts,
                                               "--name", "Good Pack", "--tarball", strPack});
    EXPECT_EQ(run.rcExit, 0) << run.strStderr;
    // Had a shell interpreted the display text, its touch command would have left this file; the
    // test's working folder and the program folder are both looked at.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(m_bin / "pwned"));
}

TEST_F(HelperTest, UninstallRemovesWithoutFollowingLinksAndAnAbsentPackIsSuccess)
{
    ASSERT_EQ(install(makePack()).rcExit, 0);
    fs::path const outside = m_folder.path() / "outside";
    makeFolder(outside);
    writeText(outside / "keep", "x");
    // A link inside the installed pack to a folder outside it: the removal has to delete the link
    // itself and not go through it, which the "keep" file shows afterwards.
    fs::create_directory_symlink(outside, m_base / "Good_Pack" / "link");

    HelperRun run = runHelper(m_helper, {"uninstall", "--base-dir", m_base.string(), "--name", "Good Pack", "--forced"});
    EXPECT_EQ(run.rcExit, 0) << run.strStderr;
    EXPECT_TRUE(baseEntries().empty());
    EXPECT_TRUE(fs::exists(outside / "keep"));

    // The same pack a second time, now absent: the exit status and the report are those of a real
    // removal.
    run = runHelper(m_helper, {"--display-info-hack", "x", "uninstall", "--base-dir", m_base.string(), "--name", "Good Pack"});
    EXPECT_EQ(run.rcExit, 0) << run.strStderr;
    EXPECT_EQ(run.strStderr, "rcExit=RTEXITCODE_SUCCESS\n");
}

TEST_F(HelperTest, CleanupRemovesOnlyItsLeftoversAndPutsACutShortReplaceBack)
{
    makeFolder(m_base);
    for (const char *pszName : {"Good_Pack", "Good_Pack-inst-a1B2c3", "Good_Pack-del-zzzzzz", "Good_Pack-old-AAAAAA",
                                "Lost_Pack-old-b0b0b0", "Lost_Pack-inst-123456", "Mine-inst-abc", "x-inst-abcdef",
                                "Other", "Other-del-short"})
    {
        makeFolder(m_base / pszName);
        // The marker holds the folder's first name, so a folder that was renamed can still be told
        // from one that was there before.
        writeText(m_base / pszName / "marker", pszName);
    }
    HelperRun const run = runHelper(m_helper, {"cleanup", "--base-dir", m_base.string()});
    EXPECT_EQ(run.rcExit, 0) << run.strStderr;
    // "Mine-inst-abc", "x-inst-abcdef" and "Other-del-short" are none of the helper's names.
    EXPECT_EQ(baseEntries(), (std::vector<std::string>{"Good_Pack", "Lost_Pack", "Mine-inst-abc", "Other",
                                                        "Other-del-short", "x-inst-abcdef"}));
    // "Good_Pack" exists, so its "-old-" folder was a mere leftover and is removed; the marker
    // shows that it did not take the pack's place.
    EXPECT_EQ(readText(m_base / "Good_Pack" / "marker"), "Good_Pack");
    // There was no "Lost_Pack" folder, so "Lost_Pack-old-b0b0b0" was renamed to it, as its marker
    // proves, while "Lost_Pack-inst-123456" was removed.
    EXPECT_EQ(readText(m_base / "Lost_Pack" / "marker"), "Lost_Pack-old-b0b0b0");
}

TEST_F(HelperTest, WithoutTheRightsItRunsItselfAgainWithThePackOnItsStandardInput)
{
    fs::path const testHelper = m_bin / "QuilExtPackHelperTest";
    // The copy goes into the same program folder, since the helper accepts only the base and
    // certificate folders that belong to its own place.
    fs::copy_file(QUIL_EXTPACK_TEST_HELPER, testHelper);
    fs::path const record = m_folder.path() / "launches";
    // Set in the test's environment, from where the helper started below inherits it; its fake
    // launcher then writes a line per launch.
    ScopedEnv const recordEnv("QUIL_EXTPACK_HELPER_RECORD", record.c_str());

    HelperRun run = install(makePack(), {}, testHelper);
    ASSERT_EQ(run.rcExit, 0) << run.strStderr;
    EXPECT_EQ(run.strStderr, "rcExit=RTEXITCODE_SUCCESS\n"); // the copy's report, passed on
    std::vector<std::string> const aLaunches = readLines(record);
    // Exactly one launch: the started copy finds QUIL_EXTPACK_HELPER_ELEVATED set, counts the base
    // folder as writable and does the work itself instead of launching again.
    ASSERT_EQ(aLaunches.size(), 1u);
    // The paths are passed on in canonical form, and "-" stands in place of the pack's path
    // because the copy reads the pack from its standard input. The record joins arguments with
    // spaces, so "Good Pack" is still one argument.
    EXPECT_EQ(aLaunches[0], "elevated install --base-dir " + fs::canonical(m_base).string() + " --cert-dir "
                                + fs::canonical(m_certs).string() + " --name Good Pack --tarball -");
    EXPECT_EQ(baseEntries(), (std::vector<std::string>{"Good_Pack"}));

    // The copy's failure and exit status reach the caller as they are.
    run = install(makePack({}, "OtherCA"), {"--replace"}, testHelper);
    EXPECT_EQ(run.rcExit, 1);
    EXPECT_EQ(run.strStderr.rfind("The pack's signature does not verify: ", 0), 0u) << run.strStderr;

    // From here the fake launcher starts a shell that exits with 126 in place of the copy; the
    // helper has to turn that status into its own message and exit status 1.
    ScopedEnv const refuseEnv("QUIL_EXTPACK_HELPER_REFUSE", "1");
    run = runHelper(testHelper, {"uninstall", "--base-dir", m_base.string(), "--name", "Good Pack"});
    EXPECT_EQ(run.rcExit, 1);
    EXPECT_EQ(run.strStderr, "Operation canceled by the user\n");
    // Neither the failed replace nor the dismissed uninstall changed the base folder.
    EXPECT_EQ(baseEntries(), (std::vector<std::string>{"Good_Pack"}));
}

} // namespace
} // namespace helpertest
