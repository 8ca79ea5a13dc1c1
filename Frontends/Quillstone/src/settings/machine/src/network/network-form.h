// The network adapter tab's form: its widgets by object name, built in code.
#pragma once

#include "../form-support.h"

#include <widgets/QIArrowSplitter.h>
#include <widgets/QILineEdit.h>
#include <widgets/QIToolButton.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>

namespace Ui {

class UIMachineSettingsNetwork
{
public:
    QGridLayout *m_pMainLayout;
    QCheckBox *m_pEnableAdapterCheckBox;
    QWidget *m_pAdapterOptionsContainer;
    QGridLayout *m_pAdapterOptionsLayout;
    QLabel *m_pAttachmentTypeLabel;
    QComboBox *m_pAttachmentTypeComboBox;
    QLabel *m_pAdapterNameLabel;
    QComboBox *m_pAdapterNameCombo;
    QHBoxLayout *m_pAdvancedButtonLayout;
    QIArrowButtonSwitch *m_pAdvancedArrow;
    QLabel *m_pAdapterTypeLabel;
    QComboBox *m_pAdapterTypeCombo;
    QLabel *m_pPromiscuousModeLabel;
    QComboBox *m_pPromiscuousModeCombo;
    QLabel *m_pMACLabel;
    QILineEdit *m_pMACEditor;
    QIToolButton *m_pMACButton;
    QLabel *m_pGenericPropertiesLabel;
    QTextEdit *m_pGenericPropertiesTextEdit;
    QCheckBox *m_pCableConnectedCheckBox;
    QPushButton *m_pPortForwardingButton;

    void setupUi(QWidget *pTab)
    {
        using machineform::named;
        const auto label = machineform::rowLabel;
        pTab->setObjectName("UIMachineSettingsNetwork");
        m_pMainLayout = new QGridLayout(pTab);
        m_pMainLayout->setObjectName("m_pMainLayout");
        m_pEnableAdapterCheckBox = named(new QCheckBox(pTab), "m_pEnableAdapterCheckBox");
        m_pMainLayout->addWidget(m_pEnableAdapterCheckBox, 0, 0, 1, 2);
        m_pMainLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
        m_pAdapterOptionsContainer = named(new QWidget(pTab), "m_pAdapterOptionsContainer");
        m_pMainLayout->addWidget(m_pAdapterOptionsContainer, 1, 1);

        QWidget *pBox = m_pAdapterOptionsContainer;
        m_pAdapterOptionsLayout = new QGridLayout(pBox);
        m_pAdapterOptionsLayout->setObjectName("m_pAdapterOptionsLayout");
        m_pAdapterOptionsLayout->setContentsMargins(0, 0, 0, 0);
        m_pAttachmentTypeLabel = label(pBox, "m_pAttachmentTypeLabel");
        m_pAttachmentTypeComboBox = named(new QComboBox(pBox), "m_pAttachmentTypeComboBox");
        m_pAdapterNameLabel = label(pBox, "m_pAdapterNameLabel");
        m_pAdapterNameCombo = named(new QComboBox(pBox), "m_pAdapterNameCombo");
        m_pAdvancedButtonLayout = new QHBoxLayout;
        m_pAdvancedButtonLayout->setObjectName("m_pAdvancedButtonLayout");
        m_pAdvancedButtonLayout->setContentsMargins(0, 0, 0, 0);
        m_pAdvancedButtonLayout->addStretch();
        m_pAdvancedArrow = named(new QIArrowButtonSwitch(pBox), "m_pAdvancedArrow");
        m_pAdvancedButtonLayout->addWidget(m_pAdvancedArrow);
        m_pAdapterTypeLabel = label(pBox, "m_pAdapterTypeLabel");
        m_pAdapterTypeCombo = named(new QComboBox(pBox), "m_pAdapterTypeCombo");
        m_pPromiscuousModeLabel = label(pBox, "m_pPromiscuousModeLabel");
        m_pPromiscuousModeCombo = named(new QComboBox(pBox), "m_pPromiscuousModeCombo");
        m_pMACLabel = label(pBox, "m_pMACLabel");
        m_pMACEditor = named(new QILineEdit(pBox), "m_pMACEditor");
        m_pMACButton = named(new QIToolButton(pBox), "m_pMACButton");
        m_pMACButton->setIcon(QIcon(":/refresh_16px.png"));
        m_pMACButton->setAutoRaise(true);
        m_pGenericPropertiesLabel = named(new QLabel(pBox), "m_pGenericPropertiesLabel");
        m_pGenericPropertiesLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
        m_pGenericPropertiesTextEdit = named(new QTextEdit(pBox), "m_pGenericPropertiesTextEdit");
        m_pCableConnectedCheckBox = named(new QCheckBox(pBox), "m_pCableConnectedCheckBox");
        m_pPortForwardingButton = named(new QPushButton(pBox), "m_pPortForwardingButton");

        m_pAttachmentTypeLabel->setBuddy(m_pAttachmentTypeComboBox);
        m_pAdapterNameLabel->setBuddy(m_pAdapterNameCombo);
        m_pAdapterTypeLabel->setBuddy(m_pAdapterTypeCombo);
        m_pPromiscuousModeLabel->setBuddy(m_pPromiscuousModeCombo);
        m_pMACLabel->setBuddy(m_pMACEditor);

        QGridLayout *pGrid = m_pAdapterOptionsLayout;
        pGrid->addWidget(m_pAttachmentTypeLabel, 0, 0);
        pGrid->addWidget(m_pAttachmentTypeComboBox, 0, 1);
        pGrid->addWidget(m_pAdapterNameLabel, 1, 0);
        pGrid->addWidget(m_pAdapterNameCombo, 1, 1, 1, 3);
        pGrid->addLayout(m_pAdvancedButtonLayout, 2, 0);
        pGrid->addWidget(m_pAdapterTypeLabel, 3, 0);
        pGrid->addWidget(m_pAdapterTypeCombo, 3, 1, 1, 3);
        pGrid->addWidget(m_pPromiscuousModeLabel, 4, 0);
        pGrid->addWidget(m_pPromiscuousModeCombo, 4, 1, 1, 3);
        pGrid->addWidget(m_pMACLabel, 5, 0);
        pGrid->addWidget(m_pMACEditor, 5, 1, 1, 2);
        pGrid->addWidget(m_pMACButton, 5, 3);
        pGrid->addWidget(m_pGenericPropertiesLabel, 6, 0);
        pGrid->addWidget(m_pGenericPropertiesTextEdit, 6, 1, 1, 3);
        pGrid->addWidget(m_pCableConnectedCheckBox, 7, 1, 1, 3);
        pGrid->addWidget(m_pPortForwardingButton, 8, 1);
        pGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 9, 0, 1, 4);
    }

