// MediaRemovedDialog: the question a carving search asks when a block of the
// device cannot be read ("The selected storage device is no longer
// available."). The search waits on its worker while the dialog runs on the
// GUI thread:
//   "Retry and Continue..."  open the device again and read the block again
//   "Skip"                   go on; what cannot be read is carved as zeros
//   "Cancel Searching"       end the search; what was carved is kept
// With "Apply this action until the searching completes" ticked, a Retry or
// Skip holds for the rest of the pass and the question is not asked again.
// The close box answers Skip.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace torvane {

class MediaRemovedDialog : public QDialog {
    Q_OBJECT
public:
    explicit MediaRemovedDialog(QWidget* parent = nullptr);

    // After the run: the answer in the form the search's question takes
    // (kReadFailureRetry, kReadFailureSkip or kReadFailureCancel, with
    // kReadFailureApplyToAll added for a Retry or Skip with the box ticked).
    int Answer() const { return answer_; }
    // 1 after "Cancel Searching".
    int cancelled_ = 0;
    // 1 after "Retry and Continue...", 5 when the box was ticked then.
    int result_ = 0;

    QCheckBox* ApplyToAllBox() const { return applyToAll_; }
    QPushButton* RetryButton() const { return retry_; }
    QPushButton* SkipButton() const { return skip_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void reject() override;

private:
    void Choose(int answer);

    QCheckBox* applyToAll_ = nullptr;  // 1026
    QPushButton* retry_ = nullptr;     // 1006
    QPushButton* skip_ = nullptr;
    QPushButton* cancel_ = nullptr;    // 1030
    int answer_ = 1;
};

}  // namespace torvane
