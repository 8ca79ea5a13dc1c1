// The context drivers: bring one context's state onto another through the difference table,
// group by group. A group is visited only when its overall vector holds the chosen bit id;
// the order of the groups is what a receiver sees.
#include "state_internal.h"

extern "C" void crStateDiffContext(CRContext *from, CRContext *to)
{
    CRStateBits *sb = crstate::g_stateBits;
    const CRBitVector &bitID = from->bitID;
    if (crBitTest(sb->bufferobject.dirty, bitID))
        crStateBufferObjectDiff(&sb->bufferobject, bitID, from, to);
    if (crBitTest(sb->client.dirty, bitID))
        crStateClientDiff(&sb->client, bitID, from, to);
    if (crBitTest(sb->current.dirty, bitID))
        crStateCurrentDiff(&sb->current, bitID, from, to);
}

extern "C" void crStateSwitchContext(CRContext *from, CRContext *to)
{
    CRStateBits *sb = crstate::g_stateBits;
    const CRBitVector &bitID = to->bitID;
    if (crBitTest(sb->bufferobject.dirty, bitID))
        crStateBufferObjectSwitch(&sb->bufferobject, bitID, from, to);
    if (crBitTest(sb->client.dirty, bitID))
        crStateClientSwitch(&sb->client, bitID, from, to);
    if (crBitTest(sb->current.dirty, bitID))
        crStateCurrentSwitch(&sb->current, bitID, from, to);
    // These two groups keep no dirty bits: they compare the contexts directly.
    crStateFramebufferObjectSwitch(from, to);
    crStateGLSLSwitch(from, to);
}
