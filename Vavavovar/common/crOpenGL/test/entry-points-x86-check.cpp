// A 32-bit program over the client driver's generated entry points and a table glim of its
// own: each call through an entry point reaches the function in its slot with the caller's
// arguments (integers, floats, doubles on the stack) and hands back that function's result;
// the slot is read at every call, aliases reach their slot, and a name without a slot does
// nothing. Prints "entry points: ok" and exits 0, or says what failed and exits 2.
#include "spu_dispatch_table.h"

#include <cstdio>

extern "C" {
__attribute__((visibility("default"))) SPUDispatchTable glim;
void APIENTRY cr_glAccum(GLenum op, GLfloat value);
void APIENTRY glVertex3d(GLdouble x, GLdouble y, GLdouble z);
GLint APIENTRY glRenderMode(GLenum mode);
const GLubyte *APIENTRY cr_glGetString(GLenum name);
void APIENTRY cr_glActiveTexture(GLenum texture);
void APIENTRY cr_glColorTable(GLenum, GLenum, GLsizei, GLenum, GLenum, const GLvoid *);
}

namespace {

GLenum g_enum;
GLfloat g_float;
GLdouble g_adXyz[3];
int g_cCalls;

void APIENTRY recordAccum(GLenum op, GLfloat value)
{
    g_enum = op;
    g_float = value;
    g_cCalls++;
}
void APIENTRY recordVertex3d(GLdouble x, GLdouble y, GLdouble z)
{
    g_adXyz[0] = x;
    g_adXyz[1] = y;
    g_adXyz[2] = z;
}
GLint APIENTRY answerRenderMode(GLenum mode)
{
    return static_cast<GLint>(mode) + 7;
}
GLint APIENTRY answerRenderModeAgain(GLenum)
{
    return -1;
}
const GLubyte *APIENTRY answerGetString(GLenum)
{
    return reinterpret_cast<const GLubyte *>("from the slot");
}
void APIENTRY recordActiveTexture(GLenum texture)
{
    g_enum = texture;
}

int fail(const char *pszWhat)
{
    fprintf(stderr, "check failed: %s\n", pszWhat);
    return 2;
}

} // namespace

int main()
{
    static_assert(sizeof(void *) == 4, "a 32-bit program");
    glim.Accum = recordAccum;
    glim.Vertex3d = recordVertex3d;
    glim.RenderMode = answerRenderMode;
    glim.GetString = answerGetString;
    glim.ActiveTextureARB = recordActiveTexture;

    cr_glAccum(0x0100, 0.25f);
    if (g_enum != 0x0100 || g_float != 0.25f || g_cCalls != 1)
        return fail("Accum's integer and float");
    glVertex3d(1.5, -2.25, 1e300);
    if (g_adXyz[0] != 1.5 || g_adXyz[1] != -2.25 || g_adXyz[2] != 1e300)
        return fail("Vertex3d's doubles");
    if (glRenderMode(0x1C00) != 0x1C07)
        return fail("RenderMode's result");
    glim.RenderMode = answerRenderModeAgain;
    if (glRenderMode(0x1C00) != -1)
        return fail("the slot is read at every call");
    const GLubyte *psz = cr_glGetString(0x1F00);
    if (!psz || psz[0] != 'f')
        return fail("GetString's pointer");
    cr_glActiveTexture(0x84C1);
    if (g_enum != 0x84C1)
        return fail("an alias reaches its slot");
    static const GLubyte s_ab[4] = { 1, 2, 3, 4 };
    cr_glColorTable(0x80D0, 0x1908, 1, 0x1908, 0x1401, s_ab);
    if (g_cCalls != 1)
        return fail("a name without a slot");
    printf("entry points: ok\n");
    return 0;
}
