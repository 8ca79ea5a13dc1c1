// The chain "feedback", "pack" as the client driver loads it: the slots the pack unit serves
// directly, and feedback, selection and frames compared with the same calls on Mesa.
#include "cr_spu.h"
#include "osmesa-calls.h"
#include "pack-chain-harness.h"

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The 3D service stand-in's Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace feedbackspu_chain_test {

class FeedbackPackChain : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const char *const apszNames[] = {"feedback", "pack"};
        s_head = crtest::PackChainHarness::load(2, apszNames);
        ASSERT_NE(s_head, nullptr);
    }

    static SPUDispatchTable &gl() { return s_head->dispatch_table; }

    /** Runs script on Mesa's own context (on a thread of its own); false without Mesa. */
    static bool onMesa(const std::function<void(SPUDispatchTable &)> &script)
    {
        bool ran = false;
        std::thread([&] { ran = !crtest::renderOnMesa([&](SPUDispatchTable &mesa) { script(mesa); }).empty(); })
            .join();
        return ran;
    }

    /** Runs script through the chain in a context of its own. */
    static void throughChain(const std::function<void(SPUDispatchTable &)> &script)
    {
        const GLint window = gl().WindowCreate("", 0);
        const GLint ctx = gl().CreateContext("", 0, 0);
        gl().MakeCurrent(window, 0, ctx);
        script(gl());
        gl().MakeCurrent(0, 0, 0);
        gl().DestroyContext(ctx);
    }

    static SPU *s_head;
};
SPU *FeedbackPackChain::s_head;

TEST_F(FeedbackPackChain, RenderSlotsAreThePackUnitsUntilAModeSwitch)
{
    // Feedback's super is passthrough, whose table holds the pack unit's functions.
    SPU *passthrough = s_head->super_unit;
    ASSERT_STREQ(passthrough->name, "passthrough");
    EXPECT_STREQ(passthrough->super_unit->name, "error");
    EXPECT_EQ(gl().Vertex3f, passthrough->dispatch_table.Vertex3f);
    EXPECT_EQ(gl().Color3ub, passthrough->dispatch_table.Color3ub);
    EXPECT_NE(gl().Color3f, passthrough->dispatch_table.Color3f);   // tracked by the feedback unit

    // CreateContext through the feedback unit returns the pack unit's number.
    const GLint ctx = gl().CreateContext("", 0, 0);
    EXPECT_GE(ctx, 3000);
    gl().DestroyContext(ctx);
}

/** A scene inside the view volume with every primitive kind and a bitmap. */
void drawFeedbackScene(SPUDispatchTable &g)
{
    g.Viewport(0, 0, 64, 64);
    g.MatrixMode(GL_MODELVIEW);
    g.LoadIdentity();
    g.Translatef(0.1f, -0.05f, 0);
    g.Scalef(0.8f, 0.9f, 1);
    g.Color4f(1, 0.5f, 0.25f, 1);
    g.Begin(GL_POINTS);
    g.Vertex3f(0.1f, 0.2f, 0.3f);
    g.End();
    g.Begin(GL_LINE_STRIP);
    g.Vertex2f(-0.5f, -0.5f);
    g.Color3f(0, 1, 0);
    g.Vertex2f(0.5f, -0.25f);
    g.Vertex2f(0.25f, 0.5f);
    g.End();
    g.Begin(GL_LINE_LOOP);
    g.Vertex2f(-0.2f, -0.2f);
    g.Vertex2f(0.2f, -0.2f);
    g.Vertex2f(0, 0.3f);
    g.End();
    g.Color3f(0.2f, 0.4f, 0.6f);
    g.Begin(GL_TRIANGLE_STRIP);
    g.Vertex3f(-0.6f, -0.6f, 0.1f);
    g.Vertex3f(0.6f, -0.6f, -0.2f);
    g.Vertex3f(-0.6f, 0.6f, 0.3f);
    g.Vertex3f(0.6f, 0.6f, 0);
    g.End();
    // Quads are left out: Mesa splits them along the other diagonal.
    g.Begin(GL_POLYGON);
    g.Vertex2f(-0.3f, -0.3f);
    g.Vertex2f(0.3f, -0.3f);
    g.Color3f(1, 1, 0);
    g.Vertex2f(0.4f, 0.1f);
    g.Vertex2f(0.3f, 0.3f);
    g.Vertex2f(-0.3f, 0.3f);
    g.End();
    g.Begin(GL_TRIANGLE_FAN);
    g.Vertex3f(0, 0, 0.5f);
    g.Vertex3f(0.2f, 0, 0);
    g.Vertex3f(0.2f, 0.2f, 0);
    g.Vertex3f(0, 0.2f, -0.5f);
    g.End();
    g.RasterPos2f(0.25f, -0.25f);
    g.Bitmap(0, 0, 0, 0, 3, 4, nullptr);
    g.Bitmap(0, 0, 0, 0, 3, 4, nullptr);
}

