// The toolbox through the service program's command line: the names that run it, cat, ls,
// mkdir, rm and stat on real files.
#include "guest-program-run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>

#include <sys/stat.h>
#include <unistd.h>

using guestprog::RunProgram;
using guestprog::RunResult;

namespace {

class QuilServiceToolBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quilsvc-tb-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_dir = szDir;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    RunResult Tool(const std::vector<std::string> &args, const std::string &input = {})
    {
        std::vector<std::string> all{"--use-toolbox"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(QUIL_SERVICE_PROGRAM, all, {"QUIL_GUEST_MACHINE="}, input);
    }
    std::string Path(const std::string &name) const { return m_dir + "/" + name; }
    void Write(const std::string &name, const std::string &content) const
    {
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    /** The program under another name (a link to it in the test's folder). */
    std::string Alias(const std::string &name) const
    {
        std::string const path = Path(name);
        EXPECT_EQ(symlink(QUIL_SERVICE_PROGRAM, path.c_str()), 0);
        return path;
    }

    std::string m_dir;
};

TEST_F(QuilServiceToolBox, NamesThatRunItAndNamesThatDoNot)
{
    RunResult r = RunProgram(Alias("quil_cat"), {}, {"QUIL_GUEST_MACHINE="}, "from standard input\n");
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "from standard input\n");
    r = Tool({"cat"}, std::string("\0binary\n", 8));
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, std::string("\0binary\n", 8));

    // The name must match exactly: "cat.exe" starts the service (which has no machine here).
    r = RunProgram(Alias("cat.exe"), {}, {"QUIL_GUEST_MACHINE="});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err, "cat.exe: error: QuglR3Init failed with rc=VERR_OPEN_FAILED.\n");

    r = Tool({"foo"});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_EQ(r.err, "QuilService: error: Toolbox program 'foo' does not exist\n");
    r = RunProgram(QUIL_SERVICE_PROGRAM, {"--use-toolbox"}, {"QUIL_GUEST_MACHINE="});
    EXPECT_EQ(r.err, "QuilService: error: QuglR3Init failed with rc=VERR_OPEN_FAILED.\n") << "too few: the service starts";
}

TEST_F(QuilServiceToolBox, Cat)
{
    Write("a", "first\n");
    Write("b", "second\n");
    RunResult r = Tool({"cat", "-u", Path("a"), Path("b")});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "first\nsecond\n");

    r = Tool({"cat", "--output", Path("out"), Path("a")});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(guestprog::ReadWhole(Path("out")), "first\n");

    struct
    {
        std::vector<std::string> args;
        int iExit;
        std::string err;
    } const aCases[] = {
        {{"cat", "-n"}, 1, "QuilService/cat: error: Sorry, option '--number' is not implemented yet!\n"},
        {{"cat", "--show-tabs"}, 1, "QuilService/cat: error: Sorry, option '--show-tabs' is not implemented yet!\n"},
        {{"cat", "-f", "x"}, 2, "QuilService/cat: error: Unhandled option: -f\n"},
        {{"cat", "--bogus"}, 2, "QuilService/cat: error: Unknown option: '--bogus'\n"},
        {{"cat", Path("missing")}, 1, ""},
        {{"cat", "--output", Path("nofolder/out"), Path("a")}, 1,
         "QuilService/cat: error: Could not create output file '" + Path("nofolder/out") + "', rc=VERR_PATH_NOT_FOUND\n"},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.args.back());
        r = Tool(c.args);
        EXPECT_EQ(r.iExit, c.iExit);
        if (!c.err.empty())
        {
            EXPECT_EQ(r.err, c.err);
        }
    }
    EXPECT_NE(Tool({"cat", Path("missing")}).err.find("Could not open input file '" + Path("missing") + "': "),
              std::string::npos);
    r = Tool({"cat", "-h"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out.rfind("Toolbox Usage:\ncat [FILE] - Concatenate FILE(s), or standard input, to standard output.\n", 0), 0u);
}

