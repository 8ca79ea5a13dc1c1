// QuilVHWAOptions: each format is offered and linear stretching is on unless its key holds
// exactly "off".
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWAOptions.h>

#include <globals/extra-data-keys.h>

#include "QuilGuiWrappers.h"

// The lambda holds the local machine by reference, which works because the other init only calls
// it and doesn't store it.
void QuilVHWAOptions::init(CSession &session)
{
    CMachine machine = session.GetMachine();
    init([&machine](const char *pszKey) { return machine.GetExtraData(QString::fromLatin1(pszKey)); });
}

void QuilVHWAOptions::init(const std::function<QString(const char *pszKey)> &getExtraData)
{
    static const struct
    {
        const char *pszKey;
        uint32_t uFourcc;
    } s_aFormats[] = {
        {QuilDefs::GUI_Accelerate2D_PixformatAYUV, QUIL_FOURCC_AYUV},
        {QuilDefs::GUI_Accelerate2D_PixformatUYVY, QUIL_FOURCC_UYVY},
        {QuilDefs::GUI_Accelerate2D_PixformatYUY2, QUIL_FOURCC_YUY2},
        {QuilDefs::GUI_Accelerate2D_PixformatYV12, QUIL_FOURCC_YV12},
    };
    // The count restarts at 0, so a repeated init replaces the list. Enabled formats are packed
    // without gaps in table order: with only AYUV "off", m_aFourccs begins UYVY, YUY2, YV12 and
    // the count is 3.
    m_cFourccs = 0;
    for (const auto &format : s_aFormats)
        if (getExtraData(format.pszKey) != QLatin1String("off"))
            m_aFourccs[m_cFourccs++] = format.uFourcc;
    m_fStretchLinear = getExtraData(QuilDefs::GUI_Accelerate2D_StretchLinear) != QLatin1String("off");
}
