// Reading files out of an ISO 9660 image (an installation medium): open the image, look a file
// up by its path to learn where its bytes lie in the image, close it. The bytes are read through
// the image's own file handle. A component of its own (QuilRT-iso) on libiso9660.
#pragma once

#include <rt/file.h>

#include <cstddef>
#include <cstdint>

struct RTISOFSFILE;
using PRTISOFSFILE = RTISOFSFILE *;

/** The image's file, open for reading; seek and read it to get a file's bytes. */
RTFILEHANDLE RTIsoFsFileHandle(PRTISOFSFILE pFile) noexcept;
/** Opens the image; VERR_INVALID_PARAMETER for a file that holds no ISO 9660 volume. */
int RTIsoFsOpen(PRTISOFSFILE *ppFile, const char *pszFileName) noexcept;
/**
 * Where a file of the image lies: its byte offset in the image (start sector x 2048) and its
 * size. VERR_FILE_NOT_FOUND when the image has no such file.
 */
int RTIsoFsGetFileInfo(PRTISOFSFILE pFile, const char *pszPath, uint32_t *pcbOffset, size_t *pcbLength) noexcept;
/** Closes the image and its file; null is accepted. */
void RTIsoFsClose(PRTISOFSFILE pFile) noexcept;
