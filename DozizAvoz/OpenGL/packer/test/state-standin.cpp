// The state tracker's answers the packer asks for, as the tests set them.
#include "cr_glstate.h"

#include "client-arrays.h"
#include "pack-fixture.h"

bool crtest::g_fUnpackBufferBound = false;
CRContext *crtest::g_pStateContext = nullptr;

extern "C" GLboolean crStateIsBufferBound(GLenum target)
{
    return target == GL_PIXEL_UNPACK_BUFFER_ARB && crtest::g_fUnpackBufferBound ? GL_TRUE : GL_FALSE;
}

extern "C" CRContext *crStateGetCurrent(void)
{
    return crtest::g_pStateContext;
}
