// A fake machine with storage for the Storage page tests: its controllers and attachments live
// in two lists, and every storage call the page's save makes is noted in order among the
// machine's calls: "GetStorageControllerByName(IDE)", "AddStorageController(SATA,2)",
// "GetMediumAttachment(IDE,1,0)", "AttachDevice(IDE,1,0,2,<medium id>)", "MountMedium(IDE,1,0,<id>,1)",
// "DetachDevice(IDE,0,0)", "PassthroughDevice(IDE,1,0,0)", "IDE.SetPortCount(4)" and so on.
// Lookups of a controller or attachment that does not exist fail, as the server's do.
#pragma once

#include "machine-fakes.h"

#include <QList>
#include <QString>

class StorageSettingsMachine : public SettingsMachine
{
public:
    struct Controller
    {
        QString name;
        StorageBus bus = StorageBus_Null;
        StorageControllerType type = StorageControllerType_Null;
        ULONG portCount = 0;
        BOOL useHostIOCache = FALSE;
    };
    struct Attachment
    {
        QString controller;
        LONG port = 0;
        LONG device = 0;
        DeviceType type = DeviceType_Null;
        QString mediumId; ///< empty: no medium
        BOOL passthrough = FALSE;
        BOOL tempEject = FALSE;
        BOOL nonRotational = FALSE;
    };

    /** Where the attachments' media are looked up by id (registered media and host drives). */
    fakeapi::Quillstone *pRoot = nullptr;
    /** A SATA controller's port limits. */
    ULONG ulMinPortCount = 1;
    ULONG ulMaxPortCount = 30;

    /** Forgets every controller and attachment. */
    void resetStorage()
    {
        m_controllers.clear();
        m_attachments.clear();
    }
    void addController(const QString &strName, StorageBus enmBus, StorageControllerType enmType, ULONG cPorts = 0);
    void addAttachment(const QString &strController, LONG lPort, LONG lDevice, DeviceType enmType,
                       const QString &strMediumId = QString());
    QList<Controller> controllers() const;
    QList<Attachment> attachments() const;
    Controller *controller(const QString &strName);
    Attachment *attachment(const QString &strController, LONG lPort, LONG lDevice);
    IMedium *mediumById(const QString &strId) const;

    HRESULT get_StorageControllers(SAFEARRAY **aControllers) override;
    HRESULT GetMediumAttachmentsOfController(BSTR aName, SAFEARRAY **aAttachments) override;
    HRESULT GetStorageControllerByName(BSTR aName, IStorageController **aController) override;
    HRESULT AddStorageController(BSTR aName, StorageBus aBus, IStorageController **aController) override;
    HRESULT RemoveStorageController(BSTR aName) override;
    HRESULT GetMediumAttachment(BSTR aName, LONG aPort, LONG aDevice, IMediumAttachment **aAttachment) override;
    HRESULT AttachDevice(BSTR aName, LONG aPort, LONG aDevice, DeviceType aType, IMedium *aMedium) override;
    HRESULT DetachDevice(BSTR aName, LONG aPort, LONG aDevice) override;
    HRESULT MountMedium(BSTR aName, LONG aPort, LONG aDevice, IMedium *aMedium, BOOL aForce) override;
    HRESULT PassthroughDevice(BSTR aName, LONG aPort, LONG aDevice, BOOL aOn) override;
    HRESULT TemporaryEjectDevice(BSTR aName, LONG aPort, LONG aDevice, BOOL aOn) override;
    HRESULT NonRotationalDevice(BSTR aName, LONG aPort, LONG aDevice, BOOL aOn) override;

private:
    HRESULT notFound(const QString &strCall, const QString &strArguments);
    IStorageController *newController(const QString &strName);
    /** Notes a device call and, unless it fails, changes the attachment at the slot. */
    template <class F>
    HRESULT deviceCall(const char *pszCall, BSTR aName, LONG aPort, LONG aDevice, const QString &strMore, F change);

    QList<Controller> m_controllers;
    QList<Attachment> m_attachments;
};

/** Adds a storage machine with that name and id to the root (which owns it) and returns it. */
StorageSettingsMachine *addStorageMachine(fakeapi::Quillstone &root, const std::u16string &strName,
                                          const std::u16string &strId);
