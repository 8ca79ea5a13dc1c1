// The state tracker's one answer the packer asks for, as the tests set it.
#include "cr_gl.h"

#include "pack-fixture.h"

bool crtest::g_fUnpackBufferBound = false;

extern "C" GLboolean crStateIsBufferBound(GLenum target)
{
    return target == GL_PIXEL_UNPACK_BUFFER_ARB && crtest::g_fUnpackBufferBound ? GL_TRUE : GL_FALSE;
}
