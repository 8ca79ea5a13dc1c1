// The module lists of page sharing from a fake "/proc" and a fake kernel module folder: the
// kernel's modules found through the dependency list (dashes and compressed files, modules
// without a file, hidden addresses, bad lines) and a process's shared objects.
#include <QuilService/QuilServiceModules.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class QuilServiceModules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quilsvc-modules-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_dir = szDir;
        for (const char *pszSub : {"/proc/42", "/kernel/kernel/drivers/net", "/kernel/kernel/fs"})
            std::filesystem::create_directories(m_dir + pszSub);
        setenv("QUIL_GUEST_FAKE_PROC", (m_dir + "/proc").c_str(), 1);
        setenv("QUIL_GUEST_FAKE_KERNEL_MODULES", (m_dir + "/kernel").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QUIL_GUEST_FAKE_PROC");
        unsetenv("QUIL_GUEST_FAKE_KERNEL_MODULES");
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    void Write(const std::string &rel, const std::string &text) { std::ofstream(m_dir + "/" + rel) << text; }

    std::string m_dir;
};

TEST_F(QuilServiceModules, KernelModulesAreLookedUpInTheDependencyList)
{
    Write("kernel/modules.dep", "kernel/drivers/net/e1000.ko:\n"
                                "kernel/fs/foo-bar.ko.xz: kernel/drivers/net/e1000.ko\n"
                                "kernel/fs/gone.ko:\n");
    Write("kernel/kernel/drivers/net/e1000.ko", "elf");
    Write("kernel/kernel/fs/foo-bar.ko.xz", "xz");
    Write("proc/modules", "e1000 163840 0 - Live 0xffffffffc0400000\n"
                          "foo_bar 20480 1 e1000, Live 0xffffffffc0100000 (OE)\n"
                          "gone 4096 0 - Live 0x0000000000000000\n"
                          "builtin_only 8192 0 - Live 0xffffffffc0200000\n"
                          "truncated 4096\n");
    std::vector<QuilServiceModuleInfo> modules;
    ASSERT_TRUE(QuilServiceListKernelModules(&modules));
    struct Expected
    {
        const char *pszName;
        uint32_t cb;
        uint64_t uBase;
        std::string path;
    } const aExpected[] = {
        {"e1000", 163840, UINT64_C(0xffffffffc0400000), m_dir + "/kernel/kernel/drivers/net/e1000.ko"},
        {"foo_bar", 20480, UINT64_C(0xffffffffc0100000), m_dir + "/kernel/kernel/fs/foo-bar.ko.xz"},
        {"gone", 4096, 0, ""},           // listed, but its file is missing; the kernel hides the address
        {"builtin_only", 8192, UINT64_C(0xffffffffc0200000), ""},
    };
    ASSERT_EQ(modules.size(), std::size(aExpected));
    for (size_t i = 0; i < modules.size(); i++)
    {
        SCOPED_TRACE(aExpected[i].pszName);
        EXPECT_EQ(modules[i].name, aExpected[i].pszName);
        EXPECT_EQ(modules[i].cbSize, aExpected[i].cb);
        EXPECT_EQ(modules[i].uBase, aExpected[i].uBase);
        EXPECT_EQ(modules[i].path, aExpected[i].path);
    }
}

TEST_F(QuilServiceModules, WithoutAKernelListNothingIsRead)
{
    std::vector<QuilServiceModuleInfo> modules;
    EXPECT_FALSE(QuilServiceListKernelModules(&modules));
    EXPECT_TRUE(modules.empty());
}

TEST_F(QuilServiceModules, AProcessesSharedObjectsWithoutItsExecutable)
{
    ASSERT_EQ(symlink("/usr/bin/prog", (m_dir + "/proc/42/exe").c_str()), 0);
    Write("proc/42/maps",
          "00400000-00401000 r--p 00000000 08:01 11 /usr/bin/prog\n"
          "00401000-00402000 r-xp 00001000 08:01 11 /usr/bin/prog\n"
          "7f0000000000-7f0000001000 r--p 00000000 08:01 12 /usr/lib/libone.so\n"
          "7f0000001000-7f0000003000 r-xp 00001000 08:01 12 /usr/lib/libone.so\n"
          "7f0000003000-7f0000004000 rw-p 00003000 08:01 12 /usr/lib/libone.so\n"
          "7f0000010000-7f0000011000 r--p 00000000 08:01 13 /usr/share/data.bin\n"
          "7f0000020000-7f0000021000 rw-s 00000000 00:05 14 /dev/shm/area\n"
          "7f0000030000-7f0000031000 rw-p 00000000 00:00 0 [heap]\n");
    std::vector<QuilServiceModuleInfo> modules;
    ASSERT_TRUE(QuilServiceListProcessModules(42, &modules));
    // The executable and the files without code are left out.
    ASSERT_EQ(modules.size(), 1u);
    QuilServiceModuleInfo const &one = modules[0];
    EXPECT_EQ(one.name, "libone.so");
    EXPECT_EQ(one.path, "/usr/lib/libone.so");
    EXPECT_EQ(one.idProcess, 42u);
    EXPECT_EQ(one.uBase, UINT64_C(0x7f0000000000));
    EXPECT_EQ(one.cbSize, 0x4000u);
    // The writable mapping is no region to share.
    ASSERT_EQ(one.regions.size(), 2u);
    EXPECT_EQ(one.regions[1].GCRegionAddr, UINT64_C(0x7f0000001000));
    EXPECT_EQ(one.regions[1].cbRegion, 0x2000u);
    std::vector<uint32_t> pids;
    ASSERT_TRUE(QuilServiceListProcesses(&pids));
    EXPECT_EQ(pids, std::vector<uint32_t>{42});
}

// An object whose loaded contents fit in a page maps each segment from the file's first page:
// one module from its first mapping; the same file mapped again elsewhere is another.
TEST_F(QuilServiceModules, ASmallObjectsSegmentsAtOffsetZeroAreOneModule)
{
    Write("proc/42/maps",
          "7f0000000000-7f0000001000 r--p 00000000 08:01 12 /usr/lib/libsmall.so\n"
          "7f0000001000-7f0000002000 r-xp 00000000 08:01 12 /usr/lib/libsmall.so\n"
          "7f0000002000-7f0000003000 r--p 00000000 08:01 12 /usr/lib/libsmall.so\n"
          "7f0000003000-7f0000004000 rw-p 00000000 08:01 12 /usr/lib/libsmall.so\n"
          "7f0000010000-7f0000011000 r-xp 00000000 08:01 12 /usr/lib/libsmall.so\n");
    std::vector<QuilServiceModuleInfo> modules;
    ASSERT_TRUE(QuilServiceListProcessModules(42, &modules));
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].uBase, UINT64_C(0x7f0000000000));
    EXPECT_EQ(modules[0].cbSize, 0x4000u);
    EXPECT_EQ(modules[0].regions.size(), 3u);
    EXPECT_EQ(modules[1].uBase, UINT64_C(0x7f0000010000));
    EXPECT_EQ(modules[1].cbSize, 0x1000u);
}

} // namespace
