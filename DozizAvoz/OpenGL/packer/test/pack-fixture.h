// A packer context over a local buffer, made current for the test's thread, whose flush
// records each buffer as the opcode message the pack unit would send (header, padding,
// opcodes, data) and whose huge-packet send records the stand-alone message.
#pragma once

#include "cr_pack.h"
#include "cr_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace crtest {

using Bytes = std::vector<unsigned char>;

class PackRig
{
public:
    explicit PackRig(int cbBuffer = 65536, bool fSwap = false, int cbMtu = 0)
        : m_block(static_cast<size_t>(cbBuffer), 0xCC)
    {
        pc = crPackNewContext(fSwap ? 1 : 0);
        crPackSetContext(pc);
        crPackFlushFunc(pc, onFlush);
        crPackFlushArg(pc, this);
        crPackSendHugeFunc(pc, onSendHuge);
        crPackInitBuffer(&buffer, m_block.data(), cbBuffer, cbMtu ? cbMtu : cbBuffer);
        crPackSetBuffer(pc, &buffer);
    }

    ~PackRig()
    {
        crPackReleaseBuffer(pc);
        crPackSetContext(nullptr);
        crPackDeleteContext(pc);
    }

    PackRig(const PackRig &) = delete;
    PackRig &operator=(const PackRig &) = delete;

    /** Sends what the buffer holds (as the owner's flush would) and returns that message. */
    Bytes send()
    {
        size_t const cBefore = messages.size();
        onFlush(this);
        return messages.size() > cBefore ? messages.back() : Bytes();
    }

    /** The data bytes packed so far into the current buffer. */
    Bytes data() const { return Bytes(pc->buffer.data_start, pc->buffer.data_current); }

    /** The opcodes packed so far, first packed first. */
    Bytes opcodes() const
    {
        Bytes ops;
        for (const unsigned char *p = pc->buffer.opcode_start; p > pc->buffer.opcode_current; p--)
            ops.push_back(*p);
        return ops;
    }

    CRPackContext *pc;
    CRPackBuffer buffer = {};
    std::vector<Bytes> messages;
    int flushes = 0;

private:
    static uint32_t wire(const CRPackContext *pc, uint32_t v) { return pc->byte_swap ? __builtin_bswap32(v) : v; }

    static void put32(unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }

    static void onFlush(void *pv)
    {
        auto *self = static_cast<PackRig *>(pv);
        CRPackContext *pc = self->pc;
        self->flushes++;
        auto const cOpcodes = static_cast<uint32_t>(pc->buffer.opcode_start - pc->buffer.opcode_current);
        if (cOpcodes)
        {
            uint32_t const cbPadded = (cOpcodes + 3) & ~3u;
            unsigned char *msg = pc->buffer.data_start - cbPadded - 12;
            memset(msg + 12, 0, cbPadded - cOpcodes);
            put32(msg, wire(pc, CR_MESSAGE_OPCODES));
            put32(msg + 4, 0);
            put32(msg + 8, wire(pc, cOpcodes));
            self->messages.emplace_back(msg, pc->buffer.data_current);
        }
        crPackResetPointers(pc);
    }

    static void onSendHuge(unsigned char opcode, void *packet)
    {
        CRPackContext *pc = crPackGetContext();
        auto *self = static_cast<PackRig *>(pc->flush_data);
        unsigned char *msg = static_cast<unsigned char *>(packet) - 20;
        uint32_t cbPacket;
        memcpy(&cbPacket, msg + 16, 4);
        cbPacket = wire(pc, cbPacket);
        put32(msg, wire(pc, CR_MESSAGE_OPCODES));
        put32(msg + 4, 0);
        put32(msg + 8, wire(pc, 1));
        msg[12] = msg[13] = msg[14] = 0;
        msg[15] = opcode;
        self->messages.emplace_back(msg, msg + 16 + cbPacket);
    }

    Bytes m_block;
};

/** "10 00 00 00" for the bytes; a short way to compare packets with their documented hex. */
inline std::string hex(const unsigned char *p, size_t cb)
{
    std::string s;
    char sz[4];
    for (size_t i = 0; i < cb; i++)
    {
        snprintf(sz, sizeof(sz), i ? " %02X" : "%02X", p[i]);
        s += sz;
    }
    return s;
}

inline std::string hex(const Bytes &bytes, size_t off = 0, size_t cb = SIZE_MAX)
{
    if (off >= bytes.size())
        return "";
    return hex(bytes.data() + off, std::min(cb, bytes.size() - off));
}

} // namespace crtest
