// The location and size page of the new virtual disk wizard: a typed name becomes an absolute
// path with the chosen format's extension, and a logarithmic slider follows the size editor.
//
// Linux notes:
// - Paths use "/" as separator (native separators leave it as it is), so a relative name is
//   written "sub/disk", and the only root is "/".
// - File names compare case-sensitively, but the extension check lower-cases the suffix, so
//   "disk.QDI" keeps its name as on other hosts.
#include "UINewHDWizardPages.h"

#include <wizards/UINewHDWizard.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QIFileDialog.h>
#include <widgets/QILabel.h>
#include <widgets/QILineEdit.h>
#include <widgets/QIToolButton.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace {

/** The hard-disk extensions of the format, in the API's order. */
QStringList optionsPageHardDiskExtensions(const CMediumFormat &format)
{
    QStringList result;
    // Without an interface the list stays empty, so defaultExtension() gives an empty string and
    // the file dialog filter gets no patterns.
    if (!format.hasInterface())
        return result;
    QVector<QString> extensions;
    QVector<KDeviceType> types;
    format.DescribeFileExtensions(extensions, types);
    // The two lists run in parallel: types[i] tells the device type of extensions[i]. Stopping at
    // the shorter one keeps both indexes in range.
    for (int i = 0; i < extensions.size() && i < types.size(); ++i)
        if (types[i] == KDeviceType_HardDisk)
            result << extensions[i];
    return result;
}

} // namespace

// An empty name or a zero size falls back to a built-in default, here 2147483648 bytes (2 GB). The
// signal connections come last, so setting the slider's range during construction runs none of the
// page's slots.
UINewHDWizardPageOptions::UINewHDWizardPageOptions(const QString &strDefaultName, const QString &strDefaultPath,
                                                   qulonglong uDefaultSize)
    : m_strDefaultPath(strDefaultPath)
    , m_strMediumName(strDefaultName.isEmpty() ? QString("NewHardDisk1") : strDefaultName)
    , m_uMediumSize(uDefaultSize == 0 ? 2147483648ULL : uDefaultSize)
    , m_uMaxVDSize(qulonglong(QuilGlobal::instance().quillstone().GetSystemProperties().GetInfoVDSize()))
{
    // Creates the layout that the groups below are added to, so it has to run before the first
    // addWidget() on m_pMainLayout.
    makeMainLayout();
    m_pLabel1 = makeLabel("m_pLabel1");
    m_pLocationCnt = new QGroupBox(this);
    m_pLocationCnt->setObjectName("m_pLocationCnt");
    auto *pOptionsLayout = new QHBoxLayout(m_pLocationCnt);
    pOptionsLayout->setObjectName("m_pOptionsLayout");
    m_pLocationEditor = new QLineEdit(m_pLocationCnt);
    m_pLocationEditor->setObjectName("m_pLocationEditor");
    m_pLocationSelector = new QIToolButton(m_pLocationCnt);
    m_pLocationSelector->setObjectName("m_pLocationSelector");
    m_pLocationSelector->setAutoRaise(true);
    m_pLocationSelector->setIcon(UIIconPool::iconSet(":/select_file_16px.png", ":/select_file_dis_16px.png"));
    pOptionsLayout->addWidget(m_pLocationEditor);
    pOptionsLayout->addWidget(m_pLocationSelector);
    m_pMainLayout->addWidget(m_pLocationCnt);

    m_pLabel2 = makeLabel("m_pLabel2");
    m_pSizeCnt = new QGroupBox(this);
    m_pSizeCnt->setObjectName("m_pSizeCnt");
    auto *pSizeLayout = new QGridLayout(m_pSizeCnt);
    pSizeLayout->setObjectName("m_pSizeLayout");
    m_pSizeSlider = new QSlider(Qt::Horizontal, m_pSizeCnt);
    m_pSizeSlider->setObjectName("m_pSizeSlider");
    m_pSizeSlider->setTickPosition(QSlider::TicksBelow);
    m_pSizeSlider->setTickInterval(0);
    m_pSizeSlider->setFocusPolicy(Qt::StrongFocus);
    m_pSizeSlider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pSizeEditor = new QILineEdit(m_pSizeCnt);
    m_pSizeEditor->setObjectName("m_pSizeEditor");
    m_pSizeEditor->setAlignment(Qt::AlignRight);
    m_pSizeEditor->setFixedWidthByText("88888.88 MB");
    m_pSizeEditor->setValidator(
        new QRegExpValidator(QRegExp(QuilGlobal::sizePattern(), Qt::CaseSensitive), m_pSizeEditor));
    m_pSizeMin = new QLabel(m_pSizeCnt);
    m_pSizeMin->setObjectName("m_pSizeMin");
    m_pSizeMax = new QLabel(m_pSizeCnt);
    m_pSizeMax->setObjectName("m_pSizeMax");
    pSizeLayout->addWidget(m_pSizeSlider, 0, 0, 1, 3);
    pSizeLayout->addWidget(m_pSizeEditor, 0, 3);
    pSizeLayout->addWidget(m_pSizeMin, 1, 0);
    pSizeLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 1);
    pSizeLayout->addWidget(m_pSizeMax, 1, 2);
    m_pMainLayout->addWidget(m_pSizeCnt);
    finishLayout();

    // Other pages can read the results through field() under these names, the way this page reads
    // "mediumFormat" and "sourceHardDisk".
    registerField("mediumName", this, "mediumName");
    registerField("mediumPath", this, "mediumPath");
    registerField("mediumSize", this, "mediumSize");

    /* So many positions per power of two that the maximum itself is a position. */
    const int iPower = log2i(m_uMaxVDSize);
    qulonglong uScale = 0;
    // The upper bound keeps uLow << 1 within 64 bits, and the lower one rejects the -1 that
    // log2i() gives for a zero maximum.
    if (iPower >= 0 && iPower < 63)
    {
        const qulonglong uLow = 1ULL << iPower;
        const qulonglong uHigh = uLow << 1;
        // With a maximum of 1920, uLow is 1024 and uHigh 2048, so the scale is 1024 / 128 = 8 and
        // 1920 sits exactly on position 87 (10 * 8 + 7). A maximum that is itself a power of two
        // is on a position with any scale, so zero is left for the floor below.
        if (uLow < m_uMaxVDSize)
            uScale = (uHigh - uLow) / (uHigh - m_uMaxVDSize);
    }
    // At least 8 positions per power of two keep the single step, an eighth of the scale, from
    // becoming zero. The scale must be set before any call to sizeToSlider() or sliderToSize(),
    // since both divide the range by it.
    m_iSliderScale = int(qMax<qulonglong>(uScale, 8));
    m_pSizeSlider->setPageStep(m_iSliderScale);
    m_pSizeSlider->setSingleStep(m_iSliderScale / 8);
    m_pSizeSlider->setMinimum(sizeToSlider(m_uMinVDSize));
    m_pSizeSlider->setMaximum(sizeToSlider(m_uMaxVDSize));
    m_pSizeMin->setText(QuilGlobal::formatSize(m_uMinVDSize, 2));
    m_pSizeMax->setText(QuilGlobal::formatSize(m_uMaxVDSize, 2));

    connect(m_pLocationEditor, &QLineEdit::textChanged, this, &UINewHDWizardPageOptions::sltLocationEditorTextChanged);
    connect(m_pLocationSelector, &QAbstractButton::clicked, this,
            &UINewHDWizardPageOptions::sltSelectLocationButtonClicked);
    connect(m_pSizeSlider, &QSlider::valueChanged, this, &UINewHDWizardPageOptions::sltSizeSliderValueChanged);
    connect(m_pSizeEditor, &QLineEdit::textChanged, this, &UINewHDWizardPageOptions::sltSizeEditorTextChanged);
}

