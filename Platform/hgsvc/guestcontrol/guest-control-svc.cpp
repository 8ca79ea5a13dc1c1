// "QuilGuestControlSvc": the host's requests become messages for the oldest connected guest
// client, which waits for them (peek), fetches their parameters and answers; the answers reach
// the host's extension as fixed records. A message a peek announced and the guest did not fetch
// before its next peek is dropped. Every entry runs on the service's own thread.
#include <hgsvc/guest-control-svc.h>
#include <hgsvc/svc-helpers.h>

#include <rt/err.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

/** One parameter of a queued message: a value or a private copy of the host's buffer. */
struct GcParm
{
    uint32_t type = QUIL_HGCM_SVC_PARM_32BIT;
    uint32_t u32 = 0;
    std::vector<uint8_t> data;
    bool fNull = false;             ///< a pointer parameter without an address
};

struct GcMessage
{
    uint32_t uMsg = 0;
    std::vector<GcParm> parms;
};

struct GcClient
{
    uint32_t id = 0;
    std::deque<GcMessage> queue;
    QUILHGCMCALLHANDLE hWait = nullptr;     ///< a parked peek
    QUILHGCMSVCPARM *paWaitParms = nullptr;
    /** A peek told the guest about the front message: the next wait call of the message's
     *  shape fetches it, and another peek passes over it (the message is dropped). */
    bool fAnnounced = false;
    std::set<uint32_t> contexts;            ///< contexts queued for or handed to this client
};

/** The start message's texts that tests may see: command, arguments, user (no password). */
std::string gcDescribe(const GcMessage &msg)
{
    auto text = [](const GcParm &p) {
        return p.data.empty() ? std::string() : std::string(reinterpret_cast<const char *>(p.data.data()));
    };
    char sz[96];
    std::snprintf(sz, sizeof(sz), "msg=%u parms=%zu", msg.uMsg, msg.parms.size());
    std::string line = sz;
    if (msg.uMsg == QUIL_GC_MSG_EXEC_START && msg.parms.size() == 11)
    {
        std::snprintf(sz, sizeof(sz), " ctx=%u flags=%#x argc=%u envc=%u cbenv=%u timeout=%#x", msg.parms[0].u32,
                      msg.parms[2].u32, msg.parms[3].u32, msg.parms[5].u32, msg.parms[6].u32, msg.parms[10].u32);
        line += sz;
        line += " cmd=\"" + text(msg.parms[1]) + "\" args=\"" + text(msg.parms[4]) + "\" user=\"" + text(msg.parms[8])
              + "\"";
    }
    else
        for (const GcParm &p : msg.parms)
            if (p.type == QUIL_HGCM_SVC_PARM_32BIT)
                line.append(1, ' ').append(std::to_string(p.u32));
            else
                line.append(" <").append(std::to_string(p.data.size())).append(" bytes>");
    return line;
}

class GuestControlService final : public hgsvc::Service
{
public:
    using hgsvc::Service::Service;

    int connect(uint32_t idClient, void *) override
    {
        GcClient client;
        client.id = idClient;
        m_clients.push_back(std::move(client));
        return VINF_SUCCESS;
    }