    void retranslateUi(QWidget *)
    {
        m_pEnableAdapterCheckBox->setText(tr("&Enable Network Adapter"));
        m_pEnableAdapterCheckBox->setWhatsThis(
            tr("When checked, plugs this virtual network adapter into the virtual machine."));
        m_pAttachmentTypeLabel->setText(tr("&Attached to:"));
        m_pAttachmentTypeComboBox->setWhatsThis(
            tr("Controls how this virtual adapter is attached to the real network of the Host OS."));
        m_pAdapterNameLabel->setText(tr("&Name:"));
        m_pAdvancedArrow->setText(tr("A&dvanced"));
        m_pAdvancedArrow->setWhatsThis(tr("Shows or hides additional network adapter options."));
        m_pAdapterTypeLabel->setText(tr("Adapter &Type:"));
        m_pAdapterTypeCombo->setWhatsThis(
            tr("Selects the type of the virtual network adapter. Depending on this value, Quillstone will provide "
               "different network hardware to the virtual machine."));
        m_pPromiscuousModeLabel->setText(tr("&Promiscuous Mode:"));
        m_pPromiscuousModeCombo->setWhatsThis(
            tr("Selects the promiscuous mode policy of the network adapter when attached to an internal network, "
               "host only network or a bridge."));
        m_pMACLabel->setText(tr("&Mac Address:"));
        m_pMACEditor->setWhatsThis(
            tr("Displays the MAC address of this adapter. It contains exactly 12 characters chosen from {0-9,A-F}. "
               "Note that the second character must be an even digit."));
        m_pMACButton->setWhatsThis(tr("Generates a new random MAC address."));
        m_pGenericPropertiesLabel->setText(tr("Generic Properties:"));
        m_pGenericPropertiesTextEdit->setWhatsThis(
            tr("Enter any configuration settings here for the network attachment driver you will be using. The "
               "settings should be of the form <b>name=value</b> and will depend on the driver. Use "
               "<b>shift-enter</b> to add a new entry."));
        m_pCableConnectedCheckBox->setText(tr("&Cable connected"));
        m_pCableConnectedCheckBox->setWhatsThis(
            tr("Indicates whether the virtual network cable is plugged in on machine startup or not."));
        m_pPortForwardingButton->setText(tr("&Port Forwarding"));
        m_pPortForwardingButton->setWhatsThis(tr("Opens dialog to manage port forwarding rules."));
    }

private:
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsNetwork", pszText); }
};

} // namespace Ui
