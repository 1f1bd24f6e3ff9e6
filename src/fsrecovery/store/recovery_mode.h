// The search a scan result belongs to.
#pragma once

namespace torvane {

// Basic Search reads one volume's own structures; Deep Search sweeps a whole
// range for file systems and folders. The values are the search codes the
// dialogs use (1 and 2).
enum class RecoveryMode { Basic = 1, Deep = 2 };

// The mode of a search code: Deep for 2, Basic for any other.
constexpr RecoveryMode RecoveryModeOfCode(int code)
{
    return code == static_cast<int>(RecoveryMode::Deep) ? RecoveryMode::Deep : RecoveryMode::Basic;
}

}  // namespace torvane
