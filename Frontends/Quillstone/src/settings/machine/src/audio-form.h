// The Audio page's form: its widgets by object name, built in code.
#pragma once

#include "form-support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>

namespace Ui {

class UIMachineSettingsAudio
{
public:
    QGridLayout *gridLayout;
    QCheckBox *mGbAudio;
    QWidget *mAudioChild;
    QGridLayout *gridLayout1;
    QLabel *mLbAudioDriver;
    QComboBox *mCbAudioDriver;
    QLabel *mLbAudioController;
    QComboBox *mCbAudioController;

    void setupUi(QWidget *pPage)
    {
        using machineform::named;
        pPage->setObjectName("UIMachineSettingsAudio");
        gridLayout = new QGridLayout(pPage);
        gridLayout->setObjectName("gridLayout");
        mGbAudio = named(new QCheckBox(pPage), "mGbAudio");
        mGbAudio->setChecked(true);
        gridLayout->addWidget(mGbAudio, 0, 0, 1, 2);
        gridLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
        mAudioChild = named(new QWidget(pPage), "mAudioChild");
        gridLayout->addWidget(mAudioChild, 1, 1);
        gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);

        gridLayout1 = new QGridLayout(mAudioChild);
        gridLayout1->setObjectName("gridLayout1");
        gridLayout1->setContentsMargins(0, 0, 0, 0);
        mLbAudioDriver = machineform::rowLabel(mAudioChild, "mLbAudioDriver");
        mCbAudioDriver = named(new QComboBox(mAudioChild), "mCbAudioDriver");
        mLbAudioController = machineform::rowLabel(mAudioChild, "mLbAudioController");
        mCbAudioController = named(new QComboBox(mAudioChild), "mCbAudioController");
        mLbAudioDriver->setBuddy(mCbAudioDriver);
        mLbAudioController->setBuddy(mCbAudioController);
        gridLayout1->addWidget(mLbAudioDriver, 0, 0);
        gridLayout1->addWidget(mCbAudioDriver, 0, 1);
        gridLayout1->addWidget(mLbAudioController, 1, 0);
        gridLayout1->addWidget(mCbAudioController, 1, 1);
        gridLayout1->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);

        QObject::connect(mGbAudio, &QCheckBox::toggled, mAudioChild, &QWidget::setEnabled);
    }

    void retranslateUi(QWidget *)
    {
        mGbAudio->setText(tr("Enable &Audio"));
        mGbAudio->setWhatsThis(tr("When checked, a virtual PCI audio card will be plugged into the virtual machine "
                                  "and will communicate with the host audio system using the specified driver."));
        mLbAudioDriver->setText(tr("Host Audio &Driver:"));
        mCbAudioDriver->setWhatsThis(tr("Controls the audio output driver. The <b>Null Audio Driver</b> makes the "
                                        "guest see an audio card, however every access to it will be ignored."));
        mLbAudioController->setText(tr("Audio &Controller:"));
        mCbAudioController->setWhatsThis(tr("Selects the type of the virtual sound card. Depending on this value, "
                                            "Quillstone will provide different audio hardware to the virtual "
                                            "machine."));
    }

private:
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsAudio", pszText); }
};

} // namespace Ui
