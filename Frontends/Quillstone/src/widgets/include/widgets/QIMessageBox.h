// QIMessageBox: the box every message is shown in: an icon, the message text, up to three
// buttons, an optional check box and a details pane that pages through several pages.
#pragma once

#include <widgets/QIDialog.h>

#include <QList>
#include <QPair>

// Forward declarations are enough because the class holds only pointers to these types; code that
// uses a widget obtained from a getter includes that widget's header itself.
class QCheckBox;
class QLabel;
class QPushButton;
class QSpacerItem;
class QTextEdit;
class QIArrowSplitter;
class QIDialogButtonBox;
class QILabel;

// The inherited exec() returns 0 when the box is destroyed while it runs. That equals NoButton, so
// a caller must not read 0 as a pressed button.
class QIMessageBox : public QIDialog
{
    Q_OBJECT

public:
    enum Icon { NoIcon = 0, Information = 1, Warning = 2, Critical = 3, Question = 4, GuruMeditation = 5 };

    // One int carries a button number in its low byte and flags in separate higher bits. Ok |
    // Default is 0x101: masking with ButtonMask gives 1 and with FlagMask 0x100. FlagChecked and
    // AutoConfirmed lie outside both masks.
    enum
    {
        NoButton = 0, Ok = 1, Cancel = 2, Yes = 3, No = 4, Ignore = 7,
        ButtonMask = 0xFF,
        Default = 0x100, Escape = 0x200, FlagMask = 0x300,
        FlagChecked = 0x400,
        AutoConfirmed = 0x8000,
    };

    // The button words are plain ints so that a button can be combined with flags.
    QIMessageBox(const QString &strTitle, const QString &strMessage, Icon enmIcon, int iButton1 = 0,
                 int iButton2 = 0, int iButton3 = 0, QWidget *pParent = nullptr, const char *pszName = nullptr,
                 bool fModal = true);

    QString buttonText(int i) const;
    void setButtonText(int i, const QString &strText);
    QString flagText() const;
    void setFlagText(const QString &strText);
    bool isFlagChecked() const;
    void setFlagChecked(bool fChecked);
    QString detailsText() const;
    void setDetailsText(const QString &strText);

    /* What the tests and the screenshot look at. */
    QPushButton *button(int i) const;
    QLabel *iconLabel() const { return m_pIconLabel; }
    QILabel *messageLabel() const { return m_pMessageLabel; }
    QWidget *detailsPane() const { return m_pDetailsPane; }
    QIArrowSplitter *detailsSplitter() const { return m_pDetailsSplitter; }
    QCheckBox *activeFlagBox() const { return m_pFlagCheckBox; }
    int currentPage() const { return m_iDetailsIndex; }
    Icon iconKind() const { return m_enmIcon; }
    QString messageText() const { return m_strMessage; }
    /** The details text as given, pages and markers included. */
    QString detailsSource() const { return m_strDetailsSource; }
    // The index counts from 0 but the members from 1, so 2 reads m_iButton3; any index outside 0
    // to 2 gives 0, the value of NoButton.
    int buttonWord(int i) const { return i == 0 ? m_iButton1 : i == 1 ? m_iButton2 : i == 2 ? m_iButton3 : 0; }

    /** The pixmap of an icon kind at the style's message-box icon size. */
    static QPixmap standardPixmap(Icon enmIcon, QWidget *pWidget = nullptr);

public slots:
    void detailsBack();
    void detailsNext();
    void done0();
    void done1();
    void done2();
    // QDialog calls this virtual slot for the Escape key, so that key ends up here too.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;

private:
    QPushButton *createButton(int iButton);
    void setDetailsShown(bool fShown);
    void refreshDetails();

    Icon m_enmIcon;
    int m_iButton1, m_iButton2, m_iButton3;
    int m_iButtonEsc = 0;
    QLabel *m_pIconLabel;
    QILabel *m_pMessageLabel;
    QPushButton *m_pButton1 = nullptr, *m_pButton2 = nullptr, *m_pButton3 = nullptr;
    QCheckBox *m_pFlagCheckBox;
    QCheckBox *m_pFlagCheckBoxMain;
    QCheckBox *m_pFlagCheckBoxDetails;
    QWidget *m_pDetailsPane;
    QIArrowSplitter *m_pDetailsSplitter;
    QTextEdit *m_pDetailsText;
    QSpacerItem *m_pSpacer;
    QIDialogButtonBox *m_pButtonBox;
    QString m_strMessage;
    QString m_strDetailsSource;
    QList<QPair<QString, QString>> m_detailsList;
    // Starts at -1 because the page list is empty at first; check currentPage() before using it as
    // an index.
    int m_iDetailsIndex = -1;
    bool m_fDone = false;
    // Independent of QIDialog's private member of the same name: setting one leaves the other
    // unchanged.
    bool m_fPolished = false;
};
