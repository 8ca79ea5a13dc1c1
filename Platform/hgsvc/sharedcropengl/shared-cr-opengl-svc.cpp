// "QuilSharedCrOpenGL": keeps what the console and the display hand the 3D service and
// answers their fast calls with success on the service's thread; serves the guest's command
// stream with one reply queue per client (see hgsvc/shared-cr-opengl-svc.h).
#include "crogl-replay.h"

#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>

#include <rt/log.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

/** An 8-byte pointer block (console interface, VM handle): its value. */
int crglGetHandle(const QUILHGCMSVCPARM &parm, uint64_t *pu64)
{
    // The block must be exactly eight bytes, so a longer one is refused as well as a shorter one.
    // The output is written only after that check, which means a failed call leaves the caller's
    // earlier value in place.
    void *pv = nullptr;
    uint32_t cb = 0;
    int rc = hgsvc::getBuffer(parm, &pv, &cb, sizeof(uint64_t));
    if (RT_FAILURE(rc) || cb != sizeof(uint64_t))
        return VERR_INVALID_PARAMETER;
    std::memcpy(pu64, pv, sizeof(uint64_t));
    return VINF_SUCCESS;
}

/** The largest buffer a guest may upload in pieces: the largest image the guest's tracker
 *  allows (4096 x 4096 RGBA, 64 MiB) with its packet and a command buffer around it. */
constexpr uint32_t kCrglMaxUpload = 0x4000000 + 0x100000;
/** The most calls kept for the tests to take. */
constexpr size_t kCrglMaxCallLog = 4096;

// One buffer being sent in pieces. It gets its full size at the first piece and starts
// zero-filled, so a range that no piece covers is replayed as zeros.
struct CrglUpload
{
    std::vector<uint8_t> ab;
};

// Everything kept for one connection. It can be neither copied nor moved, because its replay
// cannot be copied, so it has to be built in place inside the map.
struct CrglClient
{
    // Oldest first. The replay appends its answers here and so does the test call that queues a
    // reply; deliver() takes from the front. It is declared before replay so that it exists when
    // the replay receives a reference to it and is destroyed after the replay.
    std::deque<std::vector<uint8_t>> replies;
    std::map<uint32_t, CrglUpload> uploads;
    uint64_t u64Pid = 0;
    CroglReplay replay;

    explicit CrglClient(std::string &ops) : replay(replies, ops) {}
};

class SharedCrOpenGLService final : public hgsvc::Service
{
public:
    using hgsvc::Service::Service;

    // An id that is already connected keeps its client, with its queue and uploads, since
    // try_emplace builds nothing for an existing key. The refuse-contexts mode is applied here
    // because the mode call reaches only clients connected at that moment.
    int connect(uint32_t idClient, void *) override
    {
        auto it = m_clients.try_emplace(idClient, m_ops).first;
        it->second.replay.SetRefuseContexts(m_fMode & QUIL_CRGL_TEST_MODE_REFUSE_CONTEXT);
        return VINF_SUCCESS;
    }
    // Erasing the entry drops queued replies, unfinished uploads and the replay together. Records
    // of the client's past calls stay in the call log until they are taken.
    int disconnect(uint32_t idClient, void *) override
    {
        m_clients.erase(idClient);
        return VINF_SUCCESS;
    }
    int call(QUILHGCMCALLHANDLE, uint32_t idClient, void *, uint32_t uFunction, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override;
    int hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) override;

private:
    /** Plays one window's frame through the stored output redirection table. */
    int playRedirect(void *pvFrame, uint32_t cbFrame, uint32_t cx, uint32_t cy);
    // Carries out one guest call and fills the record with its arguments as they are decoded, so a
    // refused call still shows what had been read by then.
    int guestCall(CrglClient &client, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms,
                  QUILCRGLTESTCALL &rec);
    void consume(uint32_t idClient, const uint8_t *pb, uint32_t cb);
    static int deliver(CrglClient &client, QUILHGCMSVCPARM &buffer, QUILHGCMSVCPARM &size, QUILCRGLTESTCALL &rec);

