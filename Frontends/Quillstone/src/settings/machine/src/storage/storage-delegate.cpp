// The storage tree's row painter.
#include <settings/machine/StorageDelegate.h>
#include <settings/machine/StorageModel.h>

#include <QApplication>
#include <QPainter>
#include <QStyle>

void StorageDelegate::paint(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid() || !index.model())
        return;
    const auto *pModel = qobject_cast<const StorageModel *>(index.model());
    if (!pModel)
        return;
    const auto value = [&](int iRole) { return pModel->data(index, iRole); };

    pPainter->save();
    drawBackground(pPainter, option, index);

    const QRect rect = option.rect;
    const QStyle *pStyle = option.widget ? option.widget->style() : QApplication::style();
    const bool fSelected = option.state & QStyle::State_Selected;
    const bool fFocusHighlight = (option.state & QStyle::State_HasFocus) ||
                                 pStyle->styleHint(QStyle::SH_ItemView_ChangeHighlightOnFocus) == 0;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    pPainter->setPen(option.palette.color(group, fSelected && fFocusHighlight ? QPalette::HighlightedText
                                                                              : QPalette::Text));
    pPainter->translate(rect.topLeft());

    pPainter->drawPixmap(value(StorageModel::ItemIconRectRole).toRect().topLeft(),
                         value(StorageModel::ItemIconRole).value<QPixmap>());

    const int iMargin = value(StorageModel::MarginRole).toInt();
    const int iIconSize = value(StorageModel::IconSizeRole).toInt();
    const int iSpacing = value(StorageModel::SpacingRole).toInt();
    const QPoint textPos = value(StorageModel::ItemTextPosRole).toPoint();
    const bool fSelectedController = fSelected && value(StorageModel::IsControllerRole).toBool();

    int iRoom = rect.width() - textPos.x();
    if (fSelectedController)
    {
        iRoom -= iIconSize + 2 * iSpacing + iMargin;
        if (value(StorageModel::ControllerBusRole).value<KStorageBus>() != KStorageBus_Floppy)
            iRoom -= iIconSize + iSpacing;
    }

    const QString strFull = value(StorageModel::ItemTextRole).toString();
    const QFont font = value(Qt::FontRole).value<QFont>();
    const QFontMetrics metrics(font);
    const int iEllipsis = metrics.horizontalAdvance("...");
    QString strText = strFull;
    while (strText.size() >= 2 && metrics.horizontalAdvance(strText) + iEllipsis > iRoom)
        strText.chop(1);
    if (strText != strFull)
        strText += "...";
    pPainter->setFont(font);
    pPainter->drawText(textPos, strText);

    if (fSelectedController)
    {
        const bool fCanAdd = value(StorageModel::CanAddAttachmentRole).toBool();
        for (KDeviceType enmType : value(StorageModel::ControllerDeviceTypesRole).value<DeviceTypeList>())
        {
            int iRectRole = 0, iIconRole = 0, iDisabledRole = 0;
            switch (enmType)
            {
            case KDeviceType_Floppy:
                iRectRole = StorageModel::AddFloppyRectRole;
                iIconRole = StorageModel::AddFloppyIconRole;
                iDisabledRole = StorageModel::AddFloppyDisabledIconRole;
                break;
            case KDeviceType_DVD:
                iRectRole = StorageModel::AddOpticalRectRole;
                iIconRole = StorageModel::AddOpticalIconRole;
                iDisabledRole = StorageModel::AddOpticalDisabledIconRole;
                break;
            case KDeviceType_HardDisk:
                iRectRole = StorageModel::AddHardDiskRectRole;
                iIconRole = StorageModel::AddHardDiskIconRole;
                iDisabledRole = StorageModel::AddHardDiskDisabledIconRole;
                break;
            default:
                continue;
            }
            const QRect button = value(iRectRole).toRect();
            pPainter->drawPixmap(QPoint(rect.width() + button.x(), button.y()),
                                 value(fCanAdd ? iIconRole : iDisabledRole).value<QPixmap>());
        }
    }

    pPainter->restore();
    drawFocus(pPainter, option, rect);
}
