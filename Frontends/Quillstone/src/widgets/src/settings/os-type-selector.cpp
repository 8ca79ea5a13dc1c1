// The guest OS type selectors: the family and version combo boxes, and the menu button.
#include <widgets/QuilOSTypeSelectorButton.h>
#include <widgets/QuilOSTypeSelectorWidget.h>

#include <globals/QuilGlobal.h>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QSignalMapper>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

namespace {

/** The item data role of family and type ids in the combo boxes. */
constexpr int kOSTypeIdRole = Qt::UserRole + 1;

} // namespace

// Offers the guest OS types in two ways. The widget pairs a family box with a version box: a new
// family rebuilds the versions in onFamilyChanged, which hands over to onTypeChanged, where mType,
// the icon and the remembered choice are set and osTypeChanged is emitted. The button puts the
// families and types in a nested menu, whose actions reach setOSTypeId through a signal mapper.
// Both take their lists from QuilGlobal, but only the widget leaves out 64-bit types the host
// cannot run.
QuilOSTypeSelectorWidget::QuilOSTypeSelectorWidget(QWidget *pParent)
    : QIWithRetranslateUI<QWidget>(pParent)
{
    qRegisterMetaType<CGuestOSType>("CGuestOSType");

    mTxFamilyName = new QLabel(this);
    mTxFamilyName->setAlignment(Qt::AlignRight);
    mTxFamilyName->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    mTxTypeName = new QLabel(this);
    mTxTypeName->setAlignment(Qt::AlignRight);
    mTxTypeName->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    mPxTypeIcon = new QLabel(this);
    mPxTypeIcon->setFixedSize(32, 32);
    mCbFamily = new QComboBox(this);
    mCbFamily->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    mTxFamilyName->setBuddy(mCbFamily);
    mCbType = new QComboBox(this);
    mCbType->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    mTxTypeName->setBuddy(mCbType);

    /* Read once: a widget never offers what the host cannot run, and never adds it later. */
    QuilGlobal &global = QuilGlobal::instance();
    const CHost host = global.quillstone().GetHost();
    m_fSupportsHWVirtEx = host.GetProcessorFeature(KProcessorFeature_HWVirtEx);
    m_fSupportsLongMode = host.GetProcessorFeature(KProcessorFeature_LongMode);

    /* The widest text counts every type, those the host cannot run included. */
    const QFontMetrics metrics(mCbFamily->font());
    int cxMax = 0;
    const QList<CGuestOSType> families = global.guestOSFamilies();
    for (int i = 0; i < families.size(); ++i)
    {
        const QString strFamilyId = families.at(i).GetFamilyId();
        const QString strFamilyDescription = families.at(i).GetFamilyDescription();
        mCbFamily->insertItem(i, strFamilyDescription);
        mCbFamily->setItemData(i, strFamilyId, kOSTypeIdRole);
        cxMax = qMax(cxMax, metrics.horizontalAdvance(strFamilyDescription));
        for (const CGuestOSType &type : global.guestOSTypesOfFamily(strFamilyId))
            cxMax = qMax(cxMax, metrics.horizontalAdvance(type.GetDescription()));
    }
    mCbFamily->setCurrentIndex(0);
    // The signals are connected further down, so filling the family box triggers nothing and the
    // version box gets its first list from this direct call.
    onFamilyChanged(mCbFamily->currentIndex());

    QStyleOptionComboBox options;
    options.initFrom(mCbFamily);
    const QSize size =
        mCbFamily->style()->sizeFromContents(QStyle::CT_ComboBox, &options, QSize(cxMax, metrics.height()), mCbFamily);
    // Both boxes get the width of the longest text plus what the style adds around it, so a change
    // of family does not alter the minimum.
    mCbFamily->setMinimumWidth(size.width());
    mCbType->setMinimumWidth(size.width());

    connect(mCbFamily, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QuilOSTypeSelectorWidget::onFamilyChanged);
    connect(mCbType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QuilOSTypeSelectorWidget::onTypeChanged);
    retranslateUi();
}

