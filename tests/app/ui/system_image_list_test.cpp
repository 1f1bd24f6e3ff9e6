// File-type icons: one lookup per extension, stable indices.
#include "app/ui/system_image_list.h"

#include <QMimeDatabase>
#include <QSignalSpy>
#include <QtTest>

using namespace torvane;

class SystemImageListTest : public QObject {
    Q_OBJECT
private slots:
    void extensionKeys();
    void oneLookupPerExtension();
    void typesComeInWithoutHoldingTheCaller();
};

void SystemImageListTest::extensionKeys() {
    QCOMPARE(FileIconList::ExtensionKey("REPORT.DOC "), QString(".doc"));
    QCOMPARE(FileIconList::ExtensionKey("/a.dir/readme"), QString());
    QCOMPARE(FileIconList::ExtensionKey("archive.tar.GZ"), QString(".gz"));
    QCOMPARE(FileIconList::ExtensionKey("noext"), QString());
}

void SystemImageListTest::oneLookupPerExtension() {
    FileIconList list;
    QCOMPARE(list.GetIconIndex("photo"), 0);  // no extension
    QCOMPARE(list.GetIconIndex(""), 0);
    const int doc = list.GetIconIndex("letter.DOC ");
    QVERIFY(doc >= 2);
    QCOMPARE(list.GetIconIndex("other.doc"), doc);
    QCOMPARE(list.ResolveCount(), 1);
    const int jpg = list.GetIconIndex("DCIM/IMG_0001.JPG");
    QVERIFY(jpg != doc);
    QCOMPARE(list.GetIconIndex("x.doc"), doc);  // stable
    QCOMPARE(list.ResolveCount(), 2);
    QCOMPARE(list.Icon(99).cacheKey(), list.Icon(0).cacheKey());  // out of range: the generic icon
    QCOMPARE(list.Icons().size(), 4);
}

// A new extension's index is handed out at once with the generic icon; its
// own icon comes in from the helper's lookup, at the same index, with one
// notice for the lists showing it.
void SystemImageListTest::typesComeInWithoutHoldingTheCaller()
{
    // The offscreen platform searches no theme on disk; the desktop's do.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    FileIconList list;
    QSignalSpy changed(&list, &FileIconList::iconsChanged);
    const int jpg = list.GetIconIndex("IMG_0001.JPG");
    const int pdf = list.GetIconIndex("manual.pdf");
    const int odd = list.GetIconIndex("data.no-such-type-here");
    QCOMPARE(list.Icon(jpg).cacheKey(), list.Icon(0).cacheKey());
    QCOMPARE(list.Icon(pdf).cacheKey(), list.Icon(0).cacheKey());
    QTRY_VERIFY(list.Settled());
    QVERIFY(changed.count() >= 1);
    QCOMPARE(list.GetIconIndex("b.jpg"), jpg);
    QCOMPARE(list.ResolveCount(), 3);
    // An unknown type keeps the generic icon.
    QCOMPARE(list.Icon(odd).cacheKey(), list.Icon(0).cacheKey());
    // A known one gets the theme's icon for its type, where the theme has one.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.jpg"), QMimeDatabase::MatchExtension);
    const QIcon expected = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (expected.isNull())
        QSKIP("the icon theme here has no icon for JPEG images");
    QCOMPARE(list.Icon(jpg).name(), expected.name());
    QVERIFY(list.Icon(jpg).cacheKey() != list.Icon(0).cacheKey());
}

QTEST_MAIN(SystemImageListTest)
#include "system_image_list_test.moc"
