// What the join's guest driver image offers the test: the steps a guest video driver takes,
// each through the channel, display-command and ring code on the image's own kernel-mode
// runtime. The test finds the table by name in the loaded image.
#pragma once

#include <cstdint>

struct QuilVideoJoinGuest
{
    /** Starts the channel on cbVRAM bytes of video memory and maps all of it for drawing. */
    int (*pfnStart)(uint32_t cbVRAM);
    /** Blanks the screen, sets the mode with the mode registers, then sends one view and screen
     *  0's record. */
    int (*pfnSetMode)(uint32_t cx, uint32_t cy, uint32_t cBits);
    /** Enables a ring of cbRing bytes at offRing for screen 0; the host's answer decides. */
    bool (*pfnEnableRing)(uint32_t offRing, uint32_t cbRing);
    /** Fills a rectangle of the screen with a colour and reports it with one record. */
    bool (*pfnDrawRect)(int32_t x, int32_t y, uint32_t cx, uint32_t cy, uint32_t uColour);
    /** Sends a pointer shape; the host's answer. */
    bool (*pfnPointerShape)(uint32_t fFlags, uint32_t xHot, uint32_t yHot, uint32_t cx, uint32_t cy,
                            const uint8_t *pbShape, uint32_t cbShape);
    /** Submits a 2D command (no body) for a screen: its data, which *ppvCmd receives, and its
     *  offset. The guest frees it with pfnFreeBuffer. */
    uint32_t (*pfnSubmitVhwa)(uint32_t uScreen, void **ppvCmd);
    /** Reads the guest port: the offset of a guest buffer the host completed, or 0xFFFFFFFF. */
    uint32_t (*pfnTakeCompleted)();
    void (*pfnFreeBuffer)(void *pv);
    /** Disables the ring and releases the channel and the mappings. */
    void (*pfnStop)();
};

#define QUIL_VIDEO_JOIN_GUEST_TABLE "QuilVideoJoinGuestTable"
