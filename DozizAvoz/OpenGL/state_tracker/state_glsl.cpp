// Shading-language objects of one context: shaders and programs with their reference counts,
// attachments, the snapshot a link fixes, attribute bindings, the uniform-location cache filled
// from the host's block, and the switch that carries the group to another context.
//
// The uniform block comes from the host and is read defensively: every count and length is
// checked against the block's size before anything is read, so a short or lying block warns
// and leaves the program uncached instead of reading past its end.
#include "state_internal.h"

#include "cr_hash.h"
#include "cr_mem.h"
#include "cr_string.h"
#include "spu_dispatch_table.h"

#include <cstdint>
#include <cstring>

namespace {

// Takes the context as an argument because crStateGLSLSwitch works on the context being switched
// to, which need not be the current one. Gives null for an unknown id.
CRGLSLShaderObject *glslShaderIn(CRContext *g, GLuint id)
{
    return static_cast<CRGLSLShaderObject *>(crHashtableSearch(g->glsl.shaders, id));
}

CRGLSLShaderObject *glslShaderOrWarn(GLuint id)
{
    CRGLSLShaderObject *shader = crStateGetShaderObj(id);
    if (!shader)
        crWarning("Unknown shader %d", static_cast<int>(id));
    return shader;
}

CRGLSLProgramObject *glslProgramOrWarn(GLuint id)
{
    CRGLSLProgramObject *program = crStateGetProgramObj(id);
    if (!program)
        crWarning("Unknown program %d", static_cast<int>(id));
    return program;
}

// Delete rule for real shaders and snapshot copies alike. That works because a copy has its own
// source, fetched by crStateCopyShaderCB, so no text is freed twice.
void glslFreeShader(void *data)
{
    auto *shader = static_cast<CRGLSLShaderObject *>(data);
    crFree(shader->source);
    crFree(shader);
}

/** Drops one reference; a shader flagged deleted goes with its last one. */
void glslReleaseShaderRef(CRGLSLShaderObject *pShader)
{
    CRSTATE_ASSERT(pShader->refCount>0);
    // Tested before the decrement, because deleting the table entry frees the shader and leaves no
    // count to write. A shader at 1 that is not flagged deleted goes to 0 and stays in the table,
    // ready to be attached again.
    if (pShader->refCount == 1 && pShader->deleted)
    {
        // The table used is the current context's, so the shader has to belong to it;
        // crStateGLSLDestroy changes the current context for this reason.
        CRContext *g = crstate::currentContext();
        crHashtableDelete(g->glsl.shaders, pShader->id, glslFreeShader);
        return;
    }
    pShader->refCount--;
}

/** Walk step over a current attachment table: the program's reference on the shader goes. */
void glslDecRefWalk(unsigned int, void *data, void *)
{
    glslReleaseShaderRef(static_cast<CRGLSLShaderObject *>(data));
}

/** Walk step over a snapshot table: the copy's reference on the real shader goes. */
void crStateFakeDecRefCountCB(unsigned int, void *data, void *)
{
    auto *copy = static_cast<CRGLSLShaderObject *>(data);
    // The copy's own refCount is just the value it had when copied; the live count sits on the
    // shader of the same id in the context's table.
    CRGLSLShaderObject *real = glslShaderIn(crstate::currentContext(), copy->id);
    if (!real)
    {
        crWarning("crStateFakeDecRefCountCB: NULL pRealShader");
        return;
    }
    glslReleaseShaderRef(real);
}

void glslFreeAttribs(CRGLSLProgramSnapshot &snap)
{
    for (GLuint i = 0; i < snap.cAttribs; i++)
        crFree(snap.pAttribs[i].name);
    crFree(snap.pAttribs);
    // Cleared so that the same snapshot can be filled or freed again, as each link does with
    // activeState.
    snap.pAttribs = nullptr;
    snap.cAttribs = 0;
}

/** Drops the copies' references, then frees the table with them. */
void glslFreeSnapshotTable(CRGLSLProgramSnapshot &snap)
{
    if (!snap.attachedShaders)
        return;
    // The walk reads the id of each copy, so it must come before the copies are freed.
    crHashtableWalk(snap.attachedShaders, crStateFakeDecRefCountCB, nullptr);
    crFreeHashtable(snap.attachedShaders, glslFreeShader);
    snap.attachedShaders = nullptr;
}

void glslReleaseUniforms(CRGLSLProgramObject *program)
{
    for (GLuint i = 0; i < program->uniformCount; i++)
    {
        crFree(program->uniforms[i].name);
        crFree(program->uniforms[i].value);
    }
    crFree(program->uniforms);
    program->uniforms = nullptr;
    program->uniformCount = 0;
    program->uniformsCached = GL_FALSE;
}

/** Releases a program in the order its references require; the delete rule of the table. */
void glslFreeProgram(void *data)
{
    auto *program = static_cast<CRGLSLProgramObject *>(data);
    if (program->currentState.attachedShaders)
    {
        // References are dropped while the table still exists. The shaders belong to the context's
        // table, so this one is then freed with no delete rule.
        crHashtableWalk(program->currentState.attachedShaders, glslDecRefWalk, nullptr);
        crFreeHashtable(program->currentState.attachedShaders, nullptr);
    }
    // A shader flagged deleted may leave the context's shader table in this step too, so that
    // table must still exist here.
    glslFreeSnapshotTable(program->activeState);
    glslFreeAttribs(program->currentState);
    glslFreeAttribs(program->activeState);
    glslReleaseUniforms(program);
    crFree(program);
}

/** The source of a shader on the host, through the difference table; null when it has none. */
GLchar *glslFetchSource(GLuint hwid)
{
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    GLint cbSource = 0;
    if (diff.GetShaderiv)
        diff.GetShaderiv(hwid, GL_SHADER_SOURCE_LENGTH, &cbSource);
    // The length stays 0 when the difference table has no GetShaderiv entry, so that case and a
    // shader without source end the same way. GL counts the terminating zero in this length: a
    // source of 10 characters gives 11.
    if (cbSource <= 0)
        return nullptr;
    auto *source = static_cast<GLchar *>(crCalloc(static_cast<unsigned>(cbSource)));
    if (source && diff.GetShaderSource)
        diff.GetShaderSource(hwid, cbSource, nullptr, source);
    return source;
}

/** Walk step of the link: a copy of each attached shader goes into the new snapshot. */
void crStateCopyShaderCB(unsigned int key, void *data, void *user)
{
    auto *pRealShader = static_cast<CRGLSLShaderObject *>(data);
    CRSTATE_ASSERT(pRealShader);
    // The snapshot is a holder of its own: a shader attached to one program stands at 1, and at 2
    // once that program is linked. It thus survives a detach until the snapshot goes.
    pRealShader->refCount++;
    auto *copy = static_cast<CRGLSLShaderObject *>(crAlloc(sizeof(CRGLSLShaderObject)));
    if (!copy)
    {
        crWarning("crStateCopyShaderCB: Out of memory!");
        return;
    }
    *copy = *pRealShader;
    // The structure copy above also took over the real shader's source pointer. Replacing it gives
    // the copy a text of its own, the one the host holds at link time, and keeps glslFreeShader
    // from freeing the same text twice.
    copy->source = glslFetchSource(copy->hwid);
    crHashtableAdd(static_cast<CRHashTable *>(user), key, copy);
}

struct GlslHwidSearch
{
    GLuint hwid;
    // Callers preset this to hwid, so it still holds the host id when nothing matches.
    GLuint id;
};

void glslShaderHwidWalk(unsigned int, void *data, void *user)
{
    auto *search = static_cast<GlslHwidSearch *>(user);
    auto *shader = static_cast<CRGLSLShaderObject *>(data);
    if (shader->hwid == search->hwid)
        search->id = shader->id;
}

void glslProgramHwidWalk(unsigned int, void *data, void *user)
{
    auto *search = static_cast<GlslHwidSearch *>(user);
    auto *program = static_cast<CRGLSLProgramObject *>(data);
    if (program->hwid == search->hwid)
        search->id = program->id;
}

// The switch: re-creating a context's objects on the difference table.

/** Loads a shader's source (and compiles it when it was compiled) under its host id. */
void glslLoadShader(const SPUDispatchTable &diff, const CRGLSLShaderObject *shader)
{
    if (!shader->source)
        return;
    const GLchar *source = shader->source;
    diff.ShaderSource(shader->hwid, 1, &source, nullptr);
    if (shader->compiled)
        diff.CompileShader(shader->hwid);
}

void glslRecreateShaderWalk(unsigned int, void *data, void *)
{
    auto *shader = static_cast<CRGLSLShaderObject *>(data);
    // From here on the host id may differ from id. The source follows later, from the walks over
    // the programs and then from glslLoadAndDeleteWalk.
    shader->hwid = crstate::g_diffDispatch.CreateShader(shader->type);
}

struct GlslSwitchTarget
{
    CRContext *ctx;
    // Rewritten for each program by crStateGLSLCreateProgramCB before the attach and detach walks
    // read it.
    GLuint programHwid;
};

// A copy still has the host id from its link, which is stale once the shaders are created anew.
// The real shader is there to be found, because the snapshot holds a reference on it.
void glslPointCopyAtRealWalk(unsigned int, void *data, void *user)
{
    auto *copy = static_cast<CRGLSLShaderObject *>(data);
    auto *target = static_cast<GlslSwitchTarget *>(user);
    CRGLSLShaderObject *pRealShader = glslShaderIn(target->ctx, copy->id);
    CRSTATE_ASSERT(pRealShader);
    copy->hwid = pRealShader->hwid;
}

// For a snapshot this loads the source as it was at the link, for the current table the present
// source. When a shader is in both, the two land in the same host shader and the later one
// replaces the earlier.
void glslLoadAndAttachWalk(unsigned int, void *data, void *user)
{
    auto *shader = static_cast<CRGLSLShaderObject *>(data);
    glslLoadShader(crstate::g_diffDispatch, shader);
    crstate::g_diffDispatch.AttachShader(static_cast<GlslSwitchTarget *>(user)->programHwid, shader->hwid);
}

void glslDetachWalk(unsigned int, void *data, void *user)
{
    auto *shader = static_cast<CRGLSLShaderObject *>(data);
    crstate::g_diffDispatch.DetachShader(static_cast<GlslSwitchTarget *>(user)->programHwid, shader->hwid);
}

void glslSendUniform(const SPUDispatchTable &diff, GLuint programHwid, const CRGLSLUniformEntry &u)
{
    // Looked up anew by name, since a freshly linked host program may number its locations
    // differently. For a name it does not have, GL gives -1, and the uniform calls ignore that
    // location.
    GLint const location = diff.GetUniformLocation(programHwid, u.name);
    auto *f = static_cast<const GLfloat *>(u.value);
    // Two views of the same bytes; the type below decides which is used. Booleans and samplers go
    // through the integer calls, the same set for which crStateIsIntUniform answers GL_TRUE.
    auto *i = static_cast<const GLint *>(u.value);
    switch (u.type)
    {
        case GL_INT: case GL_BOOL: case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE:
        case GL_SAMPLER_1D_SHADOW: case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_2D_RECT_ARB:
        case GL_SAMPLER_2D_RECT_SHADOW_ARB:
            diff.Uniform1iv(location, 1, i);
            break;
        case GL_FLOAT: diff.Uniform1fv(location, 1, f); break;
        case GL_FLOAT_VEC2: diff.Uniform2fv(location, 1, f); break;
        case GL_FLOAT_VEC3: diff.Uniform3fv(location, 1, f); break;
        case GL_FLOAT_VEC4: diff.Uniform4fv(location, 1, f); break;
        case GL_INT_VEC2: case GL_BOOL_VEC2: diff.Uniform2iv(location, 1, i); break;
        case GL_INT_VEC3: case GL_BOOL_VEC3: diff.Uniform3iv(location, 1, i); break;
        case GL_INT_VEC4: case GL_BOOL_VEC4: diff.Uniform4iv(location, 1, i); break;
        case GL_FLOAT_MAT2: diff.UniformMatrix2fv(location, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT3: diff.UniformMatrix3fv(location, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT4: diff.UniformMatrix4fv(location, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT2x3: diff.UniformMatrix2x3fv(location, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT2x4: diff.UniformMatrix2x4fv(location, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT3x2: diff.UniformMatrix3x2fv(location, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT3x4: diff.UniformMatrix3x4fv(location, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT4x2: diff.UniformMatrix4x2fv(location, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT4x3: diff.UniformMatrix4x3fv(location, 1, GL_FALSE, f); break;
        default:
            crWarning("crStateGLSLCreateProgramCB: unknown uniform type 0x%x", u.type);
            break;
    }
}

// Rebuilds one program in two stages: first the executable of its last link, out of the snapshot,
// then the attachments as they are now. A shader attached after that link is thus on the host
// program without being part of what it runs.
void crStateGLSLCreateProgramCB(unsigned int, void *data, void *user)
{
    auto *pProgram = static_cast<CRGLSLProgramObject *>(data);
    auto *target = static_cast<GlslSwitchTarget *>(user);
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    pProgram->hwid = diff.CreateProgram();
    target->programHwid = pProgram->hwid;
    if (pProgram->linked)
    {
        CRSTATE_ASSERT(pProgram->activeState.attachedShaders);
        crHashtableWalk(pProgram->activeState.attachedShaders, glslPointCopyAtRealWalk, target);
        crHashtableWalk(pProgram->activeState.attachedShaders, glslLoadAndAttachWalk, target);
        // GL applies attribute bindings at link time, so they have to be in place before
        // LinkProgram.
        for (GLuint i = 0; i < pProgram->activeState.cAttribs; i++)
            diff.BindAttribLocation(pProgram->hwid, pProgram->activeState.pAttribs[i].index,
                                    pProgram->activeState.pAttribs[i].name);
        if (pProgram->validated)
            diff.ValidateProgram(pProgram->hwid);
        diff.LinkProgram(pProgram->hwid);
    }
    // The uniform calls act on the program in use, not on one passed to them.
    diff.UseProgram(pProgram->hwid);
    for (GLuint i = 0; i < pProgram->uniformCount; i++)
        if (pProgram->uniforms[i].name)
            glslSendUniform(diff, pProgram->hwid, pProgram->uniforms[i]);
    // The saved list is no longer needed once sent. The cached flag goes with it, so a new block
    // must be cached before crStateGetUniformLocation can answer for this program.
    glslReleaseUniforms(pProgram);
    // Detaching after the link leaves the linked executable as it is and clears the way for the
    // current attachments, which may include the same shaders.
    if (pProgram->activeState.attachedShaders)
        crHashtableWalk(pProgram->activeState.attachedShaders, glslDetachWalk, target);
    crHashtableWalk(pProgram->currentState.attachedShaders, glslLoadAndAttachWalk, target);
}

void glslLoadAndDeleteWalk(unsigned int, void *data, void *)
{
    auto *shader = static_cast<CRGLSLShaderObject *>(data);
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    if (shader->source)
    {
        // Loaded once more, because the program walk may have left the older source of a link in
        // this host shader. The text is dropped afterwards.
        glslLoadShader(diff, shader);
        crFree(shader->source);
        shader->source = nullptr;
    }
    // GL keeps a deleted shader alive while it is attached, so this comes after the programs have
    // attached theirs; deleting earlier would lose the shader.
    if (shader->deleted)
        diff.DeleteShader(shader->hwid);
}

/** A 32-bit field of the uniform block, wherever it lies. */
uint32_t glslReadU32(const uint8_t *p)
{
    uint32_t v;
    // Names can have any length, so fields need not be aligned: a five-letter name in the first
    // entry puts the second at byte 17. Copying avoids a misaligned read and takes the bytes in
    // native order.
    memcpy(&v, p, sizeof(v));
    return v;
}

} // namespace

extern "C" CRGLSLShaderObject *crStateGetShaderObj(GLuint id)
{
    CRContext *g = crstate::currentContext();
    if (!g)
    {
        crWarning("crStateGetShaderObj called without current ctx");
        return nullptr;
    }
    return glslShaderIn(g, id);
}

extern "C" CRGLSLProgramObject *crStateGetProgramObj(GLuint id)
{
    CRContext *g = crstate::currentContext();
    if (!g)
    {
        crWarning("crStateGetProgramObj called without current ctx");
        return nullptr;
    }
    return static_cast<CRGLSLProgramObject *>(crHashtableSearch(g->glsl.programs, id));
}

extern "C" void crStateGLSLInit(CRContext *ctx)
{
    ctx->glsl.shaders = crAllocHashtable();
    ctx->glsl.programs = crAllocHashtable();
    ctx->glsl.activeProgram = nullptr;
    ctx->glsl.resyncNeeded = GL_FALSE;
    if (!ctx->glsl.shaders || !ctx->glsl.programs)
        crWarning("crStateGLSLInit: Out of memory!");
}

extern "C" void crStateGLSLDestroy(CRContext *ctx)
{
    // Releasing a program consults the current context's shader table.
    CRContext *const previous = crstate::currentContext();
    crSetTSD(&crstate::g_currentContextKey, ctx);
    // Programs go before shaders: glslFreeProgram drops its references through the shader table,
    // which has to be there still.
    crFreeHashtable(ctx->glsl.programs, glslFreeProgram);
    crFreeHashtable(ctx->glsl.shaders, glslFreeShader);
    ctx->glsl.programs = ctx->glsl.shaders = nullptr;
    ctx->glsl.activeProgram = nullptr;
    crSetTSD(&crstate::g_currentContextKey, previous);
}

extern "C" void crStateCreateShader(GLuint id, GLenum type)
{
    CRContext *g = crstate::currentContext();
    if (!g)
        return;
    CRSTATE_ASSERT(!crStateGetShaderObj(id));
    auto *shader = static_cast<CRGLSLShaderObject *>(crCalloc(sizeof(CRGLSLShaderObject)));
    if (!shader)
    {
        crWarning("crStateCreateShader: Out of memory!");
        return;
    }
    // The two ids start out equal and may part when a resync creates the shader anew on the host.
    shader->id = shader->hwid = id;
    shader->type = type;
    crHashtableAdd(g->glsl.shaders, id, shader);
}

extern "C" void crStateCompileShader(GLuint shader)
{
    // A note for the resync, where glslLoadShader compiles a shader with this flag; whether the
    // compile succeeded is not recorded.
    if (CRGLSLShaderObject *pShader = glslShaderOrWarn(shader))
        pShader->compiled = GL_TRUE;
}

extern "C" void crStateDeleteShader(GLuint shader)
{
    CRGLSLShaderObject *pShader = glslShaderOrWarn(shader);
    if (!pShader)
        return;
    // Set before the count is tested, so that with references left the last release finds the
    // flag. With one attachment and one link the count is 2: crStateDetachShader brings it to 1,
    // and glslReleaseShaderRef frees the shader when the snapshot goes.
    pShader->deleted = GL_TRUE;
    if (pShader->refCount == 0)
        crHashtableDelete(crstate::currentContext()->glsl.shaders, shader, glslFreeShader);
}

extern "C" void crStateAttachShader(GLuint program, GLuint shader)
{
    CRGLSLProgramObject *pProgram = glslProgramOrWarn(program);
    if (!pProgram)
        return;
    // A second attach must not count again: the table holds one entry per shader, so the extra
    // reference would never be dropped.
    if (crHashtableSearch(pProgram->currentState.attachedShaders, shader))
        return;
    CRGLSLShaderObject *pShader = glslShaderOrWarn(shader);
    if (!pShader)
        return;
    pShader->refCount++;
    crHashtableAdd(pProgram->currentState.attachedShaders, shader, pShader);
}

extern "C" void crStateDetachShader(GLuint program, GLuint shader)
{
    CRGLSLProgramObject *pProgram = glslProgramOrWarn(program);
    if (!pProgram)
        return;
    auto *pShader = static_cast<CRGLSLShaderObject *>(crHashtableSearch(pProgram->currentState.attachedShaders, shader));
    if (!pShader)
    {
        crWarning("Shader %d isn't attached to program %d", static_cast<int>(shader), static_cast<int>(program));
        return;
    }
    // Null as the delete rule: the entry goes, while the shader itself is still needed for the
    // count below. A copy in the last link's snapshot keeps its own reference.
    crHashtableDelete(pProgram->currentState.attachedShaders, shader, nullptr);
    CRSTATE_ASSERT(pShader->refCount>0);
    pShader->refCount--;
    if (pShader->refCount == 0 && pShader->deleted)
        crHashtableDelete(crstate::currentContext()->glsl.shaders, shader, glslFreeShader);
}

extern "C" void crStateCreateProgram(GLuint id)
{
    CRContext *g = crstate::currentContext();
    if (!g)
        return;
    if (crStateGetProgramObj(id))
    {
        crWarning("Program object %d already exists!", static_cast<int>(id));
        crStateDeleteProgram(id);
        CRSTATE_ASSERT(!crStateGetProgramObj(id));
    }
    auto *pProgram = static_cast<CRGLSLProgramObject *>(crCalloc(sizeof(CRGLSLProgramObject)));
    if (!pProgram)
    {
        crWarning("crStateCreateProgram: Out of memory!");
        return;
    }
    // Only the current table is made here. The snapshot's stays null until a link, which is how
    // glslFreeSnapshotTable knows that there is nothing to release.
    pProgram->currentState.attachedShaders = crAllocHashtable();
    if (!pProgram->currentState.attachedShaders)
    {
        crFree(pProgram);
        crWarning("crStateCreateProgram: Out of memory!");
        return;
    }
    pProgram->id = pProgram->hwid = id;
    crHashtableAdd(g->glsl.programs, id, pProgram);
}

extern "C" void crStateDeleteProgram(GLuint program)
{
    CRGLSLProgramObject *pProgram = glslProgramOrWarn(program);
    if (!pProgram)
        return;
    CRContext *g = crstate::currentContext();
    // activeProgram is a bare pointer to the object about to be freed, so it has to be cleared
    // first.
    if (g->glsl.activeProgram == pProgram)
        g->glsl.activeProgram = nullptr;
    crHashtableDelete(g->glsl.programs, program, glslFreeProgram);
}

extern "C" void crStateUseProgram(GLuint program)
{
    CRContext *g = crstate::currentContext();
    if (!g)
        return;
    if (program == 0)
    {
        g->glsl.activeProgram = nullptr;
        return;
    }
    if (CRGLSLProgramObject *pProgram = glslProgramOrWarn(program))
        g->glsl.activeProgram = pProgram;
}

extern "C" void crStateValidateProgram(GLuint program)
{
    if (CRGLSLProgramObject *pProgram = glslProgramOrWarn(program))
        pProgram->validated = GL_TRUE;
}

extern "C" void crStateLinkProgram(GLuint program)
{
    CRGLSLProgramObject *pProgram = glslProgramOrWarn(program);
    if (!pProgram)
        return;
    pProgram->linked = GL_TRUE;
    // The old snapshot is released before a new one is built. No attached shader can vanish in
    // between, as the current table still holds its reference.
    glslFreeSnapshotTable(pProgram->activeState);
    glslFreeAttribs(pProgram->activeState);

    pProgram->activeState.attachedShaders = crAllocHashtable();
    if (!pProgram->activeState.attachedShaders)
    {
        crWarning("crStateLinkProgram: Out of memory!");
        return;
    }
    crHashtableWalk(pProgram->currentState.attachedShaders, crStateCopyShaderCB,
                    pProgram->activeState.attachedShaders);

    GLuint const cAttribs = pProgram->currentState.cAttribs;
    if (cAttribs)
    {
        auto *pAttribs = static_cast<CRGLSLAttribBinding *>(crCalloc(cAttribs * sizeof(CRGLSLAttribBinding)));
        if (pAttribs)
        {
            for (GLuint i = 0; i < cAttribs; i++)
            {
                pAttribs[i].name = crStrdup(pProgram->currentState.pAttribs[i].name);
                pAttribs[i].index = pProgram->currentState.pAttribs[i].index;
            }
            // Pointer and count are set together, after the array is filled; if its allocation
            // fails, the snapshot has no bindings and a count of 0.
            pProgram->activeState.pAttribs = pAttribs;
            pProgram->activeState.cAttribs = cAttribs;
        }
    }
    // Uniform locations belong to one link, so the cache of the previous one is dropped.
    glslReleaseUniforms(pProgram);
}

// Changes the current state only; the next link copies it into the snapshot from which a resync
// rebuilds the host program.
extern "C" void crStateBindAttribLocation(GLuint program, GLuint index, const char *name)
{
    CRGLSLProgramObject *pProgram = glslProgramOrWarn(program);
    if (!pProgram)
        return;
    if (index >= CR_MAX_GLSL_ATTRIB_INDEX)
    {
        crWarning("crStateBindAttribLocation: Index too big %d", static_cast<int>(index));
        return;
    }
    CRGLSLProgramSnapshot &cur = pProgram->currentState;
    for (GLuint i = 0; i < cur.cAttribs; i++)
        if (strcmp(cur.pAttribs[i].name, name) == 0)
        {
            cur.pAttribs[i].index = index;
            return;
        }
    auto *pAttribs = static_cast<CRGLSLAttribBinding *>(crAlloc((cur.cAttribs + 1) * sizeof(CRGLSLAttribBinding)));
    char *copy = crStrdup(name);
    if (!pAttribs || !copy)
    {
        crFree(pAttribs);
        crFree(copy);
        crWarning("crStateBindAttribLocation: Out of memory!");
        return;
    }
    // This moves the name pointers into the new array, which is why the old array is freed below
    // but its names are not.
    if (cur.cAttribs)
        memcpy(pAttribs, cur.pAttribs, cur.cAttribs * sizeof(CRGLSLAttribBinding));
    pAttribs[cur.cAttribs].name = copy;
    pAttribs[cur.cAttribs].index = index;
    crFree(cur.pAttribs);
    cur.pAttribs = pAttribs;
    cur.cAttribs++;
}

extern "C" GLuint crStateGetShaderHWID(GLuint id)
{
    CRGLSLShaderObject *shader = crStateGetShaderObj(id);
    return shader ? shader->hwid : 0;
}

extern "C" GLuint crStateGetProgramHWID(GLuint id)
{
    CRGLSLProgramObject *program = crStateGetProgramObj(id);
    return program ? program->hwid : 0;
}

extern "C" GLuint crStateGLSLShaderHWIDtoID(GLuint hwid)
{
    // Without a match, or without a current context, the host id comes back unchanged.
    GlslHwidSearch search = { hwid, hwid };
    if (CRContext *g = crstate::currentContext())
        crHashtableWalk(g->glsl.shaders, glslShaderHwidWalk, &search);
    return search.id;
}

extern "C" GLuint crStateGLSLProgramHWIDtoID(GLuint hwid)
{
    GlslHwidSearch search = { hwid, hwid };
    if (CRContext *g = crstate::currentContext())
        crHashtableWalk(g->glsl.programs, glslProgramHwidWalk, &search);
    return search.id;
}

// Size in components, not bytes. A matrix counts four per column whatever its rows:
// GL_FLOAT_MAT3x2 has three columns and gives 12, though it holds 6 values.
extern "C" GLint crStateGetUniformSize(GLenum type)
{
    switch (type)
    {
        case GL_FLOAT: case GL_INT: case GL_BOOL: case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D:
        case GL_SAMPLER_CUBE: case GL_SAMPLER_1D_SHADOW: case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_2D_RECT_ARB:
        case GL_SAMPLER_2D_RECT_SHADOW_ARB:
            return 1;
        case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_BOOL_VEC2: return 2;
        case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_BOOL_VEC3: return 3;
        case GL_FLOAT_VEC4: case GL_INT_VEC4: case GL_BOOL_VEC4: return 4;
        case GL_FLOAT_MAT2: case GL_FLOAT_MAT2x3: case GL_FLOAT_MAT2x4: return 8;
        case GL_FLOAT_MAT3: case GL_FLOAT_MAT3x2: case GL_FLOAT_MAT3x4: return 12;
        case GL_FLOAT_MAT4: case GL_FLOAT_MAT4x2: case GL_FLOAT_MAT4x3: return 16;
        default:
            crWarning("crStateGetUniformSize: unknown uniform type 0x%x", type);
            return 16;
    }
}

extern "C" GLboolean crStateIsIntUniform(GLenum type)
{
    switch (type)
    {
        case GL_INT: case GL_INT_VEC2: case GL_INT_VEC3: case GL_INT_VEC4: case GL_BOOL: case GL_BOOL_VEC2:
        case GL_BOOL_VEC3: case GL_BOOL_VEC4: case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D:
        case GL_SAMPLER_CUBE: case GL_SAMPLER_1D_SHADOW: case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_2D_RECT_ARB:
        case GL_SAMPLER_2D_RECT_SHADOW_ARB:
            return GL_TRUE;
        default:
            return GL_FALSE;
    }
}

extern "C" GLboolean crStateIsProgramUniformsCached(GLuint program)
{
    CRGLSLProgramObject *pProgram = glslProgramOrWarn(program);
    return pProgram ? pProgram->uniformsCached : GL_FALSE;
}

// The block is a 32-bit count, then for each uniform a 32-bit location, a 32-bit name length and
// the name without a terminating zero. One uniform "color" at location 3 takes 4 + 8 + 5 = 17
// bytes. The cached flag is set only after all entries have parsed, so after an early return
// lookups still give -1.
extern "C" void crStateGLSLProgramCacheUniforms(GLuint program, GLsizei cbData, GLvoid *pData)
{
    CRGLSLProgramObject *pProgram = glslProgramOrWarn(program);
    if (!pProgram)
        return;
    if (pProgram->uniformsCached)
    {
        crWarning("crStateGLSLProgramCacheUniforms: this shouldn't happen!");
        glslReleaseUniforms(pProgram);
    }
    // A negative byte count describes no block at all (taken unsigned it would claim gigabytes).
    if (cbData < 4 || !pData)
    {
        crWarning("crStateGLSLProgramCacheUniforms: data too short");
        return;
    }
    auto *const pBlock = static_cast<const uint8_t *>(pData);
    uint64_t const cb = static_cast<uint64_t>(cbData);
    uint32_t const cEntries = glslReadU32(pBlock);
    crDebug("crStateGLSLProgramCacheUniforms: %i active uniforms", static_cast<int>(cEntries));

    // Every entry takes at least eight bytes: a count beyond what the block can hold is not
    // believed for the allocation; the parse below still warns at the first missing entry.
    uint64_t const cFit = (cb - 4) / 8;
    // A count of 1000 in a 20-byte block gets (20 - 4) / 8 = 2 slots.
    GLuint const cSlots = static_cast<GLuint>(cEntries < cFit ? cEntries : cFit);
    // Set before the parse, so that glslReleaseUniforms also finds the names read before an early
    // return.
    pProgram->uniformCount = cSlots;
    if (cSlots)
    {
        pProgram->uniforms = static_cast<CRGLSLUniformEntry *>(crCalloc(cSlots * sizeof(CRGLSLUniformEntry)));
        if (!pProgram->uniforms)
        {
            crWarning("crStateGLSLProgramCacheUniforms: no memory");
            pProgram->uniformCount = 0;
            return;
        }
    }

    // Bytes claimed so far, advanced and compared before each read. In 64 bits the sum cannot
    // wrap, even with a name length near 4 GB.
    uint64_t cbRead = 4;
    for (uint32_t i = 0; i < cEntries; i++)
    {
        cbRead += 8;
        if (cbRead > cb)
        {
            crWarning("crStateGLSLProgramCacheUniforms: out of data reading uniform %i", static_cast<int>(i));
            return;
        }
        const uint8_t *pEntry = pBlock + cbRead - 8;
        // Within the slots: passing the check above means that 4 + 8 * (i + 1) bytes fit in the
        // block, so i is below cFit.
        CRGLSLUniformEntry &entry = pProgram->uniforms[i];
        entry.value = nullptr;
        entry.location = static_cast<GLint>(glslReadU32(pEntry));
        uint32_t const cchName = glslReadU32(pEntry + 4);
        cbRead += cchName;
        if (cbRead > cb)
        {
            crWarning("crStateGLSLProgramCacheUniforms: out of data reading uniform's name %i", static_cast<int>(i));
            return;
        }
        // The check above bounds cchName by the block's size, so adding 1 cannot wrap.
        auto *name = static_cast<char *>(crAlloc(cchName + 1));
        if (!name)
        {
            crWarning("crStateGLSLProgramCacheUniforms: no memory");
            return;
        }
        memcpy(name, pEntry + 8, cchName);
        name[cchName] = '\0';
        entry.name = name;
        crDebug("crStateGLSLProgramCacheUniforms: uniform[%i]=%d, %s", static_cast<int>(i), entry.location, name);
    }
    pProgram->uniformsCached = GL_TRUE;
    // The host sends exactly its entries; anything after them is reported, not trusted.
    if (cbRead != cb)
        crWarning("crStateGLSLProgramCacheUniforms: %u bytes after the last uniform ignored",
                  static_cast<unsigned>(cb - cbRead));
}

// -1 is GL's own answer for a name that is not an active uniform; an unknown program and an
// uncached one give the same, with a warning.
extern "C" GLint crStateGetUniformLocation(GLuint program, const char *name)
{
    CRGLSLProgramObject *pProgram = glslProgramOrWarn(program);
    if (!pProgram)
        return -1;
    if (!pProgram->uniformsCached)
    {
        crWarning("crStateGetUniformLocation called for uncached uniforms");
        return -1;
    }
    for (GLuint i = 0; i < pProgram->uniformCount; i++)
        if (pProgram->uniforms[i].name && strcmp(pProgram->uniforms[i].name, name) == 0)
            return pProgram->uniforms[i].location;
    return -1;
}

extern "C" void crStateGLSLSwitch(CRContext *from, CRContext *to)
{
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    if (to->glsl.resyncNeeded)
    {
        to->glsl.resyncNeeded = GL_FALSE;
        GlslSwitchTarget target = { to, 0 };
        // The order matters. Programs need the shaders' new host ids, so those come first. The
        // last walk frees the sources and deletes flagged shaders, which the programs have to load
        // and attach before that.
        crHashtableWalk(to->glsl.shaders, glslRecreateShaderWalk, nullptr);
        crHashtableWalk(to->glsl.programs, crStateGLSLCreateProgramCB, &target);
        crHashtableWalk(to->glsl.shaders, glslLoadAndDeleteWalk, nullptr);
    }
    // A context without an active program sends 0, which GL takes as using none.
    if (to->glsl.activeProgram != from->glsl.activeProgram)
        diff.UseProgram(to->glsl.activeProgram ? to->glsl.activeProgram->hwid : 0);
}