    int disconnect(uint32_t idClient, void *) override
    {
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it)
            if (it->id == idClient)
            {
                // A parked wait ends, and whoever waits for an answer learns that none will come.
                if (it->hWait)
                    complete(it->hWait, VERR_INTERRUPTED);
                std::set<uint32_t> const contexts = std::move(it->contexts);
                m_clients.erase(it);
                for (uint32_t idContext : contexts)
                {
                    GuestCtrlCbDisconnected rec{{GUESTCTRLCB_DISCONNECTED_MAGIC, idContext}};
                    toExtension(QUIL_GC_GUEST_FN_DISCONNECTED, &rec, sizeof(rec));
                }
                break;
            }
        return VINF_SUCCESS;
    }

    int call(QUILHGCMCALLHANDLE hCall, uint32_t idClient, void *, uint32_t uFunction, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override
    {
        GcClient *pClient = clientOf(idClient);
        if (!pClient)
            return VERR_NOT_FOUND;
        switch (uFunction)
        {
            case QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG:
            {
                // The peek and the fetch of a message of two values look alike: after a peek
                // the fetch of the message announced is what comes.
                bool const fPeekShape = cParms == 2 && paParms[0].type == QUIL_HGCM_SVC_PARM_32BIT
                                     && paParms[1].type == QUIL_HGCM_SVC_PARM_32BIT;
                bool const fFetchAnnounced = pClient->fAnnounced && !pClient->queue.empty()
                                          && cParms == pClient->queue.front().parms.size();
                if (fPeekShape && !fFetchAnnounced)
                {
                    if (pClient->fAnnounced && !pClient->queue.empty())
                        pClient->queue.pop_front();   // the guest did not fetch it (unknown, or refused)
                    pClient->fAnnounced = false;
                    return peek(*pClient, hCall, paParms);
                }
                return fetch(*pClient, cParms, paParms);
            }
            case QUIL_GC_GUEST_FN_CANCEL_WAITS:
                if (pClient->hWait)
                    complete(std::exchange(pClient->hWait, nullptr), VERR_INTERRUPTED);
                pClient->paWaitParms = nullptr;
                return VINF_SUCCESS;
            case QUIL_GC_GUEST_FN_EXEC_OUTPUT:
            case QUIL_GC_GUEST_FN_EXEC_STATUS:
            case QUIL_GC_GUEST_FN_EXEC_IN_STATUS:
                return answer(uFunction, cParms, paParms);
            default:
                return VERR_NOT_SUPPORTED;
        }
    }

    int hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) override
    {
        if (uFunction == QUIL_GC_HOST_FN_TEST_LAST_REQUEST)
            return describeLast(cParms, paParms);
        if (uFunction == QUIL_GC_HOST_FN_EXEC_WITHDRAW_INPUT)
            return withdrawInput(cParms, paParms);
        bool const fRaw = uFunction == QUIL_GC_HOST_FN_TEST_QUEUE_RAW;
        uint32_t const cExpected = uFunction == QUIL_GC_HOST_FN_EXEC_CMD         ? 11
                                 : uFunction == QUIL_GC_HOST_FN_EXEC_SET_INPUT   ? 5
                                 : uFunction == QUIL_GC_HOST_FN_EXEC_GET_OUTPUT  ? 4
                                 : fRaw && cParms                                ? cParms
                                                                                 : 0;
        if (!cExpected)
            return fRaw ? VERR_INVALID_PARAMETER : VERR_NOT_SUPPORTED;
        if (cParms != cExpected || !paParms || paParms[0].type != QUIL_HGCM_SVC_PARM_32BIT)
            return VERR_INVALID_PARAMETER;
        if (m_clients.empty())
            return VERR_NOT_FOUND;
        GcMessage msg;
        msg.uMsg = fRaw ? paParms[0].u.uint32 : uFunction;   // host function numbers double as message numbers
        for (uint32_t i = fRaw ? 1 : 0; i < cParms; i++)
        {
            GcParm p;
            p.type = paParms[i].type;
            if (p.type == QUIL_HGCM_SVC_PARM_32BIT)
                p.u32 = paParms[i].u.uint32;
            else if (p.type == QUIL_HGCM_SVC_PARM_PTR)
            {
                auto const *pb = static_cast<const uint8_t *>(paParms[i].u.pointer.addr);
                p.fNull = !pb;
                if (pb)
                    p.data.assign(pb, pb + paParms[i].u.pointer.size);
            }
            else
                return VERR_INVALID_PARAMETER;
            msg.parms.push_back(std::move(p));
        }
        m_lastRequest = gcDescribe(msg);
        GcClient &client = m_clients.front();
        if (!msg.parms.empty() && msg.parms[0].type == QUIL_HGCM_SVC_PARM_32BIT)
            client.contexts.insert(msg.parms[0].u32);
        client.queue.push_back(std::move(msg));
        if (client.hWait)
        {
            QUILHGCMSVCPARM *paWait = std::exchange(client.paWaitParms, nullptr);
            int const rc = peek(client, nullptr, paWait);
            complete(std::exchange(client.hWait, nullptr), rc);
        }
        return VINF_SUCCESS;
    }

    int registerExtension(PFNHGCMEXTENSION pfnExtension, void *pvExtension) override
    {
        m_pfnExtension = pfnExtension;
        m_pvExtension = pvExtension;
        return VINF_SUCCESS;
    }

