// Installed packs in this process: a VM process's manager over a folder of test packs, the
// listing, the broadcasts, the services table a module gets, the pack folder's own checks, and
// refreshing against the disk.
#include "ext-pack-test-folder.h"
#include "release-log-capture.h"

#include <main/ext-pack-manager.h>
#include <main/ext-pack-util.h>
#include <main/ext-pack.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>

#include <rt/path.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace extpacktest;

/** Whether this process has the module at that path loaded. */
bool isLoaded(const fs::path &module)
{
    void *pv = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (pv)
        dlclose(pv);
    return pv != nullptr;
}

std::string lastErrorText()
{
    com::ErrorInfo info;
    info.initFromCurrentThread();
    return com::Utf8Str(info.getText()).c_str();
}

std::string packText(IExtPackBase *pPack, HRESULT (IExtPackBase::*pfnGet)(BSTR *))
{
    com::Bstr bstr;
    EXPECT_EQ(S_OK, (pPack->*pfnGet)(bstr.asOutParam()));
    return com::Utf8Str(bstr).c_str();
}

bool packUsable(IExtPackBase *pPack)
{
    BOOL fUsable = FALSE;
    EXPECT_EQ(S_OK, pPack->get_Usable(&fUsable));
    return fUsable != FALSE;
}

class ExtPackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/quilextpack-XXXXXX"; // mode 0700, ours
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_dir = szTemplate;
        m_base = m_dir / "ExtensionPacks";
        m_log = m_dir / "hooks.log";
    }
    void TearDown() override
    {
        m_pManager.setNull();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    /** A VM process's manager over m_base. */
    void makeManager()
    {
        ASSERT_EQ(S_OK, m_pManager.createObject());
        ASSERT_EQ(S_OK, m_pManager->initExtPackManager(nullptr, nullptr, ExtPackContext::VmProcess,
                                                       com::Utf8Str(m_base.c_str()),
                                                       com::Utf8Str((m_dir / "ExtPackCertificates").c_str())));
    }
    /** The control file of a pack that logs to m_log under the tag, with more settings. */
    std::string control(const std::string &strTag, const std::string &strMore = "") const
    {
        return controlText(strTag, m_log, strMore);
    }
    std::vector<std::string> hookLog() const { return fileLines(m_log); }
    /** Adds the pack of that name (its folder made before) under the write lock, as an install does. */
    ExtPack *refresh(const char *pszName, HRESULT hrcExpected = S_OK)
    {
        util::AutoWriteLock alock(static_cast<ExtPackManager *>(m_pManager));
        ExtPack *pPack = nullptr;
        EXPECT_EQ(hrcExpected, m_pManager->refreshExtPack(pszName, false, &pPack)) << lastErrorText();
        return pPack;
    }
    ExtPack *find(const char *pszName)
    {
        util::AutoReadLock alock(static_cast<ExtPackManager *>(m_pManager));
        return m_pManager->findExtPack(pszName);
    }

    fs::path m_dir, m_base, m_log;
    ComObjPtr<ExtPackManager> m_pManager;
};

TEST_F(ExtPackTest, TheListingInTheReleaseLog)
{
    {
        ReleaseLogCapture log;
        makeManager(); // no base folder: no packs
        m_pManager->logInstalledPacks();
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"Installed Extension Packs:\n", "  None installed!\n"}));
        // A VM process's manager opens no pack files.
        ComPtr<IExtPackFile> pFile;
        EXPECT_EQ(E_UNEXPECTED, m_pManager->OpenExtPackFile(com::Bstr("/x.quil-extpack").raw(), pFile.asOutParam()));
        m_pManager->uninit();
    }

    makePack(m_base, "Good_Pack", "Good Pack", control("good"), "GoodQrde");
    makeFolder(m_base / "No_Xml");
    ReleaseLogCapture log;
    makeManager();
    m_pManager->logInstalledPacks();
    std::vector<std::string> aLines = log.lines();
    ASSERT_EQ(aLines.size(), 3u);
    EXPECT_EQ(aLines[0], "Installed Extension Packs:\n");
    std::sort(aLines.begin() + 1, aLines.end());
    EXPECT_EQ(aLines[1], "  Good Pack (Version: 4.1.0 r7; QRDE Module: GoodQrde)\n");
    EXPECT_EQ(aLines[2], "  No Xml (Version:  r0; QRDE Module:  unusable because of 'Failed to load '"
                             + (m_base / "No_Xml").string()
                             + "/ExtPack.xml': RTPathQueryInfoEx failed with VERR_FILE_NOT_FOUND')\n");
}

