// The page validator over real line edits and combo boxes: which fields it watches, the signals
// that make its owner look again, its sentences, and the unsigned-number validator.
#include <widgets/QIULongValidator.h>
#include <widgets/QIWidgetValidator.h>

#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "qstring-print.h"

#include <gtest/gtest.h>

#include <memory>

namespace widget_validator_test {

/** Counts validityChanged and keeps the validator it named last. */
struct ValidityRecorder
{
    explicit ValidityRecorder(QIWidgetValidator &validator)
        : m_connection(QObject::connect(&validator, &QIWidgetValidator::validityChanged,
                                        [this](const QIWidgetValidator *p) {
                                            // Counts emissions, not changes of the answer: a
                                            // signal that repeats the same validity still adds
                                            // one.
                                            ++cCalls;
                                            pLast = p;
                                        }))
    {
    }
    /* The validator tells once more as it goes, which may be after the recorder. */
    ~ValidityRecorder() { QObject::disconnect(m_connection); }
    // The connected lambda holds the address of this object, so a copy would never count anything,
    // and its destructor would cut the connection of the original.
    ValidityRecorder(const ValidityRecorder &) = delete;
    ValidityRecorder &operator=(const ValidityRecorder &) = delete;
    int cCalls = 0;
    const QIWidgetValidator *pLast = nullptr;

private:
    QMetaObject::Connection m_connection;
};

/** A page with a labelled line edit that takes 10 to 99, and an unvalidated line edit. */
class WidgetValidatorTest : public ::testing::Test
{
protected:
    // Runs before each test body. A failed assertion in here is fatal, so the body is then skipped
    // and does not type into a page that is not on screen.
    void SetUp() override
    {
        auto *pLayout = new QVBoxLayout(&m_page);
        m_pLabel = new QLabel("&Name:", &m_page);
        m_pNumber = new QLineEdit(&m_page);
        // With the range 10 to 99 a single digit such as "4" is only the start of a number
        // (intermediate), while "42" is acceptable.
        m_pNumber->setValidator(new QIntValidator(10, 99, m_pNumber));
        // The buddy link is what ties the label to the edit, and so what gives the field its name
        // in the warning sentence.
        m_pLabel->setBuddy(m_pNumber);
        m_pFree = new QLineEdit(&m_page);
        pLayout->addWidget(m_pLabel);
        pLayout->addWidget(m_pNumber);
        pLayout->addWidget(m_pFree);
        m_page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_page));
    }

    // Owns the widgets below as their parent, so the pointers are only borrowed. The validators
    // are locals of the test bodies and go before the page does.
    QWidget m_page;
    QLabel *m_pLabel = nullptr;
    QLineEdit *m_pNumber = nullptr;
    QLineEdit *m_pFree = nullptr;
};

TEST_F(WidgetValidatorTest, ValidityAndSentencesFollowTheFields)
{
    QIWidgetValidator validator("General", &m_page);
    struct Case
    {
        const char *pszWhat;
        std::function<void()> change;
        bool fValid;
        QString strWarning;
    };
    // The cases run in order on the same page and build on each other. The "4" of the second case
    // stays in the edit until the last one: removing the buddy only changes the sentence,
    // disabling the edit hides the problem, and enabling it again brings it back.
    const Case cases[] = {
        {"anything unvalidated", [&] { m_pFree->setText("no rules here"); m_pNumber->setText("42"); }, true, QString()},
        {"incomplete, buddy label stripped", [&] { m_pNumber->setText("4"); }, false,
         "<qt>The value of the <b>Name</b> field on the <b>General</b> page is not complete.</qt>"},
        {"without a buddy", [&] { m_pLabel->setBuddy(nullptr); validator.rebuild(); }, false,
         "<qt>One of the values on the <b>General</b> page is not complete.</qt>"},
        {"disabled fields do not count", [&] { m_pNumber->setEnabled(false); }, true, QString()},
        {"without a caption no sentence", [&] {
             // The field counts again and still holds "4", so the page is invalid, but without a
             // page name there is no sentence to build.
             m_pNumber->setEnabled(true);
             validator.setCaption(QString());
         }, false, QString()},
        {"valid again", [&] { m_pNumber->setText("12"); }, true, QString()},
    };
    for (const Case &c : cases)
    {
        c.change();
        EXPECT_EQ(validator.isValid(), c.fValid) << c.pszWhat;
        EXPECT_EQ(validator.warningText(), c.strWarning) << c.pszWhat;
        // A null and an empty QString compare equal, so the comparison above cannot tell "no
        // sentence" from an empty one; this check can.
        EXPECT_EQ(validator.warningText().isNull(), c.strWarning.isNull()) << c.pszWhat;
    }
}

TEST_F(WidgetValidatorTest, EveryEditOfAValidatedFieldAsksTheOwnerToLookAgain)
{
    QIWidgetValidator validator("General", &m_page);
    validator.rebuild(); /* a second rebuild doubles no connection */
    // Created after the rebuild, so the count starts at zero whatever the rebuild emitted.
    ValidityRecorder recorder(validator);

    // The expected counts add up as follows: "5" changes the text and moves the cursor (2), "7"
    // does the same and gives "57" (4), the jump to position 0 only moves the cursor (5), and
    // Return finishes the editing because 57 lies within 10 to 99 (6).
    m_pNumber->setFocus();
    QTest::keyClick(m_pNumber, Qt::Key_5); /* a text change and a cursor move */
    EXPECT_EQ(recorder.cCalls, 2);
    QTest::keyClick(m_pNumber, Qt::Key_7);
    EXPECT_EQ(recorder.cCalls, 4);
    m_pNumber->setCursorPosition(0);
    EXPECT_EQ(recorder.cCalls, 5);
    QTest::keyClick(m_pNumber, Qt::Key_Return); /* editing finished, once the text is acceptable */
    EXPECT_EQ(recorder.cCalls, 6);
    EXPECT_EQ(recorder.pLast, &validator);

    // This edit has no validator, so typing into it must leave the count at 6.
    QTest::keyClick(m_pFree, Qt::Key_A);
    EXPECT_EQ(recorder.cCalls, 6);
    // An explicit request signals even though no field has changed.
    validator.revalidate();
    EXPECT_EQ(recorder.cCalls, 7);
}

