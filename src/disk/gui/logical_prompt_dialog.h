// The two small prompts about logical drives.
//
// LogicalScanDialog asks, when a logical drive is to be scanned, whether to scan it
// through the volume itself ("Perform Logical Scan") or through its partition
// on the physical disk ("Perform Physical Scan"). On this system a volume on
// LVM, device-mapper (dm-crypt) or md RAID has no single extent on a disk: it
// is what the prompt calls a dynamic volume, and only the logical scan reads
// it as the file system sees it.
//
// LogicalDrivesNoteDialog is the note shown when "Show Logical Drives" is
// ticked (and by the button beside it).
#pragma once

#include <QDialog>

namespace torvane {

class ColourLabel;

class LogicalScanDialog : public QDialog {
    Q_OBJECT
public:
    // The results of exec(): "Perform Logical Scan" 1, "Perform Physical
    // Scan" (and Escape, the close box) 2, "Cancel" 0.
    enum Result { kCancel = 0, kLogicalScan = 1, kPhysicalScan = 2 };

    // `volumePath`: "\\.\E:"; its last two characters name the drive in the
    // question (an empty path keeps the question without them).
    explicit LogicalScanDialog(const QString& volumePath, QWidget* parent = nullptr);

    QString QuestionText() const;

protected:
    void reject() override { done(kPhysicalScan); }

private:
    ColourLabel* question_ = nullptr;
};

class LogicalDrivesNoteDialog : public QDialog {
    Q_OBJECT
public:
    explicit LogicalDrivesNoteDialog(QWidget* parent = nullptr);
};

// RunLogicalScanPrompt with the selected volume's path (MainWindowState::VolumePath).
int RunLogicalScanPromptDialog(QWidget* owner);

}  // namespace torvane