// Trailing dots go first, so "disk." becomes "disk.qdi" and not "disk..qdi". The suffix is
// lower-cased before the comparison, so strExtension has to be lower case already, as
// defaultExtension() delivers it. With an empty extension, a name without a suffix stays
// unchanged.
QString UINewHDWizardPageOptions::toFileName(const QString &strName, const QString &strExtension)
{
    QString strFileName = QDir::toNativeSeparators(strName);
    while (strFileName.endsWith('.'))
        strFileName.chop(1);
    /* The complete suffix counts: "my.disk.qdi" is not "qdi" and gets the extension again. */
    if (QFileInfo(strFileName).completeSuffix().toLower() != strExtension)
        strFileName += '.' + strExtension;
    return strFileName;
}

// Bare names and relative paths are placed below the default folder, or below the current
// directory when there is none: "sub/disk.qdi" with "/vms" gives "/vms/sub/disk.qdi". A path that
// is already absolute ignores the default folder.
QString UINewHDWizardPageOptions::absoluteFilePath(const QString &strFileName, const QString &strDefaultPath)
{
    QFileInfo fileInfo(strFileName);
    if (fileInfo.fileName() == strFileName || fileInfo.isRelative())
        fileInfo = QFileInfo(QDir(strDefaultPath.isEmpty() ? QDir::currentPath() : strDefaultPath), strFileName);
    return QDir::toNativeSeparators(fileInfo.absoluteFilePath());
}

// The first hard-disk extension wins, so the order of the format's list matters. Lower case is
// what toFileName() compares against.
QString UINewHDWizardPageOptions::defaultExtension(const CMediumFormat &format)
{
    const QStringList extensions = optionsPageHardDiskExtensions(format);
    return extensions.isEmpty() ? QString() : extensions.first().toLower();
}

