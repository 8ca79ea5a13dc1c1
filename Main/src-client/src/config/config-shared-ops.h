// Small operations the builder's sections share with the console's run-time storage code.
#pragma once

#include <glue/utf8str.h>

#include <QuilAPI.h>

#include <cstdint>

/** The size for a message, in whole "MB", "GB" or "TB" (the unit goes to rStrUnit). */
uint64_t diskSizeInUnits(uint64_t cbSize, com::Utf8Str &rStrUnit);

/**
 * The installed file of a firmware type, asked of the root object: VINF_SUCCESS with the path,
 * VERR_FILE_NOT_FOUND when it is not installed, or the status of the root's failure.
 */
int findEfiFirmwareFile(IQuillstone *pRoot, FirmwareType enmFirmwareType, com::Utf8Str &rStrPath);
