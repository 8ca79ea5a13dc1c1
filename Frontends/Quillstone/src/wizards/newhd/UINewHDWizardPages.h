// The pages of the new virtual disk wizard. Each publishes its choice as a wizard field of the
// same name as its Qt property; later pages read earlier pages' fields.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWizardPage.h>

#include <QVariant>

class QCheckBox;
class QGroupBox;
class QILabel;
class QILineEdit;
class QIToolButton;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QTextEdit;
class QVBoxLayout;
class QuilMediaComboBox;
class UIExclusivenessManager;
class UINewHDWizard;

class UINewHDWizardPage : public QIWizardPage
{
    Q_OBJECT

public:
    /** A text of the wizard, translated in the wizard's one context. */
    static QString wizardTr(const char *pszText, const char *pszComment = nullptr);

protected:
    UINewHDWizard *hdWizard() const;
    bool isCopyMode() const;
    /** The page's main layout: vertical, no bottom margin; finishLayout() ends it with a spacer. */
    QVBoxLayout *makeMainLayout();
    void finishLayout();
    QILabel *makeLabel(const char *pszName);

    QVBoxLayout *m_pMainLayout = nullptr;
};

class UINewHDWizardPageWelcome : public UINewHDWizardPage
{
    Q_OBJECT
    Q_PROPERTY(CMedium sourceHardDisk READ sourceHardDisk WRITE setSourceHardDisk)

public:
    explicit UINewHDWizardPageWelcome(const CMedium &sourceHardDisk);
    CMedium sourceHardDisk() const { return m_sourceHardDisk; }
    void setSourceHardDisk(const CMedium &medium) { m_sourceHardDisk = medium; }

protected:
    void retranslateUi() override;
    void initializePage() override;
    bool isComplete() const override;

private slots:
    void sltHandleSourceDiskChange();
    void sltHandleOpenSourceDiskClick();

private:
    CMedium m_sourceHardDisk;
    QILabel *m_pLabel;
    QGroupBox *m_pSourceDiskContainer;
    QuilMediaComboBox *m_pSourceDiskSelector;
    QIToolButton *m_pOpenSourceDiskButton;
};

class UINewHDWizardPageFormat : public UINewHDWizardPage
{
    Q_OBJECT
    Q_PROPERTY(CMediumFormat mediumFormat READ mediumFormat WRITE setMediumFormat)

public:
    UINewHDWizardPageFormat();
    CMediumFormat mediumFormat() const { return m_mediumFormat; }
    void setMediumFormat(const CMediumFormat &format) { m_mediumFormat = format; }

protected:
    void retranslateUi() override;
    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;

private slots:
    void sltUpdateFormat(const QVariant &formatData);

private:
    void addFormatButton(QWidget *pParent, QVBoxLayout *pLayout, const CMediumFormat &format);

    UIExclusivenessManager *m_pExclusivenessManager;
    QRadioButton *m_pDefaultButton = nullptr;
    CMediumFormat m_mediumFormat;
    QILabel *m_pLabel;
    QGroupBox *m_pFormatContainer;
    QVBoxLayout *m_pFormatsLayout;
};

class UINewHDWizardPageVariant : public UINewHDWizardPage
{
    Q_OBJECT
    Q_PROPERTY(qulonglong mediumVariant READ mediumVariant WRITE setMediumVariant)

public:
    UINewHDWizardPageVariant();
    qulonglong mediumVariant() const { return m_uMediumVariant; }
    void setMediumVariant(qulonglong uVariant) { m_uMediumVariant = uVariant; }

    /** The variant value while no radio button is checked. */
    static constexpr qulonglong s_uNoVariant = 0x20001;

protected:
    void retranslateUi() override;
    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;

private slots:
    void sltUpdateVariant(const QVariant &exclusiveData, const QList<QVariant> &optionsData);

private:
    UIExclusivenessManager *m_pExclusivenessManager;
    QRadioButton *m_pDynamicalButton;
    QRadioButton *m_pFixedButton;
    QCheckBox *m_pSplitBox;
    qulonglong m_uMediumVariant = s_uNoVariant;
    QILabel *m_pLabel;
    QGroupBox *m_pVariantContainer;
    QVBoxLayout *m_pVariantsLayout;
};

class UINewHDWizardPageOptions : public UINewHDWizardPage
{
    Q_OBJECT
    Q_PROPERTY(QString mediumName READ mediumName WRITE setMediumName)
    Q_PROPERTY(QString mediumPath READ mediumPath WRITE setMediumPath)
    Q_PROPERTY(qulonglong mediumSize READ mediumSize WRITE setMediumSize)

public:
    UINewHDWizardPageOptions(const QString &strDefaultName, const QString &strDefaultPath, qulonglong uDefaultSize);

    QString mediumName() const { return m_strMediumName; }
    void setMediumName(const QString &strName) { m_strMediumName = strName; }
    QString mediumPath() const { return m_strMediumPath; }
    void setMediumPath(const QString &strPath) { m_strMediumPath = strPath; }
    qulonglong mediumSize() const { return m_uMediumSize; }
    void setMediumSize(qulonglong uSize) { m_uMediumSize = uSize; }

    /* The file name and the logarithmic slider scale, public for their tests. */
    static QString toFileName(const QString &strName, const QString &strExtension);
    static QString absoluteFilePath(const QString &strFileName, const QString &strDefaultPath);
    static QString defaultExtension(const CMediumFormat &format);
    static int log2i(qulonglong uValue);
    int sizeToSlider(qulonglong uValue) const;
    qulonglong sliderToSize(int iValue) const;
    int sliderScale() const { return m_iSliderScale; }
    qulonglong maximumSize() const { return m_uMaxVDSize; }

protected:
    void retranslateUi() override;
    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    bool isComplete() const override;

private slots:
    void sltLocationEditorTextChanged(const QString &strName);
    void sltSelectLocationButtonClicked();
    void sltSizeSliderValueChanged(int iValue);
    void sltSizeEditorTextChanged(const QString &strValue);

private:
    void updateSizeToolTip(qulonglong uSize);

    QString m_strDefaultExtension;
    QString m_strDefaultPath;
    QString m_strMediumName;
    QString m_strMediumPath;
    qulonglong m_uMediumSize;
    qulonglong m_uMinVDSize = 4194304;
    qulonglong m_uMaxVDSize;
    int m_iSliderScale = 0;

    QILabel *m_pLabel1;
    QGroupBox *m_pLocationCnt;
    QLineEdit *m_pLocationEditor;
    QIToolButton *m_pLocationSelector;
    QILabel *m_pLabel2;
    QGroupBox *m_pSizeCnt;
    QSlider *m_pSizeSlider;
    QILineEdit *m_pSizeEditor;
    QLabel *m_pSizeMin;
    QLabel *m_pSizeMax;
};

class UINewHDWizardPageSummary : public UINewHDWizardPage
{
    Q_OBJECT
    Q_PROPERTY(CMedium hardDisk READ hardDisk WRITE setHardDisk)

public:
    UINewHDWizardPageSummary();
    CMedium hardDisk() const { return m_hardDisk; }
    void setHardDisk(const CMedium &medium) { m_hardDisk = medium; }

protected:
    void retranslateUi() override;
    void initializePage() override;
    bool validatePage() override;

private:
    bool createHardDisk();

    CMedium m_hardDisk;
    QILabel *m_pLabel1;
    QTextEdit *m_pSummaryText;
    QILabel *m_pLabel2;
};
