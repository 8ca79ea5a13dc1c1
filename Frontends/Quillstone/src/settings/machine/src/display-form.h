// The Display page's form: its widgets by object name, built in code.
#pragma once

#include "form-support.h"

#include <widgets/QIAdvancedSlider.h>
#include <widgets/QILineEdit.h>
#include <widgets/QITabWidget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Ui {

class UIMachineSettingsDisplay
{
public:
    QVBoxLayout *mLtMain;
    QITabWidget *mTwDisplay;
    QWidget *mTabVideo;
    QGridLayout *mLtVideo;
    QLabel *mLbMemory;
    QIAdvancedSlider *mSlMemory;
    QLabel *mLbMemoryMin;
    QLabel *mLbMemoryMax;
    QILineEdit *mLeMemory;
    QLabel *mLbMemoryUnit;
    QLabel *mLbMonitors;
    QIAdvancedSlider *mSlMonitors;
    QLabel *mLbMonitorsMin;
    QLabel *mLbMonitorsMax;
    QILineEdit *mLeMonitors;
    QLabel *mLbMonitorsUnit;
    QLabel *mLbOptions;
    QCheckBox *mCb3D;
    QCheckBox *mCb2DVideo;
    QWidget *mTabQRDP;
    QVBoxLayout *mLtQRDP;
    QCheckBox *mCbQRDE;
    QWidget *mWtQRDPServer;
    QGridLayout *mLtQRDPServer;
    QLabel *mLbQRDPPort;
    QLineEdit *mLeQRDEPort;
    QLabel *mLbQRDPMethod;
    QComboBox *mCbQRDEMethod;
    QLabel *mLbQRDPTimeout;
    QLineEdit *mLeQRDETimeout;
    QLabel *mLbOptions2;
    QCheckBox *mCbMultipleConn;

    void setupUi(QWidget *pPage)
    {
        using machineform::named;
        const auto label = machineform::rowLabel;
        pPage->setObjectName("UIMachineSettingsDisplay");
        mLtMain = new QVBoxLayout(pPage);
        mLtMain->setObjectName("mLtMain");
        mTwDisplay = named(new QITabWidget(pPage), "mTwDisplay");
        mLtMain->addWidget(mTwDisplay);

        mTabVideo = named(new QWidget, "mTabVideo");
        mLtVideo = new QGridLayout(mTabVideo);
        mLtVideo->setObjectName("mLtVideo");
        mLbMemory = label(mTabVideo, "mLbMemory");
        mSlMemory = machineform::tickedSlider(mTabVideo, "mSlMemory");
        mLbMemoryMin = named(new QLabel(mTabVideo), "mLbMemoryMin");
        mLbMemoryMax = named(new QLabel(mTabVideo), "mLbMemoryMax");
        mLeMemory = named(new QILineEdit(mTabVideo), "mLeMemory");
        mLbMemoryUnit = named(new QLabel(mTabVideo), "mLbMemoryUnit");
        sliderRow(0, mLbMemory, mSlMemory, mLbMemoryMin, mLbMemoryMax, mLeMemory, mLbMemoryUnit);
        mLbMemory->setBuddy(mLeMemory);
        mLbMonitors = label(mTabVideo, "mLbMonitors");
        mSlMonitors = machineform::tickedSlider(mTabVideo, "mSlMonitors");
        mLbMonitorsMin = named(new QLabel(mTabVideo), "mLbMonitorsMin");
        mLbMonitorsMax = named(new QLabel(mTabVideo), "mLbMonitorsMax");
        mLeMonitors = named(new QILineEdit(mTabVideo), "mLeMonitors");
        mLbMonitorsUnit = named(new QLabel(mTabVideo), "mLbMonitorsUnit");
        sliderRow(2, mLbMonitors, mSlMonitors, mLbMonitorsMin, mLbMonitorsMax, mLeMonitors, mLbMonitorsUnit);
        mLbMonitors->setBuddy(mLeMonitors);
        mLbOptions = label(mTabVideo, "mLbOptions");
        mCb3D = named(new QCheckBox(mTabVideo), "mCb3D");
        mCb2DVideo = named(new QCheckBox(mTabVideo), "mCb2DVideo");
        mLtVideo->addWidget(mLbOptions, 4, 0);
        mLtVideo->addWidget(mCb3D, 4, 1, 1, 2);
        mLtVideo->addWidget(mCb2DVideo, 5, 1, 1, 2);
        mLtVideo->setRowStretch(6, 1);
        mTwDisplay->addTab(mTabVideo, QString());

        mTabQRDP = named(new QWidget, "mTabQRDP");
        mLtQRDP = new QVBoxLayout(mTabQRDP);
        mLtQRDP->setObjectName("mLtQRDP");
        mCbQRDE = named(new QCheckBox(mTabQRDP), "mCbQRDE");
        mCbQRDE->setChecked(true);
        mLtQRDP->addWidget(mCbQRDE);
        mWtQRDPServer = named(new QWidget(mTabQRDP), "mWtQRDPServer");
        mLtQRDPServer = new QGridLayout(mWtQRDPServer);
        mLtQRDPServer->setObjectName("mLtQRDPServer");
        mLbQRDPPort = label(mWtQRDPServer, "mLbQRDPPort");
        mLeQRDEPort = named(new QLineEdit(mWtQRDPServer), "mLeQRDEPort");
        mLbQRDPMethod = label(mWtQRDPServer, "mLbQRDPMethod");
        mCbQRDEMethod = named(new QComboBox(mWtQRDPServer), "mCbQRDEMethod");
        mLbQRDPTimeout = label(mWtQRDPServer, "mLbQRDPTimeout");
        mLeQRDETimeout = named(new QLineEdit(mWtQRDPServer), "mLeQRDETimeout");
        mLbOptions2 = label(mWtQRDPServer, "mLbOptions2");
        mCbMultipleConn = named(new QCheckBox(mWtQRDPServer), "mCbMultipleConn");
        mLbQRDPPort->setBuddy(mLeQRDEPort);
        mLbQRDPMethod->setBuddy(mCbQRDEMethod);
        mLbQRDPTimeout->setBuddy(mLeQRDETimeout);
        mLtQRDPServer->addWidget(mLbQRDPPort, 0, 0);
        mLtQRDPServer->addWidget(mLeQRDEPort, 0, 1);
        mLtQRDPServer->addWidget(mLbQRDPMethod, 1, 0);
        mLtQRDPServer->addWidget(mCbQRDEMethod, 1, 1);
        mLtQRDPServer->addWidget(mLbQRDPTimeout, 2, 0);
        mLtQRDPServer->addWidget(mLeQRDETimeout, 2, 1);
        mLtQRDPServer->addWidget(mLbOptions2, 3, 0);
        mLtQRDPServer->addWidget(mCbMultipleConn, 3, 1);
        mLtQRDPServer->setColumnStretch(2, 1);
        mLtQRDP->addWidget(mWtQRDPServer);
        mLtQRDP->addStretch();
        mTwDisplay->addTab(mTabQRDP, QString());
        mTwDisplay->setCurrentIndex(0);

        QObject::connect(mCbQRDE, &QCheckBox::toggled, mWtQRDPServer, &QWidget::setEnabled);
    }

