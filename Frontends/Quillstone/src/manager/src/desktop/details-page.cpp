// The details page: its sections, their stored state, the context menu and the text pages.
#include <manager/desktop/UIDetailsPagePrivate.h>
#include <manager/desktop/UIVMPreviewWindow.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>
#include <globals/extra-data-keys.h>
#include <widgets/QILabel.h>
#include <widgets/UIPopupBox.h>

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Builds and switches the pages shown for a selected machine: a scrolled column of collapsible
// boxes, a rich text, or an error with an optional button. The table of sections drives the boxes,
// menu actions and stored names, all found by the same section number. A new machine runs the
// section updates at once, while a label that comes on screen later triggers its own. When
// building is put off until the first paint, the event filter sees that paint and queues one call
// that shows the boxes and builds what was noted meanwhile. Open and shown states are read at
// construction and written at destruction.
struct SectionInfo
{
    // Written to the stored section list as it stands, so a renamed entry would no longer match
    // what an earlier run saved.
    const char *pszName;
    // Kept untranslated; retranslateUi looks up the translation each time, so a language change
    // reaches the titles.
    const char *pszTitle;
    const char *pszIcon;
    const char *pszLink;
};

// Indexed directly by the Section enumeration, so the rows must keep its order. Preview has a null
// link because the constructor gives its box no title link.
constexpr SectionInfo kSections[UIDetailsPagePrivate::SectionCount] = {
    {"general", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "General"), ":/machine_16px.png", "#general"},
    {"system", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "System"), ":/chipset_16px.png", "#system"},
    {"preview", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "Preview"), ":/machine_16px.png", nullptr},
    {"display", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "Display"), ":/qrdp_16px.png", "#display"},
    {"storage", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "Storage"), ":/attachment_16px.png", "#storage"},
    {"audio", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "Audio"), ":/sound_16px.png", "#audio"},
    {"network", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "Network"), ":/nw_16px.png", "#network"},
    {"serialPorts", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "Serial Ports"),
     ":/serial_port_16px.png", "#serialPorts"},
    {"usb", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "USB"), ":/usb_16px.png", "#usb"},
    {"sharedFolders", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "Shared Folders"),
     ":/shared_folder_16px.png", "#sfolders"},
    {"description", QT_TRANSLATE_NOOP("UIDetailsPagePrivate", "Description"),
     ":/description_16px.png", "#general%%mTeDescription"},
};

// Suffix that marks a collapsed section in the stored list: "storage" is open, "storageClosed" is
// collapsed. No section name may itself end this way.
const char kClosed[] = "Closed";
const char kLinkStyle[] = "a { text-decoration: none; }";

} // namespace

// The order matters: names, actions and boxes must exist before restoreState and retranslateUi,
// which index all of them without checks.
UIDetailsPagePrivate::UIDetailsPagePrivate(QWidget *pParent, QAction *pRefreshAction)
    : QIWithRetranslateUI<QStackedWidget>(pParent)
    , m_pRefreshAction(pRefreshAction)
{
    for (int i = 0; i < SectionCount; ++i)
        m_names[i] = kSections[i].pszName;

    auto *pScrollArea = new QScrollArea(this);
    pScrollArea->setFrameStyle(QFrame::NoFrame);
    m_pDetails = new QWidget(this);
    auto *pLayout = new QVBoxLayout(m_pDetails);
    pLayout->setContentsMargins(0, 5, 5, 5);
    m_pDetails->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pDetails->installEventFilter(this);
    connect(m_pDetails, &QWidget::customContextMenuRequested, this, &UIDetailsPagePrivate::sltContextMenuRequested);

    for (int i = 0; i < SectionCount; ++i)
    {
        auto *pAction = new QAction(this);
        pAction->setCheckable(true);
        // The action carries its section number, which is how the context menu finds the box that
        // belongs to the chosen entry.
        pAction->setData(i);
        m_actions[i] = pAction;
        auto *pBox = new UIPopupBox(this);
        connect(pBox, &UIPopupBox::titleClicked, this, &UIDetailsPagePrivate::linkClicked);
        pBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_boxes[i] = pBox;
        // The preview box gets a widget instead of a label, after this loop. It therefore never
        // reports through sectionShown and needs its own waiting flag.
        if (i == Preview)
            continue;
        auto *pLabel = new QILabel(pBox);
        pLabel->setWordWrap(true);
        /* A report holds texts of the machine (its description is rich text): nothing in it is a
           working link, only the section titles are. */
        pLabel->setTextInteractionFlags(Qt::NoTextInteraction);
        pLabel->setOpenExternalLinks(false);
        connect(pLabel, &QILabel::shown, this, [this, i] { sectionShown(i); });
        pBox->setTitleIcon(UIIconPool::iconSet(kSections[i].pszIcon));
        pBox->setTitleLink(kSections[i].pszLink);
        pBox->setContentWidget(pLabel);
        // Boxes start hidden; restoreState shows only those in the stored list.
        pBox->hide();
    }
    m_pPreview = new UIVMPreviewWindow(this);
    UIPopupBox *pPreviewBox = m_boxes[Preview];
    pPreviewBox->setTitleIcon(UIIconPool::iconSet(":/machine_16px.png"));
    pPreviewBox->setContentWidget(m_pPreview);
    pPreviewBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The width is taken from the size hint once the preview is inside, so the hint already
    // accounts for it.
    pPreviewBox->setFixedWidth(pPreviewBox->sizeHint().width());
    pPreviewBox->hide();

    auto *pRow = new QHBoxLayout;
    auto *pLeft = new QVBoxLayout;
    pLeft->addWidget(m_boxes[General]);
    pLeft->addWidget(m_boxes[System]);
    pLeft->addStretch(1);
    auto *pRight = new QVBoxLayout;
    pRight->addWidget(m_boxes[Preview]);
    pRight->addStretch(1);
    pRow->addLayout(pLeft);
    pRow->addLayout(pRight);
    pLayout->addLayout(pRow);
    for (int i : {Display, Storage, Audio, Network, SerialPorts, USB, SharedFolders, Description})
        pLayout->addWidget(m_boxes[i]);
    pLayout->addStretch(1);
    pScrollArea->setWidget(m_pDetails);
    pScrollArea->setWidgetResizable(true);
    // The viewport is watched as well as the inner widget, because the inner widget is hidden
    // while the boxes wait and then gets no paint events of its own.
    m_pDetailsView = pScrollArea->viewport();
    m_pDetailsView->installEventFilter(this);
    // Added first, so the sections are page 0, which setMachine relies on; the text and error
    // pages are appended later.
    addWidget(pScrollArea);

    restoreState();
    retranslateUi();
}

