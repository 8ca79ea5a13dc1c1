// The settings dialog of the tests, and a runner that takes one dialog through load, the user's
// edits and save. UITestSettingsDialog is a real UISettingsDialog: it registers the pages it is
// given, loads them through the serializer with the current category promoted and awaited, saves
// them all on OK, and reports a failed save of a machine carrier as the machine dialog does
// (the first failed call, else a failed last call of the machine wrapper). Page tests of later
// dialogs reuse it with their own pages.
#pragma once

#include <settings/UISettingsDialog.h>

#include <QString>
#include <QVariant>

#include <functional>

class QPushButton;
class QuilSettingsSelector;

class UITestSettingsDialog : public UISettingsDialog
{
public:
    explicit UITestSettingsDialog(const QVariant &carrier, QWidget *pParent = nullptr);

    /** Registers the page under its page id with the title "Page <id>" unless one is given. */
    void addPage(UISettingsPage *pPage, const QString &strTitle = QString(), const QString &strLink = QString());
    /** Texts, dialog type (offline) and the first category; call after the last addPage. */
    void finishSetup(int iCategoryId, SettingsDialogType type = SettingsDialogType_Offline);

    /** The carrier as the save left it; null before a save. */
    QVariant savedCarrier() const { return m_savedCarrier; }
    bool loadDone() const { return isLoadDone(); }
    bool saveDone() const { return isSaveDone(); }

    QuilSettingsSelector *selector() const { return m_pCategorySelector; }
    QPushButton *button(int iStandardButton) const;
    /** 0 nothing, 1 progress bar, 2 warning line. */
    int statusIndex() const;
    QString warningLineText() const;
    QString hintText() const;
    QString titleText() const;

protected:
    void loadPages() override;
    void savePages() override;
    QString dialogTitle() const override { return "Test"; }
    void retranslateUi() override;

private:
    QVariant m_carrier;
    QVariant m_savedCarrier;
    QMap<int, QString> m_titles;
};

/**
 * Runs the dialog modally (execute) and, once it shows, waits for its load to end, applies the
 * user's edits and presses OK (or Cancel). Returns whether the responder got to act.
 */
bool runSettingsDialog(UITestSettingsDialog &dialog, const std::function<void(UITestSettingsDialog &)> &edits,
                       bool fAccept = true);
