// What the fixture units record, read by the tests through each unit's exported state function.
#pragma once

#include "cr_spu.h"

#include <string>

struct TestUnitState
{
    SPU *child = nullptr;                    /**< what init was given */
    SPU *self = nullptr;
    SPUDispatchTable *selfTable = nullptr;   /**< what self was given */
    int accumCalls = 0;
    std::string settings;                    /**< what the option setters received, in order */
};

struct RecorderState
{
    GLfloat color[3] = {};
    GLfloat vertex[3] = {};
    int colorCalls = 0;
    std::string displayName;
};
