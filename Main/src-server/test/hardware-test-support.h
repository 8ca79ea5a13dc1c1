// What the hardware object tests share: a stand-in parent machine and machine functions that
// record the modification flags and answer the state and storage limits a test chooses.
#pragma once

#include <server/hardware/machine-link.h>

#include "event-test-support.h"

#include <glue/com-ptr.h>

#include <gtest/gtest.h>

#include <atomic>

namespace hwtest {

// The hardware objects only keep and compare their parent's address; no test calls into it.
inline char g_abMachine[2];
inline Machine *const g_pMachine = reinterpret_cast<Machine *>(&g_abMachine[0]);
inline Machine *const g_pSessionMachine = reinterpret_cast<Machine *>(&g_abMachine[1]);

inline std::atomic<uint32_t> g_fModified{0};
inline std::atomic<MachineState> g_enmState{MachineState_PoweredOff};
inline std::atomic<bool> g_fStateChangeWaiting{false};
inline std::atomic<HRESULT> g_hrcAudioDriver{S_OK};

/** Installs the recording machine functions and resets what they answer. */
class HardwareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hardware::MachineLink link;
        link.pfnSetModified = [](Machine *, uint32_t f) { g_fModified |= f; };
        link.pfnQueryState = [](Machine *, MachineState *penm) -> HRESULT {
            if (g_fStateChangeWaiting)
                return E_ACCESSDENIED;
            *penm = g_enmState;
            return S_OK;
        };
        link.pfnDefaultAudioDriver = [](Machine *, AudioDriverType *penm) -> HRESULT {
            *penm = AudioDriverType_DirectSound;
            return g_hrcAudioDriver;
        };
        link.pfnMaxInstancesOfStorageBus = [](Machine *, StorageBus enmBus, ULONG *pc) -> HRESULT {
            *pc = enmBus == StorageBus_IDE || enmBus == StorageBus_Floppy ? 1 : 8;
            return S_OK;
        };
        link.pfnMaxDevicesPerPort = [](Machine *, StorageBus enmBus, ULONG *pc) -> HRESULT {
            *pc = enmBus == StorageBus_IDE || enmBus == StorageBus_Floppy ? 2 : 1;
            return S_OK;
        };
        // Every time: the machine tests in this binary install the machine's own functions.
        hardware::setMachineLink(link);
        g_fModified = 0;
        g_enmState = MachineState_PoweredOff;
        g_fStateChangeWaiting = false;
        g_hrcAudioDriver = S_OK;
        lastErrorText();
    }
};

template <class T>
ComObjPtr<T> create()
{
    ComObjPtr<T> p;
    EXPECT_EQ(p.createObject(), S_OK);
    return p;
}

} // namespace hwtest
