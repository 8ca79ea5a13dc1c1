// A scripted host in place of the guest library's host-guest functions, for tests of code that
// links the shared-folders client without the flavour for other drivers. One test program
// includes it once: it defines those functions.
#pragma once

#include <qugl/QuglIdc.h>

#include <QuilDev/HGCM.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

struct QuglHGCMHandleData
{
    int iDummy;
};

namespace qugl_sf_host {

#if UINTPTR_MAX == UINT32_MAX
using SfHostParm = HGCMFunctionParameter32;
#else
using SfHostParm = HGCMFunctionParameter;
#endif

/** One call as the host saw it: the record's bytes before the host answered. */
struct SeenCall
{
    std::vector<uint8_t> abRecord;
    const QuilGuestHGCMCallInfo &Hdr() const { return *reinterpret_cast<const QuilGuestHGCMCallInfo *>(abRecord.data()); }
    const SfHostParm &P(uint32_t i) const
    {
        return reinterpret_cast<const SfHostParm *>(abRecord.data() + sizeof(QuilGuestHGCMCallInfo))[i];
    }
};

/** The host: answers each call through Answer (transport status; may edit the record). */
struct ScriptedHost
{
    QuglHGCMHandleData handleData{};
    std::vector<SeenCall> calls;
    std::vector<QuilGuestHGCMDisconnectInfo> disconnects;
    QuilGuestHGCMConnectInfo connect{};
    int rcConnect = VINF_SUCCESS;
    int32_t rcConnectResult = VINF_SUCCESS;
    std::function<int(QuilGuestHGCMCallInfo *, uint32_t)> Answer = [](QuilGuestHGCMCallInfo *, uint32_t) {
        return VINF_SUCCESS;
    };
};

inline ScriptedHost *g_pHost;

} // namespace qugl_sf_host


// The guest library's host-guest functions, answered by the scripted host.
int QuglInit() noexcept
{
    return VINF_SUCCESS;
}

void QuglTerminate() noexcept {}

int QuglHGCMConnect(QuglHGCMHandle *pHandle, QuilGuestHGCMConnectInfo *pData) noexcept
{
    qugl_sf_host::g_pHost->connect = *pData;
    if (RT_FAILURE(qugl_sf_host::g_pHost->rcConnect))
        return qugl_sf_host::g_pHost->rcConnect;
    *pHandle = &qugl_sf_host::g_pHost->handleData;
    pData->result = qugl_sf_host::g_pHost->rcConnectResult;
    pData->u32ClientID = 42;
    return VINF_SUCCESS;
}

int QuglHGCMDisconnect(QuglHGCMHandle, QuilGuestHGCMDisconnectInfo *pData) noexcept
{
    qugl_sf_host::g_pHost->disconnects.push_back(*pData);
    return VINF_SUCCESS;
}

int QuglHGCMCall(QuglHGCMHandle handle, QuilGuestHGCMCallInfo *pData, uint32_t cbData) noexcept
{
    EXPECT_EQ(handle, &qugl_sf_host::g_pHost->handleData);
    auto const *pb = reinterpret_cast<const uint8_t *>(pData);
    qugl_sf_host::g_pHost->calls.push_back({std::vector<uint8_t>(pb, pb + cbData)});
    return qugl_sf_host::g_pHost->Answer(pData, cbData);
}

int QuglHGCMCallTimed(QuglHGCMHandle, QuilGuestHGCMCallInfoTimed *, uint32_t) noexcept
{
    return VERR_NOT_SUPPORTED;
}

namespace qugl_sf_host {

inline SfHostParm *ParmsOf(QuilGuestHGCMCallInfo *pHdr)
{
    return reinterpret_cast<SfHostParm *>(pHdr + 1);
}

} // namespace qugl_sf_host