    // Counters and last values from the host calls; the state test call hands out this structure
    // as raw bytes.
    QUILCRGLTESTSTATE m_state{};
    std::map<uint32_t, CrglClient> m_clients;
    // The QUIL_CRGL_TEST_MODE_ bits. Discard and refuse-version are looked up here at each use,
    // whereas refuse-contexts has to be pushed into each client's replay.
    uint32_t m_fMode = 0;
    // Shared by all clients and starting at 1, because an id of 0 in a write-buffer call asks for
    // a new upload.
    uint32_t m_idNextUpload = 1;
    std::vector<QUILCRGLTESTCALL> m_calls;
    std::string m_ops;   // window and view calls replayed, one line each
};

int SharedCrOpenGLService::call(QUILHGCMCALLHANDLE, uint32_t idClient, void *, uint32_t uFunction, uint32_t cParms,
                                QUILHGCMSVCPARM *paParms)
{
    auto it = m_clients.find(idClient);
    if (it == m_clients.end())
        return VERR_INVALID_PARAMETER;
    // The client id has to be in the record before guestCall() runs, since the write calls take
    // the id they replay for from there.
    QUILCRGLTESTCALL rec{};
    rec.idClient = idClient;
    rec.uFunction = uFunction;
    rec.rc = guestCall(it->second, uFunction, cParms, paParms, rec);
    // Failed calls are logged too, with their status. Once the log is full, newer calls are left
    // out and the older ones stay until a test takes them.
    if (!(m_fMode & QUIL_CRGL_TEST_MODE_DISCARD) && m_calls.size() < kCrglMaxCallLog)
        m_calls.push_back(rec);
    return rec.rc;
}

/** Written commands are replayed for the client they are meant for; a message the decoder
 *  refuses is dropped with a log line. */
void SharedCrOpenGLService::consume(uint32_t idClient, const uint8_t *pb, uint32_t cb)
{
    // In discard mode the guest's write still succeeds, but nothing is drawn and no answer is
    // queued.
    if (m_fMode & QUIL_CRGL_TEST_MODE_DISCARD)
        return;
    auto it = m_clients.find(idClient);
    if (it != m_clients.end() && !it->second.replay.Replay(pb, cb))
        RTLogRelPrintf("QuilSharedCrOpenGL: dropped a message of %u bytes from client %u the decoder refused\n", cb,
                       idClient);
}

/** The next queued reply into the guest's buffer, or -41 with the size it needs. */
int SharedCrOpenGLService::deliver(CrglClient &client, QUILHGCMSVCPARM &buffer, QUILHGCMSVCPARM &size,
                                   QUILCRGLTESTCALL &rec)
{
    void *pv = nullptr;
    uint32_t cb = 0;
    if (RT_FAILURE(hgsvc::getBuffer(buffer, &pv, &cb)) || size.type != QUIL_HGCM_SVC_PARM_32BIT)
        return VERR_INVALID_PARAMETER;
    // An empty queue is a success with size 0, not an error, so a guest may poll.
    if (client.replies.empty())
    {
        hgsvc::setU32(size, 0);
        buffer.u.pointer.size = 0;
        return VINF_SUCCESS;
    }
    std::vector<uint8_t> const &reply = client.replies.front();
    uint32_t const cbReply = static_cast<uint32_t>(reply.size());
    rec.cbReply = cbReply;
    // The size is reported before the room is checked, and a reply that does not fit stays at the
    // front. With a 100-byte reply and a 64-byte buffer, the guest gets size 100 and the overflow
    // status; a read with 100 bytes then receives the same reply.
    hgsvc::setU32(size, cbReply);
    if (cbReply > cb)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pv, reply.data(), cbReply);
    buffer.u.pointer.size = cbReply;
    client.replies.pop_front();
    return VINF_SUCCESS;
}

