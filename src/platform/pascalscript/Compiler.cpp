/*
 * Compiles a script in a Pascal dialect into a Program of typed nodes, which is serialized when
 * the compile succeeds. CompilerImpl holds the tables that registration fills (names, constants,
 * routine declarations, classes, imports) together with the state of a recursive-descent parser.
 * Registration calls parse their declaration text with that same parser through registration(),
 * which saves and restores any script being read. Compile first asks OnUses for SYSTEM and then
 * runs compileScript. Expressions travel as X values that carry a category, a type, a node index
 * and, when known, a folded constant; coerce inserts conversions between types. Every error is
 * thrown as a CompileError and becomes the one message.
 */
#include "platform/pascalscript/Compiler.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/pascalscript/ByteCode.h"
#include "platform/pascalscript/Intrinsics.h"
#include "platform/pascalscript/Lexer.h"
#include "platform/pascalscript/StdLib.h"
#include "platform/rtl/WideString.h"

namespace pascalscript {

namespace {

// Thrown by fail and by explicit throws, and caught in registration() and Compile; registration
// errors carry line and column 0.
struct CompileError {
  int line, col;
  std::string text;
};

// Fixed indices of the built-in types.
enum BuiltinType : int32_t {
  // These values are used directly as indices into prog.types, so the order must match the order
  // of the addType calls in the constructor: Boolean is added first (0) and TVarType last (25).
  tBool, tByte, tShortInt, tWord, tSmallInt, tInteger, tCardinal, tInt64, tChar, tWChar,
  tSingle, tDouble, tExtended, tCurrency, tString, tAnsiString, tPChar, tVariant, tPointer,
  tNil, tTypeRef, tByteSet, tVariantArray, tConstArray, tException, tVarTypeT, kBuiltinCount
};

// Tells how Sym::idx is read: a global or local slot, a routine index, a decls index, a consts
// index or an Intr value; Type symbols use only Sym::type.
enum class SymKind { Type, Const, Global, Local, Routine, Decl, Intrinsic };

// One entry of a name's symbol stack; type is the value's type, or the type itself for
// SymKind::Type.
struct Sym {
  SymKind kind;
  int32_t idx = -1;   // slot, routine, declaration, constant or intrinsic id
  int32_t type = -1;
};

// Which member holds the value depends on the kind of type: i for ordinals, nil and one-character
// texts, d for floats, s for strings (one-character constants keep s as well), and set for set
// constants.
struct ConstVal {
  int32_t type = -1;
  int64_t i = 0;
  double d = 0;
  std::u16string s;
  std::bitset<256> set;  // members of a constant set
};

// A registered class or interface method; upper is the upper-cased name that lookup compares
// against, and sig indexes prog.sigs.
struct Method {
  std::string upper;
  int32_t sig = -1;
  bool ctor = false;
  int32_t import = -1;
};

// A registered property; index lists the parameter types of an indexed property (empty if it has
// none), and readOnly is set when it was registered with access 1.
struct Prop {
  std::string upper;
  int32_t type = -1;
  std::vector<int32_t> index;
  bool readOnly = false;
  int32_t readImport = -1, writeImport = -1;
};

// Members registered for one class or interface type, kept in `classes` under that type's index;
// defaultProp is stored upper-cased so that it compares with Prop::upper.
struct ClassDecl {
  std::vector<Method> methods;
  std::vector<Prop> props;
  std::string defaultProp;
};

// A host routine the script may call; import stays -1 until the first call, when callDecl creates
// and caches the import entry.
struct DeclFn {
  std::string name;
  int32_t sig = -1;
  int32_t import = -1;
};

// Parallel to prog.routines, index for index; line and col point at the header so that an
// unsatisfied forward declaration can be reported there.
struct ScriptRoutine {
  std::string name;
  bool defined = false;
  bool forward = false;
  int line = 0, col = 0;
};

// An expression as the parser sees it.
struct X {
  // Val is a plain value, LVal an assignable place, PropRef a property access not yet turned into
  // a read or a write, TypeName a type used as a value (for a cast or a constructor), and NoValue
  // the result of a procedure call.
  enum Cat { Val, LVal, PropRef, TypeName, RoutineName, NoValue } cat = Val;
  // -1 while there is no node, as for a TypeName or a PropRef that rvalue has not resolved yet.
  int32_t node = -1;
  int32_t type = -1;
  // Present when the value is known at compile time; const sections, case labels, array bounds and
  // constant folding all rely on it.
  std::optional<ConstVal> cval;
  // PropRef: object node, class declaring the property, property, index argument nodes
  int32_t obj = -1;
  int32_t propCls = -1;
  int32_t prop = -1;
  std::vector<int32_t> args;
  // RoutineName: the routine (for @)
  int32_t routine = -1;
  // Set by postfix only when the indexed string is itself an LVal; strTarget and strIndex then let
  // an assignment emit StrStore or AStrStore in place of the read node.
  bool strElem = false;  // s[i] of a string variable (assignable through StrStore)
  int32_t strTarget = -1, strIndex = -1;
};

}  // namespace

// Owns the whole compile: its registration tables outlive single compiles, while the parser state
// below is reset per script or per routine.
struct CompilerImpl {
  TPSPascalCompiler* owner = nullptr;
  Program prog;
  std::vector<TPSPascalCompilerMessage> msgs;
  // The first error of a registration made fatal; it is kept so that Compile and the USES handling
  // can throw it once the host's callback has returned.
  std::optional<CompileError> regError;
  // Each upper-cased name maps to a stack and find returns its last entry, so a later registration
  // or script declaration hides an earlier one of the same name.
  std::unordered_map<std::string, std::vector<Sym>> names;
  std::vector<ConstVal> consts;
  std::vector<DeclFn> decls;
  // Indexed by type index; addHandle creates the empty entry for every class and interface it
  // adds.
  std::unordered_map<int32_t, ClassDecl> classes;
  std::vector<std::unique_ptr<TPSCompileTimeClass>> classHandles;
  std::vector<std::unique_ptr<TPSInterface>> intfHandles;
  std::vector<ScriptRoutine> routines;
  // Duplicate names are rejected only among the script's own top-level declarations, so a script
  // may hide a registered name but not one of its own.
  std::unordered_set<std::string> scriptNames;  // declared at the script's top level
  bool inScript = false;
  bool compiled = false;
  std::string output;

  // Parser state.
  std::unique_ptr<Lexer> lex;
  Token tok;
  int curRoutine = -1;
  // Parameters, Result and declarations of the routine being compiled; find consults them before
  // `names` only while curRoutine >= 0.
  std::unordered_map<std::string, Sym> locals;
  // Points at the slot list of the routine being compiled, or at prog.globalTypes while the main
  // block is read; parseVarSection and newTemp append to it.
  std::vector<int32_t>* slotTypes = nullptr;
  // Number of enclosing WHILE, REPEAT and FOR bodies; BREAK and CONTINUE fail when it is zero.
  int loopDepth = 0;
  // Shared by parseType, parseStatement and parseFactor, each of which fails past 200 levels so
  // that deeply nested input cannot exhaust the native stack.
  int depth = 0;
  struct With { int32_t slot; int32_t type; bool global; };
  // Stack of active WITH subjects; identifierX searches them innermost first, and parseWith pops
  // the ones it pushed.
  std::vector<With> withs;
  // Parameter type that argFor hands to the next '[' literal; parseFactor reads and clears it at
  // once, so a literal nested inside the argument gets no hint.
  int32_t setHint = -1;
  int32_t piConst = -1;  // the built-in Pi, which scripts may also call as Pi()
  // Bytes of program tables and constant texts made so far. A compile is held to the memory
  // a script call may use, so a hostile script cannot exhaust memory before it ever runs.
  int64_t memory = 0;
  // 256 MiB.
  static constexpr int64_t kMaxMemory = int64_t{256} << 20;

  CompilerImpl();

  // ---- errors and tokens ----
  [[noreturn]] void fail(const std::string& text) { throw CompileError{tok.line, tok.col, text}; }
  // Only foldConcat gives memory back; everything else adds to the running total and fails as soon
  // as it passes kMaxMemory.
  void charge(int64_t bytes) {
    memory += bytes;
    if (memory > kMaxMemory) fail("The script needs more than 256 MiB to compile");
  }
  // A lexer error token becomes a compile error at that token's position.
  void next() {
    lex->Next(tok);
    if (tok.kind == Tok::Error) fail(tok.text);
  }
  // Keywords arrive as identifiers, and comparing against tok.upper makes them case-insensitive.
  bool isKw(std::string_view kw) const { return tok.kind == Tok::Ident && tok.upper == kw; }
  void expectKw(const char* kw) {
    if (!isKw(kw)) fail(std::string("'") + kw + "' expected");
    next();
  }
  // what is only used to word the message.
  void expect(Tok k, const char* what) {
    if (tok.kind != k) fail(std::string("'") + what + "' expected");
    next();
  }
  // Consumes the token only when it matches, which lets callers test for optional punctuation.
  bool accept(Tok k) {
    if (tok.kind != k) return false;
    next();
    return true;
  }
  // Words such as BREAK, EXIT, FORWARD and ON are absent here, so they remain usable as ordinary
  // identifiers.
  static bool reserved(std::string_view u) {
    // By length: an identifier meets only the words as long as itself.
    switch (u.size()) {
      case 2:
        return u == "AS" || u == "DO" || u == "IF" || u == "IN" || u == "IS" || u == "OF" || u == "OR" ||
               u == "TO";
      case 3:
        return u == "AND" || u == "DIV" || u == "END" || u == "FOR" || u == "MOD" || u == "NIL" ||
               u == "NOT" || u == "SET" || u == "SHL" || u == "SHR" || u == "TRY" || u == "VAR" || u == "XOR";
      case 4:
        return u == "CASE" || u == "ELSE" || u == "THEN" || u == "TYPE" || u == "USES" || u == "WITH" ||
               u == "GOTO";
      case 5:
        return u == "ARRAY" || u == "BEGIN" || u == "CONST" || u == "UNTIL" || u == "WHILE" || u == "LABEL";
      case 6: return u == "DOWNTO" || u == "EXCEPT" || u == "RECORD" || u == "REPEAT";
      case 7: return u == "FINALLY" || u == "PROGRAM";
      case 8: return u == "FUNCTION";
      case 9: return u == "PROCEDURE";
      case 11: return u == "CONSTRUCTOR";
      default: return false;
    }
  }
  // Returns the upper-cased spelling; callers that need the original spelling read tok.text before
  // calling it.
  std::string ident() {
    if (tok.kind != Tok::Ident || reserved(tok.upper)) fail("Identifier expected");
    std::string u = tok.upper;
    next();
    return u;
  }

  // ---- types ----
  int32_t addType(TypeDef t) {
    // Each type is charged its struct size plus its name; the returned index is its position in
    // prog.types.
    charge(static_cast<int64_t>(sizeof(TypeDef) + t.name.size()));
    prog.types.push_back(std::move(t));
    return static_cast<int32_t>(prog.types.size() - 1);
  }
  // A negative index means no type and reads as Void, so callers may pass -1 unchecked.
  TK kind(int32_t t) const { return t >= 0 ? prog.types[t].kind : TK::Void; }
  const TypeDef& type(int32_t t) const { return prog.types[t]; }
  // Builds names for messages only; an anonymous dynamic array of Integer shows as "array of
  // Integer".
  std::string typeName(int32_t t) const {
    if (t < 0) return "nothing";
    const auto& d = prog.types[t];
    if (!d.name.empty()) return d.name;
    switch (d.kind) {
      case TK::DArray: return "array of " + typeName(d.elem);
      case TK::SArray: return "array of " + typeName(d.elem);
      case TK::Set: return "set of " + typeName(d.elem);
      case TK::Record: return "record";
      case TK::Proc: return "procedure";
      default: return "type";
    }
  }
  // Equal signatures share one index found by linear search, so import entries with the same name
  // and signature also compare equal in importFor.
  int32_t addSig(Signature s) {
    for (size_t i = 0; i < prog.sigs.size(); ++i)
      if (prog.sigs[i] == s) return static_cast<int32_t>(i);
    prog.sigs.push_back(std::move(s));
    return static_cast<int32_t>(prog.sigs.size() - 1);
  }
  // True also when t is the ancestor itself; the walk is capped at 1000 steps, so a parent chain
  // that loops ends as false.
  bool descends(int32_t t, int32_t ancestor) const {
    for (int guard = 0; t >= 0 && guard < 1000; ++guard) {
      if (t == ancestor) return true;
      t = prog.types[t].parent;
    }
    return false;
  }
  // Sizes as on the 32-bit platform the dialect comes from: references take 4 bytes.
  int64_t sizeOf(int32_t t, int guard) const {
    // guard caps the recursion through array and record element types.
    if (t < 0 || guard > 64) return 0;
    switch (kind(t)) {
      case TK::Bool: case TK::S8: case TK::U8: case TK::Char: return 1;
      case TK::S16: case TK::U16: case TK::WChar: return 2;
      case TK::S64: case TK::Double: case TK::Currency: return 8;
      case TK::Extended: return 10;
      case TK::Variant: return 16;
      // One bit per value from 0 up to the base's high bound, rounded up to whole bytes: a set of
      // Byte has high 255, so (255 + 8) / 8 = 32 bytes.
      case TK::Set: return (ordHigh(type(t).elem) + 8) / 8;
      // Element count times element size: an array[1..10] of Word takes 10 * 2 = 20 bytes.
      case TK::SArray: return (type(t).hi - type(t).lo + 1) * sizeOf(type(t).elem, guard + 1);
      // Field sizes are summed with no padding: a record of a Byte and an Integer takes 1 + 4 = 5
      // bytes.
      case TK::Record: {
        int64_t n = 0;
        for (auto f : type(t).fields) n += sizeOf(f, guard + 1);
        return n;
      }
      // An enumeration of up to 256 values fits in one byte, a larger one in two.
      case TK::Enum: return type(t).hi < 256 ? 1 : 2;
      default: return 4;
    }
  }
  // Every kind other than the four signed integer kinds starts at 0.
  int64_t ordLow(int32_t t) const {
    switch (kind(t)) {
      case TK::S8: return -128;
      case TK::S16: return -32768;
      case TK::S32: return INT32_MIN;
      case TK::S64: return INT64_MIN;
      default: return kind(t) == TK::Enum ? 0 : 0;
    }
  }
  // Kinds not listed, including every non-ordinal kind, give 0.
  int64_t ordHigh(int32_t t) const {
    switch (kind(t)) {
      case TK::Bool: return 1;
      case TK::S8: return 127;
      case TK::U8: case TK::Char: return 255;
      case TK::S16: return 32767;
      case TK::U16: case TK::WChar: return 65535;
      case TK::S32: return INT32_MAX;
      case TK::U32: case TK::Pointer: return UINT32_MAX;
      case TK::S64: return INT64_MAX;
      case TK::Enum: return type(t).hi;
      default: return 0;
    }
  }

  // ---- symbols ----
  void declare(const std::string& upper, Sym s) {
    // Inside a routine body, a script declaration goes into the routine's own table and must be
    // unique there.
    if (curRoutine >= 0 && inScript) {
      if (locals.count(upper)) fail("Duplicate identifier '" + upper + "'");
      locals[upper] = s;
      return;
    }
    // Top-level script names must be unique among themselves, yet are still pushed onto the shared
    // stacks so that they hide registered names.
    if (inScript) {
      if (scriptNames.count(upper)) fail("Duplicate identifier '" + upper + "'");
      scriptNames.insert(upper);
    }
    // Registrations, and the script's top level, push onto the name's stack.
    names[upper].push_back(s);
  }
  // Returns a pointer into locals or names; it stays valid only until the next declaration changes
  // those tables.
  const Sym* find(const std::string& upper) const {
    if (curRoutine >= 0) {
      auto l = locals.find(upper);
      if (l != locals.end()) return &l->second;
    }
    auto g = names.find(upper);
    if (g == names.end() || g->second.empty()) return nullptr;
    return &g->second.back();
  }
  // -1 when the name is unknown or names something other than a type.
  int32_t findType(const std::string& upper) const {
    const Sym* s = find(upper);
    return s && s->kind == SymKind::Type ? s->type : -1;
  }

