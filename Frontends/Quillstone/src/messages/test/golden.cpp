/*
 * Turns recorded boxes into plain text and compares that text with a stored file. goldenRecords()
 * writes one block per box, separated by an empty line, and replaces parent pointers by names,
 * since addresses differ from run to run. expectGolden() compares the whole text first. Only on a
 * mismatch does it save the recorded text and build a line diff for the failure message.
 */
#include "golden.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace {

// Null is dealt with first, so a pMain left at null can never match a box without a parent.
QString parentName(const QWidget *pParent, const QWidget *pGiven, const QWidget *pMain)
{
    if (!pParent)
        return "none";
    if (pParent == pGiven)
        return "given";
    if (pParent == pMain)
        return "main";
    return pParent->metaObject()->className();
}

/** The lines that differ, "-" expected and "+" recorded, each with its line number in its file. */
std::string lineDiff(const QStringList &expected, const QStringList &recorded)
{
    // lcs[i][j] is the number of lines that expected from i on and recorded from j on have in
    // common. The extra row and column of zeros stand for an exhausted list, so i + 1 and j + 1
    // are always valid indexes.
    const int cOld = int(expected.size()), cNew = int(recorded.size());
    // Longest common subsequence, from the ends; the files are a few hundred lines.
    std::vector<std::vector<int>> lcs(cOld + 1, std::vector<int>(cNew + 1, 0));
    for (int i = cOld - 1; i >= 0; --i)
        for (int j = cNew - 1; j >= 0; --j)
            lcs[i][j] = expected[i] == recorded[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::string strDiff;
    int i = 0, j = 0;
    auto line = [&](char chMark, int iLine, const QString &strLine) {
        strDiff += chMark + std::to_string(iLine + 1) + ": " + strLine.toStdString() + '\n';
    };
    while (i < cOld || j < cNew)
    {
        // Walks both lists from the start and skips equal lines. On a tie the recorded line goes
        // first: expected {a, b} against recorded {a, c} gives "+2: c", then "-2: b". The last
        // branch is reached only with an expected line left.
        if (i < cOld && j < cNew && expected[i] == recorded[j])
        {
            ++i;
            ++j;
        }
        else if (j < cNew && (i == cOld || lcs[i][j + 1] >= lcs[i + 1][j]))
        {
            line('+', j, recorded[j]);
            ++j;
        }
        else
        {
            line('-', i, expected[i]);
            ++i;
        }
    }
    return strDiff;
}

} // namespace

QString goldenRecords(const std::vector<Shown> &shown, const QWidget *pGiven, const QWidget *pMain)
{
    static const char *const s_apszTypes[] = {"?", "Info", "Question", "Warning", "Error", "Critical",
                                              "GuruMeditation"};
    QString strRecorded;
    QTextStream out(&strRecorded);
    for (const Shown &box : shown)
    {
        const int iType = int(box.enmType);
        // A type outside 1 to 6 is written as "?" and never used as an index.
        out << "type: " << (iType >= 1 && iType <= 6 ? s_apszTypes[iType] : s_apszTypes[0])
            << "\ntitle: " << box.strTitle << "\nparent: " << parentName(box.pParent, pGiven, pMain)
            << "\nid: " << box.strObjectName << "\nbuttons:";
        for (int iButton : box.buttons)
            out << ' ' << QString::asprintf("0x%x", unsigned(iButton));
        out << "\nbutton texts: " << box.buttonTexts.join(" | ") << "\ntext: " << box.strText
            << "\ndetails: " << box.strDetails << "\n\n";
    }
    out.flush();
    return strRecorded;
}

void expectGolden(const char *pszName, const QString &strRecorded)
{
    QFile golden(QString(QUIL_GOLDEN_DIR "/") + pszName);
    // A fatal failure leaves only this function. The calling test goes on, already marked as
    // failed.
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << golden.fileName().toStdString();
    const QString strExpected = QString::fromUtf8(golden.readAll());
    if (strExpected == strRecorded)
        return;
    QFile recorded(QCoreApplication::applicationDirPath() + '/' + pszName + ".new");
    // If the copy cannot be written, the mismatch is still reported with its diff.
    if (recorded.open(QIODevice::WriteOnly | QIODevice::Truncate))
        recorded.write(strRecorded.toUtf8());
    ADD_FAILURE() << pszName << " differs (recorded: " << recorded.fileName().toStdString() << "):\n"
                  << lineDiff(strExpected.split('\n'), strRecorded.split('\n'));
}
