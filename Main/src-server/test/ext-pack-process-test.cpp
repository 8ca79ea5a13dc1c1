// Installed extension packs through the server program: a copy of the server runs from a folder
// of the test's own whose "ExtensionPacks" the test fills with pack folders (main module: the
// test pack module, which logs its hook calls), and a client looks at them through the
// transport.
#include "ext-pack-test-folder.h"
#include "server-fixture.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/buildconfig.h>
#include <rt/err.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace extpacktest;

/** What a client sees of one pack. */
struct PackView
{
    // Taken from the server's usable flag, read separately from the reason, so a test can check
    // that the two agree.
    bool fUsable = false;
    // Stays empty for a usable pack; for an unusable one it holds the reason as the server words
    // it.
    std::string strWhy;
};

// The temporary Utf8Str lives until the return statement has built the std::string, so the pointer
// from c_str() is copied from in time.
std::string textOf(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}

// A test first fills m_base with packs, then calls start(), and only then asks the server about
// them. SetUp leaves the server unstarted for this reason: packs made after start() could miss the
// server's scan.
class ExtPackProcessTest : public ServerTest<>
{
protected:
    // Only m_bin is created here. m_base stays a mere path until a test makes its first pack, and
    // NoPacksFolderMeansNoPacks depends on that folder being absent.
    void SetUp() override
    {
        m_home = m_folder.path() / "home";
        m_bin = m_folder.path() / "bin";
        m_base = m_bin / "ExtensionPacks";
        m_log = m_folder.path() / "hooks.log";
        makeFolder(m_bin);
        // The copy makes m_bin the program's own folder, which puts the "ExtensionPacks" beside it
        // in the test's hands. A failing copy throws, and gtest reports that as a failure of the
        // test.
        fs::copy_file(QUIL_SVC_PATH, m_bin / "QuilSVC");
    }

    /** Registers the server copy, starts it with the first client and gets its manager. */
    void start()
    {
        // A fatal failure inside a helper returns from that helper alone. The wrapper makes
        // start() stop as well, and the tests wrap start() in the same way.
        ASSERT_NO_FATAL_FAILURE(registerServer((m_bin / "QuilSVC").c_str()));
        ASSERT_NO_FATAL_FAILURE(connectRoot());
        ASSERT_EQ(S_OK, m_pRoot->get_ExtensionPackManager(m_pManager.asOutParam()));
    }
    void TearDown() override
    {
        // The manager is an object of the server, so its reference goes before the base fixture's
        // teardown; as a plain member it would otherwise live until the fixture itself is
        // destroyed.
        m_pManager.setNull();
        ServerTest<>::TearDown();
    }

    // Joins a pack's tag with the log file that the packs of a test share. The tag leads each line
    // the module writes: control("a") leads to lines such as "a ServerReady packs=2". strMore is
    // handed on for further control text.
    std::string control(const std::string &strTag, const std::string &strMore = "") const
    {
        return controlText(strTag, m_log, strMore);
    }
    // Reads the file afresh on each call, so it can be polled while the server is still writing.
    std::vector<std::string> hookLog() const { return fileLines(m_log); }
    /** The installed packs by name, in list order in *pOrder when given. */
    std::map<std::string, PackView> packs(std::vector<std::string> *pOrder = nullptr)
    {
        com::SafeIfaceArray<IExtPack> aPacks;
        EXPECT_EQ(S_OK, m_pManager->get_InstalledExtPacks(aPacks.outParam()));
        // The map is keyed by name, so comparisons do not depend on the order in which the server
        // found the folders. Two packs of one name would fall together here, while *pOrder would
        // show both.
        std::map<std::string, PackView> views;
        for (size_t i = 0; i < aPacks.size(); i++)
        {
            com::Bstr bstrName, bstrWhy;
            BOOL fUsable = FALSE;
            EXPECT_EQ(S_OK, aPacks[i]->get_Name(bstrName.asOutParam()));
            EXPECT_EQ(S_OK, aPacks[i]->get_Usable(&fUsable));
            EXPECT_EQ(S_OK, aPacks[i]->get_WhyUnusable(bstrWhy.asOutParam()));
            views[textOf(bstrName)] = PackView{fUsable != FALSE, textOf(bstrWhy)};
            // Names are appended and the vector is not cleared first, so callers pass an empty
            // one.
            if (pOrder)
                pOrder->push_back(textOf(bstrName));
        }
        return views;
    }
    // A failed search is recorded as a non-fatal failure with the name, and the pointer comes back
    // as it is. Callers therefore check it with ASSERT_TRUE before they use it.
    ComPtr<IExtPack> findPack(const char *pszName)
    {
        ComPtr<IExtPack> pPack;
        EXPECT_EQ(S_OK, m_pManager->Find(com::Bstr(pszName).raw(), pPack.asOutParam())) << pszName;
        return pPack;
    }

