#include "common/MainWindow.h"

namespace HalvotraWindows {

HWND MainWindowHandle = nullptr;

}  // namespace HalvotraWindows
