// gqlgen: writes the control-plane operations of package gql (generated.h and
// generated.cpp) from their description (pkg/gql/generated/operations.desc).
// A development tool: standard library only, not part of qox.
//
//   gqlgen DESCRIPTION OUTDIR
//
// The description holds the enum types, the shared input records and, for
// every operation, its query text exactly as sent (between ``` lines) and one
// type line per selected field:
//
//   enum Qox_qox_enum: public, self_hosted
//
//   input QoxSubgraphWithVersion (qoxSubgraphWithVersion)
//   | subgraph_name | string |
//
//   operation GetUser: The user that owns the client's credentials.
//   ```
//   query GetUser {
//   	users {
//   		id
//   	}
//   }
//   ```
//   | users | list of record | (none) |
//   | users.id | UUID | |
//
// Types: string, boolean, UUID, timestamp, int64, JSON object, an enum or
// input record name, record; "list of X"; "Maybe X" for a nullable value. A
// record's last column is the GraphQL type name that completes its record's
// name, or (none).
//
// The query text is parsed (variables, aliases, arguments, nested
// selections) and must read back in the one layout that is sent: a leading
// newline, a tab per level, ", " between arguments and variables, no blanks
// inside literals. A selected field without a type line, a type line without
// a field, a variable of a type outside the mapping table, or an unused
// variable is refused with the description's line.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/fsutil/atomicfile.h"

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string descPath;  // for messages

[[noreturn]] void Fail(int line, const std::string& msg) {
  throw Failure(descPath + ":" + std::to_string(line) + ": " + msg);
}

