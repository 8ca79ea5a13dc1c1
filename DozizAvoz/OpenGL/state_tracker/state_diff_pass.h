// The comparison every group's difference and switch share. A group is walked block by block:
// a block is one bit vector of the group's bit record and runs only when that vector holds the
// chosen context's bit; inside it each item (one GL call with the fields it needs) is compared
// field by field and, when it differs, sent through the difference table with the to-context's
// values. A difference then copies the item into the from-context; a switch leaves the
// from-context alone and marks the block (and the group) for every context again, because the
// receiver no longer holds their values.
#pragma once

#include "state_internal.h"

#include <cstring>
#include <type_traits>

namespace crstate {

/**
 * Whether two stored values differ: integers, enums and booleans exactly; a float or double
 * component when unequal or unordered, so a NaN always differs and +0.0 equals -0.0. Arrays
 * differ when any component does.
 */
template <class T>
inline bool valueDiffers(const T &a, const T &b)
{
    if constexpr (std::is_array_v<T>)
    {
        for (size_t i = 0; i < std::extent_v<T>; i++)
            if (valueDiffers(a[i], b[i]))
                return true;
        return false;
    }
    else
        return !(a == b);
}

template <class T>
inline void copyValue(T &dst, const T &src)
{
    if constexpr (std::is_array_v<T>)
        memcpy(&dst, &src, sizeof(T));
    else
        dst = src;
}

/** Enable(cap) for a set flag, Disable(cap) for a clear one. */
inline void sendEnable(GLenum cap, GLboolean on)
{
    if (on)
        g_diffDispatch.Enable(cap);
    else
        g_diffDispatch.Disable(cap);
}

/** One group's walk in one mode. */
class DiffPass
{
public:
    enum Mode
    {
        kDiff,
        kSwitch
    };

    DiffPass(Mode mode, const CRBitVector &bitID, CRBitVector &dirty) : m_fSwitch(mode == kSwitch), m_bitID(bitID), m_dirty(dirty)
    {
    }

    bool isSwitch() const { return m_fSwitch; }
    const CRBitVector &bitID() const { return m_bitID; }
    static SPUDispatchTable &gl() { return g_diffDispatch; }

    /** Runs items when v holds the context's bit, then clears that bit whether or not anything went out. */
    template <class Items>
    bool block(CRBitVector &v, Items &&items)
    {
        if (!crBitTest(v, m_bitID))
            return false;
        CRBitVector *const outer = m_block;
        m_block = &v;
        items();
        m_block = outer;
        crBitClear(v, m_bitID);
        return true;
    }

    /**
     * An item whose comparison the caller made: when it differs, send, then copy (difference) or
     * mark the enclosing vectors for every context (switch).
     */
    template <class Send, class Copy>
    void itemIf(bool fDiffers, Send &&send, Copy &&copy)
    {
        if (!fDiffers)
            return;
        send();
        if (m_fSwitch)
            resend();
        else
            copy();
    }

    /** An item over the named fields of one state record, compared in the order given. */
    template <class S, class Send, class... M>
    void item(S &from, const S &to, Send &&send, M S::*... fields)
    {
        itemIf((valueDiffers(from.*fields, to.*fields) || ...), send, [&] { (copyValue(from.*fields, to.*fields), ...); });
    }

    /** An enable flag as an item of its own. */
    template <class S>
    void enable(S &from, const S &to, GLenum cap, GLboolean S::*flag)
    {
        item(from, to, [&] { sendEnable(cap, to.*flag); }, flag);
    }

    /** A call sent without comparison: a difference copies, a switch marks as after any call. */
    template <class Send, class Copy>
    void always(Send &&send, Copy &&copy)
    {
        itemIf(true, send, copy);
    }

    /** Switch only: the open block, the group and the extra vector (if any) go to every context. */
    void resend()
    {
        if (m_block)
            crBitFill(*m_block);
        if (m_extra)
            crBitFill(*m_extra);
        crBitFill(m_dirty);
    }

    /** A second level of dirty vector (one light, one unit) that a switch also marks. */
    void setExtra(CRBitVector *extra) { m_extra = extra; }

    /** The group's own vector loses the context's bit: the last step of every walk. */
    void finish() { crBitClear(m_dirty, m_bitID); }

private:
    bool const m_fSwitch;
    const CRBitVector &m_bitID;
    CRBitVector &m_dirty;
    CRBitVector *m_block = nullptr;
    CRBitVector *m_extra = nullptr;
};

} // namespace crstate

/** The group functions share one shape: the group's bit record, the chosen bit id and both contexts. */
#define CRSTATE_DIFF_PAIR(Group, Bits)                                                                                   \
    extern "C" void crState##Group##Diff(Bits *b, const CRBitVector &bitID, CRContext *from, CRContext *to)            \
    {                                                                                                                  \
        crstate::DiffPass p(crstate::DiffPass::kDiff, bitID, b->dirty);                                                 \
        Group##Walk(p, *b, from, to);                                                                                   \
        p.finish();                                                                                                    \
    }                                                                                                                  \
    extern "C" void crState##Group##Switch(Bits *b, const CRBitVector &bitID, CRContext *from, CRContext *to)          \
    {                                                                                                                  \
        crstate::DiffPass p(crstate::DiffPass::kSwitch, bitID, b->dirty);                                               \
        Group##Walk(p, *b, from, to);                                                                                   \
        p.finish();                                                                                                    \
    }
