// The client group's Diff and Switch: array formats and client-state enables through the
// difference table. Pixel store and the lock fields are never sent.
#include "state_internal.h"

namespace {

/** What a difference compares of an array, besides its buffer; the pointer never counts. */
enum class ArrayFormat
{
    SizeTypeStride,          // vertex, colour, secondary colour, texture coordinates
    TypeStride,              // normal, colour index, fog coordinate
    Stride,                  // edge flag
    SizeTypeStrideNormalized // generic attributes
};

// Ties a storage index to what diffClient needs to know about it: which fields to compare, and
// which capability to pass to Enable or Disable.
struct ClientArrayKind
{
    ArrayFormat format;
    GLenum cap; // of Enable/Disable; 0 for the generic attributes
};

/** By storage index. */
ClientArrayKind clientArrayKind(int k)
{
    switch (k)
    {
        case crstate::kClientVertex: return { ArrayFormat::SizeTypeStride, GL_VERTEX_ARRAY };
        case crstate::kClientNormal: return { ArrayFormat::TypeStride, GL_NORMAL_ARRAY };
        case crstate::kClientColor: return { ArrayFormat::SizeTypeStride, GL_COLOR_ARRAY };
        case crstate::kClientIndex: return { ArrayFormat::TypeStride, GL_INDEX_ARRAY };
        case crstate::kClientEdgeFlag: return { ArrayFormat::Stride, GL_EDGE_FLAG_ARRAY };
        case crstate::kClientSecondary: return { ArrayFormat::SizeTypeStride, GL_SECONDARY_COLOR_ARRAY_EXT };
        case crstate::kClientFog: return { ArrayFormat::TypeStride, GL_FOG_COORDINATE_ARRAY_EXT };
        // Texture arrays share one capability, so the unit has to be selected before the enable is
        // sent. Whatever is left is taken as a generic attribute; its 0 is never sent, because
        // those arrays are enabled by index.
        default:
            return crstate::isTextureArray(k) ? ClientArrayKind{ ArrayFormat::SizeTypeStride, GL_TEXTURE_COORD_ARRAY }
                                              : ClientArrayKind{ ArrayFormat::SizeTypeStrideNormalized, 0 };
    }
}

// Compares from the common fields to the rarer ones and returns as soon as the format has no more
// to compare, so a field that an array kind lacks can't cause a resend.
bool clientArraysDiffer(ArrayFormat format, const CRClientArray &from, const CRClientArray &to)
{
    // Different buffer objects count only if at least one has a nonzero id. Two contexts may each
    // have their own object with id 0, and those compare as equal; id 0 against id 5 differs. Both
    // pointers must be non-null when they are unequal.
    bool const fBuffer = from.buffer != to.buffer && (from.buffer->id || to.buffer->id);
    if (from.stride != to.stride || fBuffer)
        return true;
    if (format == ArrayFormat::Stride)
        return false;
    if (from.type != to.type)
        return true;
    if (format == ArrayFormat::TypeStride)
        return false;
    return from.size != to.size
        || (format == ArrayFormat::SizeTypeStrideNormalized && from.normalized != to.normalized);
}

// TexCoordPointer carries no unit, so for a texture array the caller must first select the unit. A
// generic attribute's index is its distance from the first one: kClientAttrib0 + 3 is sent as 3.
void sendClientArray(int k, const CRClientArray &a)
{
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    switch (k)
    {
        case crstate::kClientVertex: diff.VertexPointer(a.size, a.type, a.stride, a.pointer); break;
        case crstate::kClientNormal: diff.NormalPointer(a.type, a.stride, a.pointer); break;
        case crstate::kClientColor: diff.ColorPointer(a.size, a.type, a.stride, a.pointer); break;
        case crstate::kClientIndex: diff.IndexPointer(a.type, a.stride, a.pointer); break;
        case crstate::kClientEdgeFlag: diff.EdgeFlagPointer(a.stride, a.pointer); break;
        case crstate::kClientSecondary: diff.SecondaryColorPointerEXT(a.size, a.type, a.stride, a.pointer); break;
        case crstate::kClientFog: diff.FogCoordPointerEXT(a.type, a.stride, a.pointer); break;
        default:
            if (crstate::isTextureArray(k))
                diff.TexCoordPointer(a.size, a.type, a.stride, a.pointer);
            else
                diff.VertexAttribPointerARB(static_cast<GLuint>(k - crstate::kClientAttrib0), a.size, a.type,
                                            a.normalized, a.stride, a.pointer);
    }
}

/** Whether storage index k takes part: texture units and attributes below to's counts. */
bool clientArrayVisited(int k, const CRContext *to)
{
    // With maxTextureUnits 4, kClientTex0 + 3 is visited and kClientTex0 + 4 is not. A skipped
    // array keeps its pointer bit.
    if (crstate::isTextureArray(k))
        return k - crstate::kClientTex0 < to->limits.maxTextureUnits;
    if (k >= crstate::kClientAttrib0)
        return k - crstate::kClientAttrib0 < to->limits.vertexProgramMaxAttribs;
    return true;
}

template <bool kSwitch>
void diffClient(CRClientBits *cb, const CRBitVector &bitID, CRContext *from, CRContext *to)
{
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    // Follows the unit the receiver has selected, starting from from's, so that the end of the
    // function can tell whether to's unit still has to be sent.
    GLint lastUnit = from->client.curClientTextureUnit;
    auto selectUnit = [&](int k) {
        lastUnit = k - crstate::kClientTex0;
        diff.ClientActiveTextureARB(GL_TEXTURE0_ARB + lastUnit);
    };

    // Pointers carry a bit per array below the group bit, so only marked arrays are compared.
    if (crBitTest(cb->clientPointer, bitID))
        for (int k = 0; k < CRSTATECLIENT_MAX_VERTEXARRAYS; k++)
        {
            CRBitVector &arrayBits = *cb->arrays[k];
            if (!clientArrayVisited(k, to) || !crBitTest(arrayBits, bitID))
                continue;
            CRClientArray &f = crstate::arrayByStorage(from->client.array, k);
            const CRClientArray &t = crstate::arrayByStorage(to->client.array, k);
            ArrayFormat const format = clientArrayKind(k).format;
            if (clientArraysDiffer(format, f, t))
            {
                if (crstate::isTextureArray(k))
                    selectUnit(k);
                sendClientArray(k, t);
                if (kSwitch)
                {
                    // The receiver now holds to's array, so every context must compare again. The
                    // clear after this block then removes the bit for bitID alone; clearing before
                    // filling would leave it set.
                    crBitFill(arrayBits);
                    crBitFill(cb->clientPointer);
                    crBitFill(cb->dirty);
                }
                else
                {
                    // from stands for what the receiver holds, so it takes over what was just
                    // sent.
                    f.size = t.size;
                    f.type = t.type;
                    f.stride = t.stride;
                    // Only generic attributes send this flag; for other formats from keeps its own
                    // value.
                    f.normalized = format == ArrayFormat::SizeTypeStrideNormalized ? t.normalized : f.normalized;
                    f.pointer = t.pointer;
                    crstate::setArrayBuffer(from, f, t.buffer);
                }
            }
            crBitClear(arrayBits, bitID);
        }

    // Enables share a single bit for the whole group, so once it is set every visited array is
    // compared.
    if (crBitTest(cb->enableClientState, bitID))
    {
        for (int k = 0; k < CRSTATECLIENT_MAX_VERTEXARRAYS; k++)
        {
            if (!clientArrayVisited(k, to))
                continue;
            CRClientArray &f = crstate::arrayByStorage(from->client.array, k);
            const CRClientArray &t = crstate::arrayByStorage(to->client.array, k);
            if (f.enabled == t.enabled)
                continue;
            // Generic attributes are tested first and go by index, not by capability. This relies
            // on the texture arrays being stored below kClientAttrib0.
            if (k >= crstate::kClientAttrib0)
            {
                GLuint const index = static_cast<GLuint>(k - crstate::kClientAttrib0);
                (t.enabled ? diff.EnableVertexAttribArrayARB : diff.DisableVertexAttribArrayARB)(index);
            }
            else
            {
                if (crstate::isTextureArray(k))
                    selectUnit(k);
                (t.enabled ? diff.Enable : diff.Disable)(clientArrayKind(k).cap);
            }
            if (kSwitch)
            {
                crBitFill(cb->enableClientState);
                crBitFill(cb->dirty);
            }
            else
                f.enabled = t.enabled;
        }
        // Cleared only after the loop, since any difference inside it may have filled the vector
        // again.
        crBitClear(cb->enableClientState, bitID);
    }

    // Sending texture arrays moves the receiver's unit. If from and to both have unit 0 and the
    // array of unit 2 was sent, lastUnit is 2 and unit 0 is selected again. With no texture array
    // sent, this still covers contexts whose units differ.
    if (lastUnit != to->client.curClientTextureUnit)
        diff.ClientActiveTextureARB(GL_TEXTURE0_ARB + to->client.curClientTextureUnit);
    // The receiver now has to's client unit selected: a difference records it.
    if (!kSwitch)
        from->client.curClientTextureUnit = to->client.curClientTextureUnit;
    // Comes after all the fills above, so bitID ends up clear while other contexts stay marked.
    if (kSwitch)
        crBitClear(cb->dirty, bitID);
}

} // namespace

// Writes to fromCtx, which afterwards describes what the receiver was sent; toCtx is only read.
extern "C" void crStateClientDiff(CRClientBits *cb, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx)
{
    diffClient<false>(cb, bitID, fromCtx, toCtx);
}

// Writes to neither context; only the bits in cb change.
extern "C" void crStateClientSwitch(CRClientBits *cb, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx)
{
    diffClient<true>(cb, bitID, fromCtx, toCtx);
}
