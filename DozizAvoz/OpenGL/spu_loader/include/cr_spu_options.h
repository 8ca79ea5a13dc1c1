// Option descriptors of the stream units and the helpers that read them.
#pragma once

#include <stdint.h>

/** Option kinds: an on/off value given as "0" or "1", and one word of a list of choices. */
#define CR_BOOL 0
#define CR_ENUM 4

/** Converts a value text and stores it in the unit's setting. */
typedef void (*SPUOptionSetter)(void *unit, const char *value);

/** One option of a unit; an entry whose name is null ends the array. */
struct SPUOptions
{
    const char *name;
    int32_t type;
    int32_t valueCount;         /**< 1 in every option; no helper reads it */
    const char *defaultValue;   /**< the text the setter receives */
    const char *minValue;       /**< for CR_ENUM the choices: 'one','two',... */
    const char *maxValue;
    const char *description;
    SPUOptionSetter setter;     /**< never null */
};

extern "C" {

/** Calls every setter with its default text, in array order. */
void crSPUSetDefaultParams(void *unit, const SPUOptions *options);
/** The position of value among the choices of the CR_ENUM option optName, or -1. */
int crSPUGetEnumIndex(const SPUOptions *options, const char *optName, const char *value);

} // extern "C"
