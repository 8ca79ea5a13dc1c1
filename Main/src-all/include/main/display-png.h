// Screen pictures as PNG files and their area-averaging scaler: the server encodes saved
// thumbnails with them, the console library its screenshots and the pictures it saves.
#pragma once

#include <cstddef>
#include <cstdint>

/**
 * Encodes a 32-bit bitmap (per pixel the bytes blue, green, red and one unused; rows of cx × 4
 * bytes, first row first) as an 8-bit RGB PNG file.
 *
 * With fLimitSize a picture with a side of 1,024 pixels or more is first scaled so that its
 * longer side is 1,024; otherwise the picture is encoded at its own size. On success
 * *ppu8PNG is the caller's (freed with RTMemFree) and *pcxPNG, *pcyPNG give the encoded size.
 *
 * @returns VINF_SUCCESS; VERR_NO_MEMORY; VERR_TOO_MUCH_DATA when the file would pass 1 GiB;
 *          VERR_GENERAL_FAILURE when the PNG library refuses the picture (a side of 0, say).
 *          On failure no buffer is handed out.
 */
int DisplayMakePNG(const uint8_t *pu8Data, uint32_t cx, uint32_t cy, uint8_t **ppu8PNG, uint32_t *pcbPNG,
                   uint32_t *pcxPNG, uint32_t *pcyPNG, bool fLimitSize);

/**
 * Scales a 32-bit bitmap to cxDst × cyDst by averaging the source area each destination pixel
 * covers, in sixteenths of a source pixel. The destination rows are cxDst × 4 bytes, pixels
 * 0x00RRGGBB (the unused byte 0); the source rows are cbSrcLine bytes apart. Without memory for
 * its working rows (a few bytes per source column) the destination is left black.
 */
void DisplayScaleBitmap(uint8_t *pu8Dst, uint32_t cxDst, uint32_t cyDst, const uint8_t *pu8Src, size_t cbSrcLine,
                        uint32_t cxSrc, uint32_t cySrc);
