// Interpreter.cpp — runs a compiled handler over a script's variables.
//
// A run walks the tree. The top level (the run handler) reads and writes the
// script's variables; another handler has its own locals, and sees the
// script's properties. `tell application "NAME"` blocks name the target of
// `get` and `set` of properties, which become 'core'/'getd' and
// 'core'/'setd' events sent with AESend; a target's error ends the run
// with the target's number. Every statement and expression, and every value
// made, copied, compared or counted, costs work (kMaxWorkPerRun) by its
// size; every value made or copied costs memory (kMaxBytesPerRun) by its
// size; handler calls count against kMaxCallDepth, and the statements and
// expressions being run at once against kMaxRunDepth. So no script runs for
// ever, grows without bound or overflows the stack. Values are moved where
// they can be, and `count` and `item` look at a variable in place.
#include <algorithm>
#include <new>

#include "platform/core/ResultWords.h"
#include "platform/corefoundation/HFSPaths.h"
#include "platform/osa/Script.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "platform/appleevents/ScopedDesc.h"

namespace macplatform::osa {

namespace {

struct RunFault {};  // thrown inside the interpreter only, caught in RunHandler

struct Frame {
  bool topLevel = false;
  std::map<std::string, Value> locals;
  std::vector<std::string> targets;  // tell blocks, innermost last
  Value last;
  bool hasLast = false;
};

class Runner {
 public:
  Runner(Script* script, ScriptFault* fault, size_t budget) : script_(script), fault_(fault), budget_(budget) {}

  // The handler's result; `has` false when it gave none.
  Value Call(const std::string& name, std::vector<Value> args, bool* has, size_t start, size_t end) {
    const Handler* h = script_->program.Find(name);
    if (h == nullptr) Fail(errOSAUndefinedHandler, "no handler named " + name, start, end);
    if (h->params.size() != args.size())
      Fail(errAEWrongNumberArgs,
           name + " takes " + std::to_string(h->params.size()) + " parameters, not " + std::to_string(args.size()),
           start, end);
    if (++depth_ > kMaxCallDepth) Fail(errOSAStackOverflow, "handler calls nested too deeply", start, end);
    Frame frame;
    frame.topLevel = name == "run";
    for (size_t i = 0; i < args.size(); ++i) frame.locals[h->params[i]] = std::move(args[i]);
    Value result;
    *has = false;
    if (RunBlock(h->body, &frame, &result, has)) {
      // Returned.
    } else if (frame.hasLast) {
      result = std::move(frame.last);
      *has = true;
    }
    --depth_;
    return result;
  }

 private:
  [[noreturn]] void Fail(SInt32 number, const std::string& message, size_t start, size_t end) {
    fault_->number = number;
    fault_->message = message;
    fault_->start = start;
    fault_->end = end;
    throw RunFault{};
  }

  void Charge(size_t units, size_t start, size_t end) {
    work_ += units;
    if (work_ > budget_) Fail(errOSAScriptTooLong, "the script ran too long", start, end);
  }
  void ChargeBytes(size_t bytes, size_t start, size_t end) {
    bytes_ += bytes;
    if (bytes_ > kMaxBytesPerRun)
      Fail(memFullErr, "the script made more than " + std::to_string(kMaxBytesPerRun >> 20) + " MiB of values",
           start, end);
  }
  // One more statement or expression being run, for as long as it lives.
  struct Deeper {
    Deeper(Runner* r, size_t start, size_t end) : r_(r) {
      if (++r_->level_ > kMaxRunDepth) r_->Fail(errOSAStackOverflow, "handler calls nested too deeply", start, end);
    }
    ~Deeper() { --r_->level_; }
    Runner* r_;
  };

  // A value about to be made or copied: its work and its memory, charged
  // before the copy exists.
  void Made(const Value& v, size_t start, size_t end) {
    const Footprint f = FootprintOf(v);
    Charge(f.Work(), start, end);
    ChargeBytes(f.Bytes(), start, end);
  }
  Value Copy(const Value& v, const Expr& e) {
    Made(v, e.start, e.end);
    return v;
  }
  // A value looked at whole (compared, counted): its work.
  void Visit(const Value& v, size_t start, size_t end) { Charge(FootprintOf(v).Work(), start, end); }