TEST_F(ExtPackTest, ReadyHooksTellEachLoadedPackOnce)
{
    makePack(m_base, "First", "First", control("first"));
    makePack(m_base, "Second", "Second", control("second"));
    makeManager();
    int iConsole = 0;
    IConsole *pConsole = reinterpret_cast<IConsole *>(&iConsole);
    m_pManager->callAllConsoleReadyHooks(pConsole);
    m_pManager->callAllConsoleReadyHooks(pConsole);
    std::vector<std::string> aLog = hookLog();
    std::sort(aLog.begin(), aLog.end());
    char szConsole[32];
    snprintf(szConsole, sizeof(szConsole), "%p", static_cast<void *>(pConsole));
    EXPECT_EQ(aLog, (std::vector<std::string>{"first ConsoleReady console=" + std::string(szConsole),
                                               "second ConsoleReady console=" + std::string(szConsole)}));
}

TEST_F(ExtPackTest, VmHooksWalkThePacksInListOrder)
{
    makeFolder(m_base);
    makeManager();
    // Added one by one, so that the list order is known.
    makePack(m_base, "Pack_A", "Pack A", control("a"));
    makePack(m_base, "Pack_B", "Pack B", control("b", "fail configure -38\n"));
    makePack(m_base, "Pack_C", "Pack C", control("c"));
    for (const char *pszName : {"Pack A", "Pack B", "Pack C"})
        ASSERT_NE(refresh(pszName), nullptr);

    ReleaseLogCapture log;
    EXPECT_EQ(VERR_ACCESS_DENIED, m_pManager->callAllVmConfigureVmmHooks(nullptr, nullptr));
    EXPECT_EQ(VINF_SUCCESS, m_pManager->callAllVmPowerOnHooks(nullptr, nullptr));
    m_pManager->callAllVmPowerOffHooks(nullptr, nullptr);
    std::string const strArgs = " console=(nil) vm=(nil)";
    EXPECT_EQ(hookLog(), (std::vector<std::string>{
                             "a VMConfigureVMM" + strArgs, "b VMConfigureVMM" + strArgs, // the walk ends at b
                             "a VMPowerOn" + strArgs, "b VMPowerOn" + strArgs, "c VMPowerOn" + strArgs,
                             "a VMPowerOff" + strArgs, "b VMPowerOff" + strArgs, "c VMPowerOff" + strArgs}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ExtPack pfnVMConfigureVMM returned VERR_ACCESS_DENIED for Pack B\n"});
}

TEST_F(ExtPackTest, TheServicesTableCheckItsCallers)
{
    fs::path const dir = makePack(m_base, "Helper_Pack", "Helper Pack", control("h"));
    addModule(dir, "Other"); // only in the architecture folder, with ".rel"
    fs::create_directories(dir / RTBldCfgTargetArch());
    chmod((dir / RTBldCfgTargetArch()).c_str(), 0755);
    fs::rename(nativeFolder(dir) / (std::string("Other") + RTLdrGetSuff()), dir / RTBldCfgTargetArch() / "Other.rel");
    makeManager();
    ExtPack *pPack = find("Helper Pack");
    ASSERT_NE(pPack, nullptr);
    ASSERT_TRUE(pPack->isUsable()) << pPack->whyUnusable().c_str();

    fs::path const module = nativeFolder(dir) / (std::string("TestMain") + RTLdrGetSuff());
    void *pvModule = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(pvModule, nullptr);
    auto const pfnHelpers = reinterpret_cast<const ExtPackHelpers *(*)()>(dlsym(pvModule, QUIL_EXTPACK_TEST_HELPERS_ENTRY));
    ASSERT_NE(pfnHelpers, nullptr);
    const ExtPackHelpers *pHlp = pfnHelpers();
    dlclose(pvModule);
    ASSERT_NE(pHlp, nullptr);

    EXPECT_EQ(pHlp->version, 0x00010000u);
    EXPECT_EQ(pHlp->endMarker, 0x00010000u);
    EXPECT_EQ(pHlp->suiteFullVersion, 0x04010001u);
    EXPECT_EQ(pHlp->suiteRevision, RTBldCfgRevision());
    EXPECT_STREQ(pHlp->suiteVersion, RTBldCfgVersion());
    EXPECT_EQ(pHlp->pfnGetContext(pHlp), ExtPackContext::VmProcess);
    for (auto pfnReserved : {pHlp->pfnReserved1, pHlp->pfnReserved5, pHlp->pfnReserved9})
        EXPECT_EQ(pfnReserved(pHlp), VERR_NOT_IMPLEMENTED);

    char szPath[4100];
    bool fNative = false;
    ASSERT_EQ(VINF_SUCCESS, pHlp->pfnFindModule(pHlp, "TestMain", nullptr, ExtPackModuleKind::Host, szPath,
                                                sizeof(szPath), &fNative));
    EXPECT_EQ(fs::path(szPath), module);
    EXPECT_TRUE(fNative);
    ASSERT_EQ(VINF_SUCCESS, pHlp->pfnFindModule(pHlp, "Other", nullptr, ExtPackModuleKind::Ring0, szPath,
                                                sizeof(szPath), &fNative));
    EXPECT_EQ(fs::path(szPath), dir / RTBldCfgTargetArch() / "Other.rel");
    EXPECT_FALSE(fNative);
    struct FindCase
    {
        const char *pszName;
        uint32_t uKind;
        size_t cbBuf;
        int rc;
    };
    FindCase const aFinds[] = {
        {"TestMain", 4, sizeof(szPath), VERR_INVALID_PARAMETER},
        {"TestMain", 0, sizeof(szPath), VERR_INVALID_PARAMETER},
        {"TestMain", 3, 8, VERR_BUFFER_OVERFLOW},
        {"TestMain", 1, sizeof(szPath), VERR_FILE_NOT_FOUND}, // no ".rc" file
        {"../Helper_Pack/linux.amd64/TestMain", 3, sizeof(szPath), VERR_FILE_NOT_FOUND},
        {nullptr, 3, sizeof(szPath), VERR_INVALID_POINTER},
    };
    for (FindCase const &c : aFinds)
        EXPECT_EQ(c.rc, pHlp->pfnFindModule(pHlp, c.pszName, nullptr, static_cast<ExtPackModuleKind>(c.uKind), szPath,
                                            c.cbBuf, nullptr))
            << (c.pszName ? c.pszName : "null") << " " << c.uKind;

    ASSERT_EQ(VINF_SUCCESS, pHlp->pfnGetFilePath(pHlp, "Control.txt", szPath, sizeof(szPath)));
    EXPECT_EQ(fs::path(szPath), dir / "Control.txt");
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, pHlp->pfnGetFilePath(pHlp, "Control.txt", szPath, 0));
    memset(szPath, 'x', 8);
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, pHlp->pfnGetFilePath(pHlp, "Control.txt", szPath, 8));
    EXPECT_EQ(std::string(szPath, 8), std::string(8, '\0')); // a failed join leaves no partial path
    EXPECT_EQ(VERR_INVALID_POINTER, pHlp->pfnGetFilePath(pHlp, nullptr, szPath, sizeof(szPath)));

    // A table that is not the program's: another version, or none.
    ExtPackHelpers Copy = *pHlp;
    Copy.version = 0x00020000;
    EXPECT_EQ(VERR_INVALID_POINTER,
              Copy.pfnFindModule(&Copy, "TestMain", nullptr, ExtPackModuleKind::Host, szPath, sizeof(szPath), nullptr));
    EXPECT_EQ(VERR_INVALID_POINTER, Copy.pfnGetFilePath(&Copy, "Control.txt", szPath, sizeof(szPath)));
    EXPECT_EQ(ExtPackContext::Invalid, Copy.pfnGetContext(&Copy));
    EXPECT_EQ(ExtPackContext::Invalid, pHlp->pfnGetContext(nullptr));
    EXPECT_EQ(VERR_INVALID_POINTER, Copy.pfnReserved3(&Copy));
}

