// The guest library's test world: the join (the simulated kernel with the integration device,
// the guest driver, and the console's host-guest communication behind it), the guest-property
// and shared-folder services loaded from their libraries, and scripted services whose every
// answer the test queues (status, values retyped or set, bytes written into buffers, calls
// parked until released).
#pragma once

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <QuilDev/R3Requests.h>
#include <QuilDev/Requests.h>

#include <guestdev/guest-port.h>

#include <guestdev/integration-device.h>

#include <hgcm-join.h>

#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace ntsim {
bool PhysRead(uint64_t uPhys, void *pv, size_t cb);   // <nt/sim.h>, whose names clash with the registry's
}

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
    /** Made when the call comes, or when a parked one is released. */
    std::vector<ParmEdit> edits;
    /** The call stays with the host until released, then answers the release's status. */
    bool fPark = false;
    /** Answering this call first releases every parked call with VERR_INTERRUPTED. */
    bool fReleaseParked = false;
};

using SeenCall = hgcmjoin::SeenCall;

/** The services the test answers itself: each call takes the next answer queued for its
 *  service; without one it is refused with VERR_NOT_SUPPORTED. */
class ScriptedServices final : public hgcmjoin::RoutedServices
{
public:
    explicit ScriptedServices(hgcmjoin::GuestJoin &join) : m_Join(join) {}
    ~ScriptedServices() override { ReleaseParked(); }

    std::set<std::string> names;

    void Queue(const std::string &service, ScriptedAnswer answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_scripts[service].push_back(std::move(answer));
    }
    size_t ParkedCount()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_parked.size();
    }
    /** Every parked call ends with VERR_INTERRUPTED, after its answer's edits. */
    void ReleaseParked()
    {
        std::vector<Parked> parked;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            parked.swap(m_parked);
        }
        for (Parked &call : parked)
        {
            applyEdits(call.edits, call.cParms, call.paParms);
            m_Join.Complete(VERR_INTERRUPTED, call.pCmd);
        }
    }
    /** The bytes of each parameter of the calls answered so far as the host saw them when they
     *  came (empty for values), oldest first; the list is emptied. */
    std::vector<std::vector<std::string>> TakeSeenBytes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_seenBytes, {});
    }

    bool Serves(const std::string &service) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return names.count(service) != 0;
    }
    int Call(guestdev::HgcmCommand *pCmd, const std::string &service, uint32_t, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override
    {
        ScriptedAnswer answer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            std::deque<ScriptedAnswer> &queue = m_scripts[service];
            if (queue.empty())
                return VERR_NOT_SUPPORTED;
            answer = std::move(queue.front());
            queue.pop_front();
            std::vector<std::string> bytes(cParms);
            for (uint32_t i = 0; i < cParms; i++)
                if (paParms[i].type == QUIL_HGCM_SVC_PARM_PTR && paParms[i].u.pointer.addr)
                    bytes[i].assign(static_cast<const char *>(paParms[i].u.pointer.addr), paParms[i].u.pointer.size);
            m_seenBytes.push_back(std::move(bytes));
        }
        if (answer.fReleaseParked)
            ReleaseParked();
        if (answer.fPark)
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_parked.push_back({pCmd, paParms, cParms, std::move(answer.edits)});
            return VINF_HGCM_ASYNC_EXECUTE;
        }
        applyEdits(answer.edits, cParms, paParms);
        return answer.rc;
    }

private:
    struct Parked
    {
        guestdev::HgcmCommand *pCmd;
        QUILHGCMSVCPARM *paParms;
        uint32_t cParms;
        std::vector<ParmEdit> edits;
    };

    static void applyEdits(const std::vector<ParmEdit> &edits, uint32_t cParms, QUILHGCMSVCPARM *paParms)
    {
        for (const ParmEdit &edit : edits)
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
    }

    hgcmjoin::GuestJoin &m_Join;
    std::mutex m_lock;
    std::map<std::string, std::deque<ScriptedAnswer>> m_scripts;
    std::vector<Parked> m_parked;
    std::vector<std::vector<std::string>> m_seenBytes;
};

/** Request types the guest driver sends of its own accord (host-guest requests and their
 *  cancels, event acknowledgements), left out of what a test reads. */
inline bool IsDriverTraffic(uint32_t uType)
{
    return (uType >= VMMREQ_HGCM_CONNECT && uType <= VMMREQ_HGCM_CANCEL2) || uType == VMMREQ_EVENTS_ACK;
}

/** The requests of one type among those taken. */
inline std::vector<std::vector<uint8_t>> OfType(const std::vector<std::vector<uint8_t>> &requests, uint32_t uType)
{
    std::vector<std::vector<uint8_t>> v;
    for (const auto &req : requests)
        if (req.size() >= sizeof(VMMDevReqHeader) && reinterpret_cast<const VMMDevReqHeader *>(req.data())->requestType == uType)
            v.push_back(req);
    return v;
}

