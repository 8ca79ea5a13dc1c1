// The chain "array", "pack": a scene drawn from client arrays reaches the 3D service stand-in
// as immediate-mode calls and shows the frame Mesa draws from the same arrays.
#include "cr_spu.h"
#include "osmesa-calls.h"
#include "pack-chain-harness.h"

#include <thread>
#include <vector>

// The 3D service stand-in's Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace arrayspu_chain_test {

/** A quad of four colours from client arrays, drawn once by DrawElements, once by DrawArrays. */
void drawClientArrayScene(SPUDispatchTable &g)
{
    static const GLfloat s_aVertices[] = {-0.9f, -0.9f, 0.1f, -0.9f, 0.1f, 0.1f, -0.9f, 0.1f,
                                          0.2f, 0.2f, 0.9f, 0.2f, 0.5f, 0.9f};
    static const GLubyte s_aColours[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255,
                                         0, 255, 255, 255, 255, 0, 255, 255, 128, 128, 128, 255};
    static const GLushort s_aIndices[] = {0, 1, 2, 0, 2, 3};
    g.ClearColor(0, 0, 0, 1);
    g.Clear(GL_COLOR_BUFFER_BIT);
    g.Viewport(0, 0, 64, 64);
    g.VertexPointer(2, GL_FLOAT, 0, s_aVertices);
    g.ColorPointer(4, GL_UNSIGNED_BYTE, 0, s_aColours);
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.EnableClientState(GL_COLOR_ARRAY);
    g.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, s_aIndices);
    g.DrawArrays(GL_TRIANGLES, 4, 3);
    g.DisableClientState(GL_COLOR_ARRAY);
    g.DisableClientState(GL_VERTEX_ARRAY);
}

TEST(ArrayPackChain, ClientArrayFrameEqualsMesasOwn)
{
    std::vector<unsigned char> direct;
    std::thread([&] { direct = crtest::renderOnMesa([](SPUDispatchTable &mesa) { drawClientArrayScene(mesa); }); })
        .join();
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";
    const char *const apszNames[] = {"array", "pack"};
    SPU *head = crtest::PackChainHarness::load(2, apszNames);
    ASSERT_NE(head, nullptr);
    const std::vector<uint8_t> pixels = crtest::PackChainHarness::drawFrame(head->dispatch_table, drawClientArrayScene);
    EXPECT_TRUE(pixels == direct) << "bit for bit";
}

} // namespace arrayspu_chain_test
