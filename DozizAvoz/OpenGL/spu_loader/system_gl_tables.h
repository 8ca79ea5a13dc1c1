// The system OpenGL loader's generated tables (system_gl_tables.cpp in the build tree).
#pragma once

#include "cr_spu_dispatch.h"

/** One extension row: its full name, its alternative name (or null), and its placeholder. */
struct CRSystemGLExtensionRow
{
    const char *pszName;
    const char *pszAlternative;
    SPUSlotFunction pfnPlaceholder;
};

/** The core calls' full names, ended by null. */
extern const char *const glLoaderCoreNames[];
/** The extension rows, ended by a row whose name is null. */
extern const CRSystemGLExtensionRow glLoaderExtensionTable[];
