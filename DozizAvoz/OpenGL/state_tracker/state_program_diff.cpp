// Difference and switch of the assembly-program group: enables, track matrices, bindings,
// program sources and the environment, local and named parameters. A difference clears each
// vector it handled for the context; a switch leaves the context clean and every other context
// pending, whether or not a call went out.
#include "state_internal.h"

#include "cr_hash.h"

namespace {

/** Fragment programs have this many local parameters on the receiving side. */
constexpr int kPgFragmentLocals = 24;

// Turns a signed limit into a loop bound that fits the array. The negative test comes first
// because a cast of -1 would give a huge unsigned number and select the full storage. With storage
// 256, a limit of 96 gives 96, 1024 gives 256 and -1 gives 0.
GLuint pgLimit(GLint limit, GLuint storage)
{
    if (limit < 0)
        return 0;
    return static_cast<GLuint>(limit) < storage ? static_cast<GLuint>(limit) : storage;
}

// Carries the mode and the context's mask through one walk, so the same code serves a difference
// and a switch.
class PgPass
{
public:
    PgPass(bool fSwitch, const CRBitVector &bitID) : fSwitch(fSwitch), bitID(bitID)
    {
        // The complement names all other contexts. For a context whose bit is 0x4, the word
        // holding it becomes 0xFFFFFFFB.
        for (int i = 0; i < CR_MAX_BITARRAY; i++)
            negBitID.words[i] = ~bitID.words[i];
    }

    bool test(const CRBitVector &v) const { return crBitTest(v, bitID); }

    /** The vector was handled for the context. */
    void handled(CRBitVector &v) const
    {
        // With the bit 0x4 as example, a switch leaves that bit clear and the others set, while a
        // difference clears 0x4 and keeps the other bits as they were.
        if (fSwitch)
            crBitMark(v, negBitID);
        else
            crBitClear(v, bitID);
    }

