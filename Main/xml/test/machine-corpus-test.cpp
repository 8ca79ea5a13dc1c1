// Hand-written machine files of every format version from 1.3 on: each loads, and the file
// written back equals its expected output byte for byte (the version it must be written with,
// and the copy of the old file kept aside when that version differs).
#include <settings/machine-config-file.h>

#include "settings-test-util.h"

#include <gtest/gtest.h>

namespace {

TEST(MachineCorpus, EveryVersionLoadsAndIsWrittenBackAsExpected)
{
    const struct
    {
        const char *pszName;
        bool fCopyKept;
    } aFiles[] = {
        {"1.3", true}, {"1.4", true}, {"1.5", true}, {"1.6", true}, {"1.7", false},
        {"1.8", false}, {"1.9", false}, {"1.10", false}, {"1.11", false}, {"1.12", false},

    };
    for (const auto &rFile : aFiles)
    {
        SCOPED_TRACE(rFile.pszName);
        const std::string strDir = QUIL_MACHINE_FILES_DIR;
        const std::string strInput = readWhole(strDir + "/" + rFile.pszName + ".quil");
        const std::string strExpected = readWhole(strDir + "/" + rFile.pszName + ".expected.quil");
        ASSERT_FALSE(strInput.empty());


        ScratchDir Dir;
        writeWhole(Dir.path("m.quil"), strInput);
        const com::Utf8Str strPath = Dir.utf8("m.quil");
        settings::MachineConfigFile File(&strPath);
        File.write(strPath);
        const std::string strWritten = readWhole(Dir.path("m.quil"));
        if (strWritten != strExpected)
        {
            // Left for a look with diff.
            writeWhole(std::string("/tmp/quilsettings-corpus-") + rFile.pszName + ".actual.quil", strWritten);
            ADD_FAILURE() << "differs from " << rFile.pszName << ".expected.quil; written:\n" << strWritten;
        }
        const std::string strCopy = Dir.path((std::string("m-") + rFile.pszName + "-linux.quil").c_str());
        EXPECT_EQ(exists(strCopy), rFile.fCopyKept);
    }
}

} // namespace