int SharedCrOpenGLService::guestCall(CrglClient &client, uint32_t uFunction, uint32_t cParms,
                                     QUILHGCMSVCPARM *paParms, QUILCRGLTESTCALL &rec)
{
    void *pv = nullptr;
    uint32_t cb = 0;
    switch (uFunction)
    {
        case SHCRGL_GUEST_FN_WRITE:
            if (cParms != 1 || RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb)))
                return VERR_INVALID_PARAMETER;
            rec.cbData = cb;
            consume(rec.idClient, static_cast<uint8_t *>(pv), cb);
            return VINF_SUCCESS;

        case SHCRGL_GUEST_FN_READ:
            if (cParms != 2)
                return VERR_INVALID_PARAMETER;
            return deliver(client, paParms[0], paParms[1], rec);

        case SHCRGL_GUEST_FN_WRITE_READ:
            if (cParms != 3 || RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb)))
                return VERR_INVALID_PARAMETER;
            rec.cbData = cb;
            consume(rec.idClient, static_cast<uint8_t *>(pv), cb);
            // The commands have been replayed by the time the reply is found too large, so the
            // guest should fetch it with a plain read; repeating this call would run the commands
            // again.
            return deliver(client, paParms[1], paParms[2], rec);

        case SHCRGL_GUEST_FN_SET_VERSION:
            if (cParms != 2 || RT_FAILURE(hgsvc::getU32(paParms[0], &rec.au32[0]))
                || RT_FAILURE(hgsvc::getU32(paParms[1], &rec.au32[1])))
                return VERR_INVALID_PARAMETER;
            // Both numbers must match exactly; a newer minor version is refused just like an older
            // one.
            if ((m_fMode & QUIL_CRGL_TEST_MODE_REFUSE_VERSION) || rec.au32[0] != SHCRGL_PROTOCOL_VERSION_MAJOR
                || rec.au32[1] != SHCRGL_PROTOCOL_VERSION_MINOR)
                return VERR_VERSION_MISMATCH;
            return VINF_SUCCESS;

        case SHCRGL_GUEST_FN_INJECT:
        {
            if (cParms != 2 || RT_FAILURE(hgsvc::getU32(paParms[0], &rec.au32[0]))
                || RT_FAILURE(hgsvc::getBuffer(paParms[1], &pv, &cb)))
                return VERR_INVALID_PARAMETER;
            // The first parameter names the client whose stream this is. The commands run in that
            // client's replay, so the answers land in its queue and not in the caller's.
            if (!m_clients.count(rec.au32[0]))
                return VERR_INVALID_PARAMETER;
            rec.cbData = cb;
            consume(rec.au32[0], static_cast<uint8_t *>(pv), cb);
            return VINF_SUCCESS;
        }

        case SHCRGL_GUEST_FN_SET_PID:
            if (cParms != 1 || RT_FAILURE(hgsvc::getU64(paParms[0], &client.u64Pid)))
                return VERR_INVALID_PARAMETER;
            rec.u64 = client.u64Pid;
            return VINF_SUCCESS;

        case SHCRGL_GUEST_FN_WRITE_BUFFER:
        {
            // References into the record, so an id handed out further down also shows up in the
            // logged call.
            uint32_t &id = rec.au32[0], &cbTotal = rec.au32[1], &off = rec.au32[2];
            if (cParms != 4 || RT_FAILURE(hgsvc::getU32(paParms[0], &id))
                || RT_FAILURE(hgsvc::getU32(paParms[1], &cbTotal)) || RT_FAILURE(hgsvc::getU32(paParms[2], &off))
                || RT_FAILURE(hgsvc::getBuffer(paParms[3], &pv, &cb)))
                return VERR_INVALID_PARAMETER;
            rec.cbData = cb;
            if (cbTotal > kCrglMaxUpload)
            {
                client.replay.NoteOutOfMemory("an upload");
                return VERR_NO_MEMORY;
            }
            // Subtracting avoids the wrap that off + cb could have in 32 bits, and the first test
            // keeps the subtraction from going below zero. For a total of 100 and an offset of 90,
            // a piece of 10 bytes fits and one of 20 is refused.
            if (off > cbTotal || cb > cbTotal - off)
                return VERR_INVALID_PARAMETER;
            if (!id)
            {
                // A guest uploads one buffer at a time: one it left unfinished goes.
                client.uploads.clear();
                // The new id goes back through the first parameter, and the guest passes it with
                // the later pieces. The code then carries on below, so this first call stores its
                // own piece as well.
                id = m_idNextUpload++;
                client.uploads[id].ab.resize(cbTotal);
                hgsvc::setU32(paParms[0], id);
            }
            // The lookup covers only the caller's own uploads, so another client's id is not
            // found. Each piece must repeat the total given at the start, because the range check
            // above used the total from this call.
            auto it = client.uploads.find(id);
            if (it == client.uploads.end() || it->second.ab.size() != cbTotal)
                return VERR_INVALID_PARAMETER;
            std::memcpy(it->second.ab.data() + off, pv, cb);
            return VINF_SUCCESS;
        }

        case SHCRGL_GUEST_FN_WRITE_READ_BUFFERED:
        {
            if (cParms != 3 || RT_FAILURE(hgsvc::getU32(paParms[0], &rec.au32[0])))
                return VERR_INVALID_PARAMETER;
            auto it = client.uploads.find(rec.au32[0]);
            if (it == client.uploads.end())
                return VERR_INVALID_PARAMETER;
            // The bytes are moved out and the entry erased before the replay, so an upload can be
            // run only once. If the reply then does not fit, the id is already gone and a plain
            // read fetches the answer.
            std::vector<uint8_t> ab = std::move(it->second.ab);
            client.uploads.erase(it);
            rec.cbData = static_cast<uint32_t>(ab.size());
            consume(rec.idClient, ab.data(), rec.cbData);
            return deliver(client, paParms[1], paParms[2], rec);
        }

        default:
            return VERR_NOT_SUPPORTED;
    }
}

