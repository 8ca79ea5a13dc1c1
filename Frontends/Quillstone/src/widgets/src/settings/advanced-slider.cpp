// The advanced slider: an inner slider that paints the coloured ranges before itself, and the
// snapping of dragged values to powers of two.
#include <widgets/QIAdvancedSlider.h>

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <cmath>

/** The slider inside: the ranges in slider values (-1: unset) and their colours. */
class CPrivateSlider : public QSlider
{
public:
    CPrivateSlider(Qt::Orientation fOrientation, QWidget *pParent)
        : QSlider(fOrientation, pParent)
    {
    }

    /** The pixel offset of a value along the handle's travel. */
    int positionForValue(int val) const
    {
        QStyleOptionSlider opt;
        const int cxSpan = styleOptionAndSpan(opt);
        return QStyle::sliderPositionFromValue(opt.minimum, opt.maximum, val, cxSpan);
    }

    QColor optColor{0, 255, 0, 60};
    QColor wrnColor{255, 84, 0, 60};
    QColor errColor{255, 0, 0, 60};
    int minOpt = -1;
    int maxOpt = -1;
    int minWrn = -1;
    int maxWrn = -1;
    int minErr = -1;
    int maxErr = -1;

protected:
    void paintEvent(QPaintEvent *pEvent) override
    {
        QPainter painter(this);
        QStyleOptionSlider opt;
        const int cxSpan = styleOptionAndSpan(opt);

        QRect band = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderTickmarks, this);
        if (band.isNull() || !band.isValid())
        {
            /* No tick marks: the strip below the groove, over the handle's travel. */
            const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
            band = groove.united(handle);
            band.setLeft((width() - cxSpan) / 2);
            band.setTop(band.bottom() + 1);
            band.setRight(band.left() + cxSpan - 1);
            band.setBottom(height() - 1);
        }

        const auto paintRange = [&](int iMin, int iMax, const QColor &color) {
            if (iMin == -1 || iMax == -1 || iMin == iMax)
                return;
            const int x1 = band.left() + QStyle::sliderPositionFromValue(opt.minimum, opt.maximum, iMin, cxSpan);
            const int x2 = band.left() + QStyle::sliderPositionFromValue(opt.minimum, opt.maximum, iMax, cxSpan);
            painter.fillRect(QRect(QPoint(x1, band.top()), QPoint(x2, band.bottom())), color);
        };
        /* Later ranges paint over earlier ones. */
        paintRange(minOpt, maxOpt, optColor);
        paintRange(minWrn, maxWrn, wrnColor);
        paintRange(minErr, maxErr, errColor);
        painter.end();

        QSlider::paintEvent(pEvent);
    }

private:
    /** Fills the style option with every sub-control and returns the handle's travel in pixels. */
    int styleOptionAndSpan(QStyleOptionSlider &opt) const
    {
        initStyleOption(&opt);
        opt.subControls = QStyle::SC_All;
        return opt.rect.width() - style()->pixelMetric(QStyle::PM_SliderLength, &opt, this);
    }
};

QIAdvancedSlider::QIAdvancedSlider(QWidget *pParent)
    : QWidget(pParent)
{
    init(Qt::Horizontal);
}

QIAdvancedSlider::QIAdvancedSlider(Qt::Orientation fOrientation, QWidget *pParent)
    : QWidget(pParent)
{
    init(fOrientation);
}

void QIAdvancedSlider::init(Qt::Orientation fOrientation)
{
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    m_pSlider = new CPrivateSlider(fOrientation, this);
    pLayout->addWidget(m_pSlider);
    connect(m_pSlider, &QSlider::sliderMoved, this, &QIAdvancedSlider::sltSliderMoved);
    connect(m_pSlider, &QSlider::valueChanged, this, &QIAdvancedSlider::valueChanged);
    connect(m_pSlider, &QSlider::sliderPressed, this, &QIAdvancedSlider::sliderPressed);
    connect(m_pSlider, &QSlider::sliderReleased, this, &QIAdvancedSlider::sliderReleased);
}

int QIAdvancedSlider::value() const { return m_pSlider->value(); }
void QIAdvancedSlider::setRange(int iMinV, int iMaxV) { m_pSlider->setRange(iMinV, iMaxV); }
void QIAdvancedSlider::setMinimum(int iMinV) { m_pSlider->setMinimum(iMinV); }
int QIAdvancedSlider::minimum() const { return m_pSlider->minimum(); }
void QIAdvancedSlider::setMaximum(int iMaxV) { m_pSlider->setMaximum(iMaxV); }
int QIAdvancedSlider::maximum() const { return m_pSlider->maximum(); }
void QIAdvancedSlider::setPageStep(int iVal) { m_pSlider->setPageStep(iVal); }
int QIAdvancedSlider::pageStep() const { return m_pSlider->pageStep(); }
void QIAdvancedSlider::setSingleStep(int iVal) { m_pSlider->setSingleStep(iVal); }
int QIAdvancedSlider::singleStep() const { return m_pSlider->singleStep(); }
void QIAdvancedSlider::setTickInterval(int iVal) { m_pSlider->setTickInterval(iVal); }
int QIAdvancedSlider::tickInterval() const { return m_pSlider->tickInterval(); }
void QIAdvancedSlider::setTickPosition(QSlider::TickPosition fPosition) { m_pSlider->setTickPosition(fPosition); }
QSlider::TickPosition QIAdvancedSlider::tickPosition() const { return m_pSlider->tickPosition(); }
Qt::Orientation QIAdvancedSlider::orientation() const { return m_pSlider->orientation(); }
void QIAdvancedSlider::setOrientation(Qt::Orientation fOrientation) { m_pSlider->setOrientation(fOrientation); }
void QIAdvancedSlider::setValue(int val) { m_pSlider->setValue(val); }

void QIAdvancedSlider::setOptimalHint(int iMin, int iMax)
{
    m_pSlider->minOpt = iMin;
    m_pSlider->maxOpt = iMax;
    update();
}

void QIAdvancedSlider::setWarningHint(int iMin, int iMax)
{
    m_pSlider->minWrn = iMin;
    m_pSlider->maxWrn = iMax;
    update();
}

void QIAdvancedSlider::setErrorHint(int iMin, int iMax)
{
    m_pSlider->minErr = iMin;
    m_pSlider->maxErr = iMax;
    update();
}

void QIAdvancedSlider::sltSliderMoved(int val)
{
    val = snappedValue(val);
    m_pSlider->setValue(val);
    emit sliderMoved(val);
}

int QIAdvancedSlider::snappedValue(int val) const
{
    if (!m_fSnappingEnabled || val <= 2)
        return val;
    /* The exponent is worked out in single precision, as the ranges were tuned with it. */
    const float l = std::log(float(val)) / std::log(2.0);
    const int e = qRound(l);
    /* 2^e of an int is at most 2^31: it fits 64 bits and then the slider's range. The power is
       limited to the range before its position is measured, since the style places every value
       above the maximum at the position of the minimum, which would keep a drag near the end
       from ever reaching the maximum. */
    const int p = int(qBound<qint64>(m_pSlider->minimum(), qint64(1) << e, m_pSlider->maximum()));
    if (qAbs(m_pSlider->positionForValue(val) - m_pSlider->positionForValue(p)) < 5)
        return p;
    return val;
}
