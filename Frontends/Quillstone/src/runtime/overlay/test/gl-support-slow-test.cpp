// The external 2D support test with a test program that never ends: the "QuilTestOGL" beside
// this test binary sleeps (the build writes it there).
#include "release-log-capture.h"

#include <overlay/QuilGLSupport.h>

#include <rt/time.h>

#include <gtest/gtest.h>

TEST(GLSupportSlow, AHangingTestIsStoppedOnceAndTheAnswerKept)
{
    ReleaseLogCapture log;
    uint64_t uStart = RTTimeMilliTS();
    EXPECT_FALSE(QuilGLSupport::isAccelerate2DAvailable());
    uint64_t const cMsFirst = RTTimeMilliTS() - uStart;
    EXPECT_GE(cMsFirst, 30000u);
    /* Terminated, not waited for (it would sleep 60 s). */
    EXPECT_LT(cMsFirst, 50000u);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"2D support test failed: the test did not complete within 30 sec\n"});

    /* The answer is kept for the process: no second wait, no second test. */
    uStart = RTTimeMilliTS();
    EXPECT_FALSE(QuilGLSupport::isAccelerate2DAvailable());
    EXPECT_LT(RTTimeMilliTS() - uStart, 1000u);
    EXPECT_EQ(log.lines().size(), 1u);
}
