// The decoder: walks an opcode message of either byte order and calls one table entry per
// packet with the arguments its encoder took. Host and test code; no guest library links it.
//
// A query's result and writeback addresses reach the table as the 64-bit values the guest
// wrote; the host answers into them through its readback and writeback messages. A null
// entry skips its packets.
#pragma once

#include "cr_gl.h"
#include "cr_opcodes.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct SPUDispatchTable;

/** The packets of the hand-written encoders. */
struct CRUnpackCoreTable
{
    void (*Begin)(GLenum mode);
    void (*End)(void);
    /** bounds: four values; payload: the carried buffer's opcodes (last first), then its data. */
    void (*BoundsInfoCR)(const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes);
    void (*WindowVisibleRegion)(GLint window, GLint count, const GLint *rects);
    void (*BufferDataARB)(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage);
    void (*BufferSubDataARB)(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data);
    void (*GetBufferSubDataARB)(GLenum target, GLintptrARB offset, GLsizeiptrARB size, uint64_t data,
                                uint64_t writeback);
    void (*DeleteBuffersARB)(GLsizei n, const GLuint *buffers);
    void (*DeleteFencesNV)(GLsizei n, const GLuint *fences);
    void (*DeleteQueriesARB)(GLsizei n, const GLuint *ids);
    void (*CreateContext)(const char *dpyName, GLint visBits, GLint shareCtx, uint64_t return_value,
                          uint64_t writeback);
    void (*WindowCreate)(const char *dpyName, GLint visBits, uint64_t return_value, uint64_t writeback);
    void (*VonnetParametervCR)(GLenum target, GLenum type, GLsizei count, const GLvoid *values);
};

struct CRUnpackTable;

enum CRUnpackStatus
{
    CR_UNPACK_OK = 0,
    CR_UNPACK_BAD_MESSAGE,      /**< not an opcode message, or its opcodes do not fit */
    CR_UNPACK_TRUNCATED,        /**< a packet runs past the message or has a bad length */
    CR_UNPACK_UNKNOWN_OPCODE,   /**< an opcode or sub-opcode without a decoder */
};

/** Decodes every packet of the message in order; stops at the first bad one. */
CRUnpackStatus crUnpack(const void *message, size_t cbMessage, const CRUnpackTable *table);

/** Fills table with entries that forward every non-query packet to dispatch. */
void crUnpackTableFromDispatch(CRUnpackTable *table, SPUDispatchTable *dispatch);

namespace crunpack {

/** Fields read in the guest's own byte order. */
struct Native
{
    static uint16_t u16(const unsigned char *p) { uint16_t v; memcpy(&v, p, 2); return v; }
    static uint32_t u32(const unsigned char *p) { uint32_t v; memcpy(&v, p, 4); return v; }
    static float f32(const unsigned char *p) { float v; memcpy(&v, p, 4); return v; }
    static double f64(const unsigned char *p) { double v; memcpy(&v, p, 8); return v; }
};

/** Fields of a byte-swapped message. */
struct Swapped
{
    static uint16_t u16(const unsigned char *p) { return __builtin_bswap16(Native::u16(p)); }
    static uint32_t u32(const unsigned char *p) { return __builtin_bswap32(Native::u32(p)); }
    static float f32(const unsigned char *p)
    {
        uint32_t u = u32(p);
        float v;
        memcpy(&v, &u, 4);
        return v;
    }
    static double f64(const unsigned char *p)
    {
        uint64_t u;
        memcpy(&u, p, 8);
        u = __builtin_bswap64(u);
        double v;
        memcpy(&v, &u, 8);
        return v;
    }
};

/** A network pointer: never swapped. */
inline uint64_t ptr(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

/** One generated decoder: its packet length and its reader per byte order (0 native, 1 swapped). */
struct Entry
{
    uint32_t length;
    void (*decode[2])(const unsigned char *data, const CRUnpackTable *table);
};

extern const Entry g_mainEntries[CR_EXTENDED_OPCODE];
extern const Entry g_extendedEntries[];
extern const uint32_t g_cExtendedEntries;

} // namespace crunpack
