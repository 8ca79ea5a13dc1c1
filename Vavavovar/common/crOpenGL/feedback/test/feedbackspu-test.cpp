// The feedback unit in the chain "feedback", "trace": slot switching, query routing, contexts,
// and the feedback, selection, raster-position and clipping results it computes.
#include "cr_glstate.h"
#include "cr_spu.h"

#include "fresh-process.h"

#include <dlfcn.h>
#include <functional>
#include <string>
#include <vector>

namespace feedbackspu_test {

const char *const kDir = QUIL_GL_LIBRARY_DIR;

/** The chain is loaded once; every test works in a context of its own and ends in GL_RENDER. */
class FeedbackUnit : public testing::Test
{
protected:
    static SPU *s_head;
    static void *s_hFeedback;
    static std::string *s_log;
    GLint m_context = 0;

    // Runs once for the suite. The chain, the library handle and the log pointer are then shared
    // by all tests, so a test must undo whatever it changes in the unit itself.
    static void SetUpTestSuite()
    {
        const int aIds[] = {0, 1};
        const char *const apszNames[] = {"feedback", "trace"};
        s_head = crSPULoadChain(2, aIds, apszNames, kDir, nullptr);
        ASSERT_NE(s_head, nullptr);
        s_hFeedback = s_head->library->handle;
        // RTLD_NOLOAD only finds a library that is already in the process. A null handle therefore
        // means that the chain did not load the trace unit from this path.
        void *hTrace = dlopen((std::string(kDir) + "/QuilOGLtracespu.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(hTrace, nullptr);
        s_log = reinterpret_cast<std::string *(*)()>(dlsym(hTrace, "traceUnitLog"))();
    }

    // The 100 by 100 viewport fixes the numbers expected below: window x is 50 + 50 * x / w, so 0
    // gives 50, 0.5 gives 75 and 1 gives 100. The log is cleared last, so that a test sees only
    // its own calls.
    void SetUp() override
    {
        m_context = gl().CreateContext("", 0, 0);
        gl().MakeCurrent(1, 0, m_context);
        gl().Viewport(0, 0, 100, 100);
        s_log->clear();
    }

    void TearDown() override
    {
        // The mode is put back while the context is still current, because MakeCurrent with
        // context 0 returns before it compares modes and would leave the slots as they are.
        gl().RenderMode(GL_RENDER);
        gl().MakeCurrent(0, 0, 0);
        gl().DestroyContext(m_context);
    }

    static SPUDispatchTable &gl() { return s_head->dispatch_table; }

    // The lookup goes through the loaded unit's handle, so state() and lastError() read the same
    // tracker that the unit's entries write to. The check is an EXPECT because a function that
    // returns a value cannot use ASSERT.
    template <typename T>
    static T feedbackExport(const char *name)
    {
        void *pv = dlsym(s_hFeedback, name);
        EXPECT_NE(pv, nullptr) << name;
        return reinterpret_cast<T>(pv);
    }

    static CRContext *state() { return feedbackExport<CRContext *(*)()>("crStateGetCurrent")(); }
    static GLenum lastError() { return feedbackExport<GLenum (*)()>("crStateGetError")(); }
    static SPUSlotFunction slotOf(const char *name) { return feedbackExport<SPUSlotFunction>(name); }

    /** Runs draw in feedback mode of the given type and returns what RenderMode(GL_RENDER) gives. */
    static GLint feedback(GLenum type, std::vector<GLfloat> &buffer, const std::function<void()> &draw)
    {
        // The buffer has to be set before the switch: entering GL_FEEDBACK without one is
        // GL_INVALID_OPERATION, and so is setting one while in that mode. The final RenderMode
        // returns the number of values written, or -1 if they did not fit.
        gl().FeedbackBuffer(static_cast<GLsizei>(buffer.size()), type, buffer.data());
        gl().RenderMode(GL_FEEDBACK);
        draw();
        return gl().RenderMode(GL_RENDER);
    }
};

SPU *FeedbackUnit::s_head;
void *FeedbackUnit::s_hFeedback;
std::string *FeedbackUnit::s_log;

TEST_F(FeedbackUnit, RenderModeSwitchesTheSlotSetsAndNeverReachesTheChild)
{
    // Before any switch the slot holds the child's own function.
    SPUDispatchTable &super = s_head->super_unit->dispatch_table;
    // This holds only while no RenderMode call has been made in the process, and TearDown makes
    // one. SetUp does not disturb it, since a new context is in GL_RENDER and MakeCurrent switches
    // only when the modes differ.
    EXPECT_EQ(gl().Vertex3f, super.Vertex3f);

    gl().RenderMode(GL_FEEDBACK);
    EXPECT_EQ(reinterpret_cast<SPUSlotFunction>(gl().Vertex3f), slotOf("crStateFeedbackVertex3f"));
    gl().RenderMode(GL_RENDER);
    // Going back to GL_RENDER installs the unit's pass-on function, not the pointer that was in
    // the slot at load.
    EXPECT_NE(gl().Vertex3f, super.Vertex3f);
    gl().Vertex3f(1, 2, 3);
    gl().TexCoord2f(0.5f, 0.25f);
    // The log is compared as a whole since SetUp, so this also shows that neither RenderMode call
    // reached the trace unit.
    EXPECT_EQ(*s_log, "Vertex3f 1 2 3\nTexCoord2f 0.5 0.25\n");

    // GL_FEEDBACK leaves the RasterPos slots on what GL_SELECT installed.
    std::vector<GLuint> selection(16);
    gl().SelectBuffer(16, selection.data());
    gl().RenderMode(GL_SELECT);
    gl().RenderMode(GL_FEEDBACK);
    // The feedback slot set has no RasterPos entries, so the functions installed by the selection
    // set stay in place.
    EXPECT_EQ(reinterpret_cast<SPUSlotFunction>(gl().RasterPos2f), slotOf("crStateSelectRasterPos2f"));
    gl().RenderMode(GL_RENDER);
    s_log->clear();
    gl().RasterPos2f(0, 0);
    EXPECT_EQ(*s_log, "RasterPos2f 0 0\n");
    EXPECT_EQ(s_log->find("RenderMode"), std::string::npos);
}

TEST_F(FeedbackUnit, QueriesAreRoutedByName)
{
    GLint aValues[4] = {};
    // With the option off, the super unit answers. The log holds the query, 0xba2 being
    // GL_VIEWPORT, and the value is not the tracked 0.
    gl().GetIntegerv(GL_VIEWPORT, aValues);
    EXPECT_EQ(*s_log, "GetIntegerv 0xba2\n");
    EXPECT_EQ(aValues[0], -7);

    const SPUOptions *options = s_head->options;
    ASSERT_STREQ(options[0].name, "default_viewport");
    options[0].setter(nullptr, "1");
    s_log->clear();
    gl().GetIntegerv(GL_VIEWPORT, aValues);
    // The option is one field for the whole unit, so it is reset before the checks, where a
    // failure could not leave it on for later tests.
    options[0].setter(nullptr, "0");
    EXPECT_EQ(*s_log, "");
    EXPECT_EQ(std::vector<GLint>(aValues, aValues + 4), (std::vector<GLint>{0, 0, 100, 100}));

    std::vector<GLfloat> buffer(7);
    gl().FeedbackBuffer(7, GL_3D, buffer.data());
    GLfloat size = 0;
    gl().GetFloatv(GL_FEEDBACK_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 7.0f);
    EXPECT_EQ(*s_log, "");
}

TEST_F(FeedbackUnit, ContextsFollowTheChildAndCarryTheirRenderMode)
{
    // The child's number comes back unchanged (the trace unit counts from 100).
    const GLint other = gl().CreateContext("", 0, 0);
    EXPECT_GE(other, 100);
    EXPECT_NE(other, m_context);

    std::vector<GLuint> selection(8);
    gl().SelectBuffer(8, selection.data());
    gl().RenderMode(GL_SELECT);
    // The unit is in GL_SELECT and the new context in GL_RENDER, so MakeCurrent calls RenderMode
    // and the render slots are installed.
    gl().MakeCurrent(1, 0, other);   // other is in GL_RENDER: the slots follow it
    EXPECT_EQ(gl().Vertex3f, reinterpret_cast<decltype(gl().Vertex3f)>(
                                  reinterpret_cast<void (*)()>(s_head->dispatch_table.Vertex3f)));
    EXPECT_NE(reinterpret_cast<SPUSlotFunction>(gl().Vertex3f), slotOf("crStateSelectVertex3f"));
    // The tracker keeps the mode in each state context, so returning to this one brings the
    // selection slots back without a RenderMode call from the application.
    gl().MakeCurrent(1, 0, m_context);   // back to the context in GL_SELECT
    EXPECT_EQ(reinterpret_cast<SPUSlotFunction>(gl().Vertex3f), slotOf("crStateSelectVertex3f"));
    gl().DestroyContext(other);
}

// One drawing with its outcome. expectedResult is what RenderMode returns, while expected lists
// the values found in the buffer. They differ on overflow: a point with room for 2 returns -1 but
// still leaves the token and the first coordinate.
struct FeedbackCase
{
    const char *name;
    GLenum type;
    size_t bufferSize;
    std::function<void(SPUDispatchTable &)> draw;
    GLint expectedResult;
    std::vector<GLfloat> expected;
};

TEST_F(FeedbackUnit, FeedbackTokens)
{
    const GLfloat P = GL_POINT_TOKEN, L = GL_LINE_TOKEN, R = GL_LINE_RESET_TOKEN, Y = GL_POLYGON_TOKEN;
    // Token, then vertices, in window coordinates. In the clipped triangle, the edges from (0, 0)
    // to (2, 0) and from (2, 0) to (0, 0.5) both cross x = 1 halfway, at (1, 0) and (1, 0.25).
    // These become (100, 50) and (100, 62.5), so three vertices turn into a polygon of four and
    // the record takes 2 + 4 * 2 = 10 values.
    const std::vector<FeedbackCase> cases = {
        {"point, room for 3", GL_2D, 3,
         [](SPUDispatchTable &g) { g.Begin(GL_POINTS); g.Vertex2f(0, 0); g.End(); }, 3, {P, 50, 50}},
        {"point, room for 2", GL_2D, 2,
         [](SPUDispatchTable &g) { g.Begin(GL_POINTS); g.Vertex2f(0, 0); g.End(); }, -1, {P, 50}},
        {"line strip", GL_3D, 20,
         [](SPUDispatchTable &g) {
             // Only the first segment carries the reset token. Each segment takes 1 + 2 * 3
             // values, 14 for the two.
             g.Begin(GL_LINE_STRIP); g.Vertex2f(0, 0); g.Vertex2f(0.5f, 0); g.Vertex2f(0.5f, 0.5f); g.End();
         },
         14, {R, 50, 50, 0.5f, 75, 50, 0.5f, L, 75, 50, 0.5f, 75, 75, 0.5f}},
        {"line loop of two", GL_2D, 20,
         [](SPUDispatchTable &g) { g.Begin(GL_LINE_LOOP); g.Vertex2f(0, 0); g.Vertex2f(0.5f, 0); g.End(); },
         10, {R, 50, 50, 75, 50, L, 75, 50, 50, 50}},
        {"lines", GL_2D, 20,
         [](SPUDispatchTable &g) {
             // Separate lines do not continue one another, so both segments start with the reset
             // token.
             g.Begin(GL_LINES); g.Vertex2f(0, 0); g.Vertex2f(0.5f, 0); g.Vertex2f(0, 0.5f); g.Vertex2f(0, 0); g.End();
         },
         10, {R, 50, 50, 75, 50, R, 50, 75, 50, 50}},
        {"one quad", GL_2D, 30,
         [](SPUDispatchTable &g) {
             // A quad is reported as the triangles 0, 1, 2 and 0, 2, 3, each taking 2 + 3 * 2 = 8
             // values.
             g.Begin(GL_QUADS); g.Vertex2f(0, 0); g.Vertex2f(0.5f, 0); g.Vertex2f(0.5f, 0.5f); g.Vertex2f(0, 0.5f); g.End();
         },
         16, {Y, 3, 50, 50, 75, 50, 75, 75, Y, 3, 50, 50, 75, 75, 50, 75}},
        {"triangle outside", GL_2D, 30,
         [](SPUDispatchTable &g) { g.Begin(GL_TRIANGLES); g.Vertex2f(2, 0); g.Vertex2f(3, 0); g.Vertex2f(2, 1); g.End(); },
         0, {}},
        {"triangle with one vertex beyond +X", GL_2D, 30,
         [](SPUDispatchTable &g) { g.Begin(GL_TRIANGLES); g.Vertex2f(0, 0); g.Vertex2f(2, 0); g.Vertex2f(0, 0.5f); g.End(); },
         10, {Y, 4, 50, 50, 100, 50, 100, 62.5f, 50, 75}},
        {"rect", GL_2D, 30, [](SPUDispatchTable &g) { g.Rectf(0, 0, 0.5f, 0.5f); },
         16, {Y, 3, 50, 50, 50, 75, 75, 75, Y, 3, 50, 50, 75, 75, 75, 50}},
        {"pass-through", GL_2D, 4, [](SPUDispatchTable &g) { g.PassThrough(9); }, 2, {GL_PASS_THROUGH_TOKEN, 9}},
    };
    for (const FeedbackCase &c : cases)
    {
        // The filler value is one that no case produces, so an untouched element can be told from
        // a written one.
        std::vector<GLfloat> buffer(c.bufferSize, -99.0f);
        const GLint result = feedback(c.type, buffer, [&] { c.draw(gl()); });
        EXPECT_EQ(result, c.expectedResult) << c.name;
        std::vector<GLfloat> written(buffer.begin(), buffer.begin() + static_cast<long>(c.expected.size()));
        EXPECT_EQ(written, c.expected) << c.name;
        // When the expected values fill the buffer, as for the point with room for 3, there is no
        // element after them to look at.
        if (c.expected.size() < buffer.size())
        {
            EXPECT_EQ(buffer[c.expected.size()], -99.0f) << c.name << ": written past the record";
        }
    }
}

TEST_F(FeedbackUnit, ClippedSegmentInterpolatesColourAndTexture)
{
    std::vector<GLfloat> buffer(40);
    // The segment runs from x = 0 to x = 2 and is cut at x = 1, halfway, so colour and texture
    // coordinates are the means of the two ends: (0.5, 0.5, 0, 1) and (0.5, 0.25, 0, 1).
    const GLint n = feedback(GL_3D_COLOR_TEXTURE, buffer, [] {
        gl().Begin(GL_LINES);
        gl().Color4f(0, 0, 0, 1);
        gl().TexCoord2f(0, 0);
        gl().Vertex2f(0, 0);
        gl().Color4f(1, 1, 0, 1);
        gl().TexCoord2f(1, 0.5f);
        gl().Vertex2f(2, 0);
        gl().End();
        // Both ends beyond +X: dropped.
        gl().Begin(GL_LINES);
        gl().Vertex2f(2, 0);
        gl().Vertex2f(3, 0);
        gl().End();
    });
    // A vertex of this type takes 3 + 4 + 4 = 11 values, so one segment takes 1 + 2 * 11 = 23 and
    // its second vertex starts at index 12. The count also shows that the second line left no
    // record.
    ASSERT_EQ(n, 23);
    const std::vector<GLfloat> second(buffer.begin() + 12, buffer.begin() + 23);
    EXPECT_EQ(buffer[0], static_cast<GLfloat>(GL_LINE_RESET_TOKEN));
    EXPECT_EQ(second, (std::vector<GLfloat>{100, 50, 0.5f, 0.5f, 0.5f, 0, 1, 0.5f, 0.25f, 0, 1}));
}

TEST_F(FeedbackUnit, BitmapWritesTheRasterVertexAndMovesOnce)
{
    gl().RasterPos2f(-0.5f, -0.5f);   // window (25, 25)
    std::vector<GLfloat> buffer(8);
    // The record holds the position before the move, x = 25. Afterwards the raster position is 25
    // + 8 = 33; a move applied twice would give 41.
    const GLint n = feedback(GL_2D, buffer, [] { gl().Bitmap(0, 0, 0, 0, 8, 0, nullptr); });
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::vector<GLfloat>(buffer.begin(), buffer.begin() + 3),
              (std::vector<GLfloat>{GL_BITMAP_TOKEN, 25, 25}));
    EXPECT_FLOAT_EQ(state()->current.rasterPosAttrib[CR_ATTRIB_POS][0], 33);
    EXPECT_FLOAT_EQ(state()->current.rasterPosAttrib[CR_ATTRIB_POS][1], 25);
}

TEST_F(FeedbackUnit, FeedbackBufferAndRenderModeErrors)
{
    // The switch happens in spite of the error, as the tracked mode shows.
    gl().RenderMode(GL_FEEDBACK);   // no buffer yet
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(state()->renderMode, static_cast<GLenum>(GL_FEEDBACK));
    std::vector<GLfloat> buffer(4);
    gl().FeedbackBuffer(4, GL_2D, buffer.data());
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    // Back in GL_RENDER, the next two errors can only come from the arguments, a bad type and then
    // a negative size.
    gl().RenderMode(GL_RENDER);
    gl().FeedbackBuffer(4, 0x1234, buffer.data());
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_ENUM));
    gl().FeedbackBuffer(-1, GL_2D, buffer.data());
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_VALUE));
}

