// Guest control end to end: the service program in a guest machine that offers
// "QuilGuestControlSvc", driven through the machine's host verbs (the console's part), with the
// records the host side received read back through the machine.
#include "quilservice-process.h"

#include <QuilService/QuilServicePipeBuf.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace quilsvctest;
namespace {

// The process statuses of the protocol that these cases see.
constexpr uint32_t ExecuteProcessStatus_Started = 1;
constexpr uint32_t ExecuteProcessStatus_TerminatedNormally = 2;
constexpr uint32_t ExecuteProcessStatus_Error = 8;

/** One record of the host side: "status", "output", "input" or "disconnected" and its values. */
struct GcRecord
{
    std::string kind;
    uint32_t uContext = 0;
    uint32_t uPID = 0;
    uint32_t uStatusOrHandle = 0;
    int32_t iFlags = 0;
    uint32_t cbProcessed = 0;
    std::string data;
};

std::string FromHex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class QuilServiceControlMachine : public ::testing::Test
{
protected:
    void TearDown() override { RemoveServiceLock(m_machine); }

    /** Starts the service at the verbosity given and waits until its sub-services run. */
    std::unique_ptr<Background> StartService(const std::string &verbosity = "-f")
    {
        TakeServiceStatuses(m_machine);
        auto pService = std::make_unique<Background>(
            QUIL_SERVICE_PROGRAM, std::vector<std::string>{verbosity, "--disable-timesync", "--disable-vminfo"},
            std::vector<std::string>{m_machine.Env()});
        EXPECT_EQ(WaitForStatus(m_machine, 50), (std::vector<uint32_t>{30, 50}));
        return pService;
    }

    int Exec(uint32_t uContext, uint32_t fFlags, uint32_t uTimeLimit, const std::vector<std::string> &words,
             const std::string &user = {}, const std::string &password = {})
    {
        std::vector<std::string> verb{"gc-exec", std::to_string(uContext), std::to_string(fFlags),
                                      std::to_string(uTimeLimit)};
        verb.insert(verb.end(), words.begin(), words.end());
        RunResult const r = m_machine.Host(verb, user + "\n" + password + "\n");
        m_hostOutput += r.out + r.err;
        return r.iExit;
    }
    int Output(uint32_t uContext, uint32_t uPID, uint32_t uHandle)
    {
        return m_machine.Host({"gc-output", std::to_string(uContext), std::to_string(uPID), std::to_string(uHandle)})
            .iExit;
    }

    /** Every record so far (the machine hands each out once; they are kept here). */
    const std::vector<GcRecord> &Records()
    {
        RunResult const r = m_machine.Host({"gc-records"});
        m_hostOutput += r.out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
        {
            std::istringstream words(line);
            GcRecord rec;
            words >> rec.kind >> rec.uContext;
            if (rec.kind == "status")
                words >> rec.uPID >> rec.uStatusOrHandle >> rec.iFlags;
            else if (rec.kind == "output")
            {
                std::string hex;
                words >> rec.uPID >> rec.uStatusOrHandle >> rec.iFlags >> hex;
                rec.data = FromHex(hex);
            }
            else if (rec.kind == "input")
                words >> rec.uPID >> rec.uStatusOrHandle >> rec.iFlags >> rec.cbProcessed;
            m_records.push_back(rec);
        }
        return m_records;
    }
    /** The n-th record of the kind for the context, once it came (60 s at most). */
    GcRecord Wait(const std::string &kind, uint32_t uContext, size_t iNth = 0)
    {
        for (int i = 0; i < 600; i++)
        {
            size_t n = 0;
            for (const GcRecord &rec : Records())
                if (rec.kind == kind && rec.uContext == uContext && n++ == iNth)
                    return rec;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "no " << kind << " record " << iNth << " for context " << uContext;
        return {};
    }
    uint32_t Started(uint32_t uContext)
    {
        GcRecord const rec = Wait("status", uContext);
        EXPECT_EQ(rec.uStatusOrHandle, ExecuteProcessStatus_Started);
        EXPECT_NE(rec.uPID, 0u);
        return rec.uPID;
    }
    /** Output requests until the empty block that follows the end; the bytes. */
    std::string Drain(uint32_t uContext, uint32_t uPID, uint32_t uHandle)
    {
        std::string all;
        for (size_t i = 0;; i++)
        {
            if (Output(uContext, uPID, uHandle) != 0)
                return "<output request refused>";
            GcRecord const rec = Wait("output", uContext, i);
            if (rec.kind.empty() || rec.data.empty())
                return all;
            all += rec.data;
        }
    }

    GuestMachineProcess m_machine{QUIL_GUEST_MACHINE_PROGRAM,
                                  {"--service", "QuilGuestPropSvc", "--service", "QuilSharedFolders", "--service",
                                   "QuilGuestControlSvc"}};
    std::vector<GcRecord> m_records;
    std::string m_hostOutput;   ///< everything the host verbs printed
};

TEST_F(QuilServiceControlMachine, OutputThenTheExitCode)
{
    auto pService = StartService();
    ASSERT_EQ(Exec(1, 0, 0, {"/bin/sh", "-c \"echo hi; echo err >&2; exit 3\""}), 0) << m_hostOutput;
    uint32_t const uPID = Started(1);
    EXPECT_EQ(Drain(2, uPID, 1), "hi\n");
    EXPECT_EQ(Drain(3, uPID, 2), "err\n");
    GcRecord const end = Wait("status", 1, 1);
    EXPECT_EQ(end.uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    EXPECT_EQ(end.iFlags, 3);
    EXPECT_EQ(pService->Stop(SIGTERM), 0);
}

/** A number of /proc/<pid>/<file>'s line that starts with the key (kB for VmRSS); 0 if none. */
uint64_t ProcFigure(pid_t pid, const char *pszFile, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + pszFile);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stoull(line.substr(key.size()));
    return 0;
}

// A child that writes more than the host reads is held back by its pipe, as it would be with
// any reader that is slow: the service keeps a bounded amount of its output, and once the
// host reads every byte comes, in order.
TEST_F(QuilServiceControlMachine, OutputTheHostDoesNotReadYetHoldsTheChildNotTheServicesMemory)
{
    auto pService = StartService();
    uint64_t const cKbBefore = ProcFigure(pService->Pid(), "status", "VmRSS:");
    ASSERT_EQ(Exec(1, 0, 0, {"/usr/bin/head", "-c 400000000 /dev/zero"}), 0) << m_hostOutput;
    uint32_t const uZeros = Started(1);
    // Blocked once what it wrote stops growing (the pipe and the service's buffer are full).
    uint64_t cbWritten = 0;
    for (int i = 0; i < 600; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t const cb = ProcFigure(pid_t(uZeros), "io", "wchar: ");
        if (cb > kcbQuilServicePipeBufMax && cb == cbWritten)
            break;
        cbWritten = cb;
    }
    EXPECT_LT(cbWritten, 400000000u) << "the child was never held back";
    EXPECT_LT(cbWritten, uint64_t{kcbQuilServicePipeBufMax} * 2 + 4 * 65536);
    uint64_t const cKbAfter = ProcFigure(pService->Pid(), "status", "VmRSS:");
    // The bound and a read's block, plus the thread and what the sanitizers keep around it: far
    // from the 400 MB the child tried to write.
    EXPECT_LT(cKbAfter, cKbBefore + 32 * 1024) << "before " << cKbBefore << " kB, after " << cKbAfter << " kB";
    kill(pid_t(uZeros), SIGKILL);

    // Three times the buffer's bound: every line arrives once the host reads.
    ASSERT_EQ(Exec(2, 0, 0, {"/usr/bin/seq", "1 600000"}), 0) << m_hostOutput;
    uint32_t const uSeq = Started(2);
    std::string expected;
    for (int i = 1; i <= 600000; i++)
        expected += std::to_string(i) + "\n";
    ASSERT_GT(expected.size(), 3u * kcbQuilServicePipeBufMax);
    std::string const got = Drain(3, uSeq, 1);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the output differs";
    GcRecord const end = Wait("status", 2, 1);
    EXPECT_EQ(end.uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    EXPECT_EQ(pService->Stop(SIGTERM), 0);
}

TEST_F(QuilServiceControlMachine, ToolboxCommandsRunThroughTheServicesOwnProgram)
{
    char szDir[] = "/tmp/gctl-ls-XXXXXX";
    ASSERT_TRUE(mkdtemp(szDir));
    std::string const folder = szDir;
    std::ofstream(folder + "/one.txt") << "one";
    std::ofstream(folder + "/two.txt") << "two two";
    RunResult const direct = guestprog::RunProgram(QUIL_SERVICE_PROGRAM,
                                                   {"--use-toolbox", "quil_ls", "--machinereadable", folder});
    ASSERT_EQ(direct.iExit, 0) << direct.err;
    ASSERT_NE(direct.out.find("one.txt"), std::string::npos) << direct.out;

    auto pService = StartService();
    ASSERT_EQ(Exec(1, 0, 0, {"quil_ls", "--machinereadable " + folder}), 0) << m_hostOutput;
    uint32_t const uPID = Started(1);
    EXPECT_EQ(Drain(2, uPID, 1), direct.out);
    GcRecord const end = Wait("status", 1, 1);
    EXPECT_EQ(end.uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    EXPECT_EQ(end.iFlags, 0);
    EXPECT_EQ(pService->Stop(SIGTERM), 0);
    unlink((folder + "/one.txt").c_str());
    unlink((folder + "/two.txt").c_str());
    rmdir(szDir);
}

TEST_F(QuilServiceControlMachine, SigtermWhileTheWorkerWaitsForASilentProcess)
{
    auto pService = StartService("-fvvv");
    ASSERT_EQ(Exec(1, 0, 0, {"/bin/sleep", "100"}), 0) << m_hostOutput;
    uint32_t const uPID = Started(1);
    ASSERT_EQ(Output(2, uPID, 1), 0);
    // The worker took the request and waits on the silent process's output.
    ASSERT_TRUE(WaitForOutput(*pService, "Control: Msg=102 (4 parms) retrieved")) << pService->Out();
    EXPECT_EQ(pService->Stop(SIGTERM), 0) << pService->Err();
    EXPECT_EQ(WaitForStatus(m_machine, 101), (std::vector<uint32_t>{100, 1, 101}));
    // The child went with the service: no process of that id, or one that is only waiting to be
    // reaped by whoever inherited it.
    std::string state = "gone";
    for (int i = 0; i < 600; i++)
    {
        std::ifstream stat("/proc/" + std::to_string(uPID) + "/stat");
        std::string text;
        if (!std::getline(stat, text))
        {
            state = "gone";
            break;
        }
        size_t const off = text.rfind(") ");
        state = off == std::string::npos ? "?" : text.substr(off + 2, 1);
        if (state == "Z")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(state == "gone" || state == "Z") << state;
}

TEST_F(QuilServiceControlMachine, NoPasswordInTheOutputTheLogOrTheMachinesRecords)
{
    static const char s_szPassword[] = "Pw-Machine-Sekrit-9931";
    auto pService = StartService("-fvvvv");
    ASSERT_EQ(Exec(1, 0, 0, {"/bin/true", "visible-argument"}, "quil-no-such-user", s_szPassword), 0)
        << m_hostOutput;
    GcRecord const rec = Wait("status", 1);
    EXPECT_EQ(rec.uStatusOrHandle, ExecuteProcessStatus_Error);   // nobody of that name logs on
    EXPECT_EQ(rec.uPID, 0u);
    EXPECT_EQ(pService->Stop(SIGTERM), 0);

    std::string captured = pService->Out() + pService->Err() + m_hostOutput;
    captured += m_machine.Host({"log"}).out;
    captured += m_machine.Host({"requests"}).out;
    captured += m_machine.Host({"gc-records"}).out;
    EXPECT_NE(captured.find("Thread of process \"/bin/true\""), std::string::npos) << "the capture saw nothing";
    EXPECT_EQ(captured.find(s_szPassword), std::string::npos);
}

} // namespace
