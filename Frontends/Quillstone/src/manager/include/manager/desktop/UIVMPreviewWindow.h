// UIVMPreviewWindow: the small monitor on the details page. It shows the live screen of a
// running machine (refreshed by a timer), one dimmed picture of a paused one, the dimmed saved
// screenshot of a saved one, or the machine's name ("No Preview" without a machine). The refresh
// interval is chosen in its context menu and kept for all machines in "GUI/PreviewUpdate".
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWithRetranslateUI.h>

#include <QMap>
#include <QWidget>

#include <optional>

class QAction;
class QMenu;
class QTimer;

class UIVMPreviewWindow : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT

public:
    enum UpdateInterval
    {
        UpdateDisabled,
        Update500ms,
        Update1000ms,
        Update2000ms,
        Update5000ms,
        Update10000ms,
        UpdateEnd
    };

    explicit UIVMPreviewWindow(QWidget *pParent);
    ~UIVMPreviewWindow() override;

    void setMachine(const CMachine &machine);
    QSize sizeHint() const override { return QSize(220, 165); }

    /** Sets the interval (numbers above 5 are ignored), storing it with fSave. */
    void setUpdateInterval(int iInterval, bool fSave);
    QTimer *updateTimer() const { return m_pUpdateTimer; }
    QAction *intervalAction(int iInterval) const { return m_actions.value(iInterval); }
    QMenu *contextMenu() const { return m_pMenu; }
    QRect screenRect() const { return m_screenRect; }
    bool hasFrame() const { return m_pFrameImg != nullptr; }
    bool hasPicture() const { return m_pPreviewImg != nullptr; }
    /** The picture as drawn under the frame and the gloss, widget sized; null without one. */
    QImage picture() const { return m_pPreviewImg ? *m_pPreviewImg : QImage(); }
    const CSession &session() const { return m_session; }
    /** The pixel size the text of an empty screen was drawn at, and the tries it took. */
    int textPixelSize() const { return m_iTextPixelSize; }
    int textTries() const { return m_cTextTries; }

    /** The fitting of a name into a rectangle: the pixel size and the tries taken (at most 31). */
    static std::pair<int, int> fitText(const QFont &baseFont, const QRect &rect, const QString &strText);

protected:
    void paintEvent(QPaintEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
    void contextMenuEvent(QContextMenuEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;
    void hideEvent(QHideEvent *pEvent) override;
    void retranslateUi() override;

private slots:
    void sltMachineStateChange(QString strId, KMachineState enmState);
    void sltRecreatePreview();

private:
    void restart();
    void unlock();
    void repaintBackground();

    CSession m_session;
    CMachine m_machine;
    /** The machine's name for the picture without a screen, read at its first paint. */
    std::optional<QString> m_name;
    KMachineState m_enmState = KMachineState_Null;
    QTimer *m_pUpdateTimer;
    QMenu *m_pMenu;
    QMap<int, QAction *> m_actions;
    const int m_iMargin = 10;
    QRect m_frameRect;
    QRect m_screenRect;
    QImage *m_pFrameImg = nullptr;
    QImage *m_pPreviewImg = nullptr;
    QImage *m_pGlossImg = nullptr;
    int m_iTextPixelSize = 0;
    int m_cTextTries = 0;
};
