// A teleport connection for tests: the saved-state stream over a socket, framed in blocks
// (magic 0x19471205 and size; size 0 ends the stream, all ones cancels it), as the console's
// teleporter frames it.
#pragma once

#include <vmm/ssm.h>

#include <rt/err.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace vmmtest {

constexpr uint32_t kBlockMagic = 0x19471205;
constexpr uint32_t kMaxBlock = 0x00fffff8;

struct BlockStream
{
    int fd = -1;
    uint64_t offStream = 0;
    uint32_t cbBlockLeft = 0;
    bool fEnd = false;
    bool fSender = false;
    int cIsOkBeforeFailure = -1;   ///< is-ok fails after this many calls (-1: never)
    std::atomic<int> cCloses{0};
    bool fClosedCancelled = false;

    static int writeAll(int fd, const void *pv, size_t cb)
    {
        auto pb = static_cast<const uint8_t *>(pv);
        while (cb)
        {
            ssize_t cbDone = ::send(fd, pb, cb, MSG_NOSIGNAL);
            if (cbDone <= 0)
                return VERR_NET_CONNECTION_RESET_BY_PEER;
            pb += cbDone;
            cb -= size_t(cbDone);
        }
        return VINF_SUCCESS;
    }
    static int readAll(int fd, void *pv, size_t cb)
    {
        auto pb = static_cast<uint8_t *>(pv);
        while (cb)
        {
            ssize_t cbDone = ::recv(fd, pb, cb, 0);
            if (cbDone <= 0)
                return VERR_NET_CONNECTION_RESET_BY_PEER;
            pb += cbDone;
            cb -= size_t(cbDone);
        }
        return VINF_SUCCESS;
    }
    static int write(void *pvUser, uint64_t, const void *pvBuf, size_t cb)
    {
        auto p = static_cast<BlockStream *>(pvUser);
        auto pb = static_cast<const uint8_t *>(pvBuf);
        while (cb)
        {
            uint32_t cbBlock = uint32_t(std::min<size_t>(cb, kMaxBlock));
            uint32_t au32Hdr[2] = {kBlockMagic, cbBlock};
            iovec aIov[2] = {{au32Hdr, sizeof(au32Hdr)}, {const_cast<uint8_t *>(pb), cbBlock}};
            msghdr msg{};
            msg.msg_iov = aIov;
            msg.msg_iovlen = 2;
            ssize_t cbSent = ::sendmsg(p->fd, &msg, MSG_NOSIGNAL);
            if (cbSent < 0)
                return VERR_NET_CONNECTION_RESET_BY_PEER;
            size_t cbTotal = sizeof(au32Hdr) + cbBlock;
            if (size_t(cbSent) < cbTotal)   // finish a short gather write
            {
                size_t off = size_t(cbSent);
                if (off < sizeof(au32Hdr))
                {
                    int rc = writeAll(p->fd, reinterpret_cast<uint8_t *>(au32Hdr) + off, sizeof(au32Hdr) - off);
                    if (RT_FAILURE(rc))
                        return rc;
                    off = sizeof(au32Hdr);
                }
                int rc = writeAll(p->fd, pb + (off - sizeof(au32Hdr)), cbTotal - off);
                if (RT_FAILURE(rc))
                    return rc;
            }
            p->offStream += cbBlock;
            pb += cbBlock;
            cb -= cbBlock;
        }
        return VINF_SUCCESS;
    }
    static int read(void *pvUser, uint64_t, void *pvBuf, size_t cb, size_t *pcbRead)
    {
        auto p = static_cast<BlockStream *>(pvUser);
        if (p->fEnd)
            return VERR_EOF;
        if (p->cbBlockLeft == 0)
        {
            uint32_t au32Hdr[2];
            int rc = readAll(p->fd, au32Hdr, sizeof(au32Hdr));
            if (RT_FAILURE(rc))
                return rc;
            if (au32Hdr[0] != kBlockMagic || (au32Hdr[1] > kMaxBlock && au32Hdr[1] != UINT32_MAX))
                return VERR_IO_GEN_FAILURE;
            if (au32Hdr[1] == 0 || au32Hdr[1] == UINT32_MAX)
            {
                p->fEnd = true;
                return au32Hdr[1] == 0 ? VERR_EOF : VERR_SSM_CANCELLED;
            }
            p->cbBlockLeft = au32Hdr[1];
        }
        ssize_t cbDone = ::recv(p->fd, pvBuf, std::min<size_t>(cb, p->cbBlockLeft), 0);
        if (cbDone <= 0)
            return VERR_NET_CONNECTION_RESET_BY_PEER;
        p->cbBlockLeft -= uint32_t(cbDone);
        p->offStream += size_t(cbDone);
        *pcbRead = size_t(cbDone);
        return VINF_SUCCESS;
    }
    static int seek(void *, int64_t, unsigned, uint64_t *) { return VERR_NOT_SUPPORTED; }
    static uint64_t tell(void *pvUser) { return static_cast<BlockStream *>(pvUser)->offStream; }
    static int size(void *, uint64_t *) { return VERR_NOT_SUPPORTED; }
    static int isOk(void *pvUser)
    {
        auto p = static_cast<BlockStream *>(pvUser);
        if (p->cIsOkBeforeFailure < 0)
            return VINF_SUCCESS;
        return p->cIsOkBeforeFailure-- > 0 ? VINF_SUCCESS : VERR_SSM_CANCELLED;
    }
    static int close(void *pvUser, bool fCancelled)
    {
        auto p = static_cast<BlockStream *>(pvUser);
        p->cCloses++;
        p->fClosedCancelled = fCancelled;
        if (!p->fSender)
            return VINF_SUCCESS;
        // The sending end closes the stream with an end header.
        uint32_t au32Hdr[2] = {kBlockMagic, fCancelled ? UINT32_MAX : 0};
        return writeAll(p->fd, au32Hdr, sizeof(au32Hdr));
    }
};

inline const SSMSTRMOPS g_blockOps = {SSMSTRMOPS_VERSION, BlockStream::write, BlockStream::read, BlockStream::seek,
                               BlockStream::tell,  BlockStream::size,  BlockStream::isOk, BlockStream::close,
                               SSMSTRMOPS_VERSION};

} // namespace vmmtest
