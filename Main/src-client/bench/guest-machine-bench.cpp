// The guest machine as a VM's guest: a guest property set through the console and read in the
// guest with the control tool, beside the same through a guest machine on its own minimal host
// (its host verb sets, the tool reads); and CopyToGuest of 100 MB through the guest machine's
// real guest service (beside bench-quilc's copy into the scripted fake guest).
#include "bench-support.h"

#include "guest-machine-run.h"

#include <client/guest.h>
#include <client/vm-users.h>

#include <vmm/fakeguest.h>

#include <rt/sha256.h>

#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using benchsupport::BenchConsole;
namespace fs = std::filesystem;

constexpr size_t kcbMachineCopy = 100u << 20;

guestprog::RunResult quilControl(const std::string &socket, const std::vector<std::string> &args)
{
    std::vector<std::string> all{"-nologo"};
    all.insert(all.end(), args.begin(), args.end());
    return guestprog::RunProgram(QUIL_QUILCONTROL_PROGRAM, all, {"QUIL_GUEST_MACHINE=" + socket});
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
    /** The guest's programs run as this user with the password "bench" (a PAM service of ours). */
    void allowLogon()
    {
        user = getpwuid(getuid())->pw_name;
        fs::path const pam = bench.dir / "pam";
        fs::create_directories(pam);
        std::ofstream(pam / "quillstone") << "auth required " << QUIL_PAM_QUILTEST_MODULE
                                          << " table=" << (bench.dir / "users").string() << "\n"
                                          << "account required " << QUIL_PAM_QUILTEST_MODULE << "\n";
        std::string const salted = "NaClbench";
        uint8_t abHash[RTSHA256_HASH_SIZE];
        RTSha256(salted.data(), salted.size(), abHash);
        char szHex[RTSHA256_DIGEST_LEN + 1];
        RTSha256ToString(abHash, szHex, sizeof(szHex));
        std::ofstream(bench.dir / "users") << user << " NaCl " << szHex << "\n";
        ::setenv("QUIL_PROC_PAM_CONFDIR", pam.c_str(), 1);
    }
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
    {
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); i++)
            chunk[i] = char(i * 131);
        std::ofstream out(source, std::ios::binary);
        for (size_t cb = 0; cb < kcbMachineCopy; cb += chunk.size())
            out.write(chunk.data(), std::streamsize(chunk.size()));
    }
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

} // namespace
