// glEnable, glDisable and glIsEnabled: the Begin/End steps around the generated capability
// table, and the two capabilities that hand over to other groups.
#include "state_enable.h"

void crstate::setClientCapability(GLenum cap, GLboolean value)
{
    if (value)
        crStateEnableClientState(cap);
    else
        crStateDisableClientState(cap);
}

void crstate::recoverBeforeColorMaterialOff()
{
    crStateCurrentRecover();
    crStateColorMaterialRecover();
}

extern "C" void crStateEnable(GLenum cap)
{
    if (CRContext *g = crstate::setterContext("glEnable called in begin/end"))
        crStateSetCapability(g, crstate::g_stateBits, g->negBitID, cap, GL_TRUE);
}

extern "C" void crStateDisable(GLenum cap)
{
    if (CRContext *g = crstate::setterContext("glDisable called in begin/end"))
        crStateSetCapability(g, crstate::g_stateBits, g->negBitID, cap, GL_FALSE);
}

extern "C" GLboolean crStateIsEnabled(GLenum cap)
{
    CRContext *g = crstate::currentContext();
    // A query: no flush callback runs, inside Begin/End or not.
    if (g->current.insideBeginEnd)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glGet called in Begin/End");
        return GL_FALSE;
    }
    return crstate::isEnabled(g, cap);
}
