// The guest memory slider: its bounds from the host's memory size and the API's limits.
#include <widgets/QuilGuestRAMSlider.h>

#include <globals/QuilGlobal.h>

namespace {

/** The share of the host's memory that ends the optimal and the warning range, by host memory. */
struct RAMBand
{
    uint uFromMB; ///< the band's lower edge, inclusive
    double rdOptimal;
    double rdWarning;
};

constexpr RAMBand g_aRAMBands[] = {
    {131072, 0.9, 0.96}, {65536, 0.85, 0.95}, {32768, 0.8, 0.94}, {16384, 0.75, 0.93}, {8192, 0.7, 0.9},
    {6144, 0.65, 0.88},  {4096, 0.6, 0.84},   {3072, 0.5, 0.8},   {0, 0.5, 0.75},
};

} // namespace

QuilGuestRAMSlider::QuilGuestRAMSlider(QWidget *pParent)
    : QIAdvancedSlider(pParent)
{
    init();
}

QuilGuestRAMSlider::QuilGuestRAMSlider(Qt::Orientation fOrientation, QWidget *pParent)
    : QIAdvancedSlider(fOrientation, pParent)
{
    init();
}

uint QuilGuestRAMSlider::pageStepFor(uint aMax)
{
    const uint cMinSteps = (aMax + 31) / 32;
    uint uStep = 4;
    while (uStep < cMinSteps)
        uStep <<= 1;
    return uStep;
}

void QuilGuestRAMSlider::init()
{
    /* A failed read gives 0 and the ranges collapse; nothing is reported here. */
    const CQuillstone quillstone = QuilGlobal::instance().quillstone();
    const ulong uHostMB = quillstone.GetHost().GetMemorySize();
    const CSystemProperties sys = quillstone.GetSystemProperties();
    mMinRAM = sys.GetMinGuestRAM();
    mMaxRAM = uint((uHostMB + 1023) / 1024 * 1024);
    mMaxRAM = qMin(mMaxRAM, uint(sys.GetMaxGuestRAM()));

    for (const RAMBand &band : g_aRAMBands)
        if (uHostMB >= band.uFromMB)
        {
            mMaxRAMOpt = qMin(uint(uHostMB * band.rdOptimal), mMaxRAM);
            mMaxRAMAlw = qMin(uint(uHostMB * band.rdWarning), mMaxRAM);
            break;
        }

    const uint uPageStep = pageStepFor(mMaxRAM);
    setPageStep(int(uPageStep));
    setSingleStep(int(uPageStep / 4));
    setTickInterval(int(uPageStep));
    setMinimum(int(mMinRAM / uPageStep * uPageStep));
    setMaximum(int(mMaxRAM));
    setSnappingEnabled(true);
    setOptimalHint(int(mMinRAM), int(mMaxRAMOpt));
    setWarningHint(int(mMaxRAMOpt), int(mMaxRAMAlw));
    setErrorHint(int(mMaxRAMAlw), int(mMaxRAM));
}