/** The names in the folder, sorted, one a line. */
std::string FolderNames(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *pDir = opendir(folder.c_str()))
    {
        while (dirent *pEntry = readdir(pDir))
            if (std::strcmp(pEntry->d_name, ".") && std::strcmp(pEntry->d_name, ".."))
                names.push_back(pEntry->d_name);
        closedir(pDir);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &name : names)
        text += name + "\n";
    return text;
}

// cat --output writes every name the file system takes, up to its longest (in characters of one,
// two and three bytes), and leaves nothing beside it; a name one byte longer is refused.
TEST_F(QuilServiceToolBox, CatOutputWritesEveryNameTheFileSystemTakes)
{
    Write("a", "the bytes\n");
    std::string twoByte, threeByte;
    for (int i = 0; i < 127; i++)
        twoByte += "\xc3\xa9";
    for (int i = 0; i < 85; i++)
        threeByte += "\xe2\x82\xac";
    for (const std::string &name : {std::string(239, 'n'), std::string(240, 'n'), std::string(250, 'n'),
                                    std::string(255, 'n'), twoByte + "x", threeByte})
    {
        SCOPED_TRACE(name.size());
        RunResult const r = Tool({"cat", "--output", Path(name), Path("a")});
        EXPECT_EQ(r.iExit, 0) << r.err;
        EXPECT_EQ(guestprog::ReadWhole(Path(name)), "the bytes\n");
        EXPECT_EQ(FolderNames(m_dir), "a\n" + name + "\n");
        unlink(Path(name).c_str());
    }
    RunResult const r = Tool({"cat", "--output", Path(std::string(256, 'n')), Path("a")});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_NE(r.err.find("VERR_FILENAME_TOO_LONG"), std::string::npos) << r.err;
    EXPECT_EQ(FolderNames(m_dir), "a\n");
}

// What cat --output keeps of its target: the new file takes the name, so another hard link of the
// old file keeps the old bytes; a symbolic link is written where it points, and a dangling one is
// replaced by the file (the place it names is not made).
TEST_F(QuilServiceToolBox, CatOutputReplacesTheNameNotTheOldFile)
{
    Write("a", "new bytes\n");
    Write("old", "old!");
    ASSERT_EQ(link(Path("old").c_str(), Path("other").c_str()), 0);
    Write("real", "real!");
    ASSERT_EQ(symlink(Path("real").c_str(), Path("to-real").c_str()), 0);
    ASSERT_EQ(symlink(Path("nowhere/file").c_str(), Path("dangling").c_str()), 0);
    for (const char *pszName : {"old", "to-real", "dangling"})
        EXPECT_EQ(Tool({"cat", "--output", Path(pszName), Path("a")}).iExit, 0) << pszName;
    EXPECT_EQ(guestprog::ReadWhole(Path("old")), "new bytes\n");
    EXPECT_EQ(guestprog::ReadWhole(Path("other")), "old!");
    EXPECT_EQ(guestprog::ReadWhole(Path("real")), "new bytes\n");
    struct stat st;
    ASSERT_EQ(lstat(Path("to-real").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(Path("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(guestprog::ReadWhole(Path("dangling")), "new bytes\n");
    EXPECT_NE(access(Path("nowhere").c_str(), F_OK), 0);
}

TEST_F(QuilServiceToolBox, Ls)
{
    Write("file", "12345");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("sub/deeper").c_str(), 0700), 0);
    Write("sub/inner", "x");

    struct stat st;
    ASSERT_EQ(stat(Path("file").c_str(), &st), 0);
    RunResult r = Tool({"ls", Path("file")});
    EXPECT_EQ(r.iExit, 0) << r.err;
    char szLine[512];
    std::snprintf(szLine, sizeof(szLine), "- %#18llx %3d %s\n", static_cast<unsigned long long>(st.st_ino),
                  static_cast<int>(Path("file").size()), Path("file").c_str());
    EXPECT_EQ(r.out, szLine);

    r = Tool({"ls", "-l", Path("file")});
    EXPECT_EQ(r.out.substr(0, 10), "-rw-r--r--") << r.out;
    EXPECT_NE(r.out.find("          5 "), std::string::npos) << r.out;

    r = Tool({"ls", Path("missing")});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err.rfind("QuilService/ls: error: Failed to open directory '" + Path("missing") + "', rc=VERR_", 0), 0u)
        << r.err;

    r = Tool({"ls", "--machinereadable", "-R", m_dir});
    EXPECT_EQ(r.iExit, 0) << r.err;
    std::string const &out = r.out;
    EXPECT_EQ(out.rfind(std::string("hdr_id=qtb_ls\0hdr_ver=1\0dname=", 30) + m_dir + std::string("\0", 1), 0), 0u);
    for (const std::string &dir : {Path("sub"), Path("sub/deeper")})
        EXPECT_NE(out.find("dname=" + dir + std::string("\0", 1)), std::string::npos) << dir;
    EXPECT_NE(out.find(std::string("ftype=d\0", 8)), std::string::npos);
    EXPECT_NE(out.find(std::string("name_len=5\0name=inner\0\0\0", 24)), std::string::npos);
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out.substr(out.size() - 6), std::string("\0\0\0\0\0\0", 6)) << "the last object's end and the footer";
}