TEST_F(WidgetValidatorTest, AnEditableComboWithAValidatorIsWatched)
{
    // Both combos exist before the validator, and rebuild() is not called here, so construction
    // alone has to find them.
    auto *pCombo = new QComboBox(&m_page);
    pCombo->setEditable(true);
    pCombo->setValidator(new QIntValidator(10, 99, pCombo));
    auto *pPlainCombo = new QComboBox(&m_page); /* not editable: nothing to watch */
    pPlainCombo->addItem("x");
    // Makes the fixture's own edit valid, so that the combo alone decides the result.
    m_pNumber->setText("50");
    QIWidgetValidator validator("Network", &m_page);
    ValidityRecorder recorder(validator);

    pCombo->setEditText("1");
    // One edit of the combo text may signal more than once, so the test compares against this
    // count and expects no exact number.
    const int cAfterEdit = recorder.cCalls;
    EXPECT_GE(cAfterEdit, 1);
    EXPECT_FALSE(validator.isValid());
    // The combo has no buddy label, hence the sentence that names only the page.
    EXPECT_EQ(validator.warningText(), "<qt>One of the values on the <b>Network</b> page is not complete.</qt>");
    pCombo->setEditText("15");
    EXPECT_GT(recorder.cCalls, cAfterEdit);
    EXPECT_TRUE(validator.isValid());
}

TEST_F(WidgetValidatorTest, OtherChecksOfTheOwnerCanMakeThePageInvalid)
{
    // The field itself is fine, so an invalid page can only come from the answer of the owner.
    m_pNumber->setText("50");
    QIWidgetValidator validator("Display", &m_page);
    QSignalSpy asked(&validator, &QIWidgetValidator::isValidRequested);
    // The handler runs directly inside isValid(), so what it sets is already in force when
    // isValid() forms its result.
    QObject::connect(&validator, &QIWidgetValidator::isValidRequested, [](QIWidgetValidator *pValidator) {
        pValidator->setOtherValid(false);
        pValidator->setLastWarning("Too little video memory.");
    });
    EXPECT_FALSE(validator.isValid());
    EXPECT_EQ(asked.count(), 1);
    // The sentence covers incomplete fields only, and there are none; the reason given by the
    // owner is kept apart in lastWarning().
    EXPECT_TRUE(validator.warningText().isNull());
    EXPECT_EQ(validator.lastWarning(), "Too little video memory.");
}

TEST_F(WidgetValidatorTest, DestroyingAValidatorMakesTheOwnerLookAgainAndFindItValid)
{
    m_pNumber->setText("4");
    auto pValidator = std::make_unique<QIWidgetValidator>("General", &m_page);
    ASSERT_FALSE(pValidator->isValid());
    int cChecks = 0;
    // Starts as false, so the final check fails if the handler never runs.
    bool fValid = false;
    QObject::connect(pValidator.get(), &QIWidgetValidator::validityChanged,
                     [&](const QIWidgetValidator *pValidator) {
                         ++cChecks;
                         // Calls back into the validator while it is being destroyed, so the
                         // signal has to be sent while isValid() can still be answered.
                         fValid = pValidator->isValid();
                     });
    pValidator.reset();
    EXPECT_EQ(cChecks, 1);
    EXPECT_TRUE(fValid);

    /* Without a widget from the start, too. */
    QIWidgetValidator empty(nullptr);
    EXPECT_TRUE(empty.isValid());
}

TEST(ULongValidatorTest, NumbersInAnyBaseFrom1To100)
{
    const QIULongValidator validator(1, 100);
    // Input that can still grow into a number in range is intermediate: "0" is below the minimum
    // but may become "0x10", which is 16. A number already above 100 cannot be repaired by typing
    // on, so "101" is invalid.
    const std::pair<const char *, QValidator::State> cases[] = {
        {"", QValidator::Intermediate},     {"  ", QValidator::Intermediate},  {"0x", QValidator::Intermediate},
        {"0X", QValidator::Intermediate},   {"0", QValidator::Intermediate},   {"50", QValidator::Acceptable},
        {"0x10", QValidator::Acceptable},   {"010", QValidator::Acceptable},   {"100", QValidator::Acceptable},
        {"1", QValidator::Acceptable},      {"101", QValidator::Invalid},      {"abc", QValidator::Invalid},
        {"4294967296", QValidator::Invalid}, /* more than 32 bits */
        {"-5", QValidator::Invalid},
    };
    for (const auto &c : cases)
    {
        // validate() takes both arguments by non-const reference, so they have to be variables.
        QString strInput = c.first;
        int iPos = 0;
        EXPECT_EQ(validator.validate(strInput, iPos), c.second) << '"' << c.first << '"';
    }
}

} // namespace widget_validator_test
