// Tables of enumeration values and their texts in the settings files.
#pragma once

#include <cstddef>
#include <cstring>

namespace settings {

template <typename T>
struct EnumText
{
    T enmValue;
    const char *pcszText;
};

/** The text of the value; the table's first text for a value outside it. */
template <typename T, size_t N>
const char *enumText(const EnumText<T> (&aTable)[N], T enmValue) noexcept
{
    for (const EnumText<T> &rEntry : aTable)
        if (rEntry.enmValue == enmValue)
            return rEntry.pcszText;
    return aTable[0].pcszText;
}

/** Exact comparison; false when the text is not in the table. */
template <typename T, size_t N>
bool enumValue(const EnumText<T> (&aTable)[N], const char *pcszText, T &renmValue) noexcept
{
    for (const EnumText<T> &rEntry : aTable)
        if (!std::strcmp(rEntry.pcszText, pcszText))
        {
            renmValue = rEntry.enmValue;
            return true;
        }
    return false;
}

} // namespace settings
