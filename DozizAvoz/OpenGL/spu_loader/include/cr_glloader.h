// The system OpenGL loader: opens the platform's own OpenGL library, fills an interface record
// with its window-system entries, and names a platform function for every dispatch slot (the
// library's own exports for the core calls, its process-address lookup for the others, with a
// silent placeholder where it offers nothing).
#pragma once

#include "cr_spu_dispatch.h"

/** The platform's process-address lookup. */
using CRSystemGLGetProcAddress = SPUSlotFunction (*)(const char *pszName);

/** The platform library's entries, each null where it has none. */
struct CRSystemGLInterface
{
    CRSystemGLGetProcAddress wglGetProcAddress;
    SPUSlotFunction wglCreateContext;
    SPUSlotFunction wglDeleteContext;
    SPUSlotFunction wglMakeCurrent;
    SPUSlotFunction wglSwapBuffers;
    SPUSlotFunction wglGetCurrentContext;
    SPUSlotFunction wglChoosePixelFormat;
    SPUSlotFunction wglDescribePixelFormat;
    SPUSlotFunction wglSetPixelFormat;
    SPUSlotFunction wglChoosePixelFormatEXT;
    SPUSlotFunction wglGetPixelFormatAttribivEXT;
    SPUSlotFunction wglGetPixelFormatAttribfvEXT;
    SPUSlotFunction pfnReserved;   ///< never filled by the loader
    SPUSlotFunction glGetString;
};

extern "C" {

/** Opens the platform library (fatal when it is missing) and fills the interface; with a
 *  table, also one entry {name without "gl", function} per core call the library exports,
 *  then an end entry. The count of entries written, or 1 without a table. */
int crLoadOpenGL(CRSystemGLInterface *pInterface, SPUNamedFunctionTable *pTable);
/** One entry per extension row, then an end entry; the count written (every row writes one). */
int crLoadOpenGLExtensions(const CRSystemGLInterface *pInterface, SPUNamedFunctionTable *pTable);
void crUnloadOpenGL(void);

} // extern "C"
