// The depth dialog of Search More Partitions, "Search More Partition": the
// user picks "Standard Mode" (quick, the default) or "Advanced Mode" (every
// sector). A third radio, the cylinder probe, exists but is never shown.
#pragma once

#include "partsearch/partition_search_text.h"

#include <QDialog>

class QLabel;
class QRadioButton;

namespace torvane {

class IconButton;

class SearchDepthDialog : public QDialog {
    Q_OBJECT
public:
    explicit SearchDepthDialog(QWidget* parent = nullptr);

    // Set only by Continue: 5 (the hidden radio), 10 (Advanced) or 15 (Standard).
    int searchMode_ = 0;

    QRadioButton* CylinderRadio() const { return cylinder_; }    // 1232, hidden
    QRadioButton* AdvancedRadio() const { return advanced_; }    // 1221
    QRadioButton* StandardRadio() const { return standard_; }    // 1335
    IconButton* ContinueButton() const { return continue_; }
    IconButton* CancelButton() const { return cancel_; }
    QLabel* ExplanationLabel() const { return explanation_; }    // 1265

public slots:
    void OnContinue();

private:
    void Check(QRadioButton* radio);

    QRadioButton* cylinder_ = nullptr;
    QRadioButton* advanced_ = nullptr;
    QRadioButton* standard_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* prompt_ = nullptr;
    IconButton* continue_ = nullptr;
    IconButton* cancel_ = nullptr;
};

// Runs SearchDepthDialog modally and returns the depth chosen: None when it was
// cancelled or closed.
SmpMode RunPartitionModeDialog(QWidget* parent);

}  // namespace torvane
