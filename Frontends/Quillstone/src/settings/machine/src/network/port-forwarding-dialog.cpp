// The port-forwarding rules dialog.
#include <settings/machine/UIMachineSettingsPortForwardingDlg.h>
#include <settings/machine/UIPortForwardingModel.h>

#include "port-forwarding-editors.h"

#include <messages/QuilProblemReporter.h>

#include <widgets/QIDialogButtonBox.h>
#include <widgets/QITableView.h>
#include <widgets/UIToolBar.h>

#include <globals/UIIconPool.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemEditorFactory>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

UIMachineSettingsPortForwardingDlg::UIMachineSettingsPortForwardingDlg(QWidget *pParent,
                                                                       const UIPortForwardingRuleList &rules)
    : QIWithRetranslateUI<QIDialog>(pParent)
{
    setWindowIcon(UIIconPool::iconSetFull(QSize(32, 32), QSize(16, 16), ":/nw_32px.png", ":/nw_16px.png"));

    m_pTableView = new QITableView(this);
    m_pTableView->setObjectName("m_pTableView");
    m_pTableView->setTabKeyNavigation(false);
    m_pTableView->verticalHeader()->hide();
    m_pTableView->verticalHeader()->setDefaultSectionSize(
        int(m_pTableView->verticalHeader()->minimumSectionSize() * 1.33));
    m_pTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pTableView->installEventFilter(this);
    connect(m_pTableView, &QITableView::sigCurrentChanged, this, &UIMachineSettingsPortForwardingDlg::sltCurrentChanged);
    connect(m_pTableView, &QWidget::customContextMenuRequested, this,
            &UIMachineSettingsPortForwardingDlg::sltShowTableContexMenu);

    m_pAddAction = new QAction(this);
    m_pCopyAction = new QAction(this);
    m_pDelAction = new QAction(this);
    m_pAddAction->setShortcut(QKeySequence("Ins"));
    m_pDelAction->setShortcut(QKeySequence("Del"));
    m_pAddAction->setIcon(UIIconPool::iconSet(":/controller_add_16px.png", ":/controller_add_disabled_16px.png"));
    m_pCopyAction->setIcon(UIIconPool::iconSet(":/controller_add_16px.png", ":/controller_add_disabled_16px.png"));
    m_pDelAction->setIcon(
        UIIconPool::iconSet(":/controller_remove_16px.png", ":/controller_remove_disabled_16px.png"));
    connect(m_pAddAction, &QAction::triggered, this, &UIMachineSettingsPortForwardingDlg::sltAddRule);
    connect(m_pCopyAction, &QAction::triggered, this, &UIMachineSettingsPortForwardingDlg::sltCopyRule);
    connect(m_pDelAction, &QAction::triggered, this, &UIMachineSettingsPortForwardingDlg::sltDelRule);

    m_pToolBar = new UIToolBar(this);
    m_pToolBar->setIconSize(QSize(16, 16));
    m_pToolBar->setOrientation(Qt::Vertical);
    m_pToolBar->addAction(m_pAddAction);
    m_pToolBar->addAction(m_pDelAction);

    auto *pTableLayout = new QHBoxLayout;
    pTableLayout->setSpacing(1);
    pTableLayout->addWidget(m_pTableView);
    pTableLayout->addWidget(m_pToolBar);
    m_pButtonBox = new QIDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(m_pButtonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            &UIMachineSettingsPortForwardingDlg::accept);
    connect(m_pButtonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &UIMachineSettingsPortForwardingDlg::reject);
    auto *pMainLayout = new QVBoxLayout(this);
    pMainLayout->addLayout(pTableLayout);
    pMainLayout->addWidget(m_pButtonBox);

    m_pModel = new UIPortForwardingModel(this, rules);
    connect(m_pModel, &UIPortForwardingModel::dataChanged, this, &UIMachineSettingsPortForwardingDlg::sltTableDataChanged);
    connect(m_pModel, &UIPortForwardingModel::rowsInserted, this, &UIMachineSettingsPortForwardingDlg::sltTableDataChanged);
    connect(m_pModel, &UIPortForwardingModel::rowsRemoved, this, &UIMachineSettingsPortForwardingDlg::sltTableDataChanged);
    m_pTableView->setModel(m_pModel);

    /* Each cell type has its own editor; the creators move values through the editors' user properties. */
    if (auto *pDelegate = qobject_cast<QStyledItemDelegate *>(m_pTableView->itemDelegate()))
    {
        auto *pFactory = new QItemEditorFactory;
        pFactory->registerEditor(qMetaTypeId<NameData>(), new QStandardItemEditorCreator<NameEditor>);
        pFactory->registerEditor(qMetaTypeId<KNATProtocol>(), new QStandardItemEditorCreator<ProtocolEditor>);
        pFactory->registerEditor(qMetaTypeId<IpData>(), new QStandardItemEditorCreator<IPEditor>);
        pFactory->registerEditor(qMetaTypeId<PortData>(), new QStandardItemEditorCreator<PortEditor>);
        pDelegate->setItemEditorFactory(pFactory);
        /* The delegate does not own its factory: it goes with the dialog. */
        connect(this, &QObject::destroyed, [pFactory] { delete pFactory; });
    }

    retranslateUi();
    setMinimumSize(600, 300);
    sltCurrentChanged();
}

const UIPortForwardingRuleList &UIMachineSettingsPortForwardingDlg::rules() const
{
    return m_pModel->rules();
}