std::string UpperFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.push_back(Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

bool IsName(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// "deletion_in_progress" -> "DeletionInProgress", "NON_BREAKING" -> "NonBreaking".
std::string Camel(std::string_view value) {
  std::string out;
  for (const auto& part : Split(value, '_')) {
    if (part.empty()) continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    for (size_t i = 1; i < part.size(); ++i) out += static_cast<char>(std::tolower(static_cast<unsigned char>(part[i])));
  }
  return out;
}

// ---- the description ----

// A field's type in the description's notation.
struct TypeRef {
  bool maybe = false;      // the value may be null
  bool list = false;       // a list of the base
  bool elemMaybe = false;  // list elements may be null
  std::string base;        // string, boolean, UUID, timestamp, int64, JSON object, record, or a type name
};

struct Enum {
  std::string name;
  std::vector<std::string> values;
};

struct Column {
  std::string key;
  TypeRef type;
  std::string segment;  // records: a type name or "(none)"
  int line = 0;
  bool used = false;
};

struct InputRecord {
  std::string name;
  std::string graphqlName;  // the GraphQL input type, when variables use it
  std::vector<Column> fields;
  int line = 0;
};

struct Operation {
  std::string name;
  std::string doc;
  std::string query;  // as sent
  int line = 0, queryLine = 0;
  std::vector<Column> columns;  // the type lines, keyed by response key path
};

struct Description {
  std::vector<Enum> enums;
  std::vector<InputRecord> inputs;
  std::vector<Operation> operations;
};

const std::set<std::string> kScalars = {"string", "boolean", "UUID", "timestamp", "int64", "JSON object"};

TypeRef ParseTypeRef(const std::string& text, int line) {
  TypeRef t;
  std::string s = text;
  auto eat = [&](std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    s = s.substr(prefix.size());
    return true;
  };
  if (eat("Maybe ")) t.maybe = true;
  if (eat("list of ")) {
    t.list = true;
    if (eat("Maybe ")) t.elemMaybe = true;
  }
  if (s.empty()) Fail(line, "missing type in " + text);
  t.base = s;
  return t;
}

std::vector<std::string> TableRow(const std::string& line, int lineNo, size_t columns) {
  if (!line.starts_with("|") || !line.ends_with("|") || line.size() < 2) Fail(lineNo, "not a table row: " + line);
  auto cells = Split(std::string_view(line).substr(1, line.size() - 2), '|');
  if (cells.size() != columns) {
    Fail(lineNo, "want " + std::to_string(columns) + " columns, have " + std::to_string(cells.size()));
  }
  return cells;
}

Description ReadDescription(const std::string& text) {
  Description d;
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
  }
  enum class Block { None, Input, Operation };
  Block block = Block::None;
  for (size_t i = 0; i < lines.size(); ++i) {
    int no = static_cast<int>(i) + 1;
    const std::string& raw = lines[i];
    std::string l = Trim(raw);
    if (l.empty() || l.starts_with("#")) continue;
    if (l.starts_with("enum ")) {
      block = Block::None;
      Enum e;
      std::string rest = l.substr(5);
      auto colon = rest.find(':');
      e.name = Trim(rest.substr(0, colon));
      if (!IsName(e.name)) Fail(no, "bad enum name: " + e.name);
      if (colon != std::string::npos) {
        for (const auto& v : Split(rest.substr(colon + 1), ',')) {
          if (!IsName(v)) Fail(no, "bad enum value: " + v);
          e.values.push_back(v);
        }
      }
      d.enums.push_back(std::move(e));
    } else if (l.starts_with("input ")) {
      block = Block::Input;
      InputRecord r;
      r.line = no;
      std::string rest = Trim(l.substr(6));
      if (auto p = rest.find('('); p != std::string::npos) {
        if (!rest.ends_with(")")) Fail(no, "bad input line: " + l);
        r.graphqlName = Trim(rest.substr(p + 1, rest.size() - p - 2));
        rest = Trim(rest.substr(0, p));
      }
      r.name = rest;
      if (!IsName(r.name)) Fail(no, "bad input record name: " + r.name);
      d.inputs.push_back(std::move(r));
    } else if (l.starts_with("operation ")) {
      block = Block::Operation;
      Operation op;
      op.line = no;
      std::string rest = l.substr(10);
      auto colon = rest.find(':');
      op.name = Trim(rest.substr(0, colon));
      if (colon != std::string::npos) op.doc = Trim(rest.substr(colon + 1));
      if (!IsName(op.name)) Fail(no, "bad operation name: " + op.name);
      d.operations.push_back(std::move(op));
    } else if (l == "```") {
      if (block != Block::Operation || !d.operations.back().query.empty()) Fail(no, "query text out of place");
      Operation& op = d.operations.back();
      op.queryLine = no + 1;
      std::string q = "\n";
      size_t j = i + 1;
      for (; j < lines.size() && lines[j] != "```"; ++j) q += lines[j] + "\n";
      if (j == lines.size()) Fail(no, "query text without its closing ```");
      op.query = q;
      i = j;
    } else if (l.starts_with("|")) {
      if (block == Block::Input) {
        auto cells = TableRow(l, no, 2);
        d.inputs.back().fields.push_back(Column{cells[0], ParseTypeRef(cells[1], no), "", no});
      } else if (block == Block::Operation) {
        if (d.operations.back().query.empty()) Fail(no, "type line before the query text");
        auto cells = TableRow(l, no, 3);
        d.operations.back().columns.push_back(Column{cells[0], ParseTypeRef(cells[1], no), cells[2], no});
      } else {
        Fail(no, "table row outside an input record or operation");
      }
    } else {
      Fail(no, "cannot read: " + l);
    }
  }
  for (const auto& op : d.operations)
    if (op.query.empty()) Fail(op.line, "operation " + op.name + " has no query text");
  return d;
}

// ---- the query text ----

struct Token {
  enum Kind { Name, Punct, String, Number, End } kind;
  std::string text;
  int line;
};

std::vector<Token> Lex(const std::string& q, int firstLine) {
  std::vector<Token> out;
  int line = firstLine - 1;  // the text starts with a newline
  for (size_t i = 0; i < q.size();) {
    char c = q[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < q.size() && (std::isalnum(static_cast<unsigned char>(q[j])) || q[j] == '_')) ++j;
      out.push_back({Token::Name, q.substr(i, j - i), line});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      size_t j = i + 1;
      while (j < q.size() && (std::isdigit(static_cast<unsigned char>(q[j])) || q[j] == '.')) ++j;
      out.push_back({Token::Number, q.substr(i, j - i), line});
      i = j;
    } else if (c == '"') {
      std::string s;
      size_t j = i + 1;
      for (; j < q.size() && q[j] != '"'; ++j) {
        if (q[j] == '\\' && j + 1 < q.size()) ++j;
        if (q[j] == '\n') Fail(line, "line break inside a string");
        s += q[j];
      }
      if (j == q.size()) Fail(line, "string without its closing quote");
      out.push_back({Token::String, s, line});
      i = j + 1;
    } else if (std::string_view("!$():[]{}").find(c) != std::string_view::npos) {
      out.push_back({Token::Punct, std::string(1, c), line});
      ++i;
    } else {
      Fail(line, std::string("unexpected character '") + c + "' in the query text");
    }
  }
  out.push_back({Token::End, "", line});
  return out;
}

