// Buffer objects: the shared table, a context's four bindings, the retained copy of the data,
// and the group's Diff and Switch.
//
// Every reference to an object is counted: the table's, each binding's and each client array's
// (arrays count named objects only). Deleting a name removes the table's reference; an object
// that another context still has bound, or that a client array still records, lives on until
// its last reference goes, so no binding ever points to freed memory.
#include "state_internal.h"

#include "cr_hash.h"
#include "cr_mem.h"

#include <atomic>
#include <cstring>

namespace {

// The count starts at 1 for whoever creates the object: the shared table for a named one, the
// context for its object 0. The receiver-side name begins equal to the client name, so object 0
// keeps hwid 0 and binding it means no buffer on the receiver too.
CRBufferObject *newBufferObject(GLuint name, CRSharedState *owner)
{
    auto *obj = static_cast<CRBufferObject *>(crCalloc(sizeof(CRBufferObject)));
    obj->refCount = 1;
    obj->id = name;
    obj->hwid = name;
    obj->usage = GL_STATIC_DRAW_ARB;
    obj->access = GL_READ_WRITE_ARB;
    obj->owner = owner;
    return obj;
}

// Frees without looking at the count. Callers either saw the count reach zero or, as
// crStateBufferObjectDestroy does for object 0, own the object outright.
void freeBufferObject(CRBufferObject *obj)
{
    crFree(obj->data);
    crFree(obj);
}

/** Drops one counted reference of any object. */
void dropBufferReference(CRBufferObject *obj)
{
    // With the table and one binding holding the object, the count goes from 2 to 1 here and the
    // function returns; the next drop reaches 0 and frees.
    if (--obj->refCount > 0)
        return;
    // Only an object gone from its table may lose its last reference.
    if (obj->owner)
        crstate::assertFailed("false", __FILE__, __LINE__);
    freeBufferObject(obj);
}

// Ties a GL target to the binding field in the context and to the matching dirty vector through
// pointers to members. One loop over the table can then serve all four targets, and a new target
// needs one more row rather than new branches.
struct BufferTarget
{
    GLenum target;
    CRBufferObject *CRBufferObjectState::*binding;
    CRBitVector CRBufferObjectBits::*bits;
};

/** The four targets in the order the difference functions visit them. */
const BufferTarget kBufferTargets[] = {
    { GL_ARRAY_BUFFER_ARB, &CRBufferObjectState::arrayBuffer, &CRBufferObjectBits::arrayBinding },
    { GL_ELEMENT_ARRAY_BUFFER_ARB, &CRBufferObjectState::elementsBuffer, &CRBufferObjectBits::elementsBinding },
    { GL_PIXEL_PACK_BUFFER_ARB, &CRBufferObjectState::packBuffer, &CRBufferObjectBits::packBinding },
    { GL_PIXEL_UNPACK_BUFFER_ARB, &CRBufferObjectState::unpackBuffer, &CRBufferObjectBits::unpackBinding },
};

// A null result is how callers recognise an invalid target; whether that raises a GL error is left
// to them.
const BufferTarget *findBufferTarget(GLenum target)
{
    for (const BufferTarget &t : kBufferTargets)
        if (t.target == target)
            return &t;
    return nullptr;
}

/** Changes a binding, counting references; every context's object 0 means "no buffer". */
void rebindBuffer(CRBufferObjectState &b, CRBufferObject *CRBufferObjectState::*binding, CRBufferObject *obj)
{
    // Each context owns a separate object 0, so one that comes from another context is swapped for
    // b's own. Without this, the Diff path could leave a binding pointing at an object 0 that dies
    // with the other context.
    if (obj->id == 0)
        obj = b.nullBuffer;
    // The new reference is taken before the old one is dropped. When obj is already bound here and
    // this is its last reference, the reverse order would free it and then bind freed memory.
    obj->refCount++;
    CRBufferObject *const old = b.*binding;
    b.*binding = obj;
    dropBufferReference(old);
}

/** Bindings are the same object, or both no buffer. */
bool sameBufferBinding(const CRBufferObject *a, const CRBufferObject *b)
{
    // Comparing pointers alone is not enough, since two contexts with nothing bound point to two
    // different objects that both have id 0.
    return a == b || (a->id == 0 && b->id == 0);
}

// Marks one item and the whole group with the same mask. The two belong together: an item marked
// without its group could be overlooked by code that tests the group first.
void markBufferObjects(CRContext *g, CRBitVector *item)
{
    crBitMark(*item, g->negBitID);
    crBitMark(crstate::g_stateBits->bufferobject.dirty, g->negBitID);
}

/**
 * The checks that the data calls share after their Begin/End test: the target, a bound object
 * other than 0 and, unless mapping is what the call does, an unmapped one. Null after a
 * reported error.
 */
CRBufferObject *boundForDataCall(CRContext *g, GLenum target, const char *targetMessage, const char *noneMessage,
                                 const char *mappedMessage)
{
    // The order of the tests decides which error the application sees: an unknown target gives
    // GL_INVALID_ENUM before the binding is looked at, and object 0 is refused before the mapping
    // test.
    const BufferTarget *t = findBufferTarget(target);
    if (!t)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "%s", targetMessage);
        return nullptr;
    }
    CRBufferObject *obj = g->bufferobject.*t->binding;
    if (obj->id == 0)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "%s", noneMessage);
        return nullptr;
    }
    // A non-null pointer is the mark of a mapped buffer. Passing a null mappedMessage turns this
    // test off, which crStateMapBufferARB uses.
    if (mappedMessage && obj->pointer)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "%s", mappedMessage);
        return nullptr;
    }
    return obj;
}

