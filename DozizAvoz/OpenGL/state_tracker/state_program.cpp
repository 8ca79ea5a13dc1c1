// Assembly-language vertex and fragment programs of both extension families: program objects
// and their source, bindings, environment, local and named parameters, track matrices, the
// program queries, and the vertex-attribute queries and array enables.
#include "state_internal.h"

#include "cr_hash.h"
#include "cr_mem.h"

#include <cstring>

namespace {

CRProgramBits &progBits()
{
    return crstate::g_stateBits->program;
}

/** A program with the creation defaults; null when memory runs out. */
CRProgram *progNew(GLuint id, GLenum target)
{
    // The cleared block already means no source, length 0, no named parameters and local
    // parameters of zero; only the non-zero defaults follow.
    auto *prog = static_cast<CRProgram *>(crCalloc(sizeof(CRProgram)));
    if (!prog)
        return nullptr;
    prog->target = target;
    prog->id = id;
    prog->format = GL_PROGRAM_FORMAT_ASCII_ARB;
    prog->resident = GL_TRUE;
    return prog;
}

// Takes void * because it is also the release callback of the program table. Null is accepted,
// which covers a default program whose creation ran out of memory.
void progRelease(void *data)
{
    auto *prog = static_cast<CRProgram *>(data);
    if (!prog)
        return;
    crFree(prog->string);
    for (CRProgramNamedParameter *p = prog->namedParams; p;)
    {
        // The link is read before the node is freed, since it lives inside that node.
        CRProgramNamedParameter *const next = p->next;
        crFree(p->name);
        crFree(p);
        p = next;
    }
    crFree(prog);
}

/** The named program with that id, created with target when absent; null without memory. */
CRProgram *progLookupOrCreate(CRContext *g, GLuint id, GLenum target)
{
    // An existing program is returned whatever its target, so callers that care compare
    // prog->target themselves, as progBind and crStateLoadProgramNV do.
    auto *prog = static_cast<CRProgram *>(crHashtableSearch(g->program.programHash, id));
    if (prog)
        return prog;
    prog = progNew(id, target);
    // Id 0 is never entered in the table, as it stands for the default programs. The callers in
    // this group deal with 0 before they come here.
    if (prog && id)
        crHashtableAdd(g->program.programHash, id, prog);
    return prog;
}

// Id 0 gives null, so the default programs cannot be reached by name through the queries and
// setters that take an id.
CRProgram *progLookup(CRContext *g, GLuint id)
{
    return id ? static_cast<CRProgram *>(crHashtableSearch(g->program.programHash, id)) : nullptr;
}

// Shared by both families. The vertex targets have the same value in NV and ARB, so one test
// serves both; the fragment targets differ, hence fragmentTarget. Binding an unused id creates the
// program.
void progBind(GLenum target, GLuint id, GLenum fragmentTarget, bool fArb)
{
    CRContext *g = crstate::currentContext();
    CRProgramState &p = g->program;
    if (crstate::refusedInBeginEnd(g, "glBindProgram called in Begin/End"))
        return;
    CRProgram *prog;
    if (id)
        prog = progLookupOrCreate(g, id, target);
    else if (target == GL_VERTEX_PROGRAM_NV)
        prog = p.defaultVertexProgram;
    else if (target == fragmentTarget)
        prog = p.defaultFragmentProgram;
    else
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glBindProgram(bad target)");
        return;
    }
    if (!prog)
    {
        CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glBindProgram");
        return;
    }
    // A program keeps the target it was created with, so an id first bound as a vertex program
    // cannot later be bound as a fragment program.
    if (prog->target != target)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glBindProgram target mismatch");
        return;
    }
    if (target == GL_VERTEX_PROGRAM_NV)
    {
        // The pointer and the bound id are set together; code that changes one has to think of the
        // other.
        p.currentVertexProgram = prog;
        p.vpProgramBinding = id;
        crstate::markChanged(g, progBits().dirty);
        crstate::markChanged(g, progBits().vpBind);
    }
    else if (target == fragmentTarget)
    {
        p.currentFragmentProgram = prog;
        p.fpProgramBinding = id;
        crstate::markChanged(g, progBits().dirty);
        crstate::markChanged(g, progBits().fpBind);
    }
    // Set on every bind and not only on creation, so the family that bound the program last
    // decides. This includes the default programs.
    prog->isARBprogram = fArb ? GL_TRUE : GL_FALSE;
}

/** True when the first len bytes of text start with one of the headers. */
bool progHasHeader(const GLubyte *text, GLsizei len, std::initializer_list<const char *> headers)
{
    for (const char *header : headers)
    {
        // The length test guards the memcmp: with len = 5, the seven characters of "!!VP1.0" are
        // never compared.
        size_t const cch = strlen(header);
        // A text shorter than the header cannot carry it; nothing past len is read.
        if (static_cast<size_t>(len) >= cch && memcmp(text, header, cch) == 0)
            return true;
    }
    return false;
}

/** Replaces a program's source with the first len bytes of text and marks it. */
void progStoreSource(CRContext *g, CRProgram *prog, GLubyte *buffer, const GLubyte *text, GLsizei len, bool fArb)
{
    // Copied before the old source is freed, so text may even point into that old source. From
    // here the program owns buffer, and progRelease frees it.
    memcpy(buffer, text, static_cast<size_t>(len));
    crFree(prog->string);
    prog->string = buffer;
    // No terminator is stored, so readers must go by length and not treat string as a C string.
    prog->length = static_cast<GLuint>(len);
    prog->isARBprogram = fArb ? GL_TRUE : GL_FALSE;
    // The NV path leaves format alone; it already holds this value from progNew.
    if (fArb)
        prog->format = GL_PROGRAM_FORMAT_ASCII_ARB;
    // Two levels are marked: this program's own source vector, and the group's dirty vector that
    // covers all programs.
    crstate::markChanged(g, prog->dirtyProgram);
    crstate::markChanged(g, progBits().dirty);
}

// The index must have been checked against progEnvLimit by the caller; nothing is tested here.
void progSetVertexEnv(CRContext *g, GLuint index, const GLfloat v[4])
{
    for (int i = 0; i < 4; i++)
        g->program.vertexParameters[index][i] = v[i];
    // Three levels are marked: the group, the single parameter, and the parameter array as a
    // whole. Leaving one out would hide the change from code that tests the levels from the top
    // down.
    crstate::markChanged(g, progBits().dirty);
    crstate::markChanged(g, progBits().vertexEnvParameter[index]);
    crstate::markChanged(g, progBits().vertexEnvParameters);
}

