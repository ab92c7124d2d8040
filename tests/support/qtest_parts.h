// One part of a QtTest program, so that CTest can run the parts of a slow one side by side:
// with TESMARK_TEST_PART=i/N in the environment only every N-th test function runs, from the
// i-th (counted from 1) in the order of the class. Test functions named on the command line run
// as asked, whatever the variable says. Each part is a process of its own: it must set up what
// its functions need, as a test function run alone does.
#pragma once

#include <QByteArray>
#include <QMetaMethod>
#include <QObject>
#include <QStringList>
#include <QtTest>

namespace testsupport {

// The test functions of test, in their order: its private slots without arguments, less
// initTestCase, cleanupTestCase, init, cleanup and the *_data slots.
inline QStringList TestFunctions(const QObject& test) {
    static const QStringList kFixture{"initTestCase", "cleanupTestCase", "init", "cleanup"};
    const QMetaObject* meta = test.metaObject();
    QStringList names;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private &&
            method.parameterCount() == 0 && !kFixture.contains(name) && !name.endsWith("_data"))
            names << name;
    }
    return names;
}

// The functions of part "i/N" (every N-th from the i-th); fails the program on another text.
inline QStringList TestPart(const QStringList& functions, const QByteArray& part) {
    const QList<QByteArray> numbers = part.split('/');
    bool ok = numbers.size() == 2;
    const int index = ok ? numbers[0].toInt(&ok) : 0;
    const int count = ok ? numbers[1].toInt(&ok) : 0;
    if (!ok || count < 1 || index < 1 || index > count)
        qFatal("TESMARK_TEST_PART is \"%s\", not i/N with 1 <= i <= N", part.constData());
    QStringList names;
    for (qsizetype i = index - 1; i < functions.size(); i += count)
        names << functions[i];
    return names;
}

// QTest::qExec for the part TESMARK_TEST_PART names, or for what the command line asks.
inline int ExecTestPart(QObject* test, int argc, char** argv) {
    const QByteArray part = qgetenv("TESMARK_TEST_PART");
    const QStringList functions = TestFunctions(*test);
    QStringList arguments;
    bool named = false;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
        // A name with a data tag: "function:tag".
        named = named || (i > 0 && functions.contains(arguments.last().section(':', 0, 0)));
    }
    if (part.isEmpty() || named)
        return QTest::qExec(test, arguments);
    const QStringList names = TestPart(functions, part);
    if (names.isEmpty()) {
        qInfo("part %s holds no test function", part.constData());
        return 0;
    }
    return QTest::qExec(test, arguments + names);
}

} // namespace testsupport
