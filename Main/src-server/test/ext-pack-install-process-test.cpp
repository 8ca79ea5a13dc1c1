// Installing and removing extension packs through the server program: copies of the server and
// of the install helper run from a folder of the test's own whose "ExtPackCertificates" trusts
// the test CA; the packs are signed at test time and their main module is the test pack module,
// which logs its hook calls. The exit protocol is shown with a scripted helper in its place.
#include "ext-pack-test-folder.h"
#include "progress-outcome.h"
#include "server-fixture.h"
#include "signed-packs.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace extpackinstalltest {
namespace {

namespace fs = std::filesystem;
namespace sp = signedpacks;

// Runs copies of the server program and its install helper on freshly signed packs, then checks
// what the client is told, what lies in the pack folder and what the logs recorded. SetUp() only
// lays out the folder; a test adds the packs that must exist at startup, calls start(), and then
// works through open(), install() and uninstall(). The last two return a result with its error
// text, so failures can be compared in one step. The packs write to one common hook log, where
// each line carries the tag of its pack, so the order of lines shows the order of steps.
std::string textOf(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}

bool contains(const std::string &strText, const std::string &strPart)
{
    return strText.find(strPart) != std::string::npos;
}

/** Whether a line of the release log (which ends its lines with CR LF) ends with strEnd. */
bool hasLogLine(const std::string &strLog, const std::string &strEnd)
{
    // The line end is part of the search, so the match has to reach the end of a line. Its
    // beginning is free, which lets anything the log puts before the message pass.
    return contains(strLog, strEnd + "\r\n");
}

// Does not start the server by itself: tests first put packs into m_base or replace the helper,
// and call start() when the folder is ready.
class ExtPackInstallTest : public ServerTest<>
{
protected:
    void SetUp() override
    {
        m_home = m_folder.path() / "home";
        m_bin = m_folder.path() / "bin";
        m_base = m_bin / "ExtensionPacks";
        m_log = m_folder.path() / "hooks.log";
        m_src = m_folder.path() / "src";
        sp::makeFolder(m_bin);
        // Copies are used because the server works with the helper, certificates and packs in its
        // own folder. Run from here, it gets those of this test.
        fs::copy_file(QUIL_SVC_PATH, m_bin / "QuilSVC");
        fs::copy_file(QUIL_EXTPACK_HELPER, m_bin / "QuilExtPackHelperApp");
        // Only this CA is made trusted here. A pack signed by "OtherCA" is therefore well formed
        // but must be refused.
        sp::trustTestCA(m_bin / "ExtPackCertificates");
    }
    void TearDown() override
    {
        // Releases the manager before the base class takes down the rest of the connection.
        m_pManager.setNull();
        ServerTest<>::TearDown();
    }

    void start()
    {
        // The order matters: the copied program is registered, then the root is connected, and
        // only then can the root be asked for the manager.
        registerServer((m_bin / "QuilSVC").c_str());
        connectRoot();
        ASSERT_EQ(S_OK, m_pRoot->get_ExtensionPackManager(m_pManager.asOutParam()));
    }

