// Script.h — the 'ascr' language inside the platform: values, the compiled
// program, the compiler, the interpreter and the storage format.
//
// Internal to platform/osa (and its tests and fuzzers). Compiling gives a
// Program (a tree, never stored: the storage form keeps the source and the
// compiler makes the tree again on load). Running a handler changes the
// script's top-level variables; those are the script's state, kept in the
// storage form, and a change of one marks the script modified.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/core/MacTypes.h"
#include "platform/osa/OSA.h"

namespace macplatform::osa {

// Bounds, so that no source, storage form or script can exhaust the stack,
// the heap or the time of the process.
inline constexpr size_t kMaxSourceBytes = 1 << 20;
inline constexpr int kMaxNesting = 64;          // parser: blocks, expressions and the tree's height
inline constexpr int kMaxCallDepth = 64;        // interpreter: handler calls
// Interpreter: statements and expressions being run at once, across calls
// (each handler's tree is at most kMaxNesting deep, but calls stack them).
inline constexpr int kMaxRunDepth = 1024;
inline constexpr int kMaxValueDepth = 32;       // lists in lists
inline constexpr size_t kMaxListItems = 100000;
inline constexpr size_t kMaxTextBytes = 1 << 20;
// A run's time: one unit per statement, expression, loop turn and handler
// call, per value made, copied, compared or counted (a list of n items is
// n + 1 values), and per kTextBytesPerUnit bytes of text made, copied,
// compared or counted, and kWorkPerEvent per event sent (each may wait for
// its answer). Past it: errOSAScriptTooLong.
inline constexpr size_t kMaxWorkPerRun = 4000000;
inline constexpr size_t kTextBytesPerUnit = 64;
inline constexpr size_t kWorkPerEvent = 1000;
// A run's memory: the bytes of text and descriptors made or copied, and
// kItemBytes per list item made or copied, added up over the run (what is
// freed is not given back). Past it: memFullErr.
inline constexpr size_t kMaxBytesPerRun = 64 << 20;
inline constexpr size_t kItemBytes = 96;
// A script's state (its variables: each one's name and kItemBytes, and
// its value counted as above) when it is compiled, stored or loaded.
inline constexpr size_t kMaxStateBytes = 16 << 20;

// ---------------------------------------------------------------------------
// Values.

struct Value {
  enum Kind { kMissing, kInteger, kText, kBoolean, kList, kDesc };
  Kind kind = kMissing;
  SInt64 integer = 0;  // kInteger; kBoolean: 0 or 1
  std::string bytes;   // kText: UTF-8; kDesc: the descriptor's flattened form
  std::vector<Value> items;  // kList
  int depth = 0;       // lists: 1 + the deepest item's depth

