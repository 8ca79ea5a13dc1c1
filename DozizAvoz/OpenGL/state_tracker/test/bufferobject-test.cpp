// Buffer objects: bindings and their references, data calls, mapping, and the group's Diff
// and Switch against a recording table.
#include "state-fixture.h"

#include <functional>

using crtest::StateTest;
using Calls = std::vector<std::string>;

namespace {

// Reading the error also clears it, so each check sees only what was raised since the previous
// one.
GLenum lastError()
{
    return crStateGetError();
}

// Follows one object through creation by binding, the name lookups in both directions and a second
// binding, with the reference counts at each step.
TEST_F(StateTest, BindingCreatesObjectsAndCountsReferences)
{
    CRBufferObjectState &b = ctx->bufferobject;
    // One base reference plus one for each of the four binding points: array, element array, pixel
    // pack and pixel unpack. Client arrays that point to the null buffer are not part of this
    // count.
    EXPECT_EQ(b.nullBuffer->refCount, 5);
    EXPECT_TRUE(b.retainBufferData);

    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 7); // never generated
    CRBufferObject *obj = b.arrayBuffer;
    EXPECT_EQ(obj->id, 7u);
    EXPECT_EQ(obj->hwid, 7u);
    // One reference is the object table's, the other the array binding's.
    EXPECT_EQ(obj->refCount, 2);
    EXPECT_EQ(obj->usage, static_cast<GLenum>(GL_STATIC_DRAW_ARB));
    EXPECT_EQ(obj->access, static_cast<GLenum>(GL_READ_WRITE_ARB));
    // The array binding gave up its reference to the null buffer when it took object 7: 5 - 1 = 4.
    EXPECT_EQ(b.nullBuffer->refCount, 4);
    EXPECT_TRUE(crStateIsBufferBound(GL_ARRAY_BUFFER_ARB));
    EXPECT_FALSE(crStateIsBufferBound(GL_ELEMENT_ARRAY_BUFFER_ARB));
    EXPECT_FALSE(crStateIsBufferBound(GL_TEXTURE_2D));
    EXPECT_EQ(crStateGetBoundBufferObject(GL_ARRAY_BUFFER_ARB, &b), obj);
    EXPECT_EQ(crStateGetBoundBufferObject(GL_TEXTURE_2D, &b), nullptr);
    EXPECT_EQ(crStateGetBufferHWID(7), 7u);
    // An unknown name gives 0 here, whereas the reverse lookup below hands an unknown hardware
    // name back unchanged.
    EXPECT_EQ(crStateGetBufferHWID(8), 0u);
    // Makes the two names differ, so that the reverse lookup has to find the object and cannot
    // pass by returning its argument.
    obj->hwid = 70;
    EXPECT_EQ(crStateBufferHWIDtoID(70), 7u);
    EXPECT_EQ(crStateBufferHWIDtoID(71), 71u);

    crStateBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 7);
    EXPECT_TRUE(obj->boundAsPackBuffer);
    // Each binding point counts for itself, even for the same object: table, array and pack make
    // 3.
    EXPECT_EQ(obj->refCount, 3);

    crStateBindBufferARB(0x1234, 7);
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_ENUM));
}

// Generating only reserves names. The object comes into being with the first binding, so IsBuffer
// is false before it and true after it.
TEST_F(StateTest, GeneratedNamesAreObjectsOnlyOnceBound)
{
    GLuint names[3] = {};
    crStateGenBuffersARB(3, names);
    // The three names are reserved as one consecutive block.
    EXPECT_EQ(names[1], names[0] + 1);
    EXPECT_EQ(names[2], names[0] + 2);
    EXPECT_FALSE(crStateIsBufferARB(names[1]));
    crStateBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, names[1]);
    EXPECT_TRUE(crStateIsBufferARB(names[1]));
    EXPECT_FALSE(crStateIsBufferARB(0));

    crStateGenBuffersARB(0, names); // nothing to reserve
    crStateGenBuffersARB(-1, names);
    // Must be read before the delete call, as otherwise the error of the first call would hide
    // whether the second raised one too.
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_VALUE));
    crStateDeleteBuffersARB(-1, names);
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_VALUE));
}