    /**
     * The signed pack file pszFile (in the test's folder) of the pack strName, whose module logs
     * with strTag and follows the further control lines strMore.
     */
    fs::path makePack(const char *pszFile, const std::string &strName, const std::string &strTag,
                      const std::string &strMore = "", const char *pszSigner = "TestCA")
    {
        std::error_code ec;
        // The source folder is rebuilt for each pack, so no file of the previous one slips into
        // the next. Finished packs lie outside it and survive.
        fs::remove_all(m_src, ec);
        sp::makeFolder(m_src);
        sp::writeText(m_src / "ExtPack.xml", sp::packDescriptor(strName));
        sp::writeText(m_src / "ExtPack-license.html", "<p>The licence.</p>\n");
        // The control file travels inside the pack and tells its module which tag to log with and
        // which hook is to fail. The log itself lies outside the packs, so it outlives their
        // removal.
        sp::writeText(m_src / "Control.txt", extpacktest::controlText(strTag, m_log, strMore));
        fs::path const module = extpacktest::addModule(m_src, "TestMain");
        chmod(module.c_str(), 04755); // the pack asks for setuid; the helper never gives it
        fs::path const pack = m_folder.path() / pszFile;
        // Comes last, because the pack is made from the folder as it stands at this moment.
        sp::makeSignedPack(pack, m_src, pszSigner);
        return pack;
    }
    // Opening is expected to succeed even for a missing or unfit file: what is wrong is then told
    // by the object's Usable and WhyUnusable values.
    ComPtr<IExtPackFile> open(const fs::path &pack)
    {
        ComPtr<IExtPackFile> pFile;
        EXPECT_EQ(S_OK, m_pManager->OpenExtPackFile(com::Bstr(pack.c_str()).raw(), pFile.asOutParam()))
            << lastErrorText();
        return pFile;
    }
    /** Installs through the progress: its result and error text. */
    std::pair<HRESULT, std::string> install(IExtPackFile *pFile, bool fReplace = false)
    {
        ComPtr<IProgress> pProgress;
        // A failure can arrive in two ways, directly from this call or later through the progress.
        // Both end up in the same pair, so tests need not tell them apart.
        HRESULT const hrc = pFile->Install(fReplace ? TRUE : FALSE, com::Bstr("display info").raw(), pProgress.asOutParam());
        if (FAILED(hrc))
            return {hrc, lastErrorText()};
        return finish(pProgress);
    }
    std::pair<HRESULT, std::string> uninstall(const char *pszName, bool fForced = false)
    {
        ComPtr<IProgress> pProgress;
        // Unlike in install(), the call itself must succeed here; a failure is expected through
        // the progress only.
        EXPECT_EQ(S_OK, m_pManager->Uninstall(com::Bstr(pszName).raw(), fForced ? TRUE : FALSE, nullptr,
                                              pProgress.asOutParam()));
        return finish(pProgress);
    }
    // Reads the whole file anew at each call. A test interested in one step notes the length
    // before it and looks at what was added.
    std::string releaseLog() const { return readFile(m_home / "QuilSVC.log"); }
    std::vector<std::string> hookLog() const { return extpacktest::fileLines(m_log); }
    std::vector<std::string> baseEntries() const { return sp::folderEntries(m_base); }
    bool findsUsable(const char *pszName)
    {
        ComPtr<IExtPack> pPack;
        BOOL fUsable = FALSE;
        // The order of the conditions matters: pPack is only used once Find() has returned S_OK.
        return m_pManager->Find(com::Bstr(pszName).raw(), pPack.asOutParam()) == S_OK
               && pPack->get_Usable(&fUsable) == S_OK && fUsable;
    }

