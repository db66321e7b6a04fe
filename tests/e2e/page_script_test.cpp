// Runs the page script in real headless Chromium, without the rest of the
// program: a fixture page stands in for the protocol binding, runs the page
// script (twice, as a second injection would), then a table of checks whose
// results it writes into the DOM. One Chromium run covers every check.
#include "bridge/page_script.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/js_literal.h"
#include "bridge/tok_init.h"
#include "platform/base/files.h"

namespace tolvanek {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Generous: a cold headless start with --dump-dom takes about two seconds.
constexpr int kChromiumTimeLimitMs = 60000;

// Owns a fresh folder made by mkdtemp. path() is empty if creation failed, and the test asserts
// against that.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvanek-page-script-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // Removal errors are taken into an error_code and ignored, so the destructor never throws.
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // Copying is deleted so that only one owner ever removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// finished is true only when the output reached end of file and the process was reaped before the
// deadline. exitStatus is the raw waitpid status, or -1 if no process was started.
struct ProcessOutput {
  bool finished = false;
  int exitStatus = -1;
  std::string out;
};

// Starts argv[0] from PATH in its own process group, collects its standard
// output and kills the whole group when the time limit passes.
ProcessOutput RunCollectingOutput(const std::vector<std::string>& args, const fs::path& errFile,
                                  int timeLimitMs) {
  ProcessOutput result;
  int fds[2];
  // O_CLOEXEC keeps the pipe out of any other child. In this child, dup2 makes a copy of the write
  // end that does not carry the flag, so stdout survives exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  // argv is built before fork, so the child only calls dup2, open, exec and _exit, with no
  // allocation.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], STDOUT_FILENO);
    // If the error file cannot be opened, the child keeps the inherited stderr.
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execvp(argv[0], argv.data());
    // 127 reports a failed exec, for example when the program is not on PATH.
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists before any kill below
  close(fds[1]);
  // A single deadline covers both reading the output and waiting for the exit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A poll timeout or error stops reading with finished still false, which leads to the group
    // kill below.
    if (r <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means every writer closed the pipe, so the output is complete.
    if (n <= 0) {
      result.finished = true;
      break;
    }
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The output has ended; the browser still gets until the deadline to exit.
  int status = 0;
  // After end of file, the loop checks every 20 ms without blocking until the child has exited or
  // the deadline passes.
  while (result.finished && waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      result.finished = false;
      break;
    }
    usleep(20000);
  }
  if (!result.finished) {
    // The negative pid signals the whole process group, so helper processes the browser started
    // are killed as well, not just the first process.
    kill(-pid, SIGKILL);
    // Reaping here, retrying after EINTR, leaves no zombie behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // status is set whenever the child was reaped. It stays 0 only on paths where waitpid never
  // filled it.
  result.exitStatus = status;
  return result;
}

// Each "%XY" becomes one byte, so "%41" gives 'A'. A '%' with fewer than two characters after it
// is copied unchanged.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The check lines the fixture writes into <pre id="results">, by name.
std::map<std::string, json> ParseResults(const std::string& dom) {
  std::map<std::string, json> results;
  const std::string open = "<pre id=\"results\">";
  size_t start = dom.find(open);
  if (start == std::string::npos) return results;
  start += open.size();
  size_t end = dom.find("</pre>", start);
  std::string body = dom.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    if (nl == std::string::npos) nl = body.size();
    std::string line = body.substr(pos, nl - pos);
    // Steps past the newline. At the last line this moves past the end, which ends the loop.
    pos = nl + 1;
    if (line.empty()) continue;
    // Each line is percent-decoded before parsing. Parsing does not throw, so a line that is not a
    // JSON object with a name is skipped.
    json r = json::parse(PercentDecode(line), nullptr, false);
    // If two lines share a name, the later one replaces the earlier.
    if (r.is_object() && r.contains("name")) results[r["name"].get<std::string>()] = r;
  }
  return results;
}

// Builds the script that defines PAGE_SCRIPT and the TOK_INIT cases as JS string literals,
// generated from the same C++ functions the program uses.
std::string FixturesScript() {
  std::string s = "var PAGE_SCRIPT = " + JsStringLiteral(PageScriptSource(kBindingName)) + ";\n";
  s += "var TOK_INIT = {\n";
  // The key "a" appears twice, so the expectations see a=3 from the later pair and the order a, b.
  s += "  fill: " + JsStringLiteral(BuildTokInitScript({{"a", "1"}, {"b", "2"}, {"a", "3"}})) +
       ",\n";
  s += "  empty: " + JsStringLiteral(BuildTokInitScript({})) + ",\n";
  s += "  special: " +
       JsStringLiteral(BuildTokInitScript({{"q\"\\", "line1\nline2\r\t"},
                                           {"sep\u2028", "\u2029 \U0001F600 \x01"},
                                           {"bad\xFF", "\xC3\xA9"}})) +
       ",\n";
  // Uses a key that is a special property name on JS objects, plus a token whose setter the page
  // may trap.
  s += "  trap: " + JsStringLiteral(BuildTokInitScript({{"__proto__", "p"}, {"tok_trap", "t"}})) +
       "\n";
  s += "};\n";
  return s;
}

struct Expected {
  const char* name;
  // The other forms are "type:value", "undefined", or "threw " followed by the error text.
  const char* ret;   // "json:" + JSON compares structurally, anything else as text
  const char* sent;  // JSON array of the payloads, each a JSON array of strings
};

// The expected result when the check's ten calls each return null.
const char* const kNulls = "string:null,null,null,null,null,null,null,null,null,null";
// The result of the fill case: the later a=3 wins and b=2 stays.
const char* const kFilled = R"(json:{"completion":"undefined","gv":{"a":"3","b":"2"},"probe":"2"})";

// Every entry must match a reported check of the same name, and every reported check must have an
// entry here.
const Expected kExpected[] = {
    // Set-up
    {"set-up sends one Tok.Dump", "undefined", R"([["Tok.Dump"]])"},
    {"second run keeps the first objects", "boolean:true", "[]"},
    {"binding hidden from the page", "string:undefined,false", "[]"},
    {"external functions in order",
     "string:SetGlobalVar,GetGlobalVar,SaveToPDF,SaveToPNG,RunProgram,DownloadFile,Quit,"
     "ShowDevTools",
     "[]"},
    {"function names",
     "string:stepDone=stepDone,stepFail=stepFail,SetGlobalVar=SetGlobalVar,"
     "GetGlobalVar=GetGlobalVar,SaveToPDF=SaveToPDF,SaveToPNG=SaveToPNG,RunProgram=RunProgram,"
     "DownloadFile=DownloadFile,Quit=Quit,ShowDevTools=ShowDevTools",
     "[]"},
    {"properties writable, enumerable, deletable", "string:", "[]"},
    {"__GV starts as an empty plain object", "string:0,true", "[]"},
    // excmd
    {"stepDone ignores its arguments", "boolean:true", R"([["excmd.stepDone"]])"},
    {"stepDone twice sends twice", "boolean:true", R"([["excmd.stepDone"],["excmd.stepDone"]])"},
    {"stepFail with a string", "boolean:true", R"([["excmd.stepFail","boom"]])"},
    {"stepFail without argument", "boolean:true", R"([["excmd.stepFail",""]])"},
    {"stepFail with a number", "boolean:true", R"([["excmd.stepFail",""]])"},
    {"stepFail with an object", "boolean:true", R"([["excmd.stepFail",""]])"},
    {"stepFail with a String object", "boolean:true", R"([["excmd.stepFail",""]])"},
    {"stepFail with an empty string and more", "boolean:true", R"([["excmd.stepFail",""]])"},
    {"binding that throws", "string:true,undefined", R"([["excmd.stepDone"],["Ext.Quit"]])"},
    // Usage errors: nothing is sent
    {"SaveToPDF with too few arguments", "threw Error: SaveToPDF(path)", "[]"},
    {"SaveToPNG with too few arguments", "threw Error: SaveToPNG(path)", "[]"},
    {"RunProgram with too few arguments", "threw Error: RunProgram(exename, arg)", "[]"},
    {"DownloadFile with too few arguments", "threw Error: DownloadFile(url, path)", "[]"},
    {"GetGlobalVar with too few arguments", "threw Error: GetGlobalVar(name)", "[]"},
    {"SetGlobalVar with too few arguments", "threw Error: SetGlobalVar(name,value)", "[]"},
    // Answers and actions
    {"SetGlobalVar stores and reports", "string:1", R"([["Ext.SetGlobalVar","x","1"]])"},
    {"GetGlobalVar reads __GV", "string:1,string,1", "[]"},
    {"GetGlobalVar of a missing name", "string:", "[]"},
    {"SetGlobalVar with a number", "string:5,string", R"([["Ext.SetGlobalVar","n","5"]])"},
    {"SetGlobalVar with undefined and null", "string:", R"([["Ext.SetGlobalVar","",""]])"},
    {"SetGlobalVar with objects", "string:,Symbol(s)",
     R"J([["Ext.SetGlobalVar","k",""],["Ext.SetGlobalVar","sym","Symbol(s)"]])J"},
    {"SetGlobalVar ignores extra arguments", "string:2", R"([["Ext.SetGlobalVar","y","2"]])"},
    {"SetGlobalVar with the name __proto__", "string:p,true,true,p",
     R"([["Ext.SetGlobalVar","__proto__","p"]])"},
    {"SetGlobalVar with text that needs escaping", "string:値 \"q\" \\ \n \u2028 \U0001F600",
     "[[\"Ext.SetGlobalVar\",\"ключ\",\"値 \\\"q\\\" \\\\ \\n \\u2028 \\ud83d\\ude00\"]]"},
    {"SaveToPDF answers from __GV and acts", "string:mapped", R"([["Ext.SaveToPDF","a.pdf"]])"},
    {"SaveToPDF with a non-string entry", "string:7", R"([["Ext.SaveToPDF","n.pdf"]])"},
    {"SaveToPDF with an entry that cannot become text",
     "string:", R"([["Ext.SaveToPDF","odd.pdf"]])"},
    {"SaveToPDF skips the action when the read throws", "string:,", "[]"},
    {"SaveToPNG ignores extra arguments", "string:", R"([["Ext.SaveToPNG","shot.png"]])"},
    {"RunProgram", "string:", R"([["Ext.RunProgram","prog","-a \"b c\""]])"},
    {"DownloadFile with non-string arguments", "string:", R"([["Ext.DownloadFile","12",""]])"},
    {"DownloadFile", "string:", R"([["Ext.DownloadFile","http://127.0.0.1:8000/f.bin","f.bin"]])"},
    {"Quit ignores arguments", "undefined", R"([["Ext.Quit"]])"},
    {"ShowDevTools", "undefined", R"([["Ext.ShowDevTools"]])"},
    {"functions work detached from external", "string:", R"([["Ext.SaveToPDF","d.pdf"]])"},
    {"__GV may be a function", "string:v,v", R"([["Ext.SetGlobalVar","f","v"]])"},
    // Without a usable __GV every call, Quit and usage errors included, is null
    {"__GV replaced by a number", kNulls, "[]"},
    {"__GV replaced by null", kNulls, "[]"},
    {"__GV replaced by a string", kNulls, "[]"},
    {"__GV deleted", kNulls, "[]"},
    {"__GV behind a throwing getter", kNulls, "[]"},
    {"bridge survives replaced built-ins", "string:5,5,true,SaveToPDF(path)",
     R"([["Ext.SetGlobalVar","k","5"],["excmd.stepFail","r"]])"},
    {"objects are writable and deletable", "string:true,true,true,true,true,true,true,true,true",
     "[]"},
    // Fresh documents
    {"without a binding nothing is installed", "string:false,false,false", "[]"},
    {"with a binding that is no function nothing is installed", "string:false,false,x", "[]"},
    {"an existing __GV is kept", "string:true,1", R"([["Tok.Dump"]])"},
    {"an existing non-object __GV is kept", "string:5,null", R"([["Tok.Dump"]])"},
    // Tok.Init
    {"Tok.Init fills __GV in order",
     R"(json:{"completion":"undefined","gv":{"keep":"k","a":"3","b":"2"},"probe":"keep,a,b"})",
     "[]"},
    {"Tok.Init creates a missing __GV", kFilled, "[]"},
    {"Tok.Init replaces a number __GV", kFilled, "[]"},
    {"Tok.Init replaces a null __GV", kFilled, "[]"},
    {"Tok.Init without pairs still creates __GV",
     R"(json:{"completion":"undefined","gv":{},"probe":"object"})", "[]"},
    {"Tok.Init carries text that needs escaping",
     R"(json:{"completion":"undefined","gv":{"q\"\\":"line1\nline2\r\t",)"
     R"("sep\u2028":"\u2029 \ud83d\ude00 \u0001","bad\ufffd":"\u00e9"},"probe":null})",
     "[]"},
    {"Tok.Init ignores setters and replaced built-ins",
     R"(json:{"completion":"undefined","gv":{"__proto__":"p","tok_trap":"t"},)"
     R"("probe":"true,undefined,__proto__|tok_trap"})",
     "[]"},
    {"Tok.Init with a frozen __GV does not throw",
     R"(json:{"completion":"undefined","gv":{},"probe":null})", "[]"},
    {"Tok.Init with a throwing __GV getter does not throw",
     R"(json:{"completion":"undefined","gv":"unreadable","probe":null})", "[]"},
};

