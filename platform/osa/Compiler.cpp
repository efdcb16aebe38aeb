// Compiler.cpp — source text to Program: a lexer and a recursive-descent
// parser for the 'ascr' language (grammar in docs/platform.md).
//
// Words are case-insensitive and kept in lower case. Statements end at a
// line end; "--" starts a comment to the end of the line. The parser counts
// nesting (blocks and expressions) and refuses source nested past
// kMaxNesting. A chain of left-associative operators (1 + 2 + 3 ...) makes
// the tree deeper without the parser going deeper, so every node made also
// checks its height against what is left of the bound: no tree deeper than
// kMaxNesting is ever made, and so neither the parser, the interpreter nor
// the tree's destructor can exhaust the stack. Every fault is a syntax error
// with the range of the token where it was found.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <set>

#include "platform/osa/Script.h"

namespace macplatform::osa {

// Linear search that returns the first handler with exactly this name. Compiled names are lower
// case, so callers pass lower-case names such as "run".
const Handler* Program::Find(const std::string& name) const {
  for (const Handler& h : handlers)
    if (h.name == name) return &h;
  return nullptr;
}

namespace {

// ---------------------------------------------------------------------------
// Lexer.

struct Token {
  // kEnd and kNewline carry no text. kWord, kText and kSymbol use text, and only kInteger uses
  // integer.
  enum Kind { kEnd, kNewline, kWord, kInteger, kText, kSymbol };
  Kind kind = kEnd;
  std::string text;  // word (lower case), symbol, or the text's contents
  SInt64 integer = 0;
  // Byte offsets into the source, with end one past the last byte; they become a fault's range.
  size_t start = 0, end = 0;
};

struct Fault {};  // thrown inside the compiler only, caught in Compile

class Lexer {
 public:
  Lexer(const std::string& s, ScriptFault* fault) : s_(s), fault_(fault) {}

  // The next token (kEnd again and again at the end); false, with the
  // fault filled, for text that is no token.
  bool Next(Token* t) {
    *t = Token{};
    // The token is reset first, so no text or number from an earlier token carries over.
    return Lex(t);
  }

 private:
  // Records a syntax fault over the given byte range and returns false, so callers can write
  // return Bad(...).
  bool Bad(size_t start, size_t end, const std::string& message) {
    fault_->number = errOSASyntaxError;
    fault_->message = message;
    fault_->start = start;
    fault_->end = end;
    return false;
  }

