// Replay into a real renderer: calls packed by the packer and decoded by the mirror draw on an
// off-screen Mesa context exactly what the same calls draw when made on it directly.
#include "cr_pack.h"
#include "cr_packfunctions.h"
#include "cr_unpack_table.h"
#include "spu_dispatch_table.h"

#include "osmesa-calls.h"
#include "pack-fixture.h"
#include "pixel-store.h"

#include <gtest/gtest.h>

#include <vector>

// Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace {

constexpr int kSize = crtest::kMesaSize;

template <class Draw>
std::vector<unsigned char> render(Draw draw)
{
    return crtest::renderOnMesa(draw);
}

TEST(MesaReplay, DecodedCallsDrawTheSameImageAsDirectCalls)
{
    std::vector<unsigned char> const direct = render([](SPUDispatchTable &gl) {
        gl.ClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        gl.Clear(0x4000 /* GL_COLOR_BUFFER_BIT */);
        gl.Viewport(0, 0, kSize, kSize);
        gl.Begin(4 /* GL_TRIANGLES */);
        gl.Color3f(1, 0, 0);
        gl.Vertex2f(-0.5f, -0.5f);
        gl.Vertex2f(0.5f, -0.5f);
        gl.Vertex2f(0, 0.5f);
        gl.End();
    });
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";

    for (bool fSwap : { false, true })
    {
        crtest::Bytes message;
        {
            crtest::PackRig rig(4096, fSwap);
            (fSwap ? crPackClearColorSWAP : crPackClearColor)(0.2f, 0.3f, 0.4f, 1.0f);
            (fSwap ? crPackClearSWAP : crPackClear)(0x4000);
            (fSwap ? crPackViewportSWAP : crPackViewport)(0, 0, kSize, kSize);
            (fSwap ? crPackBeginSWAP : crPackBegin)(4);
            (fSwap ? crPackColor3fSWAP : crPackColor3f)(1, 0, 0);
            auto *const vertex = fSwap ? crPackVertex2fSWAP : crPackVertex2f;
            vertex(-0.5f, -0.5f);
            vertex(0.5f, -0.5f);
            vertex(0, 0.5f);
            (fSwap ? crPackEndSWAP : crPackEnd)();
            message = rig.send();
        }
        std::vector<unsigned char> const replayed = render([&](SPUDispatchTable &gl) {
            CRUnpackTable table;
            crUnpackTableFromDispatch(&table, &gl);
            EXPECT_EQ(crUnpack(message.data(), message.size(), &table), CR_UNPACK_OK);
        });
        EXPECT_TRUE(replayed == direct) << (fSwap ? "swapped" : "native");
    }
    // Not a blank image: the red triangle covers the centre.
    size_t const centre = (kSize / 2 * kSize + kSize / 2) * 4;
    EXPECT_EQ(direct[centre], 255);
    EXPECT_EQ(direct[centre + 2], 0);
}

// ---- a frame of textures, lighting, fog, lists, evaluators and pixels --------------------------

/** The unpack layout of the scene's texture: row length 6, one row and two pixels skipped. */
CRPixelStoreState const g_textureLayout = crtest::pixelStore(4, 6, 1, 2);

/** The calls of the scene made straight on Mesa; the unpack layout through PixelStorei. */
struct DirectCalls
{
    SPUDispatchTable &gl;

    void texImage2D(GLsizei w, GLsizei h, const void *pixels, const CRPixelStoreState &unpack)
    {
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, unpack.alignment);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, unpack.rowLength);
        gl.PixelStorei(GL_UNPACK_SKIP_ROWS, unpack.skipRows);
        gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, unpack.skipPixels);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    }
    void drawPixels(GLsizei w, GLsizei h, const void *pixels)
    {
        gl.DrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    SPUDispatchTable *operator->() { return &gl; }
};

/**
 * The same calls through the encoders of one byte order: every slot the scene uses, plain or
 * swapped. The pixel-store state stays on the guest, applied as the images are packed.
 */
struct PackedCalls
{
    bool fSwap;
    CRPixelStoreState const defaults = crtest::pixelStore(4);

    template <class Fn>
    Fn *pick(Fn *plain, Fn *swapped) const { return fSwap ? swapped : plain; }

