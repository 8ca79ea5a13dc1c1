// The generated queries against a real implementation: a seeded random script of valid state
// calls across the groups runs on the tracker and on an off-screen Mesa context, then every
// pname of the query table that Mesa answers is compared through all four getters. Values that
// depend on the implementation, and the tracker's own rules where they differ from GL, are
// listed once below with their reason.
#include "state-fixture.h"

#include "mesa-script.h"

namespace mesa_queries_test {

using crtest::Rng;

class MesaQueriesTest : public crtest::MesaTest
{
protected:
    void SetUp() override
    {
        crtest::MesaTest::SetUp();
        tracker = crtest::scriptTrackerCalls();
    }
};

// The seeds run one after the other on the same two contexts: each script starts from the state
// the previous one left.
TEST_F(MesaQueriesTest, EveryAnsweredPnameAgreesThroughAllFourGetters)
{
    for (unsigned seed = 1; seed <= 12; seed++)
    {
        std::vector<std::string> script;
        // The window's size: the scissor box starts there.
        for (const SPUDispatchTable *t : { &tracker, &gl })
            t->Scissor(0, 0, 16, 16);
        Rng pick(seed);
        for (int k = 0; k < 60; k++)
        {
            size_t const step = pick() % std::size(crtest::kScriptSteps);
            unsigned const argSeed = pick();
            Rng forTracker(argSeed), forMesa(argSeed);
            crtest::kScriptSteps[step](tracker, forTracker);
            crtest::kScriptSteps[step](gl, forMesa);
            ASSERT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "tracker, step " << step << "/" << argSeed;
            ASSERT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << "Mesa, step " << step << "/" << argSeed;
            script.push_back(std::to_string(step) + "/" + std::to_string(argSeed));
        }
        ASSERT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << "seed " << seed;
        ASSERT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "seed " << seed;
        std::string scriptText;
        for (const std::string &s : script)
            scriptText += s + " ";

        int const compared = crtest::expectTrackerAgreesWithMesa(gl, "after seed " + std::to_string(seed) + " script "
                                                                         + scriptText);
        EXPECT_GT(compared, 150) << "seed " << seed;
        // Leave both stacks empty for the next seed.
        while (ctx->attrib.levelCount)
        {
            gl.PopAttrib();
            crStatePopAttrib();
        }
    }
}

} // namespace mesa_queries_test