// The current context loses all its bindings to a deleted object, and the null buffer gets back a
// reference for each of them.
TEST_F(StateTest, DeletingABoundObjectRevertsEveryBindingOfTheContext)
{
    CRBufferObjectState &b = ctx->bufferobject;
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 4);
    crStateBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 4);
    // Two of the four binding points left the null buffer: 5 - 2 = 3.
    EXPECT_EQ(b.nullBuffer->refCount, 3);
    // Removes the marks that the binding itself left for the other contexts, so the check below
    // can succeed only if the deletion marks them again.
    crBitClear(bits().bufferobject.elementsBinding, ctx->negBitID);

    // Name 0 and a name without an object are passed over without an error, and 4 between them is
    // still deleted.
    GLuint const names[] = { 0, 4, 99 };
    crStateDeleteBuffersARB(3, names);
    EXPECT_EQ(b.arrayBuffer, b.nullBuffer);
    EXPECT_EQ(b.elementsBuffer, b.nullBuffer);
    EXPECT_EQ(b.nullBuffer->refCount, 5);
    EXPECT_FALSE(crStateIsBufferARB(4));
    // The bits equal the complement of this context's own bit: all others must be told of the
    // change, this one need not be.
    EXPECT_EQ(memcmp(&bits().bufferobject.elementsBinding, &ctx->negBitID, sizeof(CRBitVector)), 0);
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Deletion takes the name out of the shared table but reverts only the bindings of the calling
// context. The count of object 5 runs from 3 (table, binding, array) to 2 after the delete, 1
// after the unbind and 0 after the last pointer call.
TEST_F(StateTest, AnObjectDeletedWhileInUseElsewhereLivesUntilItsLastReference)
{
    CRContext *other = newContext(CR_RGB_BIT, ctx); // same table
    crStateMakeCurrent(other);
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 5);
    crStateVertexPointer(3, GL_FLOAT, 0, nullptr); // the array records object 5 too
    // Kept as a raw pointer because the name no longer leads to the object after the deletion. It
    // must not be read after the last reference is gone.
    CRBufferObject *obj = other->bufferobject.arrayBuffer;

    crStateMakeCurrent(ctx);
    GLuint const five = 5;
    crStateDeleteBuffersARB(1, &five);
    EXPECT_FALSE(crStateIsBufferARB(5));

    crStateMakeCurrent(other);
    EXPECT_EQ(other->bufferobject.arrayBuffer, obj); // still bound and usable
    EXPECT_EQ(obj->id, 5u);
    // Four bytes are the three letters and the terminating zero.
    crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 4, "abc", GL_STATIC_DRAW_ARB);
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_NO_ERROR));
    // Unbinding does not touch the array, which recorded its buffer when the pointer was set.
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    EXPECT_EQ(obj->refCount, 1); // the array's reference
    crStateVertexPointer(3, GL_FLOAT, 0, nullptr); // now in no buffer: the object goes
    EXPECT_EQ(other->client.array.v.buffer, other->bufferobject.nullBuffer);
}

// All rows run against one 12-byte object, and each must leave its size and bytes alone whichever
// check refuses the call.
TEST_F(StateTest, DataCallsCheckTheBindingAndTheRange)
{
    struct Case
    {
        const char *what;
        std::function<void()> call;
        GLenum error;
    };
    // The negative size comes with a bad usage as well, and GL_INVALID_VALUE shows that the size
    // is tested first. A range is refused when offset plus size passes the end: 8 + 8 = 16 is more
    // than 12.
    const Case cases[] = {
        { "no object bound", [] { crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 4, nullptr, GL_STATIC_DRAW_ARB); },
          GL_INVALID_OPERATION },
        { "negative size", [] { crStateBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, -1, nullptr, 0x88E3); },
          GL_INVALID_VALUE },
        { "usage 0x88E3", [] { crStateBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 4, nullptr, 0x88E3); },
          GL_INVALID_ENUM },
        { "usage before target", [] { crStateBufferDataARB(0x1234, 4, nullptr, 0x88E3); }, GL_INVALID_ENUM },
        { "sub data past the end", [] { crStateBufferSubDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 8, 8, "01234567"); },
          GL_INVALID_OPERATION },
        { "sub data at a negative offset", [] { crStateBufferSubDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, -1, 1, "0"); },
          GL_INVALID_OPERATION },
        { "get sub data past the end", [] {
              // Nine bytes from offset 4 end at 13, one past the object. The local array holds
              // only eight, so the call has to be refused before anything is copied.
              char buf[8];
              crStateGetBufferSubDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 4, 9, buf);
          }, GL_INVALID_OPERATION },
        { "map access", [] { crStateMapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GL_STATIC_DRAW_ARB); }, GL_INVALID_ENUM },
        { "unmap an unmapped object", [] { crStateUnmapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB); },
          GL_INVALID_OPERATION },
        { "parameter name", [] {
              GLint v;
              crStateGetBufferParameterivARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0x1234, &v);
          }, GL_INVALID_ENUM },
        { "in begin/end", [] {
              crStateBegin(GL_LINES);
              crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 3);
              // Leaves begin/end again, so that the error check and the rows that might follow run
              // outside it.
              crStateEnd();
          }, GL_INVALID_OPERATION },
    };
    // Only the element binding gets an object. The array binding stays on object 0, which the
    // first row relies on.
    crStateBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 3);
    crStateBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 12, "abcdefghijkl", GL_DYNAMIC_DRAW_ARB);
    CRBufferObject *obj = ctx->bufferobject.elementsBuffer;
    for (const Case &c : cases)
    {
        c.call();
        EXPECT_EQ(lastError(), c.error) << c.what;
        EXPECT_EQ(obj->size, 12u) << c.what;
        EXPECT_EQ(memcmp(obj->data, "abcdefghijkl", 12), 0) << c.what;
    }
    // The bind inside begin/end was refused, so object 3 did not reach the array binding.
    EXPECT_EQ(ctx->bufferobject.arrayBuffer->id, 0u);

    // With this variable set, errors are also written to stderr, where the text can be captured;
    // the table above could check the codes only.
    setenv("CR_DEBUG", "1", 1);
    std::string const text = crtest::captureStderr([] {
        crStateBufferSubDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 8, 8, "01234567");
    });
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("CR_DEBUG");
    EXPECT_NE(text.find("GL_INVALID_OPERATION: glBufferSubDataARB(bad offset and/or size)\n"), std::string::npos);
}

