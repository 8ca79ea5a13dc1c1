// QuilOSTypeSelectorWidget: the family and version combo boxes of a guest OS type, with the
// type's icon beside them. Types the host cannot run (64-bit ones without hardware
// virtualization and long mode) are not offered; each family remembers the type chosen in it.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

/* The property's type is complete here, as the meta-object reads and writes it by value. */
#include "QuilGuiWrappers.h"

#include <QMap>
#include <QWidget>

class QComboBox;
class QLabel;

class QuilOSTypeSelectorWidget : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT
    Q_PROPERTY(CGuestOSType type READ type WRITE setType)

public:
    explicit QuilOSTypeSelectorWidget(QWidget *pParent = nullptr);

    CGuestOSType type() const { return mType; }
    void setType(const CGuestOSType &aType);

    /** The grid row where activateLayout places the widgets; -1: after the last row. */
    void setLayoutPosition(int aPos) { mLayoutPosition = aPos; }
    /** Places the widgets in the widget's grid layout (made when there is none); once only. */
    void activateLayout();

signals:
    void osTypeChanged();

protected:
    void showEvent(QShowEvent *pEvent) override;
    void retranslateUi() override;

private slots:
    void onFamilyChanged(int aIndex);
    void onTypeChanged(int aIndex);

private:
    QLabel *mTxFamilyName = nullptr;
    QLabel *mTxTypeName = nullptr;
    QLabel *mPxTypeIcon = nullptr;
    QComboBox *mCbFamily = nullptr;
    QComboBox *mCbType = nullptr;
    CGuestOSType mType;
    QMap<QString, QString> mCurrentIds; ///< family id: the type id chosen last in it
    int mLayoutPosition = -1;
    bool mLayoutActivated = false;
    bool m_fSupportsHWVirtEx = false;
    bool m_fSupportsLongMode = false;
};
