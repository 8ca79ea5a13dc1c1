// The shared-clipboard client.
#pragma once

#include <cstdint>

int QuglR3ClipboardConnect(uint32_t *pidClient) noexcept;
int QuglR3ClipboardDisconnect(uint32_t idClient) noexcept;
int QuglR3ClipboardGetHostMsg(uint32_t idClient, uint32_t *puMsg, uint32_t *pfFormats) noexcept;
int QuglR3ClipboardReportFormats(uint32_t idClient, uint32_t fFormats) noexcept;
/** VINF_BUFFER_OVERFLOW when the data is larger than the buffer; the actual size is stored. */
int QuglR3ClipboardReadData(uint32_t idClient, uint32_t fFormat, void *pv, uint32_t cb, uint32_t *pcb) noexcept;
int QuglR3ClipboardWriteData(uint32_t idClient, uint32_t fFormat, void *pv, uint32_t cb) noexcept;
