// The configuration builder's harness: a console on the server doubles builds the monitor's
// tree inside a stand-in VM creation, and the tree's dump is compared with a golden file
// written by hand. Addresses and the test's folder become placeholders first; a mismatch
// shows the difference and nothing ever rewrites a golden file.
#pragma once

#include "power-fixture.h"

#include <rt/format.h>

#include <cstdarg>
#include <regex>

/** A medium of the record: an image (no file needed where only the tree is looked at). */
inline std::shared_ptr<MediumRecord> configImage(const std::string &strLocation,
                                                 std::shared_ptr<MediumRecord> pParent = nullptr)
{
    auto pMedium = std::make_shared<MediumRecord>();
    pMedium->strLocation = strLocation;
    pMedium->pParent = std::move(pParent);
    return pMedium;
}

/** A raw image file of cb zero bytes that the stand-in's disk driver opens, and its record. */
inline std::shared_ptr<MediumRecord> configRawImage(const std::filesystem::path &path, size_t cb = 64 * 1024)
{
    std::ofstream(path, std::ios::binary) << std::string(cb, '\0');
    auto pMedium = configImage(path.string());
    pMedium->strFormat = "RAW";
    pMedium->cbLogical = static_cast<LONG64>(cb);
    return pMedium;
}

inline StorageControllerRecord configController(const char *pszName, StorageControllerType enmType,
                                                StorageBus enmBus, ULONG uInstance = 0)
{
    StorageControllerRecord ctrl;
    ctrl.strName = pszName;
    ctrl.enmType = enmType;
    ctrl.enmBus = enmBus;
    ctrl.uInstance = uInstance;
    return ctrl;
}

inline AttachmentRecord configAttachment(LONG lPort, LONG lDevice, DeviceType enmType,
                                         std::shared_ptr<MediumRecord> pMedium)
{
    AttachmentRecord att;
    att.lPort = lPort;
    att.lDevice = lDevice;
    att.enmType = enmType;
    att.pMedium = std::move(pMedium);
    return att;
}

class ConfigTest : public PowerTest
{
protected:
    /** What a build left: the builder's status, its error text and the tree it wrote. */
    struct Built
    {
        int vrc = VERR_INTERNAL_ERROR;
        int vrcCreate = VERR_INTERNAL_ERROR; ///< of the VM's creation as a whole
        std::string strError;  ///< the VM's error message ("%N" of the creation's error)
        std::string strDump;   ///< with placeholders; empty when the build failed
        std::string strRaw;    ///< the same without them
    };

    static inline Built *s_pBuilt = nullptr;
    static inline bool s_fDumpAnyway = false;

    static int configFixtureBuilder(UVM *pUVM, VM *pVM, void *pvConsole);
    static void configFixtureAtError(UVM *, void *pvUser, int, const char *, unsigned, const char *,
                                     const char *pszFormat, va_list va)
    {
        if (s_pBuilt && s_pBuilt->strError.empty() && pvUser == s_pBuilt)
        {
            char szText[1024];
            RTStrPrintfV(szText, sizeof(szText), pszFormat, va); // the runtime's formats ("%Rrc")
            s_pBuilt->strError = szText;
        }
    }

    void SetUp() override
    {
        PowerTest::SetUp();
        lockConsole();
        ConsoleTestAccess::makeVMMDev(consoleObj());
    }

    /**
     * Builds the tree of the locked console's machine with pfnConstructor (the builder by
     * default): the creation's status, and the dumped tree in rStrDump after a successful
     * build. The VM is destroyed again.
     */
    int buildTree(std::string &rStrDump, PFNCFGMCONSTRUCTOR pfnConstructor = Console::configConstructor)
    {
        std::filesystem::path const dump = m_dir / "tree.txt";
        std::filesystem::remove(dump);
        ::setenv("QUIL_VMM_CFGM_DUMP", dump.c_str(), 1);
        PVM pVM = nullptr;
        int const vrc = VMR3Create(1, nullptr, nullptr, nullptr, pfnConstructor, consoleObj(), &pVM);
        ::unsetenv("QUIL_VMM_CFGM_DUMP");
        std::ifstream file(dump, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        rStrDump = placeholders(text.str());
        if (pVM)
        {
            // The console keeps a reference of the handle from a successful build.
            UVM *pUVM = ConsoleTestAccess::userVM(consoleObj());
            consoleObj()->setUserVM(nullptr);
            if (pUVM)
                VMR3ReleaseUVM(pUVM);
            EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(pVM));
        }
        return vrc;
    }


