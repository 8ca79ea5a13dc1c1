// The session with the driver, memory, paging mode, semaphores and the monitor calls.
#include "SUPLibInternal.h"

#include <rt/err.h>

#include <nt/sim.h>

#include <atomic>
#include <cstring>
#include <unistd.h>
#include <mutex>

namespace {

struct SupLibState
{
    std::mutex lock;
    ntsim::Process *pProcess = nullptr;
    HANDLE hDevice = nullptr;
    uint32_t u32Cookie = 0;
    uint32_t u32SessionCookie = 0;
    PSUPDRVSESSION pSession = nullptr;
    std::atomic<bool> fEnded{false};
};

SupLibState &State()
{
    static SupLibState s_State;
    return s_State;
}

} // namespace

void SUPR3SetClientProcess(ntsim::Process *pProcess) noexcept
{
    State().pProcess = pProcess;
}

void SUPR3EndClientProcess() noexcept
{
    SupLibState &st = State();
    if (!st.pProcess || st.fEnded.exchange(true))
        return;
    st.pProcess->End();
}

ntsim::Process *suplibProcess() noexcept
{
    return State().pProcess;
}

PSUPDRVSESSION suplibSession() noexcept
{
    return State().pSession;
}

int suplibRequest(uint32_t uCode, std::vector<uint8_t> &buf, uint32_t cbIn, uint32_t cbOut) noexcept
{
    SupLibState &st = State();
    if (!st.hDevice)
        return VERR_WRONG_ORDER;
    if (buf.size() < std::max(cbIn, cbOut))
        buf.resize(std::max(cbIn, cbOut));
    SUPIoctlHdrInit(*suplibHdr(buf), uCode == SUP_IOCTL_COOKIE ? SUPCOOKIE_INITIAL_COOKIE : st.u32Cookie,
                    st.u32SessionCookie, cbIn, cbOut);
    ULONG cbRet = 0;
    NTSTATUS rcNt = st.pProcess->DeviceIoControl(st.hDevice, uCode, buf.data(), cbIn, buf.data(), cbOut, &cbRet);
    // A thread of an ended process that comes back from the driver never runs its code again.
    while (st.fEnded.load())
        pause();
    return NT_SUCCESS(rcNt) ? VINF_SUCCESS : RTErrConvertFromNtStatus(rcNt);
}

int suplibStatus(int rcIrp, std::vector<uint8_t> &buf) noexcept
{
    return RT_FAILURE(rcIrp) ? rcIrp : suplibHdr(buf)->rc;
}

int SUPR3Init(PSUPDRVSESSION *ppSession) noexcept
{
    SupLibState &st = State();
    std::lock_guard<std::mutex> lock(st.lock);
    if (st.hDevice)
    {
        if (ppSession)
            *ppSession = st.pSession;
        return VINF_SUCCESS;
    }
    if (!st.pProcess)
        return VERR_WRONG_ORDER;
    NTSTATUS rcNt = st.pProcess->Open(u"\\\\.\\QuilDrv", &st.hDevice);
    if (!NT_SUCCESS(rcNt))
    {
        st.hDevice = nullptr;
        return rcNt == STATUS_OBJECT_NAME_NOT_FOUND ? VERR_VM_DRIVER_NOT_INSTALLED : RTErrConvertFromNtStatus(rcNt);
    }
    std::vector<uint8_t> buf(sizeof(SUPCOOKIE));
    auto *pReq = reinterpret_cast<SUPCOOKIE *>(buf.data());
    memcpy(pReq->u.In.szMagic, SUPCOOKIE_MAGIC, sizeof(SUPCOOKIE_MAGIC));
    pReq->u.In.u32ReqVersion = SUPDRV_IOCTL_INTERFACE_VERSION;
    pReq->u.In.u32MinVersion = SUPDRV_IOCTL_INTERFACE_VERSION;
    int rc = suplibStatus(suplibRequest(SUP_IOCTL_COOKIE, buf, SUP_IOCTL_COOKIE_SIZE_IN, SUP_IOCTL_COOKIE_SIZE_OUT),
                          buf);
    pReq = reinterpret_cast<SUPCOOKIE *>(buf.data());
    if (RT_SUCCESS(rc) && pReq->u.Out.cFunctions != SUPDRV_FUNCTION_COUNT)
        rc = VERR_VERSION_MISMATCH;
    if (RT_FAILURE(rc))
    {
        st.pProcess->Close(st.hDevice);
        st.hDevice = nullptr;
        return rc;
    }
    st.u32Cookie = pReq->u.Out.u32Cookie;
    st.u32SessionCookie = pReq->u.Out.u32SessionCookie;
    st.pSession = reinterpret_cast<PSUPDRVSESSION>(uintptr_t(pReq->u.Out.pSession));
    if (ppSession)
        *ppSession = st.pSession;
    return VINF_SUCCESS;
}

