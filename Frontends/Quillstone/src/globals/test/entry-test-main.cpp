// The main of the entry's tests. The test process makes no application: each run of the entry
// is a child process that starts like the program (see entry-child.h), on the offscreen platform
// unless a test gives it a display, with a fixed locale. Interface names and the fake session
// class come from a registry file of the run's own.
#include "gui-test-process.h"

int main(int argc, char **argv)
{
    GuiTestProcess process(argc, argv);
    if (!process.ok())
        return 1;
    return RUN_ALL_TESTS();
}
