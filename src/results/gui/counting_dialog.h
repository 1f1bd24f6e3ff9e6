// "Calculating Total Number of Files, Please Wait": counts the selection on a
// worker before a save, showing the totals as they grow. Accepted when the
// count has finished, rejected on Cancel (the save then does not start).
#pragma once

#include "results/save_job.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;

namespace torvane {

class CountingDialog : public QDialog {
    Q_OBJECT
public:
    // The totals go into `counters`.
    CountingDialog(SaveRequest request, SaveCounters& counters, QWidget* parent = nullptr);
    ~CountingDialog() override;
    int exec() override;
    // The count's job, once the dialog has ended (its run is over then, its
    // thread may still be leaving). The caller keeps it until later: joining
    // a worker of low priority that a busy machine keeps from a processor
    // would hold the window. Without this the dialog joins it as it goes.
    std::unique_ptr<CountSelectionJob> TakeJob() { return std::move(job_); }

public slots:
    // Asks the count to stop; the dialog is rejected once it has.
    void OnCancel();

protected:
    void reject() override {}   // Escape does nothing; Cancel is the way out
    // Ends only once the count has ended: accepted part-way (Enter, an
    // accept() from elsewhere), the save would start on totals that fall short.
    void done(int result) override;

private:
    void OnTimer();

    std::unique_ptr<CountSelectionJob> job_;
    SaveCounters& counters_;
    QLabel* files_ = nullptr;
    QLabel* folders_ = nullptr;
    QLabel* dots_[3] = {};
    QPushButton* cancel_ = nullptr;
    bool cancelled_ = false;
    QTimer* timer_ = nullptr;
    int ticks_ = 0;
};

}  // namespace torvane
