/*
 * Holds protocol::frame to the complete set of frames it may build and to a handful of arguments
 * it must refuse. Each _data slot fills a table, and Qt Test then runs the slot of the same name
 * once per row, with QFETCH reading the columns back by name. The expected bytes are spelled out
 * in hex, apart from the code under test.
 */
#include "frames.h"

#include <QTest>

using protocol::Action;

class TestFrames : public QObject {
    Q_OBJECT
private slots:
    void wholeVocabulary_data();
    void wholeVocabulary();
    void rejected_data();
    void rejected();
};

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(std::optional<int>)

void TestFrames::wholeVocabulary_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<std::optional<int>>("channel");
    QTest::addColumn<QByteArray>("bytes");

    // Channel numbers in decimal without a leading zero: "S1" ... "S9", "S10" ... "S16".
    const char *const digits[] = {"31", "32", "33", "34", "35", "36", "37", "38", "39",
                                  "3130", "3131", "3132", "3133", "3134", "3135", "3136"};
    // The letter comes just before the two closing bytes: channel 10 with Toggle is 53, 3130, 54,
    // 2423, which is "S10T$#".
    const struct { Action action; const char *hex; } actions[] = {
        {Action::On, "4e"}, {Action::Off, "46"}, {Action::Toggle, "54"}};
    for (const auto &a : actions)
        for (int ch = 1; ch <= 16; ++ch)
            QTest::addRow("S%d%c", ch, static_cast<char>(a.action))
                << a.action << std::optional<int>(ch)
                << QByteArray::fromHex(QByteArray("53") + digits[ch - 1] + a.hex + "2423");
    QTest::newRow("all on") << Action::On << std::optional<int>() << QByteArray::fromHex("4e2423");
    QTest::newRow("all off") << Action::Off << std::optional<int>() << QByteArray::fromHex("462423");
}

void TestFrames::wholeVocabulary()
{
    QFETCH(Action, action);
    QFETCH(std::optional<int>, channel);
    QFETCH(QByteArray, bytes);

    const std::string frame = protocol::frame(action, channel);
    QCOMPARE(QByteArray::fromStdString(frame), bytes);
    // The channel's digits set the length: 3 bytes without a channel, 5 for 1 to 9, 6 for 10 to
    // 16.
    QCOMPARE(frame.size(), std::size_t(!channel ? 3 : *channel <= 9 ? 5 : 6));
}

void TestFrames::rejected_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<std::optional<int>>("channel");
    // 0 and 17 lie just outside 1 to 16; toggle has no form without a channel, unlike on and off.
    QTest::newRow("channel 0") << Action::On << std::optional<int>(0);
    QTest::newRow("channel 17") << Action::Off << std::optional<int>(17);
    QTest::newRow("channel -1") << Action::Toggle << std::optional<int>(-1);
    QTest::newRow("channel 100") << Action::On << std::optional<int>(100);
    QTest::newRow("toggle all") << Action::Toggle << std::optional<int>();
}

void TestFrames::rejected()
{
    QFETCH(Action, action);
    QFETCH(std::optional<int>, channel);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, protocol::frame(action, channel));
}

QTEST_APPLESS_MAIN(TestFrames)
#include "tst_frames.moc"