int SharedCrOpenGLService::playRedirect(void *pvFrame, uint32_t cbFrame, uint32_t cx, uint32_t cy)
{
    // The counter doubles as the sign that a table has been stored; without one the function
    // pointers would be null.
    if (!m_state.cOutputRedirect)
        return VERR_INVALID_STATE;
    // Copied out of the byte array so that the table is read as a properly aligned object.
    QUILCRGLOUTPUTREDIRECT table;
    std::memcpy(&table, m_state.abOutputRedirect, sizeof(table));
    // Zero-filled and offered one byte short, so the text stays terminated even when the callback
    // fills all 255 bytes.
    char szFormat[256] = {};
    uint32_t cbFormat = 0;
    int rc = table.H3DORContextProperty(table.pvContext, 0, szFormat, sizeof(szFormat) - 1, &cbFormat);
    if (RT_FAILURE(rc))
        return rc;
    // The first format of the list (formats are separated by ';').
    std::string const strFormat(szFormat, std::strcspn(szFormat, ";"));
    void *pvInstance = nullptr;
    rc = table.H3DORBegin(table.pvContext, &pvInstance, strFormat.c_str());
    if (RT_FAILURE(rc))
        return rc;
    // Begin can report success and still give no instance; without one there is nothing to play
    // into or to end.
    if (!pvInstance)
        return VERR_NOT_SUPPORTED;
    table.H3DORGeometry(pvInstance, 0, 0, cx, cy);
    table.H3DORVisibleRegion(pvInstance, 0, nullptr);
    table.H3DORFrame(pvInstance, pvFrame, cbFrame);
    table.H3DOREnd(pvInstance);
    return VINF_SUCCESS;
}

