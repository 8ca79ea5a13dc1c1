// Replays into Mesa of what client arrays and shaders become on the wire: draws expanded into
// immediate-mode calls, arrays shipped by a lock and drawn by the host, and a shader program
// fed from a buffer object. Each frame must equal, bit for bit, the same calls made directly.
#include "cr_pack.h"
#include "cr_packfunctions.h"
#include "cr_unpack_table.h"
#include "spu_dispatch_table.h"

#include "client-arrays.h"
#include "osmesa-calls.h"
#include "pack-fixture.h"
#include "pixel-store.h"

#include <gtest/gtest.h>

#include <vector>

namespace mesa_arrays {

using Image = std::vector<unsigned char>;

/** A fan of four vertices with a colour, a normal and a texture coordinate each. */
struct Mesh
{
    // Two floats per vertex, in the order both the fan and the index list expect. The pointer
    // calls pass stride 0, so each array has to stay tightly packed.
    GLfloat vertices[4 * 2] = { -0.8f, -0.8f, 0.7f, -0.9f, 0.8f, 0.6f, -0.6f, 0.8f };
    GLubyte colors[4 * 4] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255 };
    // Each normal has length 1 (0.6² + 0.8² = 1), because GL_NORMALIZE is not enabled. Light 0
    // shines along z by default, so a z of 0.8 instead of 1 dims that vertex and a lost normal
    // array shows in the frame.
    GLfloat normals[4 * 3] = { 0, 0, 1, 0, 0.6f, 0.8f, 0.6f, 0, 0.8f, 0, 0, 1 };
    GLfloat texCoords[4 * 2] = { 0, 0, 1, 0, 1, 1, 0, 1 };
    GLubyte texels[2 * 2 * 4] = { 255, 255, 255, 255, 128, 128, 128, 255, 64, 200, 64, 255, 200, 64, 200, 255 };
    // Triangles 0-1-2 and 0-2-3 cover the same area as a fan over vertices 0 to 3.
    GLushort indices[6] = { 0, 1, 2, 0, 2, 3 };
};

/** Texture, lighting with colour material: every array shows in the frame. */
void setUpScene(SPUDispatchTable &gl)
{
    gl.ClearColor(0.1f, 0.1f, 0.1f, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Viewport(0, 0, crtest::kMesaSize, crtest::kMesaSize);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The default minifying filter needs mipmaps. With only level 0 uploaded, the texture would be
    // incomplete and texturing would have no effect.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.Enable(GL_TEXTURE_2D);
    gl.Enable(GL_LIGHTING);
    gl.Enable(GL_LIGHT0);
    // Under lighting the current colour is ignored unless colour material is on, so without this
    // the colour array would leave no trace in the image.
    gl.Enable(GL_COLOR_MATERIAL);
}

// Called directly on Mesa for the replayed frame as well, so the texture is never part of the
// packed message and only the draws are under test.
void uploadTexture(SPUDispatchTable &gl, const Mesh &m)
{
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, m.texels);
}

/** The mesh's arrays, enabled, straight on Mesa. */
void pointArrays(SPUDispatchTable &gl, const Mesh &m)
{
    // Mesa keeps these addresses and reads them at draw time, so the mesh must outlive every draw
    // that uses them.
    gl.VertexPointer(2, GL_FLOAT, 0, m.vertices);
    gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, m.colors);
    gl.NormalPointer(GL_FLOAT, 0, m.normals);
    gl.TexCoordPointer(2, GL_FLOAT, 0, m.texCoords);
    for (GLenum array : { GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY })
        gl.EnableClientState(array);
}

/** The same arrays as the guest's tracker records them. */
void recordArrays(crtest::ClientArrays &state, const Mesh &m)
{
    crtest::ClientArrays::set(state.arrays().v, 2, GL_FLOAT, 0, m.vertices);
    crtest::ClientArrays::set(state.arrays().c, 4, GL_UNSIGNED_BYTE, 0, m.colors);
    // The size 3 is given here because the tracker records one for every array; NormalPointer has
    // no such argument and implies it.
    crtest::ClientArrays::set(state.arrays().n, 3, GL_FLOAT, 0, m.normals);
    crtest::ClientArrays::set(state.arrays().t[0], 2, GL_FLOAT, 0, m.texCoords);
}

/** Decodes message on gl, which must take every packet. */
void replay(SPUDispatchTable &gl, const crtest::Bytes &message)
{
    // The table is filled from gl, so each decoded packet becomes a call on that dispatch table.
    // This has to run inside the renderOnMesa callback, where gl is handed out.
    CRUnpackTable table;
    crUnpackTableFromDispatch(&table, &gl);
    // A failed decode is recorded but does not stop the test, so the image comparison still runs
    // and reports too.
    EXPECT_EQ(crUnpack(message.data(), message.size(), &table), CR_UNPACK_OK);
}

/**
 * Packs the guest's calls (pack, in either byte order) and replays them on the scene: the
 * frame must equal direct, bit for bit.
 */
