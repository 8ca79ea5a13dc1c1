// A service library loaded from beside the test program and driven through its function table,
// with helpers that record what the service reports back.
#pragma once

#include <hgsvc/svc-table.h>

#include <rt/err.h>
#include <rt/hardened-ldr.h>
#include <rt/ldr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline QUILHGCMSVCPARM svcTestU32(uint32_t u32)
{
    QUILHGCMSVCPARM Parm{};
    Parm.type = QUIL_HGCM_SVC_PARM_32BIT;
    Parm.u.uint32 = u32;
    return Parm;
}

inline QUILHGCMSVCPARM svcTestU64(uint64_t u64)
{
    QUILHGCMSVCPARM Parm{};
    Parm.type = QUIL_HGCM_SVC_PARM_64BIT;
    Parm.u.uint64 = u64;
    return Parm;
}

inline QUILHGCMSVCPARM svcTestPtr(const void *pv, uint32_t cb)
{
    QUILHGCMSVCPARM Parm{};
    Parm.type = QUIL_HGCM_SVC_PARM_PTR;
    Parm.u.pointer.size = cb;
    Parm.u.pointer.addr = const_cast<void *>(pv);
    return Parm;
}

/** A zero-terminated text as a pointer parameter (its size counts the terminator). */
inline QUILHGCMSVCPARM svcTestStr(const char *psz)
{
    return svcTestPtr(psz, static_cast<uint32_t>(std::strlen(psz) + 1));
}

class LoadedService
{
public:
    /** Loads the library and calls its entry with a host table of the given size and version. */
    explicit LoadedService(const char *pszLibrary, uint32_t cbTable = sizeof(QUILHGCMSVCFNTABLE),
                           uint32_t u32Version = QUIL_HGCM_SVC_VERSION)
    {
        m_Helpers.pfnCallComplete = callComplete;
        m_Helpers.pvInstance = this;
        m_Helpers.pfnDisconnectClient = disconnectClient;
        rcLoad = SUPR3HardenedLdrLoadAppPriv(pszLibrary, &m_hMod, 0, nullptr);
        void *pvEntry = nullptr;
        if (RT_SUCCESS(rcLoad))
            rcLoad = RTLdrGetSymbol(m_hMod, QUIL_HGCM_SVC_LOAD_NAME, &pvEntry);
        if (RT_SUCCESS(rcLoad))
        {
            Table.cbSize = cbTable;
            Table.u32Version = u32Version;
            Table.pHelpers = &m_Helpers;
            rcLoad = reinterpret_cast<PFNQUILHGCMSVCLOAD>(pvEntry)(&Table);
        }
    }
    ~LoadedService()
    {
        if (RT_SUCCESS(rcLoad) && Table.pfnUnload)
            Table.pfnUnload(Table.pvService);
        if (m_hMod != NIL_RTLDRHANDLE)
            RTLdrClose(m_hMod);
    }
    LoadedService(const LoadedService &) = delete;
    LoadedService &operator=(const LoadedService &) = delete;

    int connect(uint32_t idClient) { return Table.pfnConnect(Table.pvService, idClient, clientData(idClient)); }
    int disconnect(uint32_t idClient) { return Table.pfnDisconnect(Table.pvService, idClient, clientData(idClient)); }

    /**
     * A guest call; its status when the service completed it before returning, else
     * VINF_HGCM_ASYNC_EXECUTE (the call's slot is then kept for completed()).
     */
    int call(uint32_t idClient, uint32_t uFunction, std::vector<QUILHGCMSVCPARM> &aParms, uintptr_t uCall = 0)
    {
        uCall = uCall ? uCall : ++m_uNextCall;
        Table.pfnCall(Table.pvService, handleOf(uCall), idClient, clientData(idClient), uFunction,
                      static_cast<uint32_t>(aParms.size()), aParms.data());
        int rc = VINF_HGCM_ASYNC_EXECUTE;
        completed(uCall, &rc);
        return rc;
    }

    int host(uint32_t uFunction, std::vector<QUILHGCMSVCPARM> &aParms)
    {
        return Table.pfnHostCall(Table.pvService, uFunction, static_cast<uint32_t>(aParms.size()), aParms.data());
    }

    /** Whether the call with that number completed, and with what. */
    bool completed(uintptr_t uCall, int *prc)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = m_Completions.find(uCall);
        if (it == m_Completions.end())
            return false;
        *prc = it->second;
        return true;
    }

    void *clientData(uint32_t idClient)
    {
        if (!Table.cbClient)
            return nullptr;
        std::vector<uint8_t> &ab = m_ClientData[idClient];
        ab.resize(Table.cbClient);
        return ab.data();
    }

    uintptr_t lastCall() const { return m_uNextCall; }

    int rcLoad = VERR_WRONG_ORDER;
    QUILHGCMSVCFNTABLE Table{};

private:
    /** What a call handle points at: the call's number and where to record its completion. */
    struct CallSlot
    {
        LoadedService *pOwner;
        uintptr_t uCall;
    };

    QUILHGCMCALLHANDLE handleOf(uintptr_t uCall)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto &pSlot = m_Slots[uCall];
        if (!pSlot)
            pSlot = std::make_unique<CallSlot>(CallSlot{this, uCall});
        return reinterpret_cast<QUILHGCMCALLHANDLE>(pSlot.get());
    }
    static void callComplete(QUILHGCMCALLHANDLE hCall, int32_t rc)
    {
        auto *pSlot = reinterpret_cast<CallSlot *>(hCall);
        std::lock_guard<std::mutex> guard(pSlot->pOwner->m_Lock);
        pSlot->pOwner->m_Completions[pSlot->uCall] = rc;
    }
    static void disconnectClient(void *pvInstance, uint32_t idClient)
    {
        auto *pThis = static_cast<LoadedService *>(pvInstance);
        std::lock_guard<std::mutex> guard(pThis->m_Lock);
        pThis->aDropped.push_back(idClient);
    }

public:
    std::vector<uint32_t> aDropped;

private:
    QUILHGCMSVCHELPERS m_Helpers{};
    RTLDRHANDLE m_hMod = NIL_RTLDRHANDLE;
    std::mutex m_Lock;
    std::map<uintptr_t, std::unique_ptr<CallSlot>> m_Slots;
    std::map<uintptr_t, int> m_Completions;
    std::map<uint32_t, std::vector<uint8_t>> m_ClientData;
    uintptr_t m_uNextCall = 0;
};

/** A loaded service per test. */
class ServiceTest : public ::testing::Test
{
protected:
    void load(const char *pszLibrary)
    {
        m_pSvc = std::make_unique<LoadedService>(pszLibrary);
        ASSERT_EQ(VINF_SUCCESS, m_pSvc->rcLoad);
    }
    LoadedService &svc() { return *m_pSvc; }

    std::unique_ptr<LoadedService> m_pSvc;
};
