// The Video and signature search dialog: carves videos, documents, archives
// and music out of a sector range by the signatures of its data files. One
// dialog serves both searches; its mode text ("Video" or the edition's
// signature mode text) chooses the pair of signature data files.
//
// The wizard is CarvingSearchDialog's. The destination page adds the
// check-list of the file types to carve ("Check All", "Uncheck All"); the
// search page shows the ticked types with their counts and the carved files
// as icons. The file list holds 2,000 files and is then emptied
// (carved_items_view.h); the type list keeps counting.
#pragma once

#include "base/list_model.h"
#include "carving/gui/carving_search_dialog.h"

class QPushButton;

namespace torvane {

class ColourList;
class CarvedItemList;
class CarvedViewFeeder;

inline constexpr char kFilesClearedText[] =
    "To maintain the speed of recovery, recovered file window is cleared after every 2000 files.";
inline constexpr char kClearingFilesText[] = "Clearing recovered file window...";

// The columns of the file-type list.
enum SigTypeColumn : int {
    kTypeFileTypes = 0,
    kTypeFilesFound = 1,
    kTypeNameOfFile = 2,
    kTypePathOfFile = 3,
    kTypeLastFileNo = 4,
    kTypeCount = 5,
    kTypeFolderName = 6,
    kTypeIconIndex = 7,
    kTypeFolderIcon = 8,
};

class SignatureSearchDialog : public CarvingSearchDialog {
    Q_OBJECT
public:
    explicit SignatureSearchDialog(QWidget* parent = nullptr);
    ~SignatureSearchDialog() override;

    // "Video" or the signature mode text ("Signature"); set before the run.
    QString searchMode_;
    void SetSearchMode(const QString& mode);

    ColourList* ExtensionList() const { return extensions_; }
    ListRowModel& ExtensionRows() { return extensionRows_; }
    QPushButton* UncheckAllButton() const { return uncheckAll_; }
    ColourList* FileTypeList() const { return types_; }
    ListRowModel& FileTypeRows() { return typeRows_; }
    CarvedItemList* ResultList() const { return results_; }
    CarvedViewFeeder* Feeder() const { return feeder_; }

public slots:
    void OnCheckAll();
    void OnUncheckAll();
    // A double-click on a type's row: the folder of its last carved file.
    void OnDblClkSummaryList(const QModelIndex& index);

protected:
    void OnDestinationPageShown() override;
    void TakeDestinationChoices() override;
    void PrepareResultViews() override;
    void OnSearchStarted() override;
    void ClearResultViews() override;
    void OnCarvedFileShown(const CarvedFile& file) override;
    void OnSearchStopping() override;

private:
    void SetAllChecked(bool checked);

    ListRowModel extensionRows_;
    ColourList* extensions_ = nullptr;  // 1153
    QPushButton* checkAll_ = nullptr;       // 1188
    QPushButton* uncheckAll_ = nullptr;     // 1191
    ListRowModel typeRows_;
    ColourList* types_ = nullptr;       // 1146
    CarvedItemList* results_ = nullptr;    // 1186
    CarvedViewFeeder* feeder_ = nullptr;
};

}  // namespace torvane