  // --- variables
  // The variable's value where it is kept; valid until the next statement
  // or expression runs.
  const Value& Lookup(const std::string& name, const Frame& frame, const Expr& e) {
    if (frame.topLevel) {
      auto it = script_->variables.find(name);
      if (it != script_->variables.end()) return it->second;
    } else {
      auto it = frame.locals.find(name);
      if (it != frame.locals.end()) return it->second;
      for (const auto& p : script_->program.properties)
        if (p.first == name) return script_->variables[name];
    }
    Fail(errOSAUndefinedVariable, "the variable " + name + " is not defined", e.start, e.end);
  }

  // An operand looked at but not kept: a variable in place, anything else
  // evaluated into `scratch`.
  const Value& Look(const Expr& e, Frame* frame, Value* scratch) {
    if (e.kind != Expr::kVariable) {
      *scratch = Eval(e, frame);
      return *scratch;
    }
    Charge(1, e.start, e.end);
    return Lookup(e.name, *frame, e);
  }

  // Stores a value the caller has paid for (made, or copied with Made).
  void Write(const std::string& name, Value v, Frame* frame, size_t start, size_t end) {
    bool property = false;
    for (const auto& p : script_->program.properties)
      if (p.first == name) property = true;
    if (!frame->topLevel && !property) {
      frame->locals[name] = std::move(v);
      return;
    }
    auto it = script_->variables.find(name);
    if (it != script_->variables.end()) Visit(v, start, end);  // the comparison
    if (it != script_->variables.end() && it->second == v) return;  // no change
    script_->variables[name] = std::move(v);
    script_->modified = true;
  }

  // --- statements: true when a return ended the block
  bool RunBlock(const Block& block, Frame* frame, Value* result, bool* has) {
    for (const Stmt& s : block)
      if (RunStatement(s, frame, result, has)) return true;
    return false;
  }

  bool RunStatement(const Stmt& s, Frame* frame, Value* result, bool* has) {
    Charge(1, s.start, s.end);
    Deeper deeper(this, s.start, s.end);
    switch (s.kind) {
      case Stmt::kSet: {
        Value v = Eval(*s.expr, frame);
        Made(v, s.start, s.end);  // kept twice: in the variable and as the last value
        Write(s.name, v, frame, s.start, s.end);
        frame->last = std::move(v);
        frame->hasLast = true;
        return false;
      }
      case Stmt::kSetProperty: {
        Value v = Eval(*s.expr, frame);
        SetProperty(s, v, frame);
        frame->last = std::move(v);
        frame->hasLast = true;
        return false;
      }
      case Stmt::kReturn:
        *has = s.expr != nullptr;
        if (s.expr) *result = Eval(*s.expr, frame);
        return true;
      case Stmt::kIf:
        for (size_t i = 0; i < s.conditions.size(); ++i)
          if (Truth(*s.conditions[i], frame)) return RunBlock(s.blocks[i], frame, result, has);
        if (s.blocks.size() > s.conditions.size()) return RunBlock(s.blocks.back(), frame, result, has);
        return false;
      case Stmt::kRepeatTimes: {
        Value n = Eval(*s.expr, frame);
        if (n.kind != Value::kInteger) Fail(errAECoercionFail, "repeat needs a number of times", s.expr->start, s.expr->end);
        for (SInt64 i = 0; i < n.integer; ++i) {
          Charge(1, s.start, s.end);
          if (RunBlock(s.blocks[0], frame, result, has)) return true;
        }
        return false;
      }
      case Stmt::kRepeatWith: {
        Value list = Eval(*s.expr, frame);
        std::vector<Value> items;
        if (list.kind == Value::kList) items = std::move(list.items);
        else items.push_back(std::move(list));
        for (Value& item : items) {
          Charge(1, s.start, s.end);
          Write(s.name, std::move(item), frame, s.start, s.end);
          if (RunBlock(s.blocks[0], frame, result, has)) return true;
        }
        return false;
      }
      case Stmt::kTell: {
        frame->targets.push_back(s.name);
        const bool returned = RunBlock(s.blocks[0], frame, result, has);
        frame->targets.pop_back();
        return returned;
      }
      case Stmt::kError: {
        Value message = Eval(*s.expr, frame);
        SInt64 number = errOSAGeneralError;
        if (s.owner) {
          Value n = Eval(*s.owner, frame);
          if (n.kind != Value::kInteger || n.integer < INT32_MIN || n.integer > INT32_MAX)
            Fail(errAECoercionFail, "an error number is a 32-bit integer", s.owner->start, s.owner->end);
          number = n.integer;
        }
        Fail(SInt32(number), message.kind == Value::kText ? message.bytes : DisplayValue(message), s.start, s.end);
      }
      case Stmt::kExpression:
        frame->last = Eval(*s.expr, frame);
        frame->hasLast = true;
        return false;
    }
    return false;
  }

