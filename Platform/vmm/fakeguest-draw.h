// The fake guest's test card: colour bars, the frame counter, the typed text and the pointer,
// drawn into a 32-bit picture.
#pragma once

#include <cstdint>
#include <string>

struct TestCardView
{
    uint8_t *pu8 = nullptr;      ///< the picture (32 bits per pixel)
    uint32_t cx = 0, cy = 0, cbLine = 0;
};

/** Draws the whole card; the text's last lines that fit are shown. */
void fakeGuestDrawTestCard(const TestCardView &view, uint64_t cFrames, const std::string &text, int32_t xPointer,
                           int32_t yPointer);
/** FNV-1a over the visible part of the picture (cx * 4 bytes per line). */
uint64_t fakeGuestHashPicture(const TestCardView &view);
