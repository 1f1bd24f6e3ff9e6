// The application object: the start-up sequence and the main window's life.
#pragma once

#include <memory>
#include <string>

namespace torvane {

class MainWindow;

class Application {
public:
    Application();
    ~Application();

    // The start-up sequence, run once the QApplication exists (it has taken
    // its own options out of argv): the edition's shared fonts and colours,
    // the scan-log file type, the device options and the scan-log path of the
    // command line, the signature data files, then the main window (whose
    // initialisation opens a scan log given on the command line).
    // Returns -1 when the program goes on to its event loop, else the exit
    // code to end with (a signature data file that cannot be opened: 1).
    int InitInstance(int argc, char** argv);

    MainWindow* TopWindow() const { return mainWnd_.get(); }

    // Where the signature data files were found ("" before InitInstance).
    const std::string& SignatureFolder() const { return signatureFolder_; }

private:
    std::unique_ptr<MainWindow> mainWnd_;
    std::string signatureFolder_;
};

}  // namespace torvane
