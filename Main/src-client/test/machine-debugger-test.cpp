// The machine debugger on a stand-in VM: switches queued before power-up and applied before
// the guest's first tick, the time rate's range, the facts without and with a VM, and the
// texts of its answers and refusals.
#include "power-fixture.h"

#include <client/machine-debugger.h>

#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vmm/dbgf.h>
#include <vmm/fakeguest.h>

#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace mdebugtest {

// The characters are copied into the returned std::string while the temporary Utf8Str still lives,
// so callers may keep the result or compare it after the Bstr is filled again.
std::string text(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}

/** An info handler that writes the number of 'x' pvUser points to, in pieces of at most 100. */
void writeXs(void *pvUser, const DBGFINFOHLP *pHlp, const char *)
{
    // The size is read through the pointer on every call rather than at registration, so whatever
    // pvUser points to must live as long as the handler can be called.
    size_t const cch = *static_cast<size_t *>(pvUser);
    if (cch > 4096)
    {
        // One long piece: the buffer must grow past what doubling gives.
        std::string const strLong(cch, 'x');
        // The text goes in as an argument of "%s", not as the format itself, so its length arrives
        // in a single formatted piece.
        pHlp->pfnPrintf(pHlp, "%s", strLong.c_str());
        return;
    }
    // A size of 300 gives pieces at offsets 0, 100 and 200; 250 would end with a piece of 50, and
    // 0 writes nothing. The precision of "%.*s" must be an int, hence the cast.
    for (size_t off = 0; off < cch; off += 100)
        pHlp->pfnPrintf(pHlp, "%.*s", int(std::min<size_t>(100, cch - off)), std::string(100, 'x').c_str());
}

// Tests call lockDebugger() first and powerUpAndBoot() where they need a VM. A failed ASSERT
// inside either helper only leaves that helper, so the tests check HasFatalFailure() after each
// call before they go on.
class DebuggerTest : public PowerTest
{
protected:
    /** Locks the console and fetches its debugger. */
    void lockDebugger()
    {
        lockConsole();
        // A failure here returns with m_pDebugger unusable, which is why no test may continue past
        // it.
        ASSERT_EQ(S_OK, m_pConsole->get_Debugger(m_pDebugger.asOutParam()));
        ASSERT_TRUE(m_pDebugger);
    }
    /** Powers up and waits until the fake guest has ticked once. */
    void powerUpAndBoot()
    {
        ASSERT_EQ(S_OK, powerUp());
        // The Running state alone does not show that the guest has executed anything, so the frame
        // counter is polled afterwards.
        ASSERT_TRUE(m_states.waitFor(MachineState_Running));
        FakeGuestInfo info;
        // The wait is bounded: at most 500 rounds of 10 ms, roughly five seconds, ending early at
        // the first frame counted.
        for (int i = 0; i < 500 && info.cFrames == 0; i++)
        {
            std::this_thread::sleep_for(10ms);
            ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
        }
        // Tells a guest that ticked from a loop that merely ran out of rounds.
        ASSERT_GT(info.cFrames, 0u);
    }
    // Looked up on each call instead of being stored, because a test may power down and up again
    // and must then not use the pointer of the earlier VM. Call it only while a VM exists.
    PVM vm() { return VMR3GetVM(ConsoleTestAccess::userVM(consoleObj())); }
    PUVM uvm() { return ConsoleTestAccess::userVM(consoleObj()); }
    FakeGuestInfo guest()
    {
        FakeGuestInfo info;
        // EXPECT rather than ASSERT, since googletest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
        return info;
    }
    // Takes a pointer to a member function, so that one helper serves every getter of this
    // signature and the tests can loop over them.
    BOOL flag(HRESULT (IMachineDebugger::*pfnGet)(BOOL *))
    {
        // 2 is neither TRUE nor FALSE, so a getter that returns S_OK without writing its output
        // fails whichever value the test expects.
        BOOL f = 2;
        EXPECT_EQ(S_OK, (m_pDebugger->*pfnGet)(&f));
        return f;
    }
    ULONG timeRate()
    {
        // 0 lies outside the accepted range of 2 to 20000, so an output left unwritten cannot pass
        // for a rate.
        ULONG uPct = 0;
        EXPECT_EQ(S_OK, m_pDebugger->get_VirtualTimeRate(&uPct));
        return uPct;
    }

