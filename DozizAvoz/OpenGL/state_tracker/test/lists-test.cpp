// Occlusion queries, display-list names and compile state, and the read-back of dirty state
// from the host through the difference table.
#include "state-fixture.h"

#include <set>
#include <string>
#include <vector>

namespace lists_test {

using crtest::errorOf;
using crtest::StateTest;

TEST_F(StateTest, QueryNamesBeginAndEnd)
{
    GLuint names[4] = {};
    std::string message;
    EXPECT_EQ(errorOf([&] { crStateGenQueriesARB(-1, names); }, &message), static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(message, "glGenQueriesARB(n < 0)");
    crStateGenQueriesARB(2, names);
    crStateGenQueriesARB(2, names + 2);
    EXPECT_EQ(std::set<GLuint>(names, names + 4).size(), 4u);
    EXPECT_TRUE(crStateIsQueryARB(names[3])) << "a generated name counts before its first begin";
    EXPECT_FALSE(crStateIsQueryARB(0));

    GLint value = -1;
    const crtest::ErrorCase cases[] = {
        { "end without begin", [] { crStateEndQueryARB(GL_SAMPLES_PASSED_ARB); }, GL_INVALID_OPERATION,
          "glEndQueryARB with glBeginQueryARB" },
        { "begin", [&] { crStateBeginQueryARB(GL_SAMPLES_PASSED_ARB, names[0]); }, GL_NO_ERROR, "" },
        { "second begin", [&] { crStateBeginQueryARB(GL_SAMPLES_PASSED_ARB, names[1]); }, GL_INVALID_OPERATION,
          "glBeginQueryARB(target)" },
        { "result while active", [&] { crStateGetQueryObjectivARB(names[0], GL_QUERY_RESULT_ARB, &value); },
          GL_INVALID_OPERATION, "glGetQueryObjectivARB" },
        { "end with a bad target", [] { crStateEndQueryARB(GL_TEXTURE_2D); }, GL_INVALID_ENUM, "glEndQueryARB(target)" },
        { "end", [] { crStateEndQueryARB(GL_SAMPLES_PASSED_ARB); }, GL_NO_ERROR, "" },
        { "counter bits", [&] { crStateGetQueryivARB(GL_TEXTURE_2D, GL_QUERY_COUNTER_BITS_ARB, &value); }, GL_NO_ERROR,
          "" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(value, 32);
    GLuint result = 9, available = 0;
    crStateGetQueryObjectuivARB(names[0], GL_QUERY_RESULT_ARB, &result);
    crStateGetQueryObjectuivARB(names[0], GL_QUERY_RESULT_AVAILABLE_ARB, &available);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(available, 1u);
}

TEST_F(StateTest, QueryCallsFlushBeforeTheyRefuseInsideBeginEnd)
{
    static int s_flushes;
    s_flushes = 0;
    crStateFlushFunc([](void *) { s_flushes++; });
    GLuint name;
    std::string message;
    EXPECT_EQ(errorOf([&] {
                  crStateBegin(GL_POINTS);
                  crStateGenQueriesARB(1, &name);
                  crStateEnd();
              },
                      &message),
              static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(message, "glGenQueriesARB called in Begin/End");
    EXPECT_EQ(s_flushes, 1);
}

TEST_F(StateTest, DeletingTheActiveQueryEndsIt)
{
    GLuint name = 0;
    crStateGenQueriesARB(1, &name);
    crStateBeginQueryARB(GL_SAMPLES_PASSED_ARB, name);
    crStateDeleteQueriesARB(1, &name);
    GLint current = -1;
    crStateGetQueryivARB(GL_SAMPLES_PASSED_ARB, GL_CURRENT_QUERY_ARB, &current);
    EXPECT_EQ(current, 0);
    // Without that the context could never begin a query again.
    EXPECT_EQ(errorOf([&] { crStateBeginQueryARB(GL_SAMPLES_PASSED_ARB, name + 1); }),
              static_cast<GLenum>(GL_NO_ERROR));
    crStateEndQueryARB(GL_SAMPLES_PASSED_ARB);
}

TEST_F(StateTest, ListNamesAndTheCompileState)
{
    GLuint const first = crStateGenLists(3);
    GLuint const second = crStateGenLists(3);
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(second >= first + 3 || second + 3 <= first) << first << " " << second;
    EXPECT_TRUE(crStateIsList(first + 2));
    EXPECT_FALSE(crStateIsList(0));

    const crtest::ErrorCase cases[] = {
        { "gen -1", [] { EXPECT_EQ(crStateGenLists(-1), 0u); }, GL_INVALID_VALUE, "Negative range passed to glGenLists: -1" },
        { "gen 0", [] { EXPECT_EQ(crStateGenLists(0), 0u); }, GL_NO_ERROR, "" },
        { "list 0", [] { crStateNewList(0, GL_COMPILE); }, GL_INVALID_VALUE, "glNewList(list=0)" },
        { "end outside a list", [] { crStateEndList(); }, GL_INVALID_OPERATION, "glEndList called outside display list" },
        { "new list on a fresh name", [] { crStateNewList(900, GL_COMPILE_AND_EXECUTE); }, GL_NO_ERROR, "" },
        { "bad mode while a list is open", [] { crStateNewList(901, 0x1234); }, GL_INVALID_OPERATION,
          "glNewList called inside display list" },
        { "end", [] { crStateEndList(); }, GL_NO_ERROR, "" },
        { "bad mode", [] { crStateNewList(901, 0x1234); }, GL_INVALID_ENUM, "glNewList invalid mode" },
        { "delete -1", [] { crStateDeleteLists(1, -1); }, GL_INVALID_VALUE, "Negative range passed to glDeleteLists: -1" },
    };
    crtest::expectErrors(cases);
    EXPECT_TRUE(crStateIsList(900)) << "a name compiled once is a list";
    EXPECT_EQ(ctx->lists.mode, 0u);
    crStateDeleteLists(first, 3);
    EXPECT_FALSE(crStateIsList(first + 1));
}

TEST_F(StateTest, ListBaseGoesOutOnceThroughTheDifference)
{
    installRecorder();
    CRContext *to = newContext();
    crStateListsDiff(&bits().lists, ctx->bitID, ctx, to);
    crStateSetCurrent(to);
    crStateListBase(40);
    crStateSetCurrent(ctx);
    crStateListsDiff(&bits().lists, ctx->bitID, ctx, to);
    crStateListsDiff(&bits().lists, ctx->bitID, ctx, to);
    EXPECT_EQ(crtest::takeRecorded(), std::vector<std::string>{ "ListBase(40)" });
    EXPECT_EQ(ctx->lists.base, 40u);
}

/** A host that answers the read-back: fixed values for some names, nothing for the rest. */
SPUDispatchTable readbackHost()
{
    SPUDispatchTable t = crtest::recordingTable();
    t.IsEnabled = [](GLenum cap) -> GLboolean {
        crtest::g_recorded.push_back(crtest::format("IsEnabled(0x%x)", cap));
        return cap == GL_STENCIL_TEST || cap == GL_FOG;
    };
    t.GetIntegerv = [](GLenum pname, GLint *v) {
        crtest::g_recorded.push_back(crtest::format("GetIntegerv(0x%x)", pname));
        if (pname == GL_STENCIL_REF)
            v[0] = 77;
        else if (pname == GL_VIEWPORT)
            v[0] = 1, v[1] = 2, v[2] = 3, v[3] = 4;
    };
    t.GetFloatv = [](GLenum pname, GLfloat *v) {
        crtest::g_recorded.push_back(crtest::format("GetFloatv(0x%x)", pname));
        if (pname == GL_FOG_DENSITY)
            v[0] = 0.25f;
    };
    t.GetBooleanv = [](GLenum pname, GLboolean *) { crtest::g_recorded.push_back(crtest::format("GetBooleanv(0x%x)", pname)); };
    return t;
}

TEST_F(StateTest, TheReadBackAsksOnlyForWhatOtherContextsChanged)
{
    static SPUDispatchTable s_host = readbackHost();
    crStateDiffAPI(&s_host);
    CRContext *other = newContext();
    // Everything in line: nothing is asked.
    CRStateBits &b = bits();
    auto clear = [](auto &record) { memset(&record, 0, sizeof(record)); };
    clear(b.buffer), clear(b.stencil), clear(b.texture), clear(b.viewport), clear(b.eval), clear(b.fog);
    clear(b.hint), clear(b.line), clear(b.multisample), clear(b.point), clear(b.polygon);
    CRBitVector *currentMatrix = b.transform.currentMatrix;
    clear(b.transform);
    b.transform.currentMatrix = currentMatrix;
    CRLightBits *lights = b.lighting.light;
    clear(b.lighting);
    b.lighting.light = lights;
    memset(lights, 0, CR_MAX_LIGHTS * sizeof(CRLightBits));
    crStateQueryHWState();
    EXPECT_EQ(crtest::takeRecorded(), std::vector<std::string>{});

    // Another context changed the stencil function, the viewport and the fog density.
    crStateSetCurrent(other);
    crStateStencilFunc(GL_LESS, 1, 1);
    crStateViewport(0, 0, 10, 10);
    crStateFogf(GL_FOG_DENSITY, 0.5f);
    crStateSetCurrent(ctx);
    crStateQueryHWState();
    std::vector<std::string> const expected = {
        "GetIntegerv(0xb92)", "GetIntegerv(0xb97)", "GetIntegerv(0xb93)", // stencil function, reference, mask
        "GetIntegerv(0xba2)",                                             // viewport
        "GetFloatv(0xb62)",                                               // fog density
    };
    EXPECT_EQ(crtest::takeRecorded(), expected);
    EXPECT_EQ(ctx->stencil.ref, 77);
    EXPECT_EQ(ctx->stencil.func, static_cast<GLenum>(GL_ALWAYS)) << "an unanswered query keeps the value";
    EXPECT_EQ(crtest::format("%d %d %d %d", ctx->viewport.viewportX, ctx->viewport.viewportY, ctx->viewport.viewportW,
                             ctx->viewport.viewportH),
              "1 2 3 4");
    EXPECT_EQ(ctx->fog.density, 0.25f);
}

} // namespace lists_test
