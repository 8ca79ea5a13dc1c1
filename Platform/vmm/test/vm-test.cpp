// The VM handle, its state machine and where its callbacks run.
#include "vmm-test-util.h"

#include <atomic>
#include <set>

namespace {

constexpr bool kEmt = true;
constexpr bool kCaller = false;

TEST(VmmVm, StateSequencesRunTheirCallbacksOnTheNamedThreads)
{
    TestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.create(2));
    EXPECT_EQ(VMSTATE_CREATED, VMR3GetState(vm.pVM));
    EXPECT_EQ((std::vector<StateChange>{{VMSTATE_CREATED, VMSTATE_CREATING, kEmt, {}}}), vm.takeChanges());

    struct Step
    {
        const char *name;
        int (*pfn)(PVM);
        int rc;
        std::vector<StateChange> changes;
    };
    const Step steps[] = {
        {"resume before power-on", VMR3Resume, VERR_VM_INVALID_VM_STATE, {}},
        {"power on", VMR3PowerOn, VINF_SUCCESS,
         {{VMSTATE_POWERING_ON, VMSTATE_CREATED, kEmt, {}}, {VMSTATE_RUNNING, VMSTATE_POWERING_ON, kEmt, {}}}},
        {"power on twice", VMR3PowerOn, VERR_VM_INVALID_VM_STATE, {}},
        {"destroy while running", VMR3Destroy, VERR_VM_INVALID_VM_STATE, {}},
        {"reset while running", VMR3Reset, VINF_SUCCESS,
         {{VMSTATE_RESETTING, VMSTATE_RUNNING, kEmt, {}}, {VMSTATE_RUNNING, VMSTATE_RESETTING, kEmt, {}}}},
        {"suspend", VMR3Suspend, VINF_SUCCESS,
         {{VMSTATE_SUSPENDING, VMSTATE_RUNNING, kEmt, {}}, {VMSTATE_SUSPENDED, VMSTATE_SUSPENDING, kEmt, {}}}},
        {"suspend twice", VMR3Suspend, VERR_VM_INVALID_VM_STATE, {}},
        {"reset while suspended", VMR3Reset, VINF_SUCCESS,
         {{VMSTATE_RESETTING, VMSTATE_SUSPENDED, kEmt, {}}, {VMSTATE_SUSPENDED, VMSTATE_RESETTING, kEmt, {}}}},
        {"resume", VMR3Resume, VINF_SUCCESS,
         {{VMSTATE_RESUMING, VMSTATE_SUSPENDED, kEmt, {}}, {VMSTATE_RUNNING, VMSTATE_RESUMING, kEmt, {}}}},
        {"power off", VMR3PowerOff, VINF_SUCCESS,
         {{VMSTATE_POWERING_OFF, VMSTATE_RUNNING, kCaller, {}}, {VMSTATE_OFF, VMSTATE_POWERING_OFF, kCaller, {}}}},
        {"power off twice", VMR3PowerOff, VERR_VM_INVALID_VM_STATE, {}},
        {"resume when off", VMR3Resume, VERR_VM_INVALID_VM_STATE, {}},
    };
    for (const auto &step : steps)
    {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.rc, step.pfn(vm.pVM));
        auto changes = vm.takeChanges();
        EXPECT_EQ(step.changes, changes);
        for (const auto &change : changes)
        {
            if (!change.fOnEmt)
            {
                EXPECT_EQ(std::this_thread::get_id(), change.thread);
            }
        }
    }

    PUVM pUVM = VMR3GetUVM(vm.pVM);
    EXPECT_EQ(vm.pVM, VMR3GetVM(pUVM));
    EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(vm.pVM));
    vm.pVM = nullptr;
    auto changes = vm.takeChanges();
    EXPECT_EQ((std::vector<StateChange>{{VMSTATE_DESTROYING, VMSTATE_OFF, kCaller, {}},
                                        {VMSTATE_TERMINATED, VMSTATE_DESTROYING, kCaller, {}}}),
              changes);
    // The console's own reference keeps the user-mode handle answering after the destroy.
    EXPECT_EQ(nullptr, VMR3GetVM(pUVM));
    EXPECT_EQ(VMSTATE_TERMINATED, VMR3GetStateU(pUVM));
    EXPECT_EQ(2u, VMR3RetainUVM(pUVM));
    EXPECT_EQ(1u, VMR3ReleaseUVM(pUVM));
}

TEST(VmmVm, PowerOffAndDestroyStraightFromCreated)
{
    TestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    vm.takeChanges();
    EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(vm.pVM));
    vm.pVM = nullptr;
    EXPECT_EQ((std::vector<StateChange>{{VMSTATE_DESTROYING, VMSTATE_CREATED, kCaller, {}},
                                        {VMSTATE_TERMINATED, VMSTATE_DESTROYING, kCaller, {}}}),
              vm.takeChanges());

    TestVM vm2;
    ASSERT_EQ(VINF_SUCCESS, vm2.create(1));
    vm2.takeChanges();
    EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(vm2.pVM));
    EXPECT_EQ((std::vector<StateChange>{{VMSTATE_POWERING_OFF, VMSTATE_CREATED, kCaller, {}},
                                        {VMSTATE_OFF, VMSTATE_POWERING_OFF, kCaller, {}}}),
              vm2.takeChanges());
}