int SUPR3Term(bool) noexcept
{
    SupLibState &st = State();
    std::lock_guard<std::mutex> lock(st.lock);
    if (st.hDevice)
        st.pProcess->Close(st.hDevice);
    st.hDevice = nullptr;
    st.u32Cookie = st.u32SessionCookie = 0;
    st.pSession = nullptr;
    return VINF_SUCCESS;
}

int SUPR3PageAlloc(size_t cPages, void **ppvPages) noexcept
{
    if (!ppvPages)
        return VERR_INVALID_POINTER;
    *ppvPages = nullptr;
    if (!cPages || cPages > 65536)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;
    std::vector<uint8_t> buf;
    uint32_t const cbOut = uint32_t(SUP_IOCTL_PAGE_ALLOC_EX_SIZE_OUT(uint32_t(cPages)));
    buf.resize(cbOut);
    auto *pReq = reinterpret_cast<SUPPAGEALLOCEX *>(buf.data());
    pReq->u.In.cPages = uint32_t(cPages);
    pReq->u.In.fUserMapping = 1;
    int rc = suplibStatus(suplibRequest(SUP_IOCTL_PAGE_ALLOC_EX, buf, SUP_IOCTL_PAGE_ALLOC_EX_SIZE_IN, cbOut), buf);
    if (RT_SUCCESS(rc))
        *ppvPages = reinterpret_cast<void *>(uintptr_t(reinterpret_cast<SUPPAGEALLOCEX *>(buf.data())->u.Out.pvR3));
    return rc;
}

int SUPR3PageFree(void *pvPages, size_t) noexcept
{
    std::vector<uint8_t> buf(sizeof(SUPFREEADDR));
    reinterpret_cast<SUPFREEADDR *>(buf.data())->uAddr = reinterpret_cast<uintptr_t>(pvPages);
    return suplibStatus(suplibRequest(SUP_IOCTL_PAGE_FREE, buf, sizeof(SUPFREEADDR), sizeof(SUPIOCTLHDR)), buf);
}

uint32_t SUPR3GetPagingMode() noexcept
{
    std::vector<uint8_t> buf(sizeof(SUPU32OUT));
    int rc = suplibStatus(suplibRequest(SUP_IOCTL_GET_PAGING_MODE, buf, sizeof(SUPIOCTLHDR), sizeof(SUPU32OUT)), buf);
    return RT_SUCCESS(rc) ? reinterpret_cast<SUPU32OUT *>(buf.data())->u32 : SUPPAGINGMODE_INVALID;
}

int SUPR3CallVMMR0Ex(uint64_t pVMR0, uint32_t idCpu, uint32_t uOperation, uint64_t u64Arg, void *pReqHdr) noexcept
{
    uint32_t const cbPacket = pReqHdr ? static_cast<SUPREQPACKETHDR *>(pReqHdr)->cbReq : 0;
    uint32_t const cb = uint32_t(sizeof(SUPCALLVMMR0)) + cbPacket;
    std::vector<uint8_t> buf(cb);
    auto *pReq = reinterpret_cast<SUPCALLVMMR0 *>(buf.data());
    pReq->pVMR0 = pVMR0;
    pReq->idCpu = idCpu;
    pReq->uOperation = uOperation;
    pReq->u64Arg = u64Arg;
    if (cbPacket)
        memcpy(pReq + 1, pReqHdr, cbPacket);
    int rc = suplibStatus(suplibRequest(SUP_IOCTL_CALL_VMMR0, buf, cb, cb), buf);
    if (cbPacket && buf.size() >= cb)
        memcpy(pReqHdr, buf.data() + sizeof(SUPCALLVMMR0), cbPacket);
    return rc;
}

