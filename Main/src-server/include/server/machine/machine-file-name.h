// The form of a machine name that is used as a file and folder name.
#pragma once

#include <glue/utf8str.h>

/**
 * aName with each '/' made '_', and a name that is exactly "." or ".." made "_" or "__", so
 * that the name cannot leave the folder it is placed in.
 */
com::Utf8Str machineNameForFile(const com::Utf8Str &aName);
