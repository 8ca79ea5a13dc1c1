// Saving and restoring the calling thread's error variables.
//
// Linux notes: there is no Windows last-error value and no Winsock error value; their two
// words are saved as 0 and restoring leaves them alone, so only errno takes part.
#include <rt/err.h>

#include <cerrno>

namespace {

// What this platform has in place of the Windows last-error and Winsock error values.
constexpr int32_t kNoLastError = 0;
constexpr int32_t kNoWinsockError = 0;

} // namespace

PRTERRORVARS RTErrVarsSave(PRTERRORVARS pVars)
{
    pVars->ai32Vars[0] = RTERRORVARS_MAGIC;
    pVars->ai32Vars[1] = kNoLastError;
    pVars->ai32Vars[2] = kNoWinsockError;
    pVars->ai32Vars[3] = errno;
    return pVars;
}

void RTErrVarsRestore(PCRTERRORVARS pVars)
{
    if (pVars->ai32Vars[0] == RTERRORVARS_MAGIC)
        errno = pVars->ai32Vars[3];
}

bool RTErrVarsAreEqual(PCRTERRORVARS pVars1, PCRTERRORVARS pVars2)
{
    for (unsigned i = 0; i < 4; i++)
        if (pVars1->ai32Vars[i] != pVars2->ai32Vars[i])
            return false;
    return true;
}

bool RTErrVarsHaveChanged(PCRTERRORVARS pVars)
{
    return pVars->ai32Vars[0] != RTERRORVARS_MAGIC
        || pVars->ai32Vars[1] != kNoLastError
        || pVars->ai32Vars[2] != kNoWinsockError
        || pVars->ai32Vars[3] != errno;
}