    fs::path m_bin, m_base, m_log;
    ComPtr<IExtPackManager> m_pManager;
};

// An unknown name is answered differently by the two calls: Find fails with a code and leaves no
// error text, while IsExtPackUsable succeeds and says FALSE.
TEST_F(ExtPackProcessTest, NoPacksFolderMeansNoPacks)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(packs().empty());
    ComPtr<IExtPack> pPack;
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, m_pManager->Find(com::Bstr("x").raw(), pPack.asOutParam()));
    EXPECT_EQ(lastErrorText(), ""); // the code alone tells it
    // Starts as TRUE so that the check below passes only if the call really wrote FALSE.
    BOOL fUsable = TRUE;
    EXPECT_EQ(S_OK, m_pManager->IsExtPackUsable(com::Bstr("x").raw(), &fUsable));
    EXPECT_FALSE(fUsable);
    com::SafeArray<BSTR> aModules;
    EXPECT_EQ(S_OK, m_pManager->QueryAllPlugInsForFrontend(com::Bstr("GUI").raw(), aModules.outParam()));
    EXPECT_EQ(aModules.size(), 0u);
}

// The listed name comes from the folder name with underscores turned into spaces, so "Good_Pack"
// is listed as "Good Pack". Folders that cannot be packs leave no trace in the list, while broken
// packs are listed with a reason.
TEST_F(ExtPackProcessTest, TheScanListsPackFoldersUsableOrWithTheirReason)
{
    // Not pack folders: too short, a dot, a space, a file, a link to a good pack.
    for (const char *pszFolder : {"ab", "x.y", "Bad Space"})
        makePack(m_base, pszFolder, pszFolder);
    writeFile(m_base / "File_Pack", "a file");
    fs::path const good = makePack(m_base, "Good_Pack", "Good Pack");
    // The link leads to a pack that is itself fine, so a scan that followed links would list one
    // more entry and fail the comparison of names.
    fs::create_directory_symlink(good, m_base / "Link_Pack");

    // The folder and its module stay and just the description goes. The pack must still be listed,
    // under the name made from its folder.
    fs::path const noXml = makePack(m_base, "No_Xml", "No Xml");
    fs::remove(noXml / "ExtPack.xml");
    // This description differs from the folder's name in letter case alone, which is accepted; the
    // pack is then listed with the description's spelling, "case PACK" and not "Case Pack".
    makePack(m_base, "Case_Pack", "case PACK");
    makePack(m_base, "Other_Pack", "Another");
    // The main module is moved out of the native folder into one named by the architecture alone,
    // and gets the ending ".rel". The server then finds a main module, but not a native one.
    fs::path const rel = makePack(m_base, "Rel_Pack", "Rel Pack");
    makeFolder(rel / RTBldCfgTargetArch());
    fs::rename(nativeFolder(rel) / (std::string("TestMain") + RTLdrGetSuff()), rel / RTBldCfgTargetArch() / "TestMain.rel");
    fs::path const open = makePack(m_base, "Open_Pack", "Open Pack");
    // Mode 0757 gives the others group the write bit (7 is read, write and execute), which is what
    // makes the module world-writable; 0755 would not.
    chmod((nativeFolder(open) / (std::string("TestMain") + RTLdrGetSuff())).c_str(), 0757);
    ASSERT_NO_FATAL_FAILURE(start());

    std::map<std::string, PackView> const views = packs();
    // The map hands out its names in byte order, where capitals come before small letters, so
    // "case PACK" stands last, after "Rel Pack". Comparing the whole list also proves that the
    // unsuitable folders are absent.
    std::vector<std::string> aNames;
    for (auto const &rView : views)
        aNames.push_back(rView.first);
    EXPECT_EQ(aNames, (std::vector<std::string>{"Good Pack", "No Xml", "Open Pack", "Other Pack", "Rel Pack",
                                                 "case PACK"}));
    EXPECT_TRUE(views.at("Good Pack").fUsable) << views.at("Good Pack").strWhy;
    EXPECT_EQ(views.at("Good Pack").strWhy, "");
    EXPECT_TRUE(views.at("case PACK").fUsable) << views.at("case PACK").strWhy;
    EXPECT_FALSE(views.at("No Xml").fUsable);
    // rfind with position 0 can match at the very start only, so this is a test for a prefix. What
    // follows the colon is the detail of the failure and is left open.
    EXPECT_EQ(views.at("No Xml").strWhy.rfind("Failed to load '" + noXml.string() + "/ExtPack.xml': ", 0), 0u)
        << views.at("No Xml").strWhy;
    EXPECT_EQ(views.at("Other Pack").strWhy,
              "The description name ('Another') and directory name ('Other Pack') does not match");
    EXPECT_EQ(views.at("Rel Pack").strWhy, "Only native main modules are currently supported");
    std::string const &strOpen = views.at("Open Pack").strWhy;
    EXPECT_NE(strOpen.find(open.string()), std::string::npos) << strOpen;
    EXPECT_TRUE(strOpen.ends_with(" (rc=VERR_SUPLIB_WORLD_WRITABLE)")) << strOpen;

    // Found in any letter case, but only by the whole name.
    ComPtr<IExtPack> pPack = findPack("GOOD pack");
    ASSERT_TRUE(pPack);
    com::Bstr bstrName;
    EXPECT_EQ(S_OK, pPack->get_Name(bstrName.asOutParam()));
    // The pack answers with its own spelling, not with the "GOOD pack" it was searched by.
    EXPECT_EQ(textOf(bstrName), "Good Pack");
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, m_pManager->Find(com::Bstr("Good Pac").raw(), pPack.asOutParam()));
    BOOL fUsable = FALSE;
    EXPECT_EQ(S_OK, m_pManager->IsExtPackUsable(com::Bstr("good pack").raw(), &fUsable));
    EXPECT_TRUE(fUsable);
}

