// The retranslation of objects that are not widgets, through the one filter they share: every
// language change delivered to any object runs each of them, other events none, and objects
// made or deleted by a retranslation are handled safely.
#include <widgets/QIWithRetranslateUI.h>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace retranslatetest {

struct Counter : QIWithRetranslateUI3<QObject>
{
    int c = 0;
    std::function<void()> onRetranslate;
    void retranslateUi() override
    {
        ++c;
        if (onRetranslate)
            onRetranslate();
    }
};

TEST(RetranslateFilterTest, EveryLanguageChangeRunsEachObjectOnce)
{
    Counter first;
    auto pSecond = std::make_unique<Counter>();
    QWidget widget;
    QEvent other(QEvent::User);
    QApplication::sendEvent(&widget, &other);
    EXPECT_EQ(first.c + pSecond->c, 0);

    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&widget, &change);
    EXPECT_EQ(first.c, 1) << "a change delivered to any object";
    EXPECT_EQ(pSecond->c, 1);

    /* One deletes the other, or makes a new one, while they run. */
    std::unique_ptr<Counter> pThird;
    first.onRetranslate = [&] {
        pSecond.reset();
        if (!pThird)
            pThird = std::make_unique<Counter>();
    };
    QApplication::sendEvent(qApp, &change);
    EXPECT_EQ(first.c, 2);
    ASSERT_TRUE(pThird);
    EXPECT_LE(pThird->c, 1);
    const int cThird = pThird->c;
    QApplication::sendEvent(qApp, &change);
    EXPECT_EQ(pThird->c, cThird + 1);
}

} // namespace retranslatetest