struct Value {
  enum Kind { Variable, String, Number, Enum, List, Object } kind;
  std::string text;                                     // variable name, string, number or enum word
  std::vector<std::pair<std::string, Value>> members;  // object members; list items (keys empty)
};

struct Field {
  std::string alias, name;
  std::vector<std::pair<std::string, Value>> args;
  std::vector<Field> children;
  bool selection = false;
  int line = 0;
  std::string Key() const { return alias.empty() ? name : alias; }
};

struct VarType {
  std::string name;           // innermost named type
  bool nonNull = false;       // the variable itself
  bool list = false;          // [X...]
  bool elemNonNull = false;   // [X!]
};

struct Variable {
  std::string name;
  VarType type;
  int line;
  bool used = false;
};

struct Query {
  std::string kind;  // query or mutation
  std::string name;
  std::vector<Variable> vars;
  std::vector<Field> fields;
};

class Parser {
 public:
  explicit Parser(std::vector<Token> t) : t_(std::move(t)) {}

  Query Parse() {
    Query q;
    q.kind = Expect(Token::Name).text;
    if (q.kind != "query" && q.kind != "mutation") Fail(Peek().line, "want query or mutation, have " + q.kind);
    q.name = Expect(Token::Name).text;
    if (IsPunct("(")) {
      Next();
      while (!IsPunct(")")) {
        int line = Peek().line;
        ExpectPunct("$");
        Variable v{Expect(Token::Name).text, {}, line};
        ExpectPunct(":");
        v.type = ParseVarType();
        q.vars.push_back(std::move(v));
      }
      Next();
      if (q.vars.empty()) Fail(Peek().line, "empty variable list");
    }
    q.fields = ParseSelection();
    if (Peek().kind != Token::End) Fail(Peek().line, "text after the operation: " + Peek().text);
    return q;
  }