// Counts the shifts until the value is used up, which gives the index of the highest set bit: 1
// gives 0, 1000 gives 9, 1024 gives 10. Zero gives -1, which callers must check before shifting by
// the result.
int UINewHDWizardPageOptions::log2i(qulonglong uValue)
{
    int iPower = -1;
    while (uValue)
    {
        ++iPower;
        uValue >>= 1;
    }
    return iPower;
}

// The position is the scale times the power of two, plus the share of the way to the next power.
// With a scale of 8, 3 GB has power 31 and lies halfway to 4 GB, so it gives 8 * 31 + 4 = 252. The
// division rounds down, so a size between two positions maps to the lower one.
int UINewHDWizardPageOptions::sizeToSlider(qulonglong uValue) const
{
    const int iPower = log2i(uValue);
    if (iPower < 0)
        return -1; /* below every position: the slider clamps it to its minimum */
    const qulonglong uTickMB = 1ULL << iPower;
    const qulonglong uScale = qulonglong(m_iSliderScale);
    const qulonglong uTickMBNext = uScale * qulonglong(iPower) + (uScale * (uValue - uTickMB)) / uTickMB;
    return int(uTickMBNext);
}

// The inverse of sizeToSlider() for exact positions: with a scale of 8, 252 splits into power 31
// and step 4, giving 2 GB + 4 * 2 GB / 8 = 3 GB. The position must not be negative, because the
// quotient is used as a shift count.
qulonglong UINewHDWizardPageOptions::sliderToSize(int iValue) const
{
    const int iPower = iValue / m_iSliderScale;
    const int iStep = iValue % m_iSliderScale;
    const qulonglong uTickMB = 1ULL << iPower;
    return uTickMB + (qulonglong(iStep) * uTickMB) / qulonglong(m_iSliderScale);
}

void UINewHDWizardPageOptions::updateSizeToolTip(qulonglong uSize)
{
    const QString strToolTip =
        QString("<nobr>%1 (%2 B)</nobr>").arg(QuilGlobal::formatSize(uSize, 2)).arg(uSize);
    m_pSizeSlider->setToolTip(strToolTip);
    m_pSizeEditor->setToolTip(strToolTip);
}

void UINewHDWizardPageOptions::sltSizeSliderValueChanged(int iValue)
{
    m_uMediumSize = sliderToSize(iValue);
    updateSizeToolTip(m_uMediumSize);
    {
        // The editor shows a size rounded to two decimals. Were its signal let through, that text
        // would be parsed back and could replace the exact size just computed. The inner scope
        // ends the blocking before completeChanged() is emitted.
        const QSignalBlocker blocker(m_pSizeEditor);
        m_pSizeEditor->setText(QuilGlobal::formatSize(m_uMediumSize, 2));
    }
    emit completeChanged();
}

// The typed size is kept as parsed, even when it is off a slider position or out of range; the
// slider only shows the closest position below it or its own limit. isComplete() therefore judges
// the real value.
void UINewHDWizardPageOptions::sltSizeEditorTextChanged(const QString &strValue)
{
    m_uMediumSize = QuilGlobal::parseSize(strValue);
    updateSizeToolTip(m_uMediumSize);
    {
        // With the signal let through, the slider's slot would round the size down to a position
        // and rewrite the text while the user is still typing.
        const QSignalBlocker blocker(m_pSizeSlider);
        m_pSizeSlider->setValue(sizeToSlider(m_uMediumSize));
    }
    emit completeChanged();
}

// The name keeps the raw text, while the path is worked out anew on each change. This relies on
// m_strDefaultExtension, which initializePage() sets before it fills the editor.
void UINewHDWizardPageOptions::sltLocationEditorTextChanged(const QString &strName)
{
    m_strMediumName = strName;
    m_strMediumPath = absoluteFilePath(toFileName(strName, m_strDefaultExtension), m_strDefaultPath);
    emit completeChanged();
}