  bool Truth(const Expr& e, Frame* frame) {
    Value v = Eval(e, frame);
    if (v.kind != Value::kBoolean) Fail(errAECoercionFail, "expected true or false", e.start, e.end);
    return v.integer != 0;
  }

  // --- expressions
  Value Eval(const Expr& e, Frame* frame) {
    Charge(1, e.start, e.end);
    Deeper deeper(this, e.start, e.end);
    switch (e.kind) {
      case Expr::kLiteral:
        return Copy(e.value, e);
      case Expr::kList: {
        std::vector<Value> items;
        for (const ExprPtr& k : e.kids) items.push_back(Eval(*k, frame));
        return MakeList(std::move(items), e);
      }
      case Expr::kVariable:
        return Copy(Lookup(e.name, *frame, e), e);
      case Expr::kCall: {
        std::vector<Value> args;
        for (const ExprPtr& k : e.kids) args.push_back(Eval(*k, frame));
        bool has = false;
        return Call(e.name, std::move(args), &has, e.start, e.end);
      }
      case Expr::kBinary:
        return BinaryOp(e, frame);
      case Expr::kNot:
        return Value::Boolean(!Truth(*e.kids[0], frame));
      case Expr::kNegate: {
        Value v = Integer(*e.kids[0], frame);
        if (v.integer == INT64_MIN) Fail(errOSAGeneralError, "the number is too large", e.start, e.end);
        return Value::Integer(-v.integer);
      }
      case Expr::kItem: {
        Value index = Integer(*e.kids[0], frame);
        Value scratch;
        const Value& list = Look(*e.kids[1], frame, &scratch);
        if (list.kind != Value::kList) Fail(errAECoercionFail, "item of something that is not a list", e.start, e.end);
        const SInt64 n = SInt64(list.items.size());
        const SInt64 i = index.integer < 0 ? n + 1 + index.integer : index.integer;
        if (index.integer == 0 || i < 1 || i > n)
          Fail(errAENoSuchObject, "no item " + std::to_string(index.integer) + " in a list of " + std::to_string(n),
               e.start, e.end);
        if (&list == &scratch) return std::move(scratch.items[size_t(i - 1)]);
        return Copy(list.items[size_t(i - 1)], e);
      }
      case Expr::kCount: {
        Value scratch;
        const Value& v = Look(*e.kids[0], frame, &scratch);
        if (v.kind == Value::kList) return Value::Integer(SInt64(v.items.size()));
        if (v.kind == Value::kText) {
          Charge(v.bytes.size() / kTextBytesPerUnit, e.start, e.end);
          SInt64 characters = 0;
          for (unsigned char c : v.bytes)
            if ((c & 0xC0) != 0x80) ++characters;
          return Value::Integer(characters);
        }
        Fail(errAECoercionFail, "count of something that is neither a list nor text", e.start, e.end);
      }
      case Expr::kFile:
      case Expr::kFolder:
        return ItemSpecifier(e, frame);
      case Expr::kGet:
        return GetProperty(e, frame);
    }
    return Value{};
  }

