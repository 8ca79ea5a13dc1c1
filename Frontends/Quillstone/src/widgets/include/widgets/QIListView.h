// QIListView: the list view of the manager's machine list.
#pragma once

#include <QListView>

class QIListView : public QListView
{
    Q_OBJECT

public:
    explicit QIListView(QWidget *pParent = nullptr)
        : QListView(pParent)
    {
    }

protected slots:
    void focusChanged(QWidget * /*aOld*/, QWidget * /*aNow*/) {}
};