// Each case makes one pack whose control text steers what the test module hands over at
// registration. Description and folder agree in all of them, so the registration alone decides the
// outcome.
TEST_F(ExtPackProcessTest, TheRegistrationTableIsChecked)
{
    struct Case
    {
        const char *pszFolder;
        // Null stands for a pack whose main module is replaced by a library without the
        // registration function.
        const char *pszControl;
        const char *pszWhy; // empty: usable; ends with "..." : the beginning and end of the text
    };
    // Versions are hexadecimal with the major number in the upper 16 bits: 20000 is 2.0 and
    // refused, 1ffff is 1.65535 and accepted because the major number is still 1. In "Reg_End" the
    // version is a good 1.0, but the end marker 10001 does not repeat it.
    Case const aCases[] = {
        {"Reg_Two", "version 20000\n", "Unsupported registration structure version 2.0"},
        {"Reg_End", "version 10000\nend-marker 10001\n", "Unsupported registration structure version 1.0"},
        {"Reg_Max", "version 1ffff\n", ""},
        {"Reg_Msg", "message left behind\n", "QuilExtPackRegister returned VINF_SUCCESS, pReg=...ErrInfo='left behind'"},
        {"Reg_Hook", "bad-hook\n", "The registration structure contains on or more invalid function pointers"},
        {"Reg_None", nullptr,
         "Failed to resolve exported symbol 'QuilExtPackRegister' in the main module: VERR_SYMBOL_NOT_FOUND"},
    };
    // Repeats the server's way from folder to pack name, "Reg_Two" to "Reg Two". The result serves
    // both as the description's name and as the key for looking up the pack's view.
    auto const fnName = [](const char *pszFolder) {
        std::string strName(pszFolder);
        std::replace(strName.begin(), strName.end(), '_', ' ');
        return strName;
    };
    for (Case const &c : aCases)
    {
        fs::path const dir = makePack(m_base, c.pszFolder, fnName(c.pszFolder), c.pszControl ? c.pszControl : "");
        if (!c.pszControl)
            addModule(dir, "TestMain", QUIL_LDR_TESTLIB);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    std::map<std::string, PackView> const views = packs();
    for (Case const &c : aCases)
    {
        std::string const strName = fnName(c.pszFolder);
        PackView const &rView = views.at(strName);
        std::string const strWhy(c.pszWhy);
        EXPECT_EQ(rView.fUsable, strWhy.empty()) << strName << ": " << rView.strWhy;
        // A reason with dots is compared in two parts. For "Reg_Msg" the start runs up to "pReg="
        // and the end is "ErrInfo='left behind'"; the value of pReg in between can differ from run
        // to run. The 3 added below skips the dots themselves.
        size_t const offDots = strWhy.find("...");
        if (offDots == std::string::npos)
            EXPECT_EQ(rView.strWhy, strWhy) << strName;
        else
        {
            EXPECT_EQ(rView.strWhy.rfind(strWhy.substr(0, offDots), 0), 0u) << rView.strWhy;
            EXPECT_TRUE(rView.strWhy.ends_with(strWhy.substr(offDots + 3))) << rView.strWhy;
        }
    }
}

// Both packs write into one log and are told apart by their tags. The log is removed between the
// steps, so each comparison sees just the lines of its own step.
TEST_F(ExtPackProcessTest, HooksAndObjectsThroughTheServer)
{
    makePack(m_base, "Hook_A", "Hook A", control("a"));
    makePack(m_base, "Hook_B", "Hook B", control("b"));
    ASSERT_NO_FATAL_FAILURE(start());
    // Told once each at the server's start; each read the manager's list on another thread meanwhile.
    std::vector<std::string> aLog = hookLog();
    // The order in which the two packs are told is not part of the test, so the lines are sorted;
    // a missing or repeated call still changes the list.
    std::sort(aLog.begin(), aLog.end());
    EXPECT_EQ(aLog, (std::vector<std::string>{"a ServerReady packs=2", "b ServerReady packs=2"}));

    std::filesystem::remove(m_log);
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr("").raw(), com::Bstr("Hooked VM").raw(), nullptr, nullptr, FALSE,
                                           pMachine.asOutParam()))
        << lastErrorText();
    aLog = hookLog();
    std::sort(aLog.begin(), aLog.end());
    EXPECT_EQ(aLog, (std::vector<std::string>{"a VMCreated Hooked VM", "b VMCreated Hooked VM"}));

    // The module's object, released once by this client's release.
    std::filesystem::remove(m_log);
    ComPtr<IExtPack> pPack = findPack("Hook A");
    ASSERT_TRUE(pPack);
    ComPtr<IUnknown> pObject;
    ASSERT_EQ(S_OK, pPack->QueryObject(com::Bstr(QUIL_EXTPACK_TEST_OBJECT_ID).raw(), pObject.asOutParam()));
    ASSERT_TRUE(pObject);
    // Drops the client's reference to the module's object. The object ends in the server process,
    // so its log line may come a little later and has to be waited for.
    pObject.setNull();
    auto const fnEnded = [&] { return hookLog().size() >= 2; };
    EXPECT_TRUE(waitFor(fnEnded));
    std::this_thread::sleep_for(200ms); // a second end would show by now
    // Left unsorted on purpose: a single pack writes here, and the query has to come before the
    // end of the object.
    EXPECT_EQ(hookLog(), (std::vector<std::string>{"a QueryObject " QUIL_EXTPACK_TEST_OBJECT_ID, "a ObjectEnd"}));

    // A well-formed id that the module does not know is E_NOINTERFACE, whereas the ids in the loop
    // below already fail the argument check, with an error text that quotes them as they were
    // passed.
    EXPECT_EQ(E_NOINTERFACE,
              pPack->QueryObject(com::Bstr("11111111-2222-3333-4444-555555555555").raw(), pObject.asOutParam()));
    EXPECT_FALSE(pObject);
    for (const char *pszId : {"", "x", "00000000-0000-0000-0000-000000000000"})
    {
        EXPECT_EQ(E_INVALIDARG, pPack->QueryObject(com::Bstr(pszId).raw(), pObject.asOutParam())) << pszId;
        EXPECT_EQ(lastErrorText(), std::string("GUID argument a_bstrObjectId is not valid (\"") + pszId + "\")");
    }
}