 private:
  const Token& Peek() const { return t_[i_]; }
  const Token& Next() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }
  bool IsPunct(std::string_view p) const { return Peek().kind == Token::Punct && Peek().text == p; }
  const Token& Expect(Token::Kind k) {
    if (Peek().kind != k) Fail(Peek().line, "unexpected '" + Peek().text + "' in the query text");
    return Next();
  }
  void ExpectPunct(std::string_view p) {
    if (!IsPunct(p)) Fail(Peek().line, "want '" + std::string(p) + "', have '" + Peek().text + "'");
    Next();
  }

  VarType ParseVarType() {
    VarType t;
    if (IsPunct("[")) {
      Next();
      t.list = true;
      t.name = Expect(Token::Name).text;
      if (IsPunct("!")) {
        Next();
        t.elemNonNull = true;
      }
      ExpectPunct("]");
    } else {
      t.name = Expect(Token::Name).text;
    }
    if (IsPunct("!")) {
      Next();
      t.nonNull = true;
    }
    return t;
  }

  std::vector<Field> ParseSelection() {
    ExpectPunct("{");
    std::vector<Field> out;
    while (!IsPunct("}")) {
      Field f;
      f.line = Peek().line;
      f.name = Expect(Token::Name).text;
      if (IsPunct(":")) {
        Next();
        f.alias = f.name;
        f.name = Expect(Token::Name).text;
      }
      if (IsPunct("(")) {
        Next();
        while (!IsPunct(")")) {
          std::string arg = Expect(Token::Name).text;
          ExpectPunct(":");
          f.args.emplace_back(arg, ParseValue());
        }
        Next();
        if (f.args.empty()) Fail(f.line, "empty argument list");
      }
      if (IsPunct("{")) {
        f.selection = true;
        f.children = ParseSelection();
      }
      out.push_back(std::move(f));
    }
    Next();
    if (out.empty()) Fail(Peek().line, "empty selection set");
    return out;
  }

  Value ParseValue() {
    const Token& tok = Peek();
    if (tok.kind == Token::Punct && tok.text == "$") {
      Next();
      return Value{Value::Variable, Expect(Token::Name).text, {}};
    }
    if (tok.kind == Token::String) return Value{Value::String, Next().text, {}};
    if (tok.kind == Token::Number) return Value{Value::Number, Next().text, {}};
    if (tok.kind == Token::Name) return Value{Value::Enum, Next().text, {}};
    if (IsPunct("[")) {
      Next();
      Value v{Value::List, "", {}};
      while (!IsPunct("]")) v.members.emplace_back("", ParseValue());
      Next();
      return v;
    }
    if (IsPunct("{")) {
      Next();
      Value v{Value::Object, "", {}};
      while (!IsPunct("}")) {
        std::string key = Expect(Token::Name).text;
        ExpectPunct(":");
        v.members.emplace_back(key, ParseValue());
      }
      Next();
      return v;
    }
    Fail(tok.line, "unexpected '" + tok.text + "' where a value belongs");
  }

  std::vector<Token> t_;
  size_t i_ = 0;
};

std::string RenderValue(const Value& v) {
  switch (v.kind) {
    case Value::Variable: return "$" + v.text;
    case Value::String: {
      std::string s = "\"";
      for (char c : v.text) {
        if (c == '"' || c == '\\') s += '\\';
        s += c;
      }
      return s + "\"";
    }
    case Value::Number:
    case Value::Enum: return v.text;
    case Value::List:
    case Value::Object: {
      std::string s = v.kind == Value::List ? "[" : "{";
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) s += ",";
        if (v.kind == Value::Object) s += v.members[i].first + ":";
        s += RenderValue(v.members[i].second);
      }
      return s + (v.kind == Value::List ? "]" : "}");
    }
  }
  return "";
}

std::string RenderVarType(const VarType& t) {
  std::string s = t.list ? "[" + t.name + (t.elemNonNull ? "!" : "") + "]" : t.name;
  return s + (t.nonNull ? "!" : "");
}

void RenderFields(const std::vector<Field>& fields, int level, std::string& out) {
  for (const Field& f : fields) {
    out += std::string(static_cast<size_t>(level), '\t');
    if (!f.alias.empty()) out += f.alias + ": ";
    out += f.name;
    if (!f.args.empty()) {
      out += "(";
      for (size_t i = 0; i < f.args.size(); ++i) {
        if (i) out += ", ";
        out += f.args[i].first + ": " + RenderValue(f.args[i].second);
      }
      out += ")";
    }
    if (f.selection) {
      out += " {\n";
      RenderFields(f.children, level + 1, out);
      out += std::string(static_cast<size_t>(level), '\t') + "}";
    }
    out += "\n";
  }
}

std::string Render(const Query& q) {
  std::string out = "\n" + q.kind + " " + q.name;
  if (!q.vars.empty()) {
    out += " (";
    for (size_t i = 0; i < q.vars.size(); ++i) {
      if (i) out += ", ";
      out += "$" + q.vars[i].name + ": " + RenderVarType(q.vars[i].type);
    }
    out += ")";
  }
  out += " {\n";
  RenderFields(q.fields, 1, out);
  return out + "}\n";
}