    void texImage2D(GLsizei w, GLsizei h, const void *pixels, const CRPixelStoreState &unpack)
    {
        pick(crPackTexImage2D, crPackTexImage2DSWAP)(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                                    pixels, &unpack);
    }
    void drawPixels(GLsizei w, GLsizei h, const void *pixels)
    {
        pick(crPackDrawPixels, crPackDrawPixelsSWAP)(w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels, &defaults);
    }
    PackedCalls *operator->() { return this; }

#define MESA_TEST_FORWARD(name)                                                                         \
    template <class... A>                                                                              \
    void name(A... a)                                                                                  \
    {                                                                                                  \
        pick(crPack##name, crPack##name##SWAP)(a...);                                                  \
    }
    MESA_TEST_FORWARD(ClearColor)
    MESA_TEST_FORWARD(Clear)
    MESA_TEST_FORWARD(Viewport)
    MESA_TEST_FORWARD(TexParameteri)
    MESA_TEST_FORWARD(TexEnvf)
    MESA_TEST_FORWARD(Enable)
    MESA_TEST_FORWARD(Disable)
    MESA_TEST_FORWARD(Begin)
    MESA_TEST_FORWARD(End)
    MESA_TEST_FORWARD(TexCoord2f)
    MESA_TEST_FORWARD(Vertex2f)
    MESA_TEST_FORWARD(Color3f)
    MESA_TEST_FORWARD(Normal3f)
    MESA_TEST_FORWARD(MatrixMode)
    MESA_TEST_FORWARD(LoadMatrixf)
    MESA_TEST_FORWARD(LoadIdentity)
    MESA_TEST_FORWARD(Lightfv)
    MESA_TEST_FORWARD(Materialfv)
    MESA_TEST_FORWARD(Fogfv)
    MESA_TEST_FORWARD(Fogi)
    MESA_TEST_FORWARD(Fogf)
    MESA_TEST_FORWARD(NewList)
    MESA_TEST_FORWARD(EndList)
    MESA_TEST_FORWARD(CallLists)
    MESA_TEST_FORWARD(Map1f)
    MESA_TEST_FORWARD(MapGrid1f)
    MESA_TEST_FORWARD(EvalMesh1)
    MESA_TEST_FORWARD(RasterPos2f)
    MESA_TEST_FORWARD(Translatef)
#undef MESA_TEST_FORWARD
};

/** The scene's fixed inputs: a texture source with padding around its 4 x 4 texels, a block. */
struct SceneData
{
    std::vector<unsigned char> texture = std::vector<unsigned char>(6 * 5 * 4);
    std::vector<unsigned char> block = std::vector<unsigned char>(8 * 8 * 4);