// A licence file's name is built as "ExtPack-license", then "-" and the locale, then "_" and the
// language, then the format as its ending. "de" with "CH" and "rtf" gives
// "ExtPack-license-de_CH.rtf", and an empty locale with "fr" gives "ExtPack-license-_fr.txt".
TEST_F(ExtPackProcessTest, LicencesByLocaleLanguageAndFormat)
{
    fs::path const dir = makePack(m_base, "Lic_Pack", "Lic Pack");
    // Each file's text names the file, so an answer shows which one was read. The two bytes at its
    // end are one non-ASCII letter in UTF-8 and show that the encoding survives the way to the
    // client.
    for (const char *pszFile : {"ExtPack-license.html", "ExtPack-license.txt", "ExtPack-license-de.txt",
                                "ExtPack-license-de_CH.rtf", "ExtPack-license-_fr.txt"})
        writeFile(dir / pszFile, std::string("text of ") + pszFile + " \xc3\xa9");
    writeFile(dir / "ExtPack-license-fr.txt", "");
    // The byte 0xff cannot occur in valid UTF-8. This file and the empty one exist, so they must
    // fail as unreadable and not as missing.
    writeFile(dir / "ExtPack-license-it.txt", "bad \xff UTF-8");
    fs::path const noXml = makePack(m_base, "No_Xml", "No Xml");
    fs::remove(noXml / "ExtPack.xml");
    ASSERT_NO_FATAL_FAILURE(start());

    ComPtr<IExtPack> pPack = findPack("Lic Pack");
    ASSERT_TRUE(pPack);
    com::Bstr bstrText;
    // Asked without locale or format, the pack answers with the HTML licence although a text
    // version lies beside it.
    ASSERT_EQ(S_OK, pPack->get_License(bstrText.asOutParam())) << lastErrorText();
    EXPECT_EQ(com::Utf8Str(bstrText), "text of ExtPack-license.html \xc3\xa9");

    struct Case
    {
        const char *pszLocale, *pszLanguage, *pszFormat;
        HRESULT hrc;
        std::string strText; // the licence, or the error text
    };
    std::string const strDir = dir.string();
    // The "HTML" case shows that the format is compared with its letter case, unlike pack names in
    // a search.
    Case const aCases[] = {
        {"de", "", "txt", S_OK, "text of ExtPack-license-de.txt \xc3\xa9"},
        {"de", "CH", "rtf", S_OK, "text of ExtPack-license-de_CH.rtf \xc3\xa9"},
        {"", "fr", "txt", S_OK, "text of ExtPack-license-_fr.txt \xc3\xa9"},
        {"deu", "", "txt", E_FAIL, "The preferred locale is a two character string or empty."},
        {"", "f", "txt", E_FAIL, "The preferred lanuage is a two character string or empty."},
        {"", "", "HTML", E_FAIL, "The license format can only have the values 'html', 'rtf' and 'txt'."},
        // No fall-back to the licence without a locale.
        {"en", "", "txt", QUIL_E_OBJECT_NOT_FOUND,
         "The license file 'ExtPack-license-en.txt' was not found in extension pack 'Lic Pack'"},
        {"fr", "", "txt", QUIL_E_RUNTIME_ERROR,
         "The license file '" + strDir + "/ExtPack-license-fr.txt' is empty or contains invalid UTF-8 encoding"},
        {"it", "", "txt", QUIL_E_RUNTIME_ERROR,
         "The license file '" + strDir + "/ExtPack-license-it.txt' is empty or contains invalid UTF-8 encoding"},
        {nullptr, "", "txt", E_INVALIDARG, "Argument a_bstrPreferredLocale is NULL"},
    };
    for (Case const &c : aCases)
    {
        com::Bstr bstrLocale, bstrLanguage(c.pszLanguage), bstrFormat(c.pszFormat);
        if (c.pszLocale)
            bstrLocale = com::Bstr(c.pszLocale);
        // An empty com::Bstr passes an empty text; only the null case passes null.
        HRESULT const hrc = pPack->QueryLicense(c.pszLocale ? bstrLocale.raw() : nullptr, bstrLanguage.raw(),
                                                bstrFormat.raw(), bstrText.asOutParam());
        EXPECT_EQ(c.hrc, hrc) << (c.pszLocale ? c.pszLocale : "null") << "/" << c.pszLanguage << "/" << c.pszFormat;
        // One column serves both outcomes: on success it is compared with the licence, on failure
        // with the error text.
        EXPECT_EQ(SUCCEEDED(hrc) ? textOf(bstrText) : lastErrorText(), c.strText);
    }

    // An unusable pack answers its reason.
    ComPtr<IExtPack> pBroken = findPack("No Xml");
    ASSERT_TRUE(pBroken);
    com::Bstr bstrWhy;
    EXPECT_EQ(S_OK, pBroken->get_WhyUnusable(bstrWhy.asOutParam()));
    // The licence call repeats the text of WhyUnusable as its error, so a client that skips the
    // usable check still learns the cause.
    EXPECT_EQ(E_FAIL, pBroken->get_License(bstrText.asOutParam()));
    EXPECT_EQ(lastErrorText(), textOf(bstrWhy));
}