// Twin of progSetVertexEnv with its own storage and vectors, under the same duty to check the
// index first.
void progSetFragmentEnv(CRContext *g, GLuint index, const GLfloat v[4])
{
    for (int i = 0; i < 4; i++)
        g->program.fragmentParameters[index][i] = v[i];
    crstate::markChanged(g, progBits().dirty);
    crstate::markChanged(g, progBits().fragmentEnvParameter[index]);
    crstate::markChanged(g, progBits().fragmentEnvParameters);
}

bool progIsFragmentTarget(GLenum target)
{
    // Unlike the vertex targets, the two fragment targets have different values, so both must be
    // named.
    return target == GL_FRAGMENT_PROGRAM_ARB || target == GL_FRAGMENT_PROGRAM_NV;
}

/** The local-parameter limit of a target (within the storage), 0 for any other target. */
GLuint progLocalLimit(CRContext *g, GLenum target)
{
    GLint limit = target == GL_VERTEX_PROGRAM_ARB ? g->limits.vertexProgramMaxLocalParams
                : progIsFragmentTarget(target)     ? g->limits.fragmentProgramMaxLocalParams
                                                   : 0;
    // The reported limit may exceed the array in CRProgram; capping it keeps an accepted index
    // inside the storage.
    if (limit > CR_MAX_PROGRAM_LOCAL_PARAMS)
        limit = CR_MAX_PROGRAM_LOCAL_PARAMS;
    // A negative limit becomes 0 and not a huge unsigned number, so every index is then refused.
    return limit > 0 ? static_cast<GLuint>(limit) : 0;
}

GLuint progEnvLimit(GLint limit)
{
    // Same capping as for local parameters, here against the size of the environment arrays.
    if (limit > CR_MAX_PROGRAM_ENV_PARAMS)
        limit = CR_MAX_PROGRAM_ENV_PARAMS;
    return limit > 0 ? static_cast<GLuint>(limit) : 0;
}

// Anything but the vertex target yields the fragment program, so the target must be validated
// before this is called.
CRProgram *progCurrentOf(CRContext *g, GLenum target)
{
    return target == GL_VERTEX_PROGRAM_ARB ? g->program.currentVertexProgram : g->program.currentFragmentProgram;
}

CRProgramNamedParameter *progFindNamed(CRProgram *prog, GLsizei len, const GLubyte *name)
{
    // A match needs equal length as well as equal bytes: "col" does not find "color". The length
    // must not be negative, because it is cast to an unsigned size for the comparison.
    for (CRProgramNamedParameter *p = prog->namedParams; p; p = p->next)
        if (p->nameLen == static_cast<GLuint>(len) && memcmp(p->name, name, static_cast<size_t>(len)) == 0)
            return p;
    return nullptr;
}

bool progMatrixAccepted(GLenum matrix)
{
    switch (matrix)
    {
        case GL_NONE: case GL_MODELVIEW: case GL_PROJECTION: case GL_TEXTURE: case GL_COLOR:
        case GL_MODELVIEW_PROJECTION_NV:
            return true;
        default:
            // Both tests rely on the numbered names being consecutive, which holds for these
            // OpenGL enumerants.
            return (matrix >= GL_MATRIX0_NV && matrix <= GL_MATRIX7_NV)
                || (matrix >= GL_TEXTURE0_ARB && matrix <= GL_TEXTURE7_ARB);
    }
}

/** The vertex-attribute query of both families; false when refused. */
bool progVertexAttribValues(GLuint index, GLenum pname, GLfloat *params, bool fArb)
{
    // Values pass through float whatever type the caller asked for.
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, fArb ? "glGetVertexAttribfvARB called in Begin/End"
                                           : "glGetVertexAttribfvNV called in Begin/End"))
        return false;
    // Checked against the storage itself, since index selects an element of the client arrays and
    // of the current attributes.
    if (index >= CR_MAX_VERTEX_ATTRIBS)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, fArb ? "glGetVertexAttribfvARB(index)" : "glGetVertexAttribfvNV(index)");
        return false;
    }
    const CRClientArray &a = g->client.array.a[index];
    switch (pname)
    {
        // Size, stride and type have the same enumerants in both families, so these cases need no
        // test of fArb. A type such as GL_FLOAT, 5126, is small enough for a float to hold
        // exactly.
        case GL_ATTRIB_ARRAY_SIZE_NV: params[0] = static_cast<GLfloat>(a.size); return true;
        case GL_ATTRIB_ARRAY_STRIDE_NV: params[0] = static_cast<GLfloat>(a.stride); return true;
        case GL_ATTRIB_ARRAY_TYPE_NV: params[0] = static_cast<GLfloat>(a.type); return true;
        case GL_CURRENT_ATTRIB_NV:
            // Has to come before the copy, so that the values read are the ones this call leaves
            // in g->current.
            crStateCurrentRecover();
            for (int i = 0; i < 4; i++)
                params[i] = g->current.vertexAttrib[index][i];
            return true;
        case GL_VERTEX_ATTRIB_ARRAY_ENABLED_ARB:
            // Only the ARB family knows this name. For NV the break leads to the common
            // GL_INVALID_ENUM below the switch.
            if (!fArb)
                break;
            params[0] = a.enabled ? 1.0f : 0.0f;
            return true;
        case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED_ARB:
            if (!fArb)
                break;
            params[0] = a.normalized ? 1.0f : 0.0f;
            return true;
        default:
            break;
    }
    CRSTATE_ERROR(GL_INVALID_ENUM, fArb ? "glGetVertexAttribfvARB" : "glGetVertexAttribfvNV");
    return false;
}

// The overloads copy four values for the current attribute and one for any other name, since a
// caller asking for a stride may have passed the address of a single variable.
void progCopyAttrib(GLenum pname, const GLfloat *values, GLfloat *params)
{
    for (int i = 0; i < (pname == GL_CURRENT_ATTRIB_NV ? 4 : 1); i++)
        params[i] = values[i];
}

void progCopyAttrib(GLenum pname, const GLfloat *values, GLdouble *params)
{
    for (int i = 0; i < (pname == GL_CURRENT_ATTRIB_NV ? 4 : 1); i++)
        params[i] = values[i];
}

// The integer form converts each float through truncateToInt instead of a bare cast.
void progCopyAttrib(GLenum pname, const GLfloat *values, GLint *params)
{
    for (int i = 0; i < (pname == GL_CURRENT_ATTRIB_NV ? 4 : 1); i++)
        params[i] = crstate::truncateToInt(values[i]);
}

// Serves both enable and disable; the caller's message is the only other thing that differs.
void progSetAttribArray(GLuint index, GLboolean enabled, const char *pszRefusal)
{
    CRContext *g = crstate::currentContext();
    // Two bounds apply: the limit the context reports and the real array size. The second still
    // holds if the first is larger, or negative and so huge after the cast.
    if (index >= static_cast<GLuint>(g->limits.vertexProgramMaxAttribs) || index >= CR_MAX_VERTEX_ATTRIBS)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "%s", pszRefusal);
        return;
    }
    g->client.array.a[index].enabled = enabled;
    // Array enables belong to the client group, so its vectors are marked and not those of the
    // program group.
    crstate::markChanged(g, crstate::g_stateBits->client.dirty);
    crstate::markChanged(g, crstate::g_stateBits->client.enableClientState);
}

} // namespace

