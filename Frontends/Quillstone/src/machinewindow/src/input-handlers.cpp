/*
 * Keeps the window and view of each guest screen in two maps under the screen number, filled and
 * emptied together; the factories return the same handler class for every visual state, owned by
 * the logic until it is destroyed.
 */
#include <machinewindow/UIInputHandlers.h>

#include <machinewindow/UIMachineLogic.h>

UIInputHandler::UIInputHandler(UIMachineLogic *pLogic) : QObject(pLogic), m_pLogic(pLogic) {}

void UIInputHandler::prepareListener(ulong uScreenId, QWidget *pWindow, QWidget *pView)
{
    m_windows.insert(uScreenId, pWindow);
    m_views.insert(uScreenId, pView);
}

void UIInputHandler::cleanupListener(ulong uScreenId)
{
    m_windows.remove(uScreenId);
    m_views.remove(uScreenId);
}

UIKeyboardHandler *UIKeyboardHandler::createHandler(UIMachineLogic *pLogic, UIVisualStateType)
{
    return new UIKeyboardHandler(pLogic);
}

void UIKeyboardHandler::destroyHandler(UIKeyboardHandler *pHandler)
{
    delete pHandler;
}

UIMouseHandler *UIMouseHandler::create(UIMachineLogic *pLogic, UIVisualStateType)
{
    return new UIMouseHandler(pLogic);
}