  // ---- nodes ----
  int32_t emit(Op op, int32_t type, int32_t a = -1, int32_t b = -1, int32_t c = -1, int64_t imm = 0,
               const std::vector<int32_t>& list = {}) {
    // Each node is charged its own size plus its operand list; the list is appended to the shared
    // prog.lists, and the node keeps its start (ls) and length (ln).
    charge(static_cast<int64_t>(sizeof(Node) + list.size() * sizeof(int32_t)));
    Node n;
    n.op = op;
    n.type = type;
    n.a = a;
    n.b = b;
    n.c = c;
    n.imm = imm;
    n.ls = static_cast<int32_t>(prog.lists.size());
    n.ln = static_cast<int32_t>(list.size());
    prog.lists.insert(prog.lists.end(), list.begin(), list.end());
    prog.nodes.push_back(n);
    return static_cast<int32_t>(prog.nodes.size() - 1);
  }
  const Node& node(int32_t n) const { return prog.nodes[n]; }
  // Every call adds a new table entry, with no deduplication, and returns its index for the node's
  // imm.
  int32_t strConst(const std::u16string& s) {
    charge(static_cast<int64_t>(sizeof(std::u16string) + s.size() * sizeof(char16_t)));
    prog.strings.push_back(s);
    return static_cast<int32_t>(prog.strings.size() - 1);
  }
  // Turns a folded constant into a node for its kind; a float keeps its exact bit pattern in imm
  // through memcpy.
  int32_t constNode(const ConstVal& c) {
    const TK k = kind(c.type);
    if (IsFloat(k)) {
      int64_t bits;
      std::memcpy(&bits, &c.d, sizeof bits);
      return emit(Op::ConstFloat, c.type, -1, -1, -1, bits);
    }
    if (k == TK::UStr) return emit(Op::ConstStr, c.type, -1, -1, -1, strConst(c.s));
    if (k == TK::AStr || k == TK::PChar) {
      // Charged at 3 bytes per UTF-16 unit, the most UTF-8 needs for one unit, before the text is
      // converted.
      charge(static_cast<int64_t>(sizeof(std::string) + c.s.size() * 3));
      prog.astrings.push_back(reelwink::Utf16ToUtf8(c.s));
      return emit(Op::ConstAStr, c.type, -1, -1, -1, static_cast<int64_t>(prog.astrings.size() - 1));
    }
    if (k == TK::Nil) return emit(Op::ConstNil, c.type);
    // A constant set becomes a ConstSet whose list holds one ConstInt per member in ascending
    // order: ['a', 'c'] lists 97 and 99.
    if (k == TK::Set) {
      std::vector<int32_t> members;
      for (size_t i = 0; i < c.set.size(); ++i)
        if (c.set.test(i)) members.push_back(emit(Op::ConstInt, tInteger, -1, -1, -1, static_cast<int64_t>(i)));
      return emit(Op::ConstSet, c.type, -1, -1, -1, 0, members);
    }
    return emit(Op::ConstInt, c.type, -1, -1, -1, c.i);
  }
  // Emits the node and keeps the constant, so later folding and constant checks still see the
  // value.
  X constX(ConstVal c) {
    X x;
    x.type = c.type;
    x.node = constNode(c);
    x.cval = std::move(c);
    return x;
  }

  // ---- registration ----
  template <class F>
  bool registration(std::string_view text, F&& body, bool fatal) {
    // Registrations may come while a script is being read (from OnUses): keep its state.
    std::unique_ptr<Lexer> savedLex = std::move(lex);
    // Only the lexer, token, inScript and curRoutine are saved; tables filled by body stay filled
    // even when the declaration then fails.
    const Token savedTok = tok;
    const bool wasScript = inScript;
    const int savedRoutine = curRoutine;
    // Used on success and on failure alike, so that a registration made from OnUses leaves the
    // script's parse position exactly as it was.
    auto restore = [&] {
      lex = std::move(savedLex);
      tok = savedTok;
      inScript = wasScript;
      curRoutine = savedRoutine;
    };
    lex = std::make_unique<Lexer>(text);
    // Registered names go onto the shared stacks, bypassing script duplicate checks and routine
    // locals.
    inScript = false;
    curRoutine = -1;
    try {
      next();
      body();
      // One trailing semicolon is allowed; any other text left over makes the declaration fail.
      if (tok.kind == Tok::Semicolon) next();
      if (tok.kind != Tok::End) fail("Unexpected text after declaration");
      restore();
      return true;
    } catch (const CompileError& e) {
      restore();
      // Only the first fatal error is kept; non-fatal registrations just report false to their
      // caller.
      if (fatal && !regError)
        regError = CompileError{0, 0, e.text + " in declaration \"" + std::string(text) + "\""};
      return false;
    }
  }

  // ---- declarations shared by scripts and registrations ----
  int32_t parseType();
  int32_t parseParamType();
  Signature parseParams(std::vector<std::string>* names);
  // name keeps the spelling as written; params receives the parameter names in order when the
  // caller wants them.
  struct Header { std::string name; Signature sig; bool ctor = false; std::vector<std::string> params; };
  Header parseHeader(bool allowCtor);
  ConstVal parseConstExpr();

  // ---- script ----
  void compileScript(std::string_view src);
  void parseDeclSection(bool global);
  void parseLabelSection();
  std::unordered_map<std::string, int32_t> labelIds;  // labels of the routine being read
  std::unordered_set<int32_t> labelsPlaced, labelsUsed;
  bool isLabelHere() const;
  void checkLabels();
  void parseVarSection(bool global);
  void parseConstSection();
  void parseTypeSection();
  void parseRoutine();
  int32_t parseBlock();
  int32_t parseStatement();
  int32_t parseStatementList(const char* end1, const char* end2 = nullptr);
  int32_t parseFor();
  int32_t parseCase();
  int32_t parseWith();
  int32_t parseAssignOrCall();

