/*
 * Puts the text-to-integer conversions through a table of accepted and refused texts, then tries
 * the checked addition at the top of the unsigned 32-bit range. Each row gives a text, whether it
 * converts and to what, and one test function passes it to both the reporting and the defaulting
 * conversion, so the two must agree.
 */
#include "Checked.h"
#include "IntConv.h"
#include <QtTest>

class TestIntConv : public QObject {
    Q_OBJECT
private slots:
    void conversion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("decimal") << "123" << true << 123;
        QTest::newRow("blanks and sign") << "   -42" << true << -42;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("dollar hex") << "$1F" << true << 31;
        QTest::newRow("x hex") << "x1" << true << 1;
        QTest::newRow("X hex") << "XfF" << true << 255;
        QTest::newRow("0x hex") << "0x1" << true << 1;
        QTest::newRow("0X hex negative") << "-0X10" << true << -16;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        // 2147483648 does not fit an int, and the minus would apply only after the literal is
        // read, hence the subtraction.
        QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("hex max") << "$7FFFFFFF" << true << 2147483647;
        // In the refused rows the 0 is only filler: the value is compared only where valid is
        // true.
        QTest::newRow("above max") << "2147483648" << false << 0;
        QTest::newRow("below min") << "-2147483649" << false << 0;
        QTest::newRow("4000000000") << "4000000000" << false << 0;
        QTest::newRow("hex above max") << "$80000000" << false << 0;
        QTest::newRow("many digits") << "99999999999999999999999" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("blanks only") << "   " << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("prefix only") << "0x" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("trailing blank") << "12 " << false << 0;
        QTest::newRow("trailing junk") << "12a" << false << 0;
        QTest::newRow("hex digit in decimal") << "1f" << false << 0;
        QTest::newRow("two signs") << "--1" << false << 0;
        QTest::newRow("full-width digit") << QString::fromUtf8("１") << false << 0;
        QTest::newRow("leading zeros") << "0007" << true << 7;
    }
    void conversion()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        // No row expects -99, so a success that leaves got unwritten fails the comparison.
        int32_t got = -99;
        QCOMPARE(TryStrToInt(text, got), valid);
        if (valid)
            QCOMPARE(got, value);
        // "$1F" must give 31 here, and "0x" the default 55.
        QCOMPARE(StrToIntDef(text, 55), valid ? value : 55);
    }

    void checkedArithmetic()
    {
        QCOMPARE(CheckedAdd(4294967294u, 1), 4294967295u);
        // One past the maximum must throw, not wrap round to 0.
        QVERIFY_THROWS_EXCEPTION(ERangeError, CheckedAdd(4294967295u, 1));
    }
};

QTEST_GUILESS_MAIN(TestIntConv)
#include "tst_intconv.moc"
