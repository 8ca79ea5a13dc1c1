// The main function of the runtime's test programs: they run on the runtime's program frame.
#include <rt/assert.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/message.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // No debug log file in the working folder, and reports of broken invariants that tests
    // provoke on purpose must not stop the program.
    setenv("QUIL_LOG_DEST", "nofile", 1);
    int const rc = RTR3Init();
    if (RT_FAILURE(rc))
        return RTMsgInitFailure(rc);
    RTAssertSetMayPanic(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
