// A data folder of the test's own, so that the protection key of a test is made and checked there.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

/** Points XDG_DATA_HOME at a fresh temporary folder for its lifetime. */
class ScopedDataHome
{
public:
    ScopedDataHome() : m_savedXdg(qgetenv("XDG_DATA_HOME"))
    {
        EXPECT_TRUE(m_dir.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path()));
    }
    ~ScopedDataHome() { qputenv("XDG_DATA_HOME", m_savedXdg); }
    ScopedDataHome(const ScopedDataHome &) = delete;
    ScopedDataHome &operator=(const ScopedDataHome &) = delete;
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_savedXdg;
};

class NetTestHome : public ::testing::Test
{
protected:
    QString dataHome() const { return m_home.path(); }

private:
    ScopedDataHome m_home;
};
