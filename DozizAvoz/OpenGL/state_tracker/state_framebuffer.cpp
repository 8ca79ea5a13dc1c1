// Framebuffer and renderbuffer objects: the shared tables, a context's read, draw and
// renderbuffer bindings, the attachment points, and the cached completeness status that spares
// a round trip to the host (GL_FRAMEBUFFER_UNDEFINED means "ask the host").
//
// Objects are counted as texture objects are: the table's reference plus one per binding of any
// context, so a framebuffer deleted by one context while another still has it bound stays valid
// for that binding until it goes.
#include "state_internal.h"

#include "cr_hash.h"
#include "cr_mem.h"
#include "spu_dispatch_table.h"

namespace {

void fboResetPoint(CRFramebufferAttachmentPoint &ap)
{
    ap.type = 0;
    ap.name = 0;
    ap.level = 0;
    ap.face = GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB;
    ap.zoffset = 0;
}

CRFramebufferObject *fboNew(GLuint name)
{
    auto *fbo = static_cast<CRFramebufferObject *>(crCalloc(sizeof(CRFramebufferObject)));
    if (!fbo)
        return nullptr;
    fbo->id = fbo->hwid = name;
    for (CRFramebufferAttachmentPoint &ap : fbo->color)
        fboResetPoint(ap);
    fboResetPoint(fbo->depth);
    fboResetPoint(fbo->stencil);
    fbo->readbuffer = GL_COLOR_ATTACHMENT0_EXT;
    fbo->drawbuffer = GL_COLOR_ATTACHMENT0_EXT;
    fbo->status = GL_FRAMEBUFFER_UNDEFINED;
    fbo->refCount = 1; // the table's
    return fbo;
}

template <typename T>
void fboHold(T *obj)
{
    if (obj)
        obj->refCount++;
}

template <typename T>
void fboSetBinding(T *&binding, T *obj, void (*release)(T *))
{
    fboHold(obj);
    T *const old = binding;
    binding = obj;
    if (old)
        release(old);
}

/** The framebuffer binding a target names, or null for a bad target. */
CRFramebufferObject **fboBindingOf(CRFramebufferObjectState &fbs, GLenum target)
{
    switch (target)
    {
        case GL_READ_FRAMEBUFFER_EXT: return &fbs.readFB;
        case GL_DRAW_FRAMEBUFFER_EXT:
        case GL_FRAMEBUFFER_EXT: return &fbs.drawFB;
        default: return nullptr;
    }
}

CRFramebufferAttachmentPoint *fboPointOf(CRFramebufferObject *fbo, GLenum attachment)
{
    if (attachment == GL_DEPTH_ATTACHMENT_EXT)
        return &fbo->depth;
    if (attachment == GL_STENCIL_ATTACHMENT_EXT)
        return &fbo->stencil;
    if (attachment >= GL_COLOR_ATTACHMENT0_EXT && attachment < GL_COLOR_ATTACHMENT0_EXT + CR_MAX_COLOR_ATTACHMENTS)
        return &fbo->color[attachment - GL_COLOR_ATTACHMENT0_EXT];
    return nullptr;
}

/** The checks every attachment call starts with; null when one refused the call. */
CRFramebufferAttachmentPoint *fboCheckedPoint(CRContext *g, GLenum target, GLenum attachment,
                                              CRFramebufferObject **pFbo)
{
    if (crstate::refusedInBeginEnd(g, "called in begin/end"))
        return nullptr;
    CRFramebufferObject **binding = fboBindingOf(g->framebufferobject, target);
    if (!binding)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "invalid target");
        return nullptr;
    }
    if (!*binding)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "no fbo bound");
        return nullptr;
    }
    CRFramebufferAttachmentPoint *ap = fboPointOf(*binding, attachment);
    if (!ap)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "invalid attachment");
        return nullptr;
    }
    *pFbo = *binding;
    return ap;
}

