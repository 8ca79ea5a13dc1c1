// UIMachineSettingsUSBFilterDetails: the dialog in which the USB page edits one device filter:
// its name, the eight matching fields, and the remote choice (machine filters, page type 1) or
// the action choice (host filters, page type 0). The page fills and reads the widgets itself.
#pragma once

#include <widgets/QIDialog.h>
#include <widgets/QIWithRetranslateUI.h>

#include <memory>

namespace Ui {
class UIMachineSettingsUSBFilterDetails;
}

class UIMachineSettingsUSBFilterDetails : public QIWithRetranslateUI2<QIDialog>
{
    Q_OBJECT

public:
    UIMachineSettingsUSBFilterDetails(int iType, QWidget *pParent = nullptr);
    ~UIMachineSettingsUSBFilterDetails() override;

    /** The form's widgets, filled and read by the page. */
    Ui::UIMachineSettingsUSBFilterDetails &form() { return *m_pUi; }

protected:
    void retranslateUi() override;

private:
    std::unique_ptr<Ui::UIMachineSettingsUSBFilterDetails> m_pUi;
    int m_iType;
};
