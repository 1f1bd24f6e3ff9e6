// The saving dialog ("Saving Data") and the save commands.
//
// SavingDialog first counts the selection (CountingDialog), then runs the save
// job on a worker and shows its progress from the job's counters on a timer.
// The worker's questions (Replace, too-long path, messages) arrive as queued
// calls on the GUI thread, which shows the dialog and hands the answer back.
// Stop asks "Do you want to stop saving?"; Skip abandons the current file.
// When the worker has ended, the completion dialog says what was saved.
#pragma once

#include "results/save_job.h"

#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QProgressBar;
class QTimer;

namespace torvane {

class LiveText;

class SaveJobBridge;

class SavingDialog : public QDialog {
    Q_OBJECT
public:
    SavingDialog(SaveRequest request, QWidget* parent = nullptr, TargetFileSystem& fs = PosixTargetFileSystem());
    ~SavingDialog() override;

    // Counts, then saves; returns when the completion dialog has closed
    // (QDialog::Rejected in every ending, as the save's own result is in Job()).
    int exec() override;
    SaveJob& Job() { return *job_; }
    // The completion text shown at the end (empty before).
    QString CompletionText() const { return completion_; }
    bool Counted() const { return counted_; }

public slots:
    void OnStop();
    void OnSkip();
    void OnOpenContainingFolder();
    // The worker has ended (queued from the worker).
    void OnSaveFinished();

protected:
    void reject() override { OnStop(); }   // the close box asks as Stop does
    // Nothing ends the dialog while the save runs (Enter, an accept() from
    // elsewhere): leaving it would stop the save part-way through a file
    // with no completion box. It ends once the completion box has closed.
    void done(int result) override;

private:
    friend class SaveJobBridge;
    void OnTimer();
    void AnswerQuestion(const JobQuestion& question, const std::function<void(int)>& reply);

    SaveRequest request_;
    std::unique_ptr<SaveJobBridge> bridge_;
    std::unique_ptr<SaveJob> job_;
    std::unique_ptr<CountSelectionJob> countJob_;  // the count's, once it ended
    QTimer* timer_ = nullptr;
    QProgressBar* fileBar_ = nullptr;
    QProgressBar* filesBar_ = nullptr;
    QProgressBar* foldersBar_ = nullptr;
    LiveText* name_ = nullptr;
    LiveText* path_ = nullptr;
    LiveText* bytes_ = nullptr;
    LiveText* files_ = nullptr;
    LiveText* folders_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* invalidLabel_ = nullptr;
    LiveText* invalid_ = nullptr;
    QLabel* gathering_ = nullptr;   // "Gathering Clusters Linking Information..."
    QString completion_;
    bool counted_ = false;
    bool finished_ = false;
    int modalDepth_ = 0;            // question or Stop box open
    bool finishPending_ = false;    // the worker ended while one was open
};

inline constexpr char kNothingSelectedText[] =
    "No item has been selected. Please select the item you want to save from left panel.";

// The results tree's "Save": what is checked. Shows kNothingSelectedText when
// nothing is; otherwise asks for the destination and runs the saving dialog.
void SaveCheckedTreeItems(QWidget* owner, ScanResults& results, std::shared_ptr<const VolumeSet> volumes,
                          bool basicSearch);
// The same for a tree save the search session made (SearchSession::TreeSaveRequest).
void SaveCheckedTreeItems(QWidget* owner, SaveRequest request);
// The file list's "Save" / "Save All": the rows of a list save the search
// session made (SearchSession::ListSaveRequest); nothing without rows.
void SaveSelectedListItems(QWidget* owner, SaveRequest request);

}  // namespace torvane
