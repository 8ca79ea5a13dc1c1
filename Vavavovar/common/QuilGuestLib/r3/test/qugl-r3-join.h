// The guest library's test world: the guest device port with a back end that answers the
// integration-device requests as the device would (settable answers, every request and log
// write kept), and the console's host-guest communication behind the host-guest calls (the
// join): the guest-property and shared-folder services loaded from their libraries, and
// scripted services in the back end whose every answer the test queues (status, values retyped
// or set, bytes written into buffers, calls parked until released).
#pragma once

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <QuilDev/R3Requests.h>

#include <guestdev/guest-port.h>

#include <hgcm-join.h>

#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace quglr3test {

/** What a scripted service does to one parameter before it answers. */
struct ParmEdit
{
    uint32_t iParm = 0;
    /** A host type (QUIL_HGCM_SVC_PARM_*) with its value, or 0 to keep the type. */
    uint32_t uType = 0;
    uint64_t u64 = 0;
    /** Bytes written into the buffer; the buffer's size becomes theirs (cut to the buffer). */
    std::optional<std::string> data;
};

struct ScriptedAnswer
{
    int rc = VINF_SUCCESS;
    std::vector<ParmEdit> edits;
    /** The call stays with the host until released, then answers the release's status. */
    bool fPark = false;
    /** Answering this call first releases every parked call with VERR_INTERRUPTED. */
    bool fReleaseParked = false;
};

/** A call the back end passed on: its service, function and parameters as the host saw them. */
struct SeenCall
{
    std::string service;
    uint32_t uFunction = 0;
    std::vector<uint32_t> aTypes;
    std::vector<uint32_t> acbBuffers;
};

class JoinBackend final : public guestdev::PortBackend
{
public:
    hgcmjoin::HgcmJoinHost host;

    // What the device answers.
    uint64_t u64HostTimeMs = 0;
    uint64_t u64SessionId = 0;
    uint32_t cSecsStatInterval = 0;
    uint8_t fPageFusion = 0;
    std::optional<std::vector<std::string>> credentials;   ///< user, password, domain
    std::map<uint32_t, int> failures;                      ///< request type -> status

    /** Names answered by the test's scripts instead of the loaded services. */
    std::set<std::string> scripted;

    void Queue(const std::string &service, ScriptedAnswer answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_scripts[service].push_back(std::move(answer));
    }
    std::vector<std::vector<uint8_t>> TakeRequests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_requests, {});
    }
    std::vector<std::string> TakeLogWrites()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_logWrites, {});
    }
    size_t ParkedCount()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cParked;
    }
    std::vector<SeenCall> TakeCalls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_calls, {});
    }

    int Connect(const char *pszService, uint32_t *pidClient) override
    {
        if (scripted.count(pszService))
        {
            std::lock_guard<std::mutex> guard(m_lock);
            *pidClient = m_idNextScripted++;
            m_clients[*pidClient] = pszService;
            return VINF_SUCCESS;
        }
        int rc = host.Connect(pszService, pidClient);
        if (RT_SUCCESS(rc))
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_clients[*pidClient] = pszService;
        }
        return rc;
    }
    int Disconnect(uint32_t idClient) override
    {
        std::string service;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            service = m_clients[idClient];
            m_clients.erase(idClient);
        }
        return scripted.count(service) ? VINF_SUCCESS : host.Disconnect(idClient);
    }
    int Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) override
    {
        SeenCall seen;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            seen.service = m_clients[idClient];
        }
        seen.uFunction = uFunction;
        for (uint32_t i = 0; i < cParms; i++)
        {
            seen.aTypes.push_back(paParms[i].type);
            seen.acbBuffers.push_back(paParms[i].type == QUIL_HGCM_SVC_PARM_PTR ? paParms[i].u.pointer.size : 0);
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_calls.push_back(seen);
        }
        if (!scripted.count(seen.service))
            return host.Call(idClient, uFunction, cParms, paParms);
        ScriptedAnswer answer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            std::deque<ScriptedAnswer> &queue = m_scripts[seen.service];
            if (queue.empty())
                return VERR_NOT_SUPPORTED;
            answer = std::move(queue.front());
            queue.pop_front();
        }
        if (answer.fReleaseParked)
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_uReleaseGen++;
            m_released.notify_all();
        }
        if (answer.fPark)
        {
            std::unique_lock<std::mutex> guard(m_lock);
            uint64_t const uGen = m_uReleaseGen;
            m_cParked++;
            m_released.wait(guard, [&] { return m_uReleaseGen != uGen; });
            m_cParked--;
            return VERR_INTERRUPTED;
        }
        for (const ParmEdit &edit : answer.edits)
        {
            if (edit.iParm >= cParms)
                continue;
            QUILHGCMSVCPARM &parm = paParms[edit.iParm];
            if (edit.uType)
            {
                parm.type = edit.uType;
                parm.u.uint64 = 0;
                if (edit.uType == QUIL_HGCM_SVC_PARM_32BIT)
                    parm.u.uint32 = static_cast<uint32_t>(edit.u64);
                else
                    parm.u.uint64 = edit.u64;
            }
            if (edit.data && parm.type == QUIL_HGCM_SVC_PARM_PTR)
            {
                uint32_t const cb = std::min<uint32_t>(parm.u.pointer.size, static_cast<uint32_t>(edit.data->size()));
                std::memcpy(parm.u.pointer.addr, edit.data->data(), cb);
                parm.u.pointer.size = cb;
            }
        }
        return answer.rc;
    }

    int Request(void *pvReq, uint32_t cbReq) override
    {
        auto *pHdr = static_cast<VMMDevReqHeader *>(pvReq);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.emplace_back(static_cast<uint8_t *>(pvReq), static_cast<uint8_t *>(pvReq) + cbReq);
        }
        if (auto it = failures.find(pHdr->requestType); it != failures.end())
            return pHdr->rc = it->second;
        pHdr->rc = VINF_SUCCESS;
        switch (pHdr->requestType)
        {
            case VMMREQ_HOST_TIME_QUERY:
                static_cast<VMMDevReqHostTime *>(pvReq)->u64HostTimeMs = u64HostTimeMs;
                break;
            case VMMREQ_SESSION_ID_QUERY:
                static_cast<VMMDevReqSessionId *>(pvReq)->u64SessionId = u64SessionId;
                break;
            case VMMREQ_STATISTICS_INTERVAL_QUERY:
                static_cast<VMMDevReqStatInterval *>(pvReq)->cSecsInterval = cSecsStatInterval;
                break;
            case VMMREQ_PAGE_FUSION_QUERY:
                static_cast<VMMDevReqPageFusion *>(pvReq)->fEnabled = fPageFusion;
                break;
            case VMMREQ_CREDENTIALS_QUERY:
            {
                auto *pReq = static_cast<VMMDevReqCredentials *>(pvReq);
                uint32_t const fAsked = pReq->fFlags;
                pReq->fFlags = credentials ? VMMDEV_CREDENTIALS_PRESENT : 0;
                if ((fAsked & VMMDEV_CREDENTIALS_READ) && credentials)
                {
                    // As the host keeps them: a string of 128 bytes or more fills its field unterminated.
                    char *const apszFields[] = {pReq->szUserName, pReq->szPassword, pReq->szDomain};
                    for (size_t i = 0; i < 3; i++)
                        std::memcpy(apszFields[i], (*credentials)[i].c_str(), std::min<size_t>((*credentials)[i].size() + 1, 128));
                }
                if (fAsked & VMMDEV_CREDENTIALS_CLEAR)
                    credentials.reset();
                break;
            }
            default:
                break;
        }
        return VINF_SUCCESS;
    }
    void Log(const char *pch, uint32_t cb) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_logWrites.emplace_back(pch, cb);
    }

    /** Every log write joined. */
    std::string LogText()
    {
        std::string str;
        for (const std::string &write : TakeLogWrites())
            str += write;
        return str;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    uint64_t m_uReleaseGen = 0;
    size_t m_cParked = 0;
    std::map<std::string, std::deque<ScriptedAnswer>> m_scripts;
    std::map<uint32_t, std::string> m_clients;
    uint32_t m_idNextScripted = 0x10000;
    std::vector<std::vector<uint8_t>> m_requests;
    std::vector<std::string> m_logWrites;
    std::vector<SeenCall> m_calls;
};

