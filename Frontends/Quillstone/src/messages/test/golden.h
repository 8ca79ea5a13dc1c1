// Golden files of the message catalogue: the boxes a test made, one record each (type, title,
// parent, auto-confirm id, button words, button texts, text, details), compared with a file
// reviewed against the catalogue. Nothing rewrites a golden file: on a mismatch the test
// prints a line diff and leaves what it recorded next to the test program as "<name>.new".
#pragma once

#include "reporter-test.h"

#include <QString>

#include <vector>

class QWidget;

/**
 * The records of the boxes. A parent is named "given" (pGiven), "main" (pMain), "none", or by
 * its class.
 */
QString goldenRecords(const std::vector<Shown> &shown, const QWidget *pGiven, const QWidget *pMain = nullptr);

/** Compares the records with the golden file of that name in the test folder. */
void expectGolden(const char *pszName, const QString &strRecorded);