  // Reads one token starting at at_ and leaves at_ just after it. A "--" comment is skipped up to
  // its line feed, not past it, so the line still ends there.
  bool Lex(Token* t) {
    // Blanks, comments and line continuations.
    while (at_ < s_.size()) {
      const char c = s_[at_];
      // A line feed is not a blank, since it ends a statement. Carriage returns are blanks, so
      // "\r\n" yields one newline token.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++at_;
      } else if (c == '-' && at_ + 1 < s_.size() && s_[at_ + 1] == '-') {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
      } else {
        break;
      }
    }
    // The token starts after any blanks and comments, so a fault's range never covers them.
    t->start = at_;
    if (at_ >= s_.size()) {
      t->kind = Token::kEnd;
      t->end = at_;
      return true;
    }
    const unsigned char c = static_cast<unsigned char>(s_[at_]);
    // Each line feed is its own token; blank lines give several in a row, which the parser skips.
    if (c == '\n') {
      t->kind = Token::kNewline;
      t->end = ++at_;
      return true;
    }
    if (std::isalpha(c) || c == '_') {
      while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_')) ++at_;
      t->kind = Token::kWord;
      t->text = s_.substr(t->start, at_ - t->start);
      // Lowered here, so "Set", "SET" and "set" are the same word to the parser and to Reserved.
      for (char& ch : t->text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      t->end = at_;
      return true;
    }
    if (std::isdigit(c)) {
      SInt64 n = 0;
      while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) {
        // Each digit multiplies by 10 and adds, and any step that would leave SInt64 is refused.
        // 9223372036854775807 lexes, while 9223372036854775808 fails at its last digit.
        if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, s_[at_] - '0', &n))
          return Bad(t->start, at_ + 1, "number too large");
        ++at_;
      }
      // A digit run followed directly by a letter or underscore, as in 12abc, is refused rather
      // than split into a number and a word.
      if (at_ < s_.size() && (std::isalpha(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_'))
        return Bad(t->start, at_ + 1, "a number runs into a word");
      t->kind = Token::kInteger;
      t->integer = n;
      t->end = at_;
      return true;
    }
    if (c == '"') {
      ++at_;
      std::string text;
      while (true) {
        // Text must close on the same line. Reaching a line feed or the end first is a fault
        // ranging from the opening quote.
        if (at_ >= s_.size() || s_[at_] == '\n') return Bad(t->start, at_, "text without its closing quote");
        const char ch = s_[at_++];
        if (ch == '"') break;
        if (ch != '\\') {
          text.push_back(ch);
          continue;
        }
        // A backslash as the source's last character is refused the same way as a missing quote.
        if (at_ >= s_.size()) return Bad(t->start, at_, "text without its closing quote");
        const char e = s_[at_++];
        switch (e) {
          case '"': text.push_back('"'); break;
          case '\\': text.push_back('\\'); break;
          case 'n': text.push_back('\n'); break;
          case 't': text.push_back('\t'); break;
          case 'r': text.push_back('\r'); break;
          // The fault covers just the backslash and the escape character.
          default: return Bad(at_ - 2, at_, "unknown escape in text");
        }
      }
      t->kind = Token::kText;
      t->text = std::move(text);
      t->end = at_;
      return true;
    }
    // Two-character symbols come first, so "<=" is one token and not "<" followed by "=".
    static const char* const kSymbols[] = {"<=", ">=", "<>", "(", ")", "{", "}", ",", "&", "+",
                                           "-",  "*",  "/",  "=", "<", ">", ":"};
    for (const char* sym : kSymbols) {
      const size_t n = std::strlen(sym);
      // compare is bounded by the source's length, so a symbol near the end matches only if all
      // its characters are there.
      if (s_.compare(at_, n, sym) == 0) {
        t->kind = Token::kSymbol;
        t->text = sym;
        at_ += n;
        t->end = at_;
        return true;
      }
    }
    // Any other character is a fault over that one byte.
    return Bad(at_, at_ + 1, "unexpected character");
  }

  const std::string& s_;
  ScriptFault* fault_;
  size_t at_ = 0;
};

// The tokens, made as the parser reaches them. The parser looks at most one
// token back and one ahead, so a few are kept rather than the whole
// source's (which took more memory than the tree).
class Tokens {
 public:
  explicit Tokens(Lexer* lexer) : lexer_(lexer) {}
  // Token `i`: valid while the parser stands within one token of it.
  const Token& operator[](size_t i) {
    // Lexes forward until token i exists. Tokens are made in order, so asking for i also makes
    // every token before it.
    while (made_ <= i) {
      // The lexer has already filled the fault, so the failure is thrown as Fault and unwinds the
      // parser like any syntax error.
      if (!lexer_->Next(&ring_[made_ % kKept])) throw Fault{};
      ++made_;
    }
    // Token i lives in slot i mod 4 until token i + 4 overwrites it. For example, token 5 sits in
    // slot 1 until token 9 is lexed.
    return ring_[i % kKept];
  }

 private:
  static constexpr size_t kKept = 4;
  Lexer* lexer_;
  Token ring_[kKept];
  size_t made_ = 0;
};

// ---------------------------------------------------------------------------
// Parser.

// Words that cannot name a variable or a handler.
const std::set<std::string>& Reserved() {
  // Compared against lower-cased words, since the lexer lowers every word.
  static const std::set<std::string> words = {
      "on", "end", "set", "to", "return", "if", "then", "else", "tell", "get", "of", "repeat", "with", "in",
      "times", "and", "or", "not", "is", "div", "mod", "true", "false", "property", "error", "item", "count",
      "file", "folder", "application", "missing"};
  return words;
}


class Parser {
 public:
  Parser(Tokens& tokens, ScriptFault* fault) : t_(tokens), fault_(fault) {}

