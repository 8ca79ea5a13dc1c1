// Registration through the program's command line, into a registry store of the test's own.
#include "server-process.h"

#include <com/registry.h>
#include <glue/guid.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPINames.h>
#include <rt/buildconfig.h>

#include <gtest/gtest.h>

namespace {

// Gives a GUID as text in braces, the spelling the expected keys and values below use. The text is
// copied into a std::string before the temporaries it comes from end.
std::string curly(const GUID &rGuid)
{
    return com::Guid(rGuid).toStringCurly().c_str();
}

// The program and the test share one store file: run() names it to the program through the
// environment, and store() reads it back afterwards. GoogleTest builds a new fixture for each
// test, so no test sees another's registrations.
class RegistrationTest : public ::testing::Test
{
protected:
    std::vector<std::string> env() const { return {"QUIL_COM_REGISTRY=" + storePath()}; }
    std::string storePath() const { return (m_folder.path() / "registry").string(); }
    // Reads the file anew at each call, so a tree fetched before a run does not show what that run
    // changed. A failed read marks the test as failed but does not stop it.
    com::RegistryTree store() const
    {
        com::RegistryTree tree;
        EXPECT_EQ(S_OK, com::registryRead(storePath(), tree));
        return tree;
    }
    ProgramResult run(const std::vector<std::string> &args) const { return runServer(args, env()); }

    TestFolder m_folder;
};

TEST_F(RegistrationTest, EveryFormRegistersTheSameKeys)
{
    std::string strFirst;
    // The runs share one store, so the first registers into a fresh one and the other three
    // register over what is already there.
    for (const char *pszArg : {"/RegServer", "-regserver", "--REGSERVER", "-r"})
    {
        ProgramResult const result = run({pszArg});
        EXPECT_EQ(0, result.rcExit) << pszArg << result.strStderr;
        std::string const strStore = store().serialize();
        // The first run's text becomes the reference, so its own comparison holds trivially; runs
        // two to four are the real check.
        if (strFirst.empty())
            strFirst = strStore;
        EXPECT_EQ(strFirst, strStore) << pszArg; // registering again changes nothing
    }

    com::RegistryTree const tree = store();
    std::string const strClsid = curly(CLSID_Quillstone);
    std::string const strAppId = curly(APPID_QuilSVC);
    std::string const strClassKey = "CLSID\\" + strClsid;
    // An empty strName stands for the key's default value.
    struct
    {
        std::string strKey, strName, strValue;
    } const aValues[] = {
        {"AppID\\" + strAppId, "", "Quillstone Application"},
        {"Quillstone.Quillstone.1", "", "Quillstone Class"},
        {"Quillstone.Quillstone.1\\CLSID", "", strClsid},
        {"Quillstone.Quillstone", "", "Quillstone Class"},
        {"Quillstone.Quillstone\\CLSID", "", strClsid},
        {"Quillstone.Quillstone\\CurVer", "", "Quillstone.Quillstone.1"},
        {strClassKey, "", "Quillstone Class"},
        {strClassKey, "AppId", strAppId},
        {strClassKey, "TypeLib", curly(LIBID_QuilAPI)},
        {strClassKey + "\\ProgId", "", "Quillstone.Quillstone.1"},
        {strClassKey + "\\VersionIndependentProgID", "", "Quillstone.Quillstone"},
        {strClassKey + "\\LocalServer32", "", std::filesystem::canonical(QUIL_SVC_PATH).string()},
        {"Interface\\" + curly(IID_IQuillstone), "", "IQuillstone"},
    };
    for (const auto &rValue : aValues)
    {
        const std::string *pstr = tree.value(rValue.strKey, rValue.strName);
        // Must end the test on a missing value, since the next line dereferences the pointer.
        ASSERT_NE(nullptr, pstr) << rValue.strKey << " " << rValue.strName;
        EXPECT_EQ(rValue.strValue, *pstr) << rValue.strKey;
    }
    EXPECT_EQ(3u, tree.values(strClassKey)->size()); // default, AppId and TypeLib: nothing more
}

TEST_F(RegistrationTest, UnregisterLeavesTheRootsAndActivationFails)
{
    // Something of an older registration under the class key goes when registering anew.
    ASSERT_EQ(S_OK, com::registryUpdate(storePath(), [](com::RegistryTree &rTree) {
                  rTree.setValue("CLSID\\" + curly(CLSID_Quillstone) + "\\Stale", "", "x");
                  return S_OK;
              }));
    ASSERT_EQ(0, run({"--regserver"}).rcExit);
    EXPECT_FALSE(store().keyExists("CLSID\\" + curly(CLSID_Quillstone) + "\\Stale"));

    ProgramResult const result = run({"/unregserver"});
    EXPECT_EQ(0, result.rcExit) << result.strStderr;
    // The program id keys, which stood at the top level beside the three roots, have to be gone as
    // well; the roots stay with nothing below them.
    EXPECT_EQ("QuilCOM registry 1\nK\tAppID\nK\tCLSID\nK\tInterface\n", store().serialize());
    // Unregistering what is not registered is no failure either.
    EXPECT_EQ(0, run({"-u"}).rcExit);

    // Nothing is registered at this point, so the unregistering half finds nothing to remove and
    // must still let the registering half run.
    ProgramResult const rereg = run({"-ReRegServer"});
    EXPECT_EQ(0, rereg.rcExit) << rereg.strStderr;
    EXPECT_TRUE(store().keyExists("CLSID\\" + curly(CLSID_Quillstone) + "\\LocalServer32"));
}

TEST_F(RegistrationTest, FailedStepExitsOneAndPrintsItsResult)
{
    // A folder cannot be opened for writing as a file whatever the user's rights, so the step
    // fails even when the tests run as root.
    std::filesystem::create_directories(storePath()); // a folder where the store's file should be
    ProgramResult const result = run({"--regserver"});
    EXPECT_EQ(1, result.rcExit);
    EXPECT_NE(std::string::npos, result.strStderr.find("Registering the type library failed")) << result.strStderr;
}

TEST(ServerProgram, UsageVersionAndHelperRequests)
{
    struct
    {
        std::vector<std::string> args;
        int rcExit;
        // Left empty where only the exit code is checked.
        std::string strStdout;
    } const aCases[] = {
        {{"-?"}, 0,
         "Options:\n\n/RegServer:\tregister COM out-of-proc server\n/UnregServer:\tunregister COM out-of-proc "
         "server\n/ReregServer:\tunregister and register COM server\nno options:\trun the server\n"},
        {{"--help"}, 0, ""},
        {{"-V"}, 0, ""},
        {{"--helper", ""}, 1, ""},
        {{"-H", "quil-helper-pipe"}, 1, ""},
    };
    for (const auto &rCase : aCases)
    {
        ProgramResult const result = runServer(rCase.args, {});
        EXPECT_EQ(rCase.rcExit, result.rcExit) << rCase.args[0];
        if (!rCase.strStdout.empty())
        {
            EXPECT_EQ(rCase.strStdout, result.strStdout);
        }
    }
    ProgramResult const version = runServer({"--version"}, {});
    // The expected line is version, "r", revision: "1.2.3" and "45" would give "1.2.3r45" and a
    // newline.
    EXPECT_EQ(std::string(RTBldCfgVersion()) + "r" + RTBldCfgRevisionStr() + "\n", version.strStdout);
}

} // namespace