/** Whether any page of the simulated machine's memory that is handed out holds the text. */
inline bool GuestMemoryHolds(const std::string &text)
{
    constexpr uint64_t kcbPage = 4096, kcFramesHalf = 32768;
    std::vector<char> ab(kcbPage + text.size());
    for (uint64_t uPfnBase : {uint64_t(0x100), uint64_t(0x100000)})
        for (uint64_t i = 0; i < kcFramesHalf; i++)
        {
            // A page and the start of the next, so that a text across their border is seen too.
            uint64_t const uPhys = (uPfnBase + i) * kcbPage;
            if (!ntsim::PhysRead(uPhys, ab.data(), kcbPage))
                continue;
            size_t cb = kcbPage;
            if (ntsim::PhysRead(uPhys + kcbPage, ab.data() + kcbPage, text.size()))
                cb += text.size();
            if (std::search(ab.begin(), ab.begin() + ptrdiff_t(cb), text.begin(), text.end()) != ab.begin() + ptrdiff_t(cb))
                return true;
        }
    return false;
}

/** The library initialised in the join, the host's guest-property and shared-folder services
 *  loaded, guest control and clipboard answered by the test's scripts. */
class QuglR3Join : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pJoin = std::make_unique<hgcmjoin::GuestJoin>(m_options);
        ASSERT_EQ(m_pJoin->InitStatus(), VINF_SUCCESS);
        ASSERT_EQ(m_pJoin->Host().Load("QuilGuestPropSvc"), VINF_SUCCESS);
        ASSERT_EQ(m_pJoin->Host().Load("QuilSharedFolders"), VINF_SUCCESS);
        m_pScripted = std::make_unique<ScriptedServices>(*m_pJoin);
        m_pScripted->names = m_scriptedNames;
        m_pScripted->names.insert({"QuilGuestControlSvc", "QuilSharedClipboard"});
        m_pJoin->Route(m_pScripted.get());
        ASSERT_EQ(QuglR3Init(), VINF_SUCCESS);
        m_fInit = true;
        TakeRequests();
        Device().TakeLogWrites();
    }
    void TearDown() override
    {
        if (m_pScripted)
            m_pScripted->ReleaseParked();
        if (m_fInit)
            QuglR3Term();
        if (m_pJoin)
        {
            for (const std::string &s : m_pJoin->TakeKernelFailures())
                ADD_FAILURE() << "kernel check: " << s;
            m_pJoin->Route(nullptr);
        }
        m_pJoin.reset();
        m_pScripted.reset();
    }

    guestdev::IntegrationDevice &Device() { return m_pJoin->Device(); }
    ScriptedServices &Scripted() { return *m_pScripted; }
    std::vector<SeenCall> TakeCalls() { return m_pJoin->TakeCalls(); }

    /** The requests guest programs sent through the driver since the last call. */
    std::vector<std::vector<uint8_t>> TakeRequests()
    {
        std::vector<std::vector<uint8_t>> v;
        for (guestdev::Submission &sub : Device().TakeRequests())
            if (sub.abRequest.size() >= sizeof(VMMDevReqHeader)
                && !IsDriverTraffic(reinterpret_cast<const VMMDevReqHeader *>(sub.abRequest.data())->requestType))
                v.push_back(std::move(sub.abRequest));
        return v;
    }
    /** Every log-port write joined. */
    std::string LogText()
    {
        std::string str;
        for (const std::string &write : Device().TakeLogWrites())
            str += write;
        return str;
    }

    /** A host-side guest-property write. */
    int HostSetProp(const char *pszName, const char *pszValue, const char *pszFlags = "")
    {
        QUILHGCMSVCPARM a[3];
        setString(a[0], pszName);
        setString(a[1], pszValue);
        setString(a[2], pszFlags);
        return m_pJoin->Host().HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_WRITE, 3, a);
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
        if (RT_FAILURE(m_pJoin->Host().HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_READ, 4, a)))
            return std::nullopt;
        return std::string(buf.data());
    }
    static void setString(QUILHGCMSVCPARM &parm, const char *psz)
    {
        parm.type = QUIL_HGCM_SVC_PARM_PTR;
        parm.u.pointer.size = static_cast<uint32_t>(std::strlen(psz) + 1);
        parm.u.pointer.addr = const_cast<char *>(psz);
    }

    std::unique_ptr<hgcmjoin::GuestJoin> m_pJoin;
    std::unique_ptr<ScriptedServices> m_pScripted;
    /** How the guest differs, and services a fixture has the scripts answer too; set before SetUp. */
    hgcmjoin::GuestJoinOptions m_options;
    std::set<std::string> m_scriptedNames;
    bool m_fInit = false;
};

} // namespace quglr3test
