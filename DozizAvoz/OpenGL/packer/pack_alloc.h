// Helpers of the hand-written encoders: packets that go through crPackAlloc, a writer that
// walks a packet field by field, and copies of value arrays in either byte order.
#pragma once

#include "cr_opcodes.h"
#include "cr_pack.h"

namespace crpack {

/**
 * Whether a payload of cbPayload bytes can travel: its packet length must fit the 32-bit
 * length word, with the huge message's header room in front of it.
 */
inline bool payloadFits(uint64_t cbPayload)
{
    return cbPayload <= UINT32_MAX && ((cbPayload + 7) & ~uint64_t(3)) + 16 <= UINT32_MAX;
}

/** a x b, or UINT64_MAX when the product does not fit; sizes are compared against 32 bits. */
inline uint64_t mulSaturated(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

/** a + b, or UINT64_MAX when the sum does not fit. */
inline uint64_t addSaturated(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

/** Ends a crPackAlloc packet of the extended opcode. */
inline void finishAlloc(unsigned char *payload)
{
    crHugePacket(CR_EXTENDED_OPCODE, payload);
    crPackFree(payload);
}

/** Ends a crPackAlloc packet of a main opcode. */
inline void finishAlloc(unsigned char *payload, unsigned char opcode)
{
    crHugePacket(opcode, payload);
    crPackFree(payload);
}

/**
 * An extended packet of exactly cbPacket bytes (its length word included), written in place so
 * that the next packet follows without padding. One that even an empty buffer cannot take
 * travels as a huge packet through crPackAlloc instead, its length rounded up to 4; decoders
 * read the fields, not the length, so both forms mean the same. The context stays locked until
 * end().
 */
template <class Order>
class ExactPacket
{
public:
    /** p: the packet's first byte, its length word already written. */
    unsigned char *p;

    ExactPacket(uint32_t cbPacket, const char *roomExpr, const char *file, int line)
    {
        CRPackContext *pc = context(file, line);
        CRPackBuffer const &b = pc->buffer;
        uint64_t const cbEmptyMessage = ((uint64_t(cbPacket) + 1 + 3) & ~uint64_t(3)) + 12;
        m_fHuge = pc->currentBuffer && (cbEmptyMessage > static_cast<uint32_t>(b.mtu)
                                        || static_cast<uint64_t>(b.data_end - b.data_start) < cbPacket);
        if (m_fHuge)
        {
            p = static_cast<unsigned char *>(crPackAlloc(cbPacket - 4)) - 4;
            return;
        }
        m_pc = pc;
        p = reserve<true>(pc, cbPacket, roomExpr, file, line);
        Order::u32(p, cbPacket);
    }

    void end()
    {
        if (m_fHuge)
            finishAlloc(p + 4);
        else
            finish(m_pc, CR_EXTENDED_OPCODE);
    }

private:
    CRPackContext *m_pc = nullptr;
    bool m_fHuge;
};

/** Writes consecutive fields of a packet in one byte order. */
template <class Order>
struct Writer
{
    unsigned char *p;

    void u32(uint32_t v) { Order::u32(p, v); p += 4; }
    void f32(float v) { Order::f32(p, v); p += 4; }
    void f64(double v) { Order::f64(p, v); p += 8; }
    void ptr(const void *v) { crpack::ptr(p, v); p += 8; }
    /** A value of the packet's element type T (GLfloat, GLdouble or a 32-bit integer). */
    template <class T>
    void value(T v)
    {
        if constexpr (sizeof(T) == 8)
            f64(v);
        else if constexpr (sizeof(T) == 2)
        {
            Order::u16(p, static_cast<uint16_t>(v));
            p += 2;
        }
        else
        {
            uint32_t u;
            memcpy(&u, &v, 4);
            u32(u);
        }
    }
};

/**
 * Copies count values of T (2, 4 or 8 bytes) from client memory, which need not be aligned,
 * to dst in the packet's byte order: one copy in the guest's order, value by value swapped.
 */
template <class Order, class T>
inline void copyValues(unsigned char *dst, const T *src, uint64_t count)
{
    if (!count)
        return;
    if constexpr (!Order::kSwap)
        memcpy(dst, src, count * sizeof(T));
    else
    {
        Writer<Order> w{ dst };
        auto const *pb = reinterpret_cast<const unsigned char *>(src);
        for (uint64_t i = 0; i < count; i++)
        {
            T v;
            memcpy(&v, pb + i * sizeof(T), sizeof(T));
            w.value(v);
        }
    }
}

/**
 * The name-list packets (sub-opcode, n, the n names). A null list sends nothing; a negative
 * or oversized count is refused, since its 32-bit length would not cover the names.
 */
template <class Order>
void packNameList(uint32_t subOpcode, GLsizei n, const GLuint *names, const char *refusal)
{
    if (!names)
        return;
    if (n < 0 || !payloadFits(8 + 4 * static_cast<uint64_t>(n)))
    {
        crPackReportError(__LINE__, __FILE__, GL_INVALID_VALUE, refusal);
        return;
    }
    auto *p = static_cast<unsigned char *>(crPackAlloc(8 + 4 * static_cast<unsigned int>(n)));
    Order::u32(p, subOpcode);
    Order::u32(p + 4, static_cast<uint32_t>(n));
    copyValues<Order>(p + 8, names, static_cast<uint64_t>(n));
    finishAlloc(p);
}

} // namespace crpack