TEST_F(FeedbackUnit, SelectionHitRecordsAndNameStack)
{
    std::vector<GLuint> buffer(16, 0xDEAD);
    gl().SelectBuffer(16, buffer.data());
    gl().RenderMode(GL_SELECT);
    gl().PushName(1);
    gl().Begin(GL_POINTS);
    gl().Vertex3f(0, 0, 0);   // window z 0.5
    gl().End();
    gl().PopName();
    gl().PushName(2);
    gl().Begin(GL_POINTS);
    gl().Vertex3f(0, 0, -1);   // z 0.0
    gl().Vertex3f(0, 0, 1);    // z 1.0
    gl().End();
    EXPECT_EQ(gl().RenderMode(GL_RENDER), 2);
    // A hit record is the name count, the least and greatest depth scaled to 32 bits, and the
    // names. Changing the name stack closes the record, so the first point gives {1, 0x80000000,
    // 0x80000000, 1}. The next two share name 2 and merge into one record with depths 0 and
    // 0xFFFFFFFF. The ninth element must still be the filler.
    EXPECT_EQ(std::vector<GLuint>(buffer.begin(), buffer.begin() + 9),
              (std::vector<GLuint>{1, 0x80000000u, 0x80000000u, 1, 1, 0, 0xFFFFFFFFu, 2, 0xDEAD}));

    // Overflow of the stack, LoadName on an empty stack, and a buffer too small for the record.
    gl().SelectBuffer(2, buffer.data());
    gl().RenderMode(GL_SELECT);
    // Name 2 was still on the stack when the last selection ended, so this error also shows that
    // the new one starts with an empty stack.
    gl().LoadName(5);
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    // The stack holds 64 names, so the 65th push fails and leaves the depth at 64.
    for (int i = 0; i < 65; i++)
        gl().PushName(static_cast<GLuint>(i));
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_STACK_OVERFLOW));
    EXPECT_EQ(state()->selection.nameStackDepth, 64u);
    buffer.assign(16, 0xDEAD);
    gl().Begin(GL_POINTS);
    gl().Vertex2f(0, 0);
    gl().End();
    // The record would need 3 + 64 = 67 values and the buffer has 2, hence -1.
    EXPECT_EQ(gl().RenderMode(GL_RENDER), -1);
    EXPECT_EQ(buffer[2], 0xDEADu) << "written past the selection buffer";
}