void CollectVariables(const Value& v, std::vector<std::string>& out) {
  if (v.kind == Value::Variable) out.push_back(v.text);
  for (const auto& m : v.members) CollectVariables(m.second, out);
}

void CollectVariables(const std::vector<Field>& fields, std::vector<std::pair<std::string, int>>& out) {
  for (const Field& f : fields) {
    for (const auto& a : f.args) {
      std::vector<std::string> names;
      CollectVariables(a.second, names);
      for (auto& n : names) out.emplace_back(n, f.line);
    }
    CollectVariables(f.children, out);
  }
}

// ---- the C++ model ----

struct Member {
  std::string name;      // C++ member name
  std::string key;       // JSON key
  std::string type;      // C++ type, qualified inside records
  bool byRef = false;    // accessor returns a reference (lists and maps)
};

struct Record {
  std::string name;
  std::vector<Member> members;
};

struct Param {
  std::string name, type;
  bool byValue = false;  // bool
};

struct OpModel {
  const Operation* op;
  Query query;
  std::vector<Record> records;  // input record first (when any), nested ones, the response last
  std::vector<Param> params;
  std::string inputName;        // empty without variables
};

class Generator {
 public:
  explicit Generator(const Description& d) : d_(d) {
    for (const auto& e : d_.enums) {
      if (!typeNames_.insert(e.name).second) Fail(0, "type " + e.name + " defined twice");
      enums_.insert(e.name);
    }
    for (const auto& r : d_.inputs) {
      if (!typeNames_.insert(r.name).second) Fail(r.line, "type " + r.name + " defined twice");
      inputs_.insert(r.name);
      if (!r.graphqlName.empty()) graphqlInputs_[r.graphqlName] = r.name;
    }
  }

  void Build() {
    std::set<std::string> declared;
    for (const auto& r : d_.inputs) {
      Record rec{r.name, {}};
      for (const auto& f : r.fields) {
        if (f.type.base == "record") Fail(f.line, "an input record holds no selected record");
        if (inputs_.count(f.type.base) && !declared.count(f.type.base)) {
          Fail(f.line, "input record " + f.type.base + " is used before it is described");
        }
        rec.members.push_back(MemberFor(f.key, CppType(f.type, "", f.line), f.type));
      }
      if (rec.members.empty()) Fail(r.line, "input record " + r.name + " without fields");
      declared.insert(r.name);
      sharedRecords_.push_back(std::move(rec));
    }
    std::set<std::string> opNames;
    for (const auto& op : d_.operations) {
      if (!opNames.insert(op.name).second) Fail(op.line, "operation " + op.name + " described twice");
      ops_.push_back(BuildOperation(op));
    }
  }

  std::string Header() const;
  std::string Source() const;

 private:
  std::string CppType(const TypeRef& t, const std::string& recordName, int line) const {
    std::string base;
    if (t.base == "string") base = "std::string";
    else if (t.base == "boolean") base = "bool";
    else if (t.base == "UUID") base = "uuid::UUID";
    else if (t.base == "timestamp") base = "gql::Timestamp";
    else if (t.base == "int64") base = "int64_t";
    else if (t.base == "JSON object") base = "gql::JSONObject";
    else if (t.base == "record") base = "gql::" + recordName;
    else if (enums_.count(t.base) || inputs_.count(t.base)) base = "gql::" + t.base;
    else Fail(line, "unknown type " + t.base);
    if (t.list) base = "std::vector<" + (t.elemMaybe ? "gql::Maybe<" + base + ">" : base) + ">";
    else if (t.elemMaybe) Fail(line, "Maybe elements of a value that is no list");
    if (t.maybe) base = "gql::Maybe<" + base + ">";
    return base;
  }

  static Member MemberFor(const std::string& key, std::string type, const TypeRef& t) {
    bool byRef = !t.maybe && (t.list || t.base == "JSON object");
    return Member{UpperFirst(key), key, std::move(type), byRef};
  }