/** Buffer-object calls run the flush callback before their Begin/End test. */
CRContext *bufferObjectCallContext(const char *beginEndMessage,
                                   crstate::CallSite where = crstate::CallSite::here())
{
    // The where parameter is a default argument, so it is evaluated in the calling function and
    // not here. A null return means the call was refused, and the caller must leave without
    // touching any state.
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    if (crstate::refusedInBeginEnd(g, beginEndMessage, where))
        return nullptr;
    return g;
}

bool badSubDataRange(const CRBufferObject *obj, GLintptrARB offset, GLsizeiptrARB size)
{
    // The signs are tested first, so the casts see only non-negative values and the 64-bit sum
    // cannot wrap. For a buffer of 100 bytes, offset 60 with size 40 ends at 100 and passes, size
    // 41 is refused, and size 0 at offset 100 passes.
    return size < 0 || offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > obj->size;
}

// --- Difference emission -------------------------------------------------------------------

/** Whether the receiver takes buffer objects; asked once per process. */
bool receiverHasBufferObjects()
{
    // The value is -1 until the question has been asked, then 0 or 1. Relaxed order is enough
    // because no other data is published through it; two threads that race here merely both ask
    // and store an answer.
    static std::atomic<int> s_iSupport{ -1 };
    int iSupport = s_iSupport.load(std::memory_order_relaxed);
    if (iSupport < 0)
    {
        const SPUDispatchTable &diff = crstate::g_diffDispatch;
        // A dispatch table without GetString counts as no support, and that answer is kept as
        // well. The difference dispatch must therefore be filled in before the first Diff or
        // Switch of the process.
        const char *pszExt = diff.GetString ? reinterpret_cast<const char *>(diff.GetString(GL_EXTENSIONS)) : nullptr;
        iSupport = pszExt
                && (strstr(pszExt, "GL_ARB_vertex_buffer_object") || strstr(pszExt, "GL_ARB_pixel_buffer_object"));
        s_iSupport.store(iSupport, std::memory_order_relaxed);
    }
    return iSupport != 0;
}

