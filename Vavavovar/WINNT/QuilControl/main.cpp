// QuilControl: the program's entry.
#include "QuilControl.h"

int main(int argc, char **argv)
{
    return quilControlMain(argc, argv);
}
