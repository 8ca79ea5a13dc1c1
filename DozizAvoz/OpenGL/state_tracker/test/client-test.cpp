// Client state: array pointers, interleaved arrays, pixel store, the client attribute stack,
// locks, the array lookups, and the group's Diff and Switch.
#include "state-fixture.h"

#include <cmath>
#include <functional>

using crtest::StateTest;
using Calls = std::vector<std::string>;

namespace {

// Turns a number into a pointer for the pointer calls. The tests compare such values and do not
// read from them.
const GLvoid *addr(uintptr_t a)
{
    return reinterpret_cast<const GLvoid *>(a);
}

// A stride of 0 is replaced by the packed element size before it is stored, so readers of the
// array need no special case for it.
TEST_F(StateTest, PointerCallsStoreTheFormatAndTheStrideAsStored)
{
    const CRClientArray &v = ctx->client.array.v;
    EXPECT_EQ(v.size, 4);
    EXPECT_EQ(ctx->client.array.s.size, 3);
    EXPECT_EQ(ctx->client.array.f.size, 0);
    EXPECT_EQ(v.buffer, ctx->bufferobject.nullBuffer);

    crStateVertexPointer(3, GL_FLOAT, 0, addr(0x1000));
    // Three floats of four bytes make 12.
    EXPECT_EQ(v.stride, 12);
    EXPECT_EQ(v.elementSize, 12);
    crStateVertexPointer(2, GL_SHORT, 0, addr(0x2000));
    // Each call moves the old pointer and stride into the previous fields before it stores the new
    // ones.
    EXPECT_EQ(v.previousPointer, addr(0x1000));
    EXPECT_EQ(v.previousStride, 12);
    EXPECT_EQ(v.stride, 4);

    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 6);
    // An explicit stride is kept as given: 16 bytes lie between elements of only four bytes. The
    // array also records the buffer bound at this moment, and the pointer is then an offset into
    // it.
    crStateColorPointer(4, GL_UNSIGNED_BYTE, 16, addr(8));
    EXPECT_EQ(ctx->client.array.c.buffer->id, 6u);
    EXPECT_TRUE(ctx->client.array.c.normalized);
    EXPECT_EQ(ctx->client.array.c.elementSize, 4);
    crStateEdgeFlagPointer(0, addr(0x10));
    EXPECT_EQ(ctx->client.array.e.stride, 1);
    EXPECT_EQ(ctx->client.array.e.buffer->id, 6u);
    // Pointers set from here on belong to no buffer again; those set above keep object 6.
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);

    // 15 is the last attribute index, and two doubles of eight bytes make the stride 16.
    crStateVertexAttribPointerARB(15, 2, GL_DOUBLE, GL_TRUE, 0, addr(0x30));
    EXPECT_EQ(ctx->client.array.a[15].stride, 16);
    EXPECT_TRUE(ctx->client.array.a[15].normalized);
    crStateVertexAttribPointerNV(14, 4, GL_UNSIGNED_BYTE, 0, addr(0x40));
    EXPECT_FALSE(ctx->client.array.a[14].normalized);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));

    GLvoid *p = nullptr;
    crStateGetVertexAttribPointervARB(15, GL_VERTEX_ATTRIB_ARRAY_POINTER_ARB, &p);
    EXPECT_EQ(p, addr(0x30));
    crStateGetPointerv(GL_VERTEX_ARRAY_POINTER, &p);
    EXPECT_EQ(p, addr(0x2000));
    p = nullptr;
    crStateGetPointerv(GL_FEEDBACK_BUFFER_POINTER, &p);
    EXPECT_EQ(p, nullptr);
}

