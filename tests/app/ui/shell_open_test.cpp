// Opening a folder or a file with the desktop: the opener (xdg-open) may
// start and then find no program for it, and say so only by its exit
// status. The user is told in a box, as when the opener is missing; a file
// that no program takes is shown in its folder instead.
#include "app/ui/shell_links.h"
#include "platform/file_association.h"
#include "support/fixtures.h"
#include "support/gui_support.h"

#include <QApplication>
#include <QThread>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace torvane;

namespace {

namespace fs = std::filesystem;

QString NoProgramText(const fs::path& target)
{
    return QStringLiteral("No program could be started to open \"%1\".\n\nSet up a default application for it on "
                          "the desktop, or open it yourself.")
        .arg(QString::fromStdString(target.string()));
}

}  // namespace

class ShellOpenTest : public QObject {
    Q_OBJECT

private:
    test::TempDir dir_;
    test::BoxAnswerer* answerer_ = nullptr;

    fs::path Given() const { return dir_.path() / "given"; }

    // An opener that notes each target on a line of its own, takes folders
    // and ends with `status` for anything else.
    void UseOpener(int status)
    {
        const fs::path script = dir_.path() / ("opener" + std::to_string(status));
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << Given().string() << "\"\n"
                              << "[ -d \"$1\" ] && exit 0\nexit " << status << "\n";
        ::chmod(script.c_str(), 0755);
        SetDesktopOpenerProgram(script.string());
    }

    // An opener that ends with `status` whatever it is given.
    void UseOpenerForAll(int status)
    {
        const fs::path script = dir_.path() / ("all" + std::to_string(status));
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << Given().string() << "\"\nexit " << status
                              << "\n";
        ::chmod(script.c_str(), 0755);
        SetDesktopOpenerProgram(script.string());
    }

    QStringList GivenTargets() const
    {
        std::ifstream in(Given());
        QStringList lines;
        for (std::string line; std::getline(in, line);)
            lines << QString::fromStdString(line);
        return lines;
    }

    // The opener has been given `n` targets and what it brings has come.
    bool WaitForOpener(int n)
    {
        if (!QTest::qWaitFor([&] { return GivenTargets().size() >= n; }, 20000))
            return false;
        QTest::qWait(300);  // its end, and the box it may bring
        return true;
    }

private slots:
    void initTestCase() { answerer_ = new test::BoxAnswerer; }

    void cleanupTestCase()
    {
        delete answerer_;
        SetDesktopOpenerProgram({});
    }

    void init()
    {
        answerer_->texts.clear();
        fs::remove(Given());
    }

    void aFolderNoProgramOpensIsToldInABox_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("no program for it") << 3;
        QTest::newRow("the program failed") << 4;
    }

    void aFolderNoProgramOpensIsToldInABox()
    {
        QFETCH(int, status);
        const fs::path folder = dir_.path() / "recovered";
        fs::create_directories(folder);
        UseOpenerForAll(status);
        QWidget owner;
        ShellOpen(&owner, ShellTarget::LocalPath, QString::fromStdString(folder.string()));
        QVERIFY(WaitForOpener(1));
        QCOMPARE(GivenTargets(), QStringList{QString::fromStdString(folder.string())});
        QTRY_COMPARE(answerer_->texts, QStringList{NoProgramText(folder)});
    }

    void aFolderThatOpensBringsNoBox()
    {
        const fs::path folder = dir_.path() / "opens";
        fs::create_directories(folder);
        UseOpenerForAll(0);
        ShellOpen(nullptr, ShellTarget::LocalPath, QString::fromStdString(folder.string()));
        QVERIFY(WaitForOpener(1));
        QVERIFY(answerer_->texts.isEmpty());
    }

    void aMissingOpenerIsToldAtOnce()
    {
        const fs::path folder = dir_.path() / "missing";
        fs::create_directories(folder);
        SetDesktopOpenerProgram((dir_.path() / "no-such-opener").string());
        ShellOpen(nullptr, ShellTarget::LocalPath, QString::fromStdString(folder.string()));
        QTRY_COMPARE(answerer_->texts, QStringList{NoProgramText(folder)});
    }

    // A file no program takes: its folder is opened instead, and the user
    // hears of it only when that fails too.
    void aFileNoProgramOpensShowsItsFolder()
    {
        const fs::path file = dir_.path() / "photo.xyz";
        std::ofstream(file) << "data";
        UseOpener(3);
        ShellOpen(nullptr, ShellTarget::LocalPath, QString::fromStdString(file.string()));
        QVERIFY(WaitForOpener(2));
        QCOMPARE(GivenTargets(),
                 (QStringList{QString::fromStdString(file.string()), QString::fromStdString(dir_.path().string())}));
        QVERIFY(answerer_->texts.isEmpty());

        fs::remove(Given());
        UseOpenerForAll(3);
        ShellOpen(nullptr, ShellTarget::LocalPath, QString::fromStdString(file.string()));
        QVERIFY(WaitForOpener(2));
        QTRY_COMPARE(answerer_->texts, QStringList{NoProgramText(file)});
    }

    // What a found or carved file's opening uses: the caller hears of an
    // opener that found no program, on the GUI thread, and of nothing else.
    void aPathNoProgramTakesCallsBackOnTheGuiThread_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("told");
        QTest::newRow("opened") << 0 << false;
        QTest::newRow("no program for it") << 3 << true;
        QTest::newRow("the program failed") << 4 << true;
    }

    void aPathNoProgramTakesCallsBackOnTheGuiThread()
    {
        QFETCH(int, status);
        QFETCH(bool, told);
        const fs::path file = dir_.path() / "found.jpg";
        std::ofstream(file) << "data";
        UseOpenerForAll(status);
        int calls = 0;
        bool onGuiThread = false;
        QVERIFY(OpenPathWithDesktop(QString::fromStdString(file.string()), [&] {
            ++calls;
            onGuiThread = QThread::currentThread() == qApp->thread();
        }));
        QVERIFY(WaitForOpener(1));
        QTRY_COMPARE(calls, told ? 1 : 0);
        QCOMPARE(onGuiThread, told);
        QVERIFY(answerer_->texts.isEmpty());
    }

    void aPathWithAMissingOpenerIsNotStarted()
    {
        SetDesktopOpenerProgram((dir_.path() / "no-such-opener").string());
        bool called = false;
        QVERIFY(!OpenPathWithDesktop(QString::fromStdString(dir_.path().string()), [&] { called = true; }));
        QTest::qWait(50);
        QVERIFY(!called);
    }
};

QTEST_MAIN(ShellOpenTest)
#include "shell_open_test.moc"