// Table-walk callback that recreates one object on the receiver. It uses the array-buffer target
// as a scratch binding, so the caller has to restore the real bindings when the walk is over.
void resendTabledBuffer(unsigned int, void *data, void *user)
{
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    auto *pBufferObj = static_cast<CRBufferObject *>(data);
    auto *to = static_cast<CRContext *>(user);
    // A zero hwid on a named object means the receiver has no name for it yet. It has to be
    // generated before the upload below and before any array that refers to this object is sent.
    if (pBufferObj->id && !pBufferObj->hwid)
    {
        diff.GenBuffersARB(1, &pBufferObj->hwid);
        CRSTATE_ASSERT(pBufferObj->hwid);
    }
    if (pBufferObj->data)
    {
        diff.BindBufferARB(GL_ARRAY_BUFFER_ARB, pBufferObj->hwid);
        diff.BufferDataARB(GL_ARRAY_BUFFER_ARB, pBufferObj->size, pBufferObj->data, pBufferObj->usage);
        // If the context does not retain buffer data, the copy existed only to survive until this
        // upload. It is freed once sent, and the null pointer keeps later code from reading or
        // sending it.
        if (!to->bufferobject.retainBufferData)
        {
            crFree(pBufferObj->data);
            pBufferObj->data = nullptr;
        }
    }
}

/** Sends a client array of to whose data lies in a buffer (or is locked) again. */
void resendBufferArray(const CRContext *to, const CRClientArray &a, void (*send)(const CRClientArray &))
{
    // GL pointer calls record the buffer bound to GL_ARRAY_BUFFER at that moment, so the bind must
    // come directly before send. A locked array outside any named buffer binds hwid 0, and its
    // pointer is then taken as a client address.
    if (a.buffer->id || to->client.array.locked)
    {
        crstate::g_diffDispatch.BindBufferARB(GL_ARRAY_BUFFER_ARB, a.buffer->hwid);
        send(a);
    }
}

/** Every object of the table and every buffer-backed array of to, then to's bindings. */
void resyncBufferObjects(CRContext *to)
{
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    // The objects go first: the array steps below use the hwids that this walk may have generated.
    crHashtableWalk(to->shared->buffersTable, resendTabledBuffer, to);
    to->shared->bVBOResyncNeeded = GL_FALSE;

    const CRVertexArrays &arrays = to->client.array;
    resendBufferArray(to, arrays.v, [](const CRClientArray &a) {
        crstate::g_diffDispatch.VertexPointer(a.size, a.type, a.stride, a.pointer);
    });
    resendBufferArray(to, arrays.c, [](const CRClientArray &a) {
        crstate::g_diffDispatch.ColorPointer(a.size, a.type, a.stride, a.pointer);
    });
    resendBufferArray(to, arrays.f, [](const CRClientArray &a) {
        crstate::g_diffDispatch.FogCoordPointerEXT(a.type, a.stride, a.pointer);
    });
    resendBufferArray(to, arrays.s, [](const CRClientArray &a) {
        crstate::g_diffDispatch.SecondaryColorPointerEXT(a.size, a.type, a.stride, a.pointer);
    });
    resendBufferArray(to, arrays.e, [](const CRClientArray &a) {
        crstate::g_diffDispatch.EdgeFlagPointer(a.stride, a.pointer);
    });
    resendBufferArray(to, arrays.i, [](const CRClientArray &a) {
        crstate::g_diffDispatch.IndexPointer(a.type, a.stride, a.pointer);
    });
    resendBufferArray(to, arrays.n, [](const CRClientArray &a) {
        crstate::g_diffDispatch.NormalPointer(a.type, a.stride, a.pointer);
    });
    for (int k = 0; k < CR_MAX_TEXTURE_UNITS; k++)
    {
        if ((arrays.t[k].buffer->id || arrays.locked) && diff.ActiveTextureARB)
            diff.ActiveTextureARB(GL_TEXTURE0_ARB + k);
        resendBufferArray(to, arrays.t[k], [](const CRClientArray &a) {
            crstate::g_diffDispatch.TexCoordPointer(a.size, a.type, a.stride, a.pointer);
        });
    }
    if (diff.ActiveTextureARB)
        diff.ActiveTextureARB(GL_TEXTURE0_ARB + to->client.curClientTextureUnit);
    for (GLuint k = 0; k < CR_MAX_VERTEX_ATTRIBS; k++)
    {
        const CRClientArray &a = arrays.a[k];
        if (a.buffer->id || arrays.locked)
        {
            diff.BindBufferARB(GL_ARRAY_BUFFER_ARB, a.buffer->hwid);
            diff.VertexAttribPointerARB(k, a.size, a.type, a.normalized, a.stride, a.pointer);
        }
    }

    // The walk and the array steps leave the array-buffer target on whichever object came last.
    // The context's own four bindings are therefore sent at the very end; moving this loop up
    // would leave the receiver with a wrong binding.
    for (const BufferTarget &t : kBufferTargets)
        diff.BindBufferARB(t.target, (to->bufferobject.*t.binding)->hwid);
}