  // ---- expressions ----
  X parseExpr();
  X parseSimple();
  X parseTerm();
  X parseFactor();
  X parseDesignator();
  X identifierX(const std::string& name);
  X postfix(X x);
  X member(X obj, const std::string& name);
  X callRoutine(int32_t routine);
  X callDecl(int32_t decl);
  X callIntrinsic(Intr id, const std::string& name);
  X callProcValue(X proc);
  X methodCall(X obj, int32_t cls, size_t methodIndex, bool classRef);
  std::vector<int32_t> parseArgs(const Signature& sig, bool parens);
  int32_t argFor(const ParamDef& p);
  X rvalue(X x);
  int32_t value(X x) { return rvalue(std::move(x)).node; }
  int32_t coerce(X x, int32_t to, bool cast = false);
  X binary(Tok op, X l, X r);
  X foldConcat(X l, X r);
  X compare(Tok op, X l, X r);
  X arith(Tok op, X l, X r);
  X setLiteral(int32_t hintType);
  int32_t lvalue(X x, int32_t wantType, bool exact);
  int32_t newTemp(int32_t type);
  bool referencesLocal(int32_t n, int64_t slot) const;
  int32_t importFor(ImportKind k, const std::string& name, int32_t cls, int32_t sig);
  const ClassDecl* classOf(int32_t t) const {
    auto it = classes.find(t);
    return it == classes.end() ? nullptr : &it->second;
  }
  bool findMember(int32_t cls, const std::string& name, int32_t& where, size_t& method, size_t& prop, bool& isProp) const {
    for (int32_t t = cls, guard = 0; t >= 0 && guard < 1000; t = prog.types[t].parent, ++guard) {
      const ClassDecl* d = classOf(t);
      if (!d) continue;
      for (size_t i = d->methods.size(); i-- > 0;)
        if (d->methods[i].upper == name) { where = t; method = i; isProp = false; return true; }
      for (size_t i = d->props.size(); i-- > 0;)
        if (d->props[i].upper == name) { where = t; prop = i; isProp = true; return true; }
    }
    return false;
  }
};

// ======================================================================= registration
CompilerImpl::CompilerImpl() {
  // Adds a named built-in type; the calls below must keep the BuiltinType order.
  auto basic = [&](TK k, const char* name) {
    TypeDef t;
    t.kind = k;
    t.name = name;
    return addType(t);
  };
  basic(TK::Bool, "Boolean");
  basic(TK::U8, "Byte");
  basic(TK::S8, "ShortInt");
  basic(TK::U16, "Word");
  basic(TK::S16, "SmallInt");
  basic(TK::S32, "Integer");
  basic(TK::U32, "Cardinal");
  basic(TK::S64, "Int64");
  basic(TK::Char, "Char");
  basic(TK::WChar, "WideChar");
  basic(TK::Single, "Single");
  basic(TK::Double, "Double");
  basic(TK::Extended, "Extended");
  basic(TK::Currency, "Currency");
  basic(TK::UStr, "string");
  basic(TK::AStr, "AnsiString");
  basic(TK::PChar, "PChar");
  basic(TK::Variant, "Variant");
  basic(TK::Pointer, "Pointer");
  basic(TK::Nil, "nil");
  basic(TK::TypeRef, "type");
  {
    // Three unnamed-by-symbol types: the set of Byte used for untyped set literals, TVariantArray
    // and the array of const parameter type.
    TypeDef s;
    s.kind = TK::Set;
    s.elem = tByte;
    addType(s);
    TypeDef va;
    va.kind = TK::DArray;
    va.elem = tVariant;
    va.name = "TVariantArray";
    addType(va);
    TypeDef ca;
    ca.kind = TK::ConstArray;
    ca.elem = tVariant;
    ca.name = "array of const";
    addType(ca);
  }
  TypeDef ex;
  ex.kind = TK::Enum;
  ex.name = "TIFException";
  // Values follow list order: ErNoError is 0 and erCustomError is the 25th value, 24.
  ex.enumNames = {"ErNoError", "erCannotImport", "erInvalidType", "ErInternalError", "erInvalidHeader",
                  "erInvalidOpcode", "erInvalidOpcodeParameter", "erNoMainProc", "erOutOfGlobalVarsRange",
                  "erOutOfProcRange", "ErOutOfRange", "erOutOfStackRange", "ErTypeMismatch", "erUnexpectedEof",
                  "erVersionError", "ErDivideByZero", "ErMathError", "erCouldNotCallProc", "erOutofRecordRange",
                  "erOutOfMemory", "erException", "erNullPointerException", "erNullVariantError",
                  "erInterfaceNotSupported", "erCustomError"};
  // hi is the last ordinal, which ordHigh and sizeOf use.
  ex.hi = static_cast<int64_t>(ex.enumNames.size()) - 1;
  addType(ex);
  // Added last so that its index equals tVarTypeT.
  basic(TK::U16, "TVarType");

  // Several names may share one index: LONGINT and INTEGER both name tInteger, and REAL names
  // tDouble.
  const std::pair<const char*, int32_t> typeNames[] = {
      {"BOOLEAN", tBool}, {"LONGBOOL", tBool}, {"WORDBOOL", tBool}, {"BYTEBOOL", tBool},
      {"BYTE", tByte}, {"SHORTINT", tShortInt}, {"WORD", tWord}, {"SMALLINT", tSmallInt},
      {"INTEGER", tInteger}, {"LONGINT", tInteger}, {"CARDINAL", tCardinal}, {"LONGWORD", tCardinal},
      {"INT64", tInt64}, {"CHAR", tChar}, {"ANSICHAR", tChar}, {"WIDECHAR", tWChar}, {"SINGLE", tSingle},
      {"DOUBLE", tDouble}, {"EXTENDED", tExtended}, {"REAL", tDouble}, {"CURRENCY", tCurrency},
      {"STRING", tString}, {"UNICODESTRING", tString}, {"WIDESTRING", tString}, {"NATIVESTRING", tString},
      {"ANSISTRING", tAnsiString}, {"PCHAR", tPChar}, {"VARIANT", tVariant}, {"POINTER", tPointer},
      {"TVARIANTARRAY", tVariantArray}, {"TIFEXCEPTION", tException}, {"TVARTYPE", tVarTypeT}};
  for (const auto& [n, t] : typeNames) names[n].push_back(Sym{SymKind::Type, -1, t});
  // Each member becomes an upper-cased constant of type TIFException valued by its position.
  for (size_t i = 0; i < prog.types[tException].enumNames.size(); ++i) {
    ConstVal c;
    c.type = tException;
    c.i = static_cast<int64_t>(i);
    consts.push_back(c);
    names[UpperAscii(prog.types[tException].enumNames[i])].push_back(
        Sym{SymKind::Const, static_cast<int32_t>(consts.size() - 1), tException});
  }
  auto constInt = [&](const char* n, int32_t t, int64_t v) {
    ConstVal c;
    c.type = t;
    c.i = v;
    consts.push_back(c);
    names[n].push_back(Sym{SymKind::Const, static_cast<int32_t>(consts.size() - 1), t});
  };
  constInt("TRUE", tBool, 1);
  constInt("FALSE", tBool, 0);
  constInt("MAXINT", tInteger, INT32_MAX);
  // Typed TVarType; the codes match those coerce writes for ToVariant conversions, for example
  // VARBOOLEAN 11 is the 0x0B used for Boolean.
  const std::pair<const char*, int64_t> varConsts[] = {
      {"VAREMPTY", 0}, {"VARNULL", 1}, {"VARSMALLINT", 2}, {"VARINTEGER", 3}, {"VARSINGLE", 4},
      {"VARDOUBLE", 5}, {"VARCURRENCY", 6}, {"VARDATE", 7}, {"VAROLESTR", 8}, {"VARBOOLEAN", 11},
      {"VARVARIANT", 12}, {"VARSHORTINT", 16}, {"VARBYTE", 17}, {"VARWORD", 18}, {"VARLONGWORD", 19},
      {"VARINT64", 20}, {"VARSTRING", 0x100}, {"VARUSTRING", 0x102}, {"VARARRAY", 0x2000},
      {"VARTYPEMASK", 0xFFF}};
  for (const auto& [n, v] : varConsts) constInt(n, tVarTypeT, v);
  {
    // Kept as an Extended constant; piConst lets identifierX also accept Pi() with empty
    // parentheses.
    ConstVal pi;
    pi.type = tExtended;
    pi.d = 3.14159265358979323846;
    consts.push_back(pi);
    piConst = static_cast<int32_t>(consts.size() - 1);
    names["PI"].push_back(Sym{SymKind::Const, static_cast<int32_t>(consts.size() - 1), tExtended});
  }

  // GETARRAYLENGTH and SETARRAYLENGTH map to the same intrinsics as LENGTH and SETLENGTH.
  const std::pair<const char*, Intr> intrinsics[] = {
      {"LENGTH", Intr::Length}, {"SETLENGTH", Intr::SetLength}, {"COPY", Intr::Copy}, {"POS", Intr::Pos},
      {"DELETE", Intr::Delete}, {"INSERT", Intr::Insert}, {"INC", Intr::Inc}, {"DEC", Intr::Dec},
      {"SUCC", Intr::Succ}, {"PRED", Intr::Pred}, {"LOW", Intr::Low}, {"HIGH", Intr::High},
      {"ORD", Intr::Ord}, {"CHR", Intr::Chr}, {"INCLUDE", Intr::Include}, {"EXCLUDE", Intr::Exclude},
      {"ASSIGNED", Intr::Assigned}, {"ABS", Intr::Abs}, {"ODD", Intr::Odd}, {"SIZEOF", Intr::SizeOf},
      {"GETARRAYLENGTH", Intr::Length}, {"SETARRAYLENGTH", Intr::SetLength}};
  for (const auto& [n, id] : intrinsics)
    names[n].push_back(Sym{SymKind::Intrinsic, static_cast<int32_t>(id), -1});
  // Script class references that every script may name.
  for (const char* const* d = StandardDeclarations(); *d; ++d)
    registration(*d, [&] {
      // Parsed as fatal registrations, so a failing standard declaration surfaces from the next
      // Compile.
      Header h = parseHeader(false);
      decls.push_back(DeclFn{h.name, addSig(h.sig)});
      names[UpperAscii(h.name)].push_back(Sym{SymKind::Decl, static_cast<int32_t>(decls.size() - 1), -1});
    }, true);
}

// ======================================================================= type declarations
int32_t CompilerImpl::parseParamType() {
  // "array of const" maps to the shared tConstArray; any other open array gets a fresh OpenArray
  // type whose element may itself be an open array.
  if (isKw("ARRAY")) {
    next();
    expectKw("OF");
    TypeDef t;
    if (isKw("CONST")) {
      next();
      return tConstArray;
    }
    t.kind = TK::OpenArray;
    t.elem = parseParamType();
    return addType(t);
  }
  // STRING must be tested before ident(), which would take it as a type name.
  if (isKw("STRING")) {
    next();
    return tString;
  }
  const std::string n = ident();
  const int32_t t = findType(n);
  if (t < 0) fail("Unknown type '" + n + "'");
  return t;
}

int32_t CompilerImpl::parseType() {
  // The Leave guard decrements depth however the function exits, exceptions included.
  if (++depth > 200) fail("Declaration nested too deeply");
  struct Leave { int& d; ~Leave() { --d; } } leave{depth};
  // An enumeration keeps its names as written in enumNames for messages, while its constants are
  // declared upper-cased with values 0, 1, 2 in order.
  if (tok.kind == Tok::LParen) {  // enumeration
    next();
    TypeDef t;
    t.kind = TK::Enum;
    std::vector<std::string> items;
    do {
      if (tok.kind != Tok::Ident) fail("Identifier expected");
      t.enumNames.push_back(tok.text);
      items.push_back(ident());
    } while (accept(Tok::Comma));
    expect(Tok::RParen, ")");
    t.hi = static_cast<int64_t>(t.enumNames.size()) - 1;
    const int32_t ti = addType(t);
    for (size_t i = 0; i < items.size(); ++i) {
      ConstVal c;
      c.type = ti;
      c.i = static_cast<int64_t>(i);
      consts.push_back(c);
      // Through declare, so inside a routine the members become locals of that routine.
      declare(items[i], Sym{SymKind::Const, static_cast<int32_t>(consts.size() - 1), ti});
    }
    return ti;
  }
  // The base must be ordinal with all its values in 0..255; a subrange base is read as Integer
  // below, whose high bound exceeds 255, so it fails here.
  if (isKw("SET")) {
    next();
    expectKw("OF");
    TypeDef t;
    t.kind = TK::Set;
    t.elem = parseType();
    if (!IsOrdinal(kind(t.elem)) || ordHigh(t.elem) > 255 || ordLow(t.elem) < 0) fail("Set base type must be an ordinal of at most 256 values");
    return addType(t);
  }
  // A static array needs constant bounds; when either bound is an enumeration value, both must be
  // of that same enumeration.
  if (isKw("ARRAY")) {
    next();
    TypeDef t;
    if (accept(Tok::LBracket)) {
      t.kind = TK::SArray;
      ConstVal lo = parseConstExpr();
      int64_t hiV;
      int32_t idxType = lo.type;
      if (accept(Tok::DotDot)) {
        const ConstVal hi = parseConstExpr();
        if ((kind(lo.type) == TK::Enum || kind(hi.type) == TK::Enum) && hi.type != lo.type) fail("Type mismatch");
        hiV = hi.i;
      } else {  // array[Enum]
        const int32_t et = lo.type;
        (void)et;
        fail("'..' expected");
      }
      if (!IsOrdinal(kind(idxType))) fail("Ordinal bounds expected");
      t.index = idxType;
      t.lo = lo.i;
      t.hi = hiV;
      // Bounds must not be reversed and give at most 2^20 elements: [1..10] holds 10, while
      // [0..1048576] fails.
      if (t.hi < t.lo || t.hi - t.lo >= (1 << 20)) fail("Invalid array bounds");
      expect(Tok::RBracket, "]");
    } else {
      // Without brackets the array is dynamic and carries no bounds.
      t.kind = TK::DArray;
    }
    expectKw("OF");
    t.elem = parseType();
    return addType(t);
  }
  // Field names are stored upper-cased; a name repeated within the record fails at once.
  if (isKw("RECORD")) {
    next();
    TypeDef t;
    t.kind = TK::Record;
    while (!isKw("END")) {
      std::vector<std::string> fs;
      do {
        if (tok.kind != Tok::Ident) fail("Identifier expected");
        fs.push_back(ident());
      } while (accept(Tok::Comma));
      expect(Tok::Colon, ":");
      const int32_t ft = parseType();
      for (auto& f : fs) {
        for (auto& e : t.fieldNames)
          if (e == f) fail("Duplicate identifier '" + f + "'");
        t.fieldNames.push_back(f);
        t.fields.push_back(ft);
      }
      // The semicolon after the last field is optional before END.
      if (!accept(Tok::Semicolon)) break;
    }
    expectKw("END");
    return addType(t);
  }
  // A FUNCTION type reads its result type after the colon; the signature is deduplicated through
  // addSig.
  if (isKw("PROCEDURE") || isKw("FUNCTION")) {
    const bool fn = isKw("FUNCTION");
    next();
    TypeDef t;
    t.kind = TK::Proc;
    Signature s = parseParams(nullptr);
    if (fn) {
      expect(Tok::Colon, ":");
      s.result = parseParamType();
    }
    // The word after OF is read and dropped, so a method pointer gets the same Proc type as a
    // plain routine with that signature.
    if (isKw("OF")) {  // "of object": method pointers are procedural values too
      next();
      ident();
    }
    t.sig = addSig(s);
    return addType(t);
  }
  if (isKw("STRING")) {
    next();
    return tString;
  }
  // A subrange starting with a number or a minus sign is accepted when its low bound is ordinal
  // and yields the Integer type.
  if (tok.kind == Tok::Int || tok.kind == Tok::Minus) {  // subrange lo..hi
    ConstVal lo = parseConstExpr();
    expect(Tok::DotDot, "..");
    ConstVal hi = parseConstExpr();
    (void)hi;
    return IsOrdinal(kind(lo.type)) ? tInteger : (fail("Ordinal expected"), -1);
  }
  const std::string n = ident();
  const int32_t t = findType(n);
  if (t < 0) fail("Unknown type '" + n + "'");
  return t;
}

// Returns an empty signature both for no parentheses and for "()"; each name in a group such as
// "a, b: Integer" gets its own ParamDef of the shared type and mode.
Signature CompilerImpl::parseParams(std::vector<std::string>* outNames) {
  Signature s;
  if (!accept(Tok::LParen)) return s;
  if (accept(Tok::RParen)) return s;
  do {
    uint8_t mode = PmValue;
    if (isKw("CONST")) { mode = PmConst; next(); }
    else if (isKw("VAR")) { mode = PmVar; next(); }
    else if (isKw("OUT")) { mode = PmOut; next(); }
    std::vector<std::string> group;
    do group.push_back(ident());
    while (accept(Tok::Comma));
    // var and out parameters may omit their type and are then typed Variant; value and const
    // parameters must name one.
    int32_t t = tVariant;
    if (accept(Tok::Colon)) t = parseParamType();
    else if (mode == PmValue || mode == PmConst) fail("':' expected");
    if (tok.kind == Tok::Eq) fail("Default parameter values are not supported");
    for (auto& g : group) {
      s.params.push_back(ParamDef{t, mode});
      if (outNames) outNames->push_back(g);
    }
  } while (accept(Tok::Semicolon));
  expect(Tok::RParen, ")");
  return s;
}

// A CONSTRUCTOR header is accepted only when allowCtor is set, which only class method
// registration passes.
CompilerImpl::Header CompilerImpl::parseHeader(bool allowCtor) {
  Header h;
  bool fn = false;
  if (isKw("FUNCTION")) fn = true;
  else if (isKw("PROCEDURE")) fn = false;
  else if (allowCtor && isKw("CONSTRUCTOR")) h.ctor = true;
  else fail("'PROCEDURE' or 'FUNCTION' expected");
  next();
  if (tok.kind != Tok::Ident) fail("Identifier expected");
  h.name = tok.text;
  ident();
  h.sig = parseParams(&h.params);
  if (fn) {
    expect(Tok::Colon, ":");
    h.sig.result = parseParamType();
  }
  return h;
}

// Runs the full expression parser and demands that folding produced a value, so "2 * MaxInt" is
// accepted while a variable reference fails.
ConstVal CompilerImpl::parseConstExpr() {
  X x = parseExpr();
  if (!x.cval) fail("Constant expression expected");
  return *x.cval;
}

// ======================================================================= script structure
void CompilerImpl::compileScript(std::string_view src) {
  // Reads the program top down: an optional PROGRAM header, then sections in any order until
  // BEGIN, then the main block.
  lex = std::make_unique<Lexer>(src);
  inScript = true;
  next();
  if (isKw("PROGRAM")) {
    next();
    ident();
    expect(Tok::Semicolon, ";");
  }
  // USES, declaration, routine and label sections may repeat and interleave before the main block.
  for (;;) {
    if (isKw("USES")) {
      next();
      do {
        const Token at = tok;
        if (tok.kind != Tok::Ident) fail("Identifier expected");
        const std::string unit = tok.upper;
        next();
        // SYSTEM is requested by Compile before the script is read, so naming it again counts as a
        // duplicate.
        if (unit == "SYSTEM") throw CompileError{at.line, at.col, "Duplicate identifier 'SYSTEM'"};
        // OnUses may register declarations that run through registration(); a fatal error among
        // them is thrown before the unit is judged unknown.
        const bool ok = owner->OnUses && owner->OnUses(*owner, unit);
        if (regError) throw *regError;
        if (!ok) throw CompileError{at.line, at.col, "Unknown unit '" + unit + "'"};
      } while (accept(Tok::Comma));
      expect(Tok::Semicolon, ";");
    }
    if (isKw("VAR") || isKw("CONST") || isKw("TYPE")) {
      parseDeclSection(true);
      continue;
    }
    if (isKw("PROCEDURE") || isKw("FUNCTION")) {
      parseRoutine();
      continue;
    }
    if (isKw("LABEL")) {
      parseLabelSection();
      continue;
    }
    break;
  }
  if (!isKw("BEGIN")) fail(tok.kind == Tok::End ? "Unexpected end of file" : "'BEGIN' expected");
  // The main block is compiled for its errors, but never run.
  curRoutine = -1;
  std::vector<int32_t> mainSlots;
  // Variables and temporaries of the main block are placed in global slots.
  slotTypes = &prog.globalTypes;
  parseBlock();
  checkLabels();
  expect(Tok::Dot, ".");
  if (tok.kind != Tok::End) fail("Unexpected text after the end of the program");
  // Checked only after the whole program is read, so a forward routine may be completed anywhere
  // before the end.
  for (const auto& r : routines)
    if (!r.defined) throw CompileError{r.line, r.col, "Unsatisfied forward declaration '" + r.name + "'"};
}

// Consecutive VAR, CONST and TYPE sections are read until another kind of text starts.
void CompilerImpl::parseDeclSection(bool global) {
  while (isKw("VAR") || isKw("CONST") || isKw("TYPE")) {
    if (isKw("VAR")) parseVarSection(global);
    else if (isKw("CONST")) parseConstSection();
    else parseTypeSection();
  }
}

// A group "a, b: T;" gives each name its own slot of type T, globally in prog.globalTypes or in
// the current routine's slot list.
void CompilerImpl::parseVarSection(bool global) {
  next();
  while (tok.kind == Tok::Ident && !reserved(tok.upper)) {
    std::vector<std::string> vs;
    do vs.push_back(ident());
    while (accept(Tok::Comma));
    expect(Tok::Colon, ":");
    const int32_t t = parseType();
    if (tok.kind == Tok::Eq) fail("Initialised variables are not supported");
    expect(Tok::Semicolon, ";");
    for (auto& v : vs) {
      if (global) {
        prog.globalTypes.push_back(t);
        declare(v, Sym{SymKind::Global, static_cast<int32_t>(prog.globalTypes.size() - 1), t});
      } else {
        slotTypes->push_back(t);
        declare(v, Sym{SymKind::Local, static_cast<int32_t>(slotTypes->size() - 1), t});
      }
    }
  }
}

// Only untyped constants are accepted; the value's memory is charged before it is stored.
void CompilerImpl::parseConstSection() {
  next();
  while (tok.kind == Tok::Ident && !reserved(tok.upper)) {
    const std::string n = ident();
    if (tok.kind == Tok::Colon) fail("Typed constants are not supported");
    expect(Tok::Eq, "=");
    ConstVal c = parseConstExpr();
    expect(Tok::Semicolon, ";");
    charge(static_cast<int64_t>(sizeof(ConstVal) + c.s.size() * sizeof(char16_t)));
    consts.push_back(c);
    declare(n, Sym{SymKind::Const, static_cast<int32_t>(consts.size() - 1), c.type});
  }
}

// An anonymous type takes the name as written, for messages; a type already named (as in "TMy =
// Integer") keeps its name and TMy just refers to the same index.
void CompilerImpl::parseTypeSection() {
  next();
  while (tok.kind == Tok::Ident && !reserved(tok.upper)) {
    const std::string original = tok.text;
    const std::string n = ident();
    expect(Tok::Eq, "=");
    if (isKw("CLASS")) fail("Scripts cannot declare classes");
    int32_t t = parseType();
    if (prog.types[t].name.empty()) prog.types[t].name = original;
    expect(Tok::Semicolon, ";");
    declare(n, Sym{SymKind::Type, -1, t});
  }
}

// The header is read first so that its signature can be matched against a pending forward
// declaration of the same name.
void CompilerImpl::parseRoutine() {
  const Token at = tok;
  Header h = parseHeader(false);
  expect(Tok::Semicolon, ";");
  const std::string upper = UpperAscii(h.name);
  // A forward declaration is completed by the routine of the same name.
  int32_t ri = -1;
  auto ex = locals.end();
  (void)ex;
  // Only a script routine still marked forward and not yet defined is completed, and its signature
  // must equal the one given before.
  if (const Sym* s = find(upper); s && s->kind == SymKind::Routine && scriptNames.count(upper) &&
                                  routines[s->idx].forward && !routines[s->idx].defined) {
    ri = s->idx;
    if (!(prog.sigs[prog.routines[ri].sig] == h.sig)) fail("Declaration of '" + h.name + "' differs from its forward declaration");
  }
  // A forward declaration adds a routine without body; declaring the same pending routine forward
  // twice fails.
  if (isKw("FORWARD")) {
    if (ri >= 0) fail("Duplicate identifier '" + h.name + "'");
    next();
    expect(Tok::Semicolon, ";");
    RoutineDef r;
    r.name = upper;
    r.sig = addSig(h.sig);
    prog.routines.push_back(r);
    routines.push_back(ScriptRoutine{h.name, false, true, at.line, at.col});
    declare(upper, Sym{SymKind::Routine, static_cast<int32_t>(prog.routines.size() - 1), -1});
    return;
  }
  // The routine is declared before its body is read, so the body can call itself.
  if (ri < 0) {
    RoutineDef r;
    r.name = upper;
    r.sig = addSig(h.sig);
    prog.routines.push_back(r);
    routines.push_back(ScriptRoutine{h.name, false, false, at.line, at.col});
    ri = static_cast<int32_t>(prog.routines.size() - 1);
    declare(upper, Sym{SymKind::Routine, ri, -1});
  }
  // Body.
  curRoutine = ri;
  // Labels, WITH subjects and locals belong to one routine and are cleared before its body.
  locals.clear();
  labelIds.clear();
  labelsPlaced.clear();
  labelsUsed.clear();
  withs.clear();
  std::vector<int32_t> slots;
  slotTypes = &slots;
  const Signature& sig = prog.sigs[prog.routines[ri].sig];
  // Parameters take slots 0..n-1 in order; an open array parameter is seen inside the body as a
  // dynamic array of its element type, and array of const as TVariantArray.
  for (size_t i = 0; i < sig.params.size(); ++i) {
    int32_t pt = sig.params[i].type;
    if (kind(pt) == TK::OpenArray) {
      TypeDef d;
      d.kind = TK::DArray;
      d.elem = prog.types[pt].elem;
      pt = addType(d);
    } else if (kind(pt) == TK::ConstArray) {
      pt = tVariantArray;
    }
    slots.push_back(pt);
    declare(UpperAscii(h.params[i]), Sym{SymKind::Local, static_cast<int32_t>(i), pt});
  }
  // Result takes the slot after the parameters: for function F(a, b: Integer): string, a and b are
  // slots 0 and 1, Result is 2 and declared variables start at 3.
  if (sig.result >= 0) {
    slots.push_back(sig.result);
    declare("RESULT", Sym{SymKind::Local, static_cast<int32_t>(slots.size() - 1), sig.result});
  }
  while (isKw("VAR") || isKw("CONST") || isKw("TYPE") || isKw("PROCEDURE") || isKw("FUNCTION") || isKw("LABEL")) {
    // Nested routines are rejected.
    if (isKw("PROCEDURE") || isKw("FUNCTION")) fail("'BEGIN' expected");
    if (isKw("LABEL")) parseLabelSection();
    else parseDeclSection(false);
  }
  if (!isKw("BEGIN")) fail("'BEGIN' expected");
  const int32_t body = parseBlock();
  checkLabels();
  expect(Tok::Semicolon, ";");
  // Body and slot list are stored only after the whole routine parsed, and only then is it marked
  // defined.
  prog.routines[ri].body = body;
  prog.routines[ri].slotTypes = slots;
  routines[ri].defined = true;
  curRoutine = -1;
  locals.clear();
  slotTypes = nullptr;
}

// ======================================================================= statements
int32_t CompilerImpl::parseBlock() {
  // The END that closes the block is consumed by parseStatementList.
  expectKw("BEGIN");
  return parseStatementList("END");
}

// Statements are separated by semicolons; empty statements return -1 and are dropped from the
// list, which becomes one Block node.
int32_t CompilerImpl::parseStatementList(const char* end1, const char* end2) {
  std::vector<int32_t> list;
  for (;;) {
    if (isKw(end1) || (end2 && isKw(end2))) break;
    // Several labels may precede one statement; each becomes a Label node carrying the label's id.
    while (isLabelHere()) {
      const std::string n = tok.kind == Tok::Int ? std::to_string(tok.ival) : tok.upper;
      // isLabelHere has just checked that the name is declared, so the lookup cannot miss.
      const int32_t id = labelIds.at(n);
      if (!labelsPlaced.insert(id).second) fail("Label '" + n + "' is already set");
      next();
      expect(Tok::Colon, ":");
      list.push_back(emit(Op::Label, -1, -1, -1, -1, id));
    }
    if (isKw(end1) || (end2 && isKw(end2))) break;
    const int32_t s = parseStatement();
    if (s >= 0) list.push_back(s);
    if (isKw(end1) || (end2 && isKw(end2))) break;
    // Running out of input reports the missing end word rather than a missing semicolon.
    if (tok.kind == Tok::End) fail(std::string("'") + end1 + "' expected");
    expect(Tok::Semicolon, ";");
  }
  // Only END is consumed here; UNTIL, EXCEPT and FINALLY are left for the caller to read.
  if (isKw("END") && std::string(end1) == "END") next();
  return emit(Op::Block, -1, -1, -1, -1, 0, list);
}

// Numeric labels are keyed by their decimal text, so "10" and "010" name the same label; ids are
// numbered 0, 1, 2 in declaration order.
void CompilerImpl::parseLabelSection() {
  next();
  do {
    std::string n;
    if (tok.kind == Tok::Int) {
      n = std::to_string(tok.ival);
      next();
    } else {
      n = ident();
    }
    if (labelIds.count(n) || find(n)) fail("Duplicate identifier '" + n + "'");
    const auto id = static_cast<int32_t>(labelIds.size());
    labelIds[n] = id;
  } while (accept(Tok::Comma));
  expect(Tok::Semicolon, ";");
}

// A number or identifier is a label here only if it was declared in the current label set.
bool CompilerImpl::isLabelHere() const {
  if (labelIds.empty()) return false;
  if (tok.kind == Tok::Int) return labelIds.count(std::to_string(tok.ival)) > 0;
  return tok.kind == Tok::Ident && labelIds.count(tok.upper) > 0;
}

// Every label a GOTO names must be placed somewhere in the block; the label tables are then
// emptied for the next routine.
void CompilerImpl::checkLabels() {
  for (int32_t id : labelsUsed)
    if (!labelsPlaced.count(id)) fail("Label used by GOTO is not set");
  labelIds.clear();
  labelsPlaced.clear();
  labelsUsed.clear();
}

// Dispatches on the leading keyword; anything else is an assignment or a call.
int32_t CompilerImpl::parseStatement() {
  if (++depth > 200) fail("Statement nested too deeply");
  struct Leave { int& d; ~Leave() { --d; } } leave{depth};
  // An empty statement yields no node.
  if (tok.kind == Tok::Semicolon) return -1;
  if (tok.kind != Tok::Ident) {
    if (tok.kind == Tok::End) fail("Unexpected end of file");
    fail("Statement expected");
  }
  // A terminator where a statement may stand is an empty statement; the enclosing list then sees
  // the terminator itself.
  if (isKw("END") || isKw("UNTIL") || isKw("EXCEPT") || isKw("FINALLY")) return -1;
  if (isKw("BEGIN")) return parseBlock();
  if (isKw("IF")) {
    next();
    const int32_t c = coerce(parseExpr(), tBool);
    expectKw("THEN");
    int32_t t = -1, e = -1;
    // "if c then else s" leaves the then branch at -1.
    if (!isKw("ELSE")) t = parseStatement();
    if (isKw("ELSE")) {
      next();
      e = parseStatement();
    }
    return emit(Op::If, -1, c, t, e);
  }
  if (isKw("WHILE")) {
    next();
    const int32_t c = coerce(parseExpr(), tBool);
    expectKw("DO");
    // loopDepth is raised only around the body, so BREAK in the condition is rejected.
    ++loopDepth;
    const int32_t b = parseStatement();
    --loopDepth;
    return emit(Op::While, -1, c, b);
  }
  if (isKw("REPEAT")) {
    next();
    ++loopDepth;
    const int32_t b = parseStatementList("UNTIL");
    --loopDepth;
    expectKw("UNTIL");
    const int32_t c = coerce(parseExpr(), tBool);
    return emit(Op::Repeat, -1, b, c);
  }
  if (isKw("FOR")) return parseFor();
  if (isKw("CASE")) return parseCase();
  if (isKw("WITH")) return parseWith();
  // try..except, try..finally and try..finally..except are accepted; the last wraps TryFinally
  // inside TryExcept.
  if (isKw("TRY")) {
    next();
    const int32_t body = parseStatementList("EXCEPT", "FINALLY");
    if (isKw("FINALLY")) {
      next();
      const int32_t fin = parseStatementList("END", "EXCEPT");
      if (isKw("EXCEPT")) {  // try..finally..except
        next();
        const int32_t handler = parseStatementList("END");
        return emit(Op::TryExcept, -1, emit(Op::TryFinally, -1, body, fin), handler);
      }
      return emit(Op::TryFinally, -1, body, fin);
    }
    expectKw("EXCEPT");
    // Only plain handlers without 'on' clauses are accepted.
    if (isKw("ON")) fail("'on' handlers are not supported");
    const int32_t handler = parseStatementList("END");
    return emit(Op::TryExcept, -1, body, handler);
  }
  // BREAK, CONTINUE and EXIT act as statements only while no symbol of that name is visible;
  // otherwise they are parsed as ordinary identifiers.
  if (isKw("BREAK") && !find("BREAK")) {
    if (!loopDepth) fail("BREAK outside a loop");
    next();
    return emit(Op::Break, -1);
  }
  if (isKw("CONTINUE") && !find("CONTINUE")) {
    if (!loopDepth) fail("CONTINUE outside a loop");
    next();
    return emit(Op::Continue, -1);
  }
  if (isKw("EXIT") && !find("EXIT")) {
    next();
    if (tok.kind == Tok::LParen) fail("EXIT takes no value");
    return emit(Op::Exit, -1);
  }
  // The label must be declared, but it may be placed later in the block; checkLabels verifies that
  // at the block's end.
  if (isKw("GOTO")) {
    next();
    std::string n;
    if (tok.kind == Tok::Int) {
      n = std::to_string(tok.ival);
      next();
    } else {
      n = ident();
    }
    auto it = labelIds.find(n);
    if (it == labelIds.end()) fail("Unknown label '" + n + "'");
    labelsUsed.insert(it->second);
    return emit(Op::Goto, -1, -1, -1, -1, it->second);
  }
  if (isKw("RAISE")) fail("'raise' is not supported; use RaiseException");
  return parseAssignOrCall();
}

// Parses a designator and then decides between assignment, call and error on the token that
// follows.
int32_t CompilerImpl::parseAssignOrCall() {
  const Token at = tok;
  // Inside function F, a bare F that no local hides is read ahead to give a clearer message when
  // it is assigned.
  if (curRoutine >= 0 && tok.upper == UpperAscii(routines[curRoutine].name) && !locals.count(tok.upper)) {
    // Look ahead: "F := ..." inside F assigns to the function name, which the dialect rejects.
    X probe = parseDesignator();
    if (tok.kind == Tok::Assign) throw CompileError{at.line, at.col, "Assigning to the function name is not supported; use Result"};
    // Otherwise the F found there is a recursive call used as a statement.
    if (probe.cat == X::NoValue || probe.node >= 0) return emit(Op::ExprStmt, -1, probe.node);
    fail("Statement expected");
  }
  X target = parseDesignator();
  if (tok.kind == Tok::Assign) {
    next();
    // A property write becomes PropSet through a PropWrite import whose signature is the index
    // types followed by the value's type.
    if (target.cat == X::PropRef) {
      const ClassDecl& cd = classes.at(target.propCls);
      const Prop& p = cd.props[target.prop];
      if (p.readOnly) throw CompileError{at.line, at.col, "Property '" + p.upper + "' is read-only"};
      const int32_t v = coerce(parseExpr(), p.type);
      Signature s;
      for (auto t : p.index) s.params.push_back(ParamDef{t, PmValue});
      s.params.push_back(ParamDef{p.type, PmValue});
      const int32_t imp = importFor(ImportKind::PropWrite, p.upper, target.propCls, addSig(s));
      std::vector<int32_t> args = target.args;
      args.push_back(v);
      return emit(Op::PropSet, -1, target.obj, -1, -1, imp, args);
    }
    // Assigning to s[i] stores one character, converted to Char for ansi strings and to WideChar
    // for string.
    if (target.strElem) {
      const bool ansi = kind(node(target.strTarget).type) != TK::UStr;
      const int32_t v = coerce(parseExpr(), ansi ? tChar : tWChar);
      return emit(ansi ? Op::AStrStore : Op::StrStore, -1, target.strTarget, target.strIndex, v);
    }
    if (target.cat != X::LVal) throw CompileError{at.line, at.col, "Left side cannot be assigned to"};
    X rhs = parseExpr();
    const int32_t t = target.type;
    const Node& tn = node(target.node);
    // S := S + a + b parses as ConcatS(ConcatS(S, a), b); walking the left spine collects b then
    // a, and if the base is S itself and no piece reads S, AppendS(S, a) and AppendS(S, b) are
    // emitted in source order.
    if (kind(t) == TK::UStr && tn.op == Op::Local && rhs.cat == X::Val && rhs.node >= 0 &&
        node(rhs.node).op == Op::ConcatS) {
      // "S := S + a + b" appends in place when the pieces do not read S.
      std::vector<int32_t> pieces;
      int32_t n = rhs.node;
      while (node(n).op == Op::ConcatS) {
        pieces.push_back(node(n).b);
        n = node(n).a;
      }
      const Node& base = node(n);
      bool ok = base.op == Op::Local && base.imm == tn.imm;
      // A piece that reads S, or contains any WithRef, keeps the ordinary assignment.
      for (auto p : pieces) ok = ok && !referencesLocal(p, tn.imm);
      if (ok) {
        std::vector<int32_t> stmts;
        for (size_t i = pieces.size(); i-- > 0;) stmts.push_back(emit(Op::AppendS, -1, target.node, pieces[i]));
        return stmts.size() == 1 ? stmts[0] : emit(Op::Block, -1, -1, -1, -1, 0, stmts);
      }
    }
    const int32_t v = coerce(std::move(rhs), t);
    return emit(Op::Assign, -1, target.node, v);
  }
  // Only calls may stand as statements; "x;" alone or "1 + 2;" fails with Statement expected.
  if (target.cat == X::NoValue || (target.node >= 0 && (node(target.node).op == Op::Call || node(target.node).op == Op::CallImport ||
                                                        node(target.node).op == Op::CallProcVar || node(target.node).op == Op::Intrinsic))) {
    return emit(Op::ExprStmt, -1, target.node);
  }
  // A procedural variable named without parentheses is called with no arguments.
  if (target.cat == X::LVal && kind(target.type) == TK::Proc) {
    X call = callProcValue(target);
    return emit(Op::ExprStmt, -1, call.node);
  }
  throw CompileError{at.line, at.col, "Statement expected"};
}

// True when the subtree reads the given local slot; any WithRef counts as well, since the shown
// code cannot tell which slot it binds.
bool CompilerImpl::referencesLocal(int32_t n, int64_t slot) const {
  if (n < 0) return false;
  const Node& x = node(n);
  if (x.op == Op::Local && x.imm == slot) return true;
  if (x.op == Op::WithRef) return true;
  for (int32_t k : {x.a, x.b, x.c})
    if (referencesLocal(k, slot)) return true;
  for (int32_t j = 0; j < x.ln; ++j)
    if (referencesLocal(prog.lists[x.ls + j], slot)) return true;
  return false;
}

// Temporaries are new slots: global ones in the main block, otherwise in the current routine's
// slot list.
int32_t CompilerImpl::newTemp(int32_t t) {
  if (curRoutine < 0) {
    prog.globalTypes.push_back(t);
    return static_cast<int32_t>(prog.globalTypes.size() - 1);
  }
  slotTypes->push_back(t);
  return static_cast<int32_t>(slotTypes->size() - 1);
}

// The loop variable must be an integer or enumeration variable; imm is 1 for DOWNTO, and the body
// rides in the node's list.
int32_t CompilerImpl::parseFor() {
  next();
  const Token at = tok;
  X v = parseDesignator();
  if (v.cat != X::LVal || (!IsInteger(kind(v.type)) && kind(v.type) != TK::Enum) || kind(v.type) == TK::Pointer)
    throw CompileError{at.line, at.col, "For loop variable must be an integer or enumeration variable"};
  expect(Tok::Assign, ":=");
  const int32_t from = coerce(parseExpr(), v.type);
  bool down = false;
  if (isKw("DOWNTO")) down = true;
  else if (!isKw("TO")) fail("'TO' expected");
  next();
  // For integers the final value is held as Int64, not in the variable's type; for enumerations it
  // must be of the same enumeration.
  const int32_t to = coerce(parseExpr(), kind(v.type) == TK::Enum ? v.type : tInt64);
  expectKw("DO");
  ++loopDepth;
  const int32_t body = parseStatement();
  --loopDepth;
  return emit(Op::For, -1, v.node, from, to, down ? 1 : 0, {body});
}

// String selectors compare as string, while Char and WideChar selectors are widened to WideChar so
// that labels of either kind match.
int32_t CompilerImpl::parseCase() {
  next();
  X sel = rvalue(parseExpr());
  const TK sk = kind(sel.type);
  int32_t selType = sel.type;
  bool str = false;
  if (sk == TK::UStr || sk == TK::AStr || sk == TK::PChar) { str = true; selType = tString; }
  else if (!IsOrdinal(sk)) fail("Ordinal or string expression expected");
  if (sk == TK::Char || sk == TK::WChar) selType = tWChar;
  const int32_t selNode = coerce(sel, selType);
  expectKw("OF");
  std::vector<int32_t> arms;
  int32_t elseStmt = -1;
  while (!isKw("END")) {
    if (isKw("ELSE")) {
      next();
      elseStmt = parseStatementList("END");
      break;
    }
    std::vector<int32_t> labels;
    do {
      X lo = parseExpr();
      if (!lo.cval) fail("Constant expression expected");
      const int32_t l = coerce(lo, selType);
      // Ranges such as 1..5 are allowed only for ordinal selectors and become SetRange labels.
      if (!str && accept(Tok::DotDot)) {
        X hi = parseExpr();
        if (!hi.cval) fail("Constant expression expected");
        labels.push_back(emit(Op::SetRange, -1, l, coerce(hi, selType)));
      } else {
        labels.push_back(l);
      }
    } while (accept(Tok::Comma));
    expect(Tok::Colon, ":");
    const int32_t s = parseStatement();
    arms.push_back(emit(Op::CaseArm, -1, s, -1, -1, 0, labels));
    // The semicolon after an arm may be left out before END or ELSE.
    if (!accept(Tok::Semicolon) && !isKw("END") && !isKw("ELSE")) fail("';' expected");
  }
  // After ELSE, parseStatementList has already consumed the END.
  if (elseStmt < 0) expectKw("END");
  return emit(Op::Case, -1, selNode, elseStmt, -1, 0, arms);
}

// A record variable is bound by reference through WithRef, while other subjects are copied into a
// new temporary; a global slot is stored as -1 - slot, so slot 3 gives -4.
int32_t CompilerImpl::parseWith() {
  next();
  std::vector<int32_t> setup;
  size_t pushed = 0;
  do {
    X x = parseExpr();
    const TK k = kind(x.type);
    if (k == TK::Record && x.cat == X::LVal) {
      const int32_t slot = newTemp(x.type);
      setup.push_back(emit(Op::WithRef, -1, x.node, -1, -1, curRoutine < 0 ? -1 - slot : slot));
      withs.push_back(With{slot, x.type, curRoutine < 0});
    } else if (k == TK::Class || k == TK::Intf || k == TK::Record) {
      const int32_t slot = newTemp(x.type);
      const int32_t target = emit(curRoutine < 0 ? Op::Global : Op::Local, x.type, -1, -1, -1, slot);
      setup.push_back(emit(Op::Assign, -1, target, value(x)));
      withs.push_back(With{slot, x.type, curRoutine < 0});
    } else {
      fail("Record or object expected");
    }
    ++pushed;
  } while (accept(Tok::Comma));
  expectKw("DO");
  setup.push_back(parseStatement());
  // Pops exactly the subjects pushed here, so the names vanish after the DO statement.
  withs.resize(withs.size() - pushed);
  return emit(Op::Block, -1, -1, -1, -1, 0, setup);
}

// ======================================================================= expressions
X CompilerImpl::rvalue(X x) {
  // A PropRef becomes a PropGet through a PropRead import typed by its index types and result;
  // TypeName, NoValue and RoutineName cannot be used as values.
  if (x.cat == X::PropRef) {
    const Prop& p = classes.at(x.propCls).props[x.prop];
    Signature s;
    for (auto t : p.index) s.params.push_back(ParamDef{t, PmValue});
    s.result = p.type;
    const int32_t imp = importFor(ImportKind::PropRead, p.upper, x.propCls, addSig(s));
    X r;
    r.type = p.type;
    r.node = emit(Op::PropGet, p.type, x.obj, -1, -1, imp, x.args);
    return r;
  }
  if (x.cat == X::TypeName) fail("Expression expected, but a type was found");
  if (x.cat == X::NoValue) fail("Procedure has no result");
  if (x.cat == X::RoutineName) fail("Expression expected");
  return x;
}

// Relational level: =, <>, <, >, <=, >=, IN and IS, all left-associative.
X CompilerImpl::parseExpr() {
  X l = parseSimple();
  for (;;) {
    const Tok k = tok.kind;
    if (k == Tok::Eq || k == Tok::Ne || k == Tok::Lt || k == Tok::Gt || k == Tok::Le || k == Tok::Ge) {
      next();
      X r = parseSimple();
      l = compare(k, rvalue(std::move(l)), rvalue(std::move(r)));
    } else if (isKw("IN")) {
      next();
      X r = parseSimple();
      r = rvalue(std::move(r));
      l = rvalue(std::move(l));
      if (kind(r.type) != TK::Set) fail("Set expected");
      if (!IsOrdinal(kind(l.type))) fail("Ordinal expected");
      X res;
      res.type = tBool;
      // The tested value is cast to Integer for the set test.
      res.node = emit(Op::InSet, tBool, coerce(l, tInteger, true), r.node);
      l = res;
    } else if (isKw("IS")) {
      next();
      l = rvalue(std::move(l));
      const std::string n = ident();
      const int32_t t = findType(n);
      if (t < 0 || kind(t) != TK::Class) fail("Class type expected");
      X res;
      res.type = tBool;
      res.node = emit(Op::IsClass, tBool, l.node, -1, -1, t);
      l = res;
    } else {
      return l;
    }
  }
}

// An optional leading sign applies to the first term only, then the additive operators follow left
// to right.
X CompilerImpl::parseSimple() {
  bool neg = false;
  if (tok.kind == Tok::Minus) { neg = true; next(); }
  else if (tok.kind == Tok::Plus) next();
  X l = parseTerm();
  if (neg) {
    l = rvalue(std::move(l));
    const TK k = kind(l.type);
    if (l.cval && IsInteger(k)) {
      ConstVal c = *l.cval;
      // Negation goes through unsigned arithmetic so that it never overflows: the literal
      // 2147483648 is a Cardinal, and negated it becomes -2147483648, which fits in an Integer.
      c.i = static_cast<int64_t>(0 - static_cast<uint64_t>(c.i));
      if (c.type != tInt64) c.type = (c.i >= INT32_MIN && c.i <= INT32_MAX) ? tInteger : tInt64;
      l = constX(c);
    } else if (l.cval && IsFloat(k)) {
      ConstVal c = *l.cval;
      c.d = -c.d;
      l = constX(c);
    } else if (IsInteger(k)) {
      // A non-constant negation runs in Integer, or in Int64 for operands that may not fit an
      // Integer.
      const int32_t t = (k == TK::S64 || k == TK::U32 || k == TK::Pointer) ? tInt64 : tInteger;
      X r;
      r.type = t;
      r.node = emit(Op::Neg, t, coerce(l, t), -1, -1, static_cast<int64_t>(kind(t)));
      l = r;
    } else if (IsFloat(k)) {
      X r;
      r.type = tExtended;
      r.node = emit(Op::Neg, tExtended, l.node, -1, -1, static_cast<int64_t>(TK::Extended));
      l = r;
    } else if (k == TK::Variant) {
      X r;
      r.type = tVariant;
      r.node = emit(Op::VarNeg, tVariant, l.node);
      l = r;
    } else {
      fail("Type mismatch");
    }
  }
  for (;;) {
    const Tok k = tok.kind;
    if (k == Tok::Plus || k == Tok::Minus) {
      next();
      X r = parseTerm();
      l = binary(k, rvalue(std::move(l)), rvalue(std::move(r)));
    } else if (isKw("OR") || isKw("XOR")) {
      const Tok op = isKw("OR") ? Tok::Error : Tok::Caret;  // markers: Error = or, Caret = xor
      next();
      X r = parseTerm();
      l = binary(op, rvalue(std::move(l)), rvalue(std::move(r)));
    } else {
      return l;
    }
  }
}

// Multiplicative level; AS is handled here, with the precedence of the multiplying operators.
X CompilerImpl::parseTerm() {
  X l = parseFactor();
  for (;;) {
    Tok op;
    if (tok.kind == Tok::Star) op = Tok::Star;
    else if (tok.kind == Tok::Slash) op = Tok::Slash;
    else if (isKw("DIV")) op = Tok::Colon;       // markers for the keyword operators
    else if (isKw("MOD")) op = Tok::Semicolon;
    else if (isKw("AND")) op = Tok::At;
    else if (isKw("SHL")) op = Tok::LBracket;
    else if (isKw("SHR")) op = Tok::RBracket;
    else if (isKw("AS")) {
      next();
      l = rvalue(std::move(l));
      const std::string n = ident();
      const int32_t t = findType(n);
      if (t < 0 || (kind(t) != TK::Class && kind(t) != TK::Intf)) fail("Class type expected");
      if (kind(l.type) != TK::Class && kind(l.type) != TK::Intf) fail("Object expected");
      X r;
      r.type = t;
      r.node = emit(Op::AsClass, t, l.node, -1, -1, t);
      l = r;
      continue;
    } else {
      return l;
    }
    next();
    X r = parseFactor();
    l = binary(op, rvalue(std::move(l)), rvalue(std::move(r)));
  }
}

// Literals, parentheses, set literals, @, NOT, NIL and designators.
X CompilerImpl::parseFactor() {
  if (++depth > 200) fail("Expression nested too deeply");
  struct Leave { int& d; ~Leave() { --d; } } leave{depth};
  switch (tok.kind) {
    case Tok::Int: {
      ConstVal c;
      // Literal type by size: 100 is an Integer, 3000000000 a Cardinal and 5000000000 an Int64.
      if (tok.ival > static_cast<uint64_t>(INT64_MAX)) fail("Integer constant too large");
      c.i = static_cast<int64_t>(tok.ival);
      c.type = c.i <= INT32_MAX ? tInteger : (c.i <= UINT32_MAX ? tCardinal : tInt64);
      next();
      return constX(c);
    }
    case Tok::Float: {
      ConstVal c;
      c.type = tExtended;
      c.d = tok.fval;
      next();
      return constX(c);
    }
    case Tok::String: {
      ConstVal c;
      c.s = tok.str;
      // A one-character literal becomes a Char when its code is at most 255 and a WideChar
      // otherwise, and keeps its text so that it can still turn into a string.
      if (c.s.size() == 1) {
        c.i = c.s[0];
        c.type = c.i <= 255 ? tChar : tWChar;
      } else {
        c.type = tString;
      }
      next();
      return constX(c);
    }
    case Tok::LParen: {
      next();
      X x = parseExpr();
      expect(Tok::RParen, ")");
      // A parenthesized variable becomes a plain value, so "(x) := 1" fails; procedural variables
      // stay LVal so that "(p)(a)" still calls.
      if (x.cat == X::LVal && kind(x.type) != TK::Proc) x.cat = X::Val;
      return postfix(std::move(x));
    }
    case Tok::LBracket: {
      // The hint is taken and cleared before the literal is read.
      const int32_t hint = setHint;
      setHint = -1;
      return setLiteral(hint);
    }
    // @ names a script routine only; each use gets a fresh Proc type with that routine's
    // signature.
    case Tok::At: {
      next();
      const Token at = tok;
      const std::string n = ident();
      const Sym* s = find(n);
      if (!s || s->kind != SymKind::Routine) throw CompileError{at.line, at.col, "Routine expected after '@'"};
      TypeDef t;
      t.kind = TK::Proc;
      t.sig = prog.routines[s->idx].sig;
      X x;
      x.type = addType(t);
      x.node = emit(Op::AddrOf, x.type, -1, -1, -1, s->idx);
      return x;
    }
    case Tok::Ident: {
      if (isKw("NOT")) {
        next();
        X x = rvalue(parseFactor());
        const TK k = kind(x.type);
        X r;
        r.type = x.type;
        if (k == TK::Bool) {
          if (x.cval) { ConstVal c = *x.cval; c.i = !c.i; return constX(c); }
          r.node = emit(Op::Not, tBool, x.node);
        } else if (IsInteger(k)) {
          // An Integer constant is wrapped back to 32 bits after ~: not 0 gives -1.
          if (x.cval) { ConstVal c = *x.cval; c.i = ~c.i; if (c.type == tInteger) c.i = static_cast<int32_t>(c.i); return constX(c); }
          r.node = emit(Op::BitNot, x.type, x.node, -1, -1, static_cast<int64_t>(k));
        } else if (k == TK::Variant) {
          r.node = emit(Op::VarNot, tVariant, x.node);
        } else {
          fail("Type mismatch");
        }
        return r;
      }
      if (isKw("NIL")) {
        next();
        ConstVal c;
        c.type = tNil;
        return constX(c);
      }
      return parseDesignator();
    }
    default:
      if (tok.kind == Tok::End) fail("Unexpected end of file");
      fail("Expression expected");
  }
}

// A bracket literal is an array when the hint is an array parameter type, and a set otherwise.
X CompilerImpl::setLiteral(int32_t hint) {
  next();  // [
  std::vector<X> items;
  std::vector<std::pair<bool, X>> elems;  // range flag, second bound
  while (tok.kind != Tok::RBracket) {
    X a = rvalue(parseExpr());
    if (accept(Tok::DotDot)) {
      X b = rvalue(parseExpr());
      items.push_back(std::move(a));
      elems.push_back({true, std::move(b)});
    } else {
      items.push_back(std::move(a));
      elems.push_back({false, X{}});
    }
    if (!accept(Tok::Comma)) break;
  }
  expect(Tok::RBracket, "]");
  const TK hk = kind(hint);
  // Array elements take the hinted element type (Variant for array of const), and ranges are
  // rejected.
  if (hk == TK::OpenArray || hk == TK::ConstArray || hk == TK::DArray) {
    const int32_t elem = hk == TK::ConstArray ? tVariant : type(hint).elem;
    std::vector<int32_t> list;
    for (size_t i = 0; i < items.size(); ++i) {
      if (elems[i].first) fail("Ranges are not allowed in an array");
      list.push_back(coerce(items[i], elem));
    }
    TypeDef d;
    d.kind = TK::DArray;
    d.elem = elem;
    X r;
    r.type = hk == TK::DArray ? hint : addType(d);
    r.node = emit(Op::Intrinsic, r.type, -1, -1, -1, static_cast<int64_t>(Intr::MakeArray), list);
    return r;
  }
  // A set takes the hinted set type, otherwise one derived from its first member.
  int32_t setType = hk == TK::Set ? hint : -1;
  std::vector<int32_t> list;
  // A set of constant members is a constant itself (it can be declared in a const section).
  bool constant = true;
  std::bitset<256> members;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!IsOrdinal(kind(items[i].type))) fail("Ordinal expected");
    if (!items[i].cval || (elems[i].first && !elems[i].second.cval)) {
      constant = false;
    } else if (constant) {
      // Members are clamped to 0..255 for the constant value: [-5..3] records only 0 through 3.
      const int64_t lo = std::max<int64_t>(items[i].cval->i, 0);
      const int64_t hi = std::min<int64_t>(elems[i].first ? elems[i].second.cval->i : items[i].cval->i, 255);
      for (int64_t m = lo; m <= hi; ++m) members.set(static_cast<size_t>(m));
    }
    // Integer members give a set of Byte and WideChar members a set of Char.
    if (setType < 0) {
      TypeDef s;
      s.kind = TK::Set;
      int32_t base = items[i].type;
      if (kind(base) == TK::WChar) base = tChar;
      if (IsInteger(kind(base))) base = tByte;
      s.elem = base;
      setType = addType(s);
    }
    const int32_t a = coerce(items[i], tInteger, true);
    if (elems[i].first) list.push_back(emit(Op::SetRange, -1, a, coerce(elems[i].second, tInteger, true)));
    else list.push_back(a);
  }
  X r;
  // The empty set [] without a hint takes the shared set-of-Byte type.
  r.type = setType < 0 ? tByteSet : setType;
  r.node = emit(Op::ConstSet, r.type, -1, -1, -1, 0, list);
  if (constant) {
    r.cval = ConstVal{};
    r.cval->type = r.type;
    r.cval->set = members;
  }
  return r;
}