UIDetailsPagePrivate::~UIDetailsPagePrivate()
{
    // The boxes and actions are child objects, deleted only by the base destructor, so their state
    // can still be read here.
    saveState();
}

int UIDetailsPagePrivate::sectionOf(const QString &strName) const
{
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it)
        if (it.value() == strName)
            return it.key();
    return SectionCount;
}

// Only listed sections are checked and shown; the rest stay unchecked and hidden. "usbClosed"
// loses its suffix, becomes "usb", gives section 8, and that box is shown collapsed. Without a
// stored list, every section but the serial ports is shown open.
void UIDetailsPagePrivate::restoreState()
{
    QStringList defaults;
    for (int i = 0; i < SectionCount; ++i)
        if (i != SerialPorts)
            defaults << m_names[i];
    const QStringList stored =
        QuilGlobal::instance().quillstone().GetExtraDataStringList(QuilDefs::GUI_DetailsPageBoxes, defaults);
    for (QString strElement : stored)
    {
        const bool fClosed = strElement.endsWith(kClosed);
        if (fClosed)
            strElement.remove(kClosed);
        const int iSection = sectionOf(strElement);
        // An unknown name is skipped, so a stale entry in the stored list does no harm to the
        // others.
        if (iSection == SectionCount)
            continue;
        m_actions[iSection]->setChecked(true);
        m_boxes[iSection]->setOpen(!fClosed);
        m_boxes[iSection]->show();
    }
}

void UIDetailsPagePrivate::saveState()
{
    QStringList state;
    for (int i = 0; i < SectionCount; ++i)
        if (m_actions[i]->isChecked())
            state << (m_boxes[i]->isOpen() ? m_names[i] : m_names[i] + kClosed);
    QuilGlobal::instance().quillstone().SetExtraDataStringList(QuilDefs::GUI_DetailsPageBoxes, state);
}

QList<QAction *> UIDetailsPagePrivate::menuActions() const
{
    QList<QAction *> actions;
    // Without USB only the menu entry is left out; its check mark stays and is still saved.
    for (int i = 0; i < SectionCount; ++i)
        if (i != USB || m_fUSBAvailable)
            actions << m_actions[i];
    return actions;
}

QWidget *UIDetailsPagePrivate::content(int iSection) const
{
    UIPopupBox *pBox = box(iSection);
    return pBox ? pBox->contentWidget() : nullptr;
}

// The section number must be below SectionCount: indexing the maps with another key would insert a
// null pointer and then use it.
void UIDetailsPagePrivate::showSection(int iSection, bool fShown)
{
    m_actions[iSection]->setChecked(fShown);
    m_boxes[iSection]->setVisible(fShown);
}