    bool const fSwitch;
    // Held by reference, so the caller's vector must outlive the pass.
    const CRBitVector &bitID;
    CRBitVector negBitID;
};

// Sends in this file go through this one global table. It is fetched anew for each call, so a
// changed entry takes effect at once.
SPUDispatchTable &pgGl()
{
    return crstate::g_diffDispatch;
}

// Sends a capability only when the two sides disagree. A difference then records the new value in
// from, so that the next comparison starts from what was sent; a switch leaves from alone because
// it is another context's own state.
void pgEnable(const PgPass &p, GLenum cap, GLboolean &from, GLboolean to)
{
    if (from == to)
        return;
    if (to)
        pgGl().Enable(cap);
    else
        pgGl().Disable(cap);
    if (!p.fSwitch)
        from = to;
}

// The program's family picks the entry point, so the caller's target has to be valid for that
// family.
void pgBind(const CRProgram *prog, GLenum target)
{
    if (prog->isARBprogram)
        pgGl().BindProgramARB(target, prog->id);
    else
        pgGl().BindProgramNV(target, prog->id);
}

/** Difference only: from binds its own program of that name (programs are never shared between contexts). */
void pgAdopt(CRContext *fromCtx, const CRProgram *prog, CRProgram *&current, GLuint &binding)
{
    // When fromCtx has no program of that name, both its pointer and its binding number keep their
    // old values.
    if (CRProgram *own = crstate::ownProgramLike(fromCtx, prog))
    {
        current = own;
        binding = prog->id;
    }
}

/** The environment parameters of one kind: each marked one goes out (and a difference copies it). */
template <class Send>
void pgEnvParameters(const PgPass &p, CRBitVector &all, CRBitVector *each, GLuint count, GLfloat (*from)[4],
                     const GLfloat (*to)[4], Send send)
{
    // The group vector is the gate: a single parameter's mark is not looked at unless the group is
    // marked too. Whoever changes a parameter has to mark both.
    if (!p.test(all))
        return;
    for (GLuint j = 0; j < count; j++)
    {
        if (!p.test(each[j]))
            continue;
        send(j, to[j]);
        // to[j] is an array of four floats, so sizeof gives the 16 bytes of one parameter and not
        // the size of a pointer.
        if (!p.fSwitch)
            memcpy(from[j], to[j], sizeof(to[j]));
        p.handled(each[j]);
    }
    p.handled(all);
}

// Brings the vertex side up to date in a fixed order: tracked matrices, binding, source,
// environment, then local parameters. The binding must precede source and local parameters, since
// the ARB calls for these act on whatever program is bound.
void pgVertex(const PgPass &p, CRProgramBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    CRProgramState &from = fromCtx->program;
    CRProgramState &to = toCtx->program;
    for (int i = 0; i < CR_MAX_TRACK_MATRICES; i++)
    {
        if (!p.test(b.trackMatrix[i]))
            continue;
        // One call carries both matrix and transform, so a change in either sends the pair.
        if (from.trackMatrix[i] != to.trackMatrix[i] || from.trackMatrixTransform[i] != to.trackMatrixTransform[i])
        {
            // Each tracked matrix fills four consecutive parameter registers, hence the address 4
            // * i: entry 2 starts at register 8.
            pgGl().TrackMatrixNV(GL_VERTEX_PROGRAM_NV, static_cast<GLuint>(4 * i), to.trackMatrix[i],
                                 to.trackMatrixTransform[i]);
            if (!p.fSwitch)
            {
                from.trackMatrix[i] = to.trackMatrix[i];
                from.trackMatrixTransform[i] = to.trackMatrixTransform[i];
            }
        }
        // Reached also when both sides already agreed, so an unchanged entry does not stay
        // pending.
        p.handled(b.trackMatrix[i]);
    }
    CRProgram *const prog = to.currentVertexProgram;
    if (p.test(b.vpBind))
    {
        // Names are compared, not pointers, because each context holds its own program objects.
        // Both current programs must be non-null here.
        if (from.currentVertexProgram->id != prog->id)
        {
            // The NV and ARB vertex targets have the same value, so this one constant serves both
            // calls that pgBind may choose.
            pgBind(prog, GL_VERTEX_PROGRAM_NV);
            if (!p.fSwitch)
                pgAdopt(fromCtx, prog, from.currentVertexProgram, from.vpProgramBinding);
        }
        p.handled(b.vpBind);
    }
    // This mark lives on the program and not in the group bits, so a changed source waits until
    // its program is current in a walk. LoadProgramNV names the program by id, whereas
    // ProgramStringARB relies on the binding.
    if (p.test(prog->dirtyProgram))
    {
        if (prog->isARBprogram)
            pgGl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, prog->format, static_cast<GLsizei>(prog->length), prog->string);
        else
            pgGl().LoadProgramNV(GL_VERTEX_PROGRAM_NV, prog->id, static_cast<GLsizei>(prog->length), prog->string);
        p.handled(prog->dirtyProgram);
    }
    pgEnvParameters(p, b.vertexEnvParameters, b.vertexEnvParameter,
                    pgLimit(toCtx->limits.vertexProgramMaxEnvParams, CR_MAX_PROGRAM_ENV_PARAMS), from.vertexParameters,
                    to.vertexParameters, [&](GLuint j, const GLfloat *v) {
                        // Environment parameters belong to the context, but the current program's
                        // family decides which call delivers them.
                        if (prog->isARBprogram)
                            pgGl().ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, j, v);
                        else
                            pgGl().ProgramParameter4fvNV(GL_VERTEX_PROGRAM_NV, j, v);
                    });
    if (p.test(prog->dirtyParams))
    {
        GLuint const count = pgLimit(toCtx->limits.vertexProgramMaxLocalParams, CR_MAX_PROGRAM_LOCAL_PARAMS);
        for (GLuint j = 0; j < count; j++)
        {
            // Only the marked entries go out, so changing one local parameter costs one call.
            if (!p.test(prog->dirtyParam[j]))
                continue;
            pgGl().ProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, j, prog->parameters[j]);
            p.handled(prog->dirtyParam[j]);
        }
        p.handled(prog->dirtyParams);
    }
}