  static Value Integer(SInt64 i) { Value v; v.kind = kInteger; v.integer = i; return v; }
  static Value Text(std::string s) { Value v; v.kind = kText; v.bytes = std::move(s); return v; }
  static Value Boolean(bool b) { Value v; v.kind = kBoolean; v.integer = b ? 1 : 0; return v; }
  // Fails (false) past kMaxValueDepth.
  static bool List(std::vector<Value> items, Value* out);
};
bool operator==(const Value& a, const Value& b);
static_assert(sizeof(Value) <= kItemBytes, "a list item counts for at least its size");

// What a value holds: its list items at every level and its text or
// descriptor bytes (with those of its items). Visits each item once.
struct Footprint {
  size_t items = 0;
  size_t textBytes = 0;
  size_t Bytes() const { return textBytes + items * kItemBytes; }  // as kMaxBytesPerRun counts
  size_t Work() const { return 1 + items + textBytes / kTextBytesPerUnit; }  // as kMaxWorkPerRun counts
};
Footprint FootprintOf(const Value& value);

// A descriptor as a value (flattened) and back; a list of plain items
// becomes a list value. `depth` counts nesting.
[[nodiscard]] OSErr ValueFromDesc(const AEDesc* desc, Value* value, int depth = 0);
[[nodiscard]] OSErr DescFromValue(const Value& value, AEDesc* desc);
// The value as the language writes it: 42, "text", {1, "a"}, true, missing
// value, file "Macintosh HD:a:b", comment of file "...".
std::string DisplayValue(const Value& value);

// The properties a tell block names by word (selection 'sele', comment
// 'comt', ...), both ways; NULL for a code without a word. The words are the
// Finder's terms that the language takes (platform/finderterms).
bool PropertyCodeOfWord(const std::string& word, OSType* code);
const char* WordOfPropertyCode(OSType code);

// ---------------------------------------------------------------------------
// The compiled program.

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using Block = std::vector<Stmt>;

struct Expr {
  enum Kind {
    kLiteral,   // value
    kList,      // kids
    kVariable,  // name
    kCall,      // name, kids = arguments
    kBinary,    // op, kids[0], kids[1]
    kNot, kNegate,  // kids[0]
    kItem,      // kids[0] index, kids[1] list
    kCount,     // kids[0]
    kFile, kFolder,  // kids[0] the path
    kGet,       // code, kids: the owner (none: the application); sent to the target
  };
  Kind kind = kLiteral;
  Value value;
  std::string name;  // also the operator: "+", "-", "*", "div", "mod", "&", "=", "<>", "<", ">", "<=", ">=", "and", "or"
  OSType code = 0;
  std::vector<ExprPtr> kids;
  int height = 1;             // levels of the tree from here down (a leaf: 1)
  size_t start = 0, end = 0;  // source range
};

struct Stmt {
  enum Kind {
    kSet,          // name, expr
    kSetProperty,  // code, owner (may be null), expr; sent to the target
    kReturn,       // expr (may be null)
    kIf,           // conditions[i] -> blocks[i]; blocks has one more when there is an else
    kRepeatTimes,  // expr, blocks[0]
    kRepeatWith,   // name, expr, blocks[0]
    kTell,         // name (the application), blocks[0]
    kError,        // expr (message), owner (number, may be null)
    kExpression,   // expr
  };
  Kind kind = kExpression;
  std::string name;
  OSType code = 0;
  ExprPtr expr, owner;
  std::vector<ExprPtr> conditions;
  std::vector<Block> blocks;
  size_t start = 0, end = 0;
};

struct Handler {
  std::string name;  // lower case
  std::vector<std::string> params;
  Block body;
  size_t start = 0, end = 0;  // source range, "on" to the end of "end NAME"
};

struct Program {
  std::vector<Handler> handlers;  // source order; "run" first when the top level has statements
  std::vector<std::pair<std::string, Value>> properties;  // declared with their first values
  const Handler* Find(const std::string& name) const;
};

// A fault in a script: its number, message and source range.
struct ScriptFault {
  SInt32 number = 0;
  std::string message;
  size_t start = 0, end = 0;
};

// Compiles source text (UTF-8). On a fault: errOSAScriptError, with the
// fault's number (errOSASyntaxError, errOSASyntaxTypeError), message and
// range in `fault`.
[[nodiscard]] OSErr Compile(const std::string& source, Program* program, ScriptFault* fault);

// ---------------------------------------------------------------------------
// Scripts and running them.

struct Script {
  std::string source;
  Program program;
  std::map<std::string, Value> variables;  // the top level's variables (properties among them)
  bool modified = false;
};

// Makes a script from source: compiled, its properties set.
[[nodiscard]] OSErr NewScript(const std::string& source, Script* script, ScriptFault* fault);

// Runs a handler with arguments. `hasResult` is false when the handler gave
// no value. On a fault: errOSAScriptError with `fault` filled (a target's
// error carries the target's number).
// `workBudget` is kMaxWorkPerRun but for fuzzers, which want short runs.
[[nodiscard]] OSErr RunHandler(Script* script, const std::string& name, const std::vector<Value>& args,
                               Value* result, bool* hasResult, ScriptFault* fault,
                               size_t workBudget = kMaxWorkPerRun);

// ---------------------------------------------------------------------------
// The storage form (docs/platform.md, "Open Scripting Architecture").

inline constexpr OSType kStorageMagic = 'TWos';
inline constexpr UInt16 kStorageVersion = 1;

// errOSASystemError for a script whose state passes kMaxStateBytes or whose
// form would pass kMaxStorageBytes.
[[nodiscard]] OSErr StoreScript(const Script& script, std::string* bytes);
// errOSABadStorageType for bytes of another magic or component,
// errAECorruptData for bytes that are not a whole script (or more than
// kMaxStorageBytes, or a state past kMaxStateBytes),
// errOSADataFormatTooNew / errOSADataFormatObsolete for other versions.
[[nodiscard]] OSErr LoadScript(const void* data, size_t size, Script* script);
// The component subtype a storage form names, or 0 when it is none.
OSType StorageSubtype(const void* data, size_t size);

}  // namespace macplatform::osa
