// MD5 through libcrypto's EVP interface (manifests that name it, the digest program).
#include <rt/md5.h>

#include "digest-evp.h"

// Computes MD5 by passing each step to the shared EVP helpers, which keep the digest state behind
// pvState. Initialising creates or restarts it, finalising releases it, and this destructor frees
// one left unfinished.
RTMD5CONTEXT::~RTMD5CONTEXT()
{
    rt::digest::evpFree(pvState);
}

int RTMd5Init(PRTMD5CONTEXT pCtx) noexcept
{
    return rt::digest::evpInit(&pCtx->pvState, EVP_md5());
}

void RTMd5Update(PRTMD5CONTEXT pCtx, const void *pvBuf, size_t cbBuf) noexcept
{
    rt::digest::evpUpdate(pCtx->pvState, pvBuf, cbBuf);
}

void RTMd5Final(uint8_t pabDigest[RTMD5_HASH_SIZE], PRTMD5CONTEXT pCtx) noexcept
{
    rt::digest::evpFinal(&pCtx->pvState, pabDigest, RTMD5_HASH_SIZE);
}

int RTMd5ToString(const uint8_t pabDigest[RTMD5_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept
{
    return rt::digest::hashToString(pabDigest, RTMD5_HASH_SIZE, pszDigest, cchDigest);
}
