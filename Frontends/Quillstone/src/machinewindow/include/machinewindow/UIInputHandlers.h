// The keyboard and mouse handlers of a logic, for now with what the windows need of them:
// creation for a presentation, the registration of windows and views per screen and the
// capture state bits. The input itself comes with the input handling.
#pragma once

#include <machinewindow/UIVisualStateType.h>

#include <QMap>
#include <QObject>

class QWidget;
class UIMachineLogic;

class UIInputHandler : public QObject
{
    Q_OBJECT

public:
    explicit UIInputHandler(UIMachineLogic *pLogic);

    UIMachineLogic *machineLogic() const { return m_pLogic; }
    void prepareListener(ulong uScreenId, QWidget *pWindow, QWidget *pView);
    void cleanupListener(ulong uScreenId);
    QWidget *window(ulong uScreenId) const { return m_windows.value(uScreenId); }
    QWidget *view(ulong uScreenId) const { return m_views.value(uScreenId); }
    int registeredScreens() const { return int(m_windows.size()); }

protected:
    UIMachineLogic *m_pLogic;
    QMap<ulong, QWidget *> m_windows;
    QMap<ulong, QWidget *> m_views;
};

class UIKeyboardHandler : public UIInputHandler
{
    Q_OBJECT

signals:
    void keyboardStateChanged(int iState);

public:
    enum { UIViewStateType_KeyboardCaptured = 0x01, UIViewStateType_HostKeyPressed = 0x02 };

    static UIKeyboardHandler *createHandler(UIMachineLogic *pLogic, UIVisualStateType enmType);
    static void destroyHandler(UIKeyboardHandler *pHandler);
    using UIInputHandler::UIInputHandler;
    int state() const { return m_iState; }

private:
    int m_iState = 0;
};

class UIMouseHandler : public UIInputHandler
{
    Q_OBJECT

signals:
    void mouseStateChanged(int iState);

public:
    enum { UIMouseStateType_MouseCaptured = 0x01, UIMouseStateType_MouseAbsolute = 0x02 };

    static UIMouseHandler *create(UIMachineLogic *pLogic, UIVisualStateType enmType);
    using UIInputHandler::UIInputHandler;
    int mouseState() const { return m_iState; }

private:
    int m_iState = 0;
};