    // Fetched once by lockDebugger() and used across power-downs and power-ups, so the same object
    // answers both without and with a VM.
    ComPtr<IMachineDebugger> m_pDebugger;
};

/** One call of the debugger with the result and error text it must give. */
struct Refusal
{
    const char *pszName;
    // The cases may capture the test's locals by reference, so a Refusal must not outlive the test
    // body that builds it.
    std::function<HRESULT(IMachineDebugger *)> fnCall;
    HRESULT hrc;
    // Only a prefix is compared, which lets a case leave out a varying end: "points to invalid
    // memory location (" stops before the value that follows. An empty string here would match
    // every text.
    std::string strText; ///< the start of the error text
};

// Makes the calls in the order given, on the calling thread, and goes on after a mismatch so that
// one run reports every failing case.
void expectRefusals(IMachineDebugger *pDebugger, const std::vector<Refusal> &aCases)
{
    for (Refusal const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // Error information is kept per thread. Without clearing it, a call that sets no text
        // could pass with the one left by the case before.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.hrc, c.fnCall(pDebugger));
        com::ErrorInfo info;
        info.initFromCurrentThread();
        std::string const strText = com::Utf8Str(info.getText()).c_str();
        // When the actual text is shorter than the expected one, substr() returns all of it and
        // the comparison fails, so a missing text is reported as well.
        EXPECT_EQ(c.strText, strText.substr(0, c.strText.size()));
    }
}

