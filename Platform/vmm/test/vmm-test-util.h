// A VM built for a test: records state changes (with the thread they ran on) and errors.
#pragma once

#include <vmm/cfgm.h>
#include <vmm/vm.h>
#include <vmm/vmreq.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/string.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct StateChange
{
    VMSTATE enmNew;
    VMSTATE enmOld;
    bool fOnEmt;                 ///< the callback ran on one of the VM's emulation threads
    std::thread::id thread;

    bool operator==(const StateChange &o) const
    {
        return enmNew == o.enmNew && enmOld == o.enmOld && fOnEmt == o.fOnEmt;
    }
};

class TestVM
{
public:
    /** Called on EMT 0 inside VMR3Create after the recorder is registered. */
    std::function<int(PUVM, PVM)> construct;
    std::mutex lock;
    std::vector<StateChange> changes;
    std::vector<std::string> errors;
    PUVM pUVMRetained = nullptr;
    PVM pVM = nullptr;

    int create(uint32_t cCpus, const MonitorUserMethods *pMethods = nullptr)
    {
        return VMR3Create(cCpus, pMethods, atError, this, constructor, this, &pVM);
    }

    ~TestVM()
    {
        if (pVM)
        {
            VMR3PowerOff(pVM);
            VMR3Destroy(pVM);
        }
        if (pUVMRetained)
            VMR3ReleaseUVM(pUVMRetained);
    }

    std::vector<StateChange> takeChanges()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(changes, {});
    }

private:
    static int constructor(PUVM pUVM, PVM pVM, void *pvUser)
    {
        auto *pThis = static_cast<TestVM *>(pvUser);
        // Like the console: keep a counted user-mode handle of our own.
        VMR3RetainUVM(pUVM);
        pThis->pUVMRetained = pUVM;
        VMR3AtStateRegister(pVM, atState, pThis);
        return pThis->construct ? pThis->construct(pUVM, pVM) : VINF_SUCCESS;
    }

    static void atState(PVM pVM, VMSTATE enmNew, VMSTATE enmOld, void *pvUser)
    {
        auto *pThis = static_cast<TestVM *>(pvUser);
        std::lock_guard<std::mutex> guard(pThis->lock);
        pThis->changes.push_back({enmNew, enmOld, VMR3GetVMCPUId(pVM) != UINT32_MAX, std::this_thread::get_id()});
    }

    static void atError(PUVM, void *pvUser, int rc, const char *, unsigned, const char *, const char *pszFormat, va_list va)
    {
        auto *pThis = static_cast<TestVM *>(pvUser);
        char *psz = nullptr;
        RTStrAPrintfV(&psz, pszFormat, va);
        std::lock_guard<std::mutex> guard(pThis->lock);
        pThis->errors.push_back(std::string(psz ? psz : "") + " " + std::to_string(rc));
        RTStrFree(psz);
    }
};