    fs::path m_bin, m_base, m_log, m_src;
    ComPtr<IExtPackManager> m_pManager;
};

// Follows one pack from the file through installation to removal, next to a second pack that is
// there all the time and must not be disturbed.
TEST_F(ExtPackInstallTest, ASignedPackOpensInstallsAndUninstalls)
{
    // A pack that was there from the start hears of the server's readiness once only.
    extpacktest::makePack(m_base, "First_Pack", "First Pack", extpacktest::controlText("first", m_log));
    // The file name writes the pack's name with an underscore for the blank; "Good_Pack" stands
    // for "Good Pack".
    fs::path const pack = makePack("Good_Pack-4.1.0.quil-extpack", "Good Pack", "good");
    start();

    ComPtr<IExtPackFile> pFile = open(pack);
    ASSERT_TRUE(pFile);
    BOOL fUsable = FALSE, fShow = FALSE;
    com::Bstr bstrName, bstrVersion, bstrPath, bstrWhy, bstrLicense;
    EXPECT_EQ(S_OK, pFile->get_Usable(&fUsable));
    EXPECT_EQ(S_OK, pFile->get_WhyUnusable(bstrWhy.asOutParam()));
    EXPECT_TRUE(fUsable) << textOf(bstrWhy);
    EXPECT_EQ(S_OK, pFile->get_Name(bstrName.asOutParam()));
    EXPECT_EQ(textOf(bstrName), "Good Pack");
    EXPECT_EQ(S_OK, pFile->get_Version(bstrVersion.asOutParam()));
    EXPECT_EQ(textOf(bstrVersion), "4.1.0");
    EXPECT_EQ(S_OK, pFile->get_FilePath(bstrPath.asOutParam()));
    EXPECT_EQ(textOf(bstrPath), pack.string());
    EXPECT_EQ(S_OK, pFile->get_ShowLicense(&fShow));
    EXPECT_TRUE(fShow);
    EXPECT_EQ(S_OK, pFile->get_License(bstrLicense.asOutParam())) << lastErrorText();
    EXPECT_EQ(textOf(bstrLicense), "<p>The licence.</p>\n");
    // Asks for a licence the pack lacks. The message shows how the file name is put together:
    // language "de" and format "txt" give "ExtPack-license-de.txt".
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pFile->QueryLicense(com::Bstr("de").raw(), com::Bstr("").raw(),
                                                           com::Bstr("txt").raw(), bstrLicense.asOutParam()));
    EXPECT_EQ(lastErrorText(), "The license file 'ExtPack-license-de.txt' was not found in '" + pack.string() + "'");

    auto const [hrc, strError] = install(pFile);
    ASSERT_EQ(hrc, S_OK) << strError;
    fs::path const dir = m_base / "Good_Pack";
    fs::path const module = extpacktest::nativeFolder(dir) / (std::string("TestMain") + RTLdrGetSuff());
    EXPECT_EQ(sp::modeOf(dir), 0755u);
    // The module went into the pack with mode 04755 and comes out as 0755: the setuid bit is gone,
    // the execute bits have stayed.
    EXPECT_EQ(sp::modeOf(module), 0755u);
    EXPECT_EQ(sp::modeOf(dir / "ExtPack.xml"), 0644u);
    EXPECT_TRUE(findsUsable("Good Pack"));
    // "first" reported at startup, when it was the only pack. The new pack is told of its
    // installation first and then of the ready server, by now with two packs.
    EXPECT_EQ(hookLog(), (std::vector<std::string>{"first ServerReady packs=1", "good Installed root=1",
                                                    "good ServerReady packs=2"}));
    std::string const strLog = releaseLog();
    // Pins the whole command line, so the folder, the certificates, the name and the pack handed
    // to the helper are all checked, along with their order.
    EXPECT_TRUE(hasLogLine(strLog, "ExtPack: Executing '" + (m_bin / "QuilExtPackHelperApp").string()
                                       + "' '--display-info-hack' 'display info''install' '--base-dir' '"
                                       + m_base.string() + "' '--cert-dir' '" + (m_bin / "ExtPackCertificates").string()
                                       + "' '--name' 'Good Pack' '--tarball' '" + pack.string() + "'"))
        << strLog;
    EXPECT_TRUE(hasLogLine(strLog, "ExtPackManager: Successfully installed extension pack 'Good Pack'."));

    // Removal: the hook runs, the module goes without its unload hook, and so do folder and entry.
    auto const [hrcUninstall, strUninstall] = uninstall("good pack");
    EXPECT_EQ(hrcUninstall, S_OK) << strUninstall;
    EXPECT_EQ(hookLog().back(), "good Uninstall root=1");
    EXPECT_EQ(baseEntries(), (std::vector<std::string>{"First_Pack"}));
    ComPtr<IExtPack> pPack;
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, m_pManager->Find(com::Bstr("Good Pack").raw(), pPack.asOutParam()));
    // Removing a pack that is not there is a success with a note in the log, while Find() for the
    // same name reports that it was not found.
    auto const [hrcAbsent, strAbsent] = uninstall("Good Pack");
    EXPECT_EQ(hrcAbsent, S_OK) << strAbsent;
    EXPECT_TRUE(hasLogLine(releaseLog(), "ExtPackManager: Extension pack 'Good Pack' is not installed, so nothing to uninstall."));
    std::vector<std::string> const aLog = hookLog();
    // Counted over the whole log after the installation and the removal, so a repeated report at
    // any point would make it two.
    EXPECT_EQ(std::count(aLog.begin(), aLog.end(), "first ServerReady packs=1"), 1);
}

