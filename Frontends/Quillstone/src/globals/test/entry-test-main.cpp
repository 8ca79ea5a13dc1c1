// The main of the entry's tests. The test process makes no application: each run of the entry
// is a child process that starts like the program (see entry-child.h), on the offscreen platform
// unless a test gives it a display, with a fixed locale. Interface names and the fake session
// class come from a registry file of the run's own.
#include "fake-api.h"

#include <rt/initterm.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LC_ALL", "C", 1);
    ::testing::InitGoogleTest(&argc, argv);
    /* The program's folder is its private folder: the debugger module of the tests is there. */
    if (RTR3Init() < 0)
        return 1;
    fakeapi::TemporaryRegistry registry;
    if (!registry.ok())
        return 1;
    return RUN_ALL_TESTS();
}