  // Top-level statements are gathered into an implicit handler named run. A script may have those
  // or an "on run" handler, but not both, in either order.
  void Script(Program* program) {
    Handler run;
    run.name = "run";
    bool topLevel = false, explicitRun = false;
    while (!At(Token::kEnd)) {
      if (Skip(Token::kNewline)) continue;
      if (IsWord("on")) {
        Handler h = HandlerDefinition();
        if (h.name == "run") {
          if (topLevel) Bad(h.start, h.start + 2, "a script with top-level statements has its run handler already");
          explicitRun = true;
        }
        for (const Handler& other : program->handlers)
          if (other.name == h.name) Bad(h.start, h.end, "handler " + h.name + " is defined twice");
        program->handlers.push_back(std::move(h));
      } else if (IsWord("property")) {
        PropertyDeclaration(program);
      } else {
        if (explicitRun) Bad(Cur().start, Cur().end, "statements outside the run handler that is defined");
        // The implicit handler's range starts at its first statement and is stretched to the end
        // of each later one.
        if (!topLevel) run.start = Cur().start;
        topLevel = true;
        run.body.push_back(Statement());
        // pos_ - 1 is the statement's last token, which the ring still holds.
        run.end = t_[pos_ - 1].end;
        EndOfLine();
      }
    }
    // The implicit run handler goes first, ahead of every handler defined with on.
    if (topLevel) program->handlers.insert(program->handlers.begin(), std::move(run));
  }

 private:
  // --- tokens
  const Token& Cur() const { return t_[pos_]; }
  bool At(Token::Kind k) const { return Cur().kind == k; }
  // Word tokens are lower case, so w must be given in lower case.
  bool IsWord(const char* w) const { return At(Token::kWord) && Cur().text == w; }
  bool IsSymbol(const char* s) const { return At(Token::kSymbol) && Cur().text == s; }
  bool Skip(Token::Kind k) {
    if (!At(k)) return false;
    ++pos_;
    return true;
  }
  bool SkipWord(const char* w) {
    if (!IsWord(w)) return false;
    ++pos_;
    return true;
  }
  bool SkipSymbol(const char* s) {
    if (!IsSymbol(s)) return false;
    ++pos_;
    return true;
  }
  // Records the fault and throws Fault, which Compile catches; nothing after a call to it runs.
  [[noreturn]] void Bad(size_t start, size_t end, const std::string& message, SInt32 number = errOSASyntaxError) {
    fault_->number = number;
    fault_->message = message;
    fault_->start = start;
    fault_->end = end;
    throw Fault{};
  }
  [[noreturn]] void Expected(const std::string& what) {
    const Token& c = Cur();
    // Describes what stood where something else was needed. A word or symbol is quoted as lexed,
    // so words appear in lower case.
    std::string found = c.kind == Token::kEnd       ? "the end of the script"
                        : c.kind == Token::kNewline ? "the end of the line"
                        : c.kind == Token::kText    ? "text"
                        : c.kind == Token::kInteger ? "a number"
                                                    : "\"" + c.text + "\"";
    Bad(c.start, c.end, "expected " + what + " but found " + found);
  }
  void ExpectWord(const char* w) {
    if (!SkipWord(w)) Expected("\"" + std::string(w) + "\"");
  }
  void ExpectSymbol(const char* s) {
    if (!SkipSymbol(s)) Expected("\"" + std::string(s) + "\"");
  }
  void EndOfLine() {
    // The end of the script also ends the last line, so a final statement needs no line feed.
    if (At(Token::kEnd)) return;
    if (!Skip(Token::kNewline)) Expected("the end of the line");
  }
  std::string Name(const char* what) {
    // A name is any word that is not reserved. The reserved list is what keeps words like "to" or
    // "if" from being read as names.
    if (!At(Token::kWord) || Reserved().count(Cur().text)) Expected(what);
    return t_[pos_++].text;
  }