TEST_F(FeedbackUnit, RasterPositionAndWindowPosition)
{
    // A reference into the current context's state, so each check below sees the latest raster
    // position without fetching it again.
    CRCurrentState &c = state()->current;
    gl().Color4f(1, 0, 0, 1);
    gl().RasterPos2f(0, 0);
    EXPECT_TRUE(c.rasterPosValid);
    EXPECT_EQ(std::vector<GLfloat>(c.rasterPosAttrib[0], c.rasterPosAttrib[0] + 4),
              (std::vector<GLfloat>{50, 50, 0.5f, 1}));
    EXPECT_EQ(std::vector<GLfloat>(c.rasterPosAttrib[3], c.rasterPosAttrib[3] + 4),
              (std::vector<GLfloat>{1, 0, 0, 1}));
    EXPECT_EQ(c.rasterPosAttrib[CR_ATTRIB_FOG][0], 0.0f);

    gl().RasterPos3f(2, 0, 0);   // outside: invalid, old position kept
    EXPECT_FALSE(c.rasterPosValid);
    EXPECT_EQ(c.rasterPosAttrib[0][0], 50.0f);
    // With x, y and z equal to w, the point lies exactly on the boundary, which counts as inside.
    gl().RasterPos4f(1, 1, 1, 1);   // on the corner: inside
    EXPECT_TRUE(c.rasterPosValid);
    EXPECT_EQ(c.rasterPosAttrib[0][0], 100.0f);

    setenv("CR_DEBUG", "1", 1);
    // Begin passes through the tracker in GL_RENDER too, which is how RasterPos can tell that it
    // was called inside a primitive.
    gl().Begin(GL_POINTS);
    const std::string log = crtest::captureStderr([] { gl().RasterPos2f(0, 0); });
    gl().End();
    unsetenv("CR_DEBUG");
    EXPECT_NE(log.find("RasterPos called in Begin/End"), std::string::npos) << log;

    // Window positions skip the matrices and the viewport, so 10 and 20 are stored as given.
    feedbackExport<void (*)(GLint, GLint)>("crStateWindowPos2iARB")(10, 20);
    EXPECT_TRUE(c.rasterPosValid);
    EXPECT_EQ(std::vector<GLfloat>(c.rasterPosAttrib[0], c.rasterPosAttrib[0] + 4),
              (std::vector<GLfloat>{10, 20, 0, 1}));
}