    SceneData()
    {
        for (size_t i = 0; i < texture.size(); i++)
            texture[i] = static_cast<unsigned char>(i * 37 + 11);
        for (size_t i = 0; i < block.size(); i++)
            block[i] = static_cast<unsigned char>(i % 4 == 3 ? 255 : i * 13);
    }
};

template <class Calls>
void drawScene(Calls gl, const SceneData &data)
{
    gl->ClearColor(0.1f, 0.1f, 0.2f, 1.0f);
    gl->Clear(GL_COLOR_BUFFER_BIT);
    gl->Viewport(0, 0, kSize, kSize);

    // A quad with a 4 x 4 texture taken from a wider source, nearest texels replacing colour.
    gl.texImage2D(4, 4, data.texture.data(), g_textureLayout);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
    gl->Enable(GL_TEXTURE_2D);
    gl->Begin(GL_QUADS);
    gl->TexCoord2f(0, 0);
    gl->Vertex2f(-1, -1);
    gl->TexCoord2f(1, 0);
    gl->Vertex2f(0, -1);
    gl->TexCoord2f(1, 1);
    gl->Vertex2f(0, 0);
    gl->TexCoord2f(0, 1);
    gl->Vertex2f(-1, 0);
    gl->End();
    gl->Disable(GL_TEXTURE_2D);

    // A lit, fogged quad under a loaded matrix.
    GLfloat const matrix[16] = { 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, -0.5f, -0.5f, 1 };
    GLfloat const position[4] = { 0, 0, 1, 0 };
    GLfloat const diffuse[4] = { 1, 0.8f, 0.2f, 1 };
    GLfloat const material[4] = { 0.9f, 0.9f, 0.9f, 1 };
    GLfloat const fogColor[4] = { 0.2f, 0.6f, 0.3f, 1 };
    gl->MatrixMode(GL_MODELVIEW);
    gl->LoadMatrixf(matrix);
    gl->Enable(GL_LIGHTING);
    gl->Enable(GL_LIGHT0);
    gl->Lightfv(GL_LIGHT0, GL_POSITION, position);
    gl->Lightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    gl->Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
    gl->Enable(GL_FOG);
    gl->Fogi(GL_FOG_MODE, GL_LINEAR);
    gl->Fogf(GL_FOG_START, 0.0f);
    gl->Fogf(GL_FOG_END, 1.5f);
    gl->Fogfv(GL_FOG_COLOR, fogColor);
    gl->Begin(GL_QUADS);
    gl->Normal3f(0, 0.6f, 0.8f);
    gl->Vertex2f(-1, -1);
    gl->Vertex2f(1, -1);
    gl->Vertex2f(1, 1);
    gl->Vertex2f(-1, 1);
    gl->End();
    gl->Disable(GL_FOG);
    gl->Disable(GL_LIGHTING);
    gl->LoadIdentity();

    // Two display lists, compiled and then replayed in one CallLists.
    gl->NewList(1, GL_COMPILE);
    gl->Begin(GL_TRIANGLES);
    gl->Color3f(1, 0, 1);
    gl->Vertex2f(0.1f, 0.1f);
    gl->Vertex2f(0.5f, 0.1f);
    gl->Vertex2f(0.3f, 0.5f);
    gl->End();
    gl->EndList();
    gl->NewList(2, GL_COMPILE);
    gl->Translatef(0.4f, 0.4f, 0);
    gl->EndList();
    GLubyte const lists[3] = { 1, 2, 1 };
    gl->CallLists(3, GL_UNSIGNED_BYTE, lists);
    gl->LoadIdentity();

    // An evaluator curve from control points five values apart.
    GLfloat const points[20] = { -0.9f, 0.9f, 0, 9, 9, -0.3f, 0.2f, 0, 9, 9, 0.3f, 0.9f, 0, 9, 9, 0.9f, 0.2f, 0, 9, 9 };
    gl->Color3f(1, 1, 0);
    gl->Map1f(GL_MAP1_VERTEX_3, 0, 1, 5, 4, points);
    gl->Enable(GL_MAP1_VERTEX_3);
    gl->MapGrid1f(30, 0, 1);
    gl->EvalMesh1(GL_LINE, 0, 30);
    gl->Disable(GL_MAP1_VERTEX_3);

    // A block of pixels.
    gl->RasterPos2f(0.5f, -0.9f);
    gl.drawPixels(8, 8, data.block.data());
}

TEST(MesaReplay, TexturesLightsFogListsEvaluatorsAndPixelsReplayBitForBit)
{
    SceneData const data;
    std::vector<unsigned char> const direct = render([&](SPUDispatchTable &gl) { drawScene(DirectCalls{ gl }, data); });
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";

    for (bool fSwap : { false, true })
    {
        crtest::Bytes message;
        {
            crtest::PackRig rig(65536, fSwap);
            drawScene(PackedCalls{ fSwap }, data);
            message = rig.send();
        }
        std::vector<unsigned char> const replayed = render([&](SPUDispatchTable &gl) {
            // The host's side: images arrive tightly packed.
            gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
            CRUnpackTable table;
            crUnpackTableFromDispatch(&table, &gl);
            EXPECT_EQ(crUnpack(message.data(), message.size(), &table), CR_UNPACK_OK);
        });
        EXPECT_TRUE(replayed == direct) << (fSwap ? "swapped" : "native");
    }

    // Each part drew: a texel of the texture's second row (source row 2, pixel 2), the block's
    // first pixel, and the curve's and lists' colours somewhere.
    auto rgba = [](const std::vector<unsigned char> &image, size_t at) {
        auto const first = image.begin() + static_cast<long>(at);
        return std::vector<unsigned char>(first, first + 4);
    };
    auto pixel = [&](int x, int y) { return rgba(direct, static_cast<size_t>(y * kSize + x) * 4); };
    auto texel = [&](int row, int column) { return rgba(data.texture, static_cast<size_t>(row * 6 + column) * 4); };
    EXPECT_EQ(pixel(0, 0), texel(1, 2));
    EXPECT_EQ(pixel(8, 8), texel(2, 3));
    EXPECT_EQ(pixel(48, 3), std::vector<unsigned char>(data.block.begin(), data.block.begin() + 4));
    auto count = [&](unsigned char r, unsigned char g, unsigned char b) {
        int n = 0;
        for (size_t i = 0; i < direct.size(); i += 4)
            n += direct[i] == r && direct[i + 1] == g && direct[i + 2] == b;
        return n;
    };
    EXPECT_GT(count(255, 255, 0), 10) << "the curve";
    EXPECT_GT(count(255, 0, 255), 50) << "the lists' triangles";
}

} // namespace