  struct Nest {
    explicit Nest(Parser* p) : p_(p) {
      // Each Nest adds one to depth_ for its lifetime. Source nested past kMaxNesting is refused
      // at the token where the limit is crossed.
      if (++p_->depth_ > kMaxNesting) p_->Bad(p_->Cur().start, p_->Cur().end, "nested too deeply");
    }
    ~Nest() { --p_->depth_; }
    Parser* p_;
  };

  // --- declarations
  Handler HandlerDefinition() {
    Handler h;
    h.start = Cur().start;
    ExpectWord("on");
    h.name = Name("a handler name");
    // Parentheses are optional: "on f" and "on f()" both give no parameters.
    if (SkipSymbol("(")) {
      if (!SkipSymbol(")")) {
        do {
          std::string p = Name("a parameter name");
          for (const std::string& q : h.params)
            if (q == p) Bad(t_[pos_ - 1].start, t_[pos_ - 1].end, "parameter " + p + " is named twice");
          h.params.push_back(p);
        } while (SkipSymbol(","));
        ExpectSymbol(")");
      }
    }
    if (h.name == "run" && !h.params.empty()) Bad(h.start, Cur().end, "the run handler takes no parameters");
    EndOfLine();
    h.body = BlockUntil({"end"});
    ExpectWord("end");
    // After "end", the handler's own name may follow. Any other word there is refused, while a
    // line end alone is accepted.
    if (At(Token::kWord) && !SkipWord(h.name.c_str())) Expected("\"" + h.name + "\"");
    h.end = t_[pos_ - 1].end;
    EndOfLine();
    return h;
  }

  void PropertyDeclaration(Program* program) {
    const size_t start = Cur().start;
    ExpectWord("property");
    std::string name = Name("a property name");
    ExpectSymbol(":");
    ExprPtr e = Expression();
    // Only a literal or a braced list is accepted, and Constant checks the list's items too. A
    // negative number is a negation node, not a literal, so "property p: -1" is refused.
    if (e->kind != Expr::kLiteral && e->kind != Expr::kList) Bad(e->start, e->end, "a property's value is a literal");
    Value v;
    if (!Constant(*e, &v)) Bad(e->start, e->end, "a property's value is a literal");
    for (const auto& p : program->properties)
      if (p.first == name) Bad(start, t_[pos_ - 1].end, "property " + name + " is declared twice");
    // Counted as the storage form counts a variable, so a script that
    // compiles can be stored.
    state_ += name.size() + kItemBytes + FootprintOf(v).Bytes();
    // The total over all properties is bounded. Each declaration adds to state_, and the one that
    // crosses kMaxStateBytes is refused.
    if (state_ > kMaxStateBytes) Bad(start, t_[pos_ - 1].end, "the properties' values are too large");
    program->properties.emplace_back(name, std::move(v));
    EndOfLine();
  }

  // A literal or a list of literals, as a value.
  static bool Constant(const Expr& e, Value* v) {
    if (e.kind == Expr::kLiteral) {
      *v = e.value;
      return true;
    }
    if (e.kind != Expr::kList) return false;
    std::vector<Value> items;
    for (const ExprPtr& k : e.kids) {
      Value item;
      if (!Constant(*k, &item)) return false;
      items.push_back(std::move(item));
    }
    return Value::List(std::move(items), v);
  }

  // --- statements
  Block BlockUntil(std::initializer_list<const char*> enders) {
    // A block counts as one nesting level on top of the levels of its statements.
    Nest nest(this);
    Block block;
    while (true) {
      if (Skip(Token::kNewline)) continue;
      // Running out of source inside a block is always reported as a missing "end".
      if (At(Token::kEnd)) Expected("\"end\"");
      for (const char* e : enders)
        if (IsWord(e)) return block;
      block.push_back(Statement());
      EndOfLine();
    }
  }

  bool PropertyAhead(OSType* code) {
    // Property words are recognised only inside a tell block. Outside one, set always names a
    // variable.
    if (tell_ == 0) return false;
    // The form property "xxxx" takes its code from four characters of text; any other length is
    // refused.
    if (IsWord("property") && t_[pos_ + 1].kind == Token::kText) {
      const std::string& s = t_[pos_ + 1].text;
      if (s.size() != 4) Bad(t_[pos_ + 1].start, t_[pos_ + 1].end, "a property code has four characters");
      *code = MacFourCC(s.c_str());
      pos_ += 2;
      return true;
    }
    // Otherwise, a word known to PropertyCodeOfWord stands for its code.
    if (!At(Token::kWord) || !PropertyCodeOfWord(Cur().text, code)) return false;
    ++pos_;
    return true;
  }