X CompilerImpl::parseDesignator() {
  const Token at = tok;
  const std::string n = ident();
  X x = identifierX(n);
  (void)at;
  return postfix(std::move(x));
}

// WITH subjects are searched innermost first, and a match reads the subject's slot afresh for each
// use.
X CompilerImpl::identifierX(const std::string& n) {
  // Members of "with" subjects come first, innermost first.
  for (size_t i = withs.size(); i-- > 0;) {
    const With& w = withs[i];
    const TypeDef& t = type(w.type);
    auto subject = [&] {
      X s;
      s.cat = X::LVal;
      s.type = w.type;
      s.node = emit(w.global ? Op::Global : Op::Local, w.type, -1, -1, -1, w.slot);
      return s;
    };
    if (t.kind == TK::Record) {
      for (size_t f = 0; f < t.fieldNames.size(); ++f)
        if (UpperAscii(t.fieldNames[f]) == n) return member(subject(), n);
    } else {
      int32_t where;
      size_t m, p;
      bool isProp;
      if (findMember(w.type, n, where, m, p, isProp)) return member(subject(), n);
    }
  }
  // Each symbol kind becomes its expression form; routine, declaration and intrinsic names parse
  // their arguments right away.
  const Sym* s = find(n);
  if (!s) fail("Unknown identifier '" + n + "'");
  X x;
  switch (s->kind) {
    case SymKind::Type:
      x.cat = X::TypeName;
      x.type = s->type;
      return x;
    case SymKind::Const:
      // Pi may be written as Pi or as Pi().
      if (s->idx == piConst && accept(Tok::LParen)) expect(Tok::RParen, ")");
      return constX(consts[s->idx]);
    case SymKind::Global:
      x.cat = X::LVal;
      x.type = s->type;
      x.node = emit(Op::Global, s->type, -1, -1, -1, s->idx);
      return x;
    case SymKind::Local:
      x.cat = X::LVal;
      x.type = s->type;
      x.node = emit(Op::Local, s->type, -1, -1, -1, s->idx);
      return x;
    case SymKind::Routine:
      return callRoutine(s->idx);
    case SymKind::Decl:
      return callDecl(s->idx);
    case SymKind::Intrinsic:
      return callIntrinsic(static_cast<Intr>(s->idx), n);
  }
  fail("Unknown identifier '" + n + "'");
}

