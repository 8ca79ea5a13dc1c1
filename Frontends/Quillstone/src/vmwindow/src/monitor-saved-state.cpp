// The monitor's saved-state calls for the 2D overlay, looked up once by name in QuilVMMSSM,
// which the console library beside the program loads and provides them to (the console library
// is loaded for that, and kept). The overlay's unit has a load routine with three arguments;
// the monitor calls four, so a small record per unit carries the overlay's routine and argument.
#include "monitor-saved-state.h"

#include <rt/err.h>
#include <rt/ldr.h>
#include <rt/path.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char *kConsoleLibrary = "QuilC.so";
/** Loaded by the console library; found by its name once that is loaded. */
constexpr const char *kSavedStateCalls = "libQuilVMMSSM.so";

using PFNPUTU32 = int (*)(void *, uint32_t);
using PFNPUTS32 = int (*)(void *, int32_t);
using PFNPUTU64 = int (*)(void *, uint64_t);
using PFNPUTBOOL = int (*)(void *, bool);
using PFNGETU32 = int (*)(void *, uint32_t *);
using PFNGETS32 = int (*)(void *, int32_t *);
using PFNGETU64 = int (*)(void *, uint64_t *);
using PFNGETBOOL = int (*)(void *, bool *);
using PFNLOADEXEC = int (*)(void *pvSSM, void *pvUser, uint32_t uVersion, uint32_t uPass);
using PFNREGISTER = int (*)(void *pVM, const char *pszName, uint32_t iInstance, uint32_t uVersion, size_t cbGuess,
                            PFNLOADEXEC pfnLoadExec, void *pvUser);

/** What a registered unit's load routine is forwarded to. */
struct UnitLoad
{
    QuilVHWASavedStateIf::PFNLOAD pfnLoad;
    void *pvUser;
};

int unitLoadExec(void *pvSSM, void *pvUser, uint32_t uVersion, uint32_t)
{
    auto *pLoad = static_cast<UnitLoad *>(pvUser);
    return pLoad->pfnLoad(pvSSM, pLoad->pvUser, uVersion);
}

class MonitorSavedState final : public QuilVHWASavedStateIf
{
public:
    int putU32(void *pvSSM, uint32_t u) override { return call<PFNPUTU32>(m_pfnPutU32, pvSSM, u); }
    int putS32(void *pvSSM, int32_t i) override { return call<PFNPUTS32>(m_pfnPutS32, pvSSM, i); }
    int putU64(void *pvSSM, uint64_t u) override { return call<PFNPUTU64>(m_pfnPutU64, pvSSM, u); }
    int putBool(void *pvSSM, bool f) override { return call<PFNPUTBOOL>(m_pfnPutBool, pvSSM, f); }
    int getU32(void *pvSSM, uint32_t *pu) override { return call<PFNGETU32>(m_pfnGetU32, pvSSM, pu); }
    int getS32(void *pvSSM, int32_t *pi) override { return call<PFNGETS32>(m_pfnGetS32, pvSSM, pi); }
    int getU64(void *pvSSM, uint64_t *pu) override { return call<PFNGETU64>(m_pfnGetU64, pvSSM, pu); }
    int getBool(void *pvSSM, bool *pf) override { return call<PFNGETBOOL>(m_pfnGetBool, pvSSM, pf); }
    int registerExternal(void *pvVM, const char *pszName, uint32_t iInstance, uint32_t uVersion, size_t cbGuess,
                         PFNLOAD pfnLoad, void *pvUser) override
    {
        resolve();
        if (!m_pfnRegister)
            return VERR_SYMBOL_NOT_FOUND;
        std::lock_guard<std::mutex> guard(m_lock);
        // The unit outlives a frame buffer only while its VM does: the records stay to the end.
        m_loads.push_back(std::make_unique<UnitLoad>(UnitLoad{pfnLoad, pvUser}));
        int const rc = reinterpret_cast<PFNREGISTER>(m_pfnRegister)(pvVM, pszName, iInstance, uVersion, cbGuess,
                                                                     unitLoadExec, m_loads.back().get());
        if (RT_FAILURE(rc))
            m_loads.pop_back();
        return rc;
    }

private:
    template <class Fn, class... Args> int call(void *&rpfn, Args... args)
    {
        resolve();
        return rpfn ? reinterpret_cast<Fn>(rpfn)(args...) : VERR_SYMBOL_NOT_FOUND;
    }
    void resolve()
    {
        std::call_once(m_once, [this] {
            char szDir[4096];
            if (RT_FAILURE(RTPathExecDir(szDir, sizeof(szDir))))
                return;
            std::string const path = std::string(szDir) + "/" + kConsoleLibrary;
            // Loaded already when a console runs in this process; both handles stay for the
            // process, so the calls provided stay valid.
            if (RT_FAILURE(RTLdrLoad(path.c_str(), &m_hConsole)))
            {
                m_hConsole = nullptr;
                return;
            }
            if (RT_FAILURE(RTLdrLoad(kSavedStateCalls, &m_hMod)))
            {
                m_hMod = nullptr;
                return;
            }
            RTLDRHANDLE const hMod = m_hMod;
            auto get = [hMod](const char *pszName, void *&rpfn) {
                if (RT_FAILURE(RTLdrGetSymbol(hMod, pszName, &rpfn)))
                    rpfn = nullptr;
            };
            get("QuilVMMSSMPutU32", m_pfnPutU32);
            get("QuilVMMSSMPutS32", m_pfnPutS32);
            get("QuilVMMSSMPutU64", m_pfnPutU64);
            get("QuilVMMSSMPutBool", m_pfnPutBool);
            get("QuilVMMSSMGetU32", m_pfnGetU32);
            get("QuilVMMSSMGetS32", m_pfnGetS32);
            get("QuilVMMSSMGetU64", m_pfnGetU64);
            get("QuilVMMSSMGetBool", m_pfnGetBool);
            get("QuilVMMSSMRegisterLoadUnit", m_pfnRegister);
        });
    }

    std::once_flag m_once;
    RTLDRHANDLE m_hConsole = nullptr; ///< kept, never closed: it provides the calls
    RTLDRHANDLE m_hMod = nullptr; ///< kept, never closed: the symbols below point into it
    void *m_pfnPutU32 = nullptr, *m_pfnPutS32 = nullptr, *m_pfnPutU64 = nullptr, *m_pfnPutBool = nullptr;
    void *m_pfnGetU32 = nullptr, *m_pfnGetS32 = nullptr, *m_pfnGetU64 = nullptr, *m_pfnGetBool = nullptr;
    void *m_pfnRegister = nullptr;
    std::mutex m_lock;
    std::vector<std::unique_ptr<UnitLoad>> m_loads;
};

} // namespace

QuilVHWASavedStateIf *monitorSavedState()
{
    static MonitorSavedState s_calls;
    return &s_calls;
}
