// CRTimer: a stopwatch in seconds on the monotonic clock.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CRTimer
{
    double time0;             /**< start of the running interval, seconds */
    double elapsed;           /**< seconds accumulated */
    char running;
    unsigned long long counter;   /**< scratch reading of the clock, nanoseconds */
    unsigned long long frequency; /**< clock ticks per second */
    double secondsPerTick;
} CRTimer;

CRTimer *crTimerNewTimer(void);
void crDestroyTimer(CRTimer *t);
void crStartTimer(CRTimer *t);
void crStopTimer(CRTimer *t);
void crResetTimer(CRTimer *t);
/** Seconds accumulated; a running timer keeps running. */
double crTimerTime(CRTimer *t);

#ifdef __cplusplus
}
#endif