// Applies .member, [index], (args) on a procedural value and T(x) casts repeatedly until another
// token comes.
X CompilerImpl::postfix(X x) {
  for (;;) {
    if (tok.kind == Tok::Dot) {
      next();
      if (tok.kind != Tok::Ident) fail("Identifier expected");
      const std::string n = ident();
      x = member(std::move(x), n);
      continue;
    }
    if (tok.kind == Tok::LBracket) {
      // A type name followed by '[' is returned untouched.
      if (x.cat == X::TypeName) return x;
      next();
      x = rvalue(std::move(x));
      const TK k = kind(x.type);
      // The default property is searched from the object's class up its parents; its index
      // arguments sit between the brackets.
      if (k == TK::Class || k == TK::Intf) {
        // default property
        int32_t where = -1;
        const ClassDecl* cd = nullptr;
        size_t pi = 0;
        for (int32_t t = x.type, g = 0; t >= 0 && g < 1000; t = type(t).parent, ++g) {
          const ClassDecl* d = classOf(t);
          if (d && !d->defaultProp.empty()) {
            for (size_t i = d->props.size(); i-- > 0;)
              if (d->props[i].upper == d->defaultProp) { where = t; cd = d; pi = i; break; }
            if (cd) break;
          }
        }
        if (!cd) fail("Class has no default property");
        X r;
        r.cat = X::PropRef;
        r.obj = x.node;
        r.propCls = where;
        r.prop = static_cast<int32_t>(pi);
        const Prop& p = cd->props[pi];
        for (size_t i = 0; i < p.index.size(); ++i) {
          if (i) expect(Tok::Comma, ",");
          r.args.push_back(coerce(parseExpr(), p.index[i]));
        }
        expect(Tok::RBracket, "]");
        r.type = p.type;
        x = std::move(r);
        continue;
      }
      // a[i, j] is read as a[i][j], each index applied to the previous result.
      do {
        const TK kk = kind(x.type);
        X idx = rvalue(parseExpr());
        if (kk == TK::UStr || kk == TK::AStr || kk == TK::PChar) {
          const bool ansi = kk != TK::UStr;
          X r;
          r.type = ansi ? tChar : tWChar;
          const int32_t i = coerce(idx, tInteger);
          r.node = emit(ansi ? Op::AStrIndex : Op::StrIndex, r.type, x.node, i);
          // A string element can be assigned only when the string itself is a variable.
          if (x.cat == X::LVal) {
            r.strElem = true;
            r.strTarget = x.node;
            r.strIndex = i;
          }
          x = std::move(r);
        } else if (kk == TK::SArray || kk == TK::DArray) {
          const TypeDef t = type(x.type);
          X r;
          // Elements of a dynamic array are assignable even when the array came from an
          // expression; static array elements only when the array is a variable.
          r.cat = x.cat == X::LVal || kk == TK::DArray ? X::LVal : X::Val;
          r.type = t.elem;
          // An array bounded by enumeration values takes values of that enumeration only.
          const int32_t it = kk == TK::SArray ? t.index : -1;
          int32_t in;
          if (it >= 0 && kind(it) == TK::Enum) {
            if (idx.type != it) fail("Type mismatch: " + typeName(idx.type) + " and " + typeName(it));
            in = coerce(idx, tInt64, true);
          } else {
            in = coerce(idx, tInt64);
          }
          // imm holds the static array's low bound (0 for dynamic arrays): array[5..9] indexed by
          // 7 gets imm 5.
          r.node = emit(Op::Index, t.elem, x.node, in, -1, kk == TK::SArray ? t.lo : 0);
          x = std::move(r);
        } else if (kk == TK::Variant) {
          fail("Variant arrays cannot be indexed");
        } else {
          fail("Array type required");
        }
      } while (accept(Tok::Comma));
      expect(Tok::RBracket, "]");
      continue;
    }
    // Only a procedural variable followed by '(' is called here.
    if (tok.kind == Tok::LParen && x.cat == X::LVal && kind(x.type) == TK::Proc) {
      x = callProcValue(std::move(x));
      continue;
    }
    // T(x) is a cast, coerce with cast set, so conversions such as between ordinals are allowed.
    if (tok.kind == Tok::LParen && x.cat == X::TypeName) {
      // Type cast.
      next();
      X v = rvalue(parseExpr());
      expect(Tok::RParen, ")");
      X r;
      r.type = x.type;
      r.node = coerce(v, x.type, true);
      x = std::move(r);
      continue;
    }
    if (tok.kind == Tok::Caret) fail("Pointer dereference is not supported");
    return x;
  }
}

