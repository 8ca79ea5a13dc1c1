// A data folder of the test's own, so that the protection key of a test is made and checked there.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class NetTestHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_savedXdg); }
    QString dataHome() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_savedXdg;
};