// Goes from packs already unfit when opened, over one the helper rejects, to one refused because
// its name is installed.
TEST_F(ExtPackInstallTest, FailuresReachTheClientThroughTheProgress)
{
    fs::path const good = makePack("Good_Pack-1.quil-extpack", "Good Pack", "good");
    // An exact copy under another name: the content and signature are fine, and only the name in
    // the file name disagrees with the XML.
    fs::copy_file(good, m_folder.path() / "Other_Pack-1.quil-extpack");
    fs::path const other = makePack("Good_Pack-2.quil-extpack", "Good Pack", "other", "", "OtherCA");
    start();

    fs::path const missing = m_folder.path() / "Missing_Pack-1.quil-extpack";
    fs::path const fifo = m_folder.path() / "Fifo_Pack-1.quil-extpack";
    // Nobody ever writes to this pipe. A plain open for reading would wait for a writer without
    // end, and the test would hang.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct Case
    {
        fs::path pack;
        std::string strWhy;
    };
    Case const aUnusable[] = {
        {missing, "'" + missing.string() + "' file not found"},
        {fifo, "Not a regular file: " + fifo.string()}, // opened without waiting for a writer
        {m_folder.path() / "Other_Pack-1.quil-extpack",
         "Extension pack name mismatch between the downloaded file and the XML inside it (xml='Good Pack' file='Other Pack')"},
    };
    for (Case const &c : aUnusable)
    {
        ComPtr<IExtPackFile> pFile = open(c.pack);
        // Starts as TRUE, so the FALSE expected below must have come from the call.
        BOOL fUsable = TRUE;
        com::Bstr bstrWhy;
        EXPECT_EQ(S_OK, pFile->get_Usable(&fUsable));
        EXPECT_FALSE(fUsable);
        EXPECT_EQ(S_OK, pFile->get_WhyUnusable(bstrWhy.asOutParam()));
        EXPECT_EQ(textOf(bstrWhy), c.strWhy);
        // Installing an unfit file anyway has to repeat the very reason that WhyUnusable gave.
        EXPECT_EQ(install(pFile), std::make_pair(E_FAIL, c.strWhy));
    }

    // The helper refuses a pack of another CA; nothing is left behind.
    auto [hrc, strError] = install(open(other));
    EXPECT_EQ(hrc, E_FAIL);
    EXPECT_EQ(strError.rfind("The installer failed with exit code 1: The pack's signature does not verify: ", 0), 0u)
        << strError;
    EXPECT_TRUE(baseEntries().empty());

    // The rejected pack had the same name, so this success also shows that it left nothing behind
    // that would block the name.
    ASSERT_EQ(install(open(good)).first, S_OK);
    std::string const strLog = releaseLog();
    std::tie(hrc, strError) = install(open(good));
    EXPECT_EQ(hrc, E_FAIL);
    EXPECT_EQ(strError, "Extension pack 'Good Pack' is already installed. In case of a reinstallation, please uninstall it first");
    // Looks only at what the log gained since the snapshot: the second installation is turned down
    // without the helper being run at all.
    EXPECT_FALSE(contains(releaseLog().substr(strLog.size()), "ExtPack: Executing"));
}