TEST_F(FeedbackUnit, WindowMappingAndTheEdgeOfTheVolume)
{
    gl().Viewport(0, 0, 640, 480);
    std::vector<GLfloat> buffer(16);
    // x equal to w is inside; a little more is outside.
    const GLint n = feedback(GL_4D_COLOR_TEXTURE, buffer, [] {
        gl().Begin(GL_POINTS);
        gl().Vertex4f(0, 0, 0, 1);
        gl().Vertex4f(1.0001f, 0, 0, 1);
        gl().End();
    });
    // A vertex of this type takes 4 + 4 + 4 values, so 13 is the token and one point: the second
    // one, with x just above w, was dropped.
    ASSERT_EQ(n, 13);
    EXPECT_EQ(std::vector<GLfloat>(buffer.begin(), buffer.begin() + 5),
              (std::vector<GLfloat>{GL_POINT_TOKEN, 320, 240, 0.5f, 1}));
    std::vector<GLfloat> edge(4);
    // The test compares x with w, not with 1, so x = 2 with w = 2 is on the edge and gives a token
    // and two coordinates.
    EXPECT_EQ(feedback(GL_2D, edge, [] { gl().Begin(GL_POINTS); gl().Vertex4f(2, 0, 0, 2); gl().End(); }), 3);
}

} // namespace feedbackspu_test
