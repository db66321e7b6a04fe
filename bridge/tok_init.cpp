/*
 * Produces the Tok.Init answer as one self-contained script: the fixed function expression above,
 * followed by a call that passes every name and value as one flat array, alternating name then
 * value. Each string goes through JsStringLiteral.
 */
#include "bridge/tok_init.h"

#include <string_view>

#include "bridge/js_literal.h"

namespace tolvanek {
namespace {

// A function of the flat name/value list; BuildTokInitScript appends the call.
constexpr std::string_view kTokInitScript = R"JS((function (pairs) {
  'use strict';
  try {
    var gv;
    try {
      gv = window.__GV;
    } catch (e) {}
    if (typeof gv !== 'function' && (typeof gv !== 'object' || gv === null)) {
      gv = {};
      window.__GV = gv;
    }
    // A class field defines an own data property (writable, enumerable,
    // deletable) on whatever the base constructor returns. Unlike assignment
    // it passes by setters, so even "__proto__" lands as a plain entry, and
    // unlike Object.defineProperty it calls nothing a page could replace.
    var Target = function () {
      return gv;
    };
    for (var i = 0; i + 1 < pairs.length; i += 2) {
      try {
        new (class extends Target {
          [pairs[i]] = pairs[i + 1];
        })();
      } catch (e) {}
    }
  } catch (e) {}
}))JS";

}  // namespace

std::string BuildTokInitScript(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out(kTokInitScript);
  // The argument list opens right after the function expression's closing parenthesis, so the
  // script calls the function at once.
  out += "([";
  for (size_t i = 0; i < pairs.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    out += JsStringLiteral(pairs[i].first);
    out += ", ";
    out += JsStringLiteral(pairs[i].second);
  }
  // An empty list still yields a call, "([]);", so the script still runs and still makes sure __GV
  // exists.
  out += pairs.empty() ? "]);\n" : "\n]);\n";
  return out;
}

}  // namespace tolvanek