// Overwrites the value of a known name or adds a new entry at the head of the list. Returns false
// only when memory runs out, and the list is then unchanged.
bool crstate::storeNamedParameter(CRProgram *prog, GLuint len, const GLubyte *name, const GLfloat value[4])
{
    CRProgramNamedParameter *param = progFindNamed(prog, static_cast<GLsizei>(len), name);
    if (!param)
    {
        param = static_cast<CRProgramNamedParameter *>(crCalloc(sizeof(CRProgramNamedParameter)));
        // Both blocks are requested before either is tested, so one clean-up branch serves
        // whichever of them failed.
        char *copy = static_cast<char *>(crAlloc(len + 1));
        if (!param || !copy)
        {
            crFree(param);
            crFree(copy);
            return false;
        }
        // The name is copied because the entry outlives the call. A name of 5 bytes takes 6 with
        // its terminator, while nameLen stays 5.
        memcpy(copy, name, len);
        copy[len] = '\0';
        param->name = copy;
        param->nameLen = len;
        param->next = prog->namedParams;
        prog->namedParams = param;
    }
    memcpy(param->value, value, sizeof(param->value));
    // No context is passed in, so the entry is marked for all of them. Marking the program and the
    // group is left to the caller, as crStateProgramNamedParameter4fNV does.
    crBitFill(param->dirty);
    return true;
}

// Finds the counterpart in g of a program that may belong to another context: same id, or the
// default program of the same kind for id 0. A missing one is created without source; null means
// no memory.
CRProgram *crstate::ownProgramLike(CRContext *g, const CRProgram *other)
{
    if (!other->id)
        return other->target == GL_VERTEX_PROGRAM_NV ? g->program.defaultVertexProgram : g->program.defaultFragmentProgram;
    CRProgram *prog = progLookupOrCreate(g, other->id, other->target);
    // Only the family flag is carried over; source and parameters are not copied here.
    if (prog)
        prog->isARBprogram = other->isARBprogram;
    return prog;
}

extern "C" void crStateProgramInit(CRContext *ctx)
{
    CRProgramState &p = ctx->program;
    p.programHash = crAllocHashtable();
    // The default programs have id 0 and live outside the table, which is why
    // crStateProgramDestroy releases them separately.
    p.defaultVertexProgram = progNew(0, GL_VERTEX_PROGRAM_NV);
    p.defaultFragmentProgram = progNew(0, GL_FRAGMENT_PROGRAM_ARB);
    // The current pointers only borrow a program. They point at the defaults whenever nothing else
    // is bound, so most code can use them directly.
    p.currentVertexProgram = p.defaultVertexProgram;
    p.currentFragmentProgram = p.defaultFragmentProgram;
    // In OpenGL an error position of -1 means the last program loaded without error.
    p.errorPos = -1;
    p.errorString = nullptr;
    for (int i = 0; i < CR_MAX_TRACK_MATRICES; i++)
    {
        // Tracking starts off in each slot: GL_NONE ties no matrix to its four registers.
        p.trackMatrix[i] = GL_NONE;
        p.trackMatrixTransform[i] = GL_IDENTITY_NV;
    }
    memset(p.vertexParameters, 0, sizeof(p.vertexParameters));
    memset(p.fragmentParameters, 0, sizeof(p.fragmentParameters));
    p.vpEnabled = p.fpEnabled = p.fpEnabledARB = p.vpPointSize = p.vpTwoSide = GL_FALSE;
    crBitOrIn(progBits().dirty, ctx->bitID);
}

extern "C" void crStateProgramDestroy(CRContext *ctx)
{
    CRProgramState &p = ctx->program;
    // progRelease is needed here instead of crFree, because a program also owns its source and its
    // named parameters.
    crFreeHashtable(p.programHash, progRelease);
    p.programHash = nullptr;
    progRelease(p.defaultVertexProgram);
    progRelease(p.defaultFragmentProgram);
    p.defaultVertexProgram = p.defaultFragmentProgram = nullptr;
    // Cleared without a release: they pointed either at a default program or at one from the
    // table, and both have just been freed.
    p.currentVertexProgram = p.currentFragmentProgram = nullptr;
}

// Accepts the NV fragment target for id 0 and marks the program as not ARB.
extern "C" void crStateBindProgramNV(GLenum target, GLuint id)
{
    progBind(target, id, GL_FRAGMENT_PROGRAM_NV, false);
}

// Same path with the ARB fragment target; the program is marked as ARB.
extern "C" void crStateBindProgramARB(GLenum target, GLuint id)
{
    progBind(target, id, GL_FRAGMENT_PROGRAM_ARB, true);
}

extern "C" void crStateDeleteProgramsARB(GLsizei n, const GLuint *ids)
{
    CRContext *g = crstate::currentContext();
    CRProgramState &p = g->program;
    if (crstate::refusedInBeginEnd(g, "glDeleteProgramsNV called in Begin/End"))
        return;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glDeleteProgramsNV(n)");
        return;
    }
    for (GLsizei i = 0; i < n; i++)
    {
        if (!ids[i])
            continue;
        // A name that was generated but never bound or loaded has no object, so there is no
        // binding to undo.
        if (CRProgram *prog = progLookup(g, ids[i]))
        {
            // A bound program is replaced by the default before it is deleted; otherwise the
            // current pointer would refer to freed memory.
            if (prog == p.currentVertexProgram)
            {
                p.currentVertexProgram = p.defaultVertexProgram;
                crstate::markChanged(g, progBits().dirty);
                crstate::markChanged(g, progBits().vpBind);
            }
            else if (prog == p.currentFragmentProgram)
            {
                p.currentFragmentProgram = p.defaultFragmentProgram;
                crstate::markChanged(g, progBits().dirty);
                crstate::markChanged(g, progBits().fpBind);
            }
        }
        // Runs for names without an object as well, so the table also gets to see names that were
        // only generated.
        crHashtableDelete(p.programHash, ids[i], progRelease);
    }
}

extern "C" void crStateGenProgramsNV(GLsizei n, GLuint *ids)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGenProgramsNV called in Begin/End"))
        return;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGenProgramsNV(n)");
        return;
    }
    // Zero names is no error in OpenGL, and a run of length 0 must not be taken for the failure
    // tested below.
    if (n == 0)
        return;
    // Only names are reserved, as one consecutive run. The objects appear when a name is first
    // bound or loaded.
    GLuint const first = crHashtableAllocKeys(g->program.programHash, static_cast<unsigned>(n));
    if (!first)
    {
        CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glGenProgramsNV");
        return;
    }
    for (GLsizei i = 0; i < n; i++)
        ids[i] = first + static_cast<GLuint>(i);
}

