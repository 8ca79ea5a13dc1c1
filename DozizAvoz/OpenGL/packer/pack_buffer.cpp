// Command buffers: geometry, binding, appending, variable-length packets and the small
// writers that packets share (network pointers, doubles).
#include "cr_mem.h"
#include "cr_pack.h"
#include "cr_string.h"
#include "cr_opcodes.h"

#include "pack_bounds.h"

// Plans for one opcode byte per four data bytes, after 12 bytes kept free at the front. The result
// is a multiple of 4, so the data area starts at a multiple of 4 from the block's start. For size
// 1012: 1000 / 5 + 4 = 204, already a multiple of 4.
extern "C" int crPackMaxOpcodes(int size)
{
    return ((size - 12) / 5 + 4) & ~3;
}

// What remains after the front room and the opcodes: 1012 - 204 - 12 = 796 bytes.
extern "C" int crPackMaxData(int size)
{
    return size - crPackMaxOpcodes(size) - 12;
}

// Lays out an empty buffer over pack. The context field is read but not set here, so a new buffer
// must arrive with it null.
extern "C" void crPackInitBuffer(CRPackBuffer *buffer, void *pack, int size, int mtu)
{
    CRASSERT(mtu <= size);
    buffer->size = size;
    buffer->mtu = mtu;
    buffer->pack = pack;
    buffer->has_primitive = 0;
    buffer->in_primitive = 0;
    buffer->barf_ok = 0;

    int const cOpcodes = crPackMaxOpcodes(size);
    auto *pb = static_cast<unsigned char *>(pack);
    buffer->data_start = pb + cOpcodes + 12;
    buffer->data_current = buffer->data_start;
    buffer->data_end = pb + size;
    // Opcodes grow downward from just below the data, which grows upward, so the used part of both
    // is one contiguous run. opcode_current is the next free slot; with size 1012 it goes from
    // offset 215 down to 12, which gives 204 slots before it meets opcode_end at 11.
    buffer->opcode_start = buffer->data_start - 1;
    buffer->opcode_current = buffer->opcode_start;
    buffer->opcode_end = pb + 11;

    // A bound buffer is worked on through the copy in pc->buffer, so the copy has to be refreshed
    // as well.
    if (buffer->context)
    {
        CRPackContext *pc = buffer->context;
        CRASSERT(pc->currentBuffer == buffer);
        pc->buffer = *buffer;
    }
}

extern "C" void crPackSetBuffer(CRPackContext *pc, CRPackBuffer *buffer)
{
    CRASSERT(pc);
    CRASSERT(buffer);
    // Copying the same buffer again would overwrite the context's current write positions with the
    // older ones stored in it.
    if (pc->currentBuffer == buffer)
        return;
    if (pc->currentBuffer)
        crPackReleaseBuffer(pc);
    CRASSERT(pc->currentBuffer == NULL);
    CRASSERT(buffer->context == NULL);
    pc->currentBuffer = buffer;
    buffer->context = pc;
    pc->buffer = *buffer;
}

extern "C" void crPackSetBufferDEBUG(const char *file, int line, CRPackContext *pc, CRPackBuffer *buffer)
{
    // Binding comes first, because releasing a previous buffer clears debug_file and debug_line.
    crPackSetBuffer(pc, buffer);
    crFree(pc->debug_file);
    pc->debug_file = file ? crStrdup(file) : nullptr;
    pc->debug_line = line;
}

extern "C" void crPackReleaseBuffer(CRPackContext *pc)
{
    CRASSERT(pc);
    if (!pc->currentBuffer)
    {
        crWarning("crPackReleaseBuffer called with no current buffer");
        return;
    }
    CRASSERT(pc->currentBuffer->context == pc);
    *pc->currentBuffer = pc->buffer;
    // Cleared after the copy-back, since pc->buffer carries the context pointer it was bound with
    // and would restore it.
    pc->currentBuffer->context = nullptr;
    pc->currentBuffer = nullptr;
    memset(&pc->buffer, 0, sizeof(pc->buffer));
    crFree(pc->debug_file);
    pc->debug_file = nullptr;
    pc->debug_line = -1;
}

