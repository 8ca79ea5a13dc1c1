// "QuilSharedCrOpenGL", the 3D service as the console and the display call it. The stand-in
// keeps what the host hands it and answers the fast calls; it draws nothing.
#pragma once

#include <cstdint>

// Host functions.
/** [0] pointer to the console's interface pointer (8 bytes). */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_SET_CONSOLE = 1;
/** [0] pointer to the VM handle (8 bytes). */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_SET_VM = 7;
/** [0] u32 index of the screen that changed. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_SCREEN_CHANGED = 8;
/** Fast asynchronous calls through a service handle: one parameter each. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_CRCMD = 10;
inline constexpr uint32_t QUIL_CRGL_HOST_FN_CRCTL = 11;
/** [0] pointer to the output redirection table (56 bytes), copied. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_SET_OUTPUT_REDIRECT = 20;
inline constexpr uint32_t QUIL_CRGL_OUTPUT_REDIRECT_SIZE = 56;
/** For tests: [0] pointer to a QUILCRGLTESTSTATE that receives the counts. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_TEST_STATE = 0x7F00;

/** What the stand-in has seen. */
struct QUILCRGLTESTSTATE
{
    uint32_t cSetConsole;
    uint32_t cSetVM;
    uint32_t cScreenChanged;
    uint32_t iLastScreen;
    uint32_t cOutputRedirect;
    uint32_t cCrCmd;
    uint32_t cCrCtl;
    uint64_t u64Console;              ///< the last console pointer handed over
    uint64_t u64VM;                   ///< the last VM handle handed over
    uint8_t abOutputRedirect[56];     ///< the last redirection table
};