/** One of the two fragment families: NV (with named parameters) or ARB. */
void pgFragment(const PgPass &p, CRProgramBits &b, CRContext *fromCtx, CRContext *toCtx, bool fNV)
{
    CRProgramState &from = fromCtx->program;
    CRProgramState &to = toCtx->program;
    // Unlike the vertex targets, the two fragment targets have different values, so the family
    // must be settled before any call is made.
    GLenum const target = fNV ? GL_FRAGMENT_PROGRAM_NV : GL_FRAGMENT_PROGRAM_ARB;
    // Parameters a difference takes over land on the program from had bound on entry.
    CRProgram *const entry = from.currentFragmentProgram;
    CRProgram *const prog = to.currentFragmentProgram;
    if (p.test(b.fpBind))
    {
        if (from.currentFragmentProgram->id != prog->id)
        {
            // Here the enabled family picks the call, where pgVertex asks the program's own flag.
            if (fNV)
                pgGl().BindProgramNV(target, prog->id);
            else
                pgGl().BindProgramARB(target, prog->id);
            if (!p.fSwitch)
                pgAdopt(fromCtx, prog, from.currentFragmentProgram, from.fpProgramBinding);
        }
        p.handled(b.fpBind);
    }
    if (p.test(prog->dirtyProgram))
    {
        if (fNV)
            pgGl().LoadProgramNV(target, prog->id, static_cast<GLsizei>(prog->length), prog->string);
        else
            pgGl().ProgramStringARB(target, prog->format, static_cast<GLsizei>(prog->length), prog->string);
        p.handled(prog->dirtyProgram);
    }
    pgEnvParameters(p, b.fragmentEnvParameters, b.fragmentEnvParameter,
                    pgLimit(toCtx->limits.fragmentProgramMaxEnvParams, CR_MAX_PROGRAM_ENV_PARAMS), from.fragmentParameters,
                    to.fragmentParameters, [&](GLuint j, const GLfloat *v) {
                        if (fNV)
                            pgGl().ProgramParameter4fvNV(target, j, v);
                        else
                            pgGl().ProgramEnvParameter4fvARB(target, j, v);
                    });
    if (fNV && p.test(prog->dirtyNamedParams))
    {
        // Named parameters form a linked list with a dirty vector in each node, under the one gate
        // of the program.
        for (CRProgramNamedParameter *param = prog->namedParams; param; param = param->next)
        {
            if (!p.test(param->dirty))
                continue;
            auto const *name = reinterpret_cast<const GLubyte *>(param->name);
            // Addressed by program id and name, so this call does not depend on the binding. The
            // name's length is passed along with it.
            pgGl().ProgramNamedParameter4fvNV(prog->id, static_cast<GLsizei>(param->nameLen), name, param->value);
            if (!p.fSwitch)
                crstate::storeNamedParameter(entry, param->nameLen, name, param->value);
            p.handled(param->dirty);
        }
        p.handled(prog->dirtyNamedParams);
    }
    if (p.test(prog->dirtyParams))
    {
        // A switch names the family of the program itself.
        GLenum const localTarget = p.fSwitch && prog->isARBprogram ? GL_FRAGMENT_PROGRAM_ARB : target;
        // The count is fixed at 24 and does not come from the context's limits, as it does for
        // vertex programs.
        for (int j = 0; j < kPgFragmentLocals; j++)
        {
            if (!p.test(prog->dirtyParam[j]))
                continue;
            pgGl().ProgramLocalParameter4fvARB(localTarget, static_cast<GLuint>(j), prog->parameters[j]);
            if (!p.fSwitch)
                memcpy(entry->parameters[j], prog->parameters[j], sizeof(prog->parameters[j]));
            p.handled(prog->dirtyParam[j]);
        }
        p.handled(prog->dirtyParams);
    }
}

// Settles the enables first, then hands the vertex and fragment kinds that toCtx has enabled to
// their own functions. It does not test the group's dirty vector itself.
void pgWalk(const PgPass &p, CRProgramBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    CRProgramState &from = fromCtx->program;
    CRProgramState &to = toCtx->program;
    // One vector stands for all three vertex flags; pgEnable sorts out which of them really
    // differ.
    if (p.test(b.vpEnable))
    {
        pgEnable(p, GL_VERTEX_PROGRAM_NV, from.vpEnabled, to.vpEnabled);
        pgEnable(p, GL_VERTEX_PROGRAM_TWO_SIDE_NV, from.vpTwoSide, to.vpTwoSide);
        pgEnable(p, GL_VERTEX_PROGRAM_POINT_SIZE_NV, from.vpPointSize, to.vpPointSize);
        p.handled(b.vpEnable);
    }
    if (p.test(b.fpEnable))
    {
        pgEnable(p, GL_FRAGMENT_PROGRAM_NV, from.fpEnabled, to.fpEnabled);
        pgEnable(p, GL_FRAGMENT_PROGRAM_ARB, from.fpEnabledARB, to.fpEnabledARB);
        p.handled(b.fpEnable);
    }
    // Programs, matrices and parameters of a disabled kind stay pending.
    if (to.vpEnabled)
        pgVertex(p, b, fromCtx, toCtx);
    // When both fragment families are enabled, the NV one is taken and the ARB branch does not
    // run.
    if (to.fpEnabled)
        pgFragment(p, b, fromCtx, toCtx, true);
    else if (to.fpEnabledARB)
        pgFragment(p, b, fromCtx, toCtx, false);
    // Comes last and runs even if a disabled kind still has marks. Those sit in their own vectors
    // and are found by a later walk with that kind enabled.
    p.handled(b.dirty);
}

