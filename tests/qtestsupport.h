#pragma once
// What the QTest suites share: texts compared by value, and helpers whose
// checks end the test.

#include <QTest>
#include <string>

// Runs a helper whose own QVERIFY or QCOMPARE may fail, and ends the test
// there when one did (a failed check returns from the helper only).
#define CHECKED(call)                                                                                                  \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

// Texts by value in QCOMPARE's report.
template <> inline char *QTest::toString(const std::string &text)
{
    return QTest::toString(QString::fromStdString(text));
}