int SUPR3CallVMMR0Fast(uint32_t uOperation, uint32_t idCpu) noexcept
{
    SupLibState &st = State();
    if (!st.hDevice || uOperation > 2)
        return VERR_INVALID_PARAMETER;
    // The virtual CPU id travels in place of the output buffer.
    NTSTATUS rcNt = st.pProcess->DeviceIoControl(st.hDevice, SUP_CTL_CODE_FAST(uOperation), nullptr, 0,
                                                 reinterpret_cast<void *>(uintptr_t(idCpu)), 0, nullptr);
    return NT_SUCCESS(rcNt) ? VINF_SUCCESS : RTErrConvertFromNtStatus(rcNt);
}

int SUPR3SetVMForFast(uint64_t pVMR0) noexcept
{
    std::vector<uint8_t> buf(sizeof(SUPFREEADDR));
    reinterpret_cast<SUPFREEADDR *>(buf.data())->uAddr = pVMR0;
    return suplibStatus(suplibRequest(SUP_IOCTL_SET_VM_FOR_FAST, buf, sizeof(SUPFREEADDR), sizeof(SUPIOCTLHDR)), buf);
}

namespace {

int SemCreate(uint32_t uType, uintptr_t *ph) noexcept
{
    if (!ph)
        return VERR_INVALID_POINTER;
    std::vector<uint8_t> buf(sizeof(SUPSEMOP3));
    auto *pReq = reinterpret_cast<SUPSEMOP3 *>(buf.data());
    pReq->u.In.uType = uType;
    pReq->u.In.uOp = SUP_SEMOP3_CREATE;
    int rc = suplibStatus(suplibRequest(SUP_IOCTL_SEM_OP3, buf, sizeof(SUPSEMOP3), sizeof(SUPSEMOP3)), buf);
    *ph = RT_SUCCESS(rc) ? reinterpret_cast<SUPSEMOP3 *>(buf.data())->u.Out.hSem : 0;
    return rc;
}

int SemWait(uint32_t uType, uintptr_t h, uint32_t cMillies) noexcept
{
    if (h > UINT32_MAX)
        return VERR_INVALID_HANDLE;
    std::vector<uint8_t> buf(sizeof(SUPSEMOP2));
    auto *pReq = reinterpret_cast<SUPSEMOP2 *>(buf.data());
    pReq->In.uType = uType;
    pReq->In.hSem = uint32_t(h);
    pReq->In.uOp = SUP_SEMOP_WAIT_MS;
    pReq->In.uArg = cMillies;
    return suplibStatus(suplibRequest(SUP_IOCTL_SEM_OP2, buf, sizeof(SUPSEMOP2), sizeof(SUPIOCTLHDR)), buf);
}

} // namespace

int SUPSemEventCreate(PSUPDRVSESSION, PSUPSEMEVENT phEvent) noexcept
{
    return SemCreate(SUP_SEMKIND_EVENT, phEvent);
}

int SUPSemEventMultiCreate(PSUPDRVSESSION, PSUPSEMEVENTMULTI phEventMulti) noexcept
{
    return SemCreate(SUP_SEMKIND_EVENT_MULTI, phEventMulti);
}

int SUPSemEventWaitNoResume(PSUPDRVSESSION, SUPSEMEVENT hEvent, uint32_t cMillies) noexcept
{
    return SemWait(SUP_SEMKIND_EVENT, hEvent, cMillies);
}

int SUPSemEventMultiWaitNoResume(PSUPDRVSESSION, SUPSEMEVENTMULTI hEventMulti, uint32_t cMillies) noexcept
{
    return SemWait(SUP_SEMKIND_EVENT_MULTI, hEventMulti, cMillies);
}