  // The C++ type of a variable, by its GraphQL type.
  Param ParamFor(const Variable& v, int line) const {
    const VarType& t = v.type;
    Param p{v.name, "", false};
    auto input = [&](const std::string& graphql) -> std::string {
      auto it = graphqlInputs_.find(graphql);
      return it == graphqlInputs_.end() ? "" : "gql::" + it->second;
    };
    if (t.list) {
      std::string elem = input(t.name);
      if (elem.empty() || !t.elemNonNull || !t.nonNull) Fail(line, "no mapping for the variable type " + RenderVarType(t));
      p.type = "gql::Slice<" + elem + ">";
      return p;
    }
    std::string base;
    if (t.name == "String") base = "std::string";
    else if (t.name == "Boolean") base = "bool";
    else if (t.name == "uuid" || t.name == "connector_uuid") base = "uuid::UUID";
    else base = input(t.name);
    if (base.empty()) Fail(line, "no mapping for the variable type " + RenderVarType(t));
    if (t.nonNull) {
      p.type = base;
      p.byValue = base == "bool";
    } else {
      p.type = "gql::Maybe<" + base + ">";
    }
    return p;
  }

  void BuildRecords(OpModel& m, const std::vector<Field>& fields, const std::string& holder,
                    const std::string& prefix, std::vector<Column>& columns, Record& out) {
    for (const Field& f : fields) {
      std::string path = prefix.empty() ? f.Key() : prefix + "." + f.Key();
      auto col = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.key == path; });
      if (col == columns.end()) Fail(f.line, m.op->name + ": selected field " + path + " has no type line");
      if (col->used) Fail(col->line, m.op->name + ": two type lines for " + path);
      col->used = true;
      const TypeRef& t = col->type;
      std::string recordName;
      if (t.base == "record") {
        if (!f.selection) Fail(col->line, m.op->name + ": " + path + " is a record but selects nothing");
        if (col->segment.empty()) Fail(col->line, m.op->name + ": " + path + " needs a record segment or (none)");
        recordName = holder + UpperFirst(f.Key()) + (col->segment == "(none)" ? "" : col->segment);
        if (!IsName(recordName)) Fail(col->line, "bad record name " + recordName);
        Record nested{recordName, {}};
        BuildRecords(m, f.children, recordName, path, columns, nested);
        m.records.push_back(std::move(nested));
      } else {
        if (f.selection) Fail(col->line, m.op->name + ": " + path + " selects fields but is typed " + t.base);
        if (!col->segment.empty()) Fail(col->line, m.op->name + ": " + path + " is no record and takes no segment");
      }
      out.members.push_back(MemberFor(f.Key(), CppType(t, recordName, col->line), t));
    }
  }

  OpModel BuildOperation(const Operation& op) {
    OpModel m{&op, Parser(Lex(op.query, op.queryLine)).Parse(), {}, {}, ""};
    if (m.query.name != op.name) Fail(op.queryLine, "the query text names " + m.query.name + ", not " + op.name);
    std::string rendered = Render(m.query);
    if (rendered != op.query) {
      // Point at the first line that differs.
      int line = op.queryLine - 1;
      for (size_t i = 0; i < std::min(rendered.size(), op.query.size()) && rendered[i] == op.query[i]; ++i)
        if (op.query[i] == '\n') ++line;
      Fail(line, op.name + ": the query text is not in the layout that is sent; this line should read: " +
                     [&] {
                       size_t start = 0;
                       for (int l = op.queryLine - 1; l < line && start < rendered.size(); ++l) {
                         size_t nl = rendered.find('\n', start);
                         start = nl == std::string::npos ? rendered.size() : nl + 1;
                       }
                       if (start >= rendered.size()) return std::string("(nothing)");
                       return rendered.substr(start, rendered.find('\n', start) - start);
                     }());
    }
    // Variables: declared once, each used, none undeclared.
    std::vector<std::pair<std::string, int>> used;
    CollectVariables(m.query.fields, used);
    std::set<std::string> declared;
    for (auto& v : m.query.vars) {
      if (!declared.insert(v.name).second) Fail(v.line, op.name + ": variable $" + v.name + " declared twice");
    }
    for (auto& [name, line] : used) {
      if (!declared.count(name)) Fail(line, op.name + ": variable $" + name + " is not declared");
      for (auto& v : m.query.vars)
        if (v.name == name) v.used = true;
    }
    if (!m.query.vars.empty()) {
      m.inputName = "__" + op.name + "Input";
      Record input{m.inputName, {}};
      for (const auto& v : m.query.vars) {
        if (!v.used) Fail(v.line, op.name + ": variable $" + v.name + " is never used");
        Param p = ParamFor(v, v.line);
        input.members.push_back(Member{UpperFirst(v.name), v.name, p.type,
                                       p.type.starts_with("gql::Slice")});
        m.params.push_back(std::move(p));
      }
      m.records.push_back(std::move(input));
    }
    std::vector<Column> columns = op.columns;
    Record response{op.name + "Response", {}};
    BuildRecords(m, m.query.fields, op.name, "", columns, response);
    for (const auto& c : columns)
      if (!c.used) Fail(c.line, op.name + ": type line for " + c.key + " matches no selected field");
    m.records.push_back(std::move(response));
    for (const auto& r : m.records)
      if (!typeNames_.insert(r.name).second) Fail(op.line, "record name " + r.name + " made twice");
    return m;
  }

  const Description& d_;
  std::set<std::string> typeNames_, enums_, inputs_;
  std::map<std::string, std::string> graphqlInputs_;
  std::vector<Record> sharedRecords_;
  std::vector<OpModel> ops_;
};