TEST_F(ExtPackTest, APackFolderThatIsALinkOrAFile)
{
    fs::path const real = makePack(m_dir, "Real_Pack", "Link Pack", control("l"));
    fs::create_directory_symlink(real, m_dir / "Link_Pack");
    writeFile(m_dir / "File_Pack", "not a folder");
    struct Case
    {
        const char *pszFolder;
        const char *pszName;
        const char *pszFormat;
    };
    Case const aCases[] = {
        {"Link_Pack", "Link Pack", "'%s' is a symbolic link, this is not allowed"},
        {"File_Pack", "File Pack", "'%s' is a symbolic file, not a directory"},
        {"Gone_Pack", "Gone Pack", "RTPathQueryInfoEx on '%s' failed: VERR_FILE_NOT_FOUND"},
    };
    for (Case const &c : aCases)
    {
        ComObjPtr<ExtPack> pPack;
        ASSERT_EQ(S_OK, pPack.createObject());
        std::string const strDir = (m_dir / c.pszFolder).string();
        ASSERT_EQ(S_OK, pPack->initFromDirectory(ExtPackContext::VmProcess, c.pszName, strDir.c_str()));
        EXPECT_FALSE(packUsable(pPack));
        char szWhy[4200];
        snprintf(szWhy, sizeof(szWhy), c.pszFormat, strDir.c_str());
        EXPECT_EQ(packText(pPack, &IExtPackBase::get_WhyUnusable), szWhy);
        EXPECT_EQ(packText(pPack, &IExtPackBase::get_Name), c.pszName); // the folder's name stays
    }
    EXPECT_FALSE(isLoaded(nativeFolder(real) / (std::string("TestMain") + RTLdrGetSuff())));

    // The interfaces: IExtPackBase is the pack's IExtPack; no marshaler answers.
    ComObjPtr<ExtPack> pPack;
    ASSERT_EQ(S_OK, pPack.createObject());
    ASSERT_EQ(S_OK, pPack->initFromDirectory(ExtPackContext::VmProcess, "Real Pack", real.c_str()));
    ComPtr<IExtPack> pExtPack(static_cast<IExtPack *>(pPack));
    ComPtr<IExtPackBase> pBase;
    ASSERT_EQ(S_OK, pExtPack->QueryInterface(IID_IExtPackBase, reinterpret_cast<void **>(pBase.asOutParam())));
    EXPECT_EQ(static_cast<void *>(pBase), static_cast<void *>(pExtPack));
    IUnknown *pMarshal = nullptr;
    EXPECT_EQ(E_NOINTERFACE, pExtPack->QueryInterface(IID_IMarshal, reinterpret_cast<void **>(&pMarshal)));
    EXPECT_EQ(pMarshal, nullptr);
    makeManager();
    EXPECT_EQ(E_NOINTERFACE, m_pManager->QueryInterface(IID_IMarshal, reinterpret_cast<void **>(&pMarshal)));
    EXPECT_EQ(E_NOTIMPL, pExtPack->get_PlugIns(nullptr));
    EXPECT_EQ(lastErrorText(), "Method ExtPack::get_PlugIns is not implemented");
}

