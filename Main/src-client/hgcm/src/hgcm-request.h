// Messages as the main thread and the services make them: a factory over a table of message
// classes, and one request to a thread: allocate a message, let the caller fill its fields, then
// send it (and let the caller read it back, kept by this request's own reference) or post it
// with a completion callback.
#pragma once

#include <hgcm/hgcm-thread.h>

#include "hgcm-internal-error.h"

#include <rt/err.h>

#include <new>

/** One message class of a thread's factory: the id and how to make the class. */
struct HgcmMsgClass
{
    uint32_t u32MsgId;
    HGCMMsgCore *(*pfnNew)() noexcept;
};

template <class TMsg>
HGCMMsgCore *hgcmNewMsg() noexcept
{
    return new (std::nothrow) TMsg();
}

/** The factory of a thread's messages over its table; an id it lacks is an internal error. */
template <size_t cClasses>
HGCMMsgCore *hgcmNewMsgOf(const HgcmMsgClass (&aClasses)[cClasses], uint32_t u32MsgId, const char *pszFunction) noexcept
{
    for (HgcmMsgClass const &Class : aClasses)
        if (Class.u32MsgId == u32MsgId)
            return Class.pfnNew();
    hgcmInternalError({"0", pszFunction}, "Msg id = %08X\n", u32MsgId);
    return nullptr;
}

/** Reads nothing back. */
struct HgcmNoRead
{
    template <class TMsg>
    void operator()(TMsg &, int) const noexcept
    {
    }
};

/** For a message just allocated: fill, then send and read, or post when a callback is given. */
template <class TMsg, class FFill, class FRead = HgcmNoRead>
int hgcmMsgFillAndSend(uint32_t u32MsgHandle, const char *pszFunction, FFill &&fill, FRead &&read = {},
                       PFNHGCMMSGCALLBACK pfnCallback = nullptr) noexcept
{
    HGCMObjRef<TMsg> Msg(u32MsgHandle, HGCMOBJ_MSG);
    if (!Msg)
    {
        hgcmInternalError({"pMsg", pszFunction});
        return VERR_INVALID_HANDLE;
    }
    fill(*Msg);
    if (pfnCallback)
        return hgcmMsgPostRef(Msg.get(), pfnCallback);
    int rc = hgcmMsgSendRef(Msg.get());
    read(*Msg, rc);
    return rc;
}

template <class TMsg, class FFill, class FRead = HgcmNoRead>
int hgcmMsgRequest(uint32_t u32ThreadHandle, uint32_t u32MsgId, PFNHGCMNEWMSGALLOC pfnNewMessage,
                   const char *pszFunction, FFill &&fill, FRead &&read = {},
                   PFNHGCMMSGCALLBACK pfnCallback = nullptr) noexcept
{
    uint32_t u32MsgHandle = 0;
    int rc = hgcmMsgAlloc(u32ThreadHandle, &u32MsgHandle, u32MsgId, pfnNewMessage);
    if (RT_FAILURE(rc))
        return rc;
    return hgcmMsgFillAndSend<TMsg>(u32MsgHandle, pszFunction, fill, read, pfnCallback);
}
