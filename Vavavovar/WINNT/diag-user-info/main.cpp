// diag-user-info: the program's entry.
#include "diag-user-info.h"

int main()
{
    return diagUserInfoMain();
}