  Stmt Statement() {
    Nest nest(this);
    Stmt s;
    s.start = Cur().start;
    if (SkipWord("set")) {
      OSType code = 0;
      if (PropertyAhead(&code)) {
        s.kind = Stmt::kSetProperty;
        s.code = code;
        // The owner is read at unary level, so an owner built with a binary operator needs
        // parentheses.
        if (SkipWord("of")) s.owner = Unary();
      } else {
        s.kind = Stmt::kSet;
        s.name = Name("a variable name");
      }
      ExpectWord("to");
      s.expr = Expression();
    } else if (SkipWord("return")) {
      s.kind = Stmt::kReturn;
      // Without an expression on the same line, return gives no value and expr stays empty.
      if (!At(Token::kNewline) && !At(Token::kEnd)) s.expr = Expression();
    } else if (SkipWord("if")) {
      s.kind = Stmt::kIf;
      // An if with else-if branches is one statement. conditions[i] guards blocks[i], a final else
      // adds one block more than there are conditions, and a single "end if" closes the whole
      // chain.
      while (true) {
        s.conditions.push_back(Expression());
        ExpectWord("then");
        EndOfLine();
        s.blocks.push_back(BlockUntil({"else", "end"}));
        if (SkipWord("else")) {
          // "else if" loops back for another condition instead of nesting a new if statement.
          if (SkipWord("if")) continue;
          EndOfLine();
          s.blocks.push_back(BlockUntil({"end"}));
        }
        break;
      }
      ExpectWord("end");
      ExpectWord("if");
    } else if (SkipWord("repeat")) {
      if (SkipWord("with")) {
        s.kind = Stmt::kRepeatWith;
        s.name = Name("a variable name");
        ExpectWord("in");
        s.expr = Expression();
      } else {
        s.kind = Stmt::kRepeatTimes;
        s.expr = Expression();
        ExpectWord("times");
      }
      EndOfLine();
      s.blocks.push_back(BlockUntil({"end"}));
      ExpectWord("end");
      ExpectWord("repeat");
    } else if (SkipWord("tell")) {
      s.kind = Stmt::kTell;
      ExpectWord("application");
      if (!At(Token::kText)) Expected("the application's name as text");
      s.name = t_[pos_++].text;
      if (s.name.empty()) Bad(t_[pos_ - 1].start, t_[pos_ - 1].end, "an application has a name");
      EndOfLine();
      // tell_ counts the enclosing tell blocks while the body is parsed, which is what lets
      // PropertyAhead read property words.
      ++tell_;
      s.blocks.push_back(BlockUntil({"end"}));
      --tell_;
      ExpectWord("end");
      ExpectWord("tell");
    } else if (SkipWord("error")) {
      s.kind = Stmt::kError;
      s.expr = Expression();
      // In "error msg number n", the number expression is kept in owner.
      if (SkipWord("number")) s.owner = Expression();
    } else {
      s.kind = Stmt::kExpression;
      s.expr = Expression();
    }
    // The statement ends with its last token, which is the closing word for block statements.
    s.end = t_[pos_ - 1].end;
    return s;
  }

  // --- expressions
  ExprPtr Make(Expr::Kind kind, size_t start) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->start = start;
    return e;
  }
  // A node whose kids are in place: its height, which the nesting bound
  // counts below the parser's own depth (a leaf adds nothing to it).
  ExprPtr Built(ExprPtr e) {
    // Height is one more than the tallest kid. The check adds that height, less one, to the
    // parser's current depth, so a chain such as 1 + 2 + 3 + ... that deepens the tree without
    // recursing is refused once it would pass kMaxNesting.
    for (const ExprPtr& k : e->kids) e->height = std::max(e->height, k->height + 1);
    if (depth_ + e->height - 1 > kMaxNesting) Bad(t_[pos_ - 1].start, t_[pos_ - 1].end, "nested too deeply");
    return e;
  }
  ExprPtr Binary(const std::string& op, ExprPtr a, ExprPtr b) {
    auto e = Make(Expr::kBinary, a->start);
    e->name = op;
    e->end = b->end;
    e->kids.push_back(std::move(a));
    e->kids.push_back(std::move(b));
    return Built(std::move(e));
  }

