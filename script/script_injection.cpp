/*
 * Prepares text for the page: a script step is wrapped in the excmd reporting head and tail, and
 * an include file is normalized to CR LF lines.
 */
#include "script/script_injection.h"

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace tolvanek {

std::string BuildCallJsScript(std::string_view expandedText) {
  std::string text;
  text.reserve(expandedText.size() + 1);
  for (size_t i = 0; i < expandedText.size(); ++i) {
    char c = expandedText[i];
    if (c == '\r') {
      text += '\n';
      // A CR LF pair yields one LF, and so does a lone CR; for example "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < expandedText.size() && expandedText[i + 1] == '\n') ++i;
    } else {
      text += c;
    }
  }
  if (text.empty() || text.back() != '\n') text += '\n';
  std::string script;
  script.reserve(kCallJsHead.size() + text.size() + kCallJsTail.size());
  script += kCallJsHead;
  script += text;
  script += kCallJsTail;
  return script;
}

std::string ReadTextFile(const std::string& path) {
  std::string bytes = ReadFileBytes(path);
  return JoinLinesCrLf(SplitLines(StripUtf8Bom(bytes)));
}

}  // namespace tolvanek
