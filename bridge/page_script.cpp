/*
 * Produces the script that sets up each document. It is a fixed function text followed by a call
 * passing the binding name and a table of message names, each as a JavaScript string literal. The
 * function takes the host binding off window, keeps its own references to built-ins, and installs
 * excmd and external. Their methods send JSON arrays of strings back through the binding. The
 * message names come from process_messages.h, so host and page use one spelling for each.
 */
#include "bridge/page_script.h"

#include "bridge/js_literal.h"
#include "bridge/process_messages.h"

namespace tolvanek {
namespace {

// A function of the binding name and the message names; PageScriptSource
// appends the call. Runs once per document, ahead of the page's scripts.
constexpr std::string_view kPageScript = R"JS((function (bindingName, msg) {
  'use strict';
  var global = window;

  // Without the binding this document is either set up already or not ours.
  if (typeof global[bindingName] !== 'function') return;
  var binding = global[bindingName];
  try {
    delete global[bindingName];
  } catch (e) {}

  // Page scripts may replace any built-in later; the bridge keeps the originals.
  var stringify = JSON.stringify;
  var toText = String;
  var ErrorType = Error;
  var defineProperty = Object.defineProperty;

  // One payload: a JSON array of strings, message name first. Built by hand
  // so that nothing on Array.prototype takes part.
  function send(parts) {
    var payload = '[';
    for (var i = 0; i < parts.length; i++) payload += (i > 0 ? ',' : '') + stringify(parts[i]);
    payload += ']';
    try {
      binding(payload);
    } catch (e) {}
  }

  // Writable, enumerable, deletable. The descriptor has no prototype, so a
  // page that adds "get" or "set" to Object.prototype cannot spoil it.
  function setData(target, key, value) {
    defineProperty(target, key,
        {__proto__: null, value: value, writable: true, enumerable: true, configurable: true});
  }

  function asString(value) {
    if (typeof value === 'string') return value;
    if (value === undefined || value === null) return '';
    try {
      return toText(value);
    } catch (e) {
      return '';
    }
  }

  // The page's __GV, or null once a page has deleted it or put a non-object there.
  function currentGV() {
    var gv;
    try {
      gv = global.__GV;
    } catch (e) {
      return null;
    }
    if (typeof gv === 'function' || (typeof gv === 'object' && gv !== null)) return gv;
    return null;
  }

  // The functions that answer with the __GV entry under their first argument
  // and then ask the host for their action (none for GetGlobalVar).
  function answerAndAct(args, needed, usage, message) {
    var gv = currentGV();
    if (gv === null) return null;
    if (args.length < needed) throw new ErrorType(usage);
    var first = asString(args[0]);
    var second = needed > 1 ? asString(args[1]) : '';
    var entry;
    try {
      entry = gv[first];
    } catch (e) {
      return '';
    }
    var answer = asString(entry);
    if (message) send(needed > 1 ? [message, first, second] : [message, first]);
    return answer;
  }

  function actWithoutAnswer(message) {
    if (currentGV() === null) return null;
    send([message]);
    return undefined;
  }

  try {
    var excmd = {
      stepDone: function stepDone() {
        send([msg.stepDone]);
        return true;
      },
      stepFail: function stepFail(reason) {
        send([msg.stepFail, typeof reason === 'string' ? reason : '']);
        return true;
      }
    };
    setData(global, 'excmd', excmd);

    if (!('__GV' in global)) setData(global, '__GV', {});

    var external = {
      SetGlobalVar: function SetGlobalVar(name, value) {
        var gv = currentGV();
        if (gv === null) return null;
        if (arguments.length < 2) throw new ErrorType('SetGlobalVar(name,value)');
        var key = asString(name);
        var text = asString(value);
        try {
          setData(gv, key, text);
        } catch (e) {}
        send([msg.setGlobalVar, key, text]);
        return text;
      },
      GetGlobalVar: function GetGlobalVar(name) {
        return answerAndAct(arguments, 1, 'GetGlobalVar(name)', null);
      },
      SaveToPDF: function SaveToPDF(path) {
        return answerAndAct(arguments, 1, 'SaveToPDF(path)', msg.saveToPdf);
      },
      SaveToPNG: function SaveToPNG(path) {
        return answerAndAct(arguments, 1, 'SaveToPNG(path)', msg.saveToPng);
      },
      RunProgram: function RunProgram(exename, arg) {
        return answerAndAct(arguments, 2, 'RunProgram(exename, arg)', msg.runProgram);
      },
      DownloadFile: function DownloadFile(url, path) {
        return answerAndAct(arguments, 2, 'DownloadFile(url, path)', msg.downloadFile);
      },
      Quit: function Quit() {
        return actWithoutAnswer(msg.quit);
      },
      ShowDevTools: function ShowDevTools() {
        return actWithoutAnswer(msg.showDevTools);
      }
    };
    setData(global, 'external', external);

    send([msg.tokDump]);
  } catch (e) {
    // Whatever was installed stays; a half set-up asks for no tokens.
  }
}))JS";

// Writes one `key: "value",` line of the message table. A trailing comma after the last member is
// legal in an object literal.
void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  out += "  ";
  out += key;
  out += ": ";
  out += JsStringLiteral(value);
  out += ",\n";
}

}  // namespace

// The result is the function expression followed by "(name, {…});", so each injection defines and
// calls the function in one statement.
std::string PageScriptSource(std::string_view bindingName) {
  // kPageScript ends in a closing parenthesis around the function, which is why appending "("
  // calls it.
  std::string out(kPageScript);
  out += "(";
  // Passing the binding name through JsStringLiteral keeps any name a single valid literal.
  out += JsStringLiteral(bindingName);
  out += ", {\n";
  // Each key here must match a property the script reads from `msg`, such as msg.stepDone or
  // msg.tokDump. A key the script reads but that is missing here would make that send carry an
  // undefined name.
  AppendMember(out, "stepDone", kMsgStepDone);
  AppendMember(out, "stepFail", kMsgStepFail);
  AppendMember(out, "setGlobalVar", kMsgSetGlobalVar);
  AppendMember(out, "tokDump", kMsgTokDump);
  AppendMember(out, "saveToPdf", kMsgSaveToPdf);
  AppendMember(out, "saveToPng", kMsgSaveToPng);
  AppendMember(out, "runProgram", kMsgRunProgram);
  AppendMember(out, "downloadFile", kMsgDownloadFile);
  AppendMember(out, "quit", kMsgQuit);
  AppendMember(out, "showDevTools", kMsgShowDevTools);
  // Closes both the table and the call.
  out += "});\n";
  return out;
}

}  // namespace tolvanek
