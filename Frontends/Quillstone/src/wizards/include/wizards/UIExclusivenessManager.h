// UIExclusivenessManager: turns a group of option buttons into values. Every watched radio
// button or check box is bound to a QVariant; on any toggle the manager reports the value of the
// checked radio button (the exclusive choice) with the values of all checked check boxes (the
// additive options), so a page keeps its choice in one slot and never inspects its buttons.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QVariant>

class QAbstractButton;
class QCheckBox;
class QRadioButton;

class UIExclusivenessManager : public QObject
{
    Q_OBJECT

signals:
    void sigNotifyAboutStateChange(QVariant exclusiveData, QList<QVariant> optionsData);

public:
    explicit UIExclusivenessManager(QObject *pParent);

    /** Radio buttons and check boxes are watched (a second call replaces the value); others are ignored. */
    void addButton(QAbstractButton *pButton, const QVariant &data);
    /** The value bound to the button; invalid for a button this manager does not watch. */
    QVariant buttonData(QAbstractButton *pButton) const;
    /** Unchecks every watched button; receivers hear of the empty state before it returns. */
    void reset();

private slots:
    void sltRadioButtonToggled();
    void sltCheckBoxToggled();

private:
    void notifyStateChange();

    /* Ordered by the buttons' addresses, as a plain map of pointers is. */
    QMap<QRadioButton *, QVariant> m_radioButtons;
    QMap<QCheckBox *, QVariant> m_checkBoxes;
};