/** Values per vertex of a feedback type. */
size_t feedbackVertexSize(GLenum type)
{
    switch (type)
    {
        case GL_2D: return 2;
        case GL_3D: return 3;
        case GL_3D_COLOR: return 7;
        case GL_3D_COLOR_TEXTURE: return 11;
        default: return 12;
    }
}

bool verticesNear(const GLfloat *a, const GLfloat *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!(std::fabs(a[i] - b[i]) <= 1e-4f))
            return false;
    return true;
}

/**
 * Compares two feedback buffers record by record. Mesa starts a polygon at another of its
 * vertices and does not mark the first segment of a strip as a reset line, so polygons compare
 * as cycles and the two line tokens as one kind; everything else value by value.
 */
void expectSameRecords(const std::vector<GLfloat> &actual, const std::vector<GLfloat> &expected, size_t count,
                       GLenum type)
{
    const size_t vs = feedbackVertexSize(type);
    auto lineKind = [](GLfloat t) { return t == GL_LINE_RESET_TOKEN ? GLfloat(GL_LINE_TOKEN) : t; };
    size_t at = 0;
    while (at < count)
    {
        const GLfloat token = actual[at];
        ASSERT_EQ(lineKind(token), lineKind(expected[at])) << "token at " << at;
        size_t nVertices = 1;
        size_t header = 1;
        if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN)
            nVertices = 2;
        else if (token == GL_POLYGON_TOKEN)
        {
            ASSERT_EQ(actual[at + 1], expected[at + 1]) << "polygon size at " << at;
            nVertices = size_t(actual[at + 1]);
            header = 2;
        }
        else if (token == GL_PASS_THROUGH_TOKEN)
            nVertices = 0, header = 2;
        const GLfloat *a = &actual[at + header];
        const GLfloat *e = &expected[at + header];
        bool same = false;
        for (size_t rot = 0; rot < (token == GL_POLYGON_TOKEN ? nVertices : 1) && !same; rot++)
        {
            same = true;
            for (size_t v = 0; v < nVertices && same; v++)
                same = verticesNear(a + v * vs, e + ((v + rot) % nVertices) * vs, vs);
        }
        if (!same)
        {
            std::string dump;
            for (size_t i = 0; i < header + nVertices * vs; i++)
                dump += std::to_string(actual[at + i]) + "/" + std::to_string(expected[at + i]) + " ";
            ADD_FAILURE() << "record at " << at << " of type 0x" << std::hex << type << " (ours/Mesa): " << dump;
        }
        at += header + nVertices * vs;
    }
    EXPECT_EQ(at, count);
}

TEST_F(FeedbackPackChain, FeedbackAgreesWithMesa)
{
    for (GLenum type : {GL_2D, GL_3D, GL_3D_COLOR, GL_4D_COLOR_TEXTURE})
    {
        std::vector<GLfloat> expected(512, -1), actual(512, -1);
        GLint expectedCount = 0, actualCount = 0;
        auto script = [&](SPUDispatchTable &g, std::vector<GLfloat> &buffer, GLint &count) {
            g.FeedbackBuffer(512, type, buffer.data());
            g.RenderMode(GL_FEEDBACK);
            g.PassThrough(42);
            drawFeedbackScene(g);
            count = g.RenderMode(GL_RENDER);
        };
        if (!onMesa([&](SPUDispatchTable &mesa) { script(mesa, expected, expectedCount); }))
            GTEST_SKIP() << "no off-screen Mesa context on this machine";
        throughChain([&](SPUDispatchTable &g) { script(g, actual, actualCount); });
        ASSERT_EQ(actualCount, expectedCount) << "type 0x" << std::hex << type;
        ASSERT_GT(actualCount, 0);
        expectSameRecords(actual, expected, size_t(actualCount), type);
    }
}