template <class Pack>
void expectReplaysAsDrawn(const Image &direct, const Mesh &m, Pack pack)
{
    for (bool fSwap : { false, true })
    {
        crtest::Bytes message;
        {
            // The pack functions take no packer argument, so the rig must exist before pack runs.
            // Its block ends before rendering starts, and message, declared outside, outlives it.
            crtest::PackRig rig(65536, fSwap);
            pack(fSwap);
            message = rig.send();
        }
        // The scene and texture are set up by direct calls, as in the direct frame, so any
        // difference comes from the replayed message.
        Image const replayed = crtest::renderOnMesa([&](SPUDispatchTable &gl) {
            setUpScene(gl);
            uploadTexture(gl, m);
            replay(gl, message);
        });
        EXPECT_TRUE(replayed == direct) << (fSwap ? "swapped" : "native");
    }
}

// Compares the red, green and blue of each pixel with the first pixel and ignores alpha. An image
// of one colour, or an empty one, gives false. This keeps two equally blank frames from passing as
// a match.
bool drewSomething(const Image &image)
{
    for (size_t i = 0; i < image.size(); i += 4)
        if (image[i] != image[0] || image[i + 1] != image[1] || image[i + 2] != image[2])
            return true;
    return false;
}

TEST(MesaArrays, ExpandedDrawsReplayBitForBit)
{
    Mesh const m;
    Image const direct = crtest::renderOnMesa([&](SPUDispatchTable &gl) {
        setUpScene(gl);
        uploadTexture(gl, m);
        pointArrays(gl, m);
        gl.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
        // The move between the draws offsets the second quad by 0.1 on both axes, so a translation
        // lost or replayed out of order changes the frame.
        gl.Translatef(0.1f, 0.1f, 0);
        gl.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, m.indices);
    });
    // Must come before the drewSomething check, which is false for an empty image and would turn a
    // missing context into a failure.
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";
    ASSERT_TRUE(drewSomething(direct));

    crtest::ClientArrays state;
    recordArrays(state, m);
    // The encoders read the vertices through state.client() while packing. The replay never calls
    // pointArrays, so the host sees the mesh only through the message.
    expectReplaysAsDrawn(direct, m, [&](bool fSwap) {
        (fSwap ? crPackExpandDrawArraysSWAP : crPackExpandDrawArrays)(GL_TRIANGLE_FAN, 0, 4, state.client());
        (fSwap ? crPackTranslatefSWAP : crPackTranslatef)(0.1f, 0.1f, 0);
        (fSwap ? crPackExpandDrawElementsSWAP : crPackExpandDrawElements)(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT,
                                                                          m.indices, state.client());
    });
}

TEST(MesaArrays, LockedArraysAreDrawnFromTheShippedCopy)
{
    Mesh const m;
    Image const direct = crtest::renderOnMesa([&](SPUDispatchTable &gl) {
        setUpScene(gl);
        uploadTexture(gl, m);
        pointArrays(gl, m);
        // The locked range, vertices 0 to 3, covers exactly what the fan reads.
        gl.LockArraysEXT(0, 4);
        gl.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
        gl.UnlockArraysEXT();
    });
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";
    ASSERT_TRUE(drewSomething(direct));

    crtest::ClientArrays state;
    recordArrays(state, m);
    expectReplaysAsDrawn(direct, m, [&](bool fSwap) {
        // The layout travels first; the pointers the packets carry mean nothing to the host.
        (fSwap ? crPackVertexPointerSWAP : crPackVertexPointer)(2, GL_FLOAT, 0, m.vertices);
        (fSwap ? crPackColorPointerSWAP : crPackColorPointer)(4, GL_UNSIGNED_BYTE, 0, m.colors);
        (fSwap ? crPackNormalPointerSWAP : crPackNormalPointer)(GL_FLOAT, 0, m.normals);
        (fSwap ? crPackTexCoordPointerSWAP : crPackTexCoordPointer)(2, GL_FLOAT, 0, m.texCoords);
        for (GLenum array : { GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY })
            (fSwap ? crPackEnableClientStateSWAP : crPackEnableClientState)(array);
        (fSwap ? crPackLockArraysEXTSWAP : crPackLockArraysEXT)(0, 4);
        (fSwap ? crPackDrawArraysSWAP : crPackDrawArrays)(GL_TRIANGLE_FAN, 0, 4);
        (fSwap ? crPackUnlockArraysEXTSWAP : crPackUnlockArraysEXT)();
    });
}

const char *const g_vertexShader =
    "#version 110\n"
    "attribute vec2 pos;\n"
    "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
// The colour comes from tint alone. A uniform starts at zero, so a lost Uniform4f would draw black
// on the black background.
const char *const g_fragmentShader =
    "#version 110\n"
    "uniform vec4 tint;\n"
    "void main() { gl_FragColor = tint; }\n";

