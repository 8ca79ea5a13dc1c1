// The take-snapshot dialog.
#include <manager/desktop/QuilTakeSnapshotDlg.h>

#include <messages/QuilProblemReporter.h>
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QILabel.h>

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

// Builds and runs the dialog that asks for a snapshot's name and description. The constructor
// creates the widgets in a grid, connects them and asks immutableImageCount whether a warning row
// is needed; without one the buttons move up into its row. retranslateUi fills in the title and
// labels, at construction and again when changeEvent sees a LanguageChange. nameChanged ties the
// OK button to the name field, and the small event filter defined first swallows Alt key events on
// that field.
bool QIAltKeyFilter::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (pEvent->type() == QEvent::KeyPress || pEvent->type() == QEvent::KeyRelease)
        if (static_cast<QKeyEvent *>(pEvent)->modifiers() & Qt::AltModifier)
            return true;
    return QObject::eventFilter(pWatched, pEvent);
}

QuilTakeSnapshotDlg::QuilTakeSnapshotDlg(QWidget *pParent, const CMachine &machine)
    : QIDialog(pParent)
{
    setObjectName("QuilTakeSnapshotDlg");
    resize(300, 240);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName("gridLayout");

    auto *pIconBox = new QVBoxLayout;
    mLbIcon = new QLabel(this);
    mLbIcon->setObjectName("mLbIcon");
    QSizePolicy iconPolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // A freshly made QSizePolicy has its height-for-width flag off, so the flag is copied from the
    // label's current policy before the new one replaces it.
    iconPolicy.setHeightForWidth(mLbIcon->sizePolicy().hasHeightForWidth());
    mLbIcon->setSizePolicy(iconPolicy);
    pIconBox->addWidget(mLbIcon);
    pIconBox->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    gridLayout->addLayout(pIconBox, 0, 0, 2, 1);

    auto *pNameBox = new QVBoxLayout;
    pNameBox->setSpacing(2);
    mLbName = new QLabel(this);
    mLbName->setObjectName("mLbName");
    mLeName = new QLineEdit(this);
    mLeName->setObjectName("mLeName");
    // The buddy lets the mnemonic in the label act on the field: Alt+N from "Snapshot &Name" moves
    // focus to mLeName.
    mLbName->setBuddy(mLeName);
    pNameBox->addWidget(mLbName);
    pNameBox->addWidget(mLeName);
    gridLayout->addLayout(pNameBox, 0, 1);

    auto *pDescriptionBox = new QVBoxLayout;
    pDescriptionBox->setSpacing(2);
    mLbDescription = new QLabel(this);
    mLbDescription->setObjectName("mLbDescription");
    mTeDescription = new QTextEdit(this);
    mTeDescription->setObjectName("mTeDescription");
    mLbDescription->setBuddy(mTeDescription);
    pDescriptionBox->addWidget(mLbDescription);
    pDescriptionBox->addWidget(mTeDescription);
    gridLayout->addLayout(pDescriptionBox, 1, 1);

    mLbInfo = new QILabel(this);
    mLbInfo->setObjectName("mLbInfo");
    mLbInfo->setWordWrap(true);
    QSizePolicy infoPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    infoPolicy.setHeightForWidth(mLbInfo->sizePolicy().hasHeightForWidth());
    mLbInfo->setSizePolicy(infoPolicy);
    gridLayout->addWidget(mLbInfo, 2, 0, 1, 2);

    mButtonBox = new QIDialogButtonBox(this);
    mButtonBox->setObjectName("mButtonBox");
    mButtonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    gridLayout->addWidget(mButtonBox, 3, 0, 1, 2);
    connect(mButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // installEventFilter takes no ownership; the dialog deletes the filter as its parent.
    mLeName->installEventFilter(new QIAltKeyFilter(this));
    connect(mButtonBox, &QDialogButtonBox::helpRequested, &QuilProblemReporter::instance(),
            &QuilProblemReporter::showHelpHelpDialog);
    connect(mLeName, &QLineEdit::textChanged, this, &QuilTakeSnapshotDlg::nameChanged);

    const int cImmutable = immutableImageCount(machine);
    if (cImmutable > 0)
    {
        mLbInfo->setText(tr("Warning: You are taking a snapshot of a running machine which has %n immutable image(s) "
                            "attached to it. As long as you are working from this snapshot the immutable image(s) "
                            "will not be reset to avoid loss of data.",
                            "", cImmutable));
        mLbInfo->useSizeHintForWidth(400);
    }
    else
    {
        // removeWidget takes the label out of the grid but leaves it a child of the dialog, so it
        // must be hidden as well. The button box then moves from row 3 to row 2.
        gridLayout->removeWidget(mLbInfo);
        mLbInfo->setHidden(true);
        gridLayout->removeWidget(mButtonBox);
        gridLayout->addWidget(mButtonBox, 2, 0, 1, 2);
    }
    retranslateUi();
}

// Counts attachments, not distinct media, and gives 0 for a machine that is not paused, so the
// caller then shows no warning.
int QuilTakeSnapshotDlg::immutableImageCount(const CMachine &machine)
{
    if (machine.GetState() != KMachineState_Paused)
        return 0;
    int cImmutable = 0;
    for (const CMediumAttachment &attachment : machine.GetMediumAttachments())
    {
        const CMedium medium = attachment.GetMedium();
        if (!medium.hasInterface())
            continue;
        // A medium counts when it has a parent and the root of its chain is immutable. With a
        // normal disk, an empty drive and a child of an immutable image attached, the result is 1.
        if (medium.GetParent().hasInterface() && medium.GetBase().GetType() == KMediumType_Immutable)
            ++cImmutable;
    }
    return cImmutable;
}

void QuilTakeSnapshotDlg::changeEvent(QEvent *pEvent)
{
    QIDialog::changeEvent(pEvent);
    if (pEvent->type() == QEvent::LanguageChange)
        retranslateUi();
}

void QuilTakeSnapshotDlg::retranslateUi()
{
    setWindowTitle(tr("Take Snapshot of Virtual Machine"));
    mLbName->setText(tr("Snapshot &Name"));
    mLbDescription->setText(tr("Snapshot &Description"));
}

// Whitespace alone is no name: "  " disables OK, " a " enables it. Trimming serves the test; the
// field's text stays as typed.
void QuilTakeSnapshotDlg::nameChanged(const QString &strName)
{
    mButtonBox->button(QDialogButtonBox::Ok)->setEnabled(!strName.trimmed().isEmpty());
}
