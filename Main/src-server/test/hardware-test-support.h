// What the hardware object tests share: a stand-in parent machine and machine functions that
// record the modification flags and answer the state and storage limits a test chooses.
#pragma once

#include <server/hardware/machine-link.h>

#include "event-test-support.h"

#include <glue/com-ptr.h>

#include <gtest/gtest.h>

#include <main/quillstone-base.h>

#include <glue/result-codes.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace hwtest {

// The hardware objects only keep and compare their parent's address; no test calls into it.
inline char g_abMachine[2];
inline Machine *const g_pMachine = reinterpret_cast<Machine *>(&g_abMachine[0]);
inline Machine *const g_pSessionMachine = reinterpret_cast<Machine *>(&g_abMachine[1]);

inline std::atomic<uint32_t> g_fModified{0};
inline std::atomic<MachineState> g_enmState{MachineState_PoweredOff};
inline std::atomic<bool> g_fStateChangeWaiting{false};
inline std::atomic<HRESULT> g_hrcAudioDriver{S_OK};
/** What the state dependency answers: S_OK, or a refusal with the machine's text. */
inline std::atomic<HRESULT> g_hrcDependency{S_OK};
/** The kind of the last dependency asked for, and how many are held now. */
inline std::atomic<hardware::StateDependency> g_enmLastDependency{hardware::StateDependency::AnyState};
inline std::atomic<int> g_cDependencies{0};
inline std::atomic<int> g_cDependencyCalls{0};
inline std::atomic<hardware::UnguardedWrite> g_enmUnguarded{hardware::UnguardedWrite::Backup};
inline BandwidthControl *g_pBandwidthControl = nullptr;
/** The remote display library the extension pack "TestPack" names; "Missing" names none that exists. */
inline std::string g_strQrdeModule;
/** What a change hook answers. */
inline std::atomic<HRESULT> g_hrcHook{S_OK};

/** The change hooks called, one line each ("storage", "bwgroup", "serial" ...). */
inline std::mutex g_hookMutex;
inline std::vector<std::string> g_aHooks;

inline HRESULT recordHook(std::string str)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_aHooks.push_back(std::move(str));
    return g_hrcHook;
}

inline std::vector<std::string> takeHooks()
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return std::exchange(g_aHooks, {});
}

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
        link.pfnAddStateDependency = [](Machine *, hardware::StateDependency enmKind) -> HRESULT {
            g_enmLastDependency = enmKind;
            ++g_cDependencyCalls;
            if (FAILED(g_hrcDependency))
                return QuillstoneBase::setErrorInternal(g_hrcDependency, com::Guid(comIIDOf<IMachine>()),
                                                        "SessionMachine",
                                                        "The machine is not mutable (state is Saved)", false, false);
            ++g_cDependencies;
            return S_OK;
        };
        link.pfnReleaseStateDependency = [](Machine *) { --g_cDependencies; };
        link.pfnUnguardedWrite = [](Machine *, MachineState *penm) {
            *penm = MachineState_PoweredOff;
            return g_enmUnguarded.load();
        };
        link.pfnBandwidthControl = [](Machine *) { return g_pBandwidthControl; };
        link.pfnCheckQrdeExtPack = [](Machine *, const com::Utf8Str &strName) -> HRESULT {
            if (strName == "TestPack" || strName == "Missing")
                return S_OK;
            return QuillstoneBase::setErrorInternal(
                QUIL_E_OBJECT_NOT_FOUND, com::Guid(comIIDOf<IExtPackManager>()), "ExtPackManager",
                com::Utf8StrFmt("No extension pack by the name '%s' was found", strName.c_str()), false, false);
        };
        link.pfnQrdeLibraryPathForExtPack = [](Machine *, const com::Utf8Str &strName,
                                               com::Utf8Str *pstrPath) -> HRESULT {
            *pstrPath = strName == "TestPack" ? g_strQrdeModule.c_str() : "/nonexistent/QuilQRDP.so";
            return S_OK;
        };
        link.pfnOnStorageControllerChange = [](Machine *) { return recordHook("storage"); };
        link.pfnOnBandwidthGroupChange = [](Machine *, IBandwidthGroup *) { return recordHook("bwgroup"); };
        link.pfnOnNetworkAdapterChange = [](Machine *, INetworkAdapter *, BOOL f) {
            return recordHook(f ? "adapter:1" : "adapter:0");
        };
        link.pfnOnSerialPortChange = [](Machine *, ISerialPort *) { return recordHook("serial"); };
        link.pfnOnParallelPortChange = [](Machine *, IParallelPort *) { return recordHook("parallel"); };
        link.pfnOnQRDEServerChange = [](Machine *, BOOL f) { return recordHook(f ? "qrde:1" : "qrde:0"); };
        link.pfnOnNATRedirectRuleChange = [](Machine *, ULONG ulSlot, BOOL fRemove, const char *pszName, NATProtocol,
                                             const char *, LONG lHostPort, const char *, LONG lGuestPort) {
            return recordHook("nat:" + std::to_string(ulSlot) + (fRemove ? ":remove:" : ":add:") + pszName + ":"
                              + std::to_string(lHostPort) + ":" + std::to_string(lGuestPort));
        };
        // Every time: the machine tests in this binary install the machine's own functions.
        hardware::setMachineLink(link);
        g_fModified = 0;
        g_enmState = MachineState_PoweredOff;
        g_fStateChangeWaiting = false;
        g_hrcAudioDriver = S_OK;
        g_hrcDependency = S_OK;
        g_cDependencyCalls = 0;
        g_enmUnguarded = hardware::UnguardedWrite::Backup;
        g_pBandwidthControl = nullptr;
        g_hrcHook = S_OK;
        takeHooks();
        lastErrorText();
    }

    void TearDown() override
    {
        EXPECT_EQ(g_cDependencies, 0) << "every state dependency taken is released";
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
