// The spacers.
#include <widgets/UISpacerWidget.h>

UISpacerWidget::UISpacerWidget(QWidget *pParent)
    : QWidget(pParent)
{
    setContentsMargins(0, 0, 0, 0);
    // Takes up spare width, while the height stays at the size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}
