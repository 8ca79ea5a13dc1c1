// The VM state stream over a teleport connection: the source frames what the monitor writes
// into blocks (header and data in one gather write, no copy), the target unframes them and
// waits for data in one-second slices so that a close can stop it.
#include "teleporter-state.h"

#include "console-log.h"

#include <client/console.h>

#include <main/progress.h>

#include <vmm/ssm.h>
#include <vmm/vm.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/sg.h>
#include <rt/tcp.h>

#include <algorithm>

TeleportState::TeleportState(Console *pConsole, UVM *pUVM, Progress *pProgress, bool fIsSource)
    : mptrConsole(pConsole), mpUVM(pUVM), mptrProgress(pProgress), mfIsSource(fIsSource)
{
    if (mpUVM)
        VMR3RetainUVM(mpUVM);
}

TeleportState::~TeleportState()
{
    if (mpUVM)
        VMR3ReleaseUVM(mpUVM);
    if (!mstrPassword.isEmpty())
        RTMemWipeThoroughly(mstrPassword.mutableRaw(), mstrPassword.length(), 3);
}

namespace {

int teleporterTcpOpWrite(void *pvUser, uint64_t, const void *pvBuf, size_t cbToWrite)
{
    auto *pState = static_cast<TeleportState *>(pvUser);
    if (cbToWrite == 0)
        return VINF_SUCCESS;
    if (cbToWrite >= UINT32_MAX)
        return VERR_OUT_OF_RANGE;
    if (!pState->mfIsSource)
        return VERR_INVALID_HANDLE;

    auto *pb = static_cast<const uint8_t *>(pvBuf);
    while (cbToWrite > 0)
    {
        uint32_t const cbBlock = static_cast<uint32_t>(std::min<size_t>(cbToWrite, TELEPORTER_MAX_BLOCK));
        TeleporterBlockHeader Hdr = { TELEPORTER_MAGIC, cbBlock };
        RTSGSEG aSegs[2] = { { &Hdr, sizeof(Hdr) }, { const_cast<uint8_t *>(pb), cbBlock } };
        RTSGBUF SgBuf;
        RTSgBufInit(&SgBuf, aSegs, 2);
        int const rc = RTTcpSgWrite(pState->mhSocket, &SgBuf);
        if (RT_FAILURE(rc))
        {
            quilcLogRel("Teleporter/TCP: Write error: %Rrc (cb=%#x)\n", rc, cbBlock);
            return rc;
        }
        pState->moffStream += cbBlock;
        pb += cbBlock;
        cbToWrite -= cbBlock;
    }
    return VINF_SUCCESS;
}

/** Waits until data can be read, checking the stop request after every one-second slice. */
int teleportWaitForData(TeleportState *pState)
{
    for (;;)
    {
        int const rc = RTTcpSelectOne(pState->mhSocket, 1000);
        if (pState->mfStopReading.load())
            return VERR_EOF;
        if (RT_SUCCESS(rc))
            return VINF_SUCCESS;
        if (rc != VERR_TIMEOUT)
        {
            pState->mfIOError.store(true);
            quilcLogRel("Teleporter/TCP: Header select error: %Rrc\n", rc);
            return rc;
        }
    }
}

int teleporterTcpOpRead(void *pvUser, uint64_t, void *pvBuf, size_t cbToRead, size_t *pcbRead)
{
    auto *pState = static_cast<TeleportState *>(pvUser);
    if (pState->mfIsSource)
        return VERR_INVALID_HANDLE;

    auto *pb = static_cast<uint8_t *>(pvBuf);
    for (;;)
    {
        if (pState->mfEndOfStream.load() || pState->mfStopReading.load())
            return VERR_EOF;
        if (pState->mfIOError.load())
            return VERR_IO_GEN_FAILURE;

        if (pState->mcbReadBlock == 0)
        {
            int rc = teleportWaitForData(pState);
            if (RT_FAILURE(rc))
                return rc;
            TeleporterBlockHeader Hdr;
            rc = RTTcpRead(pState->mhSocket, &Hdr, sizeof(Hdr), nullptr);
            if (RT_FAILURE(rc))
            {
                pState->mfIOError.store(true);
                quilcLogRel("Teleporter/TCP: Header read error: %Rrc\n", rc);
                return rc;
            }
            if (Hdr.u32Magic != TELEPORTER_MAGIC
                || (Hdr.cb > TELEPORTER_MAX_BLOCK && Hdr.cb != TELEPORTER_CANCELLED_BLOCK))
            {
                pState->mfIOError.store(true);
                quilcLogRel("Teleporter/TCP: Invalid block: u32Magic=%#x cb=%#x\n", Hdr.u32Magic, Hdr.cb);
                return VERR_IO_GEN_FAILURE;
            }
            if (Hdr.cb == 0 || Hdr.cb == TELEPORTER_CANCELLED_BLOCK)
            {
                pState->mfEndOfStream.store(true);
                pState->mcbReadBlock = 0;
                return Hdr.cb == 0 ? VERR_EOF : VERR_SSM_CANCELLED;
            }
            pState->mcbReadBlock = Hdr.cb;
            if (pState->mfStopReading.load())
                return VERR_EOF;
        }

        int rc = teleportWaitForData(pState);
        if (RT_FAILURE(rc))
            return rc;
        uint32_t const cb = static_cast<uint32_t>(std::min<size_t>(pState->mcbReadBlock, cbToRead));
        rc = RTTcpRead(pState->mhSocket, pb, cb, nullptr);
        if (RT_FAILURE(rc))
        {
            pState->mfIOError.store(true);
            quilcLogRel("Teleporter/TCP: Data read error: %Rrc (cb=%#x)\n", rc, cb);
            return rc;
        }
        pState->moffStream += cb;
        pState->mcbReadBlock -= cb;
        if (pcbRead)
        {
            *pcbRead = cb;
            return VINF_SUCCESS;
        }
        pb += cb;
        cbToRead -= cb;
        if (cbToRead == 0)
            return VINF_SUCCESS;
    }
}

int teleporterTcpOpSeek(void *, int64_t, unsigned, uint64_t *)
{
    return VERR_NOT_SUPPORTED;
}

uint64_t teleporterTcpOpTell(void *pvUser)
{
    return static_cast<TeleportState *>(pvUser)->moffStream;
}

int teleporterTcpOpSize(void *, uint64_t *)
{
    return VERR_NOT_SUPPORTED;
}

int teleporterTcpOpIsOk(void *pvUser)
{
    auto *pState = static_cast<TeleportState *>(pvUser);
    if (!pState->mfIsSource)
        return VINF_SUCCESS;
    // The target only talks during the stream to refuse it.
    int const rc = RTTcpSelectOne(pState->mhSocket, 0);
    if (rc == VERR_TIMEOUT)
        return VINF_SUCCESS;
    if (RT_FAILURE(rc))
    {
        quilcLogRel("Teleporter/TCP: RTTcpSelectOne -> %Rrc (IsOk).\n", rc);
        return rc;
    }
    quilcLogRel("Teleporter/TCP: Incoming data detect by IsOk, assuming it is a cancellation NACK.\n");
    return VERR_SSM_CANCELLED;
}

int teleporterTcpOpClose(void *pvUser, bool fCancelled)
{
    auto *pState = static_cast<TeleportState *>(pvUser);
    if (pState->mfIsSource)
    {
        TeleporterBlockHeader const Hdr = { TELEPORTER_MAGIC, fCancelled ? TELEPORTER_CANCELLED_BLOCK : 0 };
        int const rc = RTTcpWrite(pState->mhSocket, &Hdr, sizeof(Hdr));
        if (RT_FAILURE(rc))
        {
            quilcLogRel("Teleporter/TCP: EOF Header write error: %Rrc\n", rc);
            return rc;
        }
    }
    else
        pState->mfStopReading.exchange(true);
    return VINF_SUCCESS;
}

} // namespace

