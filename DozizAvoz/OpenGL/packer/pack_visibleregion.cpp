// BoundsInfoCR, which carries another buffer's packets with a bounding rectangle, and
// WindowVisibleRegion, the visible rectangles of a window.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"
#include "pack_bounds.h"

namespace {

/**
 * The slot entry of BoundsInfoCR. crPackAppendBoundedBuffer makes room itself; a direct call
 * gets the frame's room test and flush too, so a payload cannot run past the buffer.
 */
template <class Order>
void packBoundsInfoChecked(const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes)
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    if (len < 0)
    {
        crPackReportError(__LINE__, __FILE__, 0x0501 /* GL_INVALID_VALUE */, "crPackBoundsInfoCR(negative len)");
        return;
    }
    uint32_t const cbTotal = ((static_cast<uint32_t>(len) + 3) & ~3u) + 24;
    crLockMutex(&pc->mutex);
    if (!pc->currentBuffer)
        crpack::fatalAssert("pc->currentBuffer", __FILE__, __LINE__);
    if (!crpack::canHold(pc->buffer, 1, cbTotal))
        crpack::makeRoom(pc, cbTotal, "crPackCanHoldOpcode( pc, 1, (len + 24) )", __FILE__, __LINE__);
    crpack::packBoundsInfo<Order>(pc, bounds, payload, len, num_opcodes);
    crUnlockMutex(&pc->mutex);
}

} // namespace

extern "C" void crPackBoundsInfoCR(const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes)
{
    packBoundsInfoChecked<crpack::Native>(bounds, payload, len, num_opcodes);
}

extern "C" void crPackBoundsInfoCRSWAP(const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes)
{
    packBoundsInfoChecked<crpack::Swapped>(bounds, payload, len, num_opcodes);
}

extern "C" void crPackWindowVisibleRegion(GLint window, GLint count, const GLint *rects)
{
    if (count < 0 || !crpack::payloadFits(16 * (static_cast<uint64_t>(count) + 1)))
    {
        crPackReportError(__LINE__, __FILE__, 0x0501 /* GL_INVALID_VALUE */, "crPackWindowVisibleRegion(bad count)");
        return;
    }
    // Through crPackAlloc: the same bytes (its length word is the packet size, a multiple of
    // 4), and a list too long for an empty buffer leaves as a huge packet.
    unsigned int const cbPacket = 16 * (static_cast<unsigned int>(count) + 1);
    auto *p = static_cast<unsigned char *>(crPackAlloc(cbPacket - 4));
    crpack::Native::u32(p, CR_WINDOWVISIBLEREGION_SUBOPCODE);
    crpack::Native::u32(p + 4, static_cast<uint32_t>(window));
    crpack::Native::u32(p + 8, static_cast<uint32_t>(count));
    if (count)
        memcpy(p + 12, rects, 16 * static_cast<size_t>(count));
    crpack::finishAlloc(p);
}

extern "C" void crPackWindowVisibleRegionSWAP(GLint, GLint, const GLint *)
{
    crError("crPackWindowVisibleRegionSWAP unimplemented and shouldn't be called");
}