// ---- writing ----

constexpr std::string_view kBanner =
    "// Code generated by tools/gqlgen from operations.desc. DO NOT EDIT.\n"
    "// After changing the description: cmake --build build/test -t regenerate-gql\n";

void WriteRecordDecl(const Record& r, std::string& out) {
  out += "struct " + r.name + " {\n";
  for (const auto& m : r.members) {
    std::string init = m.type == "bool" ? " = false" : m.type == "int64_t" ? " = 0" : "";
    out += "  " + m.type + " " + m.name + init + ";\n";
  }
  out += "\n";
  for (const auto& m : r.members) {
    out += "  " + (m.byRef ? "const " + m.type + "&" : m.type) + " Get" + m.name + "() const { return " + m.name +
           "; }\n";
  }
  out += "  QOX_GQL_RECORD_HOOKS(" + r.name + ")\n};\n\n";
}

void WriteRecordDef(const Record& r, std::string& out) {
  out += "template <>\nstruct detail::Table<" + r.name + "> {\n  static constexpr auto Fields() {\n    using R = " +
         r.name + ";\n    return std::tuple{\n";
  for (const auto& m : r.members) out += "        types::Field{\"" + m.key + "\", &R::" + m.name + "},\n";
  out += "    };\n  }\n};\nQOX_GQL_DEFINE_RECORD_HOOKS(" + r.name + ")\n\n";
}

// The function's head; one parameter a line when it would be long.
std::string Signature(const OpModel& m) {
  std::vector<std::string> params = {"const runctx::Context& ctx", "const Client& client"};
  for (const auto& p : m.params) params.push_back((p.byValue ? p.type : "const " + p.type + "&") + " " + p.name);
  std::string head = "std::pair<" + m.op->name + "Response, Err> " + m.op->name + "(";
  std::string s = head;
  for (size_t i = 0; i < params.size(); ++i) s += (i ? ", " : "") + params[i];
  if (s.size() + 1 <= 110) return s + ")";
  s = head;
  for (size_t i = 0; i < params.size(); ++i) s += "\n    " + params[i] + (i + 1 < params.size() ? "," : ")");
  return s;
}

