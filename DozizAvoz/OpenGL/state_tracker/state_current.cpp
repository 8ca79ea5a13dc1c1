// Current vertex values: their defaults, the colour setters, Begin/End, and the group's Diff
// and Switch.
#include "state_internal.h"

#include <cstring>

namespace {

// The parameters are references to arrays, so sizeof(dst) is the full four floats; with plain
// pointers it would be the size of a pointer.
void copyAttrib(GLfloat (&dst)[4], const GLfloat (&src)[4])
{
    memcpy(dst, src, sizeof(dst));
}

/** Generic attributes take part only for a to-context that runs vertex programs. */
bool genericAttribsVisited(const CRContext *to)
{
    return to->program.vpEnabled && (to->extensions.ARB_vertex_program || to->extensions.NV_vertex_program);
}

/**
 * One item of the current group: when its vector holds the bit, compare and send; Diff then
 * takes to's value into from, Switch marks the item for every context; either way the bit is
 * cleared. Switch is true for Switch.
 */
template <bool kSwitch, typename Differs, typename Send, typename Take>
void currentItem(CRCurrentBits *c, CRBitVector &item, const CRBitVector &bitID, Differs differs, Send send, Take take)
{
    if (!crBitTest(item, bitID))
        return;
    if (differs())
    {
        send();
        if (kSwitch)
        {
            // Filling comes before the clear at the end, so the other contexts stay marked and
            // only bitID is dropped.
            crBitFill(item);
            crBitFill(c->dirty);
        }
    }
    // Runs even when nothing was sent: Diff compares with to's previous value but stores the
    // current one, and the two may not be equal.
    if (!kSwitch)
        take();
    crBitClear(item, bitID);
}

template <bool kSwitch>
void diffCurrent(CRCurrentBits *c, const CRBitVector &bitID, CRContext *from, CRContext *to)
{
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    CRCurrentState &f = from->current;
    const CRCurrentState &t = to->current;
    // Diff compares with and sends to's previous values and gives from to's current ones;
    // Switch compares and sends current values, but texture coordinates and generic
    // attributes against to's previous ones.
    auto const &sent = kSwitch ? t.vertexAttrib : t.vertexAttribPrevious;

    if (crBitTest(c->rasterPos, bitID))
    {
        // The validity flag is taken over before the comparison and whether or not a position is
        // sent.
        if (!kSwitch)
            f.rasterPosValid = t.rasterPosValid;
        // An invalid raster position is never sent, though its bit is still cleared below. Three
        // components are compared because WindowPos3fvARB takes three.
        if (t.rasterPosValid && crstate::floatsDiffer(f.rasterPosAttrib[0], t.rasterPosAttrib[0], 3))
        {
            diff.WindowPos3fvARB(t.rasterPosAttrib[0]);
            if (kSwitch)
            {
                crBitFill(c->rasterPos);
                crBitFill(c->dirty);
            }
            else
                memcpy(f.rasterPosAttrib[0], t.rasterPosAttrib[0], 3 * sizeof(GLfloat));
        }
        crBitClear(c->rasterPos, bitID);
    }

    auto const colorIndexItem = [&] {
        GLfloat const compared = kSwitch ? t.colorIndex : t.colorIndexPrevious;
        currentItem<kSwitch>(
            c, c->colorIndex, bitID, [&] { return crstate::floatsDiffer(&f.colorIndex, &compared, 1); },
            [&] { diff.Indexf(t.colorIndex); }, [&] { f.colorIndex = t.colorIndex; });
    };
    auto const edgeFlagItem = [&] {
        GLboolean const sentFlag = kSwitch ? t.edgeFlag : t.edgeFlagPrevious;
        currentItem<kSwitch>(
            c, c->edgeFlag, bitID, [&] { return f.edgeFlag != sentFlag; }, [&] { diff.EdgeFlag(sentFlag); },
            [&] { f.edgeFlag = t.edgeFlag; });
    };
    // Both items run in either mode; only the order of the calls sent differs.
    if (kSwitch)
    {
        colorIndexItem();
        edgeFlagItem();
    }
    else
    {
        edgeFlagItem();
        colorIndexItem();
    }

    /** An attribute compared in count components with compared[i], sending sent[i] through send. */
    auto const attribItem = [&](int i, int count, const GLfloat (&compared)[4], auto send) {
        // Only count components decide whether to send, but Diff always copies all four, so from's
        // slot stays a complete copy of to's.
        currentItem<kSwitch>(
            c, c->vertexAttrib[i], bitID, [&] { return crstate::floatsDiffer(f.vertexAttrib[i], compared, count); },
            [&] { send(sent[i]); }, [&] { copyAttrib(f.vertexAttrib[i], t.vertexAttrib[i]); });
    };

    // Slot 0 is left out, and a mask of 0xA visits slots 1 and 3. The slots and their bits are
    // shared with the fixed attributes below: a slot handled here has its bit cleared, so a fixed
    // item for the same slot then does nothing.
    if (genericAttribsVisited(to))
        for (int i = 1; i < CR_MAX_VERTEX_ATTRIBS; i++)
            if (t.usedAttribMask & (1u << i))
                attribItem(i, 4, t.vertexAttribPrevious[i],
                           [&](const GLfloat *v) { diff.VertexAttrib4fvARB(static_cast<GLuint>(i), v); });

    auto const &fixedCompared = kSwitch ? t.vertexAttrib : t.vertexAttribPrevious;
    attribItem(CR_ATTRIB_COLOR0, 4, fixedCompared[CR_ATTRIB_COLOR0], [&](const GLfloat *v) { diff.Color4fv(v); });
    attribItem(CR_ATTRIB_COLOR1, 4, fixedCompared[CR_ATTRIB_COLOR1],
               [&](const GLfloat *v) { diff.SecondaryColor3fvEXT(v); });
    // The fog coordinate is a single value, so only the first component is compared.
    attribItem(CR_ATTRIB_FOG, 1, fixedCompared[CR_ATTRIB_FOG], [&](const GLfloat *v) { diff.FogCoordfvEXT(v); });
    attribItem(CR_ATTRIB_NORMAL, 4, fixedCompared[CR_ATTRIB_NORMAL], [&](const GLfloat *v) { diff.Normal3fv(v); });
    // Bounded by from's unit count and by CR_MAX_TEXTURE_UNITS, whichever is smaller.
    // MultiTexCoord4fvARB names its unit, so the active unit need not change.
    for (int n = 0; n < from->limits.maxTextureUnits && n < CR_MAX_TEXTURE_UNITS; n++)
        attribItem(CR_ATTRIB_TEX0 + n, 4, t.vertexAttribPrevious[CR_ATTRIB_TEX0 + n],
                   [&](const GLfloat *v) { diff.MultiTexCoord4fvARB(GL_TEXTURE0_ARB + n, v); });

    // Must stay last: the items above may have filled this vector for all contexts, and only bitID
    // is to be dropped.
    crBitClear(c->dirty, bitID);
}

} // namespace