TEST_F(ExtPackInstallTest, ReplaceRunsTheOldPacksUninstallHookFirst)
{
    // The control line makes the uninstall hook of this pack fail with status -2, which the error
    // text below shows as VERR_INVALID_PARAMETER.
    fs::path const first = makePack("Good_Pack-1.quil-extpack", "Good Pack", "v1", "fail uninstall -2\n");
    start();
    ASSERT_EQ(install(open(first)).first, S_OK);

    fs::path const second = makePack("Good_Pack-2.quil-extpack", "Good Pack", "v2");
    auto [hrc, strError] = install(open(second), true);
    EXPECT_EQ(hrc, E_FAIL);
    EXPECT_EQ(strError, "pfnUninstall returned VERR_INVALID_PARAMETER");
    // The old pack's hook is the last to have run: its refusal stopped the replacement before any
    // hook of "v2".
    EXPECT_EQ(hookLog().back(), "v1 Uninstall root=1");
    // The installed control file is still that of "v1", failing line included, so the files were
    // not exchanged either.
    EXPECT_EQ(sp::readText(m_base / "Good_Pack" / "Control.txt"), extpacktest::controlText("v1", m_log, "fail uninstall -2\n"));

    // A pack whose hook lets it go is replaced; "--replace" tells the helper.
    ASSERT_EQ(uninstall("Good Pack", true).first, S_OK);
    // Tagged "v1" again but without the failing line, so this time the installed pack agrees to
    // go.
    ASSERT_EQ(install(open(makePack("Good_Pack-3.quil-extpack", "Good Pack", "v1"))).first, S_OK);
    std::tie(hrc, strError) = install(open(second), true);
    EXPECT_EQ(hrc, S_OK) << strError;
    std::vector<std::string> const aLog = hookLog();
    // Guards the next step: with fewer than three lines, end() - 3 would point before the
    // beginning of the vector.
    ASSERT_GE(aLog.size(), 3u);
    // Only the last three lines count, as the log still holds those of the steps before. The old
    // pack is asked first, and the new one hears of its installation before the ready server.
    EXPECT_EQ(std::vector<std::string>(aLog.end() - 3, aLog.end()),
              (std::vector<std::string>{"v1 Uninstall root=1", "v2 Installed root=1", "v2 ServerReady packs=1"}));
    EXPECT_TRUE(hasLogLine(releaseLog(), "'--tarball' '" + second.string() + "' '--replace'"));
    EXPECT_EQ(baseEntries(), (std::vector<std::string>{"Good_Pack"}));
}

TEST_F(ExtPackInstallTest, AnInstalledHookThatCannotStayMakesTheHelperRemoveThePack)
{
    // The installed hook fails with -6000, the status for a host on which the pack cannot stay.
    // The second line sets the text that ends up behind the dash in the error.
    fs::path const pack = makePack("Good_Pack-1.quil-extpack", "Good Pack", "good",
                                   "fail installed -6000\ninstalled-message not on this host\n");
    start();
    auto const [hrc, strError] = install(open(pack));
    EXPECT_EQ(hrc, E_FAIL);
    EXPECT_EQ(strError, "The installation hook failed: VERR_EXTPACK_UNSUPPORTED_HOST_UNINSTALL - not on this host");
    // The files had already been installed when the hook ran, so an empty folder means they were
    // taken away again.
    EXPECT_TRUE(baseEntries().empty());
    // Shows who did it: the helper was run a second time, now to uninstall, and with "--forced".
    EXPECT_TRUE(hasLogLine(releaseLog(), "''uninstall' '--base-dir' '" + m_base.string() + "' '--name' 'Good Pack' '--forced'"));
}