// Shared body of Diff and Switch, split at compile time. Diff brings from up to date as it sends,
// so from keeps describing what the receiver has; Switch leaves from alone and instead marks the
// item for the other contexts.
template <bool kSwitch>
void diffBufferObjects(CRBufferObjectBits *bb, const CRBitVector &bitID, CRContext *from, CRContext *to)
{
    if (!receiverHasBufferObjects())
        return;
    // A pending resync sends every object, buffer-backed array and binding of to, so comparing
    // item by item would add nothing and is skipped.
    if (kSwitch && to->shared->bVBOResyncNeeded)
    {
        resyncBufferObjects(to);
        return;
    }
    const SPUDispatchTable &diff = crstate::g_diffDispatch;
    for (const BufferTarget &t : kBufferTargets)
    {
        CRBufferObject *const toObj = to->bufferobject.*t.binding;
        CRBitVector &bindingBits = bb->*t.bits;
        if (crBitTest(bindingBits, bitID))
        {
            if (!sameBufferBinding(toObj, from->bufferobject.*t.binding))
            {
                // The receiver knows the object by hwid, not by the client name, and the two can
                // differ once a hwid has been generated.
                diff.BindBufferARB(t.target, toObj->hwid);
                // On a switch the receiver's binding has just changed, so the bits of all contexts
                // are filled and the bit of this one is cleared after it. The order matters:
                // clearing first would leave this context marked again.
                if (kSwitch)
                    crBitFill(bindingBits);
                else
                    rebindBuffer(from->bufferobject, t.binding, toObj);
                crBitClear(bindingBits, bitID);
            }
            else if (kSwitch)
                crBitClear(bindingBits, bitID);
        }
        // Contents are checked even if the binding did not change, since data may have been
        // written to an object that stayed bound. An object bound to two targets is sent once: the
        // first visit clears its bit.
        if (crBitTest(toObj->dirty, bitID))
        {
            // A dirty range that covers the whole object goes out as BufferData, which also
            // carries size and usage; anything less patches the existing store. With size 4096,
            // start 0 and length 4096 take the full path, while start 256 takes the partial one.
            if (toObj->dirtyStart != 0 || static_cast<int64_t>(toObj->size) != toObj->dirtyLength)
                diff.BufferSubDataARB(t.target, static_cast<GLintptrARB>(toObj->dirtyStart),
                                      static_cast<GLsizeiptrARB>(toObj->dirtyLength),
                                      static_cast<const char *>(toObj->data) + toObj->dirtyStart);
            else
                diff.BufferDataARB(t.target, toObj->size, toObj->data, toObj->usage);
            if (kSwitch)
                crBitFill(toObj->dirty);
            crBitClear(toObj->dirty, bitID);
        }
    }
}

} // namespace

// Object 0 is left uncounted because its context frees it directly, whatever its count. Hold and
// release must make the same distinction, or the counts of named objects would drift.
void crstate::holdBuffer(CRBufferObject *obj)
{
    if (obj->id)
        obj->refCount++;
}

void crstate::releaseBuffer(CRBufferObject *obj)
{
    if (obj->id)
        dropBufferReference(obj);
}