// Empties the bound buffer by rewinding its positions. crPackInitBuffer zeroes the three primitive
// flags and copies that into pc->buffer, so they are saved first and put back, which lets an open
// Begin/End section survive a flush.
extern "C" void crPackResetPointers(CRPackContext *pc)
{
    uint8_t const fHasPrimitive = pc->buffer.has_primitive;
    uint8_t const fInPrimitive = pc->buffer.in_primitive;
    uint8_t const fBarfOk = pc->buffer.barf_ok;
    CRASSERT(pc->currentBuffer);
    crPackInitBuffer(pc->currentBuffer, pc->currentBuffer->pack, pc->currentBuffer->size,
                     pc->currentBuffer->mtu);
    pc->buffer.has_primitive = fHasPrimitive;
    pc->buffer.in_primitive = fInPrimitive;
    pc->buffer.barf_ok = fBarfOk;
}

namespace {

int opcodeCount(const CRPackBuffer *buffer)
{
    CRASSERT(buffer->opcode_start - buffer->opcode_current >= 0);
    return static_cast<int>(buffer->opcode_start - buffer->opcode_current);
}

int dataCount(const CRPackBuffer *buffer)
{
    CRASSERT(buffer->data_current - buffer->data_start >= 0);
    return static_cast<int>(buffer->data_current - buffer->data_start);
}

/** The bytes of src's opcodes and data taken together, as one BoundsInfoCR payload. */
int boundedLength(const CRPackBuffer *src)
{
    // With 3 opcodes and 20 data bytes the two pointers are 24 apart, since opcode_current is one
    // below the last opcode; the payload is 23 bytes.
    return static_cast<int>(src->data_current - src->opcode_current - 1);
}

/** Common start of the two appends: the locked current context, checked against src. */
CRPackContext *lockForAppend(const CRPackBuffer *src)
{
    // Returns with the mutex held, so the caller has to unlock it on its way out.
    CRPackContext *pc = crPackGetContext();
    CRASSERT(pc);
    crLockMutex(&pc->mutex);
    CRASSERT(pc->currentBuffer);
    CRASSERT(pc->currentBuffer != src);
    return pc;
}

/** An overflowing append: dropped with a warning for a primitive buffer, otherwise fatal. */
void overflow(CRPackContext *pc, const CRPackBuffer *src, const char *text)
{
    if (src->has_primitive)
    {
        crUnlockMutex(&pc->mutex);
        crWarning("%s", text);
        return;
    }
    crError("%s", text);
}

void mergeFlags(CRPackContext *pc, const CRPackBuffer *src)
{
    pc->buffer.has_primitive |= src->has_primitive;
    // The appended bytes are now the last ones, so src alone decides whether a section is still
    // open; the other two flags accumulate.
    pc->buffer.in_primitive = src->in_primitive;
    pc->buffer.has_list |= src->has_list;
}

} // namespace

extern "C" int crPackCanHoldBuffer(const CRPackBuffer *src)
{
    int const cOpcodes = opcodeCount(src);
    int const cbData = dataCount(src);
    CRPackContext *pc = crPackGetContext();
    CRASSERT(pc);
    crLockMutex(&pc->mutex);
    int const fFits = crPackCanHoldOpcode(pc, cOpcodes, cbData);
    crUnlockMutex(&pc->mutex);
    return fFits;
}

extern "C" int crPackCanHoldBoundedBuffer(const CRPackBuffer *src)
{
    CRPackContext *pc = crPackGetContext();
    CRASSERT(pc);
    int const cb = boundedLength(src);
    // One opcode plus the padded payload and 24 header bytes, the size packBoundsInfo writes: a
    // payload of 23 needs 48.
    return crPackCanHoldOpcode(pc, 1, ((cb + 3) & ~3) + 24);
}