// A refused call must not leave half of its arguments behind, so the complete set of arrays is
// compared before and after each row.
TEST_F(StateTest, PointerCallsRefuseBadArgumentsAndChangeNothing)
{
    struct Case
    {
        const char *what;
        std::function<void()> call;
        GLenum error;
    };
    // A row with two bad arguments fixes the order of the checks: size 5 with an unknown type
    // gives the error for the size.
    const Case cases[] = {
        { "vertex size 1", [] { crStateVertexPointer(1, GL_FLOAT, 0, nullptr); }, GL_INVALID_VALUE },
        { "vertex type", [] { crStateVertexPointer(3, GL_UNSIGNED_BYTE, 0, nullptr); }, GL_INVALID_ENUM },
        { "size before type", [] { crStateVertexPointer(5, 0x1234, 0, nullptr); }, GL_INVALID_VALUE },
        { "negative stride", [] { crStateColorPointer(4, GL_FLOAT, -4, nullptr); }, GL_INVALID_VALUE },
        { "normal type", [] { crStateNormalPointer(GL_UNSIGNED_BYTE, 0, nullptr); }, GL_INVALID_ENUM },
        { "attribute index 16", [] { crStateVertexAttribPointerARB(16, 4, GL_FLOAT, GL_FALSE, 0, nullptr); },
          GL_INVALID_VALUE },
        { "NV attribute type", [] { crStateVertexAttribPointerNV(0, 4, GL_INT, 0, nullptr); }, GL_INVALID_ENUM },
        { "edge flag stride", [] { crStateEdgeFlagPointer(-1, nullptr); }, GL_INVALID_VALUE },
        { "interleaved negative stride", [] { crStateInterleavedArrays(GL_V3F, -4, nullptr); }, GL_INVALID_OPERATION },
        { "interleaved format", [] { crStateInterleavedArrays(0x2A2E, 0, nullptr); }, GL_INVALID_ENUM },
        { "client state", [] { crStateEnableClientState(GL_TEXTURE_2D); }, GL_INVALID_ENUM },
        { "pointer name", [] {
              GLvoid *p;
              crStateGetPointerv(GL_VERTEX_ARRAY, &p);
          }, GL_INVALID_OPERATION },
        { "attribute pointer name", [] {
              GLvoid *p;
              crStateGetVertexAttribPointervNV(0, 0x8646, &p);
          }, GL_INVALID_ENUM },
    };
    for (const Case &c : cases)
    {
        CRVertexArrays const before = ctx->client.array;
        c.call();
        EXPECT_EQ(crStateGetError(), c.error) << c.what;
        // Compares raw bytes, so changes to enable flags, buffers and previous pointers count as
        // well.
        EXPECT_EQ(memcmp(&before, &ctx->client.array, sizeof(before)), 0) << c.what;
    }
}

TEST_F(StateTest, InterleavedArraysSetFourArrays)
{
    // Enabled beforehand to show that a format without normals switches the normal array off.
    crStateEnableClientState(GL_NORMAL_ARRAY);
    // The element is laid out as two floats (8 bytes), four colour bytes (4) and three floats
    // (12), 24 in all. Colours therefore start at 0x108 and vertices at 0x10C.
    crStateInterleavedArrays(GL_T2F_C4UB_V3F, 0, addr(0x100));
    const CRVertexArrays &a = ctx->client.array;
    EXPECT_TRUE(a.t[0].enabled && a.c.enabled && a.v.enabled);
    EXPECT_FALSE(a.n.enabled);
    EXPECT_EQ(a.t[0].pointer, addr(0x100));
    EXPECT_EQ(a.t[0].size, 2);
    EXPECT_EQ(a.c.pointer, addr(0x108));
    EXPECT_EQ(a.c.type, static_cast<GLenum>(GL_UNSIGNED_BYTE));
    EXPECT_EQ(a.c.size, 4);
    EXPECT_EQ(a.c.elementSize, 4);
    EXPECT_EQ(a.v.pointer, addr(0x10C));
    EXPECT_EQ(a.v.size, 3);
    EXPECT_EQ(a.v.type, static_cast<GLenum>(GL_FLOAT));
    // The normal array gets the common stride too, although this format does not use it.
    for (const CRClientArray *p : { &a.t[0], &a.c, &a.n, &a.v })
        EXPECT_EQ(p->stride, 24);

    // Here the parts take 16, 16, 12 and 16 bytes: normals start at 32, vertices at 44, and the
    // stride is 60.
    crStateInterleavedArrays(GL_T4F_C4F_N3F_V4F, 0, addr(0));
    EXPECT_EQ(a.n.pointer, addr(32));
    EXPECT_EQ(a.v.pointer, addr(44));
    EXPECT_EQ(a.v.stride, 60);
    EXPECT_EQ(a.c.elementSize, 16);
}