TEST_F(QuilServiceToolBox, MkDirAndStat)
{
    mode_t const oldMask = umask(022);
    RunResult r = Tool({"mkdir", "-m", "750", Path("d")});
    umask(oldMask);
    EXPECT_EQ(r.iExit, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(Path("d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    r = Tool({"mkdir", "-p", "-v", Path("x/y/z")});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "QuilService/mkdir: info: Created directory '" + Path("x/y/z") + "', mode 0x000001ff\n");
    EXPECT_EQ(Tool({"mkdir", "-p", Path("x/y/z")}).iExit, 0) << "existing: no error with -p";
    r = Tool({"mkdir", Path("x/y/z")});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err.rfind("QuilService/mkdir: error: Could not create directory '" + Path("x/y/z") + "': ", 0), 0u);

    r = Tool({"mkdir", "-m", "rwx", Path("e")});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_EQ(r.err, "QuilService/mkdir: error: Mode flag strings not implemented yet! Use octal numbers instead. (rwx)\n");
    r = Tool({"mkdir"});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_EQ(r.err, "QuilService/mkdir: error: No directory argument.\n");

    r = Tool({"stat"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.err, "QuilService/stat: error: Missing operand\n");
    r = Tool({"stat", "--terse", Path("d")});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_EQ(r.err, "QuilService/stat: error: Unhandled option: -t\n");
    r = Tool({"stat", "--machinereadable", Path("d"), Path("missing")});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out.rfind(std::string("hdr_id=qtb_stat\0hdr_ver=1\0ftype=d\0owner_mask=rwx\0group_mask=r-x\0other_mask=---\0", 75), 0), 0u);
    EXPECT_EQ(r.err, "QuilService/stat: error: Cannot stat for '" + Path("missing") + "': No such file or directory\n");
}

TEST_F(QuilServiceToolBox, RmRemovesFilesAndNothingElse)
{
    Write("a", "1");
    Write("b", "2");
    Write("target", "kept");
    ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    RunResult r = Tool({"rm", "-v", Path("a"), Path("link")});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "QuilService/rm: info: Removed file '" + Path("a") + "'\nQuilService/rm: info: Removed file '"
                         + Path("link") + "'\n");
    EXPECT_NE(access(Path("a").c_str(), F_OK), 0);
    EXPECT_EQ(guestprog::ReadWhole(Path("target")), "kept") << "a link goes, never what it points to";

    // Every operand is tried; any failure makes the exit status non-zero.
    r = Tool({"rm", Path("dir"), Path("missing"), Path("b")});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err, "QuilService/rm: error: Could not remove file '" + Path("dir") + "', rc=VERR_IS_A_DIRECTORY\n"
                     "QuilService/rm: error: Could not remove file '" + Path("missing") + "', rc=VERR_FILE_NOT_FOUND\n");
    EXPECT_EQ(access(Path("dir").c_str(), F_OK), 0);
    EXPECT_NE(access(Path("b").c_str(), F_OK), 0);
    r = Tool({"rm"});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_EQ(r.err, "QuilService/rm: error: No file argument.\n");
}

} // namespace