extern "C" void crPackAppendBuffer(const CRPackBuffer *src)
{
    int const cbData = dataCount(src);
    int const cOpcodes = opcodeCount(src);
    CRPackContext *pc = lockForAppend(src);
    if (!crPackCanHoldBuffer(src))
        return overflow(pc, src, "crPackAppendBuffer: overflowed the destination!");

    crMemcpy(pc->buffer.data_current, src->data_start, static_cast<unsigned int>(cbData));
    pc->buffer.data_current += cbData;

    CRASSERT(pc->buffer.opcode_current - cOpcodes >= pc->buffer.opcode_end);
    // The block copy keeps the downward order, with src's first opcode landing in the next free
    // slot. For 3 opcodes and opcode_current at offset 100, bytes 98 to 100 are filled and
    // opcode_current becomes 97.
    crMemcpy(pc->buffer.opcode_current + 1 - cOpcodes, src->opcode_current + 1,
             static_cast<unsigned int>(cOpcodes));
    pc->buffer.opcode_current -= cOpcodes;

    mergeFlags(pc, src);
    crUnlockMutex(&pc->mutex);
}

extern "C" void crPackAppendBoundedBuffer(const CRPackBuffer *src, const GLint *bounds)
{
    CRPackContext *pc = lockForAppend(src);
    if (!crPackCanHoldBoundedBuffer(src))
        return overflow(pc, src, "crPackAppendBoundedBuffer: overflowed the destination!");

    // The payload starts at src's last opcode and runs through its data, so the whole buffer
    // travels under a single opcode in the destination.
    auto const *payload = reinterpret_cast<const GLbyte *>(src->opcode_current + 1);
    int const len = boundedLength(src);
    int const cOpcodes = opcodeCount(src);
    if (pc->byte_swap)
        crpack::packBoundsInfo<crpack::Swapped>(pc, bounds, payload, len, cOpcodes);
    else
        crpack::packBoundsInfo<crpack::Native>(pc, bounds, payload, len, cOpcodes);

    mergeFlags(pc, src);
    crUnlockMutex(&pc->mutex);
}

// ---- variable-length packets ----------------------------------------------------------------

namespace {

/** Header room of a huge packet: the 16 bytes of its message header in front of the length. */
constexpr uint64_t kHugeHeaderRoom = 16;

// Tells a packet in the buffer from a heap block; crHugePacket and crPackFree both depend on it to
// choose their path.
bool insideData(const CRPackContext *pc, const void *packet)
{
    auto const *pb = static_cast<const unsigned char *>(packet);
    return pc->currentBuffer && pc->buffer.data_start <= pb && pb < pc->buffer.data_end;
}

unsigned char *reserveLocked(CRPackContext *pc, uint32_t cbPacket)
{
    CRASSERT(pc->currentBuffer);
    if (pc->buffer.has_primitive && !pc->buffer.in_primitive)
        crpack::splitPrimitive(pc, __FILE__, __LINE__);
    // Room is tested again here because the split above may have come after the caller's test.
    if (!crpack::canHold(pc->buffer, 1, cbPacket))
        crpack::makeRoom(pc, cbPacket, "crPackCanHoldOpcode( pc, 1, (size) )", __FILE__, __LINE__);
    unsigned char *data = pc->buffer.data_current;
    pc->buffer.data_current += cbPacket;
    return data;
}

} // namespace