// Mapping gives out the retained memory itself, not a copy. Whether unmapping marks the object for
// the other contexts depends on the access asked for.
TEST_F(StateTest, MappingHandsOutTheRetainedCopy)
{
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 2);
    crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 8, "01234567", GL_STREAM_DRAW_ARB);
    CRBufferObject *obj = ctx->bufferobject.arrayBuffer;

    // Clears the marks of all other contexts, so that any mark found after the unmapping comes
    // from the unmapping.
    crBitClear(obj->dirty, ctx->negBitID);
    auto *p = static_cast<char *>(crStateMapBufferARB(GL_ARRAY_BUFFER_ARB, GL_READ_ONLY_ARB));
    ASSERT_EQ(p, obj->data);
    EXPECT_TRUE(crStateUnmapBufferARB(GL_ARRAY_BUFFER_ARB));
    EXPECT_FALSE(crBitTest(obj->dirty, ctx->negBitID)); // read-only: nothing to send

    p = static_cast<char *>(crStateMapBufferARB(GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB));
    GLint mapped = 0;
    crStateGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_MAPPED_ARB, &mapped);
    EXPECT_EQ(mapped, 1);
    GLvoid *pointer = nullptr;
    crStateGetBufferPointervARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_MAP_POINTER_ARB, &pointer);
    EXPECT_EQ(pointer, p);
    crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 8, nullptr, GL_STREAM_DRAW_ARB);
    // Replacing the data would pull the memory from under the mapped pointer, so it is refused
    // until the object is unmapped.
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_OPERATION)); // mapped
    // Bytes 2 and 3 change, giving 01xy4567; four bytes from offset 1 are then 1xy4.
    memcpy(p + 2, "xy", 2);
    EXPECT_TRUE(crStateUnmapBufferARB(GL_ARRAY_BUFFER_ARB));
    EXPECT_EQ(memcmp(&obj->dirty, &ctx->negBitID, sizeof(CRBitVector)), 0);
    // The whole object counts as changed, 0 to 8, although two bytes were written: writes through
    // a pointer leave no record of their range.
    EXPECT_EQ(obj->dirtyStart, 0);
    EXPECT_EQ(obj->dirtyLength, 8);
    char out[4] = {};
    crStateGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 1, 4, out);
    EXPECT_EQ(std::string(out, 4), "1xy4");

    GLint v = 0;
    crStateGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &v);
    EXPECT_EQ(v, 8);
    crStateGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_USAGE_ARB, &v);
    EXPECT_EQ(v, GL_STREAM_DRAW_ARB);
    // The access of the last mapping is still reported after the unmapping.
    crStateGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_ACCESS_ARB, &v);
    EXPECT_EQ(v, GL_WRITE_ONLY_ARB);
}

