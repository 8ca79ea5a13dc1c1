// The guest machine as a VM's guest: a guest property set through the console and read in the
// guest with the control tool, beside the same through a guest machine on its own minimal host
// (its host verb sets, the tool reads); and CopyToGuest of 100 MB through the guest machine's
// real guest service, beside bench-quilc's copy into the scripted fake guest and the same copy
// through a guest machine on its own minimal host (its guest-control verbs in place of the API).
#include "bench-logon.h"
#include "bench-support.h"

#include "guest-machine-run.h"

#include <client/guest.h>
#include <client/vm-users.h>

#include <vmm/fakeguest.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <guestdev/machine-protocol.h>

#include <hgsvc/guest-control-svc.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using benchsupport::BenchConsole;
using benchsupport::benchAllowLogon;
namespace fs = std::filesystem;

/** The copies' size; 4 MiB in the smoke run, where the sanitized build copies at about 1 MB/s. */
size_t const kcbMachineCopy = quilBenchSmoke() ? 4u << 20 : 100u << 20;

guestprog::RunResult quilControl(const std::string &socket, const std::vector<std::string> &args)
{
    std::vector<std::string> all{"-nologo"};
    all.insert(all.end(), args.begin(), args.end());
    return guestprog::RunProgram(QUIL_QUILCONTROL_PROGRAM, all, {"QUIL_GUEST_MACHINE=" + socket});
}

/** A file of the copy's size; without zero bytes, which the minimal host's text verbs cannot
 *  carry. */
void benchCopySource(const fs::path &path)
{
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); i++)
        chunk[i] = char((i * 131) | 1);
    std::ofstream out(path, std::ios::binary);
    for (size_t cb = 0; cb < kcbMachineCopy; cb += chunk.size())
        out.write(chunk.data(), std::streamsize(chunk.size()));
}

/** A running VM whose guest is the guest machine (with its guest service when asked). */
struct MachineBench
{
    BenchConsole bench;
    std::string socket, user;
    ComPtr<IGuest> pGuest;
    bool fReady = false;

