// Begin and End: the markers of a Begin/End section. On a connection with a barf send a
// buffer that carries sections holds nothing else: the first Begin empties the buffer, and
// the first other packet after an End sends the sections on their own (the frame's split).
#include "cr_opcodes.h"
#include "cr_pack.h"

namespace {

template <class Order>
void packBegin(GLenum mode)
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    if (pc->buffer.barf_ok)
    {
        // Before the lock: the flush takes it itself.
        if (!pc->buffer.has_primitive)
            pc->flush_fn(pc->flush_data);
        pc->buffer.has_primitive = 1;
        pc->buffer.in_primitive = 1;
    }
    unsigned char *data = crpack::reserve<true>(pc, 4, "crPackCanHoldOpcode( pc, 1, (4) )", __FILE__, __LINE__);
    pc->begin_data = data;
    pc->begin_op = pc->buffer.opcode_current;
    pc->attribs_used = 0;
    Order::u32(data, mode);
    crpack::finish(pc, CR_BEGIN_OPCODE);
}

template <class Order>
void packEnd()
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *data = crpack::reserve<true>(pc, 4, "crPackCanHoldOpcode( pc, 1, (4) )", __FILE__, __LINE__);
    // The filler goes out with the same bytes in both orders.
    crpack::Native::u32(data, CR_PACKET_FILLER);
    *pc->buffer.opcode_current-- = CR_END_OPCODE;
    pc->buffer.in_primitive = 0;
    crUnlockMutex(&pc->mutex);
}

} // namespace

extern "C" void crPackBegin(GLenum mode)
{
    packBegin<crpack::Native>(mode);
}

extern "C" void crPackBeginSWAP(GLenum mode)
{
    packBegin<crpack::Swapped>(mode);
}

extern "C" void crPackEnd(void)
{
    packEnd<crpack::Native>();
}

extern "C" void crPackEndSWAP(void)
{
    packEnd<crpack::Swapped>();
}
