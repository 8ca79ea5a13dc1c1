// The hint group: the eight targets, the last three only with their extensions.
#include "state_internal.h"

#include <initializer_list>

// Keeps one mode per hint target together with a bit vector that flags changes to it.
// Initialisation sets each mode to GL_DONT_CARE and ORs the context's bit into the vectors, the
// group's dirty one included. The setter checks its arguments, picks the matching mode and vector
// as a pair, then stores the one and marks the other.
extern "C" void crStateHintInit(CRContext *ctx)
{
    CRHintState *h = &ctx->hint;
    CRHintBits &hb = crstate::g_stateBits->hint;
    for (GLenum *v : { &h->perspectiveCorrection, &h->pointSmooth, &h->lineSmooth, &h->polygonSmooth, &h->fog,
                       &h->clipVolumeClipping, &h->textureCompression, &h->generateMipmap })
        *v = GL_DONT_CARE;
    for (CRBitVector *b : { &hb.perspectiveCorrection, &hb.pointSmooth, &hb.lineSmooth, &hb.polygonSmooth, &hb.fog,
                            &hb.clipVolumeClipping, &hb.textureCompression, &hb.generateMipmap, &hb.dirty })
        crBitOrIn(*b, ctx->bitID);
}

extern "C" void crStateHint(GLenum target, GLenum mode)
{
    CRContext *g = crstate::setterContext("glHint called in Begin/End");
    if (!g)
        return;
    // The mode is checked before the target.
    if (mode != GL_DONT_CARE && mode != GL_FASTEST && mode != GL_NICEST)
    {
        // A call with both arguments bad stops here, so it reports the mode and never looks at the
        // target.
        CRSTATE_ERROR(GL_INVALID_ENUM, "glHint(mode)");
        return;
    }
    CRHintState &h = g->hint;
    CRHintBits &hb = crstate::g_stateBits->hint;
    const CRExtensionState &ext = g->extensions;
    // Null stands for "no usable target" until a case fills in both pointers, so the two must be
    // set together.
    GLenum *field = nullptr;
    CRBitVector *vector = nullptr;
    switch (target)
    {
        case GL_PERSPECTIVE_CORRECTION_HINT: field = &h.perspectiveCorrection, vector = &hb.perspectiveCorrection; break;
        case GL_POINT_SMOOTH_HINT: field = &h.pointSmooth, vector = &hb.pointSmooth; break;
        case GL_LINE_SMOOTH_HINT: field = &h.lineSmooth, vector = &hb.lineSmooth; break;
        case GL_POLYGON_SMOOTH_HINT: field = &h.polygonSmooth, vector = &hb.polygonSmooth; break;
        case GL_FOG_HINT: field = &h.fog, vector = &hb.fog; break;
        case GL_CLIP_VOLUME_CLIPPING_HINT_EXT:
            // Without the extension the field stays null and the target ends in the same error as
            // an unknown one.
            if (ext.EXT_clip_volume_hint)
                field = &h.clipVolumeClipping, vector = &hb.clipVolumeClipping;
            break;
        case GL_TEXTURE_COMPRESSION_HINT_ARB:
            if (ext.ARB_texture_compression)
                field = &h.textureCompression, vector = &hb.textureCompression;
            break;
        case GL_GENERATE_MIPMAP_HINT_SGIS:
            if (ext.SGIS_generate_mipmap)
                field = &h.generateMipmap, vector = &hb.generateMipmap;
            break;
        default: break;
    }
    if (!field)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glHint(target)");
        return;
    }
    *field = mode;
    // The vector is marked even when the new mode equals the old one.
    crstate::markChanged(g, *vector, hb.dirty);
}