int SharedCrOpenGLService::hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    // The test calls that take their own number of parameters are handled first, since everything
    // after them must have exactly one.
    if (uFunction == QUIL_CRGL_HOST_FN_TEST_TAKE_OPS)
    {
        void *pv = nullptr;
        uint32_t cb = 0;
        if (cParms != 2 || RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb)))
            return VERR_INVALID_PARAMETER;
        // The needed size is set even when the buffer is too small, and the text is cleared only
        // after it was copied, so a caller can retry with more room and lose no lines. The text
        // has no terminating zero.
        hgsvc::setU32(paParms[1], static_cast<uint32_t>(m_ops.size()));
        if (m_ops.size() > cb)
            return VERR_BUFFER_OVERFLOW;
        std::memcpy(pv, m_ops.data(), m_ops.size());
        m_ops.clear();
        return VINF_SUCCESS;
    }
    if (uFunction == QUIL_CRGL_HOST_FN_TEST_FRAME)
    {
        uint32_t idClient = 0, idWindow = 0;
        void *pv = nullptr;
        uint32_t cb = 0;
        if (cParms != 4 || RT_FAILURE(hgsvc::getU32(paParms[0], &idClient))
            || RT_FAILURE(hgsvc::getU32(paParms[1], &idWindow)) || RT_FAILURE(hgsvc::getBuffer(paParms[2], &pv, &cb)))
            return VERR_INVALID_PARAMETER;
        auto it = m_clients.find(idClient);
        int32_t cx = 0, cy = 0;
        std::vector<uint8_t> frame;
        if (it == m_clients.end() || !it->second.replay.LastFrame(static_cast<int32_t>(idWindow), &cx, &cy, &frame))
            return VERR_NOT_FOUND;
        // Width goes in the high 16 bits and height in the low 16, so 300 x 200 becomes
        // 0x012C00C8. It is set before the room check, which lets the caller work out the bytes
        // needed as width x height x 4.
        hgsvc::setU32(paParms[3], static_cast<uint32_t>(cx) << 16 | static_cast<uint32_t>(cy));
        if (frame.size() > cb)
            return VERR_BUFFER_OVERFLOW;
        std::memcpy(pv, frame.data(), frame.size());
        return VINF_SUCCESS;
    }
    if (uFunction == QUIL_CRGL_HOST_FN_TEST_PLAY_REDIRECT)
    {
        void *pv = nullptr;
        uint32_t cb = 0, u32Size = 0;
        if (cParms != 2 || RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb))
            || RT_FAILURE(hgsvc::getU32(paParms[1], &u32Size)))
            return VERR_INVALID_PARAMETER;
        uint32_t const cx = u32Size >> 16, cy = u32Size & 0xFFFF;
        // Computed in size_t to keep the product from wrapping at 32 bits. The buffer must match
        // exactly: 300 x 200 needs 240000 bytes.
        if (size_t(cx) * cy * 4 != cb)
            return VERR_INVALID_PARAMETER;
        return playRedirect(pv, cb, cx, cy);
    }
    if (uFunction == QUIL_CRGL_HOST_FN_TEST_QUEUE_REPLY || uFunction == QUIL_CRGL_HOST_FN_TEST_TAKE_CALLS)
    {
        void *pv = nullptr;
        uint32_t cb = 0, u32 = 0;
        if (cParms != 2)
            return VERR_INVALID_PARAMETER;
        if (uFunction == QUIL_CRGL_HOST_FN_TEST_QUEUE_REPLY)
        {
            if (RT_FAILURE(hgsvc::getU32(paParms[0], &u32)) || RT_FAILURE(hgsvc::getBuffer(paParms[1], &pv, &cb)))
                return VERR_INVALID_PARAMETER;
            auto it = m_clients.find(u32);
            if (it == m_clients.end())
                return VERR_NOT_FOUND;
            auto const *pb = static_cast<const uint8_t *>(pv);
            // The reply joins the end of the queue, behind answers the replay has already left
            // there.
            it->second.replies.emplace_back(pb, pb + cb);
            return VINF_SUCCESS;
        }
        if (RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb)))
            return VERR_INVALID_PARAMETER;
        // Only whole records are handed over, oldest first, and the rest remain for the next call.
        // With 10 records logged and room for 4, it returns 4 and keeps 6; a buffer smaller than
        // one record gets a count of 0.
        size_t const c = std::min<size_t>(m_calls.size(), cb / sizeof(QUILCRGLTESTCALL));
        if (c)
            std::memcpy(pv, m_calls.data(), c * sizeof(QUILCRGLTESTCALL));
        m_calls.erase(m_calls.begin(), m_calls.begin() + static_cast<ptrdiff_t>(c));
        hgsvc::setU32(paParms[1], static_cast<uint32_t>(c));
        return VINF_SUCCESS;
    }
    if (cParms != 1)
        return VERR_INVALID_PARAMETER;
    switch (uFunction)
    {
        case QUIL_CRGL_HOST_FN_SET_CONSOLE:
        {
            int rc = crglGetHandle(paParms[0], &m_state.u64Console);
            // Adds one only on success, so the counter tells how many handles were accepted.
            m_state.cSetConsole += RT_SUCCESS(rc);
            return rc;
        }

        case QUIL_CRGL_HOST_FN_SET_VM:
        {
            int rc = crglGetHandle(paParms[0], &m_state.u64VM);
            m_state.cSetVM += RT_SUCCESS(rc);
            return rc;
        }

        case QUIL_CRGL_HOST_FN_SCREEN_CHANGED:
        {
            int rc = hgsvc::getU32(paParms[0], &m_state.iLastScreen);
            m_state.cScreenChanged += RT_SUCCESS(rc);
            return rc;
        }

        // Only the arrival is counted; the parameter is not looked at.
        case QUIL_CRGL_HOST_FN_CRCMD:
            ++m_state.cCrCmd;
            return VINF_SUCCESS;

        case QUIL_CRGL_HOST_FN_CRCTL:
            ++m_state.cCrCtl;
            return VINF_SUCCESS;

        case QUIL_CRGL_HOST_FN_SET_OUTPUT_REDIRECT:
        {
            void *pv = nullptr;
            uint32_t cb = 0;
            if (RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb, QUIL_CRGL_OUTPUT_REDIRECT_SIZE))
                || cb != QUIL_CRGL_OUTPUT_REDIRECT_SIZE)
                return VERR_INVALID_PARAMETER;
            std::memcpy(m_state.abOutputRedirect, pv, QUIL_CRGL_OUTPUT_REDIRECT_SIZE);
            ++m_state.cOutputRedirect;
            return VINF_SUCCESS;
        }

        case QUIL_CRGL_HOST_FN_TEST_MODE:
        {
            int const rc = hgsvc::getU32(paParms[0], &m_fMode);
            // Clients already connected take on the new setting here, and later ones receive it in
            // connect().
            for (auto &[id, client] : m_clients)
                client.replay.SetRefuseContexts(m_fMode & QUIL_CRGL_TEST_MODE_REFUSE_CONTEXT);
            return rc;
        }

        case QUIL_CRGL_HOST_FN_TEST_STATE:
        {
            void *pv = nullptr;
            uint32_t cb = 0;
            if (RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb, sizeof(m_state))))
                return VERR_INVALID_PARAMETER;
            // A snapshot: the counters are not reset, so a test compares values from before and
            // after.
            std::memcpy(pv, &m_state, sizeof(m_state));
            return VINF_SUCCESS;
        }

        default:
            return VERR_NOT_SUPPORTED;
    }
}

} // namespace

// C linkage and default visibility keep the plain name exported, so that a loader can look the
// entry point up by name.
extern "C" __attribute__((visibility("default"))) int QuilHGCMSvcLoad(QUILHGCMSVCFNTABLE *ptable)
{
    return hgsvc::load<SharedCrOpenGLService>(ptable, 0, hgsvc::kOmitState | hgsvc::kOmitExtension);
}