TEST_F(StateTest, PixelStoreChecksAndConverts)
{
    // Only 1, 2, 4 and 8 are alignments; after the refusal the default of 4 is still there.
    crStatePixelStorei(GL_UNPACK_ALIGNMENT, 3);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(ctx->client.unpack.alignment, 4);
    crStatePixelStorei(GL_PACK_SKIP_ROWS, -1);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_VALUE));
    crStatePixelStorei(0x0D06, 1);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_ENUM));

    // Switches are compared with zero and not cut to an integer first, so 0.5 turns the option on,
    // as does a NaN, which is unequal to zero.
    crStatePixelStoref(GL_PACK_SWAP_BYTES, 0.5f);
    EXPECT_EQ(ctx->client.pack.swapBytes, 1);
    crStatePixelStoref(GL_UNPACK_LSB_FIRST, NAN);
    EXPECT_EQ(ctx->client.unpack.lsbFirst, 1);
    // Numeric parameters lose their fraction: 7.9 becomes 7.
    crStatePixelStoref(GL_UNPACK_ROW_LENGTH, 7.9f);
    EXPECT_EQ(ctx->client.unpack.rowLength, 7);
    crStatePixelStorei(GL_PACK_IMAGE_HEIGHT, 5);
    EXPECT_EQ(ctx->client.pack.imageHeight, 5);
    // The other contexts are marked as out of line with the new pack values, the current one is
    // not.
    EXPECT_EQ(memcmp(&bits().client.pack, &ctx->negBitID, sizeof(CRBitVector)), 0);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(StateTest, TheClientStackTakesFifteenLevels)
{
    // Only the first push saves anything, but a push with an empty mask takes up a level all the
    // same.
    for (int i = 0; i < 15; i++)
        crStatePushClientAttrib(i == 0 ? GL_CLIENT_PIXEL_STORE_BIT | GL_CLIENT_VERTEX_ARRAY_BIT : 0);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    crStatePushClientAttrib(0);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_STACK_OVERFLOW));
    // The refused sixteenth push left the depth alone, so exactly fifteen pops fit before the
    // underflow.
    EXPECT_EQ(ctx->client.attribStackDepth, 15);
    for (int i = 0; i < 15; i++)
        crStatePopClientAttrib();
    crStatePopClientAttrib();
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_STACK_UNDERFLOW));
}

// Saves the arrays but not the pixel store, changes both, and expects the pop to bring back the
// arrays alone.
TEST_F(StateTest, PopRestoresWhatItsMaskSaved)
{
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 2);
    crStateVertexPointer(3, GL_FLOAT, 0, addr(0));
    crStatePixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // The saved arrays take part in the reference count, which matters when object 2 is deleted
    // below while the current vertex array no longer uses it.
    crStatePushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    crStateVertexPointer(2, GL_SHORT, 0, addr(0x50));
    crStateEnableClientState(GL_VERTEX_ARRAY);
    crStatePixelStorei(GL_UNPACK_ALIGNMENT, 8);
    GLuint const two = 2;
    crStateDeleteBuffersARB(1, &two); // the saved arrays keep the object alive

    crStatePopClientAttrib();
    const CRClientArray &v = ctx->client.array.v;
    EXPECT_EQ(v.size, 3);
    EXPECT_FALSE(v.enabled);
    EXPECT_EQ(v.buffer->id, 2u);
    EXPECT_EQ(ctx->client.unpack.alignment, 8); // not saved
    // The pop may change what the receiver should have, so it marks the pointers for the other
    // contexts as a setter would.
    EXPECT_EQ(memcmp(&bits().client.clientPointer, &ctx->negBitID, sizeof(CRBitVector)), 0);
}

