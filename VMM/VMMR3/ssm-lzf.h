// LZF blocks of the saved-state records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ssm {

/** Hash table of the encoder: positions in earlier blocks are harmless, every candidate is checked. */
struct LzfTable
{
    static constexpr unsigned kBits = 12;
    uint16_t aiPos[1u << kBits] = {};
};

/**
 * Encodes a block of at most 64 KiB as standard LZF (any LZF decoder reads it). Returns the
 * encoded size, or 0 when it would not fit in cbOut bytes.
 */
size_t lzfEncode(LzfTable &table, const uint8_t *pbIn, size_t cbIn, uint8_t *pbOut, size_t cbOut) noexcept;

/** Decodes LZF; the decoded size, or SIZE_MAX when the input is broken or does not fit in cbOut bytes. */
size_t lzfDecode(const uint8_t *pbIn, size_t cbIn, uint8_t *pbOut, size_t cbOut) noexcept;

} // namespace ssm