struct MethodsRecord
{
    MonitorUserMethods methods;
    std::mutex lock;
    std::multiset<VMCPUID> inits, terms;
};

TEST(VmmVm, UserMethodThreadCallbacksRunOnEveryEmt)
{
    static MethodsRecord s_rec;
    s_rec.methods = {MONITORUSERMETHODS_MAGIC, MONITORUSERMETHODS_VERSION, nullptr,
                     [](const MonitorUserMethods *, PUVM pUVM, PUVMCPU) {
                         std::lock_guard<std::mutex> guard(s_rec.lock);
                         s_rec.inits.insert(VMR3GetVMCPUId(VMR3GetVM(pUVM)));
                     },
                     [](const MonitorUserMethods *, PUVM pUVM, PUVMCPU) {
                         std::lock_guard<std::mutex> guard(s_rec.lock);
                         s_rec.terms.insert(VMR3GetVMCPUId(VMR3GetVM(pUVM)));
                     },
                     nullptr, nullptr, MONITORUSERMETHODS_MAGIC};
    {
        TestVM vm;
        ASSERT_EQ(VINF_SUCCESS, vm.create(3, &s_rec.methods));
    }
    EXPECT_EQ((std::multiset<VMCPUID>{0, 1, 2}), s_rec.inits);
    EXPECT_EQ((std::multiset<VMCPUID>{0, 1, 2}), s_rec.terms);

    // A record with a wrong magic or version is refused before anything starts.
    struct { uint32_t offset; uint32_t value; } const bad[] = {{0, 0x18830704}, {4, 0x00010000}};
    for (const auto &b : bad)
    {
        MonitorUserMethods methods = s_rec.methods;
        reinterpret_cast<uint32_t *>(&methods)[b.offset / 4] = b.value;
        TestVM vm;
        EXPECT_EQ(VERR_INVALID_PARAMETER, vm.create(1, &methods));
        EXPECT_EQ(nullptr, vm.pVM);
    }
    MonitorUserMethods endBad = s_rec.methods;
    endBad.u32EndMagic = 0;
    TestVM vm;
    EXPECT_EQ(VERR_INVALID_PARAMETER, vm.create(1, &endBad));
}

TEST(VmmVm, FailedCreateKeepsTheUserHandleUntilItsLastRelease)
{
    TestVM vm;
    std::atomic<VMCPUID> idConstructor{UINT32_MAX};
    vm.construct = [&](PUVM, PVM pVM) {
        idConstructor = VMR3GetVMCPUId(pVM);
        VMSetError(pVM, VERR_CFGM_VALUE_NOT_FOUND, __FILE__, __LINE__, __func__, "first %s", "problem");
        VMSetError(pVM, VERR_NOT_SUPPORTED, __FILE__, __LINE__, __func__, "second");
        return VERR_NOT_SUPPORTED;
    };
    EXPECT_EQ(VERR_NOT_SUPPORTED, vm.create(2));
    EXPECT_EQ(nullptr, vm.pVM);
    EXPECT_EQ(0u, idConstructor.load());
    EXPECT_EQ((std::vector<std::string>{"first problem -2103", "second -37"}), vm.errors);
    ASSERT_NE(nullptr, vm.pUVMRetained);
    EXPECT_EQ(nullptr, VMR3GetVM(vm.pUVMRetained));
    EXPECT_EQ(VMSTATE_TERMINATED, VMR3GetStateU(vm.pUVMRetained));
    EXPECT_EQ(0u, VMR3ReleaseUVM(vm.pUVMRetained));
    vm.pUVMRetained = nullptr;

    // Without an error of its own, the creator still hears why.
    TestVM quiet;
    quiet.construct = [](PUVM, PVM) { return VERR_CFGM_NOT_STRING; };
    EXPECT_EQ(VERR_CFGM_NOT_STRING, quiet.create(1));
    ASSERT_EQ(1u, quiet.errors.size());
    EXPECT_NE(std::string::npos, quiet.errors[0].find("VM creation failed"));
}