void crstate::setArrayBuffer(CRContext *g, CRClientArray &array, CRBufferObject *obj)
{
    // An array without a named buffer must refer to the object 0 of its own context, because
    // another context's may be freed earlier.
    if (obj->id == 0)
        obj = g->bufferobject.nullBuffer;
    // Held before the old buffer is released, so setting the same buffer again cannot free it in
    // between. The null test below covers an array that has never been given a buffer.
    holdBuffer(obj);
    if (array.buffer)
        releaseBuffer(array.buffer);
    array.buffer = obj;
}

void crstate::deleteTabledBuffer(void *obj)
{
    auto *pObj = static_cast<CRBufferObject *>(obj);
    // Clearing the owner first records that the object has left its table; dropBufferReference
    // asserts this if the table's reference turns out to be the last. It also tells
    // crStateBindBufferARB that a still bound object no longer stands for its name.
    pObj->owner = nullptr;
    dropBufferReference(pObj);
}

extern "C" void crStateBufferObjectInit(CRContext *ctx)
{
    CRBufferObjectState &b = ctx->bufferobject;
    // Object 0 gets one reference from the context and four from the bindings, 5 in total. Even
    // with named buffers on all four targets its count stays at 1, so rebindBuffer never frees it.
    b.nullBuffer = newBufferObject(0, nullptr);
    b.arrayBuffer = b.elementsBuffer = b.packBuffer = b.unpackBuffer = b.nullBuffer;
    b.nullBuffer->refCount += 4;
    b.retainBufferData = GL_TRUE;

    CRBufferObjectBits &bb = crstate::g_stateBits->bufferobject;
    crBitOrIn(bb.dirty, ctx->bitID);
    for (const BufferTarget &t : kBufferTargets)
        crBitOrIn(bb.*t.bits, ctx->bitID);
    ctx->shared->bVBOResyncNeeded = GL_FALSE;
}

// Client arrays that point to object 0 must have been released before this runs, because
// releaseBuffer reads the id of the object and object 0 is freed here.
extern "C" void crStateBufferObjectDestroy(CRContext *ctx)
{
    // The bindings give their references back, so objects deleted elsewhere can go.
    CRBufferObjectState &b = ctx->bufferobject;
    for (const BufferTarget &t : kBufferTargets)
    {
        CRBufferObject *const obj = b.*t.binding;
        b.*t.binding = nullptr;
        // Object 0 is skipped: it is freed below in one step, regardless of the references the
        // bindings had on it.
        if (obj != b.nullBuffer)
            dropBufferReference(obj);
    }
    freeBufferObject(b.nullBuffer);
    b.nullBuffer = nullptr;
}

// Any non-zero name is accepted: one that the table does not hold gets a fresh object here, so
// this and not crStateGenBuffersARB is where objects come into being.
extern "C" void crStateBindBufferARB(GLenum target, GLuint buffer)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glBindBufferARB called in begin/end"))
        return;
    crstate::flush(g);
    const BufferTarget *t = findBufferTarget(target);
    if (!t)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glBindBufferARB(target)");
        return;
    }

    CRBufferObject *obj = g->bufferobject.*t->binding;
    // Binding the bound object again needs no table lookup: it is the table's entry for the name.
    if (!buffer || obj->id != buffer || obj->owner != g->shared)
    {
        obj = g->bufferobject.nullBuffer;
        if (buffer)
        {
            obj = static_cast<CRBufferObject *>(crHashtableSearch(g->shared->buffersTable, buffer));
            if (!obj)
            {
                // The new object's initial reference belongs to the table. The rebind below adds
                // the binding's, which makes 2.
                obj = newBufferObject(buffer, g->shared);
                crHashtableAdd(g->shared->buffersTable, buffer, obj);
            }
        }
        rebindBuffer(g->bufferobject, t->binding, obj);
    }
    markBufferObjects(g, &(crstate::g_stateBits->bufferobject.*t->bits));
    if (target == GL_PIXEL_PACK_BUFFER_ARB)
        obj->boundAsPackBuffer = GL_TRUE;
}

