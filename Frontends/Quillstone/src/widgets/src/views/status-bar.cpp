// The VM window's status bar.
#include <widgets/QIStatusBar.h>

QIStatusBar::QIStatusBar(QWidget *pParent)
    : QStatusBar(pParent)
{
    connect(this, &QStatusBar::messageChanged, this, &QIStatusBar::rememberLastMessage);
    setStyleSheet("QStatusBar::item { border: 0px none black; }");
}
