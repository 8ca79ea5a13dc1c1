// What the display kernel's interfaces and the user-mode display driver's interface share: the
// surface format codes (plain numbers, and four-character codes for the compressed and video
// formats) and the rational numbers of refresh rates.
#pragma once

#include <cstdint>

constexpr uint32_t QuilMakeFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

inline constexpr uint32_t D3DDDIFMT_R8G8B8 = 20;
inline constexpr uint32_t D3DDDIFMT_A8R8G8B8 = 21;
inline constexpr uint32_t D3DDDIFMT_X8R8G8B8 = 22;
inline constexpr uint32_t D3DDDIFMT_R5G6B5 = 23;
inline constexpr uint32_t D3DDDIFMT_P8 = 41;
inline constexpr uint32_t D3DDDIFMT_D24S8 = 75;
inline constexpr uint32_t D3DDDIFMT_INDEX16 = 101;
inline constexpr uint32_t D3DDDIFMT_DXT1 = QuilMakeFourCC('D', 'X', 'T', '1');
inline constexpr uint32_t D3DDDIFMT_DXT2 = QuilMakeFourCC('D', 'X', 'T', '2');
inline constexpr uint32_t D3DDDIFMT_DXT3 = QuilMakeFourCC('D', 'X', 'T', '3');
inline constexpr uint32_t D3DDDIFMT_DXT4 = QuilMakeFourCC('D', 'X', 'T', '4');
inline constexpr uint32_t D3DDDIFMT_DXT5 = QuilMakeFourCC('D', 'X', 'T', '5');
inline constexpr uint32_t D3DDDIFMT_UYVY = QuilMakeFourCC('U', 'Y', 'V', 'Y');
inline constexpr uint32_t D3DDDIFMT_YUY2 = QuilMakeFourCC('Y', 'U', 'Y', '2');

struct D3DDDI_RATIONAL
{
    uint32_t Numerator, Denominator;
};