/** The requests of one type among those taken. */
inline std::vector<std::vector<uint8_t>> OfType(const std::vector<std::vector<uint8_t>> &requests, uint32_t uType)
{
    std::vector<std::vector<uint8_t>> v;
    for (const auto &req : requests)
        if (req.size() >= sizeof(VMMDevReqHeader) && reinterpret_cast<const VMMDevReqHeader *>(req.data())->requestType == uType)
            v.push_back(req);
    return v;
}

/** The library initialised on the port with the join back end, the host's services loaded. */
class QuglR3Join : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_backend.host.InitStatus(), VINF_SUCCESS);
        ASSERT_EQ(m_backend.host.Load("QuilGuestPropSvc"), VINF_SUCCESS);
        ASSERT_EQ(m_backend.host.Load("QuilSharedFolders"), VINF_SUCCESS);
        m_backend.scripted.insert({"QuilGuestControlSvc", "QuilSharedClipboard"});
        guestdev::SetPortBackend(&m_backend);
        ASSERT_EQ(QuglR3Init(), VINF_SUCCESS);
        m_backend.TakeLogWrites();
    }
    void TearDown() override
    {
        QuglR3Term();
        guestdev::SetPortBackend(nullptr);
    }

    /** A host-side guest-property write. */
    int HostSetProp(const char *pszName, const char *pszValue, const char *pszFlags = "")
    {
        QUILHGCMSVCPARM a[3];
        setString(a[0], pszName);
        setString(a[1], pszValue);
        setString(a[2], pszFlags);
        return m_backend.host.HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_WRITE, 3, a);
    }
    /** A host-side guest-property read: the value, or nothing when it does not exist. */
    std::optional<std::string> HostGetProp(const char *pszName)
    {
        QUILHGCMSVCPARM a[4];
        std::vector<char> buf(16384);
        setString(a[0], pszName);
        a[1].type = QUIL_HGCM_SVC_PARM_PTR;
        a[1].u.pointer.size = static_cast<uint32_t>(buf.size());
        a[1].u.pointer.addr = buf.data();
        a[2].type = QUIL_HGCM_SVC_PARM_64BIT;
        a[2].u.uint64 = 0;
        a[3].type = QUIL_HGCM_SVC_PARM_32BIT;
        a[3].u.uint32 = 0;
        if (RT_FAILURE(m_backend.host.HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_READ, 4, a)))
            return std::nullopt;
        return std::string(buf.data());
    }
    static void setString(QUILHGCMSVCPARM &parm, const char *psz)
    {
        parm.type = QUIL_HGCM_SVC_PARM_PTR;
        parm.u.pointer.size = static_cast<uint32_t>(std::strlen(psz) + 1);
        parm.u.pointer.addr = const_cast<char *>(psz);
    }

    JoinBackend m_backend;
};

} // namespace quglr3test