// Compares the reported payload strings (each the binding's JSON text) with
// the expected list.
json ParsePayloads(const json& sent) {
  // Each payload is parsed without throwing, so malformed text becomes a discarded value and fails
  // the comparison instead of aborting the test.
  json parsed = json::array();
  for (const auto& p : sent) parsed.push_back(json::parse(p.get<std::string>(), nullptr, false));
  return parsed;
}

TEST(PageScript, BehavesInRealChromium) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path fixtures = fs::path(TOLVANEK_SOURCE_DIR) / "tests/e2e/fixtures/page_script";
  // Copies the fixture page and its checks into the temp folder, next to the generated page.js and
  // fixtures.js.
  for (const char* name : {"index.html", "checks.js"})
    WriteFileAtomic((dir.path() / name).string(), ReadFileBytes((fixtures / name).string()));
  WriteFileAtomic((dir.path() / "page.js").string(), PageScriptSource(kBindingName));
  WriteFileAtomic((dir.path() / "fixtures.js").string(), FixturesScript());

  // The profile sits inside the temp folder, so it is removed with it and starts fresh on every
  // run.
  std::vector<std::string> args = {"chromium", "--headless", "--disable-gpu", "--no-first-run",
                                   "--user-data-dir=" + (dir.path() / "profile").string()};
  // Chromium does not start as root with its sandbox enabled.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  // --dump-dom prints the serialised DOM to stdout and exits; that output is where the results are
  // read from.
  args.push_back("--dump-dom");
  args.push_back("file://" + (dir.path() / "index.html").string());
  const fs::path errFile = dir.path() / "chromium-stderr.txt";
  ProcessOutput run = RunCollectingOutput(args, errFile, kChromiumTimeLimitMs);
  ASSERT_TRUE(run.finished) << "chromium did not finish within the time limit";

  auto results = ParseResults(run.out);
  // On failure, the message includes the dump and any captured stderr.
  ASSERT_FALSE(results.empty()) << "no check results in the dumped DOM:\n"
                                << run.out << "\nchromium stderr:\n"
                                << (FileExists(errFile.string()) ? ReadFileBytes(errFile.string())
                                                                 : std::string());

  for (const auto& e : kExpected) {
    SCOPED_TRACE(e.name);
    auto it = results.find(e.name);
    if (it == results.end()) {
      ADD_FAILURE() << "check did not report";
      continue;
    }
    const json& r = it->second;
    const std::string ret = r.value("ret", "");
    const std::string expectedRet = e.ret;
    // The comparison is structural only when both sides are json:. Otherwise it compares text, so
    // a result whose type prefix differs fails.
    if (expectedRet.rfind("json:", 0) == 0 && ret.rfind("json:", 0) == 0) {
      EXPECT_EQ(json::parse(ret.substr(5), nullptr, false),
                json::parse(expectedRet.substr(5), nullptr, false));
    } else {
      EXPECT_EQ(ret, expectedRet);
    }
    EXPECT_EQ(ParsePayloads(r.value("sent", json::array())), json::parse(e.sent));
    // Matched results are removed, so the loop below reports only checks that have no expectation.
    results.erase(it);
  }
  for (const auto& [name, r] : results) ADD_FAILURE() << "check without expectation: " << name;
}

}  // namespace
}  // namespace tolvanek
