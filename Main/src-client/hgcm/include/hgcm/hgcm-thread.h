// Message threads of host-guest communication: named worker threads with an input queue and
// a list of messages in process, and the messages themselves. Every request becomes a message
// allocated for one thread, queued to it, handled by the thread's handler and completed, by
// posting (the result arrives through a callback) or by sending (the poster waits for it).
#pragma once

#include <hgcm/hgcm-objects.h>

#include <atomic>
#include <cstdint>

class HGCMThread;
class HGCMMsgCore;
struct PDMHGCMCOMMAND;
struct PDMIHGCMPORT;

/** The handler a thread runs: its own handle and the user pointer. It returns when it is done. */
using PFNHGCMTHREAD = void (*)(uint32_t u32ThreadHandle, void *pvUser);
/** The completion callback of a posted message: the status and the message. */
using PFNHGCMMSGCALLBACK = void (*)(int32_t result, HGCMMsgCore *pMsg);
/** A message factory: a new message of the class for the id, or null. */
using PFNHGCMNEWMSGALLOC = HGCMMsgCore *(*)(uint32_t u32MsgId);

/** Message flags. */
inline constexpr uint32_t HGCM_MSG_F_PROCESSED = 0x1;
inline constexpr uint32_t HGCM_MSG_F_WAIT = 0x2;
inline constexpr uint32_t HGCM_MSG_F_IN_PROCESS = 0x4;

/** The base of every message. */
class HGCMMsgCore : public HGCMObject
{
public:
    HGCMMsgCore() noexcept : HGCMObject(HGCMOBJ_MSG) {}
    /** Releases the message's reference on its thread. */
    ~HGCMMsgCore() override;

    uint32_t MsgId() const noexcept { return m_u32Msg; }
    HGCMThread *Thread() const noexcept { return m_pThread; }
    uint32_t Flags() const noexcept { return m_fu32Flags.load(std::memory_order_acquire); }

    /** Stores the id, clears the rest and takes a reference on the (referenced) thread. */
    void InitializeCore(uint32_t u32MsgId, HGCMThread *pThread) noexcept;
    /** Called once right after InitializeCore. */
    virtual void Initialize() noexcept {}

private:
    friend class HGCMThread;

    HGCMThread *m_pThread = nullptr;
    uint32_t m_u32Msg = 0;
    PFNHGCMMSGCALLBACK m_pfnCallback = nullptr;
    HGCMMsgCore *m_pNext = nullptr;
    HGCMMsgCore *m_pPrev = nullptr;
    /** Read by a waiting poster without the thread's lock. */
    std::atomic<uint32_t> m_fu32Flags{0};
    int32_t m_rcSend = 0;
};

/** What every message that came from the guest adds: the device's command and completion port. */
class HGCMMsgHeader : public HGCMMsgCore
{
public:
    PDMHGCMCOMMAND *pCmd = nullptr;
    PDMIHGCMPORT *pHGCMPort = nullptr;
};

/** Starts a thread running pfnThread; waits until it runs. */
int hgcmThreadCreate(uint32_t *pu32Handle, const char *pszThreadName, PFNHGCMTHREAD pfnThread, void *pvUser) noexcept;
/** Waits (up to 5000 ms) for the thread to end and deletes its handle in any case. */
int hgcmThreadWait(uint32_t u32ThreadHandle) noexcept;

int hgcmMsgAlloc(uint32_t u32ThreadHandle, uint32_t *pu32MsgHandle, uint32_t u32MsgId,
                 PFNHGCMNEWMSGALLOC pfnNewMessage) noexcept;
/** Queues the message; VINF_HGCM_ASYNC_EXECUTE, the result arrives through the callback. */
int hgcmMsgPost(uint32_t u32MsgHandle, PFNHGCMMSGCALLBACK pfnCallback) noexcept;
/** Queues the message and returns the status the handler completed it with. */
int hgcmMsgSend(uint32_t u32MsgHandle) noexcept;
/** The same for a message the caller holds a reference on (saves looking it up again). */
int hgcmMsgPostRef(HGCMMsgCore *pMsg, PFNHGCMMSGCALLBACK pfnCallback) noexcept;
int hgcmMsgSendRef(HGCMMsgCore *pMsg) noexcept;
/** For the thread's handler: the next message, waiting for one without limit. */
int hgcmMsgGet(uint32_t u32ThreadHandle, HGCMMsgCore **ppMsg) noexcept;
/** Completes a message taken by hgcmMsgGet, once, from any thread; null is ignored. */
void hgcmMsgComplete(HGCMMsgCore *pMsg, int32_t result) noexcept;