    explicit MachineBench(bool fGuestService)
    {
        fs::create_directories(bench.dir / "gm");
        chmod((bench.dir / "gm").c_str(), 0700);
        socket = (bench.dir / "gm" / "machine").string();
        if (fGuestService)
            allowLogon();
        IConsole *pConsole = bench.pConsole;
        ComPtr<IProgress> pProgress;
        if (FAILED(pConsole->PowerUp(pProgress.asOutParam())))
            return;
        pProgress->WaitForCompletion(-1);
        SafeVMPointer ptrVM(bench.pConsole);
        FakeGuestScript script;
        if (!ptrVM.isOk() || RT_FAILURE(FakeGuestGetScript(ptrVM.vm(), &script)))
            return;
        script.uAdditionsLevel = 0;
        script.kind = "machine";
        script.machineProgram = QUIL_GUEST_MACHINE_PROGRAM;
        script.machineSocket = socket;
        script.machineStart = fGuestService ? std::string(QUIL_SERVICE_PROGRAM) + " -f --disable-timesync" : "none";
        FakeGuestSetScript(ptrVM.vm(), script);
        pConsole->get_Guest(pGuest.asOutParam());
        for (int i = 0; i < 2000 && !fReady; i++)
        {
            fReady = fs::exists(socket);
            if (fReady && fGuestService)
            {
                ULONG uPid = 0;
                ComPtr<IProgress> pExec;
                com::SafeArray<BSTR> args;
                fReady = SUCCEEDED(pGuest->ExecuteProcess(com::Bstr("/bin/true").raw(), 0, args.array(), nullptr,
                                                          com::Bstr(user.c_str()).raw(), com::Bstr("bench").raw(),
                                                          5000, &uPid, pExec.asOutParam()));
                if (fReady)
                    pExec->WaitForCompletion(-1);
            }
            if (!fReady)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~MachineBench()
    {
        ComPtr<IProgress> pProgress;
        IConsole *pConsole = bench.pConsole;
        if (SUCCEEDED(pConsole->PowerDown(pProgress.asOutParam())))
            pProgress->WaitForCompletion(-1);
        pGuest.setNull();
        ::unsetenv("QUIL_PROC_PAM_CONFDIR");
    }
    void allowLogon() { user = benchAllowLogon(bench.dir); }
};

void BM_GuestMachinePropertyFromTheAPIReadInTheGuest(benchmark::State &state)
{
    MachineBench machine(false);
    if (!machine.fReady)
    {
        state.SkipWithError("the guest machine did not come up");
        return;
    }
    uint64_t i = 0;
    for (auto _ : state)
    {
        std::string const value = "v" + std::to_string(i++);
        machine.bench.pConsole->setGuestProperty(com::Bstr("/Bench/P").raw(), com::Bstr(value.c_str()).raw(),
                                                 com::Bstr("").raw());
        if (quilControl(machine.socket, {"guestproperty", "get", "/Bench/P"}).out != "Value: " + value + "\n")
        {
            state.SkipWithError("the guest read another value");
            return;
        }
    }
}
BENCHMARK(BM_GuestMachinePropertyFromTheAPIReadInTheGuest)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MinimalHostPropertyFromItsVerbReadInTheGuest(benchmark::State &state)
{
    guestprog::GuestMachineProcess machine(QUIL_GUEST_MACHINE_PROGRAM);
    if (!machine.Up())
    {
        state.SkipWithError("the guest machine did not come up");
        return;
    }
    uint64_t i = 0;
    for (auto _ : state)
    {
        std::string const value = "v" + std::to_string(i++);
        machine.Host({"prop-set", "/Bench/P", value});
        if (quilControl(machine.Socket(), {"guestproperty", "get", "/Bench/P"}).out != "Value: " + value + "\n")
        {
            state.SkipWithError("the guest read another value");
            return;
        }
    }
}
BENCHMARK(BM_MinimalHostPropertyFromItsVerbReadInTheGuest)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GuestMachineCopyToGuest100MB(benchmark::State &state)
{
    MachineBench machine(true);
    if (!machine.fReady)
    {
        state.SkipWithError("the guest machine's service did not come up");
        return;
    }
    fs::path const source = machine.bench.dir / "source";
    benchCopySource(source);
    for (auto _ : state)
    {
        ComPtr<IProgress> pProgress;
        LONG lResult = E_FAIL;
        if (SUCCEEDED(machine.pGuest->CopyToGuest(com::Bstr(source.c_str()).raw(), com::Bstr("copy").raw(),
                                                  com::Bstr(machine.user.c_str()).raw(), com::Bstr("bench").raw(), 0,
                                                  pProgress.asOutParam())))
        {
            pProgress->WaitForCompletion(-1);
            pProgress->get_ResultCode(&lResult);
        }
        if (FAILED(lResult) || fs::file_size(machine.bench.dir / "gm" / "copy") != kcbMachineCopy)
        {
            state.SkipWithError("CopyToGuest failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbMachineCopy));
}
BENCHMARK(BM_GuestMachineCopyToGuest100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

/** The host verbs of a guest machine on its minimal host, over one connection of ours. */
class MinimalHostVerbs
{
public:
    explicit MinimalHostVerbs(const std::string &socket)
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~MinimalHostVerbs()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    /** The verb's words: its exit code and text (exit -1 when the machine did not answer). */
    int Verb(const std::vector<std::string> &words, std::string *pText = nullptr)
    {
        namespace gm = guestdev::machine;
        std::vector<uint8_t> payload;
        for (const std::string &word : words)
            payload.insert(payload.end(), word.c_str(), word.c_str() + word.size() + 1);
        std::vector<uint8_t> const frame = gm::BuildFrame(gm::kOpHost, ++m_id, payload);
        gm::Frame reply;
        if (m_fd < 0 || !gm::SendAll(m_fd, frame.data(), frame.size()) || !gm::ReceiveFrame(m_fd, &reply))
            return -1;
        gm::Reader r(reply.payload.data(), reply.payload.size());
        uint32_t uExit = 0;
        std::vector<uint8_t> text;
        if (!r.U32(&uExit) || !r.Blob(&text))
            return -1;
        if (pText)
            pText->assign(text.begin(), text.end());
        return int(uExit);
    }
    /** Waits for the record of the kind and context ("status", "input"); its words after the
     *  context, or none after 30 s. */
    std::vector<uint32_t> Await(const std::string &kind, uint32_t uContext)
    {
        for (int i = 0; i < 300000; i++)
        {
            std::string text;
            if (Verb({"gc-records"}, &text) != 0)
                return {};
            m_records += text;
            std::istringstream lines(m_records);
            std::string rest;
            bool fFound = false;
            std::vector<uint32_t> words;
            for (std::string line; std::getline(lines, line);)
            {
                std::istringstream in(line);
                std::string k;
                uint32_t uCtx = 0;
                in >> k >> uCtx;
                if (!fFound && k == kind && uCtx == uContext)
                {
                    fFound = true;
                    for (int32_t v; in >> v;)
                        words.push_back(uint32_t(v));
                }
                else
                    rest += line + "\n";
            }
            m_records = rest;
            if (fFound)
                return words;
            if (i > 1000)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return {};
    }

private:
    int m_fd = -1;
    uint32_t m_id = 0;
    std::string m_records;
};

void BM_MinimalHostCopyToGuest100MB(benchmark::State &state)
{
    char szDir[] = "/tmp/quil-minimal-copy-XXXXXX";
    if (!mkdtemp(szDir))
    {
        state.SkipWithError("no folder");
        return;
    }
    struct Folder
    {
        fs::path dir;
        ~Folder() { fs::remove_all(dir); }
    } const scratch{szDir};
    std::string const user = benchAllowLogon(scratch.dir);
    guestprog::GuestMachineProcess machine(QUIL_GUEST_MACHINE_PROGRAM,
                                           {"--service", "QuilGuestControlSvc", "--start",
                                            std::string(QUIL_SERVICE_PROGRAM) + " -f --disable-timesync --disable-vminfo"});
    MinimalHostVerbs verbs(machine.HostSocket());
    fs::path const source = scratch.dir / "source";
    benchCopySource(source);
    std::string const target = (scratch.dir / "copy").string();
    std::vector<char> chunk(65536);
    uint32_t uContext = 0;
    for (auto _ : state)
    {
        // The guest's tool started as the console's copy starts it, fed block by block, each
        // block after the guest took the one before.
        // The host refuses the start until the guest service listens: tried again for a minute.
        uint32_t uStart = 0;
        std::vector<uint32_t> started;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (started.empty() && std::chrono::steady_clock::now() < deadline)
        {
            uStart = ++uContext;
            // Its time limit leaves room for the sanitized build, which copies at a tenth of the speed.
            if (verbs.Verb({"gc-exec", std::to_string(uStart), "0", "600000", "quil_cat", "--output=" + target, user,
                            "bench"})
                != 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            started = verbs.Await("status", uStart);
            if (!started.empty() && started[1] != QUIL_GC_PROC_STATUS_STARTED)
                started.clear();
        }
        if (started.empty())
        {
            state.SkipWithError("the guest's tool did not start");
            return;
        }
        uint32_t const uPid = started[0];
        std::ifstream in(source, std::ios::binary);
        for (size_t cbLeft = kcbMachineCopy; cbLeft;)
        {
            size_t const cb = std::min(cbLeft, chunk.size());
            in.read(chunk.data(), std::streamsize(cb));
            cbLeft -= cb;
            uint32_t const uInput = ++uContext;
            uint32_t const fFlags = cbLeft ? 0 : QUIL_GC_INPUT_FLAG_END_OF_FILE;
            std::vector<uint32_t> answer;
            if (verbs.Verb({"gc-input", std::to_string(uInput), std::to_string(uPid), std::to_string(fFlags),
                            std::string(chunk.data(), cb)})
                    == 0)
                answer = verbs.Await("input", uInput);
            if (answer.size() < 4 || answer[1] != QUIL_GC_INPUT_STATUS_WRITTEN || answer[3] != cb)
            {
                state.SkipWithError("the guest did not take a block");
                return;
            }
        }
        // The tool writes a file without a name and gives it the target's once its input ended:
        // the copy is there once the tool ended, and only if it ended well.
        std::vector<uint32_t> const ended = verbs.Await("status", uStart);
        if (ended.size() < 3 || ended[1] != QUIL_GC_PROC_STATUS_TERMINATED_NORMALLY || ended[2] != 0)
        {
            state.SkipWithError("the guest's tool did not end well");
            return;
        }
        std::error_code ec;
        if (fs::file_size(target, ec) != kcbMachineCopy || ec)
        {
            state.SkipWithError(("the copy is short or missing: " + ec.message()).c_str());
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbMachineCopy));
    ::unsetenv("QUIL_PROC_PAM_CONFDIR");
}
BENCHMARK(BM_MinimalHostCopyToGuest100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
