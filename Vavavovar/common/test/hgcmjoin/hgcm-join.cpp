// The join's host side: the console's host-guest communication with a completion port of its
// own, each guest request waited for until it completes.
#include "hgcm-join.h"

#include <hgcm/hgcm.h>
#include <vmm/pdmvmmdev.h>

#include <rt/err.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace hgcmjoin {

struct HgcmJoinHost::Impl
{
    /** The port and its owner: the completion finds the one through the other. */
    struct PortIf
    {
        PDMIHGCMPORT Port;
        Impl *pOwner;
    } If{{completed}, this};
    int rcInit = VERR_WRONG_ORDER;
    std::mutex lock;
    std::condition_variable done;
    std::map<PDMHGCMCOMMAND *, int> results;

    static void completed(PDMIHGCMPORT *pInterface, int32_t rc, PDMHGCMCOMMAND *pCmd)
    {
        Impl *pThis = reinterpret_cast<PortIf *>(pInterface)->pOwner;
        std::lock_guard<std::mutex> guard(pThis->lock);
        pThis->results[pCmd] = rc;
        pThis->done.notify_all();
    }

    /** Hands one request over and waits for its completion on the port. */
    template <typename Fn>
    int Run(Fn &&fnSubmit)
    {
        // A command is only a token to the host: a fresh address per request.
        auto pbToken = std::make_unique<uint8_t>();
        auto *pCmd = reinterpret_cast<PDMHGCMCOMMAND *>(pbToken.get());
        int rc = fnSubmit(&If.Port, pCmd);
        if (rc != VINF_HGCM_ASYNC_EXECUTE)
            return rc;
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [&] { return results.count(pCmd) != 0; });
        rc = results[pCmd];
        results.erase(pCmd);
        return rc;
    }
};

HgcmJoinHost::HgcmJoinHost() : m_pImpl(std::make_unique<Impl>())
{
    m_pImpl->rcInit = HGCMHostInit();
}

HgcmJoinHost::~HgcmJoinHost()
{
    if (RT_SUCCESS(m_pImpl->rcInit))
        HGCMHostShutdown();
}

int HgcmJoinHost::InitStatus() const
{
    return m_pImpl->rcInit;
}

int HgcmJoinHost::Load(const char *pszService)
{
    return HGCMHostLoad(pszService, pszService);
}

int HgcmJoinHost::Connect(const char *pszService, uint32_t *pidClient)
{
    return m_pImpl->Run([&](PDMIHGCMPORT *pPort, PDMHGCMCOMMAND *pCmd) {
        return HGCMGuestConnect(pPort, pCmd, pszService, pidClient);
    });
}

int HgcmJoinHost::Disconnect(uint32_t idClient)
{
    return m_pImpl->Run([&](PDMIHGCMPORT *pPort, PDMHGCMCOMMAND *pCmd) {
        return HGCMGuestDisconnect(pPort, pCmd, idClient);
    });
}

int HgcmJoinHost::Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    return m_pImpl->Run([&](PDMIHGCMPORT *pPort, PDMHGCMCOMMAND *pCmd) {
        return HGCMGuestCall(pPort, pCmd, idClient, uFunction, cParms, paParms);
    });
}

int HgcmJoinHost::HostCall(const char *pszService, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    return HGCMHostCall(pszService, uFunction, cParms, paParms);
}

} // namespace hgcmjoin