// Both families draw from the same table, so a name from either call is unique across the two.
extern "C" void crStateGenProgramsARB(GLsizei n, GLuint *ids)
{
    crStateGenProgramsNV(n, ids);
}

extern "C" GLboolean crStateIsProgramARB(GLuint id)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glIsProgram called in Begin/End"))
        return GL_FALSE;
    if (id == 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glIsProgram(id==0)");
        return GL_FALSE;
    }
    // True only once the program exists, so a name that has merely been generated answers
    // GL_FALSE.
    return progLookup(g, id) ? GL_TRUE : GL_FALSE;
}

extern "C" GLboolean crStateAreProgramsResidentNV(GLsizei n, const GLuint *ids, GLboolean *residences)
{
    CRContext *g = crstate::currentContext();
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glAreProgramsResidentNV(n)");
        return GL_FALSE;
    }
    bool fAll = true;
    // The first pass checks every id before anything is written, so an unknown one leaves
    // residences untouched.
    for (GLsizei i = 0; i < n; i++)
    {
        CRProgram *prog = progLookup(g, ids[i]);
        if (!prog)
        {
            CRSTATE_ERROR(GL_INVALID_VALUE, "glAreProgramsResidentNV(id)");
            return GL_FALSE;
        }
        fAll = fAll && prog->resident;
    }
    // As with OpenGL's other residence queries, the array is not written when all are resident;
    // the return value says it all. With n = 0 this is the answer too.
    if (fAll)
        return GL_TRUE;
    // The lookups cannot fail here, since the first pass found each of these ids.
    for (GLsizei i = 0; i < n; i++)
        residences[i] = progLookup(g, ids[i])->resident;
    return GL_FALSE;
}

extern "C" void crStateRequestResidentProgramsNV(GLsizei n, const GLuint *ids)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glRequestResidentProgramsNV called in Begin/End"))
        return;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glRequestResidentProgramsNV(n<0)");
        return;
    }
    // Unknown ids are passed over without an error.
    for (GLsizei i = 0; i < n; i++)
        if (CRProgram *prog = progLookup(g, ids[i]))
            prog->resident = GL_TRUE;
}

// Leaves the tracked state as it is; the arguments are not looked at.
extern "C" void crStateExecuteProgramNV(GLenum, GLuint, const GLfloat *)
{
}

extern "C" void crStateLoadProgramNV(GLenum target, GLuint id, GLsizei len, const GLubyte *program)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glLoadProgramNV called in Begin/End"))
        return;
    if (id == 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glLoadProgramNV(id==0)");
        return;
    }
    CRProgram *prog = progLookupOrCreate(g, id, target);
    if (!prog)
    {
        CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glLoadProgramNV");
        return;
    }
    // An id that already exists for another target may not be reloaded under this one; a program
    // just created matches by construction.
    if (prog->target != target)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glLoadProgramNV(target)");
        return;
    }
    // A negative length is no text at all.
    GLsizei const cb = len > 0 ? len : 0;
    // At least one byte is requested, so an empty text does not ask for a block of size 0. It is
    // refused a little later, because no header fits in it.
    auto *buffer = static_cast<GLubyte *>(crAlloc(static_cast<unsigned>(cb ? cb : 1)));
    if (!buffer)
    {
        CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glLoadProgramNV");
        return;
    }
    // Checked before the source is replaced, so a text without a known header leaves the program's
    // earlier source in place.
    if (!progHasHeader(program, cb, { "!!FP1.0", "!!FCP1.0", "!!VP1.0", "!!VP1.1", "!!VP2.0", "!!VSP1.0" }))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glLoadProgramNV");
        // The precision bounds the output, since the text need not end with a terminator.
        crDebug("program = (%.*s)\n", static_cast<int>(cb), reinterpret_cast<const char *>(program));
        // The buffer still belongs to this function here; only progStoreSource hands it to the
        // program.
        crFree(buffer);
        return;
    }
    // Passes ownership of buffer on, so it must not be freed after this call.
    progStoreSource(g, prog, buffer, program, cb, false);
}

extern "C" void crStateProgramStringARB(GLenum target, GLenum format, GLsizei len, const GLvoid *string)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glProgramStringARB called in Begin/End"))
        return;
    if (format != GL_PROGRAM_FORMAT_ASCII_ARB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glProgramStringARB(format)");
        return;
    }
    // Each target counts only if its own extension is present. The NV fragment target is not
    // accepted by this call.
    if (!((target == GL_FRAGMENT_PROGRAM_ARB && g->extensions.ARB_fragment_program)
          || (target == GL_VERTEX_PROGRAM_ARB && g->extensions.ARB_vertex_program)))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glProgramStringARB(target)");
        return;
    }
    // The ARB call names no id: it loads whatever is bound to the target, which is the default
    // program while 0 is bound.
    CRProgram *prog = progCurrentOf(g, target);
    CRSTATE_ASSERT(prog);
    GLsizei const cb = len > 0 ? len : 0;
    auto *buffer = static_cast<GLubyte *>(crAlloc(static_cast<unsigned>(cb ? cb : 1)));
    if (!buffer)
    {
        CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glProgramStringARB");
        return;
    }
    auto *text = static_cast<const GLubyte *>(string);
    if (!progHasHeader(text, cb, { "!!ARBvp1.0", "!!ARBfp1.0" }))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glProgramStringARB");
        // The early exit has to release the buffer, as the program has not taken it over.
        crFree(buffer);
        return;
    }
    progStoreSource(g, prog, buffer, text, cb, true);
}

extern "C" void crStateProgramParameter4fNV(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glProgramParameterNV called in Begin/End"))
        return;
    if (target != GL_VERTEX_PROGRAM_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glProgramParameterNV(target)");
        return;
    }
    // The index is unsigned, so a negative argument arrives as a large number and fails the same
    // test.
    if (index >= progEnvLimit(g->limits.vertexProgramMaxEnvParams))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glProgramParameterNV(index=%d)", static_cast<int>(index));
        return;
    }
    GLfloat const v[4] = { x, y, z, w };
    // NV program parameters and ARB vertex environment parameters share this storage, so a value
    // set here is also what crStateGetProgramEnvParameterfvARB returns for the vertex target.
    progSetVertexEnv(g, index, v);
}

extern "C" void crStateProgramParameter4dNV(GLenum target, GLuint index, GLdouble x, GLdouble y, GLdouble z,
                                            GLdouble w)
{
    // Storage is in floats, so a double loses precision here and a later query in doubles returns
    // the rounded value.
    crStateProgramParameter4fNV(target, index, static_cast<GLfloat>(x), static_cast<GLfloat>(y),
                                static_cast<GLfloat>(z), static_cast<GLfloat>(w));
}

