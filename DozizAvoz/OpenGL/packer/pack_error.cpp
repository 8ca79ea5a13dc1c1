// The packer's error report: the context's error function, then a warning under CR_DEBUG.
#include "cr_environment.h"
#include "cr_pack.h"

namespace {

// Delivers an error to the error function of the calling thread's context, if one is set, and then
// logs a warning naming the error when CR_DEBUG is present. A current context is required, even
// when only the warning is wanted.
const char *errorName(GLenum error)
{
    switch (error)
    {
        case 0x0000: return "GL_NO_ERROR";
        case 0x0500: return "GL_INVALID_ENUM";
        case 0x0501: return "GL_INVALID_VALUE";
        case 0x0502: return "GL_INVALID_OPERATION";
        case 0x0503: return "GL_STACK_OVERFLOW";
        case 0x0504: return "GL_STACK_UNDERFLOW";
        case 0x0505: return "GL_OUT_OF_MEMORY";
        case 0x8031: return "GL_TABLE_TOO_LARGE";
        default: return "unknown";
    }
}

} // namespace

extern "C" void crPackReportError(int line, const char *file, GLenum error, const char *message)
{
    CRPackContext *pc = crPackGetContext();
    CRASSERT(pc);
    if (pc->error_fn)
        pc->error_fn(line, file, error, message);
    // The error function has already run, so this return suppresses only the warning.
    if (!crGetenv("CR_DEBUG"))
        return;
    crWarning("GL error in packer: %s, line %d: %s: %s", file, line, errorName(error), message);
}
