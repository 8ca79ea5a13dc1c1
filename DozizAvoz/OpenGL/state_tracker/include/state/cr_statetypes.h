// Dirty bits of the state tracker: one bit per context slot.
//
// A CRBitVector has one bit for each of the 512 context slots (slot k is bit k % 32 of word
// k / 32). Every dirty item of every group is one vector; bit k set means some other context
// changed the item since context k was last brought in line with it.
#pragma once

#include "cr_gl.h"

#include <stdint.h>

/** Context slots of one tracker; slot 0 is the default context's. */
#define CR_MAX_CONTEXTS 512
/** 32-bit words of a CRBitVector. */
#define CR_MAX_BITARRAY (CR_MAX_CONTEXTS / 32)
/** Texture units and generic vertex attributes that every context has. */
#define CR_MAX_TEXTURE_UNITS 8
#define CR_MAX_VERTEX_ATTRIBS 16

struct CRContext;

/** The callback that a setter runs (once) before it changes anything. */
typedef void (*CRStateFlushFunc)(void *arg);

/** Aligned so that the 16-word loops and copies use whole vector registers. */
struct alignas(16) CRBitVector
{
    uint32_t words[CR_MAX_BITARRAY];
};

/** Mark: the vector takes the source's value (as a rule a context's negated bit id). */
inline void crBitMark(CRBitVector &v, const CRBitVector &src)
{
    v = src;
}

inline void crBitOrIn(CRBitVector &v, const CRBitVector &src)
{
    for (int i = 0; i < CR_MAX_BITARRAY; i++)
        v.words[i] |= src.words[i];
}

/** Every context dirty. */
inline void crBitFill(CRBitVector &v)
{
    for (int i = 0; i < CR_MAX_BITARRAY; i++)
        v.words[i] = 0xFFFFFFFFu;
}

/** Removes the source's bits. */
inline void crBitClear(CRBitVector &v, const CRBitVector &src)
{
    for (int i = 0; i < CR_MAX_BITARRAY; i++)
        v.words[i] &= ~src.words[i];
}

/** True when the vectors share a bit. */
inline bool crBitTest(const CRBitVector &v, const CRBitVector &src)
{
    for (int i = 0; i < CR_MAX_BITARRAY; i++)
        if (v.words[i] & src.words[i])
            return true;
    return false;
}
