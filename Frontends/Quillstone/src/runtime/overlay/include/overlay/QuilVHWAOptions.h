// The overlay options of one VM window, read once from the machine's extra data: the FOURCC
// formats offered to the guest and whether video is stretched with linear filtering.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class CSession;

class QuilVHWAOptions
{
public:
    /** Reads the options of the session's machine. */
    void init(CSession &session);
    /** Reads the options through a lookup of extra-data keys (empty when unset). */
    void init(const std::function<QString(const char *pszKey)> &getExtraData);

    const uint32_t *fourccList() const noexcept { return m_aFourccs; }
    uint32_t fourccListSize() const noexcept { return m_cFourccs; }
    bool isStretchLinearEnabled() const noexcept { return m_fStretchLinear; }

private:
    uint32_t m_aFourccs[4] = {};
    uint32_t m_cFourccs = 0;
    bool m_fStretchLinear = false;
};
