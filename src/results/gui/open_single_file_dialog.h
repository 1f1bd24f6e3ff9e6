// The "Opening File" window shown over a search dialog while a found file is
// copied for opening (its name, a bar over the file's bytes, Stop), and the
// hand-over of a finished copy to the desktop.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace torvane {

class ColourLabel;

// Opens a file with the application the desktop associates with its type
// (the freedesktop way: xdg-open). False when the opener could not be
// started; when it starts and then finds no program for the file, `failed`
// runs on the GUI thread. Tests put their own function in place, which
// records the path instead of starting a program.
bool ShellOpenFile(const QString& path, std::function<void()> failed = {});
void SetShellOpenFileFunction(std::function<bool(const QString&)> open);

// Shown when the copy to open is not there.
inline constexpr char kOpenFileMissingText[] = "Does not exist.";

class OpenSingleFileDialog : public QDialog {
    Q_OBJECT
public:
    explicit OpenSingleFileDialog(QWidget* parent = nullptr);

    // The file: its shown name (OpenDisplayName) and size.
    void SetFile(const QString& displayName, std::uint64_t size);
    // The copy's progress (the bar, and the status line: done / total).
    void SetProgress(std::uint64_t done, std::uint64_t total);
    // The status line as the copy tells it (OpenFoundFileJob::StatusText).
    void SetStatusText(const QString& text);
    // What Stop does (stops the copy; the part copied is opened).
    void SetStopAction(std::function<void()> stop) { stopAction_ = std::move(stop); }

    QLabel* StatusLabel() const { return status_; }
    QPushButton* StopButton() const { return stop_; }
    QProgressBar* ProgressBar() const { return progress_; }

public slots:
    void OnStop();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}   // Escape never closes it

private:
    ColourLabel* name_ = nullptr;     // 1173
    QProgressBar* progress_ = nullptr; // 1174
    ColourLabel* size_ = nullptr;     // 1027
    ColourLabel* wait_ = nullptr;     // 1028
    QLabel* status_ = nullptr;         // 1031
    QPushButton* stop_ = nullptr;      // 1136
    std::function<void()> stopAction_;
};

}  // namespace torvane
