// Memory of the 3D stack. Allocation never returns null: running out of memory is fatal.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void *crAlloc(unsigned int nbytes);
void *crCalloc(unsigned int nbytes);
/** File and line are accepted for callers that pass them; they are not used. */
void *crAllocDebug(unsigned int nbytes, const char *file, int line);
void *crCallocDebug(unsigned int nbytes, const char *file, int line);
/** Resizes *ptr (allocating when it is null) and stores the block back into *ptr. */
void crRealloc(void **ptr, unsigned int bytes);
/** Null is ignored. */
void crFree(void *ptr);

/** Null pointers are allowed only with a zero count. */
void crMemcpy(void *dst, const void *src, unsigned int bytes);
void crMemset(void *ptr, int value, unsigned int bytes);
void crMemZero(void *ptr, unsigned int bytes);
/** Compares as unsigned bytes. */
int crMemcmp(const void *p1, const void *p2, unsigned int bytes);

#ifdef __cplusplus
}
#endif
