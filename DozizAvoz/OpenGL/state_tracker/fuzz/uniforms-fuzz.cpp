// Feeds arbitrary bytes to the uniform cache as the host's block: a hostile block must warn,
// never read past its end or allocate what its count merely claims.
#include "cr_error.h"
#include "cr_glstate.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static CRContext *s_pCtx = [] {
        crEnableWarnings(0);
        crStateInit();
        CRContext *pCtx = crStateCreateContext(nullptr, CR_RGB_BIT, nullptr);
        crStateMakeCurrent(pCtx);
        return pCtx;
    }();
    (void)s_pCtx;
    // A copy of exactly cbData bytes, so that the address sanitizer sees every byte past the end.
    std::vector<uint8_t> block(pbData, pbData + cbData);
    GLsizei const cb = static_cast<GLsizei>(cbData > 0x7FFFFFFF ? 0x7FFFFFFF : cbData);
    crStateCreateProgram(1);
    crStateGLSLProgramCacheUniforms(1, cb, block.data());
    if (crStateIsProgramUniformsCached(1))
        crStateGetUniformLocation(1, "a");
    crStateDeleteProgram(1);
    return 0;
}
