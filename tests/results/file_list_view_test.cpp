// The results file list after a listing:
//   - every row gets the icon of its name's extension, the same one the icon
//     list gives for that name on its own (looked up once per extension);
//   - the shown columns are as wide as Qt's own measure of every row makes
//     them (within the list's limits), though only the longest texts are
//     measured, and rows sorted in the view do not change that.
#include "app/ui/system_image_list.h"
#include "results/file_list_population.h"
#include "results/gui/file_list_view.h"
#include "savekit/file_list_columns.h"

#include <QApplication>
#include <QHeaderView>
#include <QtTest>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace torvane;

namespace {

// A name, type, size, date and time as the listing writes them.
std::vector<std::string> Row(std::mt19937& random, int i)
{
    static const char* const kinds[][2] = {
        {".jpg", "JPEG Image"},    {".JPG", "JPEG Image"}, {".docx", "Microsoft Word Document"},
        {".txt", "Text Document"}, {"", "File"},           {".tar.gz", "GZ File"},
        {".mp4", "MPEG-4 Video"}};
    static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const auto& kind = kinds[random() % std::size(kinds)];
    // Sizes of every length, with the listing's thousands separators.
    std::string digits = std::to_string(random() % (std::uint64_t{1} << (random() % 40)));
    std::string size;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0)
            size += ',';
        size += digits[k];
    }
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%02u-%s-%u", unsigned(1 + random() % 28), months[random() % 12],
                  unsigned(1990 + random() % 40));
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned(random() % 24), unsigned(random() % 60),
                  unsigned(random() % 60));
    return {"file" + std::to_string(i) + kind[0], kind[1], size, date, time};
}

}  // namespace

class FileListViewTest : public QObject {
    Q_OBJECT
private slots:
    void iconsFollowTheExtension()
    {
        ResultsFileList list;
        SetupBasicResultColumns(list.Rows());
        list.ShowResultColumns();
        const std::vector<std::string> names = {"a.jpg", "B.JPG",          "c.Jpg", "noext",  ".profile",
                                                "x.png", "archive.tar.gz", "d.",    "e.jpg ", "f.PNG"};
        for (const std::string& name : names)
            list.Rows().AppendRow({name, "", "1", "", ""});
        // A folder row keeps the image it was given.
        list.Rows().AppendRow({"folder.jpg", "", "", "", ""});
        list.Rows().SetRowImage(int(names.size()), 1);
        list.itemModel()->publishChanges();
        FileIconList& icons = FileIconList::Shared();
        // The icon a row shows (its key: the same icon, the same key).
        auto shown = [&](int r) {
            return list.itemModel()->data(list.itemModel()->index(r, 0), Qt::DecorationRole).value<QIcon>().cacheKey();
        };
        for (int r = 0; r < int(names.size()); ++r)
            QCOMPARE(shown(r),
                     icons.Icon(icons.GetIconIndex(QString::fromStdString(names[std::size_t(r)]))).cacheKey());
        QCOMPARE(shown(0), shown(1));
        QCOMPARE(shown(0), shown(2));
        QCOMPARE(shown(5), shown(9));
        QCOMPARE(shown(int(names.size())), icons.Icon(1).cacheKey());
        // Through the sorting proxy, as the view shows them.
        const QModelIndex first = list.model()->index(0, 0);
        QVERIFY(!list.model()->data(first, Qt::DecorationRole).value<QIcon>().isNull());
    }

    void columnsAsWideAsTheirWidestText_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("sortColumn");
        QTest::newRow("one row") << 1 << -1;
        QTest::newRow("600 rows") << 600 << -1;
        QTest::newRow("600 rows sorted by size") << 600 << kListSize;
        QTest::newRow("600 rows sorted by name, descending") << 600 << kListName;
    }
    void columnsAsWideAsTheirWidestText()
    {
        QFETCH(int, rows);
        QFETCH(int, sortColumn);
        ResultsFileList list;
        list.resize(900, 400);
        SetupBasicResultColumns(list.Rows());
        list.ShowResultColumns();
        std::mt19937 random(static_cast<unsigned>(rows));
        for (int i = 0; i < rows; ++i)
            list.Rows().AppendRow(Row(random, i));
        list.itemModel()->publishChanges();
        if (sortColumn >= 0)
            list.sortByColumn(sortColumn, sortColumn == kListName ? Qt::DescendingOrder : Qt::AscendingOrder);
        list.FitColumnsToContent();
        const std::vector<int> columns = {kListType, kListSize, kListDate, kListTime};
        std::vector<int> fitted;
        for (int c : columns)
            fitted.push_back(list.columnWidth(c));
        // Qt's own measure of every row (fewer than its 1,000-row sample).
        for (std::size_t k = 0; k < columns.size(); ++k) {
            list.resizeColumnToContents(columns[k]);
            QCOMPARE(fitted[k], std::clamp(list.columnWidth(columns[k]), 60, 220));
        }
    }
};

QTEST_MAIN(FileListViewTest)
#include "file_list_view_test.moc"