void QuilOSTypeSelectorWidget::setType(const CGuestOSType &aType)
{
    /* Selecting the family rebuilds the type list before the type is looked up. */
    const int iFamily = mCbFamily->findData(aType.GetFamilyId(), kOSTypeIdRole);
    // A change of family already selects a version and emits osTypeChanged; if aType is another
    // one, the signal goes out a second time below. An unknown family leaves this box alone, and a
    // version that was filtered out leaves the one selected by the family change.
    if (iFamily != -1)
        mCbFamily->setCurrentIndex(iFamily);
    const int iType = mCbType->findData(aType.GetId(), kOSTypeIdRole);
    if (iType != -1)
        mCbType->setCurrentIndex(iType);
}

void QuilOSTypeSelectorWidget::activateLayout()
{
    if (mLayoutActivated)
        return;

    /* A layout of the user's own must be a grid: nothing can be placed in any other. */
    QGridLayout *pMainLayout = qobject_cast<QGridLayout *>(layout());
    if (!layout())
        pMainLayout = new QGridLayout(this);
    // The flag is still unset here, so the next show event tries again.
    if (!pMainLayout)
        return;
    mLayoutActivated = true;

    auto *pIconLayout = new QVBoxLayout;
    pIconLayout->setSpacing(0);
    pIconLayout->addWidget(mPxTypeIcon);
    pIconLayout->addStretch();

    pMainLayout->setContentsMargins(0, 0, 0, 0);
    // An empty QGridLayout already reports one row, so -1 puts the fields in rows 1 and 2 of a new
    // grid; a position of 3 would take rows 3 and 4.
    const int iRow = mLayoutPosition == -1 ? pMainLayout->rowCount() : mLayoutPosition;
    pMainLayout->addWidget(mTxFamilyName, iRow, 0);
    pMainLayout->addWidget(mCbFamily, iRow, 1);
    pMainLayout->addWidget(mTxTypeName, iRow + 1, 0);
    pMainLayout->addWidget(mCbType, iRow + 1, 1);
    pMainLayout->addLayout(pIconLayout, iRow, 2, 2, 1);
}

void QuilOSTypeSelectorWidget::showEvent(QShowEvent *pEvent)
{
    // Building waits for the first show, so mLayoutPosition or a grid of the user's own must be
    // set before it; once the layout is built, a new position has no effect.
    activateLayout();
    QIWithRetranslateUI<QWidget>::showEvent(pEvent);
}

void QuilOSTypeSelectorWidget::retranslateUi()
{
    mTxFamilyName->setText(tr("Operating &System:"));
    mTxTypeName->setText(tr("&Version:"));
}

void QuilOSTypeSelectorWidget::onFamilyChanged(int aIndex)
{
    // Without the blocker, clear would reach onTypeChanged with index -1 and store an empty id for
    // the new family, wiping the choice read from mCurrentIds below.
    const QSignalBlocker blocker(mCbType);
    mCbType->clear();

    const QString strFamilyId = mCbFamily->itemData(aIndex, kOSTypeIdRole).toString();
    const bool fHost64 = m_fSupportsHWVirtEx && m_fSupportsLongMode;
    for (const CGuestOSType &type : QuilGlobal::instance().guestOSTypesOfFamily(strFamilyId))
    {
        if (type.GetIs64Bit() && !fHost64)
            continue;
        // Skipped types take no row, so the position comes from the count and not from the loop.
        const int iIndex = mCbType->count();
        mCbType->insertItem(iIndex, type.GetDescription());
        mCbType->setItemData(iIndex, type.GetId(), kOSTypeIdRole);
    }

    /* The type chosen last in the family, else the preferred one; the first when not found. */
    QString strPreferred;
    if (mCurrentIds.contains(strFamilyId))
        strPreferred = mCurrentIds.value(strFamilyId);
    else if (strFamilyId == QLatin1String("Windows"))
        strPreferred = QStringLiteral("WindowsXP");
    else if (strFamilyId == QLatin1String("Linux"))
        strPreferred = QStringLiteral("Ubuntu");
    const int iPreferred = strPreferred.isNull() ? -1 : mCbType->findData(strPreferred, kOSTypeIdRole);
    mCbType->setCurrentIndex(iPreferred != -1 ? iPreferred : 0);

    // The version box is still blocked, so this call is what makes the new type take effect;
    // osTypeChanged comes from the widget itself and gets through.
    onTypeChanged(mCbType->currentIndex());
}