  Value Integer(const Expr& e, Frame* frame) {
    Value v = Eval(e, frame);
    if (v.kind != Value::kInteger) Fail(errAECoercionFail, "expected a number", e.start, e.end);
    return v;
  }

  // A list of items already paid for: the list itself is charged.
  Value MakeList(std::vector<Value> items, const Expr& e) {
    Charge(items.size(), e.start, e.end);
    ChargeBytes(items.size() * kItemBytes, e.start, e.end);
    Value v;
    if (!Value::List(std::move(items), &v)) Fail(errOSAGeneralError, "a list too large or nested too deeply", e.start, e.end);
    return v;
  }

  // Text of `size` bytes, charged before it is made by `make`.
  template <typename Make>
  Value Text(size_t size, const Expr& e, Make make) {
    if (size > kMaxTextBytes) Fail(errOSAGeneralError, "text too long", e.start, e.end);
    Charge(1 + size / kTextBytesPerUnit, e.start, e.end);
    ChargeBytes(size, e.start, e.end);
    return Value::Text(make());
  }

  Value BinaryOp(const Expr& e, Frame* frame) {
    const std::string& op = e.name;
    if (op == "and") return Value::Boolean(Truth(*e.kids[0], frame) && Truth(*e.kids[1], frame));
    if (op == "or") return Value::Boolean(Truth(*e.kids[0], frame) || Truth(*e.kids[1], frame));
    Value a = Eval(*e.kids[0], frame);
    Value b = Eval(*e.kids[1], frame);
    if (op == "=" || op == "<>") {
      Visit(a.kind == Value::kList && b.kind == Value::kList && a.items.size() > b.items.size() ? b : a, e.start,
            e.end);
      return Value::Boolean((a == b) == (op == "="));
    }
    if (op == "&") {
      // Text and text, or text and a number: text.
      const auto textual = [](const Value& v) { return v.kind == Value::kText || v.kind == Value::kInteger; };
      if ((a.kind == Value::kText || b.kind == Value::kText) && textual(a) && textual(b)) {
        const std::string left = a.kind == Value::kText ? std::move(a.bytes) : std::to_string(a.integer);
        const std::string right = b.kind == Value::kText ? std::move(b.bytes) : std::to_string(b.integer);
        return Text(left.size() + right.size(), e, [&] { return left + right; });
      }
      std::vector<Value> items;
      if (a.kind == Value::kList) items = std::move(a.items);
      else items.push_back(std::move(a));
      if (b.kind == Value::kList) {
        if (items.size() + b.items.size() > kMaxListItems) Fail(errOSAGeneralError, "a list too large", e.start, e.end);
        for (Value& v : b.items) items.push_back(std::move(v));
      } else {
        items.push_back(std::move(b));
      }
      return MakeList(std::move(items), e);
    }
    if (op == "<" || op == ">" || op == "<=" || op == ">=") {
      int c = 0;
      if (a.kind == Value::kInteger && b.kind == Value::kInteger) c = a.integer < b.integer ? -1 : a.integer > b.integer;
      else if (a.kind == Value::kText && b.kind == Value::kText) {
        Charge(std::min(a.bytes.size(), b.bytes.size()) / kTextBytesPerUnit, e.start, e.end);
        c = a.bytes.compare(b.bytes);
      }
      else Fail(errAECoercionFail, "can compare only two numbers or two texts", e.start, e.end);
      return Value::Boolean(op == "<" ? c < 0 : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0);
    }
    if (a.kind != Value::kInteger) Fail(errAECoercionFail, "expected a number", e.kids[0]->start, e.kids[0]->end);
    if (b.kind != Value::kInteger) Fail(errAECoercionFail, "expected a number", e.kids[1]->start, e.kids[1]->end);
    SInt64 r = 0;
    bool overflow = false;
    if (op == "+") overflow = __builtin_add_overflow(a.integer, b.integer, &r);
    else if (op == "-") overflow = __builtin_sub_overflow(a.integer, b.integer, &r);
    else if (op == "*") overflow = __builtin_mul_overflow(a.integer, b.integer, &r);
    else {
      if (b.integer == 0) Fail(errOSADivideByZero, "division by zero", e.start, e.end);
      if (a.integer == INT64_MIN && b.integer == -1) overflow = true;
      else r = op == "div" ? a.integer / b.integer : a.integer % b.integer;
    }
    if (overflow) Fail(errOSAGeneralError, "the number is too large", e.start, e.end);
    return Value::Integer(r);
  }