TEST_F(ExtPackTest, FailingPacksKeepNothingOfTheirModuleLoaded)
{
    fs::path const bad = makePack(m_base, "Bad_Version", "Bad Version", control("bad", "version 20000\n"));
    fs::path const good = makePack(m_base, "Good_Pack", "Good Pack", control("good", "fail uninstall -38\n"));
    makeManager();
    fs::path const badModule = nativeFolder(bad) / (std::string("TestMain") + RTLdrGetSuff());
    fs::path const goodModule = nativeFolder(good) / (std::string("TestMain") + RTLdrGetSuff());
    EXPECT_FALSE(find("Bad Version")->isUsable());
    EXPECT_FALSE(isLoaded(badModule));
    EXPECT_TRUE(isLoaded(goodModule));

    // The installed hook's status goes into the record; a failing uninstall hook keeps the
    // module, a forced one unloads it without asking the module.
    ExtPack *pGood = find("Good Pack");
    char szMsg[64] = "";
    ExtPackErrorInfo ErrInfo = {kExtPackErrorInfoMagic | kExtPackErrorInfoStatic, -1, sizeof(szMsg), szMsg, {}};
    EXPECT_TRUE(pGood->callInstalledHook(nullptr, nullptr, &ErrInfo));
    EXPECT_EQ(ErrInfo.rc, 0);
    ReleaseLogCapture log;
    EXPECT_EQ(E_FAIL, pGood->callUninstallHookAndUnload(nullptr, false));
    EXPECT_EQ(lastErrorText(), "pfnUninstall returned VERR_ACCESS_DENIED");
    EXPECT_EQ(log.lines().at(0), "ExtPack pfnUninstall returned VERR_ACCESS_DENIED for Good Pack\n");
    EXPECT_TRUE(isLoaded(goodModule));
    EXPECT_EQ(S_OK, pGood->callUninstallHookAndUnload(nullptr, true));
    EXPECT_FALSE(isLoaded(goodModule));
    EXPECT_EQ(hookLog(), (std::vector<std::string>{"good Installed root=0", "good Uninstall root=0"}));
    EXPECT_FALSE(pGood->callInstalledHook(nullptr, nullptr, &ErrInfo)); // nothing loaded any more
}

