// The USB filter details dialog.
#include <settings/machine/UIMachineSettingsUSBFilterDetails.h>

#include "usb-filter-details-form.h"

#include <globals/QuilGlobal.h>

#include <QRegularExpression>
#include <QRegularExpressionValidator>

UIMachineSettingsUSBFilterDetails::UIMachineSettingsUSBFilterDetails(int iType, QWidget *pParent)
    : QIWithRetranslateUI2<QIDialog>(pParent, Qt::Sheet)
    , m_pUi(std::make_unique<Ui::UIMachineSettingsUSBFilterDetails>())
    , m_iType(iType)
{
    m_pUi->setupUi(this);
    m_pUi->mCbRemote->insertItems(0, {QString(), QString(), QString()});
    m_pUi->mCbAction->insertItems(0, {QString(), QString()});
    /* Machine filters (type 1) choose remote devices, host filters (type 0) an action. */
    m_pUi->mLbRemote->setVisible(m_iType == 1);
    m_pUi->mCbRemote->setVisible(m_iType == 1);
    m_pUi->mLbAction->setVisible(m_iType == 0);
    m_pUi->mCbAction->setVisible(m_iType == 0);
    const auto pattern = [this](QLineEdit *pEdit, const char *pszPattern) {
        pEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(pszPattern), this));
    };
    pattern(m_pUi->mLeName, ".+");
    pattern(m_pUi->mLeVendorID, "[0-9a-fA-F]{0,4}");
    pattern(m_pUi->mLeProductID, "[0-9a-fA-F]{0,4}");
    pattern(m_pUi->mLeRevision, "[0-9]{0,4}");
    pattern(m_pUi->mLePort, "[0-9]*");
    retranslateUi();
    resize(minimumSize());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

UIMachineSettingsUSBFilterDetails::~UIMachineSettingsUSBFilterDetails() = default;

void UIMachineSettingsUSBFilterDetails::retranslateUi()
{
    m_pUi->retranslateUi(this);
    m_pUi->mCbRemote->setItemText(0, QCoreApplication::translate("UIMachineSettingsUSBFilterDetails", "Any", "remote"));
    m_pUi->mCbRemote->setItemText(1, QCoreApplication::translate("UIMachineSettingsUSBFilterDetails", "Yes", "remote"));
    m_pUi->mCbRemote->setItemText(2, QCoreApplication::translate("UIMachineSettingsUSBFilterDetails", "No", "remote"));
    m_pUi->mCbAction->setItemText(0, QuilGlobal::instance().toString(KUSBDeviceFilterAction_Ignore));
    m_pUi->mCbAction->setItemText(1, QuilGlobal::instance().toString(KUSBDeviceFilterAction_Hold));
}