TEST_F(StateTest, DataWithoutContentsIsRetainedAsZeros)
{
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 2);
    // Fills a larger block with non-zero bytes first, so that reused memory that was not cleared
    // would show up in the second, smaller store.
    crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 16, "0123456789abcdef", GL_STREAM_DRAW_ARB);
    crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 8, nullptr, GL_STREAM_DRAW_ARB);
    // Starts as ones, so the zeros found below must have been written by the call.
    char out[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    crStateGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, 8, out);
    EXPECT_EQ(memcmp(out, "\0\0\0\0\0\0\0\0", 8), 0); // never what the memory held before
}

TEST_F(StateTest, WithoutRetainedDataNothingIsCopied)
{
    // Has to be off before the data call, since that is where the copy would be made.
    ctx->bufferobject.retainBufferData = GL_FALSE;
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 2);
    crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 8, "01234567", GL_STREAM_DRAW_ARB);
    EXPECT_EQ(ctx->bufferobject.arrayBuffer->data, nullptr);
    // There is no copy to hand out, so mapping gives null, yet raises no error.
    EXPECT_EQ(crStateMapBufferARB(GL_ARRAY_BUFFER_ARB, GL_READ_WRITE_ARB), nullptr);
    char out[4] = { 'k', 'e', 'e', 'p' };
    crStateGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, 4, out);
    // Reading back without a copy leaves the caller's memory as it was, and this too raises no
    // error.
    EXPECT_EQ(std::string(out, 4), "keep");
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Both contexts bind the same shared object, so Switch has no binding to send and only the data is
// at stake.
TEST_F(StateTest, BufferObjectSwitchSendsTheWholeObjectAfterSubData)
{
    CRContext *a = ctx;
    CRContext *b = newContext(CR_RGB_BIT, a);
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 3);
    crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 16, "0123456789abcdef", GL_STATIC_DRAW_ARB);
    crStateSetCurrent(b);
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 3);
    installRecorder();

    // The data call was made in a and marked the object for b. 0x8892 is the array target and
    // 0x88e4 the static draw usage.
    crStateBufferObjectSwitch(&bits().bufferobject, b->bitID, a, b);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ "BufferDataARB(0x8892, 16, data, 0x88e4)" });
    crStateBufferObjectSwitch(&bits().bufferobject, b->bitID, a, b);
    EXPECT_EQ(crtest::takeRecorded(), Calls{}); // b is in line now

    crStateSetCurrent(a);
    // Four bytes at offset 4 change and b is marked again, but Switch sends all 16 bytes and not
    // just the range.
    crStateBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 4, 4, "wxyz");
    crStateBufferObjectSwitch(&bits().bufferobject, b->bitID, a, b);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ "BufferDataARB(0x8892, 16, data, 0x88e4)" });
}

// Diff sends what differs and then makes from equal to the other context; Switch sends the
// difference but keeps from's state, marking contexts instead.
TEST_F(StateTest, BufferObjectDiffBringsFromInLineAndSwitchLeavesItAlone)
{
    CRContext *to = ctx;
    CRContext *from = newContext(CR_RGB_BIT, to);
    CRContext *other = newContext(CR_RGB_BIT, to);
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 3);
    crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 4, "abcd", GL_STATIC_DRAW_ARB);
    installRecorder();

    crStateBufferObjectDiff(&bits().bufferobject, from->bitID, from, to);
    // The binding has to go first, because the data call works on whatever is bound to the target.
    EXPECT_EQ(crtest::takeRecorded(), (Calls{ "BindBufferARB(0x8892, 3)", "BufferDataARB(0x8892, 4, data, 0x88e4)" }));
    EXPECT_EQ(from->bufferobject.arrayBuffer, to->bufferobject.arrayBuffer);
    // The table, to and now from each hold a reference.
    EXPECT_EQ(to->bufferobject.arrayBuffer->refCount, 3);
    crStateBufferObjectDiff(&bits().bufferobject, from->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{});

    // Switching to a context without the binding: from stays, every other context is marked.
    crStateBufferObjectSwitch(&bits().bufferobject, other->bitID, to, other);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ "BindBufferARB(0x8892, 0)" });
    EXPECT_EQ(to->bufferobject.arrayBuffer->id, 3u);
    // The receiver now has no buffer bound, which is not what this context holds, so it is marked;
    // the context just switched to is in line and is not.
    EXPECT_TRUE(crBitTest(bits().bufferobject.arrayBinding, to->bitID));
    EXPECT_FALSE(crBitTest(bits().bufferobject.arrayBinding, other->bitID));

    // Taking "no buffer" from another context takes from's own object 0, which lives as long
    // as from does.
    CRContext *empty = crStateCreateContext(nullptr, CR_RGB_BIT, to);
    crStateBufferObjectDiff(&bits().bufferobject, from->bitID, from, empty);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ "BindBufferARB(0x8892, 0)" });
    // The buffer is from's own and not the one of the empty context, which is a different object
    // with the same id 0.
    EXPECT_EQ(from->bufferobject.arrayBuffer, from->bufferobject.nullBuffer);
    // Destroyed here, while from is still in use, so that a borrowed null buffer would be left
    // dangling before the next check.
    crStateDestroyContext(empty);
    EXPECT_EQ(from->bufferobject.arrayBuffer->id, 0u);

    // Two contexts that bind nothing are equal: object 0 is every context's "no buffer".
    CRContext *c = newContext();
    CRContext *d = newContext();
    // The two contexts have separate null buffers, so comparing the pointers instead of the ids
    // would send needless bindings.
    crStateBufferObjectSwitch(&bits().bufferobject, d->bitID, c, d);
    crStateBufferObjectDiff(&bits().bufferobject, c->bitID, c, d);
    EXPECT_EQ(crtest::takeRecorded(), Calls{});
}

