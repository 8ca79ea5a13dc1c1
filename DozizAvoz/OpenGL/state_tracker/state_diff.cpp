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
    if (crBitTest(sb->transform.dirty, bitID))
        crStateTransformDiff(&sb->transform, bitID, from, to);
    if (crBitTest(sb->pixel.dirty, bitID))
        crStatePixelDiff(&sb->pixel, bitID, from, to);
    if (crBitTest(sb->eval.dirty, bitID))
        crStateEvaluatorDiff(&sb->eval, bitID, from, to);
    if (crBitTest(sb->lists.dirty, bitID))
        crStateListsDiff(&sb->lists, bitID, from, to);
    crStateOcclusionDiff(&sb->occlusion, bitID, from, to);
}

extern "C" void crStateSwitchContext(CRContext *from, CRContext *to)
{
    CRStateBits *sb = crstate::g_stateBits;
    const CRBitVector &bitID = to->bitID;
    crStateAttribSwitch(&sb->attrib, bitID, from, to);
    if (crBitTest(sb->bufferobject.dirty, bitID))
        crStateBufferObjectSwitch(&sb->bufferobject, bitID, from, to);
    if (crBitTest(sb->client.dirty, bitID))
        crStateClientSwitch(&sb->client, bitID, from, to);
    if (crBitTest(sb->current.dirty, bitID))
        crStateCurrentSwitch(&sb->current, bitID, from, to);
    if (crBitTest(sb->transform.dirty, bitID))
        crStateTransformSwitch(&sb->transform, bitID, from, to);
    if (crBitTest(sb->pixel.dirty, bitID))
        crStatePixelSwitch(&sb->pixel, bitID, from, to);
    if (crBitTest(sb->eval.dirty, bitID))
        crStateEvaluatorSwitch(&sb->eval, bitID, from, to);
    if (crBitTest(sb->lists.dirty, bitID))
        crStateListsSwitch(&sb->lists, bitID, from, to);
    crStateOcclusionSwitch(&sb->occlusion, bitID, from, to);
    // These two groups keep no dirty bits: they compare the contexts directly.
    crStateFramebufferObjectSwitch(from, to);
    crStateGLSLSwitch(from, to);
}