extern "C" void crStateGenBuffersARB(GLsizei n, GLuint *buffers)
{
    CRContext *g = bufferObjectCallContext("glGenBuffersARB called in Begin/End");
    if (!g)
        return;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGenBuffersARB(n < 0)");
        return;
    }
    if (n == 0)
        return; // the key pool takes no empty run
    // Reserves a run of consecutive names without creating objects. If the run starts at 7 and n
    // is 3, the caller receives 7, 8 and 9; a first name of 0 signals that no run was found.
    GLuint const first = crHashtableAllocKeys(g->shared->buffersTable, static_cast<unsigned int>(n));
    if (!first)
    {
        CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glGenBuffersARB");
        return;
    }
    for (GLsizei i = 0; i < n; i++)
        buffers[i] = first + static_cast<GLuint>(i);
}

extern "C" void crStateDeleteBuffersARB(GLsizei n, const GLuint *buffers)
{
    CRContext *g = bufferObjectCallContext("glDeleteBuffersARB called in Begin/End");
    if (!g)
        return;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glDeleteBuffersARB(n < 0)");
        return;
    }
    CRBufferObjectState &b = g->bufferobject;
    for (GLsizei i = 0; i < n; i++)
    {
        // Name 0 and names without an object are passed over silently, so a name listed twice does
        // no harm the second time.
        if (!buffers[i])
            continue;
        auto *obj = static_cast<CRBufferObject *>(crHashtableSearch(g->shared->buffersTable, buffers[i]));
        if (!obj)
            continue;
        // Only the current context's bindings fall back to object 0. An object bound here to two
        // targets has a count of 3, drops to 1 in this loop, and is freed when the table entry
        // goes, unless another context or a client array holds it.
        for (const BufferTarget &t : kBufferTargets)
            if (b.*t.binding == obj)
            {
                rebindBuffer(b, t.binding, b.nullBuffer);
                markBufferObjects(g, &(crstate::g_stateBits->bufferobject.*t.bits));
            }
        crHashtableDelete(g->shared->buffersTable, buffers[i], crstate::deleteTabledBuffer);
    }
}

extern "C" GLboolean crStateIsBufferARB(GLuint buffer)
{
    CRContext *g = bufferObjectCallContext("glIsBufferARB called in begin/end");
    if (!g)
        return GL_FALSE;
    return buffer && crHashtableSearch(g->shared->buffersTable, buffer) ? GL_TRUE : GL_FALSE;
}

extern "C" void crStateBufferDataARB(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage)
{
    CRContext *g = bufferObjectCallContext("glBufferDataARB called in begin/end");
    if (!g)
        return;
    // Size, usage, target, binding and mapping are checked before anything is written, so a
    // refused call leaves the old contents and size in place.
    if (size < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glBufferDataARB(size < 0)");
        return;
    }
    switch (usage)
    {
        case GL_STREAM_DRAW_ARB:
        case GL_STREAM_READ_ARB:
        case GL_STREAM_COPY_ARB:
        case GL_STATIC_DRAW_ARB:
        case GL_STATIC_READ_ARB:
        case GL_STATIC_COPY_ARB:
        case GL_DYNAMIC_DRAW_ARB:
        case GL_DYNAMIC_READ_ARB:
        case GL_DYNAMIC_COPY_ARB:
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "glBufferDataARB(usage)");
            return;
    }
    // A mapped buffer has to be refused because the mapped pointer leads into the retained copy,
    // which is freed below.
    CRBufferObject *obj = boundForDataCall(g, target, "glBufferDataARB(target)", "glBufferDataARB",
                                           "glBufferDataARB(buffer is mapped)");
    if (!obj)
        return;

    obj->usage = usage;
    obj->size = static_cast<GLuint>(size);
    if (g->bufferobject.retainBufferData)
    {
        crFree(obj->data);
        // Without data the copy is zeroed: what a difference sends is never stale memory.
        obj->data = data ? crAlloc(obj->size) : crCalloc(obj->size);
        if (data)
            crMemcpy(obj->data, data, obj->size);
    }
    markBufferObjects(g, &obj->dirty);
    // The dirty range covers the whole new store, which makes the next difference resend size and
    // usage together with the data.
    obj->dirtyStart = 0;
    obj->dirtyLength = obj->size;
}

