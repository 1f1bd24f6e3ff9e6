// The file list of a search dialog's results: a colour list over the rows the
// listing writes (folder rows first, then file rows; deleted entries on a
// light red background), with the hidden data columns that opening and
// saving read.
#pragma once

#include "base/list_model.h"
#include "app/ui/colour_list.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace torvane {

class ResultsFileList : public ColourList {
    Q_OBJECT
public:
    explicit ResultsFileList(QWidget* parent = nullptr);
    ~ResultsFileList() override;

    ListRowModel& Rows() { return *rows_; }
    // Shows `rows` (owned by the caller, e.g. a search session) instead of
    // the list's own rows; null goes back to its own.
    void UseRows(ListRowModel* rows);

    // Shows the columns the rows were set up with (the search session sets
    // the Basic or the Deep layout): name, type, size, date and time, in the
    // Deep layout also the volume of every row, and hides the data columns.
    void ShowResultColumns();
    // Sizes the shown columns to their texts (after a listing), the name
    // column taking what is left of the list's width, so that "Time" is on
    // screen at the dialog's default size.
    void FitColumnsToContent();

protected:
    void focusInEvent(QFocusEvent* event) override;
    // The name column follows the list's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    // The name column's width: what the other shown columns leave.
    void FitNameColumn();
    // The shown columns after the name: Type .. Time, and Volume in the Deep layout.
    std::vector<int> ShownColumnsAfterName() const;

    ListRowModel ownRows_;
    ListRowModel* rows_ = &ownRows_;
    bool deepVolumeShown_ = false;                          // the Deep layout's volume column is shown
    std::unordered_map<std::string, int> iconByExtension_;  // icon index by the text from the name's last dot
};

}  // namespace torvane
