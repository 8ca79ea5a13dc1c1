// The registry stand-in: the tree, the store file and two writers at once.
#include <com/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // On a memory file system when there is one: the test is about the locking, not the disk.
        std::string strTemplate = "/dev/shm/quilcom-registry-XXXXXX";
        // mkdtemp replaces the X characters in the string itself, so strTemplate holds the real
        // directory name afterwards.
        if (!::mkdtemp(strTemplate.data()))
        {
            strTemplate = "/tmp/quilcom-registry-XXXXXX";
            ASSERT_NE(nullptr, ::mkdtemp(strTemplate.data()));
        }
        m_strDir = strTemplate;
        // The directory "sub" does not exist yet, so the first write to the store has to create it
        // as well. The environment variable leads the registry calls to this file instead of the
        // user's own store.
        m_strStore = m_strDir + "/sub/store";
        ::setenv("QUIL_COM_REGISTRY", m_strStore.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("QUIL_COM_REGISTRY");
        std::string const strCmd = "rm -rf '" + m_strDir + "'";
        EXPECT_EQ(0, std::system(strCmd.c_str()));
    }

    std::string m_strDir;
    std::string m_strStore;
};

TEST(RegistryTreeTest, KeysAndValues)
{
    com::RegistryTree tree;
    // Setting a value creates the missing keys along its path, which is why "CLSID" exists on the
    // next line.
    EXPECT_TRUE(tree.setValue("CLSID\\{ABC}\\InprocServer32", "ThreadingModel", "Free"));
    EXPECT_TRUE(tree.keyExists("CLSID"));
    EXPECT_TRUE(tree.keyExists("clsid\\{abc}")); // names compare without regard to case
    ASSERT_NE(nullptr, tree.value("CLSID\\{abc}\\inprocserver32", "threadingmodel"));
    EXPECT_EQ("Free", *tree.value("CLSID\\{ABC}\\InprocServer32", "ThreadingModel"));
    // A value belongs to the exact key it was set on; the parent key does not show it.
    EXPECT_EQ(nullptr, tree.value("CLSID\\{ABC}", "ThreadingModel"));
    // Refused are an empty path, an empty part (a backslash at the start, at the end or doubled),
    // and the tab and line break, which separate fields and lines in the store text.
    for (const char *pszBad : {"", "\\a", "a\\", "a\\\\b", "a\tb", "a\nb"})
        EXPECT_FALSE(tree.createKey(pszBad)) << pszBad;

    // Deleting takes the sub-keys (in any case) but no key that only starts alike.
    tree.createKey("CLSID\\{ABC}x");
    tree.createKey("Interface");
    EXPECT_TRUE(tree.deleteKey("clsid\\{abc}"));
    EXPECT_FALSE(tree.keyExists("CLSID\\{ABC}\\InprocServer32"));
    EXPECT_TRUE(tree.keyExists("CLSID\\{ABC}x"));
    EXPECT_TRUE(tree.keyExists("CLSID"));
    EXPECT_FALSE(tree.deleteKey("CLSID\\{ABC}"));
}

TEST(RegistryTreeTest, TextRoundTripAndDamagedStores)
{
    com::RegistryTree tree;
    // The data uses the characters that have a meaning in the store text (backslash, tab, line
    // break), next to an empty name, an empty value and a key without values, so the round trip
    // proves that each of them survives.
    tree.setValue("A\\B", "", "back\\slash\ttab\nline");
    tree.setValue("A\\B", "na\tme", "");
    tree.createKey("Empty");
    com::RegistryTree copy;
    ASSERT_TRUE(copy.parse(tree.serialize()));
    EXPECT_EQ(tree.serialize(), copy.serialize());
    ASSERT_NE(nullptr, copy.value("a\\b", ""));
    EXPECT_EQ("back\\slash\ttab\nline", *copy.value("a\\b", ""));

    std::string const strGood = tree.serialize();
    // In order: no text at all, a wrong first line, a last line without its line break, an unknown
    // line type, an unknown escape, and a value that comes before any key.
    for (const std::string &strBad : {std::string(), std::string("other\n"), strGood.substr(0, strGood.size() - 1),
                                      strGood + "X\tjunk\n", strGood + "V\ta\\q\tb\n",
                                      std::string("QuilCOM registry 1\nV\tname\tvalue\n")})
        EXPECT_FALSE(copy.parse(strBad)) << strBad;
    EXPECT_EQ(strGood, copy.serialize()); // a failed parse leaves the tree alone
}

