// The guest service's toolbox: cat, ls, mkdir and stat inside the service's own program, run
// when the program is started under a toolbox name ("quil_cat") or with "--use-toolbox <name>".
#pragma once

#include <cstddef>
#include <cstdint>

struct RTFSOBJINFO;

/** Runs a toolbox command when the command line names one: true with *prcExit set. */
bool QuilServiceToolBoxMain(int argc, char **argv, int *prcExit);

/** Output switches of QuilServiceToolBoxPrintFsInfo. */
inline constexpr uint32_t QUILSERVICETOOLBOX_OUTPUT_LONG = 1;
inline constexpr uint32_t QUILSERVICETOOLBOX_OUTPUT_MACHINE = 2;

/** Prints one file-system object as ls and stat do; VERR_INVALID_PARAMETER for an empty name. */
int QuilServiceToolBoxPrintFsInfo(const char *pszName, size_t cchName, uint32_t fOutput, const RTFSOBJINFO *pObjInfo);