// Returns the payload address, 4 bytes past the length word, with the mutex held. The caller fills
// the payload, then calls crHugePacket and finally crPackFree, which unlocks. A size of 5 makes a
// 12-byte packet: the length word, 5 payload bytes and 3 of padding.
extern "C" void *crPackAlloc(unsigned int size)
{
    // The length counts the payload and its own word, rounded up to 4; it travels as 32 bits.
    uint64_t const cbPacket = (static_cast<uint64_t>(size) + 7) & ~uint64_t(3);
    if (cbPacket + kHugeHeaderRoom > UINT32_MAX)
        crError("crPackAlloc: a packet of %llu bytes does not fit the 32-bit length",
                static_cast<unsigned long long>(cbPacket));

    CRPackContext *pc = crPackGetContext();
    CRASSERT(pc);
    crLockMutex(&pc->mutex);
    CRASSERT(pc->currentBuffer);
    unsigned char *packet;
    if (crpack::canHold(pc->buffer, 1, cbPacket))
        packet = reserveLocked(pc, static_cast<uint32_t>(cbPacket));
    else
    {
        // The flush callback runs outside this lock, as it does in packBegin, and room is measured
        // anew afterwards.
        crUnlockMutex(&pc->mutex);
        pc->flush_fn(pc->flush_data);
        crLockMutex(&pc->mutex);
        if (crpack::canHold(pc->buffer, 1, cbPacket))
            packet = reserveLocked(pc, static_cast<uint32_t>(cbPacket));
        else
        {
            // Even after the flush the packet does not fit, so it gets its own block: 16 zeroed
            // header bytes, then the length word, then the payload at block + 20.
            auto *block = static_cast<unsigned char *>(crAlloc(static_cast<unsigned int>(cbPacket + kHugeHeaderRoom)));
            memset(block, 0, kHugeHeaderRoom);
            packet = block + kHugeHeaderRoom;
        }
    }

    uint32_t const cbLength = static_cast<uint32_t>(cbPacket);
    if (pc->byte_swap)
    {
        crpack::Swapped::u32(packet, cbLength);
        crDebug("Just swapped the length, putting %d on the wire!", static_cast<int>(__builtin_bswap32(cbLength)));
    }
    else
        crpack::Native::u32(packet, cbLength);
    return packet + 4;
}

extern "C" void crHugePacket(unsigned char opcode, void *packet)
{
    CRPackContext *pc = crPackGetContext();
    CRASSERT(pc);
    // The data position already moved in crPackAlloc, so a packet in the buffer needs only its
    // opcode.
    if (insideData(pc, packet))
        *pc->buffer.opcode_current-- = opcode;
    else
    {
        CRASSERT(pc->send_huge_fn);
        // finishAlloc frees the block right after this call, so send_huge_fn must not keep the
        // pointer.
        pc->send_huge_fn(opcode, packet);
    }
}

extern "C" void crPackFree(void *packet)
{
    CRPackContext *pc = crPackGetContext();
    CRASSERT(pc);
    // Decided before the unlock, because the test reads the context's buffer.
    bool const fHeap = !insideData(pc, packet);
    crUnlockMutex(&pc->mutex);
    // Steps back over the length word and header room, 20 bytes, to the address crAlloc returned.
    if (fHeap)
        crFree(static_cast<unsigned char *>(packet) - 4 - kHugeHeaderRoom);
}

// ---- small writers ------------------------------------------------------------------------------

extern "C" void crNetworkPointerWrite(CRNetworkPointer *dst, const void *src)
{
    // A packed union: the pointer's 8 bytes go to any 4-byte aligned place in a packet.
    memcpy(dst, &src, sizeof(src));
    CRASSERT(dst->ptrAlign[0] != 0xffffffff);
    CRASSERT(dst->ptrAlign[0] != 0xDeadBeef);
}

extern "C" void crWriteUnalignedDouble(void *buffer, double d)
{
    crpack::Native::f64(static_cast<unsigned char *>(buffer), d);
}

extern "C" void crWriteSwappedDouble(void *buffer, double d)
{
    crpack::Swapped::f64(static_cast<unsigned char *>(buffer), d);
}

extern "C" double crReadUnalignedDouble(const void *buffer)
{
    double d;
    // Copied bytewise because a double in a packet need not be 8-byte aligned. No swapping is
    // done, so this does not undo crWriteSwappedDouble.
    memcpy(&d, buffer, sizeof(d));
    return d;
}