// Resolves .name on a class type (constructor), a record (field) or an object (method or
// property).
X CompilerImpl::member(X obj, const std::string& n) {
  // Class.Name is valid only for a constructor, which is called on a ClassRef of the named class.
  if (obj.cat == X::TypeName) {
    if (kind(obj.type) != TK::Class) fail("Class type expected");
    int32_t where;
    size_t m, p;
    bool isProp;
    if (!findMember(obj.type, n, where, m, p, isProp) || isProp) fail("Unknown identifier '" + n + "'");
    if (!classes.at(where).methods[m].ctor) fail("Constructor expected");
    X ref;
    ref.type = obj.type;
    ref.node = emit(Op::ClassRef, obj.type, -1, -1, -1, obj.type);
    return methodCall(std::move(ref), where, m, true);
  }
  obj = rvalue(std::move(obj));
  const TK k = kind(obj.type);
  // A field of a variable record is itself a variable; of a value record, a value.
  if (k == TK::Record) {
    const TypeDef& t = type(obj.type);
    for (size_t f = 0; f < t.fieldNames.size(); ++f) {
      if (UpperAscii(t.fieldNames[f]) == n) {
        X r;
        r.cat = obj.cat == X::LVal ? X::LVal : X::Val;
        r.type = t.fields[f];
        r.node = emit(Op::Field, r.type, obj.node, -1, -1, static_cast<int64_t>(f));
        return r;
      }
    }
    fail("Unknown identifier '" + n + "'");
  }
  if (k != TK::Class && k != TK::Intf) fail("Record, object or class expected");
  int32_t where;
  size_t m, p;
  bool isProp;
  if (!findMember(obj.type, n, where, m, p, isProp)) fail("Unknown identifier '" + n + "'");
  if (!isProp) return methodCall(std::move(obj), where, m, false);
  const Prop& pr = classes.at(where).props[p];
  X r;
  r.cat = X::PropRef;
  r.obj = obj.node;
  r.propCls = where;
  r.prop = static_cast<int32_t>(p);
  r.type = pr.type;
  // An indexed property takes its index arguments in brackets; one without index takes no
  // brackets.
  if (!pr.index.empty()) {
    expect(Tok::LBracket, "[");
    for (size_t i = 0; i < pr.index.size(); ++i) {
      if (i) expect(Tok::Comma, ",");
      r.args.push_back(coerce(parseExpr(), pr.index[i]));
    }
    expect(Tok::RBracket, "]");
  }
  return r;
}

// Equal kind, name, class and signature share one import entry, found by linear search.
int32_t CompilerImpl::importFor(ImportKind k, const std::string& name, int32_t cls, int32_t sig) {
  for (size_t i = 0; i < prog.imports.size(); ++i) {
    const auto& im = prog.imports[i];
    if (im.kind == k && im.name == name && im.cls == cls && im.sig == sig) return static_cast<int32_t>(i);
  }
  prog.imports.push_back(ImportDef{k, name, cls, sig});
  return static_cast<int32_t>(prog.imports.size() - 1);
}

// Copies what it needs from the method first, since parsing the arguments may register more
// members and grow the table.
X CompilerImpl::methodCall(X obj, int32_t cls, size_t mi, bool classRef) {
  const Method& m = classes.at(cls).methods[mi];
  const std::string upper = m.upper;
  const int32_t sigIndex = m.sig;
  const bool ctor = m.ctor;
  const Signature sig = prog.sigs[sigIndex];
  // A constructor reached through an object rather than a class name is rejected.
  if (ctor && !classRef) fail("Constructors are called on a class");
  // A constructor links from the class being built upward, so each class may bind its own.
  const int32_t imp = importFor(ctor ? ImportKind::Constructor : ImportKind::Method, upper, ctor ? obj.type : cls, sigIndex);
  // Parentheses are optional when the method takes no parameters.
  std::vector<int32_t> args = parseArgs(sig, tok.kind == Tok::LParen);
  X r;
  if (ctor) {
    r.type = obj.type;
  } else if (sig.result >= 0) {
    r.type = sig.result;
  } else {
    r.cat = X::NoValue;
  }
  r.node = emit(Op::CallImport, r.type, obj.node, -1, -1, imp, args);
  return r;
}

// For var and out parameters; with exact set, the types must match closely: same simple kind,
// dynamic arrays of the same element type, a descendant class, Variant to Variant, or AnsiString
// and PChar either way.
int32_t CompilerImpl::lvalue(X x, int32_t want, bool exact) {
  if (x.cat != X::LVal) fail("Variable required");
  if (exact && want >= 0 && x.type != want) {
    const TK a = kind(x.type), b = kind(want);
    const bool same = a == b && (a != TK::Record && a != TK::Enum && a != TK::Class && a != TK::SArray &&
                                 a != TK::DArray && a != TK::Set && a != TK::Proc);
    const bool arrays = a == TK::DArray && b == TK::DArray && type(x.type).elem == type(want).elem;
    const bool classes2 = (a == TK::Class && b == TK::Class && descends(x.type, want));
    const bool anyVar = b == TK::Variant && a == TK::Variant;
    if (!same && !arrays && !classes2 && !anyVar && !(a == TK::PChar && b == TK::AStr) && !(a == TK::AStr && b == TK::PChar))
      fail("Types of actual and formal var parameters must be identical");
  }
  return x.node;
}

// var and out arguments must be variables; open arrays and array of const accept only dynamic
// arrays of a fitting element type, and other arguments are coerced to the parameter type.
int32_t CompilerImpl::argFor(const ParamDef& p) {
  if (p.mode == PmVar || p.mode == PmOut) return lvalue(parseExpr(), p.type, true);
  const TK k = kind(p.type);
  // Lets a bracket literal become an array or a set of the parameter's type.
  if (k == TK::OpenArray || k == TK::ConstArray || k == TK::Set || k == TK::DArray) setHint = p.type;
  X v = parseExpr();
  setHint = -1;
  if (k == TK::OpenArray) {
    v = rvalue(std::move(v));
    if (kind(v.type) == TK::DArray && (type(v.type).elem == type(p.type).elem ||
                                       kind(type(v.type).elem) == kind(type(p.type).elem)))
      return v.node;
    fail("Type mismatch");
  }
  if (k == TK::ConstArray) {
    v = rvalue(std::move(v));
    if (kind(v.type) == TK::DArray && kind(type(v.type).elem) == TK::Variant) return v.node;
    fail("Type mismatch");
  }
  return coerce(std::move(v), p.type);
}

// Without parentheses the call must take no parameters; with them the count must match exactly,
// checked before each argument so that its parameter type is known.
std::vector<int32_t> CompilerImpl::parseArgs(const Signature& sig, bool parens) {
  std::vector<int32_t> args;
  if (!parens) {
    if (!sig.params.empty()) fail("Invalid number of parameters");
    return args;
  }
  next();  // (
  if (tok.kind != Tok::RParen) {
    do {
      if (args.size() >= sig.params.size()) fail("Invalid number of parameters");
      args.push_back(argFor(sig.params[args.size()]));
    } while (accept(Tok::Comma));
  }
  expect(Tok::RParen, ")");
  if (args.size() != sig.params.size()) fail("Invalid number of parameters");
  return args;
}

// A procedure call yields NoValue, which rvalue rejects where a value is needed.
X CompilerImpl::callRoutine(int32_t ri) {
  const Signature sig = prog.sigs[prog.routines[ri].sig];
  std::vector<int32_t> args = parseArgs(sig, tok.kind == Tok::LParen);
  X r;
  if (sig.result >= 0) r.type = sig.result;
  else r.cat = X::NoValue;
  r.node = emit(Op::Call, r.type, -1, -1, -1, ri, args);
  return r;
}

// The import entry is created at the first call, so declarations the script never calls add no
// import.
X CompilerImpl::callDecl(int32_t di) {
  DeclFn& d = decls[di];
  const Signature sig = prog.sigs[d.sig];
  if (d.import < 0) d.import = importFor(ImportKind::Routine, UpperAscii(d.name), -1, d.sig);
  const int32_t imp = d.import;
  std::vector<int32_t> args = parseArgs(sig, tok.kind == Tok::LParen);
  X r;
  if (sig.result >= 0) r.type = sig.result;
  else r.cat = X::NoValue;
  r.node = emit(Op::CallImport, r.type, -1, -1, -1, imp, args);
  return r;
}

// The procedural value is evaluated first and becomes operand a of CallProcVar.
X CompilerImpl::callProcValue(X proc) {
  const Signature sig = prog.sigs[type(proc.type).sig];
  const int32_t pn = value(proc);
  std::vector<int32_t> args = parseArgs(sig, tok.kind == Tok::LParen);
  X r;
  if (sig.result >= 0) r.type = sig.result;
  else r.cat = X::NoValue;
  r.node = emit(Op::CallProcVar, r.type, pn, -1, -1, 0, args);
  return r;
}

// Arguments are parsed without a target type and then checked by each intrinsic; the call's node
// carries the Intr id in imm.
X CompilerImpl::callIntrinsic(Intr id, const std::string& name) {
  std::vector<X> args;
  if (tok.kind == Tok::LParen) {
    next();
    if (tok.kind != Tok::RParen) {
      do args.push_back(parseExpr());
      while (accept(Tok::Comma));
    }
    expect(Tok::RParen, ")");
  }
  auto need = [&](size_t lo, size_t hi) {
    if (args.size() < lo || args.size() > hi) fail("Invalid number of parameters");
  };
  auto res = [&](int32_t t, std::vector<int32_t> list) {
    X r;
    r.type = t;
    if (t < 0) r.cat = X::NoValue;
    r.node = emit(Op::Intrinsic, t, -1, -1, -1, static_cast<int64_t>(id), list);
    return r;
  };
  auto isStr = [&](int32_t t) { const TK k = kind(t); return k == TK::UStr || k == TK::AStr || k == TK::PChar || k == TK::Char || k == TK::WChar; };
  switch (id) {
    // Folds what is known at compile time: Length('abc') is 3, a character is 1, and array[2..5]
    // gives 4.
    case Intr::Length: {
      need(1, 1);
      X a = rvalue(args[0]);
      const TK k = kind(a.type);
      if (a.cval && (k == TK::UStr || k == TK::Char || k == TK::WChar)) {
        ConstVal c;
        c.type = tInteger;
        c.i = k == TK::UStr ? static_cast<int64_t>(a.cval->s.size()) : 1;
        return constX(c);
      }
      if (k == TK::SArray) {
        ConstVal c;
        c.type = tInteger;
        c.i = type(a.type).hi - type(a.type).lo + 1;
        return constX(c);
      }
      if (k == TK::Char || k == TK::WChar) return res(tInteger, {coerce(a, tString)});
      if (k != TK::UStr && k != TK::AStr && k != TK::PChar && k != TK::DArray) fail("Type mismatch");
      return res(tInteger, {a.node});
    }
    // The first argument must be a string or dynamic array variable.
    case Intr::SetLength: {
      need(2, 2);
      const TK k = kind(args[0].type);
      if (k != TK::UStr && k != TK::AStr && k != TK::DArray) fail("Type mismatch");
      return res(-1, {lvalue(args[0], -1, false), coerce(args[1], tInteger)});
    }
    // The result stays ansi when the source is AnsiString or PChar, and is string otherwise.
    case Intr::Copy: {
      need(3, 3);
      X s = rvalue(args[0]);
      if (!isStr(s.type)) fail("Type mismatch");
      const bool ansi = kind(s.type) == TK::AStr || kind(s.type) == TK::PChar;
      return res(ansi ? tAnsiString : tString, {coerce(s, ansi ? tAnsiString : tString), coerce(args[1], tInteger), coerce(args[2], tInteger)});
    }
    // Searching is done in ansi form only when the text and the searched-for value are both ansi
    // (a Char counts as ansi there).
    case Intr::Pos: {
      need(2, 2);
      X sub = rvalue(args[0]), s = rvalue(args[1]);
      if (!isStr(sub.type) || !isStr(s.type)) fail("Type mismatch");
      const bool ansi = (kind(s.type) == TK::AStr || kind(s.type) == TK::PChar) &&
                        (kind(sub.type) == TK::AStr || kind(sub.type) == TK::PChar || kind(sub.type) == TK::Char);
      const int32_t st = ansi ? tAnsiString : tString;
      return res(tInteger, {coerce(sub, st), coerce(s, st)});
    }
    case Intr::Delete: {
      need(3, 3);
      const TK k = kind(args[0].type);
      if (k != TK::UStr && k != TK::AStr) fail("Type mismatch");
      return res(-1, {lvalue(args[0], -1, false), coerce(args[1], tInteger), coerce(args[2], tInteger)});
    }
    case Intr::Insert: {
      need(3, 3);
      const TK k = kind(args[1].type);
      if (k != TK::UStr && k != TK::AStr) fail("Type mismatch");
      const int32_t st = k == TK::UStr ? tString : tAnsiString;
      return res(-1, {coerce(args[0], st), lvalue(args[1], -1, false), coerce(args[2], tInteger)});
    }
    // The step is coerced to Int64 and defaults to 1; Boolean variables are rejected.
    case Intr::Inc:
    case Intr::Dec: {
      need(1, 2);
      const TK k = kind(args[0].type);
      if (!IsOrdinal(k) || k == TK::Bool) fail("Ordinal variable expected");
      std::vector<int32_t> l{lvalue(args[0], -1, false)};
      l.push_back(args.size() == 2 ? coerce(args[1], tInt64) : constNode(ConstVal{tInt64, 1, 0, {}, {}}));
      return res(-1, l);
    }
    case Intr::Succ:
    case Intr::Pred: {
      need(1, 1);
      X a = rvalue(args[0]);
      if (!IsOrdinal(kind(a.type))) fail("Ordinal expected");
      return res(a.type, {a.node});
    }
    // Static arrays fold to their bounds, typed by the index enumeration if there is one; ordinal
    // types and values fold to their type's range; strings start at 1 and dynamic arrays at 0,
    // with High computed at run time.
    case Intr::Low:
    case Intr::High: {
      need(1, 1);
      X a = args[0];
      const TK k = kind(a.type);
      ConstVal c;
      c.type = tInteger;
      if (k == TK::SArray) {
        if (kind(type(a.type).index) == TK::Enum) c.type = type(a.type).index;
        c.i = id == Intr::Low ? type(a.type).lo : type(a.type).hi;
        return constX(c);
      }
      if (a.cat == X::TypeName || IsOrdinal(k)) {
        if (!IsOrdinal(k)) fail("Ordinal type expected");
        c.type = a.type;
        c.i = id == Intr::Low ? ordLow(a.type) : ordHigh(a.type);
        return constX(c);
      }
      a = rvalue(a);
      if (k == TK::DArray || k == TK::UStr || k == TK::AStr) {
        if (id == Intr::Low) {
          c.i = k == TK::DArray ? 0 : 1;
          return constX(c);
        }
        return res(tInteger, {a.node});
      }
      fail("Type mismatch");
    }
    // The result is Int64 for Int64 arguments and Integer otherwise, folded when constant.
    case Intr::Ord: {
      need(1, 1);
      X a = rvalue(args[0]);
      if (!IsOrdinal(kind(a.type))) fail("Ordinal expected");
      if (a.cval) {
        ConstVal c = *a.cval;
        c.type = kind(a.type) == TK::S64 ? tInt64 : tInteger;
        return constX(c);
      }
      return res(kind(a.type) == TK::S64 ? tInt64 : tInteger, {a.node});
    }
    // A constant is masked to its low byte: Chr(321) gives Chr(65).
    case Intr::Chr: {
      need(1, 1);
      X a = rvalue(args[0]);
      if (!IsInteger(kind(a.type))) fail("Integer expected");
      if (a.cval) {
        ConstVal c;
        c.type = tChar;
        c.i = a.cval->i & 0xFF;
        c.s = std::u16string(1, static_cast<char16_t>(c.i));
        return constX(c);
      }
      X r;
      r.type = tChar;
      r.node = coerce(a, tChar, true);
      return r;
    }
    // The set must be a variable, and the element is cast to Integer.
    case Intr::Include:
    case Intr::Exclude: {
      need(2, 2);
      if (kind(args[0].type) != TK::Set) fail("Set expected");
      return res(-1, {lvalue(args[0], -1, false), coerce(args[1], tInteger, true)});
    }
    // Accepts only reference-like kinds, dynamic arrays and nil.
    case Intr::Assigned: {
      need(1, 1);
      X a = rvalue(args[0]);
      const TK k = kind(a.type);
      if (k != TK::Class && k != TK::Intf && k != TK::Proc && k != TK::Pointer && k != TK::DArray && k != TK::Nil) fail("Type mismatch");
      return res(tBool, {a.node});
    }
    // Integers keep Int64 or go to Integer, floats go to Extended, and Variants pass through.
    case Intr::Abs: {
      need(1, 1);
      X a = rvalue(args[0]);
      const TK k = kind(a.type);
      if (IsInteger(k)) return res(k == TK::S64 ? tInt64 : tInteger, {coerce(a, k == TK::S64 ? tInt64 : tInteger)});
      if (IsFloat(k)) return res(tExtended, {coerce(a, tExtended)});
      if (k == TK::Variant) return res(tVariant, {a.node});
      fail("Type mismatch");
    }
    case Intr::Odd: {
      need(1, 1);
      return res(tBool, {coerce(args[0], tInt64)});
    }
    // Folds to the size sizeOf computes for the argument's type.
    case Intr::SizeOf: {
      need(1, 1);
      ConstVal c;
      c.type = tInteger;
      c.i = sizeOf(args[0].type, 0);
      return constX(c);
    }
    default:
      fail("Unknown identifier '" + name + "'");
  }
}

