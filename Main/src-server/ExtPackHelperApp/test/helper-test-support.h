// The fixture of the install helper's tests: a program folder of the test's own with a copy of
// the helper, its certificate folder trusting the test CA, and the source folder of the pack
// "Good Pack" that makePack signs.
#pragma once

#include "signed-packs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace helpertest {

using namespace signedpacks;

using HelperRun = ProgramRun;

inline HelperRun runHelper(const fs::path &program, const std::vector<std::string> &args)
{
    return runCapture(program.c_str(), args);
}

class HelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_bin = m_folder.path() / "bin";
        m_base = m_bin / "ExtensionPacks";
        m_certs = m_bin / "ExtPackCertificates";
        m_src = m_folder.path() / "src";
        m_cas = SigningCAs::folder();
        makeFolder(m_bin);
        m_helper = m_bin / "QuilExtPackHelperApp";
        fs::copy_file(QUIL_EXTPACK_HELPER, m_helper);
        trustTestCA(m_certs);
        makeFolder(m_src / "linux.amd64");
        writeText(m_src / "ExtPack.xml", packDescriptor("Good Pack"));
        writeText(m_src / "ExtPack-license.txt", "The licence.\n");
        writeText(m_src / "linux.amd64" / "TestMain.so", std::string(4096, 'm'), 0755);
    }

    /** The source folder signed as a new pack file "Good_Pack-<n>.quil-extpack". */
    fs::path makePack(const std::vector<std::string> &options = {}, const char *pszSigner = "TestCA")
    {
        fs::path const pack = m_folder.path() / ("Good_Pack-" + std::to_string(++m_cPacks) + ".quil-extpack");
        makeSignedPack(pack, m_src, pszSigner, options);
        return pack;
    }
    HelperRun install(const fs::path &pack, const std::vector<std::string> &more = {}, const fs::path &program = {})
    {
        std::vector<std::string> args{"install", "--base-dir", m_base.string(), "--cert-dir", m_certs.string(),
                                      "--name", "Good Pack", "--tarball", pack.string()};
        args.insert(args.end(), more.begin(), more.end());
        return runHelper(program.empty() ? m_helper : program, args);
    }
    std::vector<std::string> baseEntries() const { return folderEntries(m_base); }

    TempDir m_folder;
    fs::path m_bin, m_base, m_certs, m_src, m_cas, m_helper;
    unsigned m_cPacks = 0;
};

} // namespace helpertest