private:
    GcClient *clientOf(uint32_t idClient)
    {
        for (GcClient &c : m_clients)
            if (c.id == idClient)
                return &c;
        return nullptr;
    }

    /** The front message's number and count, or the call parked until a message comes. */
    int peek(GcClient &client, QUILHGCMCALLHANDLE hCall, QUILHGCMSVCPARM *paParms)
    {
        if (client.queue.empty())
        {
            if (client.hWait)
                return VERR_RESOURCE_BUSY;
            client.hWait = hCall;
            client.paWaitParms = paParms;
            return VINF_HGCM_ASYNC_EXECUTE;
        }
        GcMessage const &msg = client.queue.front();
        uint32_t const cMsgParms = uint32_t(msg.parms.size());
        hgsvc::setU32(paParms[0], msg.uMsg);
        hgsvc::setU32(paParms[1], cMsgParms);
        if (cMsgParms == 0)
            client.queue.pop_front();   // nothing to fetch
        else
            client.fAnnounced = true;
        return cMsgParms > 2 ? VERR_TOO_MUCH_DATA : VINF_SUCCESS;
    }

    /** The front message's parameters into the guest's; a buffer too small leaves it queued. */
    static int fetch(GcClient &client, uint32_t cParms, QUILHGCMSVCPARM *paParms)
    {
        if (client.queue.empty())
            return VERR_NO_DATA;
        GcMessage const &msg = client.queue.front();
        if (cParms != msg.parms.size())
            return VERR_INVALID_PARAMETER;
        bool fOverflow = false;
        for (uint32_t i = 0; i < cParms; i++)
        {
            GcParm const &p = msg.parms[i];
            if (paParms[i].type != p.type)
                return VERR_INVALID_PARAMETER;
            if (p.type == QUIL_HGCM_SVC_PARM_PTR
                && (paParms[i].u.pointer.size < p.data.size() || (!p.data.empty() && !paParms[i].u.pointer.addr)))
                fOverflow = true;
        }
        // The values go back even when a buffer is too small: with the context ID the guest
        // can answer a request it cannot take. The message stays queued for a larger fetch.
        for (uint32_t i = 0; i < cParms; i++)
        {
            GcParm const &p = msg.parms[i];
            if (p.type == QUIL_HGCM_SVC_PARM_32BIT)
                paParms[i].u.uint32 = p.u32;
            else if (!fOverflow && !p.data.empty())
                std::memcpy(paParms[i].u.pointer.addr, p.data.data(), p.data.size());
        }
        if (fOverflow)
            return VERR_BUFFER_OVERFLOW;
        client.queue.pop_front();
        client.fAnnounced = false;
        return VINF_SUCCESS;
    }

    int answer(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
    {
        uint32_t au[4] = {};
        if (cParms != 5)
            return VERR_INVALID_PARAMETER;
        for (unsigned i = 0; i < 4; i++)
            if (RT_FAILURE(hgsvc::getU32(paParms[i], &au[i])))
                return VERR_INVALID_PARAMETER;
        uint32_t const idContext = au[0];
        if (uFunction == QUIL_GC_GUEST_FN_EXEC_IN_STATUS)
        {
            uint32_t cbProcessed = 0;
            if (RT_FAILURE(hgsvc::getU32(paParms[4], &cbProcessed)))
                return VERR_INVALID_PARAMETER;
            forgetContext(idContext);
            GuestCtrlCbExecInStatus rec{{GUESTCTRLCB_EXEC_IN_STATUS_MAGIC, idContext}, au[1], au[2], au[3], cbProcessed};
            return toExtension(uFunction, &rec, sizeof(rec));
        }
        void *pvData = nullptr;
        uint32_t cbData = 0;
        if (RT_FAILURE(hgsvc::getBuffer(paParms[4], &pvData, &cbData)))
            return VERR_INVALID_PARAMETER;
        if (uFunction == QUIL_GC_GUEST_FN_EXEC_OUTPUT)
        {
            forgetContext(idContext);
            GuestCtrlCbExecOutput rec{{GUESTCTRLCB_EXEC_OUTPUT_MAGIC, idContext}, au[1], au[2], au[3], 0, pvData, cbData, 0};
            return toExtension(uFunction, &rec, sizeof(rec));
        }
        // A status that ends the process ends what its start message began.
        if (au[2] >= 2)
            forgetContext(idContext);
        GuestCtrlCbExecStatus rec{{GUESTCTRLCB_EXEC_STATUS_MAGIC, idContext}, au[1], au[2], au[3], 0, pvData, cbData, 0};
        return toExtension(uFunction, &rec, sizeof(rec));
    }

    /** Empties the queued input block of the context. It stays in its place, as a block of no
     *  bytes: the guest may have been told of it (a peek) and then fetches it with its shape. */
    int withdrawInput(uint32_t cParms, QUILHGCMSVCPARM *paParms)
    {
        uint32_t idContext = 0;
        if (cParms != 1 || RT_FAILURE(hgsvc::getU32(paParms[0], &idContext)))
            return VERR_INVALID_PARAMETER;
        for (GcClient &client : m_clients)
            for (GcMessage &msg : client.queue)
                if (msg.uMsg == QUIL_GC_MSG_EXEC_INPUT && msg.parms.size() == 5 && msg.parms[0].u32 == idContext)
                {
                    msg.parms[2].u32 = 0;
                    std::vector<uint8_t>().swap(msg.parms[3].data);
                    msg.parms[4].u32 = 0;
                    return VINF_SUCCESS;
                }
        return VERR_NOT_FOUND;
    }

    /** The context is answered for good. Its request went to the oldest client, its answer may
     *  come on another (a process's own connection): it goes from every client's set. */
    void forgetContext(uint32_t idContext)
    {
        for (GcClient &client : m_clients)
            client.contexts.erase(idContext);
    }

    int toExtension(uint32_t uFunction, void *pvRecord, uint32_t cbRecord)
    {
        return m_pfnExtension ? m_pfnExtension(m_pvExtension, uFunction, pvRecord, cbRecord) : VINF_SUCCESS;
    }

    int describeLast(uint32_t cParms, QUILHGCMSVCPARM *paParms) const
    {
        void *pv = nullptr;
        uint32_t cb = 0;
        if (cParms != 2 || RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb)))
            return VERR_INVALID_PARAMETER;
        uint32_t const cbNeeded = uint32_t(m_lastRequest.size() + 1);
        hgsvc::setU32(paParms[1], cbNeeded);
        if (cb < cbNeeded)
            return VERR_BUFFER_OVERFLOW;
        std::memcpy(pv, m_lastRequest.c_str(), cbNeeded);
        return VINF_SUCCESS;
    }

    std::list<GcClient> m_clients;          ///< oldest first
    PFNHGCMEXTENSION m_pfnExtension = nullptr;
    void *m_pvExtension = nullptr;
    std::string m_lastRequest;
};

} // namespace

extern "C" __attribute__((visibility("default"))) int QuilHGCMSvcLoad(QUILHGCMSVCFNTABLE *ptable)
{
    return hgsvc::load<GuestControlService>(ptable, 0);
}
