// QuilExtPackHelperApp: installs, removes and cleans up extension packs below the base folder
// beside the program, for the server's extension pack manager (helper-main.h).
#include "helper-main.h"

#include <rt/err.h>
#include <rt/initterm.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (RT_FAILURE(RTR3Init()))
    {
        std::fputs("The runtime could not be initialised\n", stderr);
        return 1;
    }
    return extPackHelperMain(argc, argv);
}
