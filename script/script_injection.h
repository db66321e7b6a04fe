// The JavaScript the host puts into pages: script steps inside the wrapper
// that reports their end, and include files.
#pragma once

#include <string>
#include <string_view>

namespace tolvanek {

// The wrapper around a script step's text. The step runs as the body of an
// async function, so `await` works; its end is reported through excmd.
inline constexpr std::string_view kCallJsHead = "(async()=>{  try{    ";
inline constexpr std::string_view kCallJsTail =
    "  }catch(e){    if(window.excmd&&excmd.stepFail) excmd.stepFail(String(e));    else "
    "console.error(e);  }finally{    if(window.excmd&&excmd.stepDone) excmd.stepDone();  }})();";

// Builds the script for a step whose text has already been through the tag
// expansion: line breaks become LF, the text ends with LF (so a trailing
// comment cannot swallow the tail), then head + text + tail.
std::string BuildCallJsScript(std::string_view expandedText);

// Reads a UTF-8 text file (a leading BOM skipped) and returns its lines joined
// with CR LF after every line. Throws when the file cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace tolvanek
