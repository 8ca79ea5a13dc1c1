// Walking an opcode message: opcodes from the first call's byte downwards, data forwards.
// The message comes from a guest, so every length is checked against what is left of it
// before a packet is read.
#include "cr_error.h"
#include "cr_protocol.h"
#include "cr_unpack_table.h"

#include "unpack_core.h"

#include <type_traits>
#include <vector>

namespace {

using crunpack::Native;
using crunpack::Swapped;

/** A view of one packet's bytes. */
struct Packet
{
    // Points at the packet's length word, so the sub-opcode is at 4 and the fields start at 8.
    const unsigned char *data;
    // Length of the whole packet, including the length word and sub-opcode. The walker has already
    // checked that this much is left in the message.
    uint32_t cb;
};

/** The hand-written packets of the extended opcode; false for a sub-opcode they do not cover. */
template <class I>
bool decodeCoreExtended(uint32_t sub, Packet pkt, const CRUnpackCoreTable &t, bool &fBad)
{
    const unsigned char *d = pkt.data;
    // Once a check fails, fBad stays set. The sum is 64 bits wide because a size of 0xFFFFFFFF
    // plus 24 would wrap to 23 in 32 bits and pass.
    auto const need = [&](uint64_t cb) { fBad = fBad || cb > pkt.cb; return !fBad; };
    switch (sub)
    {
        case CR_BUFFERDATAARB_SUBOPCODE:
        {
            // The fixed fields must be known to be present before the size among them is read,
            // hence two checks in this order.
            if (!need(24))
                return true;
            uint32_t const size = I::u32(d + 12);
            // Without data the size only asks for storage, so it is not held against the packet's
            // length. The handler then gets a null pointer.
            bool const fData = I::u32(d + 20) != 0;
            if (fData && !need(24 + uint64_t(size)))
                return true;
            if (t.BufferDataARB)
                t.BufferDataARB(I::u32(d + 8), size, fData ? d + 24 : nullptr, I::u32(d + 16));
            return true;
        }
        case CR_BUFFERSUBDATAARB_SUBOPCODE:
            // The order of the conditions matters: the first check covers the size field that the
            // second one reads. The handler is tested last, so a short packet is refused even when
            // the slot is null.
            if (need(20) && need(20 + uint64_t(I::u32(d + 16))) && t.BufferSubDataARB)
                t.BufferSubDataARB(I::u32(d + 8), I::u32(d + 12), I::u32(d + 16), d + 20);
            return true;
        case CR_GETBUFFERSUBDATAARB_SUBOPCODE:
            if (need(36) && t.GetBufferSubDataARB)
                t.GetBufferSubDataARB(I::u32(d + 8), I::u32(d + 12), I::u32(d + 16), crunpack::ptr(d + 20),
                                      crunpack::ptr(d + 28));
            return true;
        case CR_DELETEBUFFERSARB_SUBOPCODE:
        case CR_DELETEFENCESNV_SUBOPCODE:
        case CR_DELETEQUERIESARB_SUBOPCODE:
        case CR_DELETEPROGRAMSARB_SUBOPCODE:
        case CR_DELETEFRAMEBUFFERSEXT_SUBOPCODE:
        case CR_DELETERENDERBUFFERSEXT_SUBOPCODE:
        {
            if (!need(12))
                return true;
            uint32_t const n = I::u32(d + 8);
            if (n > INT32_MAX || !need(12 + 4 * uint64_t(n)))
                return true;
            // The names are read in the message's byte order into a copy, which lives only until
            // the handler returns. Two names need 12 + 2 * 4 = 20 bytes.
            std::vector<GLuint> const names = crunpack::readValues<I, GLuint>(d + 12, n);
            // The last branch takes whatever the others leave. A case label added above without a
            // branch here would end up in DeleteQueriesARB.
            auto fn = sub == CR_DELETEBUFFERSARB_SUBOPCODE       ? t.DeleteBuffersARB
                    : sub == CR_DELETEFENCESNV_SUBOPCODE         ? t.DeleteFencesNV
                    : sub == CR_DELETEPROGRAMSARB_SUBOPCODE      ? t.DeleteProgramsARB
                    : sub == CR_DELETEFRAMEBUFFERSEXT_SUBOPCODE  ? t.DeleteFramebuffersEXT
                    : sub == CR_DELETERENDERBUFFERSEXT_SUBOPCODE ? t.DeleteRenderbuffersEXT : t.DeleteQueriesARB;
            if (fn)
                fn(static_cast<GLsizei>(n), names.data());
            return true;
        }
        case CR_WINDOWVISIBLEREGION_SUBOPCODE:
        {
            if (!need(16))
                return true;
            // Each rectangle is four 32-bit numbers, so 100 of them need 16 + 1600 bytes. The
            // limit of INT32_MAX / 4 keeps the number of coordinates within a GLint.
            uint32_t const count = I::u32(d + 12);
            if (count > INT32_MAX / 4 || !need(16 + 16 * uint64_t(count)))
                return true;
            std::vector<GLuint> const rects = crunpack::readValues<I, GLuint>(d + 16, 4 * uint64_t(count));
            if (t.WindowVisibleRegion)
                t.WindowVisibleRegion(static_cast<GLint>(I::u32(d + 8)), static_cast<GLint>(count),
                                      reinterpret_cast<const GLint *>(rects.data()));
            return true;
        }
        case CR_CREATECONTEXT_SUBOPCODE:
        case CR_WINDOWCREATE_SUBOPCODE:
        {
            // The two packets agree up to the visual bits at 264. The context has a share field at
            // 268, which moves its two 8-byte addresses from 268 and 276 to 272 and 280 and makes
            // it four bytes longer.
            bool const fContext = sub == CR_CREATECONTEXT_SUBOPCODE;
            if (!need(fContext ? 288 : 284))
                return true;
            char szName[256];
            memcpy(szName, d + 8, 255);
            szName[255] = '\0';             // the guest always ends it; do not rely on that
            auto const visBits = static_cast<GLint>(I::u32(d + 264));
            // The addresses are read by ptr(), which takes no byte order, unlike the numbers
            // beside them.
            if (fContext && t.CreateContext)
                t.CreateContext(szName, visBits, static_cast<GLint>(I::u32(d + 268)), crunpack::ptr(d + 272),
                                crunpack::ptr(d + 280));
            else if (!fContext && t.WindowCreate)
                t.WindowCreate(szName, visBits, crunpack::ptr(d + 268), crunpack::ptr(d + 276));
            return true;
        }
        case CR_VONNETPARAMETERVCR_SUBOPCODE:
        {
            if (!need(20))
                return true;
            GLenum const type = I::u32(d + 12);
            uint32_t const count = I::u32(d + 16);
            // Width of one value, used for both the length check and the swapping. Types not
            // listed count as four bytes wide.
            uint32_t const cbElement = type == 0x1400 || type == 0x1401 ? 1 : type == 0x1402 || type == 0x1403 ? 2 : 4;
            // The length must match exactly, not just suffice: two values of type 0x1402 give 20 +
            // 2 * 2 = 24. The copy below relies on this, as it takes everything up to the end of
            // the packet.
            if (count > INT32_MAX || 20 + uint64_t(count) * cbElement != pkt.cb)
            {
                fBad = true;
                return true;
            }
            // The message is const, so the values are put into host order in a copy. Single bytes
            // have no order and skip the loop, and in a native message it writes back what it
            // read.
            std::vector<unsigned char> values(d + 20, d + pkt.cb);
            for (uint32_t i = 0; i < count && cbElement > 1; i++)
            {
                unsigned char *p = values.data() + i * cbElement;
                if (cbElement == 2)
                {
                    uint16_t const v = I::u16(p);
                    memcpy(p, &v, 2);
                }
                else
                {
                    uint32_t const v = I::u32(p);
                    memcpy(p, &v, 4);
                }
            }
            if (t.VonnetParametervCR)
                t.VonnetParametervCR(I::u32(d + 8), type, static_cast<GLsizei>(count), values.data());
            return true;
        }
        // Leaves fBad alone; the walker reports an unknown opcode.
        default:
            return false;
    }
}

// Steps through opcodes and packets together and calls the table's handlers as it goes. The caller
// must have checked that the 12 header bytes are there. Packets replayed before a bad one are not
// undone when an error is returned.
template <class I>
CRUnpackStatus walk(const unsigned char *msg, size_t cbMessage, const CRUnpackTable *table)
{
    uint32_t const cOpcodes = I::u32(msg + 8);
    // The opcode area is rounded up to four bytes, in 64 bits so that a huge count cannot wrap to
    // a small one. Five opcodes take 8 bytes: the first is at byte 19, the fifth at 15, and the
    // data start at 20.
    uint64_t const cbPadded = (uint64_t(cOpcodes) + 3) & ~uint64_t(3);
    if (12 + cbPadded > cbMessage)
        return CR_UNPACK_BAD_MESSAGE;
    const unsigned char *op = msg + 12 + cbPadded - 1;
    const unsigned char *data = msg + 12 + cbPadded;
    const unsigned char *const end = msg + cbMessage;
    // Index into each entry's pair of decoders: 0 for native, 1 for swapped.
    int const iOrder = std::is_same_v<I, Swapped> ? 1 : 0;

    for (uint32_t i = 0; i < cOpcodes; i++, op--)
    {
        // Never negative, since each branch checks its packet's length against this before moving
        // data forward.
        auto const cbLeft = static_cast<uint64_t>(end - data);
        unsigned char const opcode = *op;
        if (opcode == CR_EXTENDED_OPCODE)
        {
            if (cbLeft < 8)
                return CR_UNPACK_TRUNCATED;
            uint32_t const cb = I::u32(data);
            uint32_t const sub = I::u32(data + 4);
            // A length below 8 would not even cover the two words just read, and zero would leave
            // data standing still.
            if (cb < 8 || cb > cbLeft)
                return CR_UNPACK_TRUNCATED;
            bool fBad = false;
            // Three sources are tried in turn: the fixed-length table, where a length of zero
            // marks an empty entry, then the core decoders, then the hand-written switch. A
            // sub-opcode found in an earlier one never reaches the later ones.
            if (sub < crunpack::g_cExtendedEntries && crunpack::g_extendedEntries[sub].length)
            {
                crunpack::Entry const &e = crunpack::g_extendedEntries[sub];
                if (cb != e.length)
                    return CR_UNPACK_TRUNCATED;
                e.decode[iOrder](data, table);
            }
            else if (crunpack::CoreDecoder const *c = crunpack::findCoreDecoder(true, sub))
            {
                if (!c->decode[iOrder])
                {
                    crWarning("crUnpack: extended opcode %u has no byte-swapped form", sub);
                    return CR_UNPACK_UNKNOWN_OPCODE;
                }
                // The decoder returns how many bytes it accounted for. Anything but the stated
                // length makes the packet bad.
                fBad = c->decode[iOrder](data, cb, table->core) != cb;
            }
            else if (!decodeCoreExtended<I>(sub, Packet{ data, cb }, table->core, fBad))
            {
                crWarning("crUnpack: unknown extended opcode %u", sub);
                return CR_UNPACK_UNKNOWN_OPCODE;
            }
            if (fBad)
                return CR_UNPACK_TRUNCATED;
            data += cb;     // packets built in place keep their unrounded length
            continue;
        }
        // Both packets take four data bytes, although End reads none. Data must move on even when
        // the handler is null, or every later packet would be read from the wrong place.
        if (opcode == CR_BEGIN_OPCODE || opcode == CR_END_OPCODE)
        {
            if (cbLeft < 4)
                return CR_UNPACK_TRUNCATED;
            if (opcode == CR_BEGIN_OPCODE && table->core.Begin)
                table->core.Begin(I::u32(data));
            else if (opcode == CR_END_OPCODE && table->core.End)
                table->core.End();
            data += 4;
            continue;
        }
        if (opcode == CR_BOUNDSINFOCR_OPCODE)
        {
            if (cbLeft < 24)
                return CR_UNPACK_TRUNCATED;
            uint32_t const cb = I::u32(data);
            if (cb < 24 || cb > cbLeft || cb % 4)
                return CR_UNPACK_TRUNCATED;
            // Up to three 0xFF bytes pad the payload in front; no opcode is 0xFF.
            uint32_t cbPad = 0;
            // Five payload bytes arrive in a packet of 32: 24 fixed, 3 of padding, 5 of payload.
            // The middle condition stops the scan at the packet's end when there is no payload.
            while (cbPad < 3 && 24 + cbPad < cb && data[24 + cbPad] == 0xFF)
                cbPad++;
            GLint bounds[4];
            for (int k = 0; k < 4; k++)
                bounds[k] = static_cast<GLint>(I::u32(data + 4 + 4 * k));
            if (table->core.BoundsInfoCR)
                table->core.BoundsInfoCR(bounds, reinterpret_cast<const GLbyte *>(data + 24 + cbPad),
                                         static_cast<GLint>(cb - 24 - cbPad), static_cast<GLint>(I::u32(data + 20)));
            data += cb;
            continue;
        }
        if (crunpack::CoreDecoder const *c = crunpack::findCoreDecoder(false, opcode))
        {
            // These packets are checked by their decoder, which gets all that is left of the
            // message and returns the size it used, or zero to refuse.
            uint32_t const cb = c->decode[iOrder](data, cbLeft, table->core);
            if (!cb)
                return CR_UNPACK_TRUNCATED;
            data += cb;
            continue;
        }
        // The comparison keeps opcodes above the extended one from indexing the table; they are
        // reported as unknown.
        crunpack::Entry const *e = opcode < CR_EXTENDED_OPCODE ? &crunpack::g_mainEntries[opcode] : nullptr;
        if (!e || !e->length)
        {
            crWarning("crUnpack: unknown opcode %u", opcode);
            return CR_UNPACK_UNKNOWN_OPCODE;
        }
        // The length comes from the table and not from the message, so this one comparison covers
        // the whole packet.
        if (e->length > cbLeft)
            return CR_UNPACK_TRUNCATED;
        e->decode[iOrder](data, table);
        data += e->length;
    }
    return CR_UNPACK_OK;
}

} // namespace

// The type word tells the byte order of the whole message and so picks the walker. The table must
// not be null, though its slots may be. Some handlers get pointers straight into the message, so
// it has to stay in place until this returns.
CRUnpackStatus crUnpack(const void *message, size_t cbMessage, const CRUnpackTable *table)
{
    auto const *msg = static_cast<const unsigned char *>(message);
    // The type at 0 and the opcode count at 8 are read without further checks, so all 12 bytes
    // must be present.
    if (cbMessage < 12)
        return CR_UNPACK_BAD_MESSAGE;
    uint32_t const type = Native::u32(msg);
    if (type == CR_MESSAGE_OPCODES)
        return walk<Native>(msg, cbMessage, table);
    if (type == __builtin_bswap32(CR_MESSAGE_OPCODES))
        return walk<Swapped>(msg, cbMessage, table);
    return CR_UNPACK_BAD_MESSAGE;
}