TEST_F(ExtPackInstallTest, CleanupRemovesLeftoversAndPutsAnOrphanedOldFolderBack)
{
    // Three states lie ready before the start: a proper pack, a leftover "-inst-" folder beside
    // it, and an "-old-" folder whose pack has no folder of its own.
    extpacktest::makePack(m_base, "Good_Pack", "Good Pack");
    extpacktest::makePack(m_base, "Good_Pack-inst-abc123", "Good Pack");
    extpacktest::makePack(m_base, "Lost_Pack-old-abc123", "Lost Pack");
    start();
    EXPECT_EQ(S_OK, m_pManager->Cleanup()) << lastErrorText();
    // The "-inst-" folder is gone, and "Lost_Pack-old-abc123" has become "Lost_Pack" because no
    // folder of that name existed.
    EXPECT_EQ(baseEntries(), (std::vector<std::string>{"Good_Pack", "Lost_Pack"}));
    EXPECT_TRUE(hasLogLine(releaseLog(), "ExtPack: Executing '" + (m_bin / "QuilExtPackHelperApp").string()
                                             + "''cleanup' '--base-dir' '" + m_base.string() + "'"));
}

// Success takes both an exit status of 0 and the marker line on the error output. Status 0 with no
// output at all is reported as 666, with output but no marker as 667; any other status is reported
// as it is, with the marker left out of the text.
TEST_F(ExtPackInstallTest, TheHelpersExitStatusAndMarkerDecide)
{
    // The path of the copied helper. Each round writes another script there while the server keeps
    // running.
    fs::path const script = m_bin / "QuilExtPackHelperApp";
    start();
    struct Case
    {
        const char *pszScript;
        HRESULT hrc;
        std::string strError; // "..." at the end: its beginning
    };
    // The big case writes 300 * 1024 = 307200 letters before its marker. That is more than the 256
    // KiB limit, so the marker is not seen, and status 0 turns into 667. The last case shows bytes
    // that are no printable text replaced by question marks.
    Case const aCases[] = {
        {"printf ' rcExit=RTEXITCODE_SUCCESS \\n' >&2", S_OK, ""},
        {"exit 0", E_FAIL, "The installer failed with exit code 666: "},
        {"printf 'some text' >&2", E_FAIL, "The installer failed with exit code 667: some text"},
        {"printf 'msg\\nrcExit=RTEXITCODE_SUCCESS\\n' >&2; exit 1", E_FAIL, "The installer failed with exit code 1: msg"},
        {"head -c 307200 /dev/zero | tr '\\0' a >&2; printf 'rcExit=RTEXITCODE_SUCCESS' >&2", E_FAIL,
         "The installer failed with exit code 667: a..."},
        {"printf 'going' >&2; kill -9 $$", E_UNEXPECTED, "The installer was killed by signal 9 (stderr: going)"},
        {"printf 'bad \\001 \\377 bytes' >&2; exit 3", E_FAIL, "The installer failed with exit code 3: bad ? ? bytes"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszScript);
        // The first line and mode 0755 let the system run the text as a program, just like the
        // real helper.
        sp::writeText(script, std::string("#!/bin/sh\n") + c.pszScript + "\n", 0755);
        EXPECT_EQ(m_pManager->Cleanup(), c.hrc);
        // The error text is fetched only after a failure; a success is compared with an empty
        // string.
        std::string const strText = c.hrc == S_OK ? "" : lastErrorText();
        if (c.strError.ends_with("..."))
        {
            // Four characters go: the three dots and the sample "a" before them. What is left ends
            // in "667: ", and everything behind it in the real text is the helper's output.
            std::string const strStart = c.strError.substr(0, c.strError.size() - 4);
            EXPECT_EQ(strText.rfind(strStart, 0), 0u);
            // What fitted below 256 KiB, and only what the helper wrote first.
            std::string const strMessage = strText.substr(strStart.size());
            EXPECT_LT(strMessage.size(), 262144u);
            // The lower bound is loose on purpose: it proves that a large part was kept without
            // fixing where exactly the text is cut.
            EXPECT_GT(strMessage.size(), 200000u);
            // Not one other character may occur, so no piece of the marker written after the
            // letters has got into the message.
            EXPECT_EQ(strMessage.find_first_not_of('a'), std::string::npos);
        }
        else
            EXPECT_EQ(strText, c.strError);
    }
}

} // namespace
} // namespace extpackinstalltest
