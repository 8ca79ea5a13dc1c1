// QuilDrvInst's entry.
#include "QuilDrvInst.h"

int main(int argc, char **argv)
{
    return quilDrvInstMain(argc, argv);
}