// Sets the values first and then marks the whole group for this context, so the next Diff or
// Switch compares each item it visits.
extern "C" void crStateCurrentInit(CRContext *ctx)
{
    CRCurrentState &c = ctx->current;
    for (auto &attrib : c.vertexAttrib)
    {
        // Every attribute starts as (0, 0, 0, 1). The two exceptions follow: the normal becomes
        // (0, 0, 1, 1) and the primary colour (1, 1, 1, 1).
        attrib[0] = attrib[1] = attrib[2] = 0.0f;
        attrib[3] = 1.0f;
    }
    c.vertexAttrib[CR_ATTRIB_NORMAL][2] = 1.0f;
    for (GLfloat &component : c.vertexAttrib[CR_ATTRIB_COLOR0])
        component = 1.0f;
    // These copies must come after the exceptions above, or the previous and raster values would
    // miss them. The raster arrays are filled using the size of vertexAttrib, so they must be at
    // least as large.
    memcpy(c.vertexAttribPrevious, c.vertexAttrib, sizeof(c.vertexAttrib));
    memcpy(c.rasterPosAttrib, c.vertexAttrib, sizeof(c.vertexAttrib));
    memcpy(c.rasterPosAttribPrevious, c.vertexAttrib, sizeof(c.vertexAttrib));
    c.pointers = nullptr;
    c.rasterPosValid = GL_TRUE;
    c.rasterPosIndex = 1.0;
    c.edgeFlag = c.edgeFlagPrevious = GL_TRUE;
    c.colorIndex = c.colorIndexPrevious = 1.0f;
    c.usedAttribMask = 0;
    c.insideBeginEnd = GL_FALSE;
    c.beginMode = 0x10; // no primitive
    c.beginCount = 0;

    CRCurrentBits &cb = crstate::g_stateBits->current;
    // Adds only this context's bit and leaves the bits of other contexts as they are.
    crBitOrIn(cb.dirty, ctx->bitID);
    for (CRBitVector &v : cb.vertexAttrib)
        crBitOrIn(v, ctx->bitID);
    crBitOrIn(cb.edgeFlag, ctx->bitID);
    crBitOrIn(cb.colorIndex, ctx->bitID);
    crBitOrIn(cb.rasterPos, ctx->bitID);
}

