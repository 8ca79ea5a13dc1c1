// A translator loaded from a copy of its file kept in memory for the translator's lifetime.
#pragma once

#include <QByteArray>
#include <QTranslator>

class QuilTranslator : public QTranslator
{
    Q_OBJECT

public:
    explicit QuilTranslator(QObject *pParent = nullptr) : QTranslator(pParent) {}

    /** Reads the whole file and loads from the copy; false when it cannot be read or loaded. */
    bool loadFile(const QString &strFileName);

private:
    QByteArray m_data;
};