/** The common checks of the texture attachments; null when the call must stop. */
CRFramebufferAttachmentPoint *crStateFramebufferTextureCheck(CRContext *g, GLenum target, GLenum attachment,
                                                             GLenum textarget, GLuint texture, GLint level,
                                                             CRFramebufferObject **pFbo)
{
    CRFramebufferAttachmentPoint *ap = fboCheckedPoint(g, target, attachment, pFbo);
    if (!ap || texture == 0)
        return ap;

    GLint maxLevel;
    const CRTextureState &t = g->texture;
    switch (textarget)
    {
        case GL_TEXTURE_1D: case GL_TEXTURE_2D: maxLevel = t.maxLevel; break;
        case GL_TEXTURE_3D: maxLevel = t.max3DLevel; break;
        case GL_TEXTURE_RECTANGLE_NV: maxLevel = 0; break;
        case GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB: case GL_TEXTURE_CUBE_MAP_NEGATIVE_X_ARB:
        case GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB: case GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB:
        case GL_TEXTURE_CUBE_MAP_POSITIVE_Z_ARB: case GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB:
            maxLevel = t.maxCubeMapLevel;
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_OPERATION, "invalid textarget");
            return nullptr;
    }
    if (!crStateTextureGet(textarget, texture))
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "invalid textarget/texture combo");
        return nullptr;
    }
    if (textarget == GL_TEXTURE_RECTANGLE_NV && level != 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "non zero mipmap level");
        return nullptr;
    }
    if (level < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "level<0");
        return nullptr;
    }
    if (level > maxLevel)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "level too big");
        return nullptr;
    }
    // Reset before the caller's own checks, which may still refuse the call.
    if (ap->type != GL_TEXTURE || ap->name != texture || ap->level != level)
        (*pFbo)->status = GL_FRAMEBUFFER_UNDEFINED;
    return ap;
}

void fboStoreTexture(CRFramebufferAttachmentPoint *ap, GLuint texture, GLint level, GLenum face, GLint zoffset)
{
    ap->type = GL_TEXTURE;
    ap->name = texture;
    ap->level = level;
    ap->face = face;
    ap->zoffset = zoffset;
}

template <typename T>
struct FboHwidSearch
{
    GLuint hwid;
    GLuint id;
};

template <typename T>
void fboHwidWalk(unsigned int, void *data, void *user)
{
    auto *obj = static_cast<T *>(data);
    auto *search = static_cast<FboHwidSearch<T> *>(user);
    if (obj->hwid == search->hwid)
        search->id = obj->id;
}

template <typename T>
GLuint fboHwidToId(CRHashTable *table, GLuint hwid)
{
    FboHwidSearch<T> search = { hwid, hwid };
    crHashtableWalk(table, fboHwidWalk<T>, &search);
    return search.id;
}

/** Detaches a deleted renderbuffer from one bound framebuffer. */
void fboDetachRenderbuffer(CRFramebufferObject *fbo, GLenum target, GLuint name)
{
    if (!fbo)
        return;
    auto detach = [&](CRFramebufferAttachmentPoint &ap, GLenum attachment) {
        if (ap.type == GL_RENDERBUFFER_EXT && ap.name == name)
        {
            crStateFramebufferRenderbufferEXT(target, attachment, 0, 0);
            fbo->status = GL_FRAMEBUFFER_UNDEFINED;
        }
    };
    for (GLenum i = 0; i < CR_MAX_COLOR_ATTACHMENTS; i++)
        detach(fbo->color[i], GL_COLOR_ATTACHMENT0_EXT + i);
    detach(fbo->depth, GL_DEPTH_ATTACHMENT_EXT);
    detach(fbo->stencil, GL_STENCIL_ATTACHMENT_EXT);
}

/** The texture attachments of 1, 2 and 3 dimensions: the common checks, then their own. */
void fboAttachTexture(int dims, GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level,
                      GLint zoffset)
{
    CRContext *g = crstate::currentContext();
    CRFramebufferObject *fbo = nullptr;
    CRFramebufferAttachmentPoint *ap = crStateFramebufferTextureCheck(g, target, attachment, textarget, texture, level,
                                                                      &fbo);
    if (!ap)
        return;
    if (!texture)
    {
        // Detaching changes completeness as any other attachment change does: ask the host again.
        if (ap->type != 0)
            fbo->status = GL_FRAMEBUFFER_UNDEFINED;
        fboResetPoint(*ap);
        return;
    }
    bool fTargetOk;
    GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB;
    if (dims == 1)
        fTargetOk = textarget == GL_TEXTURE_1D;
    else if (dims == 2)
    {
        fTargetOk = textarget != GL_TEXTURE_1D && textarget != GL_TEXTURE_3D;
        if (textarget >= GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB && textarget <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB)
            face = textarget;
    }
    else
    {
        // Taken unsigned, a negative offset is too big as well.
        if (static_cast<GLuint>(zoffset) > static_cast<GLuint>(g->limits.max3DTextureSize - 1))
        {
            CRSTATE_ERROR(GL_INVALID_VALUE, "zoffset too big");
            return;
        }
        fTargetOk = textarget == GL_TEXTURE_3D;
    }
    if (!fTargetOk)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "textarget");
        return;
    }
    fboStoreTexture(ap, texture, level, face, dims == 3 ? zoffset : 0);
}

