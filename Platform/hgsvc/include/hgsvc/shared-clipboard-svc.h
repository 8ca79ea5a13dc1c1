// The shared-clipboard service as its guest client, the console and its extensions see it:
// the guest and host function numbers, the clipboard modes, the messages to the guest, and the
// record through which a host-side extension (the remote display's clipboard) takes the
// service's traffic in place of the host's clipboard.
#pragma once

#include <cstddef>
#include <cstdint>

// Clipboard modes: which direction traffic may take.
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_MODE_OFF = 0;
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST = 1;
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_MODE_GUEST_TO_HOST = 2;
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL = 3;

// Guest functions.
/** 2 parameters: u32 message (out), u32 formats or format (out); waits for a message. */
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG = 1;
/** 1 parameter: u32 formats the guest offers (in). */
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_FN_FORMATS = 2;
/** 3 parameters: u32 format (in), buffer (out), u32 size actually needed or written (out). */
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_FN_READ_DATA = 3;
/** 2 parameters: u32 format (in), data (in). */
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_FN_WRITE_DATA = 4;

// Messages to the guest, in the order they are delivered when several wait.
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_HOST_MSG_QUIT = 1;
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_HOST_MSG_READ_DATA = 2;
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS = 3;

// Host functions, each with one u32 parameter.
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE = 1;
inline constexpr uint32_t QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS = 2;

// What the service asks of a registered extension.
/** pfnCallback: the service's callback, or null to withdraw it. */
inline constexpr uint32_t QUIL_CLIPBOARD_EXT_FN_SET_CALLBACK = 0;
/** u32Format: the formats the guest announced. */
inline constexpr uint32_t QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE = 1;
/** The guest reads: fill pvData (cbData bytes), set cbData; VINF_HGCM_ASYNC_EXECUTE parks the read. */
inline constexpr uint32_t QUIL_CLIPBOARD_EXT_FN_DATA_READ = 2;
/** The guest wrote cbData bytes at pvData in u32Format. */
inline constexpr uint32_t QUIL_CLIPBOARD_EXT_FN_DATA_WRITE = 3;

/** What the extension may call back: 1 the host side has formats, 2 it wants data in u32Format. */
using PFNQUILCLIPBOARDEXTCALLBACK = int (*)(uint32_t u32Function, uint32_t u32Format, void *pvData, uint32_t cbData);

/** The extension's parameter record; its size is the extension's last argument. */
struct ClipboardExtParms
{
    uint32_t u32Format;
    union
    {
        void *pvData;
        PFNQUILCLIPBOARDEXTCALLBACK pfnCallback;
    } u;
    uint32_t cbData;
};
static_assert(sizeof(void *) != 8 || sizeof(ClipboardExtParms) == 24);