// Reads four floats, so params must point at a full vector.
extern "C" void crStateProgramParameter4fvNV(GLenum target, GLuint index, const GLfloat *params)
{
    crStateProgramParameter4fNV(target, index, params[0], params[1], params[2], params[3]);
}

// Goes through the double form, which narrows and then calls the float form; checks and marking
// thus exist once.
extern "C" void crStateProgramParameter4dvNV(GLenum target, GLuint index, const GLdouble *params)
{
    crStateProgramParameter4dNV(target, index, params[0], params[1], params[2], params[3]);
}

namespace {

/** The shared body of the two ranged NV parameter calls. */
template <typename T>
void progParameters(GLenum target, GLuint index, GLuint num, const T *params, const char *pszBeginEnd,
                    const char *pszRange)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, pszBeginEnd))
        return;
    if (target != GL_VERTEX_PROGRAM_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glProgramParameterNV(target)");
        return;
    }
    // Widened: index + num must not wrap around the limit.
    if (static_cast<uint64_t>(index) + num > progEnvLimit(g->limits.vertexProgramMaxEnvParams))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "%s", pszRange);
        return;
    }
    // The full range was checked beforehand, so a refused call stores nothing. Without the
    // widening, index 4294967295 with num 2 would wrap to 1 and pass.
    for (GLuint i = 0; i < num; i++)
    {
        GLfloat v[4];
        // The vectors are packed one after another: component 1 of vector 2 is params[4 * 2 + 1] =
        // params[9].
        for (int k = 0; k < 4; k++)
            v[k] = static_cast<GLfloat>(params[4 * i + k]);
        progSetVertexEnv(g, index + i, v);
    }
}

} // namespace

extern "C" void crStateProgramParameters4dvNV(GLenum target, GLuint index, GLuint num, const GLdouble *params)
{
    progParameters(target, index, num, params, "glProgramParameters4dvNV called in Begin/End",
                   "glProgramParameters4dvNV(index+num)");
}

extern "C" void crStateProgramParameters4fvNV(GLenum target, GLuint index, GLuint num, const GLfloat *params)
{
    progParameters(target, index, num, params, "glProgramParameters4fvNV called in Begin/End",
                   "glProgramParameters4fvNV(index+num)");
}

extern "C" void crStateGetProgramParameterfvNV(GLenum target, GLuint index, GLenum pname, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetProgramParameterfvNV called in Begin/End"))
        return;
    if (target != GL_VERTEX_PROGRAM_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramParameterfvNV(target)");
        return;
    }
    if (pname != GL_PROGRAM_PARAMETER_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramParameterfvNV(pname)");
        return;
    }
    if (index >= progEnvLimit(g->limits.vertexProgramMaxEnvParams))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGetProgramParameterfvNV(index)");
        return;
    }
    // The index was checked against the capped limit, so this stays inside the array.
    for (int i = 0; i < 4; i++)
        params[i] = g->program.vertexParameters[index][i];
}

// Repeats the checks instead of calling the float form, so a refused query leaves params untouched
// and errors carry this call's name.
extern "C" void crStateGetProgramParameterdvNV(GLenum target, GLuint index, GLenum pname, GLdouble *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetProgramParameterdvNV called in Begin/End"))
        return;
    if (target != GL_VERTEX_PROGRAM_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramParameterdvNV(target)");
        return;
    }
    if (pname != GL_PROGRAM_PARAMETER_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramParameterdvNV(pname)");
        return;
    }
    if (index >= progEnvLimit(g->limits.vertexProgramMaxEnvParams))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGetProgramParameterdvNV(index)");
        return;
    }
    for (int i = 0; i < 4; i++)
        params[i] = g->program.vertexParameters[index][i];
}

extern "C" void crStateProgramEnvParameter4fARB(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z,
                                                GLfloat w)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glProgramEnvParameterARB called in Begin/End"))
        return;
    bool const fVertex = target == GL_VERTEX_PROGRAM_ARB;
    // Either fragment target is accepted and both reach the same fragment array.
    if (!fVertex && !progIsFragmentTarget(target))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glProgramEnvParameterARB(target)");
        return;
    }
    // The two kinds have separate limits, so an index valid for vertex programs may be refused for
    // fragment programs.
    GLuint const limit = progEnvLimit(fVertex ? g->limits.vertexProgramMaxEnvParams
                                              : g->limits.fragmentProgramMaxEnvParams);
    if (index >= limit)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glProgramEnvParameterARB(index)");
        return;
    }
    GLfloat const v[4] = { x, y, z, w };
    // The choice selects the storage and the matching change vectors together.
    if (fVertex)
        progSetVertexEnv(g, index, v);
    else
        progSetFragmentEnv(g, index, v);
}

// Narrows to float and leaves all checks to the float form.
extern "C" void crStateProgramEnvParameter4dARB(GLenum target, GLuint index, GLdouble x, GLdouble y, GLdouble z,
                                                GLdouble w)
{
    crStateProgramEnvParameter4fARB(target, index, static_cast<GLfloat>(x), static_cast<GLfloat>(y),
                                    static_cast<GLfloat>(z), static_cast<GLfloat>(w));
}

extern "C" void crStateProgramEnvParameter4fvARB(GLenum target, GLuint index, const GLfloat *params)
{
    crStateProgramEnvParameter4fARB(target, index, params[0], params[1], params[2], params[3]);
}

extern "C" void crStateProgramEnvParameter4dvARB(GLenum target, GLuint index, const GLdouble *params)
{
    crStateProgramEnvParameter4dARB(target, index, params[0], params[1], params[2], params[3]);
}

extern "C" void crStateGetProgramEnvParameterfvARB(GLenum target, GLuint index, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetProgramEnvParameterARB called in Begin/End"))
        return;
    bool const fVertex = target == GL_VERTEX_PROGRAM_ARB;
    if (!fVertex && !progIsFragmentTarget(target))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramEnvParameterARB(target)");
        return;
    }
    GLuint const limit = progEnvLimit(fVertex ? g->limits.vertexProgramMaxEnvParams
                                              : g->limits.fragmentProgramMaxEnvParams);
    if (index >= limit)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGetProgramEnvParameterARB(index)");
        return;
    }
    // Both arrays have rows of four floats, so one pointer serves the copy below.
    const GLfloat *v = fVertex ? g->program.vertexParameters[index] : g->program.fragmentParameters[index];
    for (int i = 0; i < 4; i++)
        params[i] = v[i];
}

