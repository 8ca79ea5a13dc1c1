// What the serial and parallel port tabs' forms share: the enable box over an indented child
// widget, the child's first row (number combo, IRQ and I/O fields) and its path row.
#pragma once

#include "../form-support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace portform {

/** The widgets of both forms, by their object names. */
struct PortForm
{
    QGridLayout *gridLayout;
    QGridLayout *gridLayout1;
    QLabel *mLbNumber;
    QComboBox *mCbNumber;
    QLabel *mLbIRQ;
    QLineEdit *mLeIRQ;
    QLabel *mLbIOPort;
    QLineEdit *mLeIOPort;
    QLabel *mLbPath;
    QLineEdit *mLePath;
};

/** The tab's grid: the enable box (checked) in row 0 and the child, indented, in row 1. */
inline QGridLayout *buildPortFrame(QWidget *pTab, QCheckBox *&pEnable, const char *pszEnable, QWidget *&pChild,
                                   const char *pszChild)
{
    using machineform::named;
    auto *pGrid = new QGridLayout(pTab);
    pGrid->setObjectName("gridLayout");
    pEnable = named(new QCheckBox(pTab), pszEnable);
    pEnable->setChecked(true);
    pGrid->addWidget(pEnable, 0, 0, 1, 2);
    pGrid->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
    pChild = named(new QWidget(pTab), pszChild);
    pGrid->addWidget(pChild, 1, 1);
    pGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    QObject::connect(pEnable, &QCheckBox::toggled, pChild, &QWidget::setEnabled);
    return pGrid;
}

/** The child's grid (no margins) with the number row in row 0. */
inline QGridLayout *buildNumberRow(QWidget *pChild, PortForm &form)
{
    using machineform::named;
    auto *pGrid = new QGridLayout(pChild);
    pGrid->setObjectName("gridLayout1");
    pGrid->setContentsMargins(0, 0, 0, 0);
    form.mLbNumber = machineform::rowLabel(pChild, "mLbNumber");
    form.mCbNumber = named(new QComboBox(pChild), "mCbNumber");
    form.mLbIRQ = named(new QLabel(pChild), "mLbIRQ");
    form.mLeIRQ = named(new QLineEdit(pChild), "mLeIRQ");
    form.mLbIOPort = named(new QLabel(pChild), "mLbIOPort");
    form.mLeIOPort = named(new QLineEdit(pChild), "mLeIOPort");
    form.mLbNumber->setBuddy(form.mCbNumber);
    form.mLbIRQ->setBuddy(form.mLeIRQ);
    form.mLbIOPort->setBuddy(form.mLeIOPort);
    const QList<QWidget *> row = {form.mLbNumber, form.mCbNumber, form.mLbIRQ,
                                  form.mLeIRQ,    form.mLbIOPort, form.mLeIOPort};
    for (int i = 0; i < row.size(); ++i)
        pGrid->addWidget(row.at(i), 0, i);
    return pGrid;
}

/** The path label and field across the child's grid in row iRow. */
inline void addPathRow(QWidget *pChild, PortForm &form, int iRow)
{
    form.mLbPath = machineform::rowLabel(pChild, "mLbPath");
    form.mLePath = machineform::named(new QLineEdit(pChild), "mLePath");
    form.mLbPath->setBuddy(form.mLePath);
    form.gridLayout1->addWidget(form.mLbPath, iRow, 0);
    form.gridLayout1->addWidget(form.mLePath, iRow, 1, 1, 5);
}

} // namespace portform
