// Names of the messages between the page side and the host. A message is a
// name plus string arguments; names are compared exactly, letter case included.
#pragma once

#include <string_view>

namespace tolvanek {

// Page to host: a script step has finished. No arguments.
inline constexpr std::string_view kMsgStepDone = "excmd.stepDone";
// Page to host: a script step failed. Argument 0: the reason text.
inline constexpr std::string_view kMsgStepFail = "excmd.stepFail";
// Page to host: external.SetGlobalVar was called. Arguments: name, value.
inline constexpr std::string_view kMsgSetGlobalVar = "Ext.SetGlobalVar";
// Page to host: a new script context is set up and wants the tokens.
inline constexpr std::string_view kMsgTokDump = "Tok.Dump";
// Host to page: the answer to Tok.Dump, name/value pairs for __GV.
inline constexpr std::string_view kMsgTokInit = "Tok.Init";

// Page actions of the external functions, run by the host in arrival order.
inline constexpr std::string_view kMsgSaveToPdf = "Ext.SaveToPDF";        // path
inline constexpr std::string_view kMsgSaveToPng = "Ext.SaveToPNG";        // path
inline constexpr std::string_view kMsgRunProgram = "Ext.RunProgram";      // exename, arg
inline constexpr std::string_view kMsgDownloadFile = "Ext.DownloadFile";  // url, path
inline constexpr std::string_view kMsgQuit = "Ext.Quit";                  // none
inline constexpr std::string_view kMsgShowDevTools = "Ext.ShowDevTools";  // none

}  // namespace tolvanek