extern "C" void crStateGetProgramEnvParameterdvARB(GLenum target, GLuint index, GLdouble *params)
{
    // The float query does the checks but returns no success flag. The zeros ensure that a refused
    // call copies zeros and not uninitialised values.
    GLfloat v[4] = {};
    crStateGetProgramEnvParameterfvARB(target, index, v);
    for (int i = 0; i < 4; i++)
        params[i] = v[i];
}

extern "C" void crStateProgramLocalParameter4fARB(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z,
                                                  GLfloat w)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glProgramLocalParameterARB called in Begin/End"))
        return;
    if (target != GL_VERTEX_PROGRAM_ARB && !progIsFragmentTarget(target))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glProgramLocalParameterARB(target)");
        return;
    }
    // progLocalLimit caps the limit at the storage size, so an accepted index also fits the
    // parameters array.
    if (index >= progLocalLimit(g, target))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glProgramLocalParameterARB(index)");
        return;
    }
    // Local parameters belong to the bound program object, unlike the environment ones kept in the
    // context. Binding another program therefore brings another set.
    CRProgram *prog = progCurrentOf(g, target);
    CRSTATE_ASSERT(prog);
    prog->parameters[index][0] = x;
    prog->parameters[index][1] = y;
    prog->parameters[index][2] = z;
    prog->parameters[index][3] = w;
    // Marked from the inside out: this parameter, the program's parameters as a whole, then the
    // group.
    crstate::markChanged(g, prog->dirtyParam[index]);
    crstate::markChanged(g, prog->dirtyParams);
    crstate::markChanged(g, progBits().dirty);
}

extern "C" void crStateProgramLocalParameter4dARB(GLenum target, GLuint index, GLdouble x, GLdouble y, GLdouble z,
                                                  GLdouble w)
{
    crStateProgramLocalParameter4fARB(target, index, static_cast<GLfloat>(x), static_cast<GLfloat>(y),
                                      static_cast<GLfloat>(z), static_cast<GLfloat>(w));
}

extern "C" void crStateProgramLocalParameter4fvARB(GLenum target, GLuint index, const GLfloat *params)
{
    crStateProgramLocalParameter4fARB(target, index, params[0], params[1], params[2], params[3]);
}

// Reaches the float setter in two steps, through the double form that narrows.
extern "C" void crStateProgramLocalParameter4dvARB(GLenum target, GLuint index, const GLdouble *params)
{
    crStateProgramLocalParameter4dARB(target, index, params[0], params[1], params[2], params[3]);
}

extern "C" void crStateGetProgramLocalParameterfvARB(GLenum target, GLuint index, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetProgramLocalParameterARB called in Begin/End"))
        return;
    if (target != GL_VERTEX_PROGRAM_ARB && !progIsFragmentTarget(target))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramLocalParameterARB(target)");
        return;
    }
    if (index >= progLocalLimit(g, target))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGetProgramLocalParameterARB(index)");
        return;
    }
    CRProgram *prog = progCurrentOf(g, target);
    // The current program is null when the default could not be allocated in crStateProgramInit
    // and none has been bound since; the query then reports an error.
    if (!prog)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glGetProgramLocalParameterARB(no program)");
        return;
    }
    CRSTATE_ASSERT(index < CR_MAX_PROGRAM_LOCAL_PARAMS);
    for (int i = 0; i < 4; i++)
        params[i] = prog->parameters[index][i];
}

extern "C" void crStateGetProgramLocalParameterdvARB(GLenum target, GLuint index, GLdouble *params)
{
    // Zeros for the same reason as in the environment query: the copy runs even if the float form
    // refused.
    GLfloat v[4] = {};
    crStateGetProgramLocalParameterfvARB(target, index, v);
    for (int i = 0; i < 4; i++)
        params[i] = v[i];
}

extern "C" void crStateProgramNamedParameter4fNV(GLuint id, GLsizei len, const GLubyte *name, GLfloat x, GLfloat y,
                                                 GLfloat z, GLfloat w)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glProgramNamedParameterfNV called in Begin/End"))
        return;
    // Addressed by id, so the program need not be bound; id 0 finds nothing and is refused.
    CRProgram *prog = progLookup(g, id);
    if (!prog)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glProgramNamedParameterNV(bad id %d)", static_cast<int>(id));
        return;
    }
    // Named parameters exist only for NV fragment programs, so vertex programs and ARB fragment
    // programs are turned away.
    if (prog->target != GL_FRAGMENT_PROGRAM_NV)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glProgramNamedParameterNV(target)");
        return;
    }
    // Must precede the cast to unsigned below, where -1 would become a length of about four
    // billion bytes.
    if (len < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glProgramNamedParameterNV(len)");
        return;
    }
    GLfloat const value[4] = { x, y, z, w };
    if (!crstate::storeNamedParameter(prog, static_cast<GLuint>(len), name, value))
    {
        CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glProgramNamedParameterNV");
        return;
    }
    // Marks the program and the group only after a successful store. The entry itself was already
    // marked in storeNamedParameter.
    crstate::markChanged(g, prog->dirtyNamedParams);
    crstate::markChanged(g, progBits().dirty);
}

extern "C" void crStateProgramNamedParameter4dNV(GLuint id, GLsizei len, const GLubyte *name, GLdouble x, GLdouble y,
                                                 GLdouble z, GLdouble w)
{
    crStateProgramNamedParameter4fNV(id, len, name, static_cast<GLfloat>(x), static_cast<GLfloat>(y),
                                     static_cast<GLfloat>(z), static_cast<GLfloat>(w));
}

extern "C" void crStateProgramNamedParameter4fvNV(GLuint id, GLsizei len, const GLubyte *name, const GLfloat *v)
{
    crStateProgramNamedParameter4fNV(id, len, name, v[0], v[1], v[2], v[3]);
}

extern "C" void crStateProgramNamedParameter4dvNV(GLuint id, GLsizei len, const GLubyte *name, const GLdouble *v)
{
    crStateProgramNamedParameter4dNV(id, len, name, v[0], v[1], v[2], v[3]);
}

extern "C" void crStateGetProgramNamedParameterfvNV(GLuint id, GLsizei len, const GLubyte *name, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetProgramNamedParameterfNV called in Begin/End"))
        return;
    CRProgram *prog = progLookup(g, id);
    if (!prog)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glGetProgramNamedParameterNV(bad id)");
        return;
    }
    if (prog->target != GL_FRAGMENT_PROGRAM_NV)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glGetProgramNamedParameterNV(target)");
        return;
    }
    // The length test keeps a negative value out of progFindNamed, and such a call is then
    // reported like an unknown name.
    CRProgramNamedParameter *param = len >= 0 ? progFindNamed(prog, len, name) : nullptr;
    if (!param)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGetProgramNamedParameterNV(name)");
        return;
    }
    for (int i = 0; i < 4; i++)
        params[i] = param->value[i];
}