TEST_F(ExtPackTest, RefreshFollowsTheDisk)
{
    fs::path const good = makePack(m_base, "Good_Pack", "Good Pack", control("good"));
    fs::path const broken = makePack(m_base, "Broken_Pack", "Broken Pack", control("broken"));
    fs::remove(broken / "ExtPack.xml");
    fs::path const gone = makePack(m_base, "Gone_Pack", "Gone Pack");
    makeManager();
    ASSERT_TRUE(find("Good Pack")->isUsable());
    ASSERT_FALSE(find("Broken Pack")->isUsable());

    // A usable pack keeps its loaded module, even when the file is replaced by one that
    // would fail.
    fs::path const goodModule = nativeFolder(good) / (std::string("TestMain") + RTLdrGetSuff());
    fs::copy_file(QUIL_LDR_TESTLIB, m_dir / "replacement");
    fs::rename(m_dir / "replacement", goodModule);
    EXPECT_EQ(refresh("Good Pack"), find("Good Pack"));
    EXPECT_TRUE(find("Good Pack")->isUsable());
    m_pManager->callAllVmPowerOffHooks(nullptr, nullptr);
    EXPECT_EQ(hookLog(), std::vector<std::string>{"good VMPowerOff console=(nil) vm=(nil)"});

    // A repaired pack becomes usable; a vanished one is dropped.
    writeFile(broken / "ExtPack.xml", descriptorText("Broken Pack"));
    ExtPack *pBroken = refresh("broken pack");
    ASSERT_NE(pBroken, nullptr);
    EXPECT_TRUE(pBroken->isUsable()) << pBroken->whyUnusable().c_str();
    fs::remove_all(gone);
    EXPECT_EQ(refresh("Gone Pack"), nullptr);
    EXPECT_EQ(find("Gone Pack"), nullptr);

    // A new pack is found in other letter case too, named after its folder; an unusable one is
    // an error when asked.
    makePack(m_base, "LATE_pack", "late PACK", control("late"));
    ExtPack *pLate = refresh("Late Pack");
    ASSERT_NE(pLate, nullptr);
    EXPECT_EQ(std::string(pLate->desc().name.c_str()), "late PACK");
    makeFolder(m_base / "Empty_Pack");
    {
        util::AutoWriteLock alock(static_cast<ExtPackManager *>(m_pManager));
        ExtPack *pEmpty = nullptr;
        EXPECT_EQ(E_FAIL, m_pManager->refreshExtPack("Empty Pack", true, &pEmpty));
        EXPECT_EQ(lastErrorText().rfind("Failed to load '", 0), 0u);
        EXPECT_NE(pEmpty, nullptr);
        EXPECT_EQ(E_FAIL, m_pManager->refreshExtPack("No_Such", false, &pEmpty));
        EXPECT_EQ(lastErrorText(), "Invalid extension pack name specified");
        EXPECT_EQ(S_OK, m_pManager->refreshExtPack("No Such", false, &pEmpty));
        EXPECT_EQ(pEmpty, nullptr);
    }
}

// The getters read under the pack's lock: a refresh on another thread rewrites the texts.
TEST_F(ExtPackTest, ThreadsReadAPackWhileARefreshRewritesIt)
{
    fs::path const dir = makePack(m_base, "Busy_Pack", "Other Name");
    makeManager();
    ComPtr<IExtPack> pPack(static_cast<IExtPack *>(find("Busy Pack")));
    ASSERT_TRUE(pPack);
    std::atomic<bool> fStop{false};
    std::thread Reader([&] {
        while (!fStop.load())
        {
            com::Bstr bstrWhy, bstrName;
            EXPECT_EQ(S_OK, pPack->get_WhyUnusable(bstrWhy.asOutParam()));
            EXPECT_EQ(S_OK, pPack->get_Name(bstrName.asOutParam()));
            EXPECT_EQ(com::Utf8Str(bstrName), "Busy Pack");
        }
    });
    for (int i = 0; i < 40; i++)
    {
        // Another descriptor each time, so that the refresh checks the pack again.
        writeFile(dir / "ExtPack.xml", descriptorText("Name Number " + std::to_string(i)));
        EXPECT_EQ(refresh("Busy Pack"), find("Busy Pack"));
    }
    fStop = true;
    Reader.join();
    EXPECT_EQ(packText(pPack, &IExtPackBase::get_WhyUnusable),
              "The description name ('Name Number 39') and directory name ('Busy Pack') does not match");
}

} // namespace