/** The checks both delete calls start with. */
bool fboDeleteChecks(CRContext *g, GLsizei n)
{
    if (crstate::refusedInBeginEnd(g, "called in begin/end"))
        return false;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "n<0");
        return false;
    }
    return true;
}

bool fboRenderbufferChecks(CRContext *g, GLenum target)
{
    if (crstate::refusedInBeginEnd(g, "called in begin/end"))
        return false;
    if (target != GL_RENDERBUFFER_EXT)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "invalid target");
        return false;
    }
    if (!g->framebufferobject.renderbuffer)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "no bound renderbuffer");
        return false;
    }
    return true;
}

} // namespace

void crstate::releaseFramebuffer(CRFramebufferObject *obj)
{
    if (obj && --obj->refCount == 0)
        crFree(obj);
}

void crstate::releaseRenderbuffer(CRRenderbufferObject *obj)
{
    if (obj && --obj->refCount == 0)
        crFree(obj);
}

void crstate::deleteTabledFramebuffer(void *obj)
{
    releaseFramebuffer(static_cast<CRFramebufferObject *>(obj));
}

void crstate::deleteTabledRenderbuffer(void *obj)
{
    releaseRenderbuffer(static_cast<CRRenderbufferObject *>(obj));
}

extern "C" void crStateFramebufferObjectInit(CRContext *ctx)
{
    ctx->framebufferobject.readFB = nullptr;
    ctx->framebufferobject.drawFB = nullptr;
    ctx->framebufferobject.renderbuffer = nullptr;
}

extern "C" void crStateFramebufferObjectDestroy(CRContext *ctx)
{
    // The bindings' references go; objects stay with the shared tables.
    CRFramebufferObjectState &fbs = ctx->framebufferobject;
    fboSetBinding(fbs.readFB, static_cast<CRFramebufferObject *>(nullptr), crstate::releaseFramebuffer);
    fboSetBinding(fbs.drawFB, static_cast<CRFramebufferObject *>(nullptr), crstate::releaseFramebuffer);
    fboSetBinding(fbs.renderbuffer, static_cast<CRRenderbufferObject *>(nullptr), crstate::releaseRenderbuffer);
}

extern "C" void crStateBindFramebufferEXT(GLenum target, GLuint framebuffer)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "called in begin/end"))
        return;
    if (target != GL_READ_FRAMEBUFFER_EXT && target != GL_DRAW_FRAMEBUFFER_EXT && target != GL_FRAMEBUFFER_EXT)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "invalid target");
        return;
    }
    CRFramebufferObject *fbo = nullptr;
    if (framebuffer)
    {
        fbo = static_cast<CRFramebufferObject *>(crHashtableSearch(g->shared->fbTable, framebuffer));
        if (!fbo)
        {
            fbo = fboNew(framebuffer);
            if (!fbo)
            {
                CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glBindFramebufferEXT");
                return;
            }
            crHashtableAdd(g->shared->fbTable, framebuffer, fbo);
        }
    }
    CRFramebufferObjectState &fbs = g->framebufferobject;
    if (target != GL_DRAW_FRAMEBUFFER_EXT)
        fboSetBinding(fbs.readFB, fbo, crstate::releaseFramebuffer);
    if (target != GL_READ_FRAMEBUFFER_EXT)
        fboSetBinding(fbs.drawFB, fbo, crstate::releaseFramebuffer);
}

extern "C" void crStateDeleteFramebuffersEXT(GLsizei n, const GLuint *framebuffers)
{
    CRContext *g = crstate::currentContext();
    if (!fboDeleteChecks(g, n))
        return;
    CRFramebufferObjectState &fbs = g->framebufferobject;
    for (GLsizei i = 0; i < n; i++)
    {
        if (!framebuffers[i])
            continue;
        auto *fbo = static_cast<CRFramebufferObject *>(crHashtableSearch(g->shared->fbTable, framebuffers[i]));
        if (!fbo)
            continue;
        if (fbs.readFB == fbo)
            fboSetBinding(fbs.readFB, static_cast<CRFramebufferObject *>(nullptr), crstate::releaseFramebuffer);
        if (fbs.drawFB == fbo)
            fboSetBinding(fbs.drawFB, static_cast<CRFramebufferObject *>(nullptr), crstate::releaseFramebuffer);
        crHashtableDelete(g->shared->fbTable, framebuffers[i], crstate::deleteTabledFramebuffer);
    }
}