extern "C" void crStateBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data)
{
    CRContext *g = bufferObjectCallContext("glBufferSubDataARB called in begin/end");
    if (!g)
        return;
    CRBufferObject *obj = boundForDataCall(g, target, "glBufferSubDataARB(target)", "glBufferSubDataARB",
                                           "glBufferSubDataARB(buffer is mapped)");
    if (!obj)
        return;
    if (badSubDataRange(obj, offset, size))
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glBufferSubDataARB(bad offset and/or size)");
        return;
    }
    // The range was checked against obj->size, which is also the length of the retained copy, so
    // the write stays inside it. Without a copy only the dirty state is recorded.
    if (g->bufferobject.retainBufferData && obj->data)
        crMemcpy(static_cast<char *>(obj->data) + offset, data, static_cast<unsigned int>(size));
    markBufferObjects(g, &obj->dirty);
    if (obj->dirtyStart + obj->dirtyLength < offset + size)
        obj->dirtyLength = offset + size;
    if (offset < obj->dirtyStart)
        obj->dirtyStart = offset;
}

extern "C" void crStateGetBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, GLvoid *data)
{
    CRContext *g = bufferObjectCallContext("glGetBufferSubDataARB called in begin/end");
    if (!g)
        return;
    CRBufferObject *obj = boundForDataCall(g, target, "glGetBufferSubDataARB(target)", "glGetBufferSubDataARB",
                                           "glGetBufferSubDataARB(buffer is mapped)");
    if (!obj)
        return;
    if (badSubDataRange(obj, offset, size))
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glGetBufferSubDataARB(bad offset and/or size)");
        return;
    }
    if (g->bufferobject.retainBufferData && obj->data)
        crMemcpy(data, static_cast<const char *>(obj->data) + offset, static_cast<unsigned int>(size));
}

extern "C" void *crStateMapBufferARB(GLenum target, GLenum access)
{
    CRContext *g = bufferObjectCallContext("glMapBufferARB called in begin/end");
    if (!g)
        return nullptr;
    CRBufferObject *obj = boundForDataCall(g, target, "glMapBufferARB(target)", "glMapBufferARB", nullptr);
    if (!obj)
        return nullptr;
    if (access != GL_READ_ONLY_ARB && access != GL_WRITE_ONLY_ARB && access != GL_READ_WRITE_ARB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glMapBufferARB(access)");
        return nullptr;
    }
    obj->access = access;
    // The application is given the retained copy itself, not a duplicate, so its writes land in
    // obj->data at once. That pointer stays valid only as long as the copy is neither freed nor
    // replaced.
    if (g->bufferobject.retainBufferData && obj->data)
        obj->pointer = obj->data;
    return obj->pointer;
}

extern "C" GLboolean crStateUnmapBufferARB(GLenum target)
{
    CRContext *g = bufferObjectCallContext("glUnmapBufferARB called in begin/end");
    if (!g)
        return GL_FALSE;
    const BufferTarget *t = findBufferTarget(target);
    if (!t)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glUnmapBufferARB(target)");
        return GL_FALSE;
    }
    CRBufferObject *obj = g->bufferobject.*t->binding;
    if (obj->id == 0 || !obj->pointer)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glUnmapBufferARB");
        return GL_FALSE;
    }
    obj->pointer = nullptr;
    // Writes through the mapped pointer are not observed, so after a mapping that allowed writing
    // the whole buffer counts as changed. A read-only mapping leaves the dirty range as it was.
    if (obj->access != GL_READ_ONLY_ARB)
    {
        markBufferObjects(g, &obj->dirty);
        obj->dirtyStart = 0;
        obj->dirtyLength = obj->size;
    }
    return GL_TRUE;
}