/** Sends one program whole: its binding and, for the ARB family, its source and parameters. */
void pgRecreate(const CRContext *ctx, const CRProgram *prog)
{
    // For the NV family the binding is all that goes out.
    if (!prog->isARBprogram)
    {
        pgGl().BindProgramNV(prog->target, prog->id);
        return;
    }
    GLuint envCount, localCount;
    const GLfloat(*env)[4];
    if (prog->target == GL_VERTEX_PROGRAM_ARB)
    {
        envCount = pgLimit(ctx->limits.vertexProgramMaxEnvParams, CR_MAX_PROGRAM_ENV_PARAMS);
        localCount = pgLimit(ctx->limits.vertexProgramMaxLocalParams, CR_MAX_PROGRAM_LOCAL_PARAMS);
        // The environment belongs to the context, so it goes out again with each ARB program of
        // this target.
        env = ctx->program.vertexParameters;
    }
    else if (prog->target == GL_FRAGMENT_PROGRAM_ARB)
    {
        envCount = pgLimit(ctx->limits.fragmentProgramMaxEnvParams, CR_MAX_PROGRAM_ENV_PARAMS);
        localCount = kPgFragmentLocals;
        env = ctx->program.fragmentParameters;
    }
    else
    {
        crWarning("Unexpected program target");
        return;
    }
    // Bind first: the source and the local parameters below go to the bound program.
    pgGl().BindProgramARB(prog->target, prog->id);
    pgGl().ProgramStringARB(prog->target, prog->format, static_cast<GLsizei>(prog->length), prog->string);
    for (GLuint j = 0; j < envCount; j++)
        pgGl().ProgramEnvParameter4fvARB(prog->target, j, env[j]);
    for (GLuint j = 0; j < localCount; j++)
        pgGl().ProgramLocalParameter4fvARB(prog->target, j, prog->parameters[j]);
}

// Adapts pgRecreate to the table walk. The key is unused, and the walk's user pointer carries the
// context.
void pgRecreateTabled(unsigned int, void *data, void *ctx)
{
    if (data)
        pgRecreate(static_cast<const CRContext *>(ctx), static_cast<const CRProgram *>(data));
}

/** Every program of the context's table, then its two current bindings. */
void pgRecreateAll(CRContext *ctx)
{
    // The walk binds one program after another, so the current bindings have to be restored
    // afterwards.
    crHashtableWalk(ctx->program.programHash, pgRecreateTabled, ctx);
    // Both current programs are dereferenced below and must not be null.
    const CRProgram *vp = ctx->program.currentVertexProgram;
    const CRProgram *fp = ctx->program.currentFragmentProgram;
    pgBind(vp, vp->target);
    pgBind(fp, fp->target);
}

} // namespace

// Sends what changed between the two contexts and writes most of it back into fromCtx, so that
// fromCtx follows what the receiver was told.
extern "C" void crStateProgramDiff(CRProgramBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx)
{
    const CRProgramState *from = &fromCtx->program;
    const CRProgramState *to = &toCtx->program;
    CRSTATE_ASSERT(from->currentVertexProgram);
    CRSTATE_ASSERT(to->currentVertexProgram);
    CRSTATE_ASSERT(from->currentFragmentProgram);
    CRSTATE_ASSERT(to->currentFragmentProgram);
    // The temporary pass lives until the call returns, which is as long as pgWalk needs it.
    pgWalk(PgPass(false, bitID), *b, fromCtx, toCtx);
}

extern "C" void crStateProgramSwitch(CRProgramBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx)
{
    pgWalk(PgPass(true, bitID), *b, fromCtx, toCtx);
    // The flag asks for a full resend on top of the walk. It is cleared first, so one request
    // leads to one resend.
    if (toCtx->program.resyncNeeded)
    {
        toCtx->program.resyncNeeded = GL_FALSE;
        pgRecreateAll(toCtx);
    }
}

// Resends without comparing anything: the vector and the flag are ignored and no dirty bit
// changes.
extern "C" void crStateDiffAllPrograms(CRContext *g, const CRBitVector &, GLboolean)
{
    pgRecreateAll(g);
}
