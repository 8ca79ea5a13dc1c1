// The indicator classes of the pool: one per status-bar icon.
#pragma once

#include <widgets/QIStateIndicator.h>
#include <widgets/QIWithRetranslateUI.h>

#include "QuilGuiWrappers.h"

#include <QTimer>

/** The base of every indicator: the session it describes, and a rebuild on language changes. */
class UISessionStateIndicator : public QIWithRetranslateUI<QIStateIndicator>
{
public:
    explicit UISessionStateIndicator(CSession &session) : m_session(session) {}

protected:
    void retranslateUi() override { updateAppearance(); }
    /** Registers the pixmaps of idle (1), reading (2), writing (3) and not available (0). */
    void setActivityIcons(const char *pszBase);

    CSession &m_session;
};

/** Hard disks, CD/DVD drives or floppy drives: the attachments of one device type. */
class UIIndicatorMedia : public UISessionStateIndicator
{
public:
    UIIndicatorMedia(CSession &session, KDeviceType enmDeviceType);
    void updateAppearance() override;

private:
    KDeviceType m_enmDeviceType;
};

class UIIndicatorHardDisks : public UIIndicatorMedia
{
public:
    explicit UIIndicatorHardDisks(CSession &session) : UIIndicatorMedia(session, KDeviceType_HardDisk) {}
};

class UIIndicatorOpticalDisks : public UIIndicatorMedia
{
public:
    explicit UIIndicatorOpticalDisks(CSession &session) : UIIndicatorMedia(session, KDeviceType_DVD) {}
};

class UIIndicatorFloppyDisks : public UIIndicatorMedia
{
public:
    explicit UIIndicatorFloppyDisks(CSession &session) : UIIndicatorMedia(session, KDeviceType_Floppy) {}
};

class UIIndicatorNetworkAdapters : public UISessionStateIndicator
{
    Q_OBJECT

public:
    explicit UIIndicatorNetworkAdapters(CSession &session);
    void updateAppearance() override;

private slots:
    /** The guest's addresses asked again; a session its console has let go (the server has gone)
     *  is asked no more. */
    void sltUpdateNetworkIPs();

private:
    QTimer m_timer;
};

class UIIndicatorUSBDevices : public UISessionStateIndicator
{
public:
    explicit UIIndicatorUSBDevices(CSession &session);
    void updateAppearance() override;
};

class UIIndicatorSharedFolders : public UISessionStateIndicator
{
public:
    explicit UIIndicatorSharedFolders(CSession &session);
    void updateAppearance() override;
};

class UIIndicatorVirtualization : public UISessionStateIndicator
{
public:
    explicit UIIndicatorVirtualization(CSession &session);
    void updateAppearance() override;
};

/** The mouse handler's state bits: 1 captured, 2 absolute positioning, 4 integration off. */
class UIIndicatorMouse : public UISessionStateIndicator
{
    Q_OBJECT

public:
    explicit UIIndicatorMouse(CSession &session);
    using QIStateIndicator::setState;

public slots:
    void setState(int iState) override;

protected:
    void retranslateUi() override;
};

/** The keyboard handler's state bits: 1 captured, 2 host combination held. */
class UIIndicatorHostkey : public UISessionStateIndicator
{
public:
    explicit UIIndicatorHostkey(CSession &session);

protected:
    void retranslateUi() override;
};
