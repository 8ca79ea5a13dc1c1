// Questions of the catalogue on real boxes, answered with Enter or Escape: the default and the
// escape button of each, and what the question returns for them.
#include "catalogue-test.h"

#include <widgets/QIMessageBox.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using R = QuilProblemReporter;
using AnswerKeysTest = CatalogueTest;

// Runs each question with a real box, presses one key and compares the returned value. Equality is
// exact, so an extra bit beside the button would fail the case.
TEST_F(AnswerKeysTest, EnterAndEscapeGiveTheDefaultAndEscapeAnswers)
{
    struct Case
    {
        const char *pszWhat;
        Qt::Key key;
        // One signature serves all rows, so questions that return bool are cast to int and expect
        // 0 or 1.
        std::function<int()> call;
        int iExpected;
    };
    R &r = R::instance();
    // Return presses the default button and Escape the escape button. For confirmAddingHardDisk()
    // Return must give Cancel, so a hasty Enter adds nothing, while the port forwarding question
    // gives 1 for the same key.
    const Case cases[] = {
        {"keeping the storage is the default", Qt::Key_Return,
         [&] { return r.confirmDeleteHardDiskStorage(&m_given, "/vms/d.vdi"); }, QIMessageBox::No},
        {"no drive is added", Qt::Key_Escape, [&] { return r.confirmAddingDVD(&m_given, "IDE"); },
         QIMessageBox::Cancel},
        {"adding a disk defaults to cancel", Qt::Key_Return, [&] { return r.confirmAddingHardDisk(&m_given, "IDE"); },
         QIMessageBox::Cancel},
        {"additions: download", Qt::Key_Return, [&] { return r.cannotFindGuestAdditions("/a.iso", "/b.iso"); },
         QIMessageBox::Yes},
        {"additions: no download", Qt::Key_Escape, [&] { return r.cannotFindGuestAdditions("/a.iso", "/b.iso"); },
         QIMessageBox::No},
        {"additions download declined", Qt::Key_Escape,
         [&] { return int(r.confirmDownloadAdditions("https://download.quillstone.org/a.iso", 100)); }, 0},
        {"the host interface stays", Qt::Key_Escape,
         [&] { return r.confirmDeletingHostInterface("quilnet0", &m_given); },
         QIMessageBox::Cancel},
        {"changed rules are discarded", Qt::Key_Return,
         [&] { return int(r.confirmCancelingPortForwardingDialog(&m_given)); }, 1},
    };
    // EXPECT_EQ lets the remaining rows run after a failure, and pszWhat names the row that
    // failed.
    for (const Case &c : cases)
        EXPECT_EQ(answerWithKey(c.key, c.call), c.iExpected) << c.pszWhat;
}

} // namespace
