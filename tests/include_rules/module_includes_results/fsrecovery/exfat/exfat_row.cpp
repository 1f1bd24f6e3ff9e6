// A module file that takes a primitive from the results above it.
#include "results/scan_log_document.h"