/** The buffer's first 16 bytes are padding: the attribute pointer is an offset into it. */
std::vector<GLfloat> shaderBuffer()
{
    // Four floats of 4 bytes make the 16 bytes of padding, followed by three x, y pairs. If the
    // offset were dropped, the vertices would be (9, 9), (9, 9) and (-0.7, -0.7), a triangle with
    // no area, and nothing would be drawn.
    return { 9, 9, 9, 9, -0.7f, -0.7f, 0.7f, -0.5f, 0.1f, 0.8f };
}

TEST(MesaArrays, ShaderProgramReplaysBitForBit)
{
    std::vector<GLfloat> const buffer = shaderBuffer();
    auto const cbBuffer = static_cast<GLsizeiptrARB>(buffer.size() * sizeof(GLfloat));
    // A length of -1 marks a null-terminated string. Both ShaderSource forms are used: the vertex
    // shader passes no lengths, the fragment shader passes lengths + 1, its explicit size.
    GLint const lengths[2] = { -1, static_cast<GLint>(strlen(g_fragmentShader)) };
    // Filled in by the direct render and reused when packing, so the replay relies on the same
    // program linking to the same uniform location.
    GLint location = -1;
    Image const direct = crtest::renderOnMesa([&](SPUDispatchTable &gl) {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        GLuint const vs = gl.CreateShader(GL_VERTEX_SHADER);
        GLuint const fs = gl.CreateShader(GL_FRAGMENT_SHADER);
        GLuint const program = gl.CreateProgram();
        gl.ShaderSource(vs, 1, &g_vertexShader, nullptr);
        gl.ShaderSource(fs, 1, &g_fragmentShader, lengths + 1);
        gl.CompileShader(vs);
        gl.CompileShader(fs);
        gl.AttachShader(program, vs);
        gl.AttachShader(program, fs);
        // A binding takes effect only at link time, so it must precede LinkProgram. Index 1 is the
        // one the attribute pointer and enable calls use below.
        gl.BindAttribLocation(program, 1, "pos");
        gl.LinkProgram(program);
        gl.UseProgram(program);
        location = gl.GetUniformLocation(program, "tint");
        // Uniform4f acts on the program in use, so UseProgram has to come first.
        gl.Uniform4f(location, 0.25f, 0.5f, 1.0f, 1.0f);
        GLuint vbo = 0;
        gl.GenBuffersARB(1, &vbo);
        gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, vbo);
        gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, cbBuffer, buffer.data(), GL_STATIC_DRAW_ARB);
        // With a buffer bound to GL_ARRAY_BUFFER_ARB the pointer is read as a byte offset, so the
        // bind must come earlier.
        gl.VertexAttribPointerARB(1, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void *>(16));
        gl.EnableVertexAttribArrayARB(1);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
    });
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";
    ASSERT_TRUE(drewSomething(direct));
    // Uniform4f silently ignores location -1, so a missing uniform has to be caught here.
    ASSERT_GE(location, 0);

    crtest::Bytes message;
    {
        // The names are the host's answers to the creating queries: the first of each kind.
        crtest::PackRig rig(65536);
        const char *sources[2] = { g_vertexShader, g_fragmentShader };
        crPackClearColor(0, 0, 0, 1);
        crPackClear(GL_COLOR_BUFFER_BIT);
        crPackShaderSource(1, 1, sources, nullptr);
        crPackShaderSource(2, 1, sources + 1, lengths + 1);
        crPackCompileShader(1);
        crPackCompileShader(2);
        crPackAttachShader(3, 1);
        crPackAttachShader(3, 2);
        crPackBindAttribLocation(3, 1, "pos");
        crPackLinkProgram(3);
        crPackUseProgram(3);
        crPackUniform4f(location, 0.25f, 0.5f, 1.0f, 1.0f);
        crPackBindBufferARB(GL_ARRAY_BUFFER_ARB, 1);
        crPackBufferDataARB(GL_ARRAY_BUFFER_ARB, cbBuffer, buffer.data(), GL_STATIC_DRAW_ARB);
        crPackVertexAttribPointerARB(1, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void *>(16));
        crPackEnableVertexAttribArrayARB(1);
        crPackDrawArrays(GL_TRIANGLES, 0, 3);
        message = rig.send();
    }
    Image const replayed = crtest::renderOnMesa([&](SPUDispatchTable &gl) {
        // What the host's creating queries would have made.
        EXPECT_EQ(gl.CreateShader(GL_VERTEX_SHADER), 1u);
        // Shaders and programs share one set of names, hence 1, 2 and 3 in creation order, while
        // buffers count separately from 1. The packed calls use these numbers, so a different
        // order would aim them at the wrong objects.
        EXPECT_EQ(gl.CreateShader(GL_FRAGMENT_SHADER), 2u);
        EXPECT_EQ(gl.CreateProgram(), 3u);
        GLuint vbo = 0;
        gl.GenBuffersARB(1, &vbo);
        EXPECT_EQ(vbo, 1u);
        // Replayed only once the objects exist, since the message holds no creating calls.
        replay(gl, message);
    });
    EXPECT_TRUE(replayed == direct);
}

} // namespace mesa_arrays