// ======================================================================= typing
int32_t CompilerImpl::coerce(X x, int32_t to, bool cast) {
  // Returns a node whose value has type to, folding constants where it can; cast widens what is
  // allowed, as for T(x).
  x = rvalue(std::move(x));
  const int32_t from = x.type;
  if (from == to) return x.node;
  const TK f = kind(from), t = kind(to);
  // The conversion code goes in the low 16 bits of imm and extra above: ToVariant with 0x102
  // stores Cv::ToVariant | 0x1020000.
  auto conv = [&](Cv cv, int64_t extra = 0) {
    return emit(Op::Convert, to, x.node, -1, -1, static_cast<int64_t>(cv) | (extra << 16));
  };
  auto mismatch = [&]() -> int32_t {
    fail("Type mismatch: " + typeName(from) + " and " + typeName(to));
  };
  // nil becomes an empty Variant, or a typed nil for reference kinds, dynamic arrays and PChar.
  if (f == TK::Nil) {
    if (t == TK::Class || t == TK::Intf || t == TK::Proc || t == TK::Pointer || t == TK::DArray || t == TK::Variant || t == TK::PChar)
      return emit(t == TK::Variant ? Op::ConstEmpty : Op::ConstNil, to);
    return mismatch();
  }
  // The variant type code is chosen from the source kind; an enumeration goes in as an Integer
  // code.
  if (t == TK::Variant) {
    uint16_t vt = 0;
    switch (f) {
      case TK::Variant: return x.node;
      case TK::Bool: vt = 0x0B; break;
      case TK::S8: vt = 0x10; break;
      case TK::U8: vt = 0x11; break;
      case TK::S16: vt = 0x02; break;
      case TK::U16: vt = 0x12; break;
      case TK::S32: case TK::Enum: vt = 0x03; break;
      case TK::U32: case TK::Pointer: vt = 0x13; break;
      case TK::S64: vt = 0x14; break;
      case TK::Char: vt = 0x15; break;
      case TK::WChar: case TK::UStr: vt = 0x102; break;
      case TK::AStr: case TK::PChar: vt = 0x100; break;
      case TK::Single: vt = 0x04; break;
      case TK::Double: case TK::Extended: vt = 0x05; break;
      case TK::Currency: vt = 0x06; break;
      default: return mismatch();
    }
    return conv(Cv::ToVariant, vt);
  }
  if (f == TK::Variant) {
    if (IsOrdinal(t) || IsFloat(t) || t == TK::UStr || t == TK::AStr || t == TK::PChar) return conv(Cv::FromVariant);
    return mismatch();
  }
  if (IsInteger(f) && IsInteger(t)) {
    // An integer constant is only retyped, with no range check; other integers get a Narrow
    // conversion.
    if (x.cval) { ConstVal c = *x.cval; c.type = to; return constX(c).node; }
    return conv(Cv::Narrow);
  }
  if (IsInteger(f) && IsFloat(t)) {
    if (x.cval) { ConstVal c; c.type = to; c.d = static_cast<double>(x.cval->i); return constX(c).node; }
    return conv(Cv::IntToFloat);
  }
  // Single gets its own conversion; any other float target uses Narrow.
  if (IsFloat(f) && IsFloat(t)) {
    if (t == TK::Single) return conv(Cv::ToSingle);
    Node n = node(x.node);
    (void)n;
    return emit(Op::Convert, to, x.node, -1, -1, static_cast<int64_t>(Cv::Narrow));
  }
  if (f == TK::Bool && t == TK::Bool) return x.node;
  // Char to WideChar needs no conversion; WideChar to Char keeps the low byte, as a constant or at
  // run time.
  if ((f == TK::Char || f == TK::WChar) && (t == TK::Char || t == TK::WChar)) {
    if (t == TK::WChar) {
      if (x.cval) { ConstVal c = *x.cval; c.type = to; return constX(c).node; }
      return x.node;
    }
    if (x.cval) { ConstVal c = *x.cval; c.type = to; c.i &= 0xFF; return constX(c).node; }
    return conv(Cv::Narrow);
  }
  if ((f == TK::Char || f == TK::WChar) && t == TK::UStr) {
    if (x.cval) { ConstVal c; c.type = to; c.s = std::u16string(1, static_cast<char16_t>(x.cval->i)); return constX(c).node; }
    return conv(Cv::OrdToStr);
  }
  if ((f == TK::Char || f == TK::WChar) && (t == TK::AStr || t == TK::PChar)) {
    if (x.cval) { ConstVal c; c.type = to; c.s = std::u16string(1, static_cast<char16_t>(x.cval->i)); return constX(c).node; }
    return conv(f == TK::Char ? Cv::CharToAStr : Cv::WCharToAStr);
  }
  if (f == TK::UStr && (t == TK::AStr || t == TK::PChar)) {
    if (x.cval) { ConstVal c = *x.cval; c.type = to; return constX(c).node; }
    return conv(Cv::StrToAStr);
  }
  if ((f == TK::AStr || f == TK::PChar) && t == TK::UStr) return conv(Cv::AStrToStr);
  if ((f == TK::AStr || f == TK::PChar) && (t == TK::AStr || t == TK::PChar)) return x.node;
  // A one-character string constant can become a character; texts of other lengths fall through to
  // a mismatch.
  if (f == TK::UStr && (t == TK::Char || t == TK::WChar) && x.cval && x.cval->s.size() == 1) {
    ConstVal c;
    c.type = to;
    c.i = x.cval->s[0] & (t == TK::Char ? 0xFF : 0xFFFF);
    return constX(c).node;
  }
  // Interfaces convert freely and classes only upward, unless this is a cast.
  if ((f == TK::Class || f == TK::Intf) && (t == TK::Class || t == TK::Intf)) {
    if (cast || t == TK::Intf || f == TK::Intf || descends(from, to)) return x.node;
    return mismatch();
  }
  if (f == TK::Set && t == TK::Set) return x.node;
  if (f == TK::Enum && t == TK::Enum && cast) return conv(Cv::Narrow);
  // Dynamic arrays pass when their elements have the same kind and are the same type, ordinal or
  // string.
  if (f == TK::DArray && t == TK::DArray && kind(type(from).elem) == kind(type(to).elem) &&
      (type(from).elem == type(to).elem || IsOrdinal(kind(type(from).elem)) || kind(type(from).elem) == TK::UStr))
    return x.node;
  // Procedural values must have equal signatures.
  if (f == TK::Proc && t == TK::Proc) {
    if (prog.sigs[type(from).sig] == prog.sigs[type(to).sig]) return x.node;
    return mismatch();
  }
  // A cast between ordinals folds constants and masks a Char target to one byte.
  if (cast && IsOrdinal(f) && IsOrdinal(t)) {
    if (x.cval) { ConstVal c = *x.cval; c.type = to; if (t == TK::Char) c.i &= 0xFF; return constX(c).node; }
    return conv(Cv::Narrow);
  }
  if (cast && (f == TK::Class || f == TK::Intf) && (t == TK::Pointer || IsInteger(t))) return x.node;
  return mismatch();
}

// Variant operands make the whole operation a Variant one; otherwise strings, sets and booleans
// are tried before arithmetic.
X CompilerImpl::binary(Tok op, X l, X r) {
  const TK a = kind(l.type), b = kind(r.type);
  if (a == TK::Variant || b == TK::Variant) {
    VOp v;
    switch (op) {
      case Tok::Plus: v = VOp::Add; break;
      case Tok::Minus: v = VOp::Sub; break;
      case Tok::Star: v = VOp::Mul; break;
      case Tok::Slash: v = VOp::Div; break;
      case Tok::Colon: v = VOp::IntDiv; break;
      case Tok::Semicolon: v = VOp::Mod; break;
      case Tok::At: v = VOp::And; break;
      case Tok::Error: v = VOp::Or; break;
      case Tok::Caret: v = VOp::Xor; break;
      case Tok::LBracket: v = VOp::Shl; break;
      default: v = VOp::Shr; break;
    }
    X res;
    res.type = tVariant;
    res.node = emit(Op::VarBin, tVariant, coerce(l, tVariant), coerce(r, tVariant), -1, static_cast<int64_t>(v));
    return res;
  }
  const bool strA = a == TK::UStr || a == TK::Char || a == TK::WChar || a == TK::AStr || a == TK::PChar;
  const bool strB = b == TK::UStr || b == TK::Char || b == TK::WChar || b == TK::AStr || b == TK::PChar;
  // Concatenation is ansi only when the left side is ansi and the right is ansi or Char; constant
  // string concatenation is folded, ansi concatenation is not.
  if (op == Tok::Plus && strA && strB) {
    const bool ansi = (a == TK::AStr || a == TK::PChar) && (b == TK::AStr || b == TK::PChar || b == TK::Char);
    const int32_t st = ansi ? tAnsiString : tString;
    if (l.cval && r.cval && !ansi) return foldConcat(std::move(l), std::move(r));
    X res;
    res.type = st;
    res.node = emit(ansi ? Op::ConcatA : Op::ConcatS, st, coerce(l, st), coerce(r, st));
    return res;
  }
  // Constant sets fold: + is union, - difference and * intersection.
  if (a == TK::Set && b == TK::Set && (op == Tok::Plus || op == Tok::Minus || op == Tok::Star)) {
    if (l.cval && r.cval) {
      ConstVal c;
      c.type = l.type;
      c.set = op == Tok::Plus ? (l.cval->set | r.cval->set) : op == Tok::Minus ? (l.cval->set & ~r.cval->set) : (l.cval->set & r.cval->set);
      return constX(c);
    }
    X res;
    res.type = l.type;
    res.node = emit(op == Tok::Plus ? Op::SetUnion : op == Tok::Minus ? Op::SetDiff : Op::SetInter, l.type, l.node, r.node);
    return res;
  }
  // and, or and xor on booleans; constants fold bitwise on 0 and 1.
  if (a == TK::Bool && b == TK::Bool && (op == Tok::At || op == Tok::Error || op == Tok::Caret)) {
    // Both sides are always evaluated.
    if (l.cval && r.cval) {
      ConstVal c;
      c.type = tBool;
      c.i = op == Tok::At ? (l.cval->i & r.cval->i) : op == Tok::Error ? (l.cval->i | r.cval->i) : (l.cval->i ^ r.cval->i);
      return constX(c);
    }
    X res;
    res.type = tBool;
    res.node = emit(op == Tok::At ? Op::AndI : op == Tok::Error ? Op::OrI : Op::XorI, tBool, l.node, r.node, -1, static_cast<int64_t>(TK::Bool));
    return res;
  }
  return arith(op, std::move(l), std::move(r));
}

// Folds the concatenation of two constant texts. A chain of literals ('a' + 'b' + ...) grows
// the left operand's text, and the table entry behind its node, in place: building each
// intermediate text anew would take quadratic time and memory.
X CompilerImpl::foldConcat(X l, X r) {
  // A one-character constant contributes its code as a single unit.
  const auto text = [this](const X& x) {
    return kind(x.type) == TK::UStr ? x.cval->s : std::u16string(1, static_cast<char16_t>(x.cval->i));
  };
  const std::u16string tail = kind(r.type) == TK::UStr ? std::move(r.cval->s) : text(r);
  // The right operand's node is dead now; give back the memory of its text.
  if (r.node >= 0 && node(r.node).op == Op::ConstStr) {
    std::u16string& dead = prog.strings[static_cast<size_t>(node(r.node).imm)];
    memory -= static_cast<int64_t>(dead.size() * sizeof(char16_t));
    std::u16string().swap(dead);
  }
  // In place only when the left node is a string literal whose entry still holds exactly the left
  // constant's length.
  const bool inPlace = kind(l.type) == TK::UStr && l.node >= 0 && node(l.node).op == Op::ConstStr &&
                       prog.strings[static_cast<size_t>(node(l.node).imm)].size() == l.cval->s.size();
  if (!inPlace) {
    ConstVal c;
    c.type = tString;
    c.s = text(l) + tail;
    return constX(std::move(c));
  }
  // Charged twice the tail: once for the entry and once for the copy kept in cval.
  charge(static_cast<int64_t>(2 * tail.size() * sizeof(char16_t)));
  prog.strings[static_cast<size_t>(node(l.node).imm)] += tail;
  prog.nodes[static_cast<size_t>(l.node)].type = tString;
  X x;
  x.type = tString;
  x.node = l.node;
  x.cval = std::move(l.cval);
  x.cval->type = tString;
  x.cval->s += tail;
  return x;
}

// Integer operators choose a result type and fold constants; everything else becomes float
// arithmetic.
X CompilerImpl::arith(Tok op, X l, X r) {
  TK a = kind(l.type), b = kind(r.type);
  if (a == TK::Enum || b == TK::Enum || a == TK::Bool || b == TK::Bool || a == TK::Char || b == TK::Char ||
      a == TK::WChar || b == TK::WChar)
    fail("Type mismatch");
  const bool intA = IsInteger(a), intB = IsInteger(b);
  const bool numA = intA || IsFloat(a), numB = intB || IsFloat(b);
  if (!numA || !numB) fail("Type mismatch");
  if (intA && intB && op != Tok::Slash) {
    int32_t t;
    auto unsig = [](TK k) { return k == TK::U8 || k == TK::U16 || k == TK::U32 || k == TK::Pointer; };
    // Int64 wins; Cardinal with only unsigned operands stays Cardinal (Byte + Cardinal); Cardinal
    // with a signed operand widens to Int64 (Integer + Cardinal); all else is Integer.
    if (a == TK::S64 || b == TK::S64) t = tInt64;
    else if ((a == TK::U32 || a == TK::Pointer || b == TK::U32 || b == TK::Pointer) && unsig(a) && unsig(b)) t = tCardinal;
    else if (a == TK::U32 || a == TK::Pointer || b == TK::U32 || b == TK::Pointer) t = tInt64;
    else t = tInteger;
    // Shifts take the left operand's type, and the shift count is coerced to Int64 below.
    if (op == Tok::LBracket || op == Tok::RBracket) t = (a == TK::S64) ? tInt64 : (a == TK::U32 || a == TK::Pointer ? tCardinal : tInteger);
    Op o;
    switch (op) {
      case Tok::Plus: o = Op::AddI; break;
      case Tok::Minus: o = Op::SubI; break;
      case Tok::Star: o = Op::MulI; break;
      case Tok::Colon: o = Op::DivI; break;
      case Tok::Semicolon: o = Op::ModI; break;
      case Tok::At: o = Op::AndI; break;
      case Tok::Error: o = Op::OrI; break;
      case Tok::Caret: o = Op::XorI; break;
      case Tok::LBracket: o = Op::ShlI; break;
      default: o = Op::ShrI; break;
    }
    // Folding wraps like the target type: MaxInt + 1 folded as Integer gives -2147483648.
    if (l.cval && r.cval && o != Op::DivI && o != Op::ModI) {
      const uint64_t x = static_cast<uint64_t>(l.cval->i), y = static_cast<uint64_t>(r.cval->i);
      uint64_t v = 0;
      // Shift counts are masked to the type's width: 1 shl 33 as Integer folds as 1 shl 1 = 2.
      const unsigned bits = t == tInt64 ? 63 : 31;
      switch (o) {
        case Op::AddI: v = x + y; break;
        case Op::SubI: v = x - y; break;
        case Op::MulI: v = x * y; break;
        case Op::AndI: v = x & y; break;
        case Op::OrI: v = x | y; break;
        case Op::XorI: v = x ^ y; break;
        case Op::ShlI: v = x << (y & bits); break;
        default: v = (t == tInt64 ? x : (x & 0xFFFFFFFFu)) >> (y & bits); break;
      }
      ConstVal c;
      c.type = t;
      c.i = t == tInteger ? static_cast<int32_t>(static_cast<uint32_t>(v)) : t == tCardinal ? static_cast<int64_t>(v & 0xFFFFFFFFu) : static_cast<int64_t>(v);
      return constX(c);
    }
    // div and mod fold only with a nonzero divisor; division by zero is left to run time.
    if (l.cval && r.cval && r.cval->i != 0) {
      ConstVal c;
      c.type = t;
      if (l.cval->i == INT64_MIN && r.cval->i == -1) fail("Integer overflow");
      c.i = o == Op::DivI ? l.cval->i / r.cval->i : l.cval->i % r.cval->i;
      if (t == tInteger) c.i = static_cast<int32_t>(static_cast<uint32_t>(c.i));
      return constX(c);
    }
    X res;
    res.type = t;
    res.node = emit(o, t, coerce(l, t), coerce(r, o == Op::ShlI || o == Op::ShrI ? tInt64 : t), -1, static_cast<int64_t>(kind(t)));
    return res;
  }
  // Both sides are coerced to Integer, or to Int64 when either is Int64 or Cardinal.
  if (op == Tok::Slash && intA && intB) {
    // Two integers divide as integers in this dialect.
    const int32_t t = (a == TK::S64 || b == TK::S64 || a == TK::U32 || b == TK::U32) ? tInt64 : tInteger;
    X res;
    res.type = t;
    res.node = emit(Op::SlashI, t, coerce(l, t), coerce(r, t), -1, static_cast<int64_t>(kind(t)));
    return res;
  }
  Op o;
  switch (op) {
    case Tok::Plus: o = Op::AddF; break;
    case Tok::Minus: o = Op::SubF; break;
    case Tok::Star: o = Op::MulF; break;
    case Tok::Slash: o = Op::DivF; break;
    default: fail("Type mismatch");
  }
  // Float results are Extended unless both operands are Currency.
  const int32_t t = (a == TK::Currency && b == TK::Currency) ? tCurrency : tExtended;
  if (l.cval && r.cval) {
    const double x = intA ? static_cast<double>(l.cval->i) : l.cval->d;
    const double y = intB ? static_cast<double>(r.cval->i) : r.cval->d;
    // A constant division by zero is not folded and is left to run time.
    if (!(o == Op::DivF && y == 0)) {
      ConstVal c;
      c.type = t;
      c.d = o == Op::AddF ? x + y : o == Op::SubF ? x - y : o == Op::MulF ? x * y : x / y;
      return constX(c);
    }
  }
  X res;
  res.type = t;
  res.node = emit(o, t, coerce(l, t), coerce(r, t));
  return res;
}

