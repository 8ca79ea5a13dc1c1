// The pack unit's own handling of Finish, Flush, SwapBuffers, the Vonnet parameters,
// DrawBuffer and the queries that answer into arrays; the inject entries are with the thread
// records (packspu_init).
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_opcodes.h"
#include "cr_packfunctions.h"

namespace {

/** Packs the writeback packet {16, 302, flag} into pc's buffer from another thread. */
void packspuArmOtherThread(CRPackContext *pc, int *writeback)
{
    // The packet is one length word, one sub-opcode word and the 8-byte address of the flag: 4 + 4
    // + 8 = 16, so the length counts its own word too.
    unsigned char *data = crpack::reserve<true>(pc, 16, "crPackCanHoldOpcode( pc, 1, (16) )", __FILE__, __LINE__);
    uint32_t const len = pack_spu.needs_swap ? __builtin_bswap32(16u) : 16u;
    uint32_t const sub = pack_spu.needs_swap ? __builtin_bswap32(CR_WRITEBACK_SUBOPCODE) : CR_WRITEBACK_SUBOPCODE;
    memcpy(data, &len, 4);
    memcpy(data + 4, &sub, 4);
    crpack::ptr(data + 8, writeback);
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

/** The inject thread's Flush: every other thread's commands reach the host first. */
void packspuFlushForInject(PackThread *self)
{
    // The mutex stays held through every round trip below, so a second inject thread that flushes
    // waits here until this one is through.
    crLockMutex(&pack_spu.mutex);
    bool fFound = false;
    CRConnection *selfConn = self->netServer.conn;
    for (PackThread &other : pack_spu.thread)
    {
        // The calling thread is left for last. The others need a connection and a current buffer,
        // since packspu_flush_buffer asserts the first and there is nothing to arm without the
        // second.
        if (&other == self || !other.inUse || !other.netServer.conn || !other.packer || !other.packer->currentBuffer)
            continue;
        // The flag lives in this loop pass, and the host's answer clears it through its address,
        // so the wait at the end of the pass has to come before the variable goes away.
        int writeback = 1;
        packspuArmOtherThread(other.packer, &writeback);
        packspu_flush_buffer(&other);
        if (other.netServer.conn->u32HgcmClientID == selfConn->u32InjectClientID)
            fFound = true;
        // Waiting inside the loop brings the threads' commands to the host one thread after the
        // other, not all at once.
        packspuWait(&writeback);
    }
    // No flushed thread has the client id this connection injects into, so the id is reset to 0.
    if (!fFound)
        selfConn->u32InjectClientID = 0;
    // The inject thread's own commands go out only now, behind those of the threads flushed above.
    int writeback = 1;
    PACKSPU_PACK(Writeback, &writeback);
    packspuFlushAndWait(self, &writeback);
    crUnlockMutex(&pack_spu.mutex);
}

/** A query answered into an array; with a pixel-pack buffer bound the host writes there. */
template <typename Pack>
void packspuArrayQuery(Pack pack)
{
    PackThread *thread = packspuThread();
    int writeback = 1;
    pack(&writeback);
    // The query stays in the command buffer here and leaves with a later flush, as no answer to
    // client memory is awaited.
    if (crStateIsBufferBound(GL_PIXEL_PACK_BUFFER_ARB))
        return;
    packspuFlushAndWait(thread, &writeback);
}

// The return value is worked out from the answered array. With n = 3 and answers {1, 0, 1} the
// loop stops at index 1 and gives GL_FALSE; with n = 0 it gives GL_TRUE.
template <typename Pack>
GLboolean packspuResidence(const char *name, GLsizei n, GLboolean *residences, Pack pack)
{
    PackThread *thread = packspuRoundTripThread(name);
    int writeback = 1;
    GLboolean result = GL_TRUE;
    pack(&result, &writeback);
    packspuFlushAndWait(thread, &writeback);
    for (GLsizei i = 0; i < n; i++)
        if (!residences[i])
            return GL_FALSE;
    return GL_TRUE;
}

} // namespace

extern "C" void APIENTRY packspu_Finish(void)
{
    PackThread *thread = packspuThread();
    // The flag starts as actual_network: zero means nobody would answer, so Finish is packed and
    // the call returns without a flush; nonzero doubles as the armed flag.
    int writeback = packspuServerConnection()->actual_network;
    PACKSPU_PACK(Finish);
    if (!writeback)
        return;
    PACKSPU_PACK(Writeback, &writeback);
    packspuFlushAndWait(thread, &writeback);
}

extern "C" void APIENTRY packspu_Flush(void)
{
    PackThread *thread = packspuThread();
    if (thread->bInjectThread)
    {
        packspuFlushForInject(thread);
        return;
    }
    // Flush is a full round trip here as well: the Writeback behind it is answered after the host
    // has taken the commands before it.
    int writeback = 1;
    PACKSPU_PACK(Flush);
    PACKSPU_PACK(Writeback, &writeback);
    packspuFlushAndWait(thread, &writeback);
}

extern "C" void APIENTRY packspu_SwapBuffers(GLint window, GLint flags)
{
    PackThread *thread = packspuThread();
    PACKSPU_PACK(SwapBuffers, window, flags);
    packspu_flush_buffer(thread);
    if (!thread->netServer.conn->actual_network)
        return;
    if (pack_spu.swapbuffer_sync)
    {
        // At most one frame ahead: arm a writeback with this frame, wait for it with the next.
        if (thread->writeback == 0)
        {
            // The packet goes in behind the flush above and so leaves with the next one. Frame 1
            // turns 0 into 1, frame 2 sends the packet and waits until it is 0, frame 3 arms
            // again. If another receive clears the flag in between, frame 2 arms instead of
            // waiting.
            thread->writeback = 1;
            PACKSPU_PACK(Writeback, &thread->writeback);
        }
        else if (thread->writeback == 1)
            packspuWait(&thread->writeback);
    }
    if (pack_spu.emit_GATHER_POST_SWAPBUFFERS)
        PACKSPU_PACK(VonnetParameteriCR, 0x8B0B, 1);
}

extern "C" void APIENTRY packspu_VonnetParametervCR(GLenum target, GLenum type, GLsizei count, const GLvoid *values)
{
    if (target != 0x8B09)
    {
        PACKSPU_PACK(VonnetParametervCR, target, type, count, values);
        return;
    }
    PackThread *thread = packspuThread();
    // The gather message travels outside the command buffer, so commands packed earlier must be
    // sent first or they would arrive behind it.
    packspu_flush_buffer(thread);
    CRMessageGather gather{};
    gather.header.type = CR_MESSAGE_GATHER;
    gather.value = 69;
    if (pack_spu.needs_swap)
    {
        gather.header.type = static_cast<CRMessageType>(__builtin_bswap32(CR_MESSAGE_GATHER));
        gather.value = __builtin_bswap32(69u);
    }
    // The record is on the stack, so null is passed where packspu_flush_buffer hands over its
    // block.
    crNetSend(thread->netServer.conn, nullptr, &gather, sizeof(gather));
}

extern "C" void APIENTRY packspu_VonnetParameteriCR(GLenum target, GLint value)
{
    if (target == 0x8B27)
        crStateShareContext(value ? GL_TRUE : GL_FALSE);
    PACKSPU_PACK(VonnetParameteriCR, target, value);
}

extern "C" void APIENTRY packspu_DrawBuffer(GLenum mode)
{
    crStateDrawBuffer(mode);
    PACKSPU_PACK(DrawBuffer, mode);
}

extern "C" void APIENTRY packspu_GetPolygonStipple(GLubyte *mask)
{
    packspuArrayQuery([&](int *writeback) { PACKSPU_PACK(GetPolygonStipple, mask, writeback); });
}

extern "C" void APIENTRY packspu_GetPixelMapfv(GLenum map, GLfloat *values)
{
    packspuArrayQuery([&](int *writeback) { PACKSPU_PACK(GetPixelMapfv, map, values, writeback); });
}

extern "C" void APIENTRY packspu_GetPixelMapuiv(GLenum map, GLuint *values)
{
    packspuArrayQuery([&](int *writeback) { PACKSPU_PACK(GetPixelMapuiv, map, values, writeback); });
}

extern "C" void APIENTRY packspu_GetPixelMapusv(GLenum map, GLushort *values)
{
    packspuArrayQuery([&](int *writeback) { PACKSPU_PACK(GetPixelMapusv, map, values, writeback); });
}

extern "C" GLboolean APIENTRY packspu_AreTexturesResident(GLsizei n, const GLuint *textures, GLboolean *residences)
{
    return packspuResidence("packspu_AreTexturesResident", n, residences, [&](GLboolean *result, int *writeback) {
        PACKSPU_PACK(AreTexturesResident, n, textures, residences, result, writeback);
    });
}

extern "C" GLboolean APIENTRY packspu_AreProgramsResidentNV(GLsizei n, const GLuint *programs, GLboolean *residences)
{
    return packspuResidence("packspu_AreProgramsResidentNV", n, residences, [&](GLboolean *result, int *writeback) {
        PACKSPU_PACK(AreProgramsResidentNV, n, programs, residences, result, writeback);
    });
}