std::string Generator::Header() const {
  std::string out(kBanner);
  out += R"(//
// The control plane's GraphQL operations, one function each, by fixed rules:
//   - the function takes the run context, the client, then the variables in
//     the order the query declares them, and returns the result record with
//     the error (the record in every case, holding what was decoded);
//   - the variables record is "__<Op>Input", one member per variable, named
//     after it with the first letter upper-cased and keyed by the variable's
//     name; the result record is "<Op>Response", one member per root field;
//   - every selected object has a record named after the holding record (the
//     operation's name for a root field), the field's response key with the
//     first letter upper-cased and the GraphQL type that completes it;
//   - nullable values are gql::Maybe, lists std::vector, ids uuid::UUID,
//     points in time gql::Timestamp, JSON values gql::JSONObject;
//   - every record has a "Get<Field>" reader per member.
// The records' codecs are compiled in generated.cpp only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/gql/maybe.h"
#include "pkg/gql/values.h"
#include "pkg/uuid/uuid.h"

namespace qox::runctx {
class Context;
}

namespace qox::gql {

class Client;

// ---- enum types ----

)";
  for (const auto& e : d_.enums) {
    out += "struct " + e.name + " : EnumText {\n  using EnumText::EnumText;\n};\n";
    for (const auto& v : e.values) {
      out += "inline const " + e.name + " " + e.name + Camel(v) + "{\"" + v + "\"};\n";
    }
    out += "\n";
  }
  out += "// ---- shared input records ----\n\n";
  for (const auto& r : sharedRecords_) WriteRecordDecl(r, out);
  for (const auto& m : ops_) {
    out += "// ---- " + m.op->name + (m.op->doc.empty() ? "" : ": " + m.op->doc) + " ----\n\n";
    for (const auto& r : m.records) WriteRecordDecl(r, out);
    out += "// The query text of " + m.op->name + ", sent unchanged.\nextern const char* const " + m.op->name +
           "_Operation;\n\n";
    out += Signature(m) + ";\n\n";
  }
  out += "}  // namespace qox::gql\n";
  return out;
}

std::string Generator::Source() const {
  std::string out(kBanner);
  out += R"(#include "pkg/gql/generated/generated.h"

#include "pkg/gql/client.h"
#include "pkg/gql/record_codec.h"

namespace qox::gql {

// ---- shared input records ----

)";
  for (const auto& r : sharedRecords_) WriteRecordDef(r, out);
  for (const auto& m : ops_) {
    out += "// ---- " + m.op->name + " ----\n\n";
    out += "const char* const " + m.op->name + "_Operation = R\"gql(" + m.op->query + ")gql\";\n\n";
    for (const auto& r : m.records) WriteRecordDef(r, out);
    out += Signature(m) + " {\n";
    if (m.inputName.empty()) {
      out += "  return Call<" + m.op->name + "Response>(ctx, client, \"" + m.op->name + "\", " + m.op->name +
             "_Operation);\n}\n\n";
      continue;
    }
    out += "  " + m.inputName + " input{\n";
    for (size_t i = 0; i < m.params.size(); ++i) {
      out += "      ." + m.records.front().members[i].name + " = " + m.params[i].name + ",\n";
    }
    out += "  };\n  return Call<" + m.op->name + "Response>(ctx, client, \"" + m.op->name + "\", " + m.op->name +
           "_Operation, input);\n}\n\n";
  }
  out += "}  // namespace qox::gql\n";
  return out;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Failure("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes through the atomic write, so a failed run leaves the old output
// whole.
void WriteFile(const std::filesystem::path& p, const std::string& text) {
  if (qox::Err err = qox::fsutil::WriteFileAtomic(p, text)) throw Failure("cannot write " + err.Message());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gqlgen DESCRIPTION OUTDIR\n";
    return 2;
  }
  try {
    descPath = argv[1];
    Description d = ReadDescription(ReadFile(argv[1]));
    Generator g(d);
    g.Build();
    std::string header = g.Header(), source = g.Source();
    std::filesystem::path dir = argv[2];
    WriteFile(dir / "generated.h", header);
    WriteFile(dir / "generated.cpp", source);
  } catch (const Failure& e) {
    std::cerr << "gqlgen: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "gqlgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