    /**
     * Builds the tree of the locked console's machine, whatever the devices of the stand-in
     * make of it afterwards (an image the "VD" driver cannot open does not matter here). A
     * failed build still shows its tree when fDumpAnyway is set.
     */
    Built build(bool fDumpAnyway = false)
    {
        std::filesystem::path const dump = m_dir / "tree.txt";
        std::filesystem::remove(dump);
        ::setenv("QUIL_VMM_CFGM_DUMP", dump.c_str(), 1);
        Built built;
        s_pBuilt = &built;
        s_fDumpAnyway = fDumpAnyway;
        PVM pVM = nullptr;
        built.vrcCreate = VMR3Create(1, nullptr, configFixtureAtError, &built, configFixtureBuilder, consoleObj(), &pVM);
        ::unsetenv("QUIL_VMM_CFGM_DUMP");
        s_pBuilt = nullptr;
        // The console keeps a reference of the handle from a successful build.
        if (UVM *pUVM = ConsoleTestAccess::userVM(consoleObj()))
        {
            consoleObj()->setUserVM(nullptr);
            VMR3ReleaseUVM(pUVM);
        }
        if (pVM)
        {
            EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(pVM));
        }
        std::ifstream file(dump, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        built.strRaw = text.str();
        built.strDump = placeholders(built.strRaw);
        return built;
    }

    /** The golden file's text. */
    static std::string golden(const char *pszName)
    {

        std::ifstream file(std::filesystem::path(QUILC_TEST_DATA_DIR) / "config" / pszName, std::ios::binary);
        EXPECT_TRUE(file.good()) << pszName;
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    /**
     * The nodes of a dump (each with its values) that lie at or below one of the paths
     * (fKeep), or all others (!fKeep), in the dump's order.
     */
    static std::string sections(const std::string &strDump, std::initializer_list<const char *> paths, bool fKeep = true)
    {
        std::string strOut;
        bool fIn = false;
        std::istringstream lines(strDump);
        for (std::string strLine; std::getline(lines, strLine);)
        {
            if (strLine.starts_with("["))
            {
                std::string const strPath = strLine.substr(1, strLine.find(']') - 1);
                bool fMatch = false;
                for (const char *pszPath : paths)
                    fMatch = fMatch || strPath == pszPath || strPath.starts_with(std::string(pszPath) + "/");
                fIn = fMatch == fKeep;
            }
            if (fIn)
                strOut += strLine + "\n";
        }
        return strOut;
    }

    /** The integer of a value in a raw dump's node (0 when absent). */
    static uint64_t dumpedInteger(const std::string &strRaw, const char *pszNode, const char *pszValue)
    {
        std::string const strNode = sections(strRaw, {pszNode});
        std::string const strKey = std::string("  ") + pszValue + " <integer> = ";
        size_t const off = strNode.find(strKey);
        if (off == std::string::npos || !strNode.starts_with(std::string("[") + pszNode + "]"))
            return 0;
        return std::stoull(strNode.substr(off + strKey.size(), strNode.find(' ', off + strKey.size())), nullptr, 0);
    }

    /** Addresses of this process's objects and the test's folder, as placeholders. */
    std::string placeholders(const std::string &strDump) const
    {
        static const std::regex s_address("  (Object|papLeds|pConsole|pmapMediumAttachments) <integer> = .*");
        std::string strOut = std::regex_replace(strDump, s_address, "  $1 <integer> = <address>");
        std::string const strDir = m_dir.string();
        for (size_t off = strOut.find(strDir); off != std::string::npos; off = strOut.find(strDir, off))
            strOut.replace(off, strDir.size(), "<tmp>");
        return strOut;
    }
};

inline int ConfigTest::configFixtureBuilder(UVM *pUVM, VM *pVM, void *pvConsole)
{
    int const vrc = Console::configConstructor(pUVM, pVM, pvConsole);
    if (s_pBuilt)
        s_pBuilt->vrc = vrc;
    // A failed build's tree is dumped too when the creation goes on as if it had succeeded.
    if (RT_FAILURE(vrc) && s_fDumpAnyway)
        return VINF_SUCCESS;
    return vrc;
}