// A file that cannot be opened reads as an empty string, which fails the content checks of the
// tests using this.
std::string readFile(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace mdebugtest

using namespace mdebugtest;

// Goes through four stages on one debugger object: queue without a VM, boot and compare, switch
// while running, then boot again to see that nothing queued is left. Each stage relies on the
// state the one before it left.
TEST_F(DebuggerTest, SwitchesQueuedBeforePowerUpRunBeforeTheGuest)
{
    lockDebugger();
    ASSERT_FALSE(HasFatalFailure());
    // Without a VM the getters answer their defaults, whatever was queued.
    EXPECT_EQ(S_OK, m_pDebugger->put_PATMEnabled(FALSE));
    // Two different rates are written so that the 50 found at boot proves the second replaced the
    // first.
    EXPECT_EQ(S_OK, m_pDebugger->put_VirtualTimeRate(70));
    EXPECT_EQ(S_OK, m_pDebugger->put_VirtualTimeRate(50)); // the last write wins
    EXPECT_EQ(S_OK, m_pDebugger->put_RecompileSupervisor(TRUE));
    EXPECT_EQ(S_OK, m_pDebugger->put_LogEnabled(TRUE));
    // PATMEnabled, RecompileSupervisor and LogEnabled were written just above, so this also shows
    // that a queued value does not leak into the getters.
    for (auto pfnGet : {&IMachineDebugger::get_PATMEnabled, &IMachineDebugger::get_RecompileUser,
                        &IMachineDebugger::get_RecompileSupervisor, &IMachineDebugger::get_CSAMEnabled,
                        &IMachineDebugger::get_LogEnabled, &IMachineDebugger::get_HWVirtExEnabled,
                        &IMachineDebugger::get_HWVirtExNestedPagingEnabled, &IMachineDebugger::get_HWVirtExVPIDEnabled,
                        &IMachineDebugger::get_PAEEnabled})
        EXPECT_EQ(FALSE, flag(pfnGet));
    // Still 100 although 50 is waiting in the queue.
    EXPECT_EQ(100u, timeRate());

    powerUpAndBoot();
    ASSERT_FALSE(HasFatalFailure());
    FakeGuestInfo const info = guest();
    // The two AtBoot fields hold what the guest saw when it started. The getters below show only
    // the present state and could not reveal a switch applied too late.
    EXPECT_FALSE(info.fPatchManagerAtBoot);
    EXPECT_EQ(50u, info.uTimeRateAtBoot);
    EXPECT_EQ(FALSE, flag(&IMachineDebugger::get_PATMEnabled));
    EXPECT_EQ(50u, timeRate());
    EXPECT_EQ(TRUE, flag(&IMachineDebugger::get_RecompileSupervisor));
    EXPECT_EQ(FALSE, flag(&IMachineDebugger::get_RecompileUser));
    EXPECT_EQ(FALSE, flag(&IMachineDebugger::get_CSAMEnabled)); // no scanning of recompiled ring-0 code
    EXPECT_EQ(TRUE, flag(&IMachineDebugger::get_LogEnabled));

    // With the VM running the switches apply at once.
    EXPECT_EQ(S_OK, m_pDebugger->put_RecompileSupervisor(FALSE));
    // Nothing has written CSAMEnabled yet: its answer changes from FALSE to TRUE merely because
    // supervisor recompilation went off. The explicit put below therefore has a TRUE to turn off.
    EXPECT_EQ(TRUE, flag(&IMachineDebugger::get_CSAMEnabled));
    EXPECT_EQ(S_OK, m_pDebugger->put_CSAMEnabled(FALSE));
    EXPECT_EQ(FALSE, flag(&IMachineDebugger::get_CSAMEnabled));
    EXPECT_EQ(S_OK, m_pDebugger->put_RecompileUser(TRUE));
    EXPECT_EQ(TRUE, flag(&IMachineDebugger::get_RecompileUser));
    EXPECT_EQ(S_OK, m_pDebugger->put_PATMEnabled(TRUE));
    EXPECT_EQ(TRUE, flag(&IMachineDebugger::get_PATMEnabled));
    EXPECT_EQ(S_OK, m_pDebugger->put_LogEnabled(FALSE));
    EXPECT_EQ(FALSE, flag(&IMachineDebugger::get_LogEnabled));
    EXPECT_EQ(S_OK, m_pDebugger->put_LogEnabled(TRUE));
    EXPECT_EQ(TRUE, flag(&IMachineDebugger::get_LogEnabled));
    // 0x20 is bit 5 of CR4, the x86 PAE bit. The later 0x10 sets another bit and leaves bit 5
    // clear, so the getter must follow the guest's register and not a stored setting.
    ASSERT_EQ(VINF_SUCCESS, VMMTestSetGuestCR4(vm(), 0, 0x20));
    EXPECT_EQ(TRUE, flag(&IMachineDebugger::get_PAEEnabled));
    ASSERT_EQ(VINF_SUCCESS, VMMTestSetGuestCR4(vm(), 0, 0x10));
    EXPECT_EQ(FALSE, flag(&IMachineDebugger::get_PAEEnabled));
    LONG64 llVm = 0;
    EXPECT_EQ(S_OK, m_pDebugger->get_VM(&llVm));
    // The VM's address is handed out as a 64-bit integer, so it has meaning only within this
    // process and while this VM exists.
    EXPECT_EQ(reinterpret_cast<intptr_t>(vm()), llVm);

    // Applied once: the next power-up starts from the monitor's defaults.
    EXPECT_EQ(S_OK, powerDown());
    powerUpAndBoot();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(guest().fPatchManagerAtBoot);
    EXPECT_EQ(100u, guest().uTimeRateAtBoot);
    // Logging was switched on just before the power-down, so FALSE here shows that switches made
    // on a running VM are not carried over either.
    EXPECT_EQ(FALSE, flag(&IMachineDebugger::get_LogEnabled));
    EXPECT_EQ(S_OK, powerDown());
}

// Tries both ends of the range and the value just outside each, first without a VM and then with
// one.
TEST_F(DebuggerTest, TimeRateRange)
{
    lockDebugger();
    ASSERT_FALSE(HasFatalFailure());
    struct Case
    {
        ULONG uPct;
        HRESULT hrc;
    } const aCases[] = {{1, E_INVALIDARG}, {2, S_OK}, {20000, S_OK}, {20001, E_INVALIDARG}};
    // Refused before it is queued, and refused with a VM.
    for (bool const fRunning : {false, true})
    {
        // The VM is started only in the second round. The first round's last accepted write was
        // 20000, so this power-up happens with a rate queued.
        if (fRunning)
        {
            powerUpAndBoot();
            ASSERT_FALSE(HasFatalFailure());
        }
        for (Case const &c : aCases)
        {
            SCOPED_TRACE(testing::Message() << c.uPct << (fRunning ? " running" : " off"));
            EXPECT_EQ(c.hrc, m_pDebugger->put_VirtualTimeRate(c.uPct));
            if (FAILED(c.hrc))
            {
                // Compared in full, unlike the prefixes in expectRefusals().
                EXPECT_EQ("Argument aPct is invalid (must be between 2 and 20000)", lastErrorText());
            }
            else if (fRunning)
            {
                // Read back only while running, because without a VM the getter answers 100
                // whatever was accepted.
                EXPECT_EQ(c.uPct, timeRate());
            }
        }
    }
    EXPECT_EQ(S_OK, powerDown());
}

// No VM is started, so each E_NOTIMPL also shows that the call is refused as unimplemented and not
// for lack of a machine.
TEST_F(DebuggerTest, MembersNotServedByThisBuild)
{
    lockDebugger();
    ASSERT_FALSE(HasFatalFailure());
    // Valid outputs for the getters, so that a null check cannot be what refuses them. The lambdas
    // hold references to these, so they are declared before the table.
    BOOL f = FALSE;
    com::Bstr bstr;
    com::SafeArray<BYTE> aBytes;
    struct Case
    {
        // Serves both as the trace label and as part of the expected text: "SetRegister" gives
        // "Method MachineDebugger::SetRegister is not implemented".
        const char *pszMethod;
        std::function<HRESULT(IMachineDebugger *)> fnCall;
    } const aCases[] = {
        {"get_Singlestep", [&](IMachineDebugger *p) { return p->get_Singlestep(&f); }},
        {"put_Singlestep", [](IMachineDebugger *p) { return p->put_Singlestep(TRUE); }},
        {"get_LogFlags", [&](IMachineDebugger *p) { return p->get_LogFlags(bstr.asOutParam()); }},
        {"get_LogGroups", [&](IMachineDebugger *p) { return p->get_LogGroups(bstr.asOutParam()); }},
        {"get_LogDestinations", [&](IMachineDebugger *p) { return p->get_LogDestinations(bstr.asOutParam()); }},
        {"DumpHostProcessCore", [](IMachineDebugger *p) { return p->DumpHostProcessCore(com::Bstr("/tmp/x").raw(), nullptr); }},
        {"ModifyLogGroups", [](IMachineDebugger *p) { return p->ModifyLogGroups(com::Bstr("all").raw()); }},
        {"ModifyLogFlags", [](IMachineDebugger *p) { return p->ModifyLogFlags(com::Bstr("all").raw()); }},
        {"ModifyLogDestinations", [](IMachineDebugger *p) { return p->ModifyLogDestinations(com::Bstr("all").raw()); }},
        {"ReadPhysicalMemory", [&](IMachineDebugger *p) { return p->ReadPhysicalMemory(0, 16, aBytes.outParam()); }},
        {"WritePhysicalMemory", [](IMachineDebugger *p) { return p->WritePhysicalMemory(0, 0, nullptr); }},
        {"ReadVirtualMemory", [&](IMachineDebugger *p) { return p->ReadVirtualMemory(0, 0, 16, aBytes.outParam()); }},
        {"WriteVirtualMemory", [](IMachineDebugger *p) { return p->WriteVirtualMemory(0, 0, 0, nullptr); }},
        {"SetRegister", [](IMachineDebugger *p) { return p->SetRegister(0, com::Bstr("rax").raw(), com::Bstr("1").raw()); }},
        {"SetRegisters", [](IMachineDebugger *p) { return p->SetRegisters(0, nullptr, nullptr); }},
        {"DumpGuestStack", [&](IMachineDebugger *p) { return p->DumpGuestStack(0, bstr.asOutParam()); }},
    };
    std::vector<Refusal> aRefusals;
    for (Case const &c : aCases)
        aRefusals.push_back({c.pszMethod, c.fnCall, E_NOTIMPL,
                             std::string("Method MachineDebugger::") + c.pszMethod + " is not implemented"});
    // The single-step getter checks its output first.
    aRefusals.push_back({"get_Singlestep(null)", [](IMachineDebugger *p) { return p->get_Singlestep(nullptr); },
                         E_POINTER, "Output argument aEnabled points to invalid memory location ("});
    expectRefusals(m_pDebugger, aRefusals);
}

TEST_F(DebuggerTest, AnswersAndRefusalsWithoutAndWithAVM)
{
    lockDebugger();
    ASSERT_FALSE(HasFatalFailure());
    com::Bstr bstr;
    // Only a path so far. The refused gzip call must not create the file, because DumpGuestCore
    // will not write onto an existing one and the successful dump further down uses this same
    // name.
    std::filesystem::path const core = m_dir / "guest.core";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the dump is tried.
    std::ofstream(m_dir / "taken.core") << "keep";
    com::Bstr const bstrTaken((m_dir / "taken.core").c_str());

    // Argument checks come first; without a VM the members that need one say so.
    expectRefusals(m_pDebugger, {
        {"OSName null", [](IMachineDebugger *p) { return p->get_OSName(nullptr); }, E_INVALIDARG,
         "Argument a_pbstrName is NULL"},
        {"OSVersion null", [](IMachineDebugger *p) { return p->get_OSVersion(nullptr); }, E_INVALIDARG,
         "Argument a_pbstrVersion is NULL"},
        {"DetectOS null", [](IMachineDebugger *p) { return p->DetectOS(nullptr); }, E_INVALIDARG,
         "Argument a_pbstrName is NULL"},
        {"GetRegister null", [](IMachineDebugger *p) { return p->GetRegister(0, com::Bstr("rip").raw(), nullptr); },
         E_INVALIDARG, "Argument a_pbstrValue is NULL"},
        {"PATMEnabled null", [](IMachineDebugger *p) { return p->get_PATMEnabled(nullptr); }, E_POINTER,
         "Output argument aEnabled points to invalid memory location ("},
        {"VirtualTimeRate null", [](IMachineDebugger *p) { return p->get_VirtualTimeRate(nullptr); }, E_POINTER,
         "Output argument aPct points to invalid memory location ("},
        {"VM null", [](IMachineDebugger *p) { return p->get_VM(nullptr); }, E_POINTER,
         "Output argument aVm points to invalid memory location ("},
        {"Info empty", [&](IMachineDebugger *p) { return p->Info(com::Bstr("").raw(), nullptr, bstr.asOutParam()); },
         E_INVALIDARG, "Argument a_bstrName is empty or NULL"},
        {"DumpGuestCore empty", [](IMachineDebugger *p) { return p->DumpGuestCore(nullptr, nullptr); }, E_INVALIDARG,
         "Argument a_bstrFilename is empty or NULL"},
        {"DumpGuestCore compressed",
         [&](IMachineDebugger *p) { return p->DumpGuestCore(com::Bstr(core.c_str()).raw(), com::Bstr("gzip").raw()); },
         E_INVALIDARG, "The compression parameter must be empty"},
        {"GetStats off", [&](IMachineDebugger *p) { return p->GetStats(nullptr, FALSE, bstr.asOutParam()); },
         QUIL_E_INVALID_VM_STATE, "Machine is not running"},
        {"ResetStats off", [](IMachineDebugger *p) { return p->ResetStats(com::Bstr("*").raw()); },
         QUIL_E_INVALID_VM_STATE, "Machine is not running"},
        {"DumpStats off", [](IMachineDebugger *p) { return p->DumpStats(nullptr); }, QUIL_E_INVALID_VM_STATE,
         "Machine is not running"},
        {"Info off", [&](IMachineDebugger *p) { return p->Info(com::Bstr("cpuid").raw(), nullptr, bstr.asOutParam()); },
         E_ACCESSDENIED, "The virtual machine is not powered up"},
        {"VM off", [](IMachineDebugger *p) { LONG64 ll; return p->get_VM(&ll); }, E_ACCESSDENIED,
         "The virtual machine is not powered up"},
    });

    powerUpAndBoot();
    ASSERT_FALSE(HasFatalFailure());
    // Has to run before the guest's OS is reported below, since DetectOS and get_OSName are
    // refused only while it is unknown.
    expectRefusals(m_pDebugger, {
        {"Info unknown", [&](IMachineDebugger *p) { return p->Info(com::Bstr("nosuch").raw(), nullptr, bstr.asOutParam()); },
         QUIL_E_VM_ERROR, "DBGFR3Info failed with VERR_NOT_FOUND"},
        {"DetectOS unknown guest", [&](IMachineDebugger *p) { return p->DetectOS(bstr.asOutParam()); }, QUIL_E_VM_ERROR,
         "DBGFR3OSDetect failed with VINF_DBGF_OS_NOT_DETCTED"},
        {"OSName unknown guest", [&](IMachineDebugger *p) { return p->get_OSName(bstr.asOutParam()); },
         QUIL_E_VM_ERROR, "DBGFR3OSQueryNameAndVersion failed with VERR_DBGF_OS_NOT_DETCTED"},
        {"GetRegister CPU 99", [&](IMachineDebugger *p) { return p->GetRegister(99, com::Bstr("rip").raw(), bstr.asOutParam()); },
         E_FAIL, "Invalid CPU ID: 99"},
        {"GetRegister xyz", [&](IMachineDebugger *p) { return p->GetRegister(0, com::Bstr("xyz").raw(), bstr.asOutParam()); },
         E_FAIL, "Register 'xyz' was not found"},
        {"DumpGuestCore onto a file", [&](IMachineDebugger *p) { return p->DumpGuestCore(bstrTaken.raw(), nullptr); },
         E_FAIL, "DBGFR3CoreWrite failed with VERR_ALREADY_EXISTS"},
    });
    // The refusal must also have left the existing file's content alone.
    EXPECT_EQ("keep", readFile(m_dir / "taken.core"));

    // Info texts are returned whole, however the handler writes them.
    EXPECT_EQ(S_OK, m_pDebugger->Info(com::Bstr("cpuid").raw(), nullptr, bstr.asOutParam()));
    EXPECT_GT(text(bstr).size(), 256u);
    EXPECT_NE(std::string::npos, text(bstr).find("RAW Standard CPUIDs (1 CPUs)")) << text(bstr);
    // Static because the handler receives their addresses and stays registered after this block.
    // 300 takes the piecewise path of writeXs(); 102400 is above 4096 and takes the single long
    // one.
    static size_t s_c300 = 300, s_c100K = 100 * 1024;
    ASSERT_EQ(VINF_SUCCESS, DBGFR3InfoRegisterExternal(uvm(), "xs300", "300 x", writeXs, &s_c300));
    ASSERT_EQ(VINF_SUCCESS, DBGFR3InfoRegisterExternal(uvm(), "xs100k", "100 KiB of x", writeXs, &s_c100K));
    for (auto const &[pszName, cch] : {std::pair{"xs300", s_c300}, std::pair{"xs100k", s_c100K}})
    {
        EXPECT_EQ(S_OK, m_pDebugger->Info(com::Bstr(pszName).raw(), com::Bstr("").raw(), bstr.asOutParam()));
        // Comparing the whole string catches a character lost or repeated where two pieces meet,
        // as well as a cut end.
        EXPECT_EQ(std::string(cch, 'x'), text(bstr)) << pszName;
    }

    // Registers as text; every CPU's named registers in two arrays of one length.
    EXPECT_EQ(S_OK, m_pDebugger->GetRegister(0, com::Bstr("rip").raw(), bstr.asOutParam()));
    // With cs below this is the x86 reset address, f000:fff0. The text is padded to the register's
    // width: 16 hex digits for 64 bits, 4 for 16.
    EXPECT_EQ("0x000000000000fff0", text(bstr));
    EXPECT_EQ(S_OK, m_pDebugger->GetRegister(0, com::Bstr("cs").raw(), bstr.asOutParam()));
    EXPECT_EQ("0xf000", text(bstr));
    com::SafeArray<BSTR> aNames, aValues;
    EXPECT_EQ(S_OK, m_pDebugger->GetRegisters(0, aNames.outParam(), aValues.outParam()));
    // Fatal, because the first elements are read below.
    ASSERT_GT(aNames.size(), 0u);
    EXPECT_EQ(aNames.size(), aValues.size());
    EXPECT_EQ("cpu0.rax", text(aNames[0]));
    EXPECT_EQ("0x0000000000000000", text(aValues[0]));

    // The guest's OS once it named it.
    ASSERT_EQ(VINF_SUCCESS, DBGFR3OSSetGuestReport(uvm(), "Linux", "6.1.0"));
    EXPECT_EQ(S_OK, m_pDebugger->DetectOS(bstr.asOutParam()));
    EXPECT_EQ("Linux", text(bstr));
    EXPECT_EQ(S_OK, m_pDebugger->get_OSName(bstr.asOutParam()));
    EXPECT_EQ("Linux", text(bstr));
    EXPECT_EQ(S_OK, m_pDebugger->get_OSVersion(bstr.asOutParam()));
    EXPECT_EQ("6.1.0", text(bstr));

    // A new core file.
    EXPECT_EQ(S_OK, m_pDebugger->DumpGuestCore(com::Bstr(core.c_str()).raw(), com::Bstr("").raw()));
    // Position 0 means the file begins with this header; a missing or empty file gives npos and
    // fails.
    EXPECT_EQ(0u, readFile(core).find("QUILCORE 1\n"));

    // Statistics: an NMI counted, shown with and without descriptions, reset, dumped to the log.
    EXPECT_EQ(S_OK, m_pDebugger->InjectNMI());
    EXPECT_EQ(S_OK, m_pDebugger->GetStats(com::Bstr("/VMM/NMIs").raw(), FALSE, bstr.asOutParam()));
    EXPECT_EQ("<Statistics>\n<Counter c=\"1\" unit=\"count\" name=\"/VMM/NMIs\"/>\n</Statistics>\n", text(bstr));
    EXPECT_EQ(S_OK, m_pDebugger->GetStats(com::Bstr("/VMM/NMIs").raw(), TRUE, bstr.asOutParam()));
    EXPECT_NE(std::string::npos, text(bstr).find(" desc=\"Non-maskable interrupts injected.\"")) << text(bstr);
    EXPECT_EQ(S_OK, m_pDebugger->ResetStats(com::Bstr("/VMM/NMIs").raw()));
    EXPECT_EQ(S_OK, m_pDebugger->GetStats(com::Bstr("/VMM/NMIs").raw(), FALSE, bstr.asOutParam()));
    EXPECT_NE(std::string::npos, text(bstr).find("c=\"0\"")) << text(bstr);
    EXPECT_EQ(S_OK, m_pDebugger->DumpStats(com::Bstr("/VMM/*").raw()));
    EXPECT_NE(std::string::npos, releaseLog().find("name=\"/VMM/StateChanges\"/>"));
    EXPECT_EQ(S_OK, powerDown());
}