extern "C" void crStateBindRenderbufferEXT(GLenum target, GLuint renderbuffer)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "called in begin/end"))
        return;
    if (target != GL_RENDERBUFFER_EXT)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "invalid target");
        return;
    }
    CRRenderbufferObject *rbo = nullptr;
    if (renderbuffer)
    {
        rbo = static_cast<CRRenderbufferObject *>(crHashtableSearch(g->shared->rbTable, renderbuffer));
        if (!rbo)
        {
            rbo = static_cast<CRRenderbufferObject *>(crCalloc(sizeof(CRRenderbufferObject)));
            if (!rbo)
            {
                CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glBindRenderbufferEXT");
                fboSetBinding(g->framebufferobject.renderbuffer, static_cast<CRRenderbufferObject *>(nullptr),
                              crstate::releaseRenderbuffer);
                return;
            }
            rbo->id = rbo->hwid = renderbuffer;
            rbo->internalformat = GL_RGBA;
            rbo->refCount = 1; // the table's
            crHashtableAdd(g->shared->rbTable, renderbuffer, rbo);
        }
    }
    fboSetBinding(g->framebufferobject.renderbuffer, rbo, crstate::releaseRenderbuffer);
}

extern "C" void crStateDeleteRenderbuffersEXT(GLsizei n, const GLuint *renderbuffers)
{
    CRContext *g = crstate::currentContext();
    if (!fboDeleteChecks(g, n))
        return;
    CRFramebufferObjectState &fbs = g->framebufferobject;
    for (GLsizei i = 0; i < n; i++)
    {
        GLuint const name = renderbuffers[i];
        if (!name)
            continue;
        auto *rbo = static_cast<CRRenderbufferObject *>(crHashtableSearch(g->shared->rbTable, name));
        if (!rbo)
            continue;
        if (fbs.renderbuffer == rbo)
            fboSetBinding(fbs.renderbuffer, static_cast<CRRenderbufferObject *>(nullptr), crstate::releaseRenderbuffer);
        fboDetachRenderbuffer(fbs.readFB, GL_READ_FRAMEBUFFER_EXT, name);
        fboDetachRenderbuffer(fbs.drawFB, GL_DRAW_FRAMEBUFFER_EXT, name);
        crHashtableDelete(g->shared->rbTable, name, crstate::deleteTabledRenderbuffer);
    }
}

extern "C" void crStateRenderbufferStorageEXT(GLenum target, GLenum internalformat, GLsizei width, GLsizei height)
{
    CRContext *g = crstate::currentContext();
    if (!fboRenderbufferChecks(g, target))
        return;
    CRRenderbufferObject *rbo = g->framebufferobject.renderbuffer;
    rbo->width = width;
    rbo->height = height;
    rbo->internalformat = internalformat;
}

extern "C" void crStateGetRenderbufferParameterivEXT(GLenum target, GLenum pname, GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (!fboRenderbufferChecks(g, target))
        return;
    CRRenderbufferObject *rbo = g->framebufferobject.renderbuffer;
    switch (pname)
    {
        case GL_RENDERBUFFER_WIDTH_EXT: *params = rbo->width; break;
        case GL_RENDERBUFFER_HEIGHT_EXT: *params = rbo->height; break;
        case GL_RENDERBUFFER_INTERNAL_FORMAT_EXT: *params = static_cast<GLint>(rbo->internalformat); break;
        case GL_RENDERBUFFER_RED_SIZE_EXT: case GL_RENDERBUFFER_GREEN_SIZE_EXT: case GL_RENDERBUFFER_BLUE_SIZE_EXT:
        case GL_RENDERBUFFER_ALPHA_SIZE_EXT: case GL_RENDERBUFFER_DEPTH_SIZE_EXT:
        case GL_RENDERBUFFER_STENCIL_SIZE_EXT:
            CRSTATE_ERROR(GL_INVALID_OPERATION, "unimplemented");
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "invalid pname");
            break;
    }
}

extern "C" void crStateFramebufferTexture1DEXT(GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                               GLint level)
{
    fboAttachTexture(1, target, attachment, textarget, texture, level, 0);
}

extern "C" void crStateFramebufferTexture2DEXT(GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                               GLint level)
{
    fboAttachTexture(2, target, attachment, textarget, texture, level, 0);
}

extern "C" void crStateFramebufferTexture3DEXT(GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                               GLint level, GLint zoffset)
{
    fboAttachTexture(3, target, attachment, textarget, texture, level, zoffset);
}