// With the resync flag set, Switch rebuilds the receiver's objects from the retained data, then
// the arrays that refer to them, and last the four bindings.
TEST_F(StateTest, BufferObjectResyncSendsEveryObjectAndArrayAgain)
{
    CRContext *to = ctx;
    CRContext *from = newContext();
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 3);
    crStateBufferDataARB(GL_ARRAY_BUFFER_ARB, 8, "01234567", GL_STATIC_DRAW_ARB);
    crStateVertexPointer(3, GL_FLOAT, 0, reinterpret_cast<const GLvoid *>(16));
    CRBufferObject *obj = to->bufferobject.arrayBuffer;
    // A hardware name of 0 makes the resync generate a new one; the recording table answers with
    // 900, which then appears in the bindings.
    obj->hwid = 0; // unknown to the receiver
    // Turned off only after the data was stored, so there is still a copy to send, and it is
    // dropped once it has been sent.
    to->bufferobject.retainBufferData = GL_FALSE;
    to->shared->bVBOResyncNeeded = GL_TRUE;
    installRecorder();

    crStateBufferObjectSwitch(&bits().bufferobject, to->bitID, from, to);
    // The object is bound again before VertexPointer, because the pointer 0x10 is an offset into
    // the bound buffer. The stride is 12 although 0 was passed, as the stored value is sent.
    EXPECT_EQ(crtest::takeRecorded(), (Calls{
        "GenBuffersARB(1)", "BindBufferARB(0x8892, 900)", "BufferDataARB(0x8892, 8, data, 0x88e4)",
        "BindBufferARB(0x8892, 900)", "VertexPointer(3, 0x1406, 12, 0x10)", "ActiveTextureARB(0x84c0)",
        "BindBufferARB(0x8892, 900)", "BindBufferARB(0x8893, 0)", "BindBufferARB(0x88eb, 0)",
        "BindBufferARB(0x88ec, 0)" }));
    // The flag is spent, so a later Switch goes back to sending differences.
    EXPECT_FALSE(to->shared->bVBOResyncNeeded);
    EXPECT_EQ(obj->data, nullptr);
}

// The receiver's extensions are looked at once and the answer is kept: offering buffer objects
// after the first Switch changes nothing for later calls, Diff included.
TEST(StateBufferObjects, AReceiverWithoutBufferObjectsGetsNothingForGood)
{
    crtest::useFreshProcesses();
    // Runs in a process of its own, since the remembered answer would otherwise carry over to or
    // from other tests.
    CR_EXPECT_FRESH({
        crStateInit();
        CRContext *a = crStateCreateContext(nullptr, CR_RGB_BIT, nullptr);
        CRContext *b = crStateCreateContext(nullptr, CR_RGB_BIT, nullptr);
        crStateMakeCurrent(a);
        crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 3);
        crtest::g_pszReceiverExtensions = "GL_ARB_multitexture GL_EXT_fog_coord";
        static SPUDispatchTable table = crtest::recordingTable();
        crStateDiffAPI(&table);
        crStateBufferObjectSwitch(&crstate::g_stateBits->bufferobject, b->bitID, a, b);
        crtest::g_pszReceiverExtensions = "GL_ARB_vertex_buffer_object";
        crStateBufferObjectSwitch(&crstate::g_stateBits->bufferobject, b->bitID, a, b);
        crStateBufferObjectDiff(&crstate::g_stateBits->bufferobject, b->bitID, b, a);
        crtest::check(crtest::g_recorded.empty(), "nothing sent");
    });
}

} // namespace
