// A packer context over a local buffer, made current for the test's thread, whose flush
// records each buffer as the opcode message the pack unit would send (header, padding,
// opcodes, data) and whose huge-packet send records the stand-alone message.
#pragma once

#include "cr_pack.h"
#include "cr_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <functional>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace crtest {

using Bytes = std::vector<unsigned char>;

/** The state tracker's answer for GL_PIXEL_UNPACK_BUFFER (state-standin.cpp). */
extern bool g_fUnpackBufferBound;

/** A buffer object bound to GL_PIXEL_UNPACK_BUFFER while it lives. */
class UnpackBufferBound
{
public:
    UnpackBufferBound() { g_fUnpackBufferBound = true; }
    ~UnpackBufferBound() { g_fUnpackBufferBound = false; }
    UnpackBufferBound(const UnpackBufferBound &) = delete;
    UnpackBufferBound &operator=(const UnpackBufferBound &) = delete;
};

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

/** 32-bit words as the wire holds them, little-endian or (fSwap) byte-reversed, as hex. */
inline std::string words(std::initializer_list<uint32_t> values, bool fSwap = false)
{
    Bytes b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<unsigned char>(fSwap ? v >> (24 - 8 * i) : v >> (8 * i)));
    return hex(b);
}

/** The low 32 bits of a pointer, as pixel words and offsets carry it. */
inline uint32_t pointerWord(const void *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

inline uint32_t bitsOf(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

/** The two words of a double, low half first (or, swapped, all eight bytes reversed). */
inline std::string doubleWords(double d, bool fSwap = false)
{
    uint64_t u;
    memcpy(&u, &d, 8);
    return fSwap ? words({ static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u) }, true)
                 : words({ static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32) });
}

/** Joins hex pieces with single spaces. */
inline std::string cat(std::initializer_list<std::string> pieces)
{
    std::string s;
    for (std::string const &piece : pieces)
        if (!piece.empty())
            s += (s.empty() ? "" : " ") + piece;
    return s;
}

/**
 * Whether fn, run as pc's thread, returns while another thread holds pc's mutex: a refused
 * call must not lock. A call that does lock is released after two seconds and fails.
 */
inline bool returnsWithoutLocking(CRPackContext *pc, const std::function<void()> &fn)
{
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        crLockMutex(&pc->mutex);
        held.set_value();
        release.get_future().wait();
        crUnlockMutex(&pc->mutex);
    });
    held.get_future().wait();
    auto done = std::async(std::launch::async, [&] {
        crPackSetContext(pc);
        fn();
        crPackSetContext(nullptr);
    });
    bool const fReturned = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    release.set_value();
    holder.join();
    done.wait();
    return fReturned;
}

/** What one call packed on a fresh rig: its data, its opcodes and any message it sent. */
struct Packed
{
    Bytes data;
    Bytes opcodes;
    std::vector<Bytes> messages;
};

template <class Fn>
Packed packOn(Fn fn, bool fSwap = false, int cbBuffer = 65536)
{
    PackRig rig(cbBuffer, fSwap);
    fn();
    return { rig.data(), rig.opcodes(), rig.messages };
}

/** One encoder call and the single packet it must write: its opcode and data as hex. */
struct PacketCase
{
    const char *what;
    std::function<void()> fn;
    bool fSwap;
    unsigned char opcode;
    std::string data;
};

inline void expectPackets(std::initializer_list<PacketCase> cases)
{
    for (PacketCase const &c : cases)
    {
        Packed const p = packOn(c.fn, c.fSwap);
        ASSERT_EQ(p.opcodes.size(), 1u) << c.what;
        EXPECT_EQ(p.opcodes[0], c.opcode) << c.what;
        EXPECT_EQ(hex(p.data), c.data) << c.what;
    }
}

/** Runs fn on a fresh rig and returns the single packet it packed ("" when none). */
template <class Fn>
std::string packet(Fn fn, bool fSwap = false)
{
    Packed const p = packOn(fn, fSwap);
    if (p.opcodes.empty())
        return "";
    EXPECT_EQ(p.opcodes.size(), 1u);
    return hex(p.data);
}

/** The refusals reported through the context's error function: "<error>:<message>;" each. */
inline std::string g_packErrors;

inline void recordPackError(int, const char *, GLenum error, const char *message)
{
    g_packErrors += std::to_string(error) + ":" + message + ";";
}

} // namespace crtest