// The other colour setters here all end in this one, so flushing and marking happen in one place.
// The components are stored as given, without clamping.
extern "C" void crStateColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)
{
    // Allowed inside Begin/End.
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    GLfloat *color = g->current.vertexAttrib[CR_ATTRIB_COLOR0];
    color[0] = red;
    color[1] = green;
    color[2] = blue;
    color[3] = alpha;
    CRCurrentBits &cb = crstate::g_stateBits->current;
    crBitMark(cb.dirty, g->negBitID);
    crBitMark(cb.vertexAttrib[CR_ATTRIB_COLOR0], g->negBitID);
}

extern "C" void crStateColor4fv(const GLfloat *color)
{
    crStateColor4f(color[0], color[1], color[2], color[3]);
}

extern "C" void crStateColor3f(GLfloat red, GLfloat green, GLfloat blue)
{
    crStateColor4f(red, green, blue, 1.0f);
}

// Reads just three floats, so the caller's array needs no alpha; it is set to 1.
extern "C" void crStateColor3fv(const GLfloat *color)
{
    crStateColor4f(color[0], color[1], color[2], 1.0f);
}

// Both checks come before any write, so a rejected call leaves the state untouched. The mode is
// checked first: a bad mode inside Begin/End reports GL_INVALID_ENUM.
extern "C" void crStateBegin(GLenum mode)
{
    CRContext *g = crstate::currentContext();
    CRCurrentState &c = g->current;
    if (mode > GL_POLYGON)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Begin called with invalid mode: %d", mode);
        return;
    }
    if (c.insideBeginEnd)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glBegin called inside Begin/End");
        return;
    }
    c.beginCount++;
    // The mask starts empty for each primitive; diffCurrent reads it to choose the generic
    // attributes to compare.
    c.usedAttribMask = 0;
    c.insideBeginEnd = GL_TRUE;
    c.beginMode = mode;
}

// Only the inside flag is reset. beginMode keeps the last mode, so it can't be used to tell
// whether a primitive is open.
extern "C" void crStateEnd(void)
{
    CRCurrentState &c = crstate::currentContext()->current;
    if (!c.insideBeginEnd)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glEnd called outside Begin/End");
        return;
    }
    c.insideBeginEnd = GL_FALSE;
}

// Brings fromCtx up to toCtx's current values for each item whose bit was set and that was
// visited, except that a raster position is copied only when it is sent.
extern "C" void crStateCurrentDiff(CRCurrentBits *c, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx)
{
    diffCurrent<false>(c, bitID, fromCtx, toCtx);
}

// Leaves both contexts unchanged and records differences only as bits for the other contexts.
extern "C" void crStateCurrentSwitch(CRCurrentBits *c, const CRBitVector &bitID, CRContext *fromCtx,
                                     CRContext *toCtx)
{
    diffCurrent<true>(c, bitID, fromCtx, toCtx);
}