TEST_F(RegistryTest, CallsOnTheStore)
{
    std::string strValue;
    EXPECT_EQ(REGDB_E_KEYMISSING, com::RegOpenKey("CLSID")); // no store yet
    EXPECT_EQ(S_OK, com::RegCreateKey("CLSID\\{x}"));
    EXPECT_EQ(S_OK, com::RegOpenKey("clsid"));
    EXPECT_EQ(S_OK, com::RegSetValue("CLSID\\{x}\\InprocServer32", "", "/lib/x.so"));
    EXPECT_EQ(S_OK, com::RegQueryValue("CLSID\\{X}\\InprocServer32", "", strValue));
    EXPECT_EQ("/lib/x.so", strValue);
    // The key exists but has no such value; the result is the same code as for a missing key.
    EXPECT_EQ(REGDB_E_KEYMISSING, com::RegQueryValue("CLSID\\{x}", "", strValue));
    EXPECT_EQ(E_INVALIDARG, com::RegCreateKey("bad\\"));
    EXPECT_EQ(S_OK, com::RegDeleteKey("CLSID\\{x}"));
    EXPECT_EQ(REGDB_E_KEYMISSING, com::RegDeleteKey("CLSID\\{x}"));
    EXPECT_EQ(REGDB_E_KEYMISSING, com::RegOpenKey("CLSID\\{x}\\InprocServer32"));

    // A damaged store is reported, not taken for an empty one and overwritten.
    ASSERT_EQ(0, std::system(("echo damaged > '" + m_strStore + "'").c_str()));
    EXPECT_EQ(REGDB_E_READREGDB, com::RegOpenKey("CLSID"));
    EXPECT_EQ(REGDB_E_READREGDB, com::RegCreateKey("CLSID"));
}

TEST_F(RegistryTest, StoreLocation)
{
    // Each variable is removed in turn to reach the next choice: the store's own variable first,
    // then XDG_CONFIG_HOME, then .config under HOME.
    EXPECT_EQ(m_strStore, com::registryPath());
    ::unsetenv("QUIL_COM_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ("/cfg/quillstone/com-registry", com::registryPath());
    ::unsetenv("XDG_CONFIG_HOME");
    const char *pszHome = ::getenv("HOME");
    // The last choice is checked only where HOME is set to an absolute path.
    if (pszHome && *pszHome == '/')
    {
        EXPECT_EQ(std::string(pszHome) + "/.config/quillstone/com-registry", com::registryPath());
    }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNoKey)
{
    // Each RegCreateKey changes the one shared store file. If the two processes could overlap
    // between reading and writing it, one would write back a tree without the other's latest key,
    // and 500 rounds each give that many chances to happen.
    constexpr int cKeys = 500;
    auto addKeys = [](const char *pszPrefix) {
        for (int i = 0; i < cKeys; ++i)
            if (com::RegCreateKey(std::string("Keys\\") + pszPrefix + std::to_string(i)) != S_OK)
                return false;
        return true;
    };
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports only through its exit status. _exit skips the exit handlers and the
    // flushing of buffers copied from the parent, so no test output appears twice.
    if (pid == 0)
        ::_exit(addKeys("child") ? 0 : 1);
    EXPECT_TRUE(addKeys("parent"));
    int iStatus = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &iStatus, 0));
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);

    com::RegistryTree tree;
    ASSERT_EQ(S_OK, com::registryRead(m_strStore, tree));
    // Counts over all 1000 names, so a failure shows how many keys were lost.
    int cMissing = 0;
    for (int i = 0; i < cKeys; ++i)
        for (const char *pszPrefix : {"parent", "child"})
            cMissing += !tree.keyExists(std::string("Keys\\") + pszPrefix + std::to_string(i));
    EXPECT_EQ(0, cMissing);
}

} // namespace