  ExprPtr Expression() {
    // The precedence levels below loop over a chain of their operator instead of recursing, so
    // only Expression, NotExpr and Unary take a Nest.
    Nest nest(this);
    ExprPtr a = And();
    while (SkipWord("or")) a = Binary("or", std::move(a), And());
    return a;
  }
  ExprPtr And() {
    ExprPtr a = NotExpr();
    while (SkipWord("and")) a = Binary("and", std::move(a), NotExpr());
    return a;
  }
  ExprPtr NotExpr() {
    Nest nest(this);
    if (IsWord("not")) {
      auto e = Make(Expr::kNot, Cur().start);
      ++pos_;
      e->kids.push_back(NotExpr());
      e->end = e->kids[0]->end;
      return Built(std::move(e));
    }
    return Comparison();
  }
  ExprPtr Comparison() {
    ExprPtr a = Concatenation();
    std::string op;
    if (SkipWord("is")) {
      // "is" means "=" and "is not" means "<>".
      op = SkipWord("not") ? "<>" : "=";
    } else {
      for (const char* s : {"=", "<>", "<=", ">=", "<", ">"})
        if (SkipSymbol(s)) {
          op = s;
          break;
        }
    }
    // A comparison takes at most one operator; in "a < b < c", the second "<" is left unread.
    if (op.empty()) return a;
    return Binary(op, std::move(a), Concatenation());
  }
  ExprPtr Concatenation() {
    ExprPtr a = Sum();
    while (SkipSymbol("&")) a = Binary("&", std::move(a), Sum());
    return a;
  }
  ExprPtr Sum() {
    ExprPtr a = Product();
    while (true) {
      if (SkipSymbol("+")) a = Binary("+", std::move(a), Product());
      else if (SkipSymbol("-")) a = Binary("-", std::move(a), Product());
      else return a;
    }
  }
  ExprPtr Product() {
    ExprPtr a = Unary();
    while (true) {
      if (SkipSymbol("*")) a = Binary("*", std::move(a), Unary());
      else if (SkipSymbol("/") || SkipWord("div")) a = Binary("div", std::move(a), Unary());
      else if (SkipWord("mod")) a = Binary("mod", std::move(a), Unary());
      else return a;
    }
  }
  ExprPtr Unary() {
    Nest nest(this);
    if (IsSymbol("-")) {
      const size_t start = Cur().start;
      ++pos_;
      // A negative literal is a literal (so -9223372036854775808 is not).
      ExprPtr operand = Unary();
      auto e = Make(Expr::kNegate, start);
      e->end = operand->end;
      e->kids.push_back(std::move(operand));
      return Built(std::move(e));
    }
    return Primary();
  }