// Server arrays can be used when no enabled array with a pointer is left in unlocked client
// memory. The test reaches that state by locking and by named buffers, and leaves it again through
// a new pointer.
TEST_F(StateTest, LocksSkipArraysInBuffersAndServerArraysFollowThem)
{
    const CRVertexArrays &a = ctx->client.array;
    EXPECT_TRUE(crStateUseServerArrays()); // nothing enabled

    crStateVertexPointer(3, GL_FLOAT, 0, addr(0x100));
    crStateEnableClientState(GL_VERTEX_ARRAY);
    crStateEnableClientState(GL_NORMAL_ARRAY); // enabled, but no pointer
    // The vertex array is enabled, points to client memory and is not yet locked.
    EXPECT_FALSE(crStateUseServerArrays());

    crStateLockArraysEXT(2, 10);
    EXPECT_TRUE(a.locked);
    EXPECT_EQ(a.lockFirst, 2);
    EXPECT_EQ(a.lockCount, 10);
    // Locking covers the arrays enabled at that moment, with or without a pointer; the disabled
    // colour array is left out.
    EXPECT_TRUE(a.v.locked && a.n.locked);
    EXPECT_FALSE(a.c.locked);
    EXPECT_TRUE(crStateUseServerArrays());
    crStateVertexPointer(3, GL_FLOAT, 0, addr(0x200)); // unlocks that array only
    EXPECT_FALSE(a.v.locked);
    EXPECT_TRUE(a.locked);
    EXPECT_FALSE(crStateUseServerArrays());
    crStateUnlockArraysEXT();
    EXPECT_FALSE(a.locked || a.synced || a.n.locked);

    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 5);
    crStateTexCoordPointer(2, GL_FLOAT, 0, addr(0));
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    crStateEnableClientState(GL_TEXTURE_COORD_ARRAY);
    crStateDisableClientState(GL_VERTEX_ARRAY);
    // The normal array is still enabled here, but without a pointer it does not count against
    // server arrays.
    EXPECT_TRUE(crStateUseServerArrays()); // the enabled array lies in a named buffer
    crStateLockArraysEXT(0, 4);           // refused: index 7 has a bound buffer
    EXPECT_FALSE(a.locked);

    // Indices are a separate question: only a buffer bound to the element target puts them on the
    // server.
    EXPECT_FALSE(crStateUseServerArrayElements());
    crStateBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 8);
    EXPECT_TRUE(crStateUseServerArrayElements());
}

TEST_F(StateTest, ArraysByIndexFollowTheExpansionOrder)
{
    CRVertexArrays &a = ctx->client.array;
    // Fixes the numbering: seven single arrays at 0 to 6, eight texture units at 7 to 14, and
    // sixteen attributes at 15 to 30. Code that walks the arrays by index depends on this order.
    const CRClientArray *expected[] = { &a.v, &a.c, &a.f, &a.s, &a.e, &a.i, &a.n, &a.t[0] };
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(crStateGetClientPointerByIndex(i, &a), expected[i]) << i;
    EXPECT_EQ(crStateGetClientPointerByIndex(14, &a), &a.t[7]);
    EXPECT_EQ(crStateGetClientPointerByIndex(30, &a), &a.a[15]);
    // 7 + 8 + 16 = 31 arrays, so 31 is the first index out of range. The assertion ends the
    // process, which is why the call is made in a child process.
    EXPECT_EXIT(crStateGetClientPointerByIndex(31, &a), testing::ExitedWithCode(1),
                "Assertion failed: array && index>=0 && index<CRSTATECLIENT_MAX_VERTEXARRAYS, "
                "file DozizAvoz/OpenGL/state_tracker/state_client, line [0-9]+");
}

