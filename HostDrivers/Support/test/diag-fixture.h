// The fixture of the self-check module tests: the library's session of a simulated process on
// a kernel whose clock runs on its own, service modules loaded and called as the diagnostic
// programs do.
#pragma once

#include "supdrv-fixture.h"

#include <sup/SUPR3.h>

#include <rt/err.h>

#include <string>
#include <vector>

class SupDiag : public SupDrv
{
protected:
    /** The modules sleep and measure time: the kernel's clock runs on its own. */
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        return cfg;
    }
    void SetUp() override
    {
        SupDrv::SetUp();
        SUPR3SetClientProcess(m_pProc.get());
        ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    }
    void TearDown() override
    {
        for (void *pv : m_apvModules)
            EXPECT_EQ(SUPR3FreeModule(pv), VINF_SUCCESS);
        SUPR3Term(false);
        SUPR3SetClientProcess(nullptr);
        SupDrv::TearDown();
    }
    void Load(const char *pszFile, const char *pszModule, const char *pszHandler)
    {
        void *pv = nullptr;
        ASSERT_EQ(SUPR3LoadServiceModule(pszFile, pszModule, pszHandler, &pv), VINF_SUCCESS);
        m_apvModules.push_back(pv);
    }
    /** Calls the service with a message buffer of cbMsg bytes; the text, or "rc=<status>". */
    static std::string Call(const char *pszService, uint32_t uOp, uint64_t u64Arg, uint32_t cbMsg = 256)
    {
        std::vector<uint8_t> req(sizeof(SUPREQPACKETHDR) + cbMsg, 0xEE);
        auto *pHdr = reinterpret_cast<SUPREQPACKETHDR *>(req.data());
        pHdr->u32Magic = SUPR0SERVICEREQHDR_MAGIC;
        pHdr->cbReq = uint32_t(req.size());
        int rc = SUPR3CallR0Service(pszService, strlen(pszService), uOp, u64Arg, pHdr);
        if (rc != VINF_SUCCESS)
            return "rc=" + std::to_string(rc);
        const char *psz = reinterpret_cast<const char *>(pHdr + 1);
        return std::string(psz, strnlen(psz, cbMsg));
    }

    std::vector<void *> m_apvModules;
};