const SSMSTRMOPS teleportStreamOps = {
    SSMSTRMOPS_VERSION,
    teleporterTcpOpWrite,
    teleporterTcpOpRead,
    teleporterTcpOpSeek,
    teleporterTcpOpTell,
    teleporterTcpOpSize,
    teleporterTcpOpIsOk,
    teleporterTcpOpClose,
    SSMSTRMOPS_VERSION,
};

int teleporterReadLine(TeleportState *pState, char *pszBuf, size_t cbBuf)
{
    size_t off = 0;
    for (;;)
    {
        if (!pState->mfIsSource)
        {
            // A silent source must not hold the target: wait in slices and give up on cancel.
            int rc;
            while ((rc = RTTcpSelectOne(pState->mhSocket, 1000)) == VERR_TIMEOUT)
            {
                BOOL fCanceled = FALSE;
                if (pState->mptrProgress && (FAILED(pState->mptrProgress->get_Canceled(&fCanceled)) || fCanceled))
                {
                    pszBuf[off] = '\0';
                    return VERR_SSM_CANCELLED;
                }
            }
        }
        char ch;
        int const rc = RTTcpRead(pState->mhSocket, &ch, 1, nullptr);
        if (RT_FAILURE(rc))
        {
            pszBuf[off] = '\0';
            quilcLogRel("Teleporter: RTTcpRead -> %Rrc while reading string ('%s')\n", rc, pszBuf);
            return rc;
        }
        if (ch == '\n' || ch == '\0')
        {
            pszBuf[off] = '\0';
            return VINF_SUCCESS;
        }
        if (off + 1 >= cbBuf)
        {
            pszBuf[off] = '\0';
            quilcLogRel("Teleporter: String buffer overflow: '%s'\n", pszBuf);
            return VERR_BUFFER_OVERFLOW;
        }
        pszBuf[off++] = ch;
    }
}