    void retranslateUi(QWidget *)
    {
        mLbMemory->setText(tr("Video &Memory:"));
        const QString strMemory = tr("Controls the amount of video memory provided to the virtual machine.");
        mSlMemory->setWhatsThis(strMemory);
        mLeMemory->setWhatsThis(strMemory);
        mLbMemoryUnit->setText(tr("MB"));
        mLbMonitors->setText(tr("Mo&nitor Count:"));
        const QString strMonitors = tr("Controls the amount of virtual monitors provided to the virtual machine.");
        mSlMonitors->setWhatsThis(strMonitors);
        mLeMonitors->setWhatsThis(strMonitors);
        mLbOptions->setText(tr("Extended Features:"));
        mCb3D->setText(tr("Enable &3D Acceleration"));
        mCb3D->setWhatsThis(tr("When checked, the virtual machine will be given access to the 3D graphics "
                               "capabilities available on the host."));
        mCb2DVideo->setText(tr("Enable &2D Video Acceleration"));
        mCb2DVideo->setWhatsThis(tr("When checked, the virtual machine will be given access to the Video "
                                    "Acceleration capabilities available on the host."));
        mTwDisplay->setTabText(0, tr("&Video"));
        mCbQRDE->setText(tr("&Enable Server"));
        mCbQRDE->setWhatsThis(tr("When checked, the VM will act as a Remote Desktop Protocol (RDP) server, allowing "
                                 "remote clients to connect and operate the VM (when it is running) using a standard "
                                 "RDP client."));
        mLbQRDPPort->setText(tr("Server &Port:"));
        mLeQRDEPort->setWhatsThis(tr("The QRDP Server's ports: ports from 1 to 65535 and ranges of them from the lower "
                                     "port to the higher one, separated by commas (for example <tt>3389</tt> or "
                                     "<tt>5000-5010,5020</tt>). The server takes the first of them that is free."));
        mLbQRDPMethod->setText(tr("Authentication &Method:"));
        mCbQRDEMethod->setWhatsThis(tr("Defines the QRDP authentication method."));
        mLbQRDPTimeout->setText(tr("Authentication &Timeout:"));
        mLeQRDETimeout->setWhatsThis(tr("Specifies the timeout for guest authentication, in milliseconds."));
        mLbOptions2->setText(tr("Extended Features:"));
        mCbMultipleConn->setText(tr("&Allow Multiple Connections"));
        mCbMultipleConn->setWhatsThis(tr("Specifies whether multiple simultaneous connections to the VM are "
                                         "permitted."));
        mTwDisplay->setTabText(1, tr("&Remote Display"));
    }

private:
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsDisplay", pszText); }
    void sliderRow(int iRow, QLabel *pLabel, QIAdvancedSlider *pSlider, QLabel *pMin, QLabel *pMax, QILineEdit *pEdit,
                   QLabel *pUnit)
    {
        mLtVideo->addWidget(pLabel, iRow, 0);
        auto *pColumn = new QVBoxLayout;
        pColumn->addWidget(pSlider);
        auto *pLegend = new QHBoxLayout;
        pMax->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        pLegend->addWidget(pMin);
        pLegend->addStretch();
        pLegend->addWidget(pMax);
        pColumn->addLayout(pLegend);
        mLtVideo->addLayout(pColumn, iRow, 1, 1, 2);
        auto *pUnits = new QHBoxLayout;
        pUnits->addWidget(pEdit);
        pUnits->addWidget(pUnit);
        mLtVideo->addLayout(pUnits, iRow, 3, Qt::AlignTop);
    }
};

} // namespace Ui
