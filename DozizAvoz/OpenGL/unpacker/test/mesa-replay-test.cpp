// Replay into a real renderer: calls packed by the packer and decoded by the mirror draw on an
// off-screen Mesa context exactly what the same calls draw when made on it directly.
#include "cr_pack.h"
#include "cr_packfunctions.h"
#include "cr_unpack_table.h"
#include "spu_dispatch_table.h"

#include "osmesa-calls.h"
#include "pack-fixture.h"

#include <gtest/gtest.h>

#include <vector>

// Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace {

constexpr int kSize = 64;

/** Renders into a fresh 64x64 RGBA image with draw() on a context of its own. */
template <class Draw>
std::vector<unsigned char> render(Draw draw)
{
    std::vector<unsigned char> image(kSize * kSize * 4, 0);
    OSMesaContext ctx = OSMesaCreateContextExt(0x1908 /* GL_RGBA */, 0, 0, 0, nullptr);
    if (!ctx || !OSMesaMakeCurrent(ctx, image.data(), 0x1401 /* GL_UNSIGNED_BYTE */, kSize, kSize))
        return {};
    SPUDispatchTable table = crtest::mesaTable();
    draw(table);
    table.Finish();
    OSMesaDestroyContext(ctx);
    return image;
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

} // namespace
