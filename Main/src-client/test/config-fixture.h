// The configuration builder's harness: a console on the server doubles builds the monitor's
// tree inside a stand-in VM creation, and the tree's dump is compared with a golden file
// written by hand. Addresses and the test's folder become placeholders first; a mismatch
// shows the difference and nothing ever rewrites a golden file.
#pragma once

#include "power-fixture.h"

#include <regex>

class ConfigTest : public PowerTest
{
protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        lockConsole();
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