void QuilOSTypeSelectorWidget::onTypeChanged(int aIndex)
{
    QuilGlobal &global = QuilGlobal::instance();
    const QString strTypeId = mCbType->itemData(aIndex, kOSTypeIdRole).toString();
    const QString strFamilyId = mCbFamily->itemData(mCbFamily->currentIndex(), kOSTypeIdRole).toString();
    mType = global.vmGuestOSType(strTypeId, strFamilyId);
    mPxTypeIcon->setPixmap(global.vmGuestOSTypeIcon(mType.GetId()));
    // One id is kept per family: after picking a version under Linux, a detour to Windows and back
    // selects that version again.
    mCurrentIds[strFamilyId] = strTypeId;
    emit osTypeChanged();
}

QuilOSTypeSelectorButton::QuilOSTypeSelectorButton(QWidget *pParent)
    : QIWithRetranslateUI<QPushButton>(pParent)
{
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(16, 16));
    mSignalMapper = new QSignalMapper(this);
    connect(mSignalMapper, &QSignalMapper::mappedString, this, &QuilOSTypeSelectorButton::setOSTypeId);
    /* The menu belongs to the button's parent; a button without one keeps it itself. */
    mMainMenu = new QMenu(parentWidget() ? parentWidget() : this);
    setMenu(mMainMenu);
    retranslateUi();
}

bool QuilOSTypeSelectorButton::isMenuShown() const
{
    return mMainMenu->isVisible();
}

void QuilOSTypeSelectorButton::setOSTypeId(const QString &aOSTypeId)
{
    mOSTypeId = aOSTypeId;
    QuilGlobal &global = QuilGlobal::instance();
    // mOSTypeId keeps the id as given, while the icon and text come from the type found for it.
    const CGuestOSType type = global.vmGuestOSType(aOSTypeId);
    setIcon(QIcon(global.vmGuestOSTypeIcon(type.GetId())));
    setText(type.GetDescription());
}

void QuilOSTypeSelectorButton::retranslateUi()
{
    // Only the menu is rebuilt: the chosen id and the button's own text and icon stay as they are.
    populateMenu();
}

void QuilOSTypeSelectorButton::populateMenu()
{
    /* The family menus go with their actions; the mapper forgets the actions as they go. */
    qDeleteAll(mMainMenu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly));
    // clear alone would not delete the family menus, which are children of the main menu and own
    // their menu actions; each rebuild would leave the old set behind.
    mMainMenu->clear();

    QuilGlobal &global = QuilGlobal::instance();
    for (const CGuestOSType &family : global.guestOSFamilies())
    {
        QMenu *pSubMenu = mMainMenu->addMenu(family.GetFamilyDescription());
        for (const CGuestOSType &type : global.guestOSTypesOfFamily(family.GetFamilyId()))
        {
            QAction *pAction = pSubMenu->addAction(QIcon(global.vmGuestOSTypeIcon(type.GetId())), type.GetDescription());
            connect(pAction, &QAction::triggered, mSignalMapper, QOverload<>::of(&QSignalMapper::map));
            // map() takes no argument and finds the id by the sending action, so each action needs
            // its own mapping; mappedString then carries the id to setOSTypeId.
            mSignalMapper->setMapping(pAction, type.GetId());
        }
    }
}
