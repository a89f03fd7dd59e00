#pragma once
// The user's microphone choices in the Windows privacy settings, as MediaCapture reads them before
// it opens a capture endpoint.

namespace winrt::Windows::Media::Capture::impl {

// True when a switch in the privacy settings refuses the microphone to this program: the
// device-wide switch, the user's switch for all apps, or the user's switch for desktop programs.
// Only a switch set to "Deny" refuses; a missing value allows, as on Windows.
bool MicrophoneDenied();

}  // namespace winrt::Windows::Media::Capture::impl
