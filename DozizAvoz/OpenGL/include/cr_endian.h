// Byte-order helpers for the byte-swapping encoders.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** 0: the stack runs little-endian. */
int crDetermineEndianness(void);
/** The double whose eight bytes are those of d in reverse order. */
double SWAPDOUBLE(double d);

#ifdef __cplusplus
}
#endif
