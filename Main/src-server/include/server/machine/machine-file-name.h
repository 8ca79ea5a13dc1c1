// The form of a machine name that is used as a file and folder name.
#pragma once

#include <glue/utf8str.h>

/**
 * aName with each '/' made '_', and a name that is exactly "." or ".." made "_" or "__", so
 * that the name cannot leave the folder it is placed in.
 */
com::Utf8Str machineNameForFile(const com::Utf8Str &aName);

/**
 * aName without the white space at either end: the name a machine is given. Empty for a
 * name of nothing but white space, which the API refuses with kszMachineNameBlank.
 */
com::Utf8Str machineNameTrimmed(const com::Utf8Str &aName);

/** Why a name of nothing but white space names no machine. */
inline constexpr char kszMachineNameBlank[] = "A machine name cannot consist of blanks only";