TEST(VmmVm, ErrorsAndRuntimeErrorsReachTheirCallbacks)
{
    struct Seen { uint32_t fFlags; std::string id, text; VMSTATE state; };
    static std::vector<Seen> s_seen;
    s_seen.clear();
    TestVM vm;
    vm.construct = [](PUVM, PVM pVM) {
        return VMR3AtRuntimeErrorRegister(pVM, [](PVM pVM2, void *, uint32_t fFlags, const char *pszId,
                                                  const char *pszFormat, va_list va) {
            char *psz = nullptr;
            RTStrAPrintfV(&psz, pszFormat, va);
            s_seen.push_back({fFlags, pszId, psz, VMR3GetState(pVM2)});
            RTStrFree(psz);
        }, nullptr);
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));

    EXPECT_EQ(VINF_SUCCESS, VMSetRuntimeError(vm.pVM, 0, "HostAudioNotResponding", "n=%d", 1));
    EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(vm.pVM));
    EXPECT_EQ(VINF_SUCCESS, VMSetRuntimeError(vm.pVM, VMSETRTERR_FLAGS_FATAL, "DrvVD_DISKFULL", "full"));
    EXPECT_EQ(VMSTATE_FATAL_ERROR, VMR3GetState(vm.pVM));
    ASSERT_EQ(2u, s_seen.size());
    EXPECT_EQ("HostAudioNotResponding", s_seen[0].id);
    EXPECT_EQ("n=1", s_seen[0].text);
    EXPECT_EQ(VMSETRTERR_FLAGS_FATAL, s_seen[1].fFlags);
    EXPECT_EQ(VMSTATE_FATAL_ERROR, s_seen[1].state);
    vm.takeChanges();

    // Fault tolerance is not simulated: the power-on fails and says so as a VM error.
    vm.errors.clear();
    EXPECT_EQ(VERR_NOT_SUPPORTED, FTMR3PowerOn(vm.pVM, true, 0, nullptr, 0, nullptr));
    EXPECT_EQ(1u, vm.errors.size());

    // A deregistered error callback hears nothing more; a second deregistration fails.
    PUVM pUVM = VMR3GetUVM(vm.pVM);
    static int s_cExtra = 0;
    PFNVMATERROR pfn = [](PUVM, void *, int, const char *, unsigned, const char *, const char *, va_list) { s_cExtra++; };
    EXPECT_EQ(VINF_SUCCESS, VMR3AtErrorRegister(pUVM, pfn, &s_cExtra));
    EXPECT_EQ(VERR_NOT_SUPPORTED, FTMR3PowerOn(vm.pVM, false, 0, nullptr, 0, nullptr));
    EXPECT_EQ(VINF_SUCCESS, VMR3AtErrorDeregister(pUVM, pfn, &s_cExtra));
    EXPECT_EQ(VERR_NOT_FOUND, VMR3AtErrorDeregister(pUVM, pfn, &s_cExtra));
    VMSetError(vm.pVM, VERR_GENERAL_FAILURE, __FILE__, __LINE__, __func__, "later");
    EXPECT_EQ(1, s_cExtra);
    EXPECT_EQ(3u, vm.errors.size());
}

TEST(VmmVm, HandleAndCpuCallsRejectBadArguments)
{
    EXPECT_EQ(UINT32_MAX, VMR3RetainUVM(nullptr));
    EXPECT_EQ(UINT32_MAX, VMR3ReleaseUVM(nullptr));
    EXPECT_EQ(VERR_INVALID_VM_HANDLE, VMR3PowerOn(nullptr));
    PVM pVM = nullptr;
    EXPECT_EQ(VERR_TOO_MANY_CPUS, VMR3Create(0, nullptr, nullptr, nullptr, nullptr, nullptr, &pVM));

    TestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.create(2));
    uint32_t idCore = 9, idPackage = 9;
    EXPECT_EQ(VINF_SUCCESS, VMR3GetCpuCoreAndPackageIdFromCpuId(vm.pVM, 1, &idCore, &idPackage));
    EXPECT_EQ(0u, idCore);
    EXPECT_EQ(1u, idPackage);
    EXPECT_EQ(VERR_INVALID_CPU_ID, VMR3GetCpuCoreAndPackageIdFromCpuId(vm.pVM, 2, &idCore, &idPackage));
    EXPECT_EQ(VERR_INVALID_CPU_ID, VMR3HotPlugCpu(vm.pVM, 2));
    EXPECT_EQ(VINF_SUCCESS, VMR3HotUnplugCpu(vm.pVM, 1));
    EXPECT_EQ(VINF_SUCCESS, VMR3HotPlugCpu(vm.pVM, 1));
    EXPECT_EQ(VERR_INVALID_PARAMETER, VMR3SetCpuExecutionCap(vm.pVM, 0));
    EXPECT_EQ(VERR_INVALID_PARAMETER, VMR3SetCpuExecutionCap(vm.pVM, 101));
    EXPECT_EQ(VINF_SUCCESS, VMR3SetCpuExecutionCap(vm.pVM, 50));
    EXPECT_STREQ("RUNNING", VMR3GetStateName(VMSTATE_RUNNING));
    EXPECT_STREQ("TERMINATED", VMR3GetStateName(VMSTATE_TERMINATED));
}

} // namespace
