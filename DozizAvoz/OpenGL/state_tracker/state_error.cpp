// GL errors of tracked calls and the tracker's fatal assertions.
//
// A context keeps the most recent error: each report replaces the previous one (OpenGL keeps
// the first), and reading it clears it.
#include "state_internal.h"

#include "cr_environment.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char *glErrorName(GLenum error)
{
    switch (error)
    {
        case GL_NO_ERROR: return "GL_NO_ERROR";
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
        case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_TABLE_TOO_LARGE: return "GL_TABLE_TOO_LARGE";
        default: return "unknown";
    }
}

} // namespace

void crstate::assertFailed(const char *expr, const char *file, int line)
{
    // Sources are named from the top of the tree on and without their extension, whatever
    // folder the build ran in.
    char szSource[512];
    const char *pszTop = strstr(file, "DozizAvoz/");
    snprintf(szSource, sizeof(szSource), "%s", pszTop ? pszTop : file);
    if (char *pszDot = strrchr(szSource, '.'); pszDot && !strchr(pszDot, '/'))
        *pszDot = '\0';
    crError("Assertion failed: %s, file %s, line %d", expr, szSource, line);
}

extern "C" void crStateError(int line, const char *file, GLenum error, const char *format, ...)
{
    if (CRContext *g = crstate::currentContext())
        g->error = error;
    if (!crGetenv("CR_DEBUG"))
        return;

    char szMessage[8096];
    va_list args;
    va_start(args, format);
    vsnprintf(szMessage, sizeof(szMessage), format, args);
    va_end(args);
    crWarning("OpenGL error in %s, line %d: %s: %s\n", file, line, glErrorName(error), szMessage);
}

extern "C" GLenum crStateGetError(void)
{
    CRContext *g = crstate::currentContext();
    if (g->current.insideBeginEnd)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glStateGetError() called between glBegin/glEnd");
        return 0;
    }
    GLenum const error = g->error;
    g->error = GL_NO_ERROR;
    return error;
}
