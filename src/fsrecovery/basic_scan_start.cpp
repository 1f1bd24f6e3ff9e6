#include "fsrecovery/basic_scan_start.h"

namespace torvane {

BasicScanStart ResolveBasicScanStart(const DriveInventory& inv, const BasicScanStartInput& in)
{
    ScanStartInput request;
    request.selectedItem = in.selectedItem;
    request.source = in.source;
    request.scanCount = in.basicScanCount;
    request.askLogicalScan = in.askLogicalScan;
    request.canOpen = in.canOpen;
    return ResolveScanStart(inv, request, kBasicScanStartMode);
}

}  // namespace torvane
