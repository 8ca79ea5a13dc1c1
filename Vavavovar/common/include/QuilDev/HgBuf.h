// The display miniport's shared-memory command buffers as the 3D transport reaches them through
// driver-private escapes: allocate a buffer mapped into the caller, free it, and submit up to
// four of them to the host's 3D service as one command. Also the private data of the 3D command
// context. Every record is little-endian with the sizes checked below, in 32- and 64-bit builds.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QUILESC_HGBUF_ALLOC = 0xABCD9008;
inline constexpr uint32_t QUILESC_HGBUF_FREE = 0xABCD9009;
inline constexpr uint32_t QUILESC_HGBUF_SUBMIT = 0xABCD900A;

/** Synchronisation kinds of a buffer. */
inline constexpr uint32_t QUILUHGSMI_SYNCHOBJECT_TYPE_NONE = 0;
inline constexpr uint32_t QUILUHGSMI_SYNCHOBJECT_TYPE_EVENT = 1;
inline constexpr uint32_t QUILUHGSMI_SYNCHOBJECT_TYPE_SEMAPHORE = 2;

/** Most buffers of one submission. */
inline constexpr uint32_t QUILESC_HGBUF_SUBMIT_MAX = 4;
/** Submit-entry flag: completion signals no event for this buffer. */
inline constexpr uint32_t QUILESC_HGBUF_F_NO_SIGNAL = 0x8;

/** Every escape's private data starts with this. */
struct QUILESCAPE_HDR
{
    uint32_t escapeCode;
    uint32_t u32Cmd;           ///< 0, or the entry count of a submission
};

/** A shared buffer as the miniport describes it. */
struct QUILESC_HGBUF_DESC
{
    uint32_t hAlloc;           ///< out: the allocation handle
    uint32_t cbBuffer;         ///< in: a multiple of 4096
    uint64_t pvBuf;            ///< out: the caller's address of the mapped buffer
    uint64_t hSynch;           ///< in: signalled when a submitted command completes (0: none)
    uint32_t enmSynchType;     ///< in: QUILUHGSMI_SYNCHOBJECT_TYPE_*
    uint32_t u32Reserved;
};

struct QUILESC_HGBUF_ALLOC_DATA
{
    QUILESCAPE_HDR hdr;
    QUILESC_HGBUF_DESC desc;
};

struct QUILESC_HGBUF_FREE_DATA
{
    QUILESCAPE_HDR hdr;
    uint32_t hAlloc;
};

struct QUILESC_HGBUF_SUBMIT_ENTRY
{
    uint32_t hAlloc;
    uint32_t fFlags;
    uint32_t offData;
    uint32_t cbData;
};

/** hdr.u32Cmd entries follow the header; the first is the command buffer. */
struct QUILESC_HGBUF_SUBMIT_HDR
{
    QUILESCAPE_HDR hdr;
};

/** The private data of a context created on the display device. */
struct QUILDISP_CONTEXTINFO
{
    uint32_t u32IfVersion;     ///< 9
    uint32_t enmType;          ///< QUILDISP_CONTEXT_TYPE_*
    uint64_t au64Reserved[2];
};
inline constexpr uint32_t QUILDISP_CONTEXT_IFVERSION = 9;
inline constexpr uint32_t QUILDISP_CONTEXT_TYPE_3D_CMDS = 4;
inline constexpr uint32_t QUILDISP_CONTEXT_CLIENTHINT_OPENGL = 9;

static_assert(sizeof(QUILESC_HGBUF_DESC) == 32);
static_assert(sizeof(QUILESC_HGBUF_ALLOC_DATA) == 40);
static_assert(sizeof(QUILESC_HGBUF_FREE_DATA) == 12);
static_assert(sizeof(QUILESC_HGBUF_SUBMIT_ENTRY) == 16);
static_assert(sizeof(QUILESC_HGBUF_SUBMIT_HDR) == 8);
static_assert(sizeof(QUILDISP_CONTEXTINFO) == 24);
static_assert(offsetof(QUILESC_HGBUF_DESC, pvBuf) == 8 && offsetof(QUILESC_HGBUF_DESC, enmSynchType) == 24);
