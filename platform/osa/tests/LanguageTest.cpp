// The 'ascr' language through its internal interface: what scripts compute,
// where compile faults are, what a run changes, and the bounds.
#include <gtest/gtest.h>

#include "platform/osa/Script.h"

namespace {

using namespace macplatform::osa;

// Compiles and runs the run handler; the displayed result, or "error N" /
// "compile error N at A-B".
std::string RunText(const std::string& source) {
  Script script;
  ScriptFault fault;
  if (NewScript(source, &script, &fault) != noErr)
    return "compile error " + std::to_string(fault.number) + " at " + std::to_string(fault.start) + "-" +
           std::to_string(fault.end);
  Value result;
  bool has = false;
  if (RunHandler(&script, "run", {}, &result, &has, &fault) != noErr) return "error " + std::to_string(fault.number);
  return has ? DisplayValue(result) : "(none)";
}

TEST(Language, ScriptsCompute) {
  struct Row {
    const char* source;
    const char* expected;
  } rows[] = {
      {"return 1 + 2 * 3", "7"},
      {"return (1 + 2) * 3 - -4", "13"},
      {"return 7 div 2 & \",\" & 7 mod 2", "\"3,1\""},
      {"return \"a\\\"b\" & \"\\\\\"", "\"a\\\"b\\\\\""},
      {"return {1, \"two\", {3}}", "{1, \"two\", {3}}"},
      {"return {1} & 2 & {3, 4}", "{1, 2, 3, 4}"},
      {"return 1 & 2", "{1, 2}"},
      {"set x to 5\nif x > 3 then\n return \"big\"\nelse\n return \"small\"\nend if", "\"big\""},
      {"set x to 2\nif x = 1 then\n return 1\nelse if x is 2 then\n return 2\nend if\nreturn 3", "2"},
      {"if 1 is not 1 or 2 <= 1 then\n return true\nend if\nreturn not (1 < 2 and \"a\" < \"b\")", "false"},
      {"on double(n)\n return n * 2\nend double\nreturn double(double(5))", "20"},
      {"on fact(n)\n if n < 2 then\n return 1\n end if\n return n * fact(n - 1)\nend fact\nreturn fact(10)",
       "3628800"},
      {"set total to 0\nrepeat with i in {1, 2, 3}\n set total to total + i\nend repeat\nreturn total", "6"},
      {"set s to \"\"\nrepeat 3 times\n set s to s & \"ab\"\nend repeat\nreturn count of s", "6"},
      {"return item -1 of {1, 2, 3} & item 1 of {4}", "{3, 4}"},
      {"set x to 1\nset y to x + 1", "2"},  // no return: the last statement's value
      {"on f()\nend f\nf()", "missing value"},  // a call without a result gives missing value
      {"return missing value", "missing value"},
      {"-- a comment\nRETURN 1 -- another\n", "1"},
      {"return count of \"h\xC3\xA9\"", "2"},
      {"return file \"/a/b\"", "file \"Macintosh HD:a:b\""},
      {"return folder \"/a\"", "folder \"Macintosh HD:a:\""},
      {"error \"no\" number 42", "error 42"},
      {"return 1 div 0", "error -2701"},
      {"return 9223372036854775807 + 1", "error -2700"},
      {"return y", "error -2753"},
      {"return nothing(1)", "error -1708"},
      {"on f(a)\nend f\nreturn f()", "error -1721"},
      {"return item 4 of {1, 2, 3}", "error -1728"},
      {"if 1 then\nend if", "error -1700"},
      {"on f(n)\n return f(n + 1)\nend f\nreturn f(0)", "error -2706"},
      {"repeat 100000000 times\nend repeat", "error -2763"},
      {"set x to {}\nrepeat 40 times\n set x to {x}\nend repeat", "error -2700"},
      {"set x to \"ab\"\nrepeat 40 times\n set x to x & x\nend repeat", "error -2700"},
      // Inside a handler, a top-level variable that is no property is unknown.
      {"set x to 1\non f()\n return x\nend f\nreturn f()", "error -2753"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(RunText(row.source), row.expected);
  }
}

TEST(Language, CompileFaultsHaveTheirPlace) {
  struct Row {
    const char* source;
    size_t start, end;
  } rows[] = {
      {"return 1 +", 10, 10},
      {"set 1 to 2", 4, 5},
      {"return \"abc", 7, 11},
      {"return 1\non f(\nend f", 14, 15},
      {"return 99999999999999999999", 7, 26},
      {"on f()\nreturn 1\nend g", 20, 21},
      {"on f()\nend f\non f()\nend f", 13, 25},
      {"return 1 $ 2", 9, 10},
      {"if true then\nreturn 1", 21, 21},
      {"set x to \"a\\qb\"", 11, 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    Program program;
    ScriptFault fault;
    ASSERT_EQ(Compile(row.source, &program, &fault), errOSAScriptError);
    EXPECT_EQ(fault.number, errOSASyntaxError);
    EXPECT_EQ(fault.start, row.start);
    EXPECT_EQ(fault.end, row.end);
    EXPECT_FALSE(fault.message.empty());
  }
}

TEST(Language, NestingIsBoundedNotACrash) {
  Program program;
  ScriptFault fault;
  EXPECT_EQ(Compile("return " + std::string(100000, '(') + "1", &program, &fault), errOSAScriptError);
  EXPECT_EQ(Compile("return " + std::string(100000, '{'), &program, &fault), errOSAScriptError);
  std::string ifs;
  for (int i = 0; i < 5000; ++i) ifs += "if true then\n";
  EXPECT_EQ(Compile(ifs, &program, &fault), errOSAScriptError);
  std::string minuses;
  for (int i = 0; i < 50000; ++i) minuses += "- ";  // "--" would start a comment
  EXPECT_EQ(Compile("return " + minuses + "1", &program, &fault), errOSAScriptError);
  EXPECT_EQ(fault.number, errOSASyntaxError);
}

// "TERM OP TERM OP ... TERM" with `terms` terms.
std::string Chain(const std::string& term, const std::string& op, int terms) {
  std::string s = term;
  for (int i = 1; i < terms; ++i) s += op + term;
  return s;
}

// PREFIX repeated `times` times, then CORE, then SUFFIX as often.
std::string Wrapped(const std::string& prefix, const std::string& core, const std::string& suffix, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += prefix;
  s += core;
  for (int i = 0; i < times; ++i) s += suffix;
  return s;
}

// Every construct that makes the tree deeper counts against one bound:
// chains of left-associative operators as much as parentheses. Past it the
// script is refused at compile time (so also when a stored script is
// loaded); under it the script compiles and runs.
TEST(Language, EveryKindOfDepthCountsAgainstTheNestingBound) {
  struct Row {
    std::string name;
    std::string expr;    // after "return "
    const char* result;  // its value, or nullptr: "nested too deeply"
  };
  std::vector<Row> rows;
  // 100,000 terms of the longest kind still fit kMaxSourceBytes.
  for (int n : {100000, 20000, 100}) {
    const std::string size = " x" + std::to_string(n);
    rows.push_back({"+" + size, Chain("1", " + ", n), nullptr});
    rows.push_back({"*" + size, Chain("1", " * ", n), nullptr});
    rows.push_back({"and" + size, Chain("true", " and ", n), nullptr});
    rows.push_back({"or" + size, Chain("false", " or ", n), nullptr});
    rows.push_back({"&" + size, Chain("\"a\"", " & ", n), nullptr});
    rows.push_back({"unary minus" + size, Wrapped("- ", "1", "", n), nullptr});
    rows.push_back({"not" + size, Wrapped("not ", "true", "", n), nullptr});
    rows.push_back({"of" + size, Wrapped("item 1 of ", "{1}", "", n), nullptr});
    rows.push_back({"count of" + size, Wrapped("count of ", "{1}", "", n), nullptr});
    rows.push_back({"nested lists" + size, Wrapped("{", "1", "}", n), nullptr});
  }
  // Just under the bound: these compile and run.
  rows.push_back({"+ x40", Chain("1", " + ", 40), "40"});
  rows.push_back({"* x40", Chain("2", " * ", 40), "1099511627776"});
  rows.push_back({"and x40", Chain("true", " and ", 40), "true"});
  rows.push_back({"or x40", Chain("false", " or ", 40), "false"});
  rows.push_back({"& x40", Chain("\"a\"", " & ", 40), "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\""});
  rows.push_back({"unary minus x40", Wrapped("- ", "1", "", 40), "1"});
  rows.push_back({"not x40", Wrapped("not ", "true", "", 40), "true"});
  rows.push_back({"of x10", Wrapped("item 1 of ", Wrapped("{", "7", "}", 10), "", 10), "7"});
  rows.push_back({"nested lists x20", Wrapped("{", "1", "}", 20), "{{{{{{{{{{{{{{{{{{{{1}}}}}}}}}}}}}}}}}}}}"});
  rows.push_back({"chains in parentheses", Chain("(" + Chain("1", " + ", 10) + ")", " + ", 10), "100"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = "return " + row.expr;
    Script script;
    ScriptFault fault;
    const OSErr err = NewScript(source, &script, &fault);
    if (row.result == nullptr) {
      EXPECT_EQ(err, errOSAScriptError);
      EXPECT_EQ(fault.number, errOSASyntaxError);
      EXPECT_EQ(fault.message, "nested too deeply");
      EXPECT_LE(fault.end, source.size());
      continue;
    }
    ASSERT_EQ(err, noErr) << fault.message;
    EXPECT_EQ(RunText(source), row.result);
  }
  // Inside blocks there is less room: the same chain that compiles at the
  // top level is refused twenty blocks down.
  const std::string chain = "return " + Chain("1", " + ", 40) + "\n";
  std::string nested = Wrapped("if true then\n", chain, "end if\n", 20);
  Program program;
  ScriptFault fault;
  EXPECT_EQ(Compile(nested, &program, &fault), errOSAScriptError);
  EXPECT_EQ(fault.message, "nested too deeply");
}

// The deepest script the bounds allow: a handler that calls itself, each
// call at the bottom of the longest chain allowed, as deep as the run may go
// (the stack is bounded across calls too). Every depth under the bound runs
// to its end (under ASan too); past it the run fails, and never crashes.
TEST(Language, TheDeepestAllowedScriptFitsTheStack) {
  for (const char* op : {" + ", " and ", " & "}) {
    SCOPED_TRACE(op);
    const std::string term = std::string(op) == " and " ? "true" : std::string(op) == " & " ? "\"\"" : "0";
    // f(n) = f(n - 1) OP TERM OP ... OP TERM, and TERM when n is 0.
    std::string source = "on f(n)\n if n = 0 then\n  return " + term + "\n end if\n return f(n - 1)";
    int terms = 1;
    for (; terms < 100; ++terms) {
      Program program;
      ScriptFault fault;
      const std::string longer = source + op + term + "\nend f\nreturn f(1)";
      if (Compile(longer, &program, &fault) != noErr) break;
      source += op + term;
    }
    EXPECT_GT(terms, 40);
    EXPECT_LT(terms, 64);
    int n = 0;
    for (; n <= kMaxCallDepth; ++n) {
      const std::string result = RunText(source + "\nend f\nreturn f(" + std::to_string(n) + ")");
      if (result == "error -2706") break;
      EXPECT_EQ(result, term) << n;
    }
    EXPECT_GT(n, 10);
    EXPECT_LT(n, kMaxCallDepth);
  }
}

// Copies cost what they copy: a run that keeps copying large values stops at
// the memory bound (memFullErr, -108) or the work bound (-2763), however
// short the script; a run that looks at a large value without copying it
// does not pay for its size.
TEST(Language, CopiesCountAgainstTheRunsBounds) {
  // t: text of 1 MiB; l: a list of 65,536 items.
  const std::string megabyte = "set t to \"x\"\nrepeat 20 times\n set t to t & t\nend repeat\n";
  const std::string bigList = "set l to {1}\nrepeat 16 times\n set l to l & l\nend repeat\n";
  struct Row {
    const char* name;
    std::string source;
    const char* expected;
  } rows[] = {
      {"a 1 MiB text put in a list again and again",
       megabyte + "set m to {}\nrepeat 40 times\n set m to m & {t}\nend repeat\nreturn count of m", "error -108"},
      {"a 512 KiB text joined again and again",
       "set t to \"x\"\nrepeat 19 times\n set t to t & t\nend repeat\nrepeat 1000 times\n set u to t & \"x\"\nend "
       "repeat\nreturn count of u",
       "error -108"},
      {"a large list copied to be counted",
       bigList + "repeat 1000 times\n set c to count of (l & {})\nend repeat\nreturn c", "error -108"},
      {"a large list compared with itself",
       bigList + "repeat 1000 times\n set b to l = l\nend repeat\nreturn b", "error -108"},
      {"a large list handed to a handler",
       "on f(x)\n return 1\nend f\n" + bigList + "repeat 1000 times\n set c to f(l)\nend repeat\nreturn c",
       "error -108"},
      {"a 1 MiB text counted 1,000 times",
       megabyte + "repeat 1000 times\n set c to count of t\nend repeat\nreturn c", "error -2763"},
      // Looking at a variable in place costs the same for any size.
      {"count of a large list, 100,000 times",
       bigList + "repeat 100000 times\n set c to count of l\nend repeat\nreturn c", "65536"},
      {"item of a large list, 100,000 times",
       bigList + "repeat 100000 times\n set c to item -1 of l\nend repeat\nreturn c", "1"},
      {"count of a 1 MiB text, 100 times",
       megabyte + "repeat 100 times\n set c to count of t\nend repeat\nreturn c", "1048576"},
      // Under the bounds, large values still work.
      {"every item of a large list",
       bigList + "set n to 0\nrepeat with i in l\n set n to n + i\nend repeat\nreturn n", "65536"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RunText(row.source), row.expected);
  }
  // The messages say which bound.
  Script script;
  ScriptFault fault;
  ASSERT_EQ(NewScript(rows[0].source, &script, &fault), noErr);
  Value result;
  bool has = false;
  ASSERT_EQ(RunHandler(&script, "run", {}, &result, &has, &fault), errOSAScriptError);
  EXPECT_EQ(fault.message, "the script made more than 64 MiB of values");
  ASSERT_EQ(NewScript(rows[5].source, &script, &fault), noErr);
  ASSERT_EQ(RunHandler(&script, "run", {}, &result, &has, &fault), errOSAScriptError);
  EXPECT_EQ(fault.message, "the script ran too long");
}

TEST(Language, HandlersAndTheRunHandler) {
  struct Row {
    const char* source;
    std::vector<std::string> names;
  } rows[] = {
      {"on run\nend run\non open(x)\nend open", {"run", "open"}},
      {"return 1\non Open(x)\nend open", {"run", "open"}},
      {"on idle()\nend idle", {"idle"}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    Program program;
    ScriptFault fault;
    ASSERT_EQ(Compile(row.source, &program, &fault), noErr) << fault.message;
    std::vector<std::string> names;
    for (const Handler& h : program.handlers) names.push_back(h.name);
    EXPECT_EQ(names, row.names);
  }
  Program program;
  ScriptFault fault;
  EXPECT_EQ(Compile("return 1\non run\nend run", &program, &fault), errOSAScriptError);
  EXPECT_EQ(Compile("on run\nend run\nreturn 1", &program, &fault), errOSAScriptError);
  EXPECT_EQ(Compile("on run(x)\nend run", &program, &fault), errOSAScriptError);
}

TEST(Language, ARunThatChangesTheTopLevelMarksTheScriptModified) {
  Script script;
  ScriptFault fault;
  ASSERT_EQ(NewScript("property counter : 0\nset counter to counter + 1\nreturn counter", &script, &fault), noErr);
  EXPECT_FALSE(script.modified);
  Value result;
  bool has = false;
  ASSERT_EQ(RunHandler(&script, "run", {}, &result, &has, &fault), noErr);
  EXPECT_EQ(DisplayValue(result), "1");
  EXPECT_TRUE(script.modified);
  ASSERT_EQ(RunHandler(&script, "run", {}, &result, &has, &fault), noErr);
  EXPECT_EQ(DisplayValue(result), "2");

  // Setting a variable to the value it has changes nothing.
  ASSERT_EQ(NewScript("property p : {1, \"a\"}\nset p to {1, \"a\"}", &script, &fault), noErr);
  ASSERT_EQ(RunHandler(&script, "run", {}, &result, &has, &fault), noErr);
  EXPECT_FALSE(script.modified);
  // A handler's locals are not the script's state; its properties are.
  ASSERT_EQ(NewScript("property p : 1\non f(x)\n set y to x\n return y\nend f\non g()\n set p to 5\nend g", &script,
                      &fault),
            noErr);
  ASSERT_EQ(RunHandler(&script, "f", {Value::Integer(3)}, &result, &has, &fault), noErr);
  EXPECT_EQ(DisplayValue(result), "3");
  EXPECT_FALSE(script.modified);
  ASSERT_EQ(RunHandler(&script, "g", {}, &result, &has, &fault), noErr);
  EXPECT_TRUE(script.modified);
  EXPECT_EQ(DisplayValue(script.variables["p"]), "5");
}

TEST(Language, StorageKeepsSourceAndState) {
  Script script;
  ScriptFault fault;
  ASSERT_EQ(NewScript("property n : 0\nset n to n + 1\nset t to {\"x\", true}\non f(a, b)\nend f", &script, &fault),
            noErr);
  Value result;
  bool has = false;
  ASSERT_EQ(RunHandler(&script, "run", {}, &result, &has, &fault), noErr);
  std::string bytes;
  ASSERT_EQ(StoreScript(script, &bytes), noErr);
  // The head, byte for byte: magic, subtype, version 1, flags 0, source length.
  const std::string source = script.source;
  ASSERT_GE(bytes.size(), 16u + source.size());
  EXPECT_EQ(bytes.substr(0, 12), std::string("TWosascr\0\1\0\0", 12));
  EXPECT_EQ(bytes.substr(12, 4), std::string("\0\0\0", 3) + char(source.size()));
  EXPECT_EQ(bytes.substr(16, source.size()), source);
  EXPECT_EQ(StorageSubtype(bytes.data(), bytes.size()), OSType('ascr'));

  Script loaded;
  ASSERT_EQ(LoadScript(bytes.data(), bytes.size(), &loaded), noErr);
  EXPECT_FALSE(loaded.modified);
  EXPECT_EQ(loaded.source, source);
  EXPECT_EQ(DisplayValue(loaded.variables["n"]), "1");
  EXPECT_EQ(DisplayValue(loaded.variables["t"]), "{\"x\", true}");
  ASSERT_EQ(loaded.program.handlers.size(), 2u);

  // Damaged forms are refused, never half loaded.
  struct Row {
    std::string bytes;
    OSErr expected;
  } rows[] = {
      {"", errOSABadStorageType},
      {bytes.substr(0, 3), errOSABadStorageType},
      {"XXXX" + bytes.substr(4), errOSABadStorageType},
      {bytes.substr(0, 8) + std::string("\0\2", 2) + bytes.substr(10), errOSADataFormatTooNew},
      {bytes.substr(0, 8) + std::string("\0\0", 2) + bytes.substr(10), errOSADataFormatObsolete},
      {bytes + "x", errAECorruptData},
      {bytes.substr(0, bytes.size() - 1), errAECorruptData},
      {bytes.substr(0, 12) + std::string("\xFF\xFF\xFF\xFF") + bytes.substr(16), errAECorruptData},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes.size());
    Script bad;
    EXPECT_EQ(LoadScript(row.bytes.data(), row.bytes.size(), &bad), row.expected);
  }
  // Every shorter form is refused.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Script bad;
    EXPECT_NE(LoadScript(bytes.data(), n, &bad), noErr) << n;
  }
}

// A storage form: no source and no handlers, with these variables.
std::string StateForm(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::string form("TWosascr\0\1\0\0\0\0\0\0\0\0", 18);
  form += char(variables.size() >> 8);
  form += char(variables.size() & 0xFF);
  for (const auto& [name, value] : variables) form += char(name.size()) + name + value;
  return form;
}

// A stored list of `n` missing values.
std::string StoredList(size_t n) {
  std::string v("\4", 1);
  for (int shift = 24; shift >= 0; shift -= 8) v += char((n >> shift) & 0xFF);
  return v + std::string(n, '\0');
}

// The state a script keeps is bounded as it is loaded, as it is stored and
// when its properties are compiled, so that a few megabytes of storage
// form cannot take hundreds in memory.
TEST(Language, TheStateIsBoundedWhereverItIsMade) {
  const std::string list100k = StoredList(100000);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += list100k;
  const std::string listOfLists = std::string("\4\0\0\0\x14", 5) + twenty;
  std::vector<std::pair<std::string, std::string>> manyNames;
  for (int i = 0; i < 65535; ++i) {
    std::string name(255, 'v');
    for (int k = 0, j = i; k < 5; ++k, j /= 26) name[size_t(k)] = char('a' + j % 26);
    manyNames.emplace_back(name, std::string(1, '\0'));
  }
  struct Row {
    const char* name;
    std::string form;
    OSErr expected;
  } rows[] = {
      {"a list of 100,000 items", StateForm({{"v", list100k}}), noErr},
      {"20 lists of 100,000 items", StateForm({{"v", listOfLists}}), errAECorruptData},
      {"65,535 variables of long names", StateForm(manyNames), errAECorruptData},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Script script;
    EXPECT_EQ(LoadScript(row.form.data(), row.form.size(), &script), row.expected);
  }

  // A run may make more state than a storage form keeps: storing it fails.
  Script script;
  ScriptFault fault;
  ASSERT_EQ(NewScript("set a to {1}\nrepeat 16 times\n set a to a & a\nend repeat\nset b to a\nset c to a\n",
                      &script, &fault),
            noErr);
  Value result;
  bool has = false;
  ASSERT_EQ(RunHandler(&script, "run", {}, &result, &has, &fault), noErr) << fault.message;
  std::string bytes;
  EXPECT_EQ(StoreScript(script, &bytes), errOSASystemError);
  ASSERT_EQ(NewScript("set a to {1}\nrepeat 16 times\n set a to a & a\nend repeat\nset b to a\n", &script, &fault),
            noErr);
  ASSERT_EQ(RunHandler(&script, "run", {}, &result, &has, &fault), noErr) << fault.message;
  EXPECT_EQ(StoreScript(script, &bytes), noErr);

  // Properties are state from the start.
  std::string items = "1";
  for (int i = 1; i < 100000; ++i) items += ",1";
  Program program;
  EXPECT_EQ(Compile("property p : {" + items + "}\n", &program, &fault), noErr) << fault.message;
  EXPECT_EQ(Compile("property p : {" + items + "}\nproperty q : {" + items + "}\n", &program, &fault),
            errOSAScriptError);
  EXPECT_EQ(fault.message, "the properties' values are too large");
}

}  // namespace
