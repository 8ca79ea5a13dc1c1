// QIAdvancedSlider: a slider that paints optimal, warning and error ranges under its groove and
// can snap the handle to powers of two while the user drags it.
#pragma once

#include <QSlider>
#include <QWidget>

class CPrivateSlider;

class QIAdvancedSlider : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue)

public:
    explicit QIAdvancedSlider(QWidget *pParent = nullptr);
    explicit QIAdvancedSlider(Qt::Orientation fOrientation, QWidget *pParent = nullptr);

    int value() const;
    void setRange(int iMinV, int iMaxV);
    void setMinimum(int iMinV);
    int minimum() const;
    void setMaximum(int iMaxV);
    int maximum() const;
    void setPageStep(int iVal);
    int pageStep() const;
    void setSingleStep(int iVal);
    int singleStep() const;
    void setTickInterval(int iVal);
    int tickInterval() const;
    void setTickPosition(QSlider::TickPosition fPosition);
    QSlider::TickPosition tickPosition() const;
    Qt::Orientation orientation() const;

    /** Snapping acts on the user's drags only, never on setValue. */
    void setSnappingEnabled(bool fOn) { m_fSnappingEnabled = fOn; }
    bool isSnappingEnabled() const { return m_fSnappingEnabled; }

    /** The coloured ranges, in slider values; a range painted only when both ends are set and differ. */
    void setOptimalHint(int iMin, int iMax);
    void setWarningHint(int iMin, int iMax);
    void setErrorHint(int iMin, int iMax);

signals:
    void valueChanged(int);
    void sliderMoved(int);
    void sliderPressed();
    void sliderReleased();

public slots:
    void setOrientation(Qt::Orientation fOrientation);
    void setValue(int val);

private slots:
    void sltSliderMoved(int val);

private:
    void init(Qt::Orientation fOrientation);
    /** The value a drag to val ends on: val itself, or a power of two whose position is near. */
    int snappedValue(int val) const;

    CPrivateSlider *m_pSlider = nullptr;
    bool m_fSnappingEnabled = false;
};