extern "C" void crStateGetBufferParameterivARB(GLenum target, GLenum pname, GLint *params)
{
    CRContext *g = bufferObjectCallContext("glGetBufferParameterivARB called in begin/end");
    if (!g)
        return;
    const BufferTarget *t = findBufferTarget(target);
    if (!t)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetBufferParameterivARB(target)");
        return;
    }
    const CRBufferObject *obj = g->bufferobject.*t->binding;
    switch (pname)
    {
        case GL_BUFFER_SIZE_ARB: *params = static_cast<GLint>(obj->size); break;
        case GL_BUFFER_USAGE_ARB: *params = static_cast<GLint>(obj->usage); break;
        case GL_BUFFER_ACCESS_ARB: *params = static_cast<GLint>(obj->access); break;
        case GL_BUFFER_MAPPED_ARB: *params = obj->pointer ? 1 : 0; break;
        default: CRSTATE_ERROR(GL_INVALID_ENUM, "glGetBufferParameterivARB(pname)");
    }
}

extern "C" void crStateGetBufferPointervARB(GLenum target, GLenum pname, GLvoid **params)
{
    CRContext *g = bufferObjectCallContext("glGetBufferPointervARB called in begin/end");
    if (!g)
        return;
    const BufferTarget *t = findBufferTarget(target);
    if (!t)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetBufferPointervARB(target)");
        return;
    }
    if (pname != GL_BUFFER_MAP_POINTER_ARB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetBufferPointervARB(pname)");
        return;
    }
    *params = (g->bufferobject.*t->binding)->pointer;
}

extern "C" GLboolean crStateIsBufferBound(GLenum target)
{
    const BufferTarget *t = findBufferTarget(target);
    return t && (crstate::currentContext()->bufferobject.*t->binding)->id ? GL_TRUE : GL_FALSE;
}

// Reads the state passed in, which need not belong to the current context. The result is null only
// for an unknown target; with nothing bound it is object 0. No reference is added, so the pointer
// lasts only as long as something else holds the object.
extern "C" CRBufferObject *crStateGetBoundBufferObject(GLenum target, CRBufferObjectState *b)
{
    const BufferTarget *t = findBufferTarget(target);
    return t ? b->*t->binding : nullptr;
}

extern "C" GLuint crStateGetBufferHWID(GLuint id)
{
    auto *obj = static_cast<CRBufferObject *>(crHashtableSearch(crstate::currentContext()->shared->buffersTable, id));
    return obj ? obj->hwid : 0;
}

// Walks the whole table, since it is keyed by client name and not by hwid; the cost grows with the
// number of buffers. If object 5 has hwid 12, then 12 gives 5, while a hwid that no object has
// comes back unchanged.
extern "C" GLuint crStateBufferHWIDtoID(GLuint hwid)
{
    struct Lookup
    {
        GLuint hwid;
        GLuint id;
        bool found;
    } lookup = { hwid, 0, false };
    // The lambda captures nothing so that it converts to the plain function pointer the walk
    // takes; its input and result travel through the user pointer.
    crHashtableWalk(crstate::currentContext()->shared->buffersTable,
                    [](unsigned int, void *data, void *user) {
                        auto *l = static_cast<Lookup *>(user);
                        auto *obj = static_cast<CRBufferObject *>(data);
                        if (obj->hwid == l->hwid)
                        {
                            l->id = obj->id;
                            l->found = true;
                        }
                    },
                    &lookup);
    return lookup.found ? lookup.id : hwid;
}

extern "C" void crStateBufferObjectDiff(CRBufferObjectBits *bb, const CRBitVector &bitID, CRContext *fromCtx,
                                        CRContext *toCtx)
{
    diffBufferObjects<false>(bb, bitID, fromCtx, toCtx);
}

extern "C" void crStateBufferObjectSwitch(CRBufferObjectBits *bb, const CRBitVector &bitID, CRContext *fromCtx,
                                          CRContext *toCtx)
{
    diffBufferObjects<true>(bb, bitID, fromCtx, toCtx);
}
