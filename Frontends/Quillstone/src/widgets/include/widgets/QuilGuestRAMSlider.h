// QuilGuestRAMSlider: the slider of a machine's memory size in megabytes. Its range, steps and
// optimal, warning and error ranges come once, at construction, from the host's memory and the
// API's guest memory limits.
#pragma once

#include <widgets/QIAdvancedSlider.h>

class QuilGuestRAMSlider : public QIAdvancedSlider
{
public:
    explicit QuilGuestRAMSlider(QWidget *pParent = nullptr);
    explicit QuilGuestRAMSlider(Qt::Orientation fOrientation, QWidget *pParent = nullptr);

    uint minRAM() const { return mMinRAM; }
    uint maxOptimalRAM() const { return mMaxRAMOpt; }
    uint maxWarningRAM() const { return mMaxRAMAlw; }
    uint maxRAM() const { return mMaxRAM; }

    /** The page step for a maximum: the smallest power of two, at least 4, not below a 32nd of it. */
    static uint pageStepFor(uint aMax);

private:
    void init();

    uint mMinRAM = 0;
    uint mMaxRAMOpt = 0;
    uint mMaxRAMAlw = 0;
    uint mMaxRAM = 0;
};
