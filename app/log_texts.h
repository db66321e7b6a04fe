// Every fixed text the program writes to the log. Texts ending in a space
// (or "=") are followed directly by a variable part: an error message, a URL,
// a file name, a number or a script text.
#pragma once

#include <string_view>

namespace tolvanek {

// Window
inline constexpr std::string_view kTForm1Error = "TForm1 - Error ";
inline constexpr std::string_view kFormShowError = "FormShow - Error ";
inline constexpr std::string_view kSetBrowser1Error = "SetBrowser1 - Error ";

// Command file and step runner
inline constexpr std::string_view kLoadCmdFileError = "LoadCmdFile - Error ";
inline constexpr std::string_view kAdvanceBrowserNotCreated = "Advance - FBrowserCreated = false";
inline constexpr std::string_view kAdvanceIn = "Advance - IN";
inline constexpr std::string_view kAdvanceUrl = "Advance - URL=";
inline constexpr std::string_view kAdvanceSleep = "Advance - sleep=";
inline constexpr std::string_view kAdvanceInclude = "Advance - include=";
inline constexpr std::string_view kAdvanceCallJS = "Advance - CallJS=";
inline constexpr std::string_view kAdvanceOut = "Advance - OUT";
inline constexpr std::string_view kAdvanceError = "Advance - Error ";
inline constexpr std::string_view kRunnerTimerTimerError = "RunnerTimerTimer - Error ";
inline constexpr std::string_view kQuit = "Quit";
inline constexpr std::string_view kIncludeJS = "IncludeJS ";

// Page loads and time-outs
inline constexpr std::string_view kChromium1BeforeBrowse = "Chromium1BeforeBrowse";
inline constexpr std::string_view kChromium1LoadStart = "Chromium1LoadStart";
inline constexpr std::string_view kChromium1LoadingStateChange = "Chromium1LoadingStateChange";
inline constexpr std::string_view kChromium1LoadingStateChangeIsLoading =
    "Chromium1LoadingStateChange - isLoading";
inline constexpr std::string_view kChromium1LoadingStateChangeIsLoadingWaiting =
    "Chromium1LoadingStateChange - isLoading - Waiting";
inline constexpr std::string_view kChromium1LoadingStateChangeNotIsLoading =
    "Chromium1LoadingStateChange - not isLoading";
inline constexpr std::string_view kChromium1LoadingStateChangeNotIsLoadingWaiting =
    "Chromium1LoadingStateChange - not isLoading - Waiting";
inline constexpr std::string_view kChromium1LoadingStateChangeError =
    "Chromium1LoadingStateChange - Error ";
inline constexpr std::string_view kChromium1AddressChangeUrl = "Chromium1AddressChange URL=";
inline constexpr std::string_view kChromium1LoadEnd = "Chromium1LoadEnd";
// The arrow is U+2192, spelled as its UTF-8 bytes.
inline constexpr std::string_view kWaitTimerTimeout = "WaitTimer: timeout \xE2\x86\x92 StopLoad";
inline constexpr std::string_view kWaitTimerTimerError = "WaitTimerTimer - Error ";

// Page side and messages
inline constexpr std::string_view kStepDoneHandlerFailed =
    "GetInterface(ICefv8Handler) failed for stepDone";
inline constexpr std::string_view kStepFailHandlerFailed =
    "GetInterface(ICefv8Handler) failed for stepFail";
inline constexpr std::string_view kCefOnContextCreatedError = "CEF_OnContextCreated - Error ";
inline constexpr std::string_view kChromium1ProcessMessageReceivedError =
    "Chromium1ProcessMessageReceived - Error ";

// Host functions and downloads
inline constexpr std::string_view kShowDevTools = "ShowDevTools";
inline constexpr std::string_view kChromium1BeforeDownload = "Chromium1BeforeDownload";

}  // namespace tolvanek
