// The power cut of the randomized crash test: the journal that the preloaded library
// (power-cut.cpp, whose head says what each entry holds) writes, read back at the cut.
#include "random-crash-power-cut.h"

#include "killed-operations-fixture.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace random_crash {

namespace fs = std::filesystem;

namespace {

struct Entry
{
    char chKind = 0;
    /** The file's or the folder's "<dev> <ino>". */
    std::string strKey;
    uint64_t off = 0, cbSize = 0;
    std::string strBytes, strPath, strFrom, strTo, strKept;
    pid_t pid = 0;
    uint64_t uStart = 0;
};

/** The journal's whole entries (one the cut met half written never reached its call). */
std::vector<Entry> readJournal(const fs::path &journal)
{
    std::ifstream file(journal, std::ios::binary);
    std::string const strAll((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Entry> entries;
    size_t off = 0;
    while (off < strAll.size())
    {
        size_t const offEnd = strAll.find('\n', off);
        if (offEnd == std::string::npos)
            break;
        std::string const strLine = strAll.substr(off, offEnd - off);
        off = offEnd + 1;
        std::istringstream line(strLine);
        Entry entry;
        line >> entry.chKind;
        auto const fnRest = [&] {
            std::string str;
            std::getline(line >> std::ws, str);
            return str;
        };
        if (entry.chKind == 'P')
            line >> entry.pid >> entry.uStart;
        else if (entry.chKind != 'S')
        {
            std::string strDev, strIno;
            line >> strDev >> strIno;
            entry.strKey = strDev + " " + strIno;
        }
        if (entry.chKind == 'D')
        {
            size_t cbBytes = 0;
            line >> entry.off >> entry.cbSize >> cbBytes;
            entry.strPath = fnRest();
            if (strAll.size() - off < cbBytes)
                break;
            entry.strBytes = strAll.substr(off, cbBytes);
            off += cbBytes;
        }
        else if (entry.chKind == 'F' || entry.chKind == 'N')
            entry.strPath = fnRest();
        else if (entry.chKind == 'R')
        {
            std::string const strRest = fnRest();
            size_t const offTab1 = strRest.find('\t'), offTab2 = strRest.find('\t', offTab1 + 1);
            if (offTab1 == std::string::npos || offTab2 == std::string::npos)
                continue;
            entry.strFrom = strRest.substr(0, offTab1);
            entry.strTo = strRest.substr(offTab1 + 1, offTab2 - offTab1 - 1);
            entry.strKept = strRest.substr(offTab2 + 1);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string keyOf(const struct stat &st)
{
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
}

/** The process's start time (field 22 of its stat), 0 once it is gone. */
uint64_t startOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string strStat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t off = strStat.rfind(')');
    for (int iField = 2; off != std::string::npos && iField < 22; iField++)
        off = strStat.find(' ', off + 1);
    return off == std::string::npos ? 0 : std::strtoull(strStat.c_str() + off + 1, nullptr, 10);
}

/** The files and folders under the folders, by "<dev> <ino>". */
std::map<std::string, fs::path> filesByKey(const std::vector<fs::path> &folders)
{
    std::map<std::string, fs::path> files;
    for (const fs::path &folder : folders)
    {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), itEnd; !ec && it != itEnd; it.increment(ec))
        {
            struct stat st;
            if (::lstat(it->path().c_str(), &st) == 0)
                files[keyOf(st)] = it->path();
        }
    }
    return files;
}

bool exists(const std::string &strPath)
{
    struct stat st;
    return ::lstat(strPath.c_str(), &st) == 0;
}

} // namespace

std::vector<std::string> PowerCut::arm(const fs::path &root)
{
    m_root = root;
    fs::path const folder = root.parent_path() / (root.filename().string() + ".power-cut");
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    m_journal = folder / "journal";
    return {"LD_PRELOAD=" QUIL_POWER_CUT_LIBRARY, "QUIL_TEST_POWER_CUT=" + m_journal.string(),
            "QUIL_TEST_POWER_CUT_ROOT=" + root.string()};
}

std::string PowerCut::cut()
{
    // A process may start one more as it is killed (a VM process starting the server it lost):
    // the journal is read again until two reads a moment apart name no process not yet ended.
    std::set<std::pair<pid_t, uint64_t>> seen;
    std::string strFailure;
    for (int cQuiet = 0; cQuiet < 2;)
    {
        std::vector<int> ended;
        for (const Entry &rEntry : readJournal(m_journal))
            if (rEntry.chKind == 'P' && seen.insert({rEntry.pid, rEntry.uStart}).second)
            {
                int const fd = int(::syscall(SYS_pidfd_open, rEntry.pid, 0));
                if (fd < 0)
                    continue;
                if (startOf(rEntry.pid) == rEntry.uStart)
                {
                    ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
                    ended.push_back(fd);
                }
                else
                    ::close(fd);
            }
        for (int fd : ended)
        {
            pollfd pfd = {fd, POLLIN, 0};
            if (::poll(&pfd, 1, 60000) != 1)
                strFailure = "a process the power cut killed did not end within a minute";
            ::close(fd);
        }
        cQuiet = ended.empty() ? cQuiet + 1 : 0;
        if (ended.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return strFailure;
}

std::string PowerCut::undo(std::vector<std::string> &rFailures)
{
    std::vector<Entry> const entries = readJournal(m_journal);
    // Whether each entry's change was made durable by a later flush of its file or folder.
    std::map<std::string, size_t> lastFlush, lastGone;
    size_t iSync = 0;
    for (size_t i = 0; i < entries.size(); i++)
    {
        if (entries[i].chKind == 'F')
            lastFlush[entries[i].strKey] = i + 1;
        else if (entries[i].chKind == 'U')
            lastGone[entries[i].strKey] = i + 1;
        else if (entries[i].chKind == 'S')
            iSync = i + 1;
    }
    auto const fnKept = [&](size_t i, const std::string &strKey) {
        auto const it = lastFlush.find(strKey);
        return iSync > i || (it != lastFlush.end() && it->second > i);
    };
    auto const fnFailed = [&](const std::string &strWhat) {
        rFailures.push_back("the power cut could not take back " + strWhat + ": " + std::strerror(errno));
    };
    std::vector<fs::path> const folders{m_root, m_journal.parent_path()};
    std::map<std::string, fs::path> files;
    bool fFilesFresh = false;
    /** The path of the file the entry's change was made to ("" where it is gone). */
    auto const fnFind = [&](const Entry &rEntry) -> std::string {
        struct stat st;
        if (::lstat(rEntry.strPath.c_str(), &st) == 0 && keyOf(st) == rEntry.strKey)
            return rEntry.strPath;
        for (int iTry = 0; iTry < 2; iTry++)
        {
            auto const it = files.find(rEntry.strKey);
            if (it != files.end() && ::lstat(it->second.c_str(), &st) == 0 && keyOf(st) == rEntry.strKey)
                return it->second.string();
            if (fFilesFresh)
                break;
            files = filesByKey(folders);
            fFilesFresh = true;
        }
        return std::string();
    };
    unsigned cWrites = 0, cNames = 0, cRenames = 0, cKept = 0;
    std::map<std::string, bool> changedFiles;
    for (size_t i = entries.size(); i-- > 0;)
    {
        const Entry &rEntry = entries[i];
        if (rEntry.chKind == 'D')
        {
            auto const itGone = lastGone.find(rEntry.strKey);
            if (fnKept(i, rEntry.strKey) || (itGone != lastGone.end() && itGone->second > i))
            {
                cKept++;
                continue;
            }
            std::string const strFile = fnFind(rEntry);
            if (strFile.empty())
                continue;
            int const fd = ::open(strFile.c_str(), O_WRONLY | O_CLOEXEC);
            bool fOk = fd >= 0 && ::ftruncate(fd, off_t(rEntry.cbSize)) == 0;
            for (size_t off = 0; fOk && off < rEntry.strBytes.size();)
            {
                ssize_t const cb = ::pwrite(fd, rEntry.strBytes.data() + off, rEntry.strBytes.size() - off,
                                            off_t(rEntry.off + off));
                fOk = cb > 0;
                off += fOk ? size_t(cb) : 0;
            }
            if (!fOk)
                fnFailed("a write of " + strFile);
            if (fd >= 0)
                ::close(fd);
            cWrites++;
            changedFiles[rEntry.strKey] = true;
            fFilesFresh = false;
        }
        else if (rEntry.chKind == 'N' && !fnKept(i, rEntry.strKey))
        {
            std::error_code ec;
            if (exists(rEntry.strPath))
            {
                if (fs::remove_all(rEntry.strPath, ec) == 0 || ec)
                    fnFailed("the name " + rEntry.strPath);
                cNames++;
                fFilesFresh = false;
            }
        }
        else if (rEntry.chKind == 'R' && !fnKept(i, rEntry.strKey))
        {
            if (exists(rEntry.strTo))
            {
                if (::rename(rEntry.strTo.c_str(), rEntry.strFrom.c_str()) != 0)
                    fnFailed("the rename of " + rEntry.strFrom + " to " + rEntry.strTo);
                else if (!rEntry.strKept.empty() && ::rename(rEntry.strKept.c_str(), rEntry.strTo.c_str()) != 0)
                    fnFailed("the file " + rEntry.strTo + " a rename replaced");
                cRenames++;
                fFilesFresh = false;
            }
        }
    }
    std::error_code ec;
    fs::remove_all(m_journal.parent_path(), ec);
    std::ostringstream text;
    text << "the power cut took back " << cWrites << " writes into " << changedFiles.size() << " files, " << cNames
         << " names made and " << cRenames << " renames none had flushed (" << cKept << " writes were flushed)";
    return text.str();
}

} // namespace random_crash

namespace {

using random_crash::PowerCut;

/** The file's bytes ("(none)" where it is not there). */
std::string bytesOf(const fs::path &file)
{
    return fs::exists(file) ? fileBytes(file) : std::string("(none)");
}

/**
 * The journal takes back what a shell's commands, the library preloaded, did not flush, as the
 * server's durability rules assume a power cut does: a settings file written to a new file,
 * flushed and renamed keeps its old bytes until its folder was flushed, a new file is gone
 * until its folder was flushed, bytes appended to a flushed file go, and bytes overwritten in
 * it come back; what was flushed stays.
 */
TEST(PowerCutJournal, WhatNoneFlushedIsTakenBackAndWhatWasFlushedStays)
{
    char szTemplate[] = "/tmp/quil-power-cut-XXXXXX";
    ASSERT_TRUE(::mkdtemp(szTemplate));
    fs::path const top = szTemplate, root = top / "root";
    for (const char *pszFolder : {"renamed", "flushed", "data"})
        fs::create_directories(root / pszFolder);
    PowerCut cut;
    std::vector<std::string> environment = cut.arm(root);
    std::string const strScript =
        // a rename over a settings file, its folder not flushed after it, and one whose folder was
        "cd '" + root.string() + "/renamed' && printf v1 > s && sync s . && printf v2 > s-tmp && sync s-tmp && mv s-tmp s"
        " && printf new > n && sync n"
        " && cd ../flushed && printf v1 > s && sync s . && printf v2 > s-tmp && sync s-tmp && mv s-tmp s && sync ."
        // bytes appended and overwritten in flushed files
        " && cd ../data && printf 0123456789 > a && printf abc > b && sync a b . && printf more >> a"
        " && printf XY | dd of=b bs=1 seek=1 conv=notrunc status=none && printf kept > k && sync k . && printf Z >> k"
        " && sync k";
    std::vector<char *> envp;
    for (std::string &rEntry : environment)
        envp.push_back(rEntry.data());
    for (char **ppsz = environ; *ppsz; ppsz++)
        envp.push_back(*ppsz);
    envp.push_back(nullptr);
    char *apszArgs[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(strScript.c_str()), nullptr};
    pid_t const pid = ::fork();
    if (pid == 0)
    {
        ::execve("/bin/sh", apszArgs, envp.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int iStatus = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &iStatus, 0));
    ASSERT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << strScript;
    EXPECT_EQ("v2", bytesOf(root / "renamed" / "s"));
    EXPECT_EQ("", cut.cut());
    std::vector<std::string> failures;
    std::string const strTakenBack = cut.undo(failures);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ("v1", bytesOf(root / "renamed" / "s")) << strTakenBack;
    EXPECT_EQ("(none)", bytesOf(root / "renamed" / "s-tmp")) << strTakenBack;
    EXPECT_EQ("(none)", bytesOf(root / "renamed" / "n")) << strTakenBack;
    EXPECT_EQ("v2", bytesOf(root / "flushed" / "s")) << strTakenBack;
    EXPECT_EQ("0123456789", bytesOf(root / "data" / "a")) << strTakenBack;
    EXPECT_EQ("abc", bytesOf(root / "data" / "b")) << strTakenBack;
    EXPECT_EQ("keptZ", bytesOf(root / "data" / "k")) << strTakenBack;
    EXPECT_FALSE(fs::exists(root.parent_path() / "root.power-cut"));
    std::error_code ec;
    fs::remove_all(top, ec);
}

/** The names and bytes of the files in the folder. */
std::map<std::string, std::string> filesIn(const fs::path &folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry &rEntry : fs::directory_iterator(folder))
        files[rEntry.path().filename().string()] = fileBytes(rEntry.path());
    return files;
}

class PowerCutTest : public killed_operations::KilledWorldsTest
{
};

/**
 * What a step reported done wrote is there after a power cut at once after it, and the next
 * server finds every machine whole: an export into an archive, and into a plain package of a
 * descriptor, its disk and its manifest; a rename, which moves the machine's folder; an import,
 * which makes the new machine's folder under another name first. (Before, neither the package's
 * files nor their folder were flushed, and the parent of a renamed folder was not flushed before
 * the global file named the new path: the cut took the package back, and left the renamed or
 * imported machine inaccessible.)
 */
TEST_F(PowerCutTest, WhatAStepReportedDoneWroteStaysThroughAPowerCut)
{
    using namespace killed_operations;
    struct Case
    {
        const char *pszName;
        std::function<bool(World &)> fnStep;
    };
    auto const fnRename = [](World &w) {
        ComPtr<ISession> pWriter = w.newSession();
        ComPtr<IMachine> pSettings;
        bool const fDone = SUCCEEDED(w.pMachine->LockMachine(pWriter, LockType_Write))
                        && SUCCEEDED(pWriter->get_Machine(pSettings.asOutParam()))
                        && SUCCEEDED(pSettings->put_Name(com::Bstr("W5").raw())) && SUCCEEDED(pSettings->SaveSettings());
        pSettings.setNull();
        pWriter->UnlockMachine();
        return fDone;
    };
    auto const fnImport = [](World &w) {
        ComPtr<ISystemProperties> pProperties;
        ComPtr<IAppliance> pAppliance;
        ComPtr<IProgress> pProgress;
        fs::path const package = w.folder / "exports" / "W4.ova";
        if (FAILED(w.pRoot->get_SystemProperties(pProperties.asOutParam()))
            || FAILED(pProperties->put_DefaultMachineFolder(com::Bstr(w.vms.c_str()).raw())) || !exportTo(w, package)
            || FAILED(w.pRoot->CreateAppliance(pAppliance.asOutParam()))
            || FAILED(pAppliance->Read(com::Bstr(package.c_str()).raw(), pProgress.asOutParam())) || !succeeded(pProgress)
            || FAILED(pAppliance->Interpret()))
            return false;
        pProgress.setNull();
        return SUCCEEDED(pAppliance->ImportMachines(nullptr, pProgress.asOutParam())) && succeeded(pProgress);
    };
    for (const Case &rCase : {Case{"W4.ova", [](World &w) { return exportTo(w, w.folder / "exports" / "W4.ova"); }},
                              Case{"W4.ovf", [](World &w) { return exportTo(w, w.folder / "exports" / "W4.ovf"); }},
                              Case{"rename", fnRename}, Case{"import", fnImport}})
    {
        SCOPED_TRACE(rCase.pszName);
        World w;
        newWorld(w, std::string("power-cut-") + rCase.pszName);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(createMachine(w, "W4"));
        fs::path const exports = w.folder / "exports";
        fs::create_directories(exports);
        PowerCut cut;
        killServer(w);
        connectWithFileSizeLimit(w, RLIM_INFINITY, cut.arm(w.folder));
        ASSERT_FALSE(HasFatalFailure());
        w.pMachine = w.find("W4");
        ASSERT_TRUE(rCase.fnStep(w)) << lastErrorText();
        std::map<std::string, std::string> const written = filesIn(exports);
        killServer(w);
        EXPECT_EQ("", cut.cut());
        std::vector<std::string> failures;
        std::string const strTakenBack = cut.undo(failures);
        EXPECT_TRUE(failures.empty()) << failures.front();
        std::map<std::string, std::string> const left = filesIn(exports);
        EXPECT_TRUE(left == written) << left.size() << " of " << written.size() << " files, " << strTakenBack;
        w.connect();
        EXPECT_TRUE(w.find(std::string(rCase.pszName) == "rename" ? "W5" : "W4")) << strTakenBack;
        for (const std::string &strViolation : violations(w, [](const fs::path &) { return false; }))
            ADD_FAILURE() << strViolation << " (" << strTakenBack << ")";
        endWorld(w);
    }
}

} // namespace
