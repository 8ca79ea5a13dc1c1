// UIHotKeyEditor: the field of the Input settings in which the user defines the host-key
// combination by pressing it. Keys a combination may hold are taken (left and right modifiers
// apart); all other keys, Tab among them, reach Qt as usual.
#pragma once

#include <QLabel>
#include <QMap>
#include <QSet>

class QTimer;

class UIHotKeyEditor : public QLabel
{
    Q_OBJECT

public:
    explicit UIHotKeyEditor(QWidget *pParent = nullptr);

    /** Shows the keys of a combination text, unchecked. */
    void setCombo(const QString &strKeyCombo);
    /** The shown keys' codes in ascending order joined by ","; "0" for none. */
    QString combo() const;

    /**
     * One key going down or up, as a virtual-key code. False for a key a combination may not
     * hold, which the caller then hands on.
     */
    bool processKeyEvent(int iKeyCode, bool fKeyPress);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void sltClear();
    /** Drops the keys released since the sequence last settled from the combination. */
    void sltReleasePendingKeys();

protected:
    bool event(QEvent *pEvent) override;
    void focusInEvent(QFocusEvent *pEvent) override;
    void focusOutEvent(QFocusEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;

private:
    void updateText();
    void setColors(QPalette::ColorRole textRole, QPalette::ColorRole backgroundRole);

    QSet<int> m_pressedKeys;
    QSet<int> m_releasedKeys;
    QMap<int, QString> m_shownKeys;
    QTimer *m_pReleaseTimer;
    bool m_fStartNewSequence = true;
};