// If the float form refuses, the caller receives four zeros.
extern "C" void crStateGetProgramNamedParameterdvNV(GLuint id, GLsizei len, const GLubyte *name, GLdouble *params)
{
    GLfloat v[4] = {};
    crStateGetProgramNamedParameterfvNV(id, len, name, v);
    for (int i = 0; i < 4; i++)
        params[i] = v[i];
}

extern "C" void crStateTrackMatrixNV(GLenum target, GLuint address, GLenum matrix, GLenum transform)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glTrackMatrixNV called in Begin/End"))
        return;
    if (target != GL_VERTEX_PROGRAM_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTrackMatrixNV(target = %x)", target);
        return;
    }
    // A tracked 4 x 4 matrix fills four consecutive registers, so the address must be a multiple
    // of 4. Address 8 is accepted and address 10 refused.
    if (address % 4 || address >= 4 * CR_MAX_TRACK_MATRICES)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glTrackMatrixNV(address)");
        return;
    }
    if (!progMatrixAccepted(matrix))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTrackMatrixNV(matrix = %x)", matrix);
        return;
    }
    // All checks stand before the first store, so matrix and transform change together or not at
    // all.
    if (transform != GL_IDENTITY_NV && transform != GL_INVERSE_NV && transform != GL_TRANSPOSE_NV
        && transform != GL_INVERSE_TRANSPOSE_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTrackMatrixNV(transform = %x)", transform);
        return;
    }
    // Address 8 belongs to slot 2, which covers registers 8 to 11.
    GLuint const slot = address / 4;
    g->program.trackMatrix[slot] = matrix;
    g->program.trackMatrixTransform[slot] = transform;
    crstate::markChanged(g, progBits().trackMatrix[slot]);
    crstate::markChanged(g, progBits().dirty);
}

extern "C" void crStateGetTrackMatrixivNV(GLenum target, GLuint address, GLenum pname, GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetTrackMatrixivNV called in Begin/End"))
        return;
    if (target != GL_VERTEX_PROGRAM_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetTrackMatrixivNV(target)");
        return;
    }
    // Same rule as in the setter; it also keeps address / 4 within the two slot arrays.
    if (address % 4 || address >= 4 * CR_MAX_TRACK_MATRICES)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGetTrackMatrixivNV(address)");
        return;
    }
    // The result is an enumerant returned as an integer, such as GL_NONE for a slot that tracks
    // nothing.
    if (pname == GL_TRACK_MATRIX_NV)
        params[0] = static_cast<GLint>(g->program.trackMatrix[address / 4]);
    else if (pname == GL_TRACK_MATRIX_TRANSFORM_NV)
        params[0] = static_cast<GLint>(g->program.trackMatrixTransform[address / 4]);
    else
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetTrackMatrixivNV(pname)");
}

extern "C" void crStateGetProgramivNV(GLuint id, GLenum pname, GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetProgramivNV called in Begin/End"))
        return;
    CRProgram *prog = progLookup(g, id);
    if (!prog)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glGetProgramivNV(bad id)");
        return;
    }
    switch (pname)
    {
        // The length in bytes without a terminator, which is the room crStateGetProgramStringNV
        // needs.
        case GL_PROGRAM_LENGTH_NV: params[0] = static_cast<GLint>(prog->length); break;
        case GL_PROGRAM_TARGET_NV: params[0] = static_cast<GLint>(prog->target); break;
        case GL_PROGRAM_RESIDENT_NV: params[0] = prog->resident; break;
        default: CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramivNV(pname)"); break;
    }
}

extern "C" void crStateGetProgramStringNV(GLuint id, GLenum pname, GLubyte *program)
{
    CRContext *g = crstate::currentContext();
    // Tested ahead of Begin/End, so a wrong name is reported as GL_INVALID_ENUM even inside
    // Begin/End.
    if (pname != GL_PROGRAM_STRING_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramStringNV(pname)");
        return;
    }
    if (crstate::refusedInBeginEnd(g, "glGetProgramStringNV called in Begin/End"))
        return;
    CRProgram *prog = progLookup(g, id);
    if (!prog)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glGetProgramStringNV(bad id)");
        return;
    }
    // A program that was never loaded has no string to copy from, hence the test. No terminator is
    // written, so the caller has to ask for the length first.
    if (prog->length)
        memcpy(program, prog->string, prog->length);
}

extern "C" void crStateGetProgramStringARB(GLenum target, GLenum pname, GLvoid *string)
{
    CRContext *g = crstate::currentContext();
    // Target and name are both tested before Begin/End, as in the NV form. Here only the ARB
    // fragment target counts.
    if (target != GL_VERTEX_PROGRAM_ARB && target != GL_FRAGMENT_PROGRAM_ARB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramStringARB(target)");
        return;
    }
    if (pname != GL_PROGRAM_STRING_ARB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramStringARB(pname)");
        return;
    }
    if (crstate::refusedInBeginEnd(g, "glGetProgramStringARB called in Begin/End"))
        return;
    // Returns the source of the bound program; one without source leaves the caller's buffer
    // unchanged.
    CRProgram *prog = progCurrentOf(g, target);
    if (prog && prog->length)
        memcpy(string, prog->string, prog->length);
}