  // --- objects and the target
  Value ItemSpecifier(const Expr& e, Frame* frame) {
    Value path = Eval(*e.kids[0], frame);
    if (path.kind != Value::kText || path.bytes.empty())
      Fail(errAECoercionFail, "a file or folder is named by its path as text", e.start, e.end);
    // A Linux path is given as the HFS path the Finder names items by.
    std::string hfs = path.bytes;
    if (hfs[0] == '/') {
      if (macplatform::HFSPathFromPOSIXPath(path.bytes, &hfs) != noErr)
        Fail(bdNamErr, "bad path " + path.bytes, e.start, e.end);
      if (e.kind == Expr::kFolder && hfs.back() != ':') hfs.push_back(':');
    }
    ae::ScopedDesc name, spec;
    OSErr err = AECoercePtr(typeUTF8Text, hfs.data(), Size(hfs.size()), typeUnicodeText, &name.d);
    if (err == noErr)
      err = CreateObjSpecifier(e.kind == Expr::kFile ? cFile : cFolder, nullptr, formName, &name.d, false, &spec.d);
    Value v;
    if (err == noErr) err = ValueFromDesc(&spec.d, &v);
    if (err != noErr) Fail(err, "cannot name " + path.bytes, e.start, e.end);
    Made(v, e.start, e.end);
    return v;
  }

  // The property specifier {want 'prop', form 'prop', seld CODE, from OWNER}.
  void PropertySpecifier(OSType code, const Expr* owner, Frame* frame, AEDesc* spec, size_t start, size_t end) {
    ae::ScopedDesc container, key;
    if (owner != nullptr) {
      Value o = Eval(*owner, frame);
      Made(o, owner->start, owner->end);  // copied into the descriptor
      OSErr err = DescFromValue(o, &container.d);
      if (err == noErr && container.d.descriptorType != typeObjectSpecifier) err = errAENotAnObjSpec;
      if (err != noErr) Fail(err, "the owner of a property is an object", owner->start, owner->end);
    }
    OSErr err = AECreateDesc(typeType, &code, sizeof code, &key.d);
    if (err == noErr)
      err = CreateObjSpecifier(cProperty, owner != nullptr ? &container.d : nullptr, formPropertyID, &key.d, false,
                               spec);
    if (err != noErr) Fail(err, "cannot name the property", start, end);
  }

