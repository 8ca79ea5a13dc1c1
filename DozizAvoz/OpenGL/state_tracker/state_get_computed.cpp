// The values of the state queries that are computed rather than read, and the normalised
// integer conversions.
#include "state_get.h"

#include <climits>

GLint crstate::crStateDoubleToIntNormalized(GLdouble d)
{
    if (d > 1.0)
        return INT_MAX;
    if (d < -1.0)
        return INT_MIN;
    if (!(d == d))
        return 0; // NaN has no settled answer; 0 keeps the conversion defined
    // 1.0 gives floor(2147483647.5) = 2147483647 and -1.0 gives -2147483648, so both ends stay in
    // range.
    return static_cast<GLint>(std::floor(d * 2147483647.5));
}

GLint crstate::crStateFloatToIntNormalized(GLfloat f)
{
    if (f > 1.0f)
        return INT_MAX;
    if (f < -1.0f)
        return INT_MIN;
    if (!(f == f))
        return 0;
    const GLfloat scaled = f * 2147483648.0f;
    const double r = std::floor(static_cast<double>(scaled));
    // 1.0f scales to 2147483648, one past INT_MAX, so the cast needs this clamp.
    return r > 2147483647.0 ? INT_MAX : static_cast<GLint>(r);
}

void crstate::query_drawBuffer(CRContext *g, GLuint *v)
{
    const CRFramebufferObject *fb = g->framebufferobject.drawFB;
    v[0] = fb ? fb->drawbuffer : g->buffer.drawBuffer;
}

void crstate::query_readBuffer(CRContext *g, GLuint *v)
{
    const CRFramebufferObject *fb = g->framebufferobject.readFB;
    v[0] = fb ? fb->readbuffer : g->buffer.readBuffer;
}

void crstate::query_drawFramebuffer(CRContext *g, GLuint *v)
{
    v[0] = g->framebufferobject.drawFB ? g->framebufferobject.drawFB->id : 0;
}

void crstate::query_readFramebuffer(CRContext *g, GLuint *v)
{
    v[0] = g->framebufferobject.readFB ? g->framebufferobject.readFB->id : 0;
}

void crstate::query_renderbuffer(CRContext *g, GLuint *v)
{
    v[0] = g->framebufferobject.renderbuffer ? g->framebufferobject.renderbuffer->id : 0;
}

namespace {

void getTransposed(const CRMatrixStack &stack, GLfloat *v)
{
    // Rows and columns swap while copying: v[1] takes m[4].
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            v[4 * i + j] = stack.top->m[4 * j + i];
}

} // namespace

void crstate::query_transposeModelview(CRContext *g, GLfloat *v)
{
    getTransposed(g->transform.modelViewStack, v);
}

void crstate::query_transposeProjection(CRContext *g, GLfloat *v)
{
    getTransposed(g->transform.projectionStack, v);
}

void crstate::query_transposeTexture(CRContext *g, GLfloat *v)
{
    getTransposed(g->transform.textureStack[g->texture.curTextureUnit], v);
}
