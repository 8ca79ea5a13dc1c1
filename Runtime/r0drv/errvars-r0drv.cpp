// The error variables of the kernel build: a driver has no per-thread error values to keep,
// so a save records only the magic and two saves always compare equal.
#include <rt/err.h>

PRTERRORVARS RTErrVarsSave(PRTERRORVARS pVars)
{
    pVars->ai32Vars[0] = RTERRORVARS_MAGIC;
    return pVars;
}

void RTErrVarsRestore(PCRTERRORVARS)
{
}

bool RTErrVarsAreEqual(PCRTERRORVARS pVars1, PCRTERRORVARS pVars2)
{
    return pVars1->ai32Vars[0] == pVars2->ai32Vars[0];
}

bool RTErrVarsHaveChanged(PCRTERRORVARS)
{
    return false;
}