  ExprPtr Primary() {
    const Token& c = Cur();
    const size_t start = c.start;
    if (At(Token::kInteger) || At(Token::kText)) {
      auto e = Make(Expr::kLiteral, start);
      // The current token is read before pos_ moves, while it is still the one in view.
      e->value = At(Token::kInteger) ? Value::Integer(c.integer) : Value::Text(c.text);
      e->end = c.end;
      ++pos_;
      return e;
    }
    if (SkipSymbol("(")) {
      ExprPtr e = Expression();
      ExpectSymbol(")");
      // Parentheses make no node of their own, so they add no height.
      return e;
    }
    if (SkipSymbol("{")) {
      auto e = Make(Expr::kList, start);
      if (!SkipSymbol("}")) {
        do e->kids.push_back(Expression());
        while (SkipSymbol(","));
        ExpectSymbol("}");
      }
      e->end = t_[pos_ - 1].end;
      // A list longer than kMaxListItems is refused after it has been read, with a range over the
      // whole list.
      if (e->kids.size() > kMaxListItems) Bad(start, e->end, "a list too long");
      return Built(std::move(e));
    }
    if (!At(Token::kWord)) Expected("a value");
    if (SkipWord("true") || SkipWord("false")) {
      auto e = Make(Expr::kLiteral, start);
      // The word just read decides the value: "true" gives true and "false" gives false.
      e->value = Value::Boolean(t_[pos_ - 1].text == "true");
      e->end = t_[pos_ - 1].end;
      return e;
    }
    if (SkipWord("missing")) {
      // "missing value" is a literal holding a default-constructed Value.
      ExpectWord("value");
      auto e = Make(Expr::kLiteral, start);
      e->end = t_[pos_ - 1].end;
      return e;
    }
    if (SkipWord("item")) {
      auto e = Make(Expr::kItem, start);
      e->kids.push_back(Unary());
      ExpectWord("of");
      e->kids.push_back(Unary());
      e->end = e->kids[1]->end;
      return Built(std::move(e));
    }
    if (SkipWord("count")) {
      auto e = Make(Expr::kCount, start);
      // "of" is optional, so "count of x" and "count x" are the same.
      SkipWord("of");
      e->kids.push_back(Unary());
      e->end = e->kids[0]->end;
      return Built(std::move(e));
    }
    if (IsWord("file") || IsWord("folder")) {
      auto e = Make(IsWord("file") ? Expr::kFile : Expr::kFolder, start);
      ++pos_;
      e->kids.push_back(Unary());
      e->end = e->kids[0]->end;
      return Built(std::move(e));
    }
    if (SkipWord("get")) {
      OSType code = 0;
      // Without a property (or outside a tell block) get is the value itself.
      if (!PropertyAhead(&code)) return Expression();
      auto e = Make(Expr::kGet, start);
      e->code = code;
      // "of owner" is optional; without it the node has no kids.
      if (SkipWord("of")) e->kids.push_back(Unary());
      e->end = t_[pos_ - 1].end;
      return Built(std::move(e));
    }
    std::string name = Name("a value");
    // A name followed directly by "(" is a handler call with its arguments as kids; otherwise the
    // name is a variable.
    if (SkipSymbol("(")) {
      auto e = Make(Expr::kCall, start);
      e->name = name;
      if (!SkipSymbol(")")) {
        do e->kids.push_back(Expression());
        while (SkipSymbol(","));
        ExpectSymbol(")");
      }
      e->end = t_[pos_ - 1].end;
      return Built(std::move(e));
    }
    auto e = Make(Expr::kVariable, start);
    e->name = name;
    e->end = t_[pos_ - 1].end;
    return e;
  }

  Tokens& t_;  // a reference: looking at a token may lex it
  ScriptFault* fault_;
  size_t pos_ = 0;
  // Current count of live Nest levels, compared with kMaxNesting.
  int depth_ = 0;
  // Number of tell blocks the parser is currently inside.
  int tell_ = 0;
  size_t state_ = 0;  // the properties' values, as kMaxStateBytes counts them
};

}  // namespace

OSErr Compile(const std::string& source, Program* program, ScriptFault* fault) {
  *fault = ScriptFault{};
  *program = Program{};
  // Over-long source is refused before lexing, with a fault range over the bytes past the limit.
  if (source.size() > kMaxSourceBytes) {
    fault->number = errOSASyntaxError;
    fault->message = "the script is too long";
    fault->start = kMaxSourceBytes;
    fault->end = source.size();
    return errOSAScriptError;
  }
  // The lexer and parser write into the caller's fault, so after a syntax failure it holds the
  // message and range.
  Lexer lexer(source, fault);
  Tokens tokens(&lexer);
  try {
    Parser parser(tokens, fault);
    parser.Script(program);
  } catch (const Fault&) {
    *program = Program{};
    return errOSAScriptError;
  } catch (const std::bad_alloc&) {
    *program = Program{};
    // Running out of memory while building gives memFullErr rather than a script error.
    return memFullErr;
  }
  return noErr;
}

}  // namespace macplatform::osa