extern "C" void crStateFramebufferRenderbufferEXT(GLenum target, GLenum attachment, GLenum, GLuint renderbuffer)
{
    CRContext *g = crstate::currentContext();
    CRFramebufferObject *fbo = nullptr;
    CRFramebufferAttachmentPoint *ap = fboCheckedPoint(g, target, attachment, &fbo);
    if (!ap)
        return;
    if (renderbuffer)
    {
        if (!crHashtableSearch(g->shared->rbTable, renderbuffer))
        {
            CRSTATE_ERROR(GL_INVALID_OPERATION, "rb doesn't exist");
            return;
        }
        if (ap->type != GL_RENDERBUFFER_EXT || ap->name != renderbuffer)
            fbo->status = GL_FRAMEBUFFER_UNDEFINED;
        ap->type = GL_RENDERBUFFER_EXT;
        ap->name = renderbuffer;
    }
    else
    {
        if (ap->type != 0)
            fbo->status = GL_FRAMEBUFFER_UNDEFINED;
        ap->type = 0;
        ap->name = 0;
    }
    ap->level = 0;
    ap->face = GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB;
    ap->zoffset = 0;
}

extern "C" void crStateGetFramebufferAttachmentParameterivEXT(GLenum target, GLenum attachment, GLenum pname,
                                                              GLint *params)
{
    CRContext *g = crstate::currentContext();
    CRFramebufferObject *fbo = nullptr;
    CRFramebufferAttachmentPoint *ap = fboCheckedPoint(g, target, attachment, &fbo);
    if (!ap)
        return;
    switch (pname)
    {
        case GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_EXT:
            *params = static_cast<GLint>(ap->type);
            break;
        case GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT:
            if (ap->type != GL_RENDERBUFFER_EXT && ap->type != GL_TEXTURE)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "can't query object name when it's not bound");
                return;
            }
            *params = static_cast<GLint>(ap->name);
            break;
        case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL_EXT:
        case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE_EXT:
        case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_3D_ZOFFSET_EXT:
            if (ap->type != GL_TEXTURE)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "not a texture");
                return;
            }
            *params = pname == GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL_EXT ? ap->level
                    : pname == GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE_EXT ? static_cast<GLint>(ap->face)
                                                                                  : ap->zoffset;
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "invalid pname");
            break;
    }
}

extern "C" void crStateGenerateMipmapEXT(GLenum)
{
}

extern "C" GLenum crStateCheckFramebufferStatusEXT(GLenum target)
{
    CRContext *g = crstate::currentContext();
    CRFramebufferObject **binding = fboBindingOf(g->framebufferobject, target);
    return binding && *binding ? (*binding)->status : static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED);
}

extern "C" GLenum crStateSetFramebufferStatus(GLenum target, GLenum status)
{
    CRContext *g = crstate::currentContext();
    CRFramebufferObject **binding = fboBindingOf(g->framebufferobject, target);
    if (binding && *binding)
        (*binding)->status = status;
    return status;
}

extern "C" void crStateFramebufferObjectSwitch(CRContext *from, CRContext *to)
{
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    const CRFramebufferObjectState &f = from->framebufferobject;
    const CRFramebufferObjectState &t = to->framebufferobject;
    if (t.drawFB != f.drawFB || t.readFB != f.readFB)
    {
        if (t.drawFB == t.readFB)
            diff.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, t.drawFB ? t.drawFB->hwid : 0);
        else
        {
            diff.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, t.drawFB ? t.drawFB->hwid : 0);
            diff.BindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, t.readFB ? t.readFB->hwid : 0);
        }
        diff.DrawBuffer(t.drawFB ? t.drawFB->drawbuffer : to->buffer.drawBuffer);
        diff.ReadBuffer(t.readFB ? t.readFB->readbuffer : to->buffer.readBuffer);
    }
    if (t.renderbuffer != f.renderbuffer)
        diff.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, t.renderbuffer ? t.renderbuffer->hwid : 0);
}

extern "C" GLuint crStateGetFramebufferHWID(GLuint id)
{
    CRContext *g = crstate::currentContext();
    auto *fbo = static_cast<CRFramebufferObject *>(crHashtableSearch(g->shared->fbTable, id));
    return fbo ? fbo->hwid : 0;
}

extern "C" GLuint crStateGetRenderbufferHWID(GLuint id)
{
    CRContext *g = crstate::currentContext();
    auto *rbo = static_cast<CRRenderbufferObject *>(crHashtableSearch(g->shared->rbTable, id));
    return rbo ? rbo->hwid : 0;
}

extern "C" GLuint crStateFBOHWIDtoID(GLuint hwid)
{
    return fboHwidToId<CRFramebufferObject>(crstate::currentContext()->shared->fbTable, hwid);
}

extern "C" GLuint crStateRBOHWIDtoID(GLuint hwid)
{
    return fboHwidToId<CRRenderbufferObject>(crstate::currentContext()->shared->rbTable, hwid);
}
