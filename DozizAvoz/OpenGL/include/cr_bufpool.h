// CRBufferPool: spare buffers kept for reuse, handed out by best fit on size.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CRBufferPool CRBufferPool;

/** maxBuffers is recorded, not enforced. */
CRBufferPool *crBufferPoolInit(int maxBuffers);
/** Releases every buffer with crFree and every entry; the record stays. */
void crBufferPoolFree(CRBufferPool *pool);
/** Hands every buffer to pfnDelete and releases the entries; the record stays. */
void crBufferPoolCallbackFree(CRBufferPool *pool, void (*pfnDelete)(void *));
void crBufferPoolPush(CRBufferPool *pool, void *buf, unsigned int bytes);
/** A buffer of exactly bytes, else the smallest larger one, else null. */
void *crBufferPoolPop(CRBufferPool *pool, unsigned int bytes);
int crBufferPoolGetNumBuffers(CRBufferPool *pool);
int crBufferPoolGetMaxBuffers(CRBufferPool *pool);

#ifdef __cplusplus
}
#endif