extern "C" void crStateGetProgramivARB(GLenum target, GLenum pname, GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetProgramivARB called in Begin/End"))
        return;
    if (target != GL_VERTEX_PROGRAM_ARB && target != GL_FRAGMENT_PROGRAM_ARB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetProgramivARB(target)");
        return;
    }
    // Fetched for every name, although the limit queries further down do not use it.
    CRProgram *prog = progCurrentOf(g, target);
    CRSTATE_ASSERT(prog);
    const CRLimitsState &l = g->limits;
    bool const fVertex = target == GL_VERTEX_PROGRAM_ARB;
    // The instruction breakdown below needs the fragment target as well as its extension.
    bool const fFragmentOnly = !fVertex && g->extensions.ARB_fragment_program;
    // Answers a name that only fragment programs have; for a vertex target it records
    // GL_INVALID_ENUM and leaves params alone.
    auto fragmentOnly = [&](GLint value) {
        if (!fFragmentOnly)
        {
            CRSTATE_ERROR(GL_INVALID_ENUM, "crStateGetProgramivARB(target or pname)");
            return;
        }
        params[0] = value;
    };
    switch (pname)
    {
        case GL_PROGRAM_LENGTH_ARB: params[0] = static_cast<GLint>(prog->length); break;
        // Taken from the program itself, so a bound default program reports 0.
        case GL_PROGRAM_BINDING_ARB: params[0] = static_cast<GLint>(prog->id); break;
        case GL_PROGRAM_FORMAT_ARB: params[0] = static_cast<GLint>(prog->format); break;
        // The native counts are answered with the same numbers as the plain ones here and in the
        // cases below; no separate native figures are kept.
        case GL_PROGRAM_INSTRUCTIONS_ARB: case GL_PROGRAM_NATIVE_INSTRUCTIONS_ARB:
            params[0] = static_cast<GLint>(prog->numInstructions);
            break;
        case GL_PROGRAM_TEMPORARIES_ARB: case GL_PROGRAM_NATIVE_TEMPORARIES_ARB:
            params[0] = static_cast<GLint>(prog->numTemporaries);
            break;
        case GL_PROGRAM_PARAMETERS_ARB: case GL_PROGRAM_NATIVE_PARAMETERS_ARB:
            params[0] = static_cast<GLint>(prog->numParameters);
            break;
        case GL_PROGRAM_ATTRIBS_ARB: case GL_PROGRAM_NATIVE_ATTRIBS_ARB:
            params[0] = static_cast<GLint>(prog->numAttributes);
            break;
        case GL_PROGRAM_ADDRESS_REGISTERS_ARB: case GL_PROGRAM_NATIVE_ADDRESS_REGISTERS_ARB:
            params[0] = static_cast<GLint>(prog->numAddressRegs);
            break;
        case GL_MAX_PROGRAM_INSTRUCTIONS_ARB: case GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB:
            params[0] = fVertex ? l.vertexProgramMaxInstructions : l.fragmentProgramMaxInstructions;
            break;
        case GL_MAX_PROGRAM_TEMPORARIES_ARB: case GL_MAX_PROGRAM_NATIVE_TEMPORARIES_ARB:
            params[0] = fVertex ? l.vertexProgramMaxTemps : l.fragmentProgramMaxTemps;
            break;
        case GL_MAX_PROGRAM_PARAMETERS_ARB: case GL_MAX_PROGRAM_NATIVE_PARAMETERS_ARB:
        // The limit on local parameters doubles as the limit on parameters in general.
        case GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB:
            // This is the limit as stored. The setters use progLocalLimit, which may cap it lower
            // to fit the storage.
            params[0] = fVertex ? l.vertexProgramMaxLocalParams : l.fragmentProgramMaxLocalParams;
            break;
        case GL_MAX_PROGRAM_ATTRIBS_ARB: case GL_MAX_PROGRAM_NATIVE_ATTRIBS_ARB:
            params[0] = fVertex ? l.vertexProgramMaxAttribs : l.fragmentProgramMaxAttribs;
            break;
        case GL_MAX_PROGRAM_ADDRESS_REGISTERS_ARB: case GL_MAX_PROGRAM_NATIVE_ADDRESS_REGISTERS_ARB:
            params[0] = fVertex ? l.vertexProgramMaxAddressRegs : l.fragmentProgramMaxAddressRegs;
            break;
        case GL_MAX_PROGRAM_ENV_PARAMETERS_ARB:
            params[0] = fVertex ? l.vertexProgramMaxEnvParams : l.fragmentProgramMaxEnvParams;
            break;
        // Every program is reported as within the native limits, whatever its counts.
        case GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB: params[0] = 1; break;
        // From here on the names apply to fragment programs only, so each goes through the
        // fragmentOnly check.
        case GL_PROGRAM_ALU_INSTRUCTIONS_ARB: case GL_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB:
            fragmentOnly(static_cast<GLint>(prog->numAluInstructions));
            break;
        case GL_PROGRAM_TEX_INSTRUCTIONS_ARB: case GL_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB:
            fragmentOnly(static_cast<GLint>(prog->numTexInstructions));
            break;
        case GL_PROGRAM_TEX_INDIRECTIONS_ARB: case GL_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB:
            fragmentOnly(static_cast<GLint>(prog->numTexIndirections));
            break;
        case GL_MAX_PROGRAM_ALU_INSTRUCTIONS_ARB: case GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB:
            fragmentOnly(l.fragmentProgramMaxAluInstructions);
            break;
        case GL_MAX_PROGRAM_TEX_INSTRUCTIONS_ARB: case GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB:
            fragmentOnly(l.fragmentProgramMaxTexInstructions);
            break;
        case GL_MAX_PROGRAM_TEX_INDIRECTIONS_ARB: case GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB:
            fragmentOnly(l.fragmentProgramMaxTexIndirections);
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "crStateGetProgramivARB(pname)");
            break;
    }
}

extern "C" void crStateGetVertexAttribfvNV(GLuint index, GLenum pname, GLfloat *params)
{
    // May stay uninitialised, because it is copied only when the query succeeded, and
    // progCopyAttrib then takes just the values that name has filled.
    GLfloat values[4];
    if (progVertexAttribValues(index, pname, values, false))
        progCopyAttrib(pname, values, params);
}

extern "C" void crStateGetVertexAttribivNV(GLuint index, GLenum pname, GLint *params)
{
    // Zeroed because the copy below runs even after a refusal; the caller then reads 0 and not
    // leftover memory.
    GLfloat values[4] = {};
    progVertexAttribValues(index, pname, values, false);
    progCopyAttrib(pname, values, params);
}

extern "C" void crStateGetVertexAttribdvNV(GLuint index, GLenum pname, GLdouble *params)
{
    // Same pattern as the integer form: the result is copied in either case, so the zeros are
    // needed.
    GLfloat values[4] = {};
    progVertexAttribValues(index, pname, values, false);
    progCopyAttrib(pname, values, params);
}

extern "C" void crStateGetVertexAttribfvARB(GLuint index, GLenum pname, GLfloat *params)
{
    GLfloat values[4];
    // The true selects the ARB rules, which add the enabled and normalized names and use the ARB
    // messages.
    if (progVertexAttribValues(index, pname, values, true))
        progCopyAttrib(pname, values, params);
}

extern "C" void crStateGetVertexAttribivARB(GLuint index, GLenum pname, GLint *params)
{
    GLfloat values[4] = {};
    // The return value is not used, since values holds zeros if the query was refused.
    progVertexAttribValues(index, pname, values, true);
    progCopyAttrib(pname, values, params);
}

extern "C" void crStateGetVertexAttribdvARB(GLuint index, GLenum pname, GLdouble *params)
{
    GLfloat values[4] = {};
    progVertexAttribValues(index, pname, values, true);
    // The overload for doubles widens each float, which is exact.
    progCopyAttrib(pname, values, params);
}

extern "C" void crStateEnableVertexAttribArrayARB(GLuint index)
{
    // An index out of range changes nothing and records the error with this text.
    progSetAttribArray(index, GL_TRUE, "glEnableVertexAttribArrayARB(index)");
}

extern "C" void crStateDisableVertexAttribArrayARB(GLuint index)
{
    progSetAttribArray(index, GL_FALSE, "glDisableVertexAttribArrayARB(index)");
}
