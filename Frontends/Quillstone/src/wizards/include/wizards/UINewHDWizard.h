// UINewHDWizard: creates a new virtual hard disk image or, given a source disk, copies that disk
// into a chosen file format and storage variant. Pages in order: Welcome (copy mode only),
// Format, Variant, Options (location and size), Summary, which creates the disk.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWizard.h>

enum UINewHDWizardMode
{
    UINewHDWizardMode_Create = 0,
    UINewHDWizardMode_Copy = 1
};

class UINewHDWizard : public QIWizard
{
    Q_OBJECT

public:
    UINewHDWizard(QWidget *pParent, const QString &strDefaultName, const QString &strDefaultPath,
                  qulonglong uDefaultSize, const CMedium &sourceHardDisk = CMedium());

    /** The created disk (the copy, closed again, in copy mode); null unless accepted. */
    CMedium hardDisk() const;
    UINewHDWizardMode mode() const { return m_mode; }

    /** "&QDI (Quillstone Disk Image)" and the other known formats; other names as they are. */
    static QString fullFormatName(const QString &strBaseFormatName);

protected:
    void retranslateUi() override;

private:
    UINewHDWizardMode m_mode;
};