TEST_F(FeedbackPackChain, SelectionAgreesWithMesa)
{
    auto script = [](SPUDispatchTable &g, std::vector<GLuint> &buffer, GLint &hits) {
        g.SelectBuffer(static_cast<GLsizei>(buffer.size()), buffer.data());
        g.RenderMode(GL_SELECT);
        g.InitNames();
        g.PushName(7);
        drawFeedbackScene(g);
        g.LoadName(8);
        g.Begin(GL_TRIANGLES);
        g.Vertex3f(-0.5f, -0.5f, 0.5f);
        g.Vertex3f(0.5f, -0.5f, -0.5f);
        g.Vertex3f(0, 0.5f, 0.25f);
        g.End();
        g.PushName(9);
        g.Rectf(-0.1f, -0.1f, 0.1f, 0.1f);
        g.PopName();
        g.LoadName(10);
        g.Begin(GL_POINTS);
        g.Vertex3f(5, 5, 0);   // outside: no hit
        g.End();
        hits = g.RenderMode(GL_RENDER);
    };
    std::vector<GLuint> expected(64, 0), actual(64, 0);
    GLint expectedHits = 0, actualHits = 0;
    if (!onMesa([&](SPUDispatchTable &mesa) { script(mesa, expected, expectedHits); }))
        GTEST_SKIP() << "no off-screen Mesa context on this machine";
    throughChain([&](SPUDispatchTable &g) { script(g, actual, actualHits); });
    ASSERT_EQ(actualHits, expectedHits);
    ASSERT_EQ(actualHits, 3);
    size_t at = 0;
    for (GLint h = 0; h < actualHits; h++)
    {
        ASSERT_EQ(actual[at], expected[at]) << "names in hit " << h;
        EXPECT_NEAR(double(actual[at + 1]), double(expected[at + 1]), 1e-5 * 4294967296.0) << "min z of hit " << h;
        EXPECT_NEAR(double(actual[at + 2]), double(expected[at + 2]), 1e-5 * 4294967296.0) << "max z of hit " << h;
        for (GLuint n = 0; n < actual[at]; n++)
            EXPECT_EQ(actual[at + 3 + n], expected[at + 3 + n]) << "name " << n << " of hit " << h;
        at += 3 + actual[at];
    }
}

/** A rotated, coloured triangle; the colour and matrix calls are the ones the unit tracks. */
void drawTriangleScene(SPUDispatchTable &g)
{
    g.ClearColor(0, 0, 0, 1);
    g.Clear(GL_COLOR_BUFFER_BIT);
    g.Viewport(0, 0, 64, 64);
    g.MatrixMode(GL_MODELVIEW);
    g.LoadIdentity();
    g.Rotatef(20, 0, 0, 1);
    g.Begin(GL_TRIANGLES);
    g.Color3f(1, 0, 0);
    g.Vertex2f(-0.8f, -0.8f);
    g.Color3f(0, 1, 0);
    g.Vertex2f(0.8f, -0.8f);
    g.Color3f(0, 0, 1);
    g.Vertex2f(0, 0.8f);
    g.End();
}

TEST_F(FeedbackPackChain, TriangleFrameEqualsMesasOwn)
{
    std::vector<unsigned char> direct;
    std::thread([&] { direct = crtest::renderOnMesa([](SPUDispatchTable &mesa) { drawTriangleScene(mesa); }); })
        .join();
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";
    const std::vector<uint8_t> pixels = crtest::PackChainHarness::drawFrame(gl(), drawTriangleScene);
    EXPECT_TRUE(pixels == direct) << "bit for bit";
}

} // namespace feedbackspu_chain_test
