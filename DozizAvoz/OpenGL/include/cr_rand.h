// The library's pseudo-random numbers: one process-wide Mersenne Twister.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Seed 0 stands for 4357, which is also the state of a generator never seeded. */
void crRandSeed(unsigned long seed);
/** Seeds from the monotonic clock. */
void crRandAutoSeed(void);
/** A value between min and max (both ends possible). */
float crRandFloat(float min, float max);
/** A value from min to max; max + 1 only when the draw is exactly 1. */
int crRandInt(int min, int max);

#ifdef __cplusplus
}
#endif
