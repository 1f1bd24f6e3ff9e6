// The Deep Search dialog: sweeps every sector of a chosen range for folders
// and file systems whose boot data or partition entry is lost. It is the
// Basic Search's frame (FileSystemSearchDialog) with the Deep Search's view: the
// sector range group and the file-system choice in the drive view, and the
// found file systems beside the results.
#pragma once

#include "fsrecovery/gui/fs_search_dialog.h"

namespace torvane {

class DeepSearchView;

class DeepSearchDialog : public FileSystemSearchDialog {
    Q_OBJECT
public:
    explicit DeepSearchDialog(QWidget* parent = nullptr);

    DeepSearchView* DeepView() const { return deepView_; }

    void ReselectDriveTreeItem(int flag) override;
    void ShowSectorRangeControls(bool show) override;
    void InitSectorRangeControls(std::uint64_t start, std::uint64_t end, std::uint64_t minimum,
                                 std::uint64_t maximum) override;
    void SelectFileSystemInCombo(int index) override;

private:
    DeepSearchView* deepView_ = nullptr;
};

}  // namespace torvane