void UIMachineSettingsPortForwardingDlg::sltAddRule()
{
    m_pModel->addRule(QModelIndex());
    m_pTableView->setFocus(Qt::OtherFocusReason);
    m_pTableView->setCurrentIndex(m_pModel->index(m_pModel->rowCount() - 1, 0));
    sltCurrentChanged();
    sltAdjustTable();
}

void UIMachineSettingsPortForwardingDlg::sltCopyRule()
{
    m_pModel->addRule(m_pTableView->currentIndex());
    m_pTableView->setFocus(Qt::OtherFocusReason);
    m_pTableView->setCurrentIndex(m_pModel->index(m_pModel->rowCount() - 1, 0));
    sltCurrentChanged();
    sltAdjustTable();
}

void UIMachineSettingsPortForwardingDlg::sltDelRule()
{
    m_pModel->delRule(m_pTableView->currentIndex());
    m_pTableView->setFocus(Qt::OtherFocusReason);
    sltCurrentChanged();
    sltAdjustTable();
}

void UIMachineSettingsPortForwardingDlg::sltTableDataChanged()
{
    m_fIsTableDataChanged = true;
}

void UIMachineSettingsPortForwardingDlg::sltCurrentChanged()
{
    /* An open cell editor holds the focus for the table. */
    const QWidget *pFocus = QApplication::focusWidget();
    const bool fTableFocused = m_pTableView->hasFocus() || (pFocus && m_pTableView->isAncestorOf(pFocus));
    const bool fEnabled = m_pTableView->currentIndex().isValid() && fTableFocused;
    m_pCopyAction->setEnabled(fEnabled);
    m_pDelAction->setEnabled(fEnabled);
}

void UIMachineSettingsPortForwardingDlg::sltShowTableContexMenu(const QPoint &position)
{
    QMenu menu(m_pTableView);
    if (m_pTableView->indexAt(position).isValid())
    {
        menu.addAction(m_pCopyAction);
        menu.addAction(m_pDelAction);
    }
    else
        menu.addAction(m_pAddAction);
    menu.exec(m_pTableView->viewport()->mapToGlobal(position));
}

void UIMachineSettingsPortForwardingDlg::sltAdjustTable()
{
    QHeaderView *pHeader = m_pTableView->horizontalHeader();
    pHeader->setStretchLastSection(false);
    const int cxViewport = m_pTableView->viewport()->width();
    if (m_pModel->rowCount())
    {
        m_pTableView->resizeColumnsToContents();
        int cxOthers = 0;
        for (int iColumn = 1; iColumn < UIPortForwardingModel::Column_Count; ++iColumn)
            cxOthers += pHeader->sectionSize(iColumn);
        pHeader->resizeSection(0, cxViewport - cxOthers);
    }
    else
        for (int iColumn = 0; iColumn < UIPortForwardingModel::Column_Count; ++iColumn)
            pHeader->resizeSection(iColumn, cxViewport / UIPortForwardingModel::Column_Count);
    pHeader->setStretchLastSection(true);
}

void UIMachineSettingsPortForwardingDlg::accept()
{
    for (int iRow = 0; iRow < m_pModel->rowCount(); ++iRow)
    {
        const auto port = [this, iRow](int iColumn) {
            return m_pModel->data(m_pModel->index(iRow, iColumn), Qt::EditRole).value<PortData>().value;
        };
        if (port(UIPortForwardingModel::Column_HostPort) == 0 || port(UIPortForwardingModel::Column_GuestPort) == 0)
        {
            msgCenter().warnAboutIncorrectPort(this);
            return;
        }
    }
    QIWithRetranslateUI<QIDialog>::accept();
}

void UIMachineSettingsPortForwardingDlg::reject()
{
    if (m_fIsTableDataChanged && !msgCenter().confirmCancelingPortForwardingDialog(this))
        return;
    QIWithRetranslateUI<QIDialog>::reject();
}

void UIMachineSettingsPortForwardingDlg::retranslateUi()
{
    setWindowTitle(tr("Port Forwarding Rules"));
    m_pTableView->setWhatsThis(tr("This table contains a list of port forwarding rules."));
    m_pAddAction->setText(tr("Insert new rule"));
    m_pCopyAction->setText(tr("Copy selected rule"));
    m_pDelAction->setText(tr("Delete selected rule"));
    m_pAddAction->setWhatsThis(tr("This button adds new port forwarding rule."));
    m_pDelAction->setWhatsThis(tr("This button deletes selected port forwarding rule."));
    m_pAddAction->setToolTip(
        QString("%1 (%2)").arg(m_pAddAction->text(), m_pAddAction->shortcut().toString(QKeySequence::PortableText)));
    m_pDelAction->setToolTip(
        QString("%1 (%2)").arg(m_pDelAction->text(), m_pDelAction->shortcut().toString(QKeySequence::PortableText)));
}

bool UIMachineSettingsPortForwardingDlg::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (pObject == m_pTableView)
        switch (pEvent->type())
        {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            sltCurrentChanged();
            break;
        case QEvent::Resize:
        case QEvent::Show:
            sltAdjustTable();
            QTimer::singleShot(0, this, &UIMachineSettingsPortForwardingDlg::sltAdjustTable);
            break;
        default:
            break;
        }
    return QIWithRetranslateUI<QIDialog>::eventFilter(pObject, pEvent);
}
