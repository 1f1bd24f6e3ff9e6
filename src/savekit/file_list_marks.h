// How a file list marks the row of a deleted file or folder. Every listing
// (FAT, exFAT and NTFS files, the folder rows of every file system, Basic
// and Deep, rows of a loaded scan log) marks it the same way: the row's data
// carries kRowDeletedBit, which the saves and opening read back, and the row
// is drawn in kDeletedRowColor.
#pragma once

#include "base/list_model.h"
#include "savekit/file_list_columns.h"

namespace torvane {

// Marks row `row` of `list` (as InsertRow returned it; nothing for a row < 0).
inline void SetRowDeletedMark(ListRowModel& list, int row, bool deleted)
{
    if (row < 0)
        return;
    list.SetRowData(row, deleted ? kRowDeletedBit : 0);
    if (deleted)
        list.AddRowColor(row, kDeletedRowColor);
}

// The same marks on a row not yet in a list (ListRowBatch).
inline void SetRowDeletedMark(ListRow& row, bool deleted)
{
    row.data = deleted ? kRowDeletedBit : 0;
    if (deleted)
        row.color = kDeletedRowColor;
}

}  // namespace torvane