void UIDetailsPagePrivate::updateSection(int iSection)
{
    using Slot = void (UIDetailsPagePrivate::*)();
    // One slot for each section in enumeration order; a new section needs its entry at the same
    // position here and in kSections.
    static constexpr Slot s_updates[SectionCount] = {
        &UIDetailsPagePrivate::sltUpdateGeneral,     &UIDetailsPagePrivate::sltUpdateSystem,
        &UIDetailsPagePrivate::sltUpdatePreview,     &UIDetailsPagePrivate::sltUpdateDisplay,
        &UIDetailsPagePrivate::sltUpdateStorage,     &UIDetailsPagePrivate::sltUpdateAudio,
        &UIDetailsPagePrivate::sltUpdateNetwork,     &UIDetailsPagePrivate::sltUpdateSerialPorts,
        &UIDetailsPagePrivate::sltUpdateUSB,         &UIDetailsPagePrivate::sltUpdateSharedFolders,
        &UIDetailsPagePrivate::sltUpdateDescription,
    };
    (this->*s_updates[iSection])();
}

void UIDetailsPagePrivate::sectionShown(int iSection)
{
    if (!m_fWaitForFirstPaint)
    {
        updateSection(iSection);
        return;
    }
    // One bit for each section: storage, number 4, sets 16. A label shown twice before the paint
    // is still built only once.
    m_pendingSections |= 1u << iSection;
}

void UIDetailsPagePrivate::buildSectionsAfterFirstPaint()
{
    m_fWaitForFirstPaint = true;
    /* Laying out and painting the boxes took most of what a machine added to the manager
       window's start; the first paint shows the empty view. */
    m_fBoxesWait = true;
    // With the inner widget hidden its labels cannot come on screen, and the first paint goes to
    // the empty viewport.
    m_pDetails->hide();
}

void UIDetailsPagePrivate::buildPendingSections()
{
    if (m_fBoxesWait)
    {
        /* The sections on screen now are built as their labels come on screen. */
        m_fBoxesWait = false;
        // The event filter has already ended the wait, so labels that appear through this call are
        // built at once by sectionShown instead of being noted again.
        m_pDetails->show();
    }
    if (m_fPreviewWaits)
    {
        m_fPreviewWaits = false;
        sltUpdatePreview();
    }
    // Copied and cleared before building, so a bit set while a section is being built is not wiped
    // afterwards. A value of 17 builds sections 0 and 4, general and storage.
    const unsigned pending = m_pendingSections;
    m_pendingSections = 0;
    for (int i = 0; i < SectionCount; ++i)
        if (pending & (1u << i))
            updateSection(i);
}

bool UIDetailsPagePrivate::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    // While a text or error page is in front, the sections page is not painted, so the wait lasts
    // until it is.
    if ((pWatched == m_pDetails || pWatched == m_pDetailsView) && pEvent->type() == QEvent::Paint
        && m_fWaitForFirstPaint)
    {
        // Cleared at once so that later paints do not queue the build again.
        m_fWaitForFirstPaint = false;
        /* After this paint has reached the screen. */
        if (m_pendingSections || m_fPreviewWaits || m_fBoxesWait)
            QMetaObject::invokeMethod(this, &UIDetailsPagePrivate::buildPendingSections, Qt::QueuedConnection);
    }
    // The paint is only observed, never swallowed, so the widget still draws itself.
    return QIWithRetranslateUI<QStackedWidget>::eventFilter(pWatched, pEvent);
}

void UIDetailsPagePrivate::sltContextMenuRequested(const QPoint &pos)
{
    QAction *pChosen = QMenu::exec(menuActions(), m_pDetails->mapToGlobal(pos));
    // A menu closed without a choice gives no action, and nothing changes.
    if (!pChosen)
        return;
    const int iSection = pChosen->data().toInt();
    // The menu has already toggled the checkable action, so its check mark is the new state and
    // the box just follows it.
    m_boxes[iSection]->setVisible(pChosen->isChecked());
}

void UIDetailsPagePrivate::gotLinkClicked(const QUrl &url)
{
    emit linkClicked(url.toString());
}

void UIDetailsPagePrivate::setMachine(const CMachine &machine, KMachineState enmState)
{
    // Stored before the update calls below, so that they work on the new machine.
    m_machine = machine;
    // The server is asked for the state only when there is a machine and the caller gave no state;
    // a caller that passes Saved costs no request and leaves the links disabled.
    if (machine.hasInterface() && enmState == KMachineState_Null)
        enmState = machine.GetState();
    m_fLinksEnabled = machine.hasInterface() && enmState != KMachineState_Stuck && enmState != KMachineState_Saved;
    /* Every section is brought up to date here; the preview, which asks the server and draws,
       after the first paint when that is still to come. */
    m_pendingSections = 0;
    sltUpdateGeneral();
    sltUpdateSystem();
    // Set both ways, so a wait left from an earlier machine is also ended. Two machines set before
    // the first paint lead to one preview update, for the second.
    m_fPreviewWaits = m_fWaitForFirstPaint;
    if (!m_fPreviewWaits)
        sltUpdatePreview();
    sltUpdateDisplay();
    sltUpdateStorage();
    sltUpdateAudio();
    sltUpdateNetwork();
    sltUpdateSerialPorts();
    sltUpdateUSB();
    sltUpdateSharedFolders();
    sltUpdateDescription();
    setCurrentIndex(0);
}