// Picks the comparison node by operand kinds; each node carries the condition code in imm.
X CompilerImpl::compare(Tok op, X l, X r) {
  const TK a = kind(l.type), b = kind(r.type);
  CmpCode cc;
  switch (op) {
    case Tok::Eq: cc = CmpEq; break;
    case Tok::Ne: cc = CmpNe; break;
    case Tok::Lt: cc = CmpLt; break;
    case Tok::Gt: cc = CmpGt; break;
    case Tok::Le: cc = CmpLe; break;
    default: cc = CmpGe; break;
  }
  X res;
  res.type = tBool;
  auto mk = [&](Op o, int32_t x, int32_t y) {
    res.node = emit(o, tBool, x, y, -1, cc);
    return res;
  };
  if (a == TK::Variant || b == TK::Variant) return mk(Op::CmpV, coerce(l, tVariant), coerce(r, tVariant));
  const bool strA = a == TK::UStr || a == TK::AStr || a == TK::PChar;
  const bool strB = b == TK::UStr || b == TK::AStr || b == TK::PChar;
  const bool chA = a == TK::Char || a == TK::WChar, chB = b == TK::Char || b == TK::WChar;
  // Strings and characters compare as strings unless both sides are ansi, in which case they
  // compare as ansi; two characters compare as ordinals.
  if ((strA || chA) && (strB || chB) && (strA || strB)) {
    if ((a == TK::AStr || a == TK::PChar) && (b == TK::AStr || b == TK::PChar))
      return mk(Op::CmpA, l.node, r.node);
    return mk(Op::CmpS, coerce(l, tString), coerce(r, tString));
  }
  if (chA && chB) return mk(Op::CmpI, l.node, r.node);
  if (IsOrdinal(a) && IsOrdinal(b)) {
    // Different enumerations, or an enumeration against an integer, do not compare.
    const bool ok = (IsInteger(a) && IsInteger(b)) || (a == b && (a != TK::Enum || l.type == r.type));
    if (!ok) fail("Type mismatch");
    if (l.cval && r.cval) {
      const int64_t x = l.cval->i, y = r.cval->i;
      ConstVal c;
      c.type = tBool;
      c.i = cc == CmpEq ? x == y : cc == CmpNe ? x != y : cc == CmpLt ? x < y : cc == CmpGt ? x > y : cc == CmpLe ? x <= y : x >= y;
      return constX(c);
    }
    return mk(Op::CmpI, l.node, r.node);
  }
  if ((IsInteger(a) || IsFloat(a)) && (IsInteger(b) || IsFloat(b)))
    return mk(Op::CmpF, coerce(l, tExtended), coerce(r, tExtended));
  // Sets support only =, <>, <= and >=.
  if (a == TK::Set && b == TK::Set && (cc == CmpEq || cc == CmpNe || cc == CmpLe || cc == CmpGe))
    return mk(Op::CmpSet, l.node, r.node);
  const bool refA = a == TK::Class || a == TK::Intf || a == TK::Nil || a == TK::Pointer;
  const bool refB = b == TK::Class || b == TK::Intf || b == TK::Nil || b == TK::Pointer;
  if (refA && refB && (cc == CmpEq || cc == CmpNe)) {
    // nil compares as the integer constant 0.
    const int32_t x = a == TK::Nil ? emit(Op::ConstInt, tInteger) : l.node;
    const int32_t y = b == TK::Nil ? emit(Op::ConstInt, tInteger) : r.node;
    return mk(Op::CmpI, x, y);
  }
  // A procedural value or dynamic array is compared with nil through Assigned: "p = nil" becomes
  // Assigned(p) = False.
  if ((a == TK::Proc || a == TK::Nil || a == TK::DArray) && (b == TK::Proc || b == TK::Nil || b == TK::DArray) && (cc == CmpEq || cc == CmpNe)) {
    // Only a comparison with nil is meaningful: compare assignedness.
    if (a != TK::Nil && b != TK::Nil) fail("Type mismatch");
    const int32_t v = a == TK::Nil ? r.node : l.node;
    const int32_t as = emit(Op::Intrinsic, tBool, -1, -1, -1, static_cast<int64_t>(Intr::Assigned), {v});
    ConstVal c;
    c.type = tBool;
    c.i = 1;
    return mk(Op::CmpI, as, cc == CmpEq ? constNode(ConstVal{tBool, 0, 0, {}, {}}) : constNode(c));
  }
  fail("Type mismatch");
}

// ======================================================================= public classes
std::string TPSPascalCompilerMessage::MessageToString() const {
  // Formats as "[Error] (line:col): text".
  return "[Error] (" + std::to_string(line_) + ":" + std::to_string(col_) + "): " + text_;
}

// Changes the registered constant in place; a float constant gets the value in d as well, since
// float nodes read d.
void TPSConstant::SetInt(int64_t v) {
  auto& c = c_->consts[index_];
  c.i = v;
  if (IsFloat(c_->kind(c.type))) c.d = static_cast<double>(v);
}
void TPSConstant::SetUInt(uint64_t v) { SetInt(static_cast<int64_t>(v)); }
// Keeps both the code and a one-character text, so the constant works as a character and as a
// string.
void TPSConstant::SetChar(char v) {
  auto& c = c_->consts[index_];
  c.i = static_cast<unsigned char>(v);
  c.s = std::u16string(1, static_cast<char16_t>(c.i));
}
void TPSConstant::SetExtended(long double v) {
  auto& c = c_->consts[index_];
  c.d = static_cast<double>(v);
  c.i = static_cast<int64_t>(v);
}
void TPSConstant::SetString(std::u16string v) { c_->consts[index_].s = std::move(v); }

// Non-fatal: a bad declaration only returns false; constructors are allowed here.
bool TPSCompileTimeClass::RegisterMethod(std::string_view decl) {
  return c_->registration(decl, [&] {
    CompilerImpl::Header h = c_->parseHeader(true);
    c_->classes[type_].methods.push_back(Method{UpperAscii(h.name), c_->addSig(h.sig), h.ctor});
  }, false);
}

// typeText holds the property's type followed by its index types; access 1 makes the property
// read-only.
bool TPSCompileTimeClass::RegisterProperty(std::string_view name, std::string_view typeText, int access) {
  return c_->registration(typeText, [&] {
    Prop p;
    p.upper = UpperAscii(name);
    p.type = c_->parseParamType();
    while (c_->tok.kind == Tok::Ident) p.index.push_back(c_->parseParamType());
    p.readOnly = access == 1;
    c_->classes[type_].props.push_back(p);
  }, false);
}

void TPSCompileTimeClass::SetDefaultPropery(std::string_view name) { c_->classes[type_].defaultProp = UpperAscii(name); }

// Interface methods may not be constructors; the last argument is not read.
bool TPSInterface::RegisterMethod(std::string_view decl, int) {
  return c_->registration(decl, [&] {
    CompilerImpl::Header h = c_->parseHeader(false);
    c_->classes[type_].methods.push_back(Method{UpperAscii(h.name), c_->addSig(h.sig), false});
  }, false);
}

// Every compiler knows IUnknown, also under the name IInterface, and IDispatch as its descendant.
TPSPascalCompiler::TPSPascalCompiler() : impl_(std::make_unique<CompilerImpl>()) {
  impl_->owner = this;
  // The engine's own interfaces.
  TPSInterface* unknown = AddInterface(nullptr, "{00000000-0000-0000-C000-000000000046}", "IUnknown");
  impl_->names["IINTERFACE"].push_back(Sym{SymKind::Type, -1, unknown->TypeIndex()});
  AddInterface(unknown, "{00020400-0000-0000-C000-000000000046}", "IDispatch");
}
TPSPascalCompiler::~TPSPascalCompiler() = default;

// Messages are cleared first, so after a failure exactly one message describes it; output is kept
// only on success.
bool TPSPascalCompiler::Compile(std::string_view source) {
  CompilerImpl& c = *impl_;
  c.msgs.clear();
  c.compiled = false;
  try {
    bool ok = true;
    // SYSTEM's OnUses registrations happen inside the try, so their fatal errors also become the
    // message.
    if (OnUses) ok = OnUses(*this, "SYSTEM");
    if (c.regError) throw *c.regError;
    if (!ok) throw CompileError{0, 0, "Unknown unit 'SYSTEM'"};
    c.compileScript(source);
    // A registration made during USES may have stored an error the USES loop did not rethrow.
    if (c.regError) throw *c.regError;
  } catch (const CompileError& e) {
    c.msgs.emplace_back(e.line, e.col, e.text);
    return false;
  } catch (const std::exception& e) {
    c.msgs.emplace_back(0, 0, std::string("Internal error: ") + e.what());
    return false;
  }
  // Serialized only on success; GetOutput returns an empty string otherwise.
  c.output = Serialize(c.prog);
  c.compiled = true;
  return true;
}

std::string TPSPascalCompiler::GetOutput() const { return impl_->compiled ? impl_->output : std::string(); }
size_t TPSPascalCompiler::GetMsgCount() const { return impl_->msgs.size(); }
// Throws for an index out of range.
const TPSPascalCompilerMessage& TPSPascalCompiler::GetMsg(size_t i) const { return impl_->msgs.at(i); }

// The new name gets a copy of the built-in type as a distinct type index; map is indexed by the
// TPSBaseType value.
void TPSPascalCompiler::AddType(std::string_view name, TPSBaseType base) {
  static constexpr int32_t map[] = {tByte, tShortInt, tWord, tSmallInt, tInteger, tCardinal, tInt64,
                                    tSingle, tDouble, tExtended, tCurrency, tBool, tChar, tWChar,
                                    tString, tAnsiString, tVariant, tPointer};
  TypeDef t = impl_->prog.types[map[static_cast<int>(base)]];
  t.name = std::string(name);
  const int32_t ti = impl_->addType(t);
  impl_->names[UpperAscii(name)].push_back(Sym{SymKind::Type, -1, ti});
}

// A type that already has a name becomes an alias under the new name; an anonymous one takes the
// new name.
bool TPSPascalCompiler::AddTypeS(std::string_view name, std::string_view decl) {
  CompilerImpl& c = *impl_;
  return c.registration(decl, [&] {
    const int32_t t = c.parseType();
    int32_t ti = t;
    if (c.prog.types[t].name.empty()) {
      c.prog.types[t].name = std::string(name);
    }
    c.names[UpperAscii(name)].push_back(Sym{SymKind::Type, -1, ti});
  }, true);
}

// The constant starts at zero and is set through the returned handle; an unknown type is recorded
// as a fatal error and Integer used so that registration can continue.
TPSConstant TPSPascalCompiler::AddConstantN(std::string_view name, std::string_view typeName) {
  CompilerImpl& c = *impl_;
  int32_t t = c.findType(UpperAscii(typeName));
  if (t < 0) {
    if (!c.regError) c.regError = CompileError{0, 0, "Unknown type '" + std::string(typeName) + "' of constant '" + std::string(name) + "'"};
    t = tInteger;
  }
  ConstVal v;
  v.type = t;
  c.consts.push_back(v);
  const int idx = static_cast<int>(c.consts.size() - 1);
  c.names[UpperAscii(name)].push_back(Sym{SymKind::Const, idx, t});
  return TPSConstant(impl_.get(), idx);
}

// A fatal registration: its error surfaces from the next Compile.
bool TPSPascalCompiler::AddDelphiFunction(std::string_view decl) {
  CompilerImpl& c = *impl_;
  return c.registration(decl, [&] {
    CompilerImpl::Header h = c.parseHeader(false);
    c.decls.push_back(DeclFn{h.name, c.addSig(h.sig)});
    c.names[UpperAscii(h.name)].push_back(Sym{SymKind::Decl, static_cast<int32_t>(c.decls.size() - 1), -1});
  }, true);
}

namespace {
// Class and interface entries share their bookkeeping: a type, an empty member table, a name.
template <class Handle>
Handle* findHandle(CompilerImpl& c, std::string_view name, TK kind, const std::vector<std::unique_ptr<Handle>>& handles) {
  // Only a type of the requested kind that has a handle is found.
  const int32_t t = c.findType(UpperAscii(name));
  if (t < 0 || c.kind(t) != kind) return nullptr;
  for (auto& h : handles)
    if (h->TypeIndex() == t) return h.get();
  return nullptr;
}

template <class Handle>
Handle* addHandle(CompilerImpl& c, int32_t parent, std::string_view name, TK kind, std::vector<std::unique_ptr<Handle>>& handles) {
  // Also creates the empty member table and the type symbol; the handle refers to the compiler and
  // the type index.
  TypeDef t;
  t.kind = kind;
  t.name = std::string(name);
  t.parent = parent;
  const int32_t ti = c.addType(t);
  c.classes[ti];
  c.names[UpperAscii(name)].push_back(Sym{SymKind::Type, -1, ti});
  handles.push_back(std::make_unique<Handle>(&c, ti));
  return handles.back().get();
}
}  // namespace

// A class added again is returned as it is, only taking a parent if it had none, and never itself.
TPSCompileTimeClass* TPSPascalCompiler::AddClassN(TPSCompileTimeClass* parent, std::string_view name) {
  CompilerImpl& c = *impl_;
  if (TPSCompileTimeClass* existing = FindClass(name)) {
    // Adding a forward-declared class again may name its parent now.
    if (parent && c.prog.types[existing->TypeIndex()].parent < 0 && parent->TypeIndex() != existing->TypeIndex())
      c.prog.types[existing->TypeIndex()].parent = parent->TypeIndex();
    return existing;
  }
  return addHandle(c, parent ? parent->TypeIndex() : -1, name, TK::Class, c.classHandles);
}

TPSCompileTimeClass* TPSPascalCompiler::FindClass(std::string_view name) {
  return findHandle(*impl_, name, TK::Class, impl_->classHandles);
}

// An interface added again is returned unchanged, with its parent kept as first registered.
TPSInterface* TPSPascalCompiler::AddInterface(TPSInterface* parent, std::string_view, std::string_view name) {
  if (TPSInterface* existing = FindInterface(name)) return existing;
  return addHandle(*impl_, parent ? parent->TypeIndex() : -1, name, TK::Intf, impl_->intfHandles);
}

TPSInterface* TPSPascalCompiler::FindInterface(std::string_view name) {
  return findHandle(*impl_, name, TK::Intf, impl_->intfHandles);
}

}  // namespace pascalscript