void UINewHDWizardPageOptions::sltSelectLocationButtonClicked()
{
    /* The nearest existing folder above the chosen path, else the default folder. */
    QDir folder = QFileInfo(m_strMediumPath).absoluteDir();
    // Climbs one level at a time: if only "/a" exists, "/a/b/c" goes to "/a/b" and then "/a". The
    // inner check ends the loop should a path be its own parent.
    while (!folder.exists() && !folder.isRoot())
    {
        const QString strParent = QFileInfo(folder.absolutePath()).absolutePath();
        if (strParent == folder.absolutePath())
            break;
        folder.setPath(strParent);
    }
    // Ending at the root counts as finding nothing, so the dialog then opens in the default folder
    // with the same file name.
    if (!folder.exists() || folder.isRoot())
        folder = QFileInfo(absoluteFilePath(QFileInfo(m_strMediumPath).fileName(), m_strDefaultPath)).absoluteDir();

    const CMediumFormat format = field("mediumFormat").value<CMediumFormat>();
    QStringList patterns;
    for (const QString &strExtension : optionsPageHardDiskExtensions(format))
        patterns << QString("*.%1").arg(strExtension);
    const QString strFilter = QString("%1 (%2)").arg(format.GetName(), patterns.join(" "));

    QString strChosen = QIFileDialog::getSaveFileName(
        folder.absoluteFilePath(QFileInfo(m_strMediumPath).fileName()), strFilter, this,
        wizardTr("Select a file for the new hard disk image file"), nullptr, true);
    // An empty result means the dialog was cancelled; the current name and path stay as they are.
    if (strChosen.isEmpty())
        return;
    if (QFileInfo(strChosen).completeSuffix().isEmpty())
        strChosen += '.' + m_strDefaultExtension;
    // Setting the text runs sltLocationEditorTextChanged(), which updates name and path. That also
    // applies toFileName(), so a chosen file with a different suffix still gets the default
    // extension appended.
    m_pLocationEditor->setText(QDir::toNativeSeparators(strChosen));
    m_pLocationEditor->selectAll();
    m_pLocationEditor->setFocus();
}

void UINewHDWizardPageOptions::retranslateUi()
{
    m_pLocationCnt->setTitle(QCoreApplication::translate("UINewHDWizardPageOptions", "&Location"));
    m_pSizeCnt->setTitle(QCoreApplication::translate("UINewHDWizardPageOptions", "&Size"));
    m_pLabel1->setText(wizardTr("Press the <b>Select</b> button to select the location of a file to store the "
                                     "virtual disk data or type a file name in the entry field."));
    // A copy takes its size from the source disk, so title and label leave the size out;
    // initializePage() hides the size controls to match.
    if (isCopyMode())
    {
        setTitle(wizardTr("Virtual disk file location"));
        m_pLabel2->setText(QString());
    }
    else
    {
        setTitle(wizardTr("Virtual disk file location and size"));
        m_pLabel2->setText(wizardTr("Select the size of the virtual disk with the slider, or type it with its unit "
                                         "(such as 512 MB or 8 GB). This size will be reported to the Guest OS as "
                                         "the maximum size of this virtual disk."));
    }
}

void UINewHDWizardPageOptions::initializePage()
{
    retranslateUi();
    const bool fCopy = isCopyMode();
    m_pLabel2->setVisible(!fCopy);
    m_pSizeCnt->setVisible(!fCopy);
    if (fCopy)
    {
        const CMedium source = field("sourceHardDisk").value<CMedium>();
        const QFileInfo location(source.GetLocation());
        m_strDefaultPath = location.absolutePath();
        // baseName() ends at the first dot, so with the untranslated pattern "my.disk.qdi" becomes
        // "my_copy". The extension is added later by toFileName().
        m_strMediumName = wizardTr("%1_copy", "copied virtual disk name").arg(location.baseName());
        m_uMediumSize = qulonglong(source.GetLogicalSize());
    }
    // Has to come before the editor is filled, because the slot started by setText() builds the
    // path with this extension.
    m_strDefaultExtension = defaultExtension(field("mediumFormat").value<CMediumFormat>());
    m_pLocationEditor->setText(m_strMediumName);
    m_pSizeSlider->setValue(sizeToSlider(m_uMediumSize));
    m_pSizeEditor->setFocus();
    // setText() emits nothing when the text is unchanged, so the path is set here as well;
    // otherwise it could keep the extension of a previously chosen format.
    m_strMediumPath = absoluteFilePath(toFileName(m_strMediumName, m_strDefaultExtension), m_strDefaultPath);
}

// Both calls run the connected slots, so the name becomes empty and the size follows the slider,
// which clamps 0 into its range. The base class cleanup runs after those changes.
void UINewHDWizardPageOptions::cleanupPage()
{
    m_pLocationEditor->clear();
    m_pSizeSlider->setValue(0);
    UINewHDWizardPage::cleanupPage();
}

// Both size limits are inclusive, and a name made of blanks only does not count. The slots emit
// completeChanged() so that the wizard asks again after each edit.
bool UINewHDWizardPageOptions::isComplete() const
{
    return m_uMediumSize >= m_uMinVDSize && m_uMediumSize <= m_uMaxVDSize && !m_strMediumName.trimmed().isEmpty();
}

// Tests the resolved path, not the typed text, so "disk" is refused if "disk.qdi" exists in the
// target folder. A directory of that name counts too. Returning false keeps the wizard on this
// page.
bool UINewHDWizardPageOptions::validatePage()
{
    if (QFileInfo::exists(m_strMediumPath))
    {
        msgCenter().cannotOverwriteHardDiskStorage(this, m_strMediumPath);
        return false;
    }
    return true;
}