void UIDetailsPagePrivate::setText(const QString &strText)
{
    // The machine and the server objects are replaced by empty wrappers, so a text page holds none
    // of them and the next machine reads them afresh.
    m_machine = CMachine();
    m_systemProperties = CSystemProperties();
    m_host = CHost();
    if (!m_pTextPage)
    {
        m_pTextPage = new QRichTextBrowser(this);
        m_pTextPage->setFocusPolicy(Qt::StrongFocus);
        // Must come before setText, because the style sheet applies only to rich text set after
        // it.
        m_pTextPage->document()->setDefaultStyleSheet(kLinkStyle);
        m_pTextPage->setFrameShape(QFrame::NoFrame);
        m_pTextPage->viewport()->setAutoFillBackground(false);
        // The browser does not follow links itself; a click only emits anchorClicked, which goes
        // on as linkClicked.
        m_pTextPage->setOpenLinks(false);
        connect(m_pTextPage, &QTextBrowser::anchorClicked, this, &UIDetailsPagePrivate::gotLinkClicked);
        addWidget(m_pTextPage);
    }
    m_pTextPage->setText(strText);
    setCurrentWidget(m_pTextPage);
}

void UIDetailsPagePrivate::setErrorText(const QString &strText)
{
    m_machine = CMachine();
    m_systemProperties = CSystemProperties();
    m_host = CHost();
    // Built on the first error and reused after that; later calls only change the browser's text.
    if (!m_pErrorPage)
    {
        m_pErrorPage = new QWidget(this);
        auto *pLayout = new QVBoxLayout(m_pErrorPage);
        pLayout->setSpacing(10);
        pLayout->setContentsMargins(0, 5, 5, 5);
        m_pErrorLabel = new QLabel(m_pErrorPage);
        m_pErrorLabel->setWordWrap(true);
        m_pErrorLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        pLayout->addWidget(m_pErrorLabel);
        m_pErrorBrowser = new QTextBrowser(m_pErrorPage);
        m_pErrorBrowser->setFocusPolicy(Qt::StrongFocus);
        m_pErrorBrowser->document()->setDefaultStyleSheet(kLinkStyle);
        /* The error comes from the API: its links lead nowhere. */
        m_pErrorBrowser->setOpenLinks(false);
        pLayout->addWidget(m_pErrorBrowser);
        // Without a refresh action the page has no button, and refreshButton stays null.
        if (m_pRefreshAction)
        {
            auto *pRow = new QHBoxLayout;
            pRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
            m_pRefreshButton = new QToolButton(m_pErrorPage);
            m_pRefreshButton->setFocusPolicy(Qt::StrongFocus);
            // The click is passed on as the action's own triggered signal, so whatever is
            // connected to the action runs.
            connect(m_pRefreshButton, &QToolButton::clicked, m_pRefreshAction, &QAction::triggered);
            pRow->addWidget(m_pRefreshButton);
            pLayout->addLayout(pRow);
        }
        pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        addWidget(m_pErrorPage);
        // The label and the button did not exist when the constructor set the texts, so they would
        // stay empty until the next language change.
        retranslateUi();
    }
    m_pErrorBrowser->setText(strText);
    setCurrentWidget(m_pErrorPage);
}

// Also runs from the constructor, before the error page exists, hence the null checks.
void UIDetailsPagePrivate::retranslateUi()
{
    if (m_pErrorLabel)
        m_pErrorLabel->setText(
            tr("The selected virtual machine is <i>inaccessible</i>. Please inspect the error message shown below "
               "and press the <b>Refresh</b> button if you want to repeat the accessibility check:"));
    if (m_pRefreshAction && m_pRefreshButton)
    {
        m_pRefreshButton->setText(m_pRefreshAction->text());
        m_pRefreshButton->setIcon(m_pRefreshAction->icon());
        m_pRefreshButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    for (int i = 0; i < SectionCount; ++i)
    {
        m_boxes[i]->setTitle(tr(kSections[i].pszTitle, "details report"));
        // The menu entry takes its text from the box, so both show the same title.
        m_actions[i]->setText(m_boxes[i]->title());
    }
}
