// The fixture of the message service's tests: a fake root in the global object and a
// recording presenter that answers each box from a script instead of showing it.
#pragma once

#include <messages/QuilProblemReporter.h>

#include <widgets/QILabel.h>
#include <widgets/QIMessageBox.h>

#include <globals/QuilGlobal.h>
#include <manager/QuilSelectorWnd.h>

#include "fake-api.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <ostream>
#include <vector>

inline void PrintTo(const QString &str, std::ostream *pOs)
{
    *pOs << '"' << str.toStdString() << '"';
}

/** What one box looked like when it was run. */
struct Shown
{
    QuilProblemReporter::Type enmType;
    QIMessageBox::Icon enmIcon;
    QString strTitle;
    QString strText;
    QString strDetails;
    QString strObjectName;
    QString strFlagText;
    QList<int> buttons;
    QStringList buttonTexts;
    bool fFirstIsDefault;
    QWidget *pParent;
};

/** The answer to one box: its result and whether the user ticked the check box. */
struct Answer
{
    int iResult;
    bool fTick;
};

class Recorder : public QuilProblemReporter::Presenter
{
public:
    int run(QIMessageBox *pBox, QuilProblemReporter::Type enmType) override
    {
        Shown shown{enmType, pBox->iconKind(), pBox->windowTitle(), pBox->messageText(),
                    pBox->detailsSource(), pBox->objectName(), pBox->flagText(), {}, {},
                    pBox->button(0) && pBox->button(0)->isDefault(), pBox->parentWidget()};
        for (int i = 0; i < 3; ++i)
        {
            shown.buttons << pBox->buttonWord(i);
            if (pBox->button(i))
                shown.buttonTexts << pBox->buttonText(i);
        }
        this->shown.push_back(shown);
        const bool fScripted =
            !script.empty() && (strScriptFor.isEmpty() || pBox->messageText().contains(strScriptFor));
        const Answer answer = fScripted ? script.front() : Answer{pBox->buttonWord(0) & 0xFF, false};
        if (fScripted)
            script.pop_front();
        pBox->setFlagChecked(answer.fTick);
        if (fRunRealBox)
        {
            if (onShow)
                QTimer::singleShot(0, onShow);
            return pBox->exec();
        }
        if (onShow)
            onShow();
        return answer.iResult;
    }

    std::vector<Shown> shown;
    std::deque<Answer> script;
    /** When set, the script answers only boxes whose text holds it; others take their first button. */
    QString strScriptFor;
    std::function<void()> onShow;
    bool fRunRealBox = false;
};

class ReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_start = fakeapi::counts();
        m_pRoot = fakeapi::make<fakeapi::Quillstone>();
        QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
        auto pRecorder = std::make_unique<Recorder>();
        m_pRecorder = pRecorder.get();
        QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
    }
    void TearDown() override
    {
        QuilProblemReporter::instance().setPresenter(nullptr);
        // The manager window, made as the parent of some messages, lists the test's machines:
        // it goes with the test's root.
        // There is one at most, and its deletion takes other top-level widgets (its menus) along.
        for (QWidget *pWidget : QApplication::topLevelWidgets())
            if (qobject_cast<QuilSelectorWnd *>(pWidget))
            {
                delete pWidget;
                break;
            }
        QuilGlobal::instance().setQuillstone(CQuillstone());
        m_pRoot->Release();
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }
    void setSuppressed(const char16_t *pszValue) { m_pRoot->extraData[u"GUI/SuppressMessages"] = pszValue; }
    QString suppressed() const
    {
        auto it = m_pRoot->extraData.find(u"GUI/SuppressMessages");
        return it == m_pRoot->extraData.end() ? QString() : QString::fromStdU16String(it->second);
    }

    fakeapi::Object<fakeapi::Quillstone> *m_pRoot = nullptr;
    Recorder *m_pRecorder = nullptr;

private:
    fakeapi::Counts m_start{};
};