TEST_F(ExtPackProcessTest, DefaultRemoteDisplayPack)
{
    makePack(m_base, "Qrde_One", "Qrde One", "", "QrdeOne");
    makePack(m_base, "Qrde_Two", "Qrde Two", "", "QrdeTwo");
    makePack(m_base, "Plain_Pack", "Plain Pack");
    ASSERT_NO_FATAL_FAILURE(start());
    // Which of the two remote display packs comes first depends on the scan, so the expected
    // default is taken from the server's own list and not written down here.
    std::vector<std::string> aOrder;
    packs(&aOrder);
    aOrder.erase(std::remove(aOrder.begin(), aOrder.end(), "Plain Pack"), aOrder.end());
    // Fatal, because aOrder[0] and aOrder[1] are read further down.
    ASSERT_EQ(aOrder.size(), 2u);

    ComPtr<ISystemProperties> pProps;
    ASSERT_EQ(S_OK, m_pRoot->get_SystemProperties(pProps.asOutParam()));
    com::Bstr bstrPack;
    ASSERT_EQ(S_OK, pProps->get_DefaultQRDEExtPack(bstrPack.asOutParam())) << lastErrorText();
    EXPECT_EQ(textOf(bstrPack), aOrder[0]); // the first in list order

    // The name is found in another letter case, and the error quotes the pack's own spelling.
    EXPECT_EQ(E_FAIL, pProps->put_DefaultQRDEExtPack(com::Bstr("plain pack").raw()));
    EXPECT_EQ(lastErrorText(), "The extension pack 'Plain Pack' does not include a QRDE module");
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pProps->put_DefaultQRDEExtPack(com::Bstr("Nope").raw()));
    EXPECT_EQ(lastErrorText(), "No extension pack by the name 'Nope' was found");
    // The second pack is chosen because it differs from the default; with aOrder[0] an ignored
    // call would go unnoticed.
    EXPECT_EQ(S_OK, pProps->put_DefaultQRDEExtPack(com::Bstr(aOrder[1].c_str()).raw()));
    ASSERT_EQ(S_OK, pProps->get_DefaultQRDEExtPack(bstrPack.asOutParam()));
    EXPECT_EQ(textOf(bstrPack), aOrder[1]);
}

} // namespace