  // Sends a 'core' event to the innermost target; the reply's direct object.
  Value Send(AEEventID id, const AEDesc* object, const AEDesc* data, const Frame& frame, size_t start, size_t end) {
    if (frame.targets.empty()) Fail(errAENoSuchObject, "no application to ask", start, end);
    const std::string& app = frame.targets.back();
    Charge(kWorkPerEvent, start, end);
    processes::Entry entry;
    OSErr err = processes::FindByName(app, &entry);
    if (err != noErr) Fail(err, "application " + app + " is not running", start, end);
    const ProcessSerialNumber psn = {0, entry.serial};
    ae::ScopedDesc address, event, reply;
    err = AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &address.d);
    if (err == noErr)
      err = AECreateAppleEvent(kAECoreSuite, id, &address.d, kAutoGenerateReturnID, kAnyTransactionID, &event.d);
    if (err == noErr) err = AEPutParamDesc(&event.d, keyDirectObject, object);
    if (err == noErr && data != nullptr) err = AEPutParamDesc(&event.d, keyAEData, data);
    if (err == noErr)
      err = AESend(&event.d, &reply.d, kAEWaitReply | kAENeverInteract, kAENormalPriority, kAEDefaultTimeout,
                   nullptr, nullptr);
    if (err != noErr) Fail(err, app + " got an error: cannot send the event" + Words(err), start, end);
    // The target's error, with its message when it sent one; else what the
    // event asked for and the error's words.
    SInt32 number = 0;
    DescType type = 0;
    Size size = 0;
    if (AEGetParamPtr(&reply.d, keyErrorNumber, typeSInt32, &type, &number, sizeof number, &size) == noErr &&
        number != 0) {
      ae::ScopedDesc text;
      if (AEGetParamDesc(&reply.d, keyErrorString, typeUTF8Text, &text.d) == noErr) {
        std::string s(size_t(AEGetDescDataSize(&text.d)), '\0');
        if (!s.empty() && AEGetDescData(&text.d, s.data(), Size(s.size())) == noErr)
          Fail(number, app + " got an error: " + s, start, end);
      }
      Value asked;
      const std::string what = ValueFromDesc(object, &asked) == noErr ? " " + DisplayValue(asked) : "";
      Fail(number, app + " got an error: cannot " + (id == kAEGetData ? "get" : "set") + what + Words(number), start,
           end);
    }
    ae::ScopedDesc result;
    err = AEGetParamDesc(&reply.d, keyDirectObject, typeWildCard, &result.d);
    if (err == errAEDescNotFound) return Value{};
    Value v;
    if (err == noErr) err = ValueFromDesc(&result.d, &v);
    if (err != noErr) Fail(err, "cannot read " + app + "'s reply", start, end);
    Made(v, start, end);
    return v;
  }

  // ": " and the words of a result code, or nothing for a code without any.
  static std::string Words(OSStatus err) {
    const char* words = ResultCodeWords(err);
    return words != nullptr ? std::string(": ") + words : std::string();
  }

  Value GetProperty(const Expr& e, Frame* frame) {
    ae::ScopedDesc spec;
    PropertySpecifier(e.code, e.kids.empty() ? nullptr : e.kids[0].get(), frame, &spec.d, e.start, e.end);
    return Send(kAEGetData, &spec.d, nullptr, *frame, e.start, e.end);
  }

  void SetProperty(const Stmt& s, const Value& v, Frame* frame) {
    ae::ScopedDesc spec, data;
    PropertySpecifier(s.code, s.owner.get(), frame, &spec.d, s.start, s.end);
    Made(v, s.start, s.end);  // copied into the descriptor
    OSErr err = DescFromValue(v, &data.d);
    if (err != noErr) Fail(err, "cannot send the value", s.expr->start, s.expr->end);
    Send(kAESetData, &spec.d, &data.d, *frame, s.start, s.end);
  }

  Script* script_;
  ScriptFault* fault_;
  size_t budget_;
  size_t work_ = 0;
  size_t bytes_ = 0;
  int depth_ = 0;  // handler calls
  int level_ = 0;  // statements and expressions being run
};

}  // namespace

OSErr NewScript(const std::string& source, Script* script, ScriptFault* fault) {
  Script s;
  s.source = source;
  OSErr err = Compile(source, &s.program, fault);
  if (err != noErr) return err;
  for (const auto& p : s.program.properties) s.variables[p.first] = p.second;
  *script = std::move(s);
  return noErr;
}

OSErr RunHandler(Script* script, const std::string& name, const std::vector<Value>& args, Value* result,
                 bool* hasResult, ScriptFault* fault, size_t workBudget) {
  *fault = ScriptFault{};
  *hasResult = false;
  try {
    Runner runner(script, fault, workBudget);
    *result = runner.Call(name, args, hasResult, 0, 0);
  } catch (const RunFault&) {
    return errOSAScriptError;
  } catch (const std::bad_alloc&) {
    fault->number = memFullErr;
    fault->message = "out of memory";
    return errOSAScriptError;
  }
  return noErr;
}

}  // namespace macplatform::osa