TEST_F(StateTest, SecondaryColourArraysNeedTheExtension)
{
    // Replaces the extension list with one that lacks secondary colours.
    crStateSetExtensionString(ctx, reinterpret_cast<const GLubyte *>("GL_ARB_multitexture"));
    crStateEnableClientState(GL_SECONDARY_COLOR_ARRAY_EXT);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    // Unlike the enable call, which records a GL error and returns, the pointer call ends the
    // process with a message.
    EXPECT_EXIT(crStateSecondaryColorPointerEXT(3, GL_FLOAT, 0, nullptr), testing::ExitedWithCode(1),
                "glSecondaryColorPointerEXT called but EXT_secondary_color is disabled.");
}

// Client pointers mean nothing to the receiver, so formats and enables are sent with a null
// pointer, and a difference in the address alone sends nothing.
TEST_F(StateTest, ClientSwitchSendsFormatsAndEnablesButNeverPointers)
{
    CRContext *from = ctx;
    CRContext *to = newContext();
    crStateSetCurrent(to);
    crStateVertexPointer(3, GL_FLOAT, 0, addr(0x100));
    crStateSetCurrent(from);
    crStateVertexPointer(3, GL_FLOAT, 0, addr(0x900)); // the same format elsewhere
    installRecorder();

    crStateClientSwitch(&bits().client, to->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{});

    // What from changed is what the receiver must be given to's values of.
    crStateTexCoordPointer(2, GL_SHORT, 0, addr(0x40));
    crStateEnableClientState(GL_COLOR_ARRAY);
    crStateVertexAttribPointerARB(3, 1, GL_BYTE, GL_TRUE, 0, addr(0x70));
    // These are the untouched defaults of the target context, not the values set above. 0x8076 is
    // the colour array, which from enabled and the target has disabled.
    Calls const toState = { "ClientActiveTextureARB(0x84c0)", "TexCoordPointer(4, 0x1406, 0, (nil))",
                            "VertexAttribPointerARB(3, 4, 0x1406, 0, 0, (nil))", "Disable(0x8076)" };
    crStateClientSwitch(&bits().client, to->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), toState);
    EXPECT_TRUE(from->client.array.c.enabled); // Switch leaves from alone...
    EXPECT_TRUE(crBitTest(*bits().client.arrays[crstate::kClientTex0], from->bitID)); // ...and re-marks
    EXPECT_FALSE(crBitTest(bits().client.dirty, to->bitID));

    // Diff finds the same differences as Switch did, because Switch left both from's values and
    // its marks in place.
    crStateClientDiff(&bits().client, from->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), toState);
    EXPECT_FALSE(from->client.array.c.enabled);
    EXPECT_EQ(from->client.array.t[0].size, 4);
    EXPECT_EQ(from->client.array.a[3].type, static_cast<GLenum>(GL_FLOAT));
    // The first Diff copied the target's values into from and cleared its marks, so nothing is
    // left to send.
    crStateClientDiff(&bits().client, from->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{});
}

TEST_F(StateTest, ClientDiffReselectsTheClientUnitOfTo)
{
    CRContext *from = ctx;
    CRContext *to = newContext();
    // Set before the enable call below, which acts on the current client unit and so reaches unit
    // 2.
    to->client.curClientTextureUnit = 2;
    crStateSetCurrent(to);
    crStateEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Attribute 4 was disabled already. The call makes no difference between the contexts, so it
    // does not appear in the expected list, while attribute 5 does.
    crStateDisableClientState(GL_VERTEX_ATTRIB_ARRAY0_NV + 4);
    crStateEnableClientState(GL_VERTEX_ATTRIB_ARRAY0_NV + 5);
    crStateSetCurrent(from);
    installRecorder();

    crStateClientDiff(&bits().client, from->bitID, from, to);
    // The unit is selected first, 0x84c2 being 0x84c0 + 2, because enabling the texture coordinate
    // array (0x8078) applies to the active client unit.
    EXPECT_EQ(crtest::takeRecorded(), (Calls{ "ClientActiveTextureARB(0x84c2)", "Enable(0x8078)",
                                              "EnableVertexAttribArrayARB(5)" }));
    EXPECT_TRUE(from->client.array.t[2].enabled);
}

} // namespace
