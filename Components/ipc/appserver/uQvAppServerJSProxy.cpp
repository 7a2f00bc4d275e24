// The JavaScript module proxy: a list of lines, each ended by CR LF.
#include "Components/ipc/appserver/uQvAppServerJSProxy.h"

#include "Components/ipc/appserver/uQvAppServerDocText_Impl.h"

#include "Components/common/uQvUtils.h"
#include "Components/xml/json/uQvJSON_Path.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace {

using TLines = std::vector<std::string>;

// Ident compares its result with these words exactly, case included, so "Class" passes unchanged
// while "class" does not. The array size has to be raised together with the list.
constexpr std::array<std::string_view, 46> cReserved = {
    "break",  "case",      "catch",   "class",   "const",      "continue", "debugger", "default", "delete",
    "do",     "else",      "enum",    "export",  "extends",    "false",    "finally",  "for",     "function",
    "if",     "import",    "in",      "instanceof", "new",     "null",     "return",   "super",   "switch",
    "this",   "throw",     "true",    "try",     "typeof",     "var",      "void",     "while",   "with",
    "yield",  "let",       "static",  "implements", "interface", "package", "private", "protected", "public",
    "await"};

/// True when S holds U+2028 or U+2029 (which end a JavaScript line) in UTF-8 at AIndex.
bool IsLineSeparatorAt(std::string_view S, std::size_t AIndex) {
  // The two characters are the bytes E2 80 A8 and E2 80 A9. The length test comes before the later
  // bytes are read, so a sequence cut off at the end of S answers false instead of reading past
  // it.
  return static_cast<unsigned char>(S[AIndex]) == 0xE2 && AIndex + 2 < S.size() &&
         static_cast<unsigned char>(S[AIndex + 1]) == 0x80 &&
         (static_cast<unsigned char>(S[AIndex + 2]) == 0xA8 || static_cast<unsigned char>(S[AIndex + 2]) == 0xA9);
}

/// The text escaped for a double-quoted JavaScript string.
std::string Str(std::string_view S) {
  std::string R;
  for (std::size_t I = 0; I < S.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(S[I]);
    switch (C) {
      case '"': R += "\\\""; break;
      case '\\': R += "\\\\"; break;
      case '\n': R += "\\n"; break;
      case '\r': R += "\\r"; break;
      case '\t': R += "\\t"; break;
      case '<': R += "\\x3C"; break;  // no "</script>" when the text is inlined in a page
      default:
        // Control characters without a short escape get two hex digits, so byte 0x01 becomes \x01.
        // Bytes from 0x80 up are copied one by one, which leaves other UTF-8 sequences intact.
        if (C < 0x20) {
          R += Format("\\x%.2X", static_cast<int>(C));
        } else if (IsLineSeparatorAt(S, I)) {
          R += static_cast<unsigned char>(S[I + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Steps over the last two bytes of the sequence; the loop's own increment passes the
          // first.
          I += 2;
        } else {
          R += static_cast<char>(C);
        }
    }
  }
  return R;
}

/// A documentation text for a one-line comment: nothing may end the line early.
std::string Comment(std::string_view S) {
  std::string R;
  for (std::size_t I = 0; I < S.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(S[I]);
    // CR and LF are replaced one by one, so a CR LF pair leaves two blanks.
    if (C == '\r' || C == '\n') {
      R += ' ';
    } else if (IsLineSeparatorAt(S, I)) {
      R += ' ';
      I += 2;
    } else {
      R += static_cast<char>(C);
    }
  }
  return R;
}

/// A safe identifier: letters, digits, "_" and "$" (others become "_"), not starting
/// with a digit, not a reserved word (then "_" is appended).
std::string Ident(std::string_view S) {
  // Works on bytes, so a letter of two UTF-8 bytes becomes "__".
  std::string R;
  for (char Ch : S) {
    const unsigned char C = static_cast<unsigned char>(Ch);
    const bool Ok = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' || C == '$';
    R += Ok ? Ch : '_';
  }
  // An empty name becomes "_" and "3D" becomes "_3D", so R has at least one character from here
  // on.
  if (R.empty() || (R[0] >= '0' && R[0] <= '9')) R.insert(0, "_");
  // Tested last, on the finished spelling. No listed word ends in "_", so one appended "_" is
  // enough: "delete" becomes "delete_".
  if (std::find(cReserved.begin(), cReserved.end(), R) != cReserved.end()) R += "_";
  return R;
}

// The case is changed before Ident runs, so the reserved-word test sees the spelling that is
// written out.
std::string JsName(std::string_view S) { return Ident(QvCharCase(S, ccmCamel, " ")); }

// The result goes only into the type attribute of the documentation comments. The format that
// QvJSONType also hands back is not needed here.
std::string JsType(const TQvTypeInfo* T) {
  if (!T) return "Object";
  std::string Fmt;
  return QvCharCase(QvJSONType(T, Fmt, nullptr), ccmUpperCamel, " ");
}

std::string Doc(const TRttiObject* AMember, std::string_view AKey) { return Comment(detail::DocText(AMember, AKey)); }
std::string ArgDoc(const TRttiObject* AMember, std::string_view AArg) {
  return Comment(detail::DocArgText(AMember, AArg));
}

// Null stays null: a method without a result has no type information, and CollectEnums and JsType
// both accept that.
const TQvTypeInfo* Info(PTypeInfo T) { return T ? TQvTypes::GetTypeInfo(T) : nullptr; }

// Builds the script for one module. Run walks the published members; AddMethod and AddEvent append
// their lines to separate lists and pass the types they meet to CollectEnums, which fills the
// enumeration list. Only after that walk does Run join the lists, because the enumerations stand
// first in the output but are found last. The lists and the visited set only grow, so an instance
// serves a single Run.
class TGenerator {
public:
  explicit TGenerator(TQvAppServerCustomModule* AModule) : FModule(AModule) {}

  std::string Run();

private:
  void CollectEnums(const TQvTypeInfo* T);
  void CollectEnums(PTypeInfo T) { CollectEnums(Info(T)); }
  void CollectMethodTypes(TRttiType* AType);
  void AddEnum(const TQvTypeInfo* T);
  void AddMethod(const TQvPublishedMember& AMember);
  void AddEvent(const TQvPublishedEvent& AEvent);

  TQvAppServerCustomModule* FModule;
  std::string FName;  // the module name, escaped for strings
  // Qualified names of the types already walked; this is what ends the recursion when a type
  // refers to itself, directly or through others.
  std::set<std::string> FVisited;
  TLines FEnums;
  TLines FMethods;
  TLines FEvents;
};

void TGenerator::CollectMethodTypes(TRttiType* AType) {
  // Members without a method, that is properties, are skipped here; for classes CollectEnums goes
  // through the properties itself.
  for (const TQvPublishedMember& M : QvPublishedMembers(AType, invJSON).Members)
    if (M.Method) {
      CollectEnums(M.Method->ReturnTypeInfo());
      for (TRttiParameter* P : M.Method->GetParameters()) CollectEnums(P->ParamTypeInfo());
    }
}

void TGenerator::CollectEnums(const TQvTypeInfo* T) {
  // The name is recorded before the type's parts are walked. A record holding an array of itself
  // therefore stops at the second visit instead of recursing without end.
  if (!T || T->GetName().starts_with(":") || !FVisited.insert(T->GetQualifiedName()).second) return;
  TRttiType* RT = T->GetRttiType();
  switch (T->Kind()) {
    case qtkEnumeration: AddEnum(T); break;
    // Containers add nothing themselves; an array of sets of an enumeration reaches the
    // enumeration after two steps.
    case qtkSet: case qtkArray: case qtkDynArray: CollectEnums(T->GetElementType()); break;
    case qtkRecord:
      if (RT)
        for (TRttiField* F : RT->GetFields())
          if (F->Visibility() >= mvPublic) CollectEnums(F->FieldTypeInfo());
      break;
    case qtkClass:
      if (RT) {
        // Only published properties that can be both read and written count, a narrower choice
        // than the public fields taken from records.
        for (TRttiProperty* P : RT->GetProperties())
          if (P->Visibility() == mvPublished && P->IsReadable() && P->IsWritable()) CollectEnums(P->PropertyTypeInfo());
        CollectMethodTypes(RT);
      }
      break;
    case qtkInterface:
      if (RT) CollectMethodTypes(RT);
      break;
    case qtkMethod: case qtkProcedure:
      if (RT) {
        // A procedure type without a result has no return type, hence the test before Handle is
        // called.
        if (TRttiType* R = RT->ReturnType()) CollectEnums(R->Handle());
        for (TRttiParameter* P : RT->GetParameters()) CollectEnums(P->ParamTypeInfo());
      }
      break;
    default: break;
  }
}

void TGenerator::AddEnum(const TQvTypeInfo* T) {
  std::string Fmt;
  const std::string E = Ident(QvJSONType(T, Fmt, nullptr));
  const std::string Head = "  " + E + " = {";
  // The head line serves as the key: two types with different qualified names but the same JSON
  // name give one object, and the first one met supplies its values.
  if (std::find(FEnums.begin(), FEnums.end(), Head) != FEnums.end()) return;
  PTypeInfo PT = T->GetTypeInfo();
  FEnums.emplace_back("var");
  FEnums.push_back(Head);
  // With the range 0 to 2, V = 0 is written without a comma and 1 and 2 start with ", ". Without
  // type information the object stays empty.
  if (PT)
    for (Int64 V = PT->MinValue; V <= PT->MaxValue; ++V)
      FEnums.push_back(Format("    %s\"%s\" : %d", V == PT->MinValue ? "" : ", ", Str(GetEnumName(PT, V)),
                              static_cast<int>(V)));
  FEnums.emplace_back("  }");
  FEnums.push_back("Object.freeze(" + E + ");");
  FEnums.emplace_back("");
}

// Keeps both spellings of an input parameter: one named "class" is declared as class_ but sent
// under the key "class".
struct TParam {
  std::string Name;  // as the server reads it
  std::string Safe;  // the identifier in the function header
  const TQvTypeInfo* Type = nullptr;
};

void TGenerator::AddMethod(const TQvPublishedMember& AMember) {
  const std::string& M = AMember.Name();
  std::vector<TParam> Inputs;
  std::vector<std::string> Outputs;
  std::vector<const TQvTypeInfo*> OutputTypes;
  // A member without a method is a property; its type is then reported as the result and it has no
  // parameters.
  const TQvTypeInfo* Result =
      AMember.Method ? Info(AMember.Method->ReturnTypeInfo()) : Info(AMember.Property->PropertyTypeInfo());
  if (Result && Result->Kind() != qtkUnknown) {
    Outputs.emplace_back("Result");
    OutputTypes.push_back(Result);
  }
  // Seeded with the callback names that end every header, so a parameter named onError becomes
  // onError_ and does not hide the callback.
  std::set<std::string> Used = {"onSuccess", "onError"};
  if (AMember.Method)
    for (TRttiParameter* P : AMember.Method->GetParameters()) {
      // An out parameter appears only among the outputs, a var parameter among both outputs and
      // inputs, and any other only among the inputs.
      const bool Out = P->Flags().Contains(pfOut);
      if (Out || P->Flags().Contains(pfVar)) {
        Outputs.push_back(Comment(P->Name()));
        OutputTypes.push_back(Info(P->ParamTypeInfo()));
      }
      if (Out) continue;
      std::string Safe = Ident(P->Name());
      while (!Used.insert(Safe).second) Safe += "_";
      Inputs.push_back({P->Name(), Safe, Info(P->ParamTypeInfo())});
    }
  // Either condition adds the session header as one more argument. The generated code reads it
  // from _sessionManager, the variable Run declares around the methods, so the script's user must
  // assign sessionManager before calling such a method.
  const bool SessionHeader = AMember.Access == invAuthenticated || HasSessionHeaderAttribute(AMember.Member);

  std::string Header = "  this." + JsName(M) + " = function(";
  // Each name brings its own trailing comma, which works because onSuccess always follows.
  for (const TParam& P : Inputs) Header += P.Safe + ", ";
  FMethods.push_back(Header + "onSuccess, onError) { ");
  FMethods.emplace_back("    /// <signature>");
  FMethods.push_back("    ///   <summary>" + Doc(AMember.Member, "Summary") + "</summary>");
  for (const TParam& P : Inputs)
    FMethods.push_back("    ///   <param name=\"" + P.Safe + "\" type=\"" + JsType(P.Type) + "\">" +
                       ArgDoc(AMember.Member, P.Name) + "</param>");
  std::string Outs;
  for (std::size_t I = 0; I < Outputs.size(); ++I) Outs += (I ? ", " : "") + Outputs[I];
  FMethods.push_back("    ///   <param name=\"onSuccess(" + Outs + ")\" type=\"function\"></param>");
  FMethods.emplace_back("    ///   <param name=\"onError(String errorCode, String errorMessage)\" type=\"Function\"></param>");
  FMethods.emplace_back("    /// </signature>");
  FMethods.emplace_back("");
  FMethods.emplace_back("    return execMethod.call(this, {");
  FMethods.push_back("      \"moduleName\": \"" + FName + "\"");
  FMethods.push_back("      , \"methodName\": \"" + Str(M) + "\"");
  std::string Args;
  // For inputs A and B this gives ', "A": A, "B": B'; removing the first comma below leaves a
  // valid object body, and no inputs leave it blank.
  for (const TParam& P : Inputs) Args += ", \"" + Str(P.Name) + "\": " + P.Safe;
  if (SessionHeader) Args += ", \"sessionHeader\": _sessionManager.sessionHeader";
  if (!Args.empty()) Args.erase(0, 1);  // the leading comma; the blank after it stays
  FMethods.push_back("      , \"arguments\": { " + Args + " }");
  FMethods.emplace_back("      , \"onSuccess\": onSuccess");
  FMethods.emplace_back("      , \"onError\": onError");
  FMethods.emplace_back("    })");
  FMethods.emplace_back("  };");
  FMethods.emplace_back("");
  // A var parameter's type comes up in both loops; the second visit finds nothing new to add.
  for (const TParam& P : Inputs) CollectEnums(P.Type);
  for (const TQvTypeInfo* T : OutputTypes) CollectEnums(T);
}

void TGenerator::AddEvent(const TQvPublishedEvent& AEvent) {
  // Walks the parameters of the event's type directly, leaving out those marked out.
  if (TRttiType* PT = AEvent.Property->PropertyType())
    for (TRttiParameter* P : PT->GetParameters())
      if (!P->Flags().Contains(pfOut)) CollectEnums(P->ParamTypeInfo());
  // The same name is the subscribing function and the key looked up in this.events. Run writes
  // that key with JsName too, so both places must change together.
  const std::string J = JsName(AEvent.Name());
  FEvents.push_back("  this." + J + " = function(onEvent){");
  FEvents.emplace_back("    /// <signature>");
  FEvents.push_back("    ///   <summary>" + Doc(AEvent.Property, "Summary") + "</summary>");
  FEvents.emplace_back("    ///   <param name=\"onEvent(eventData)\" type=\"Function\"></param>");
  FEvents.emplace_back("    /// </signature>");
  FEvents.push_back("    this.addListener(this.events." + J + ", onEvent);");
  FEvents.emplace_back("  }");
  FEvents.emplace_back("");
}

std::string TGenerator::Run() {
  const std::string ModuleName = FModule->GetModuleName();
  FName = Str(ModuleName);
  TComponent* Instance = FModule->GetInstance();
  // Without an instance there is no type and no member list; the script then still gets its frame,
  // with no methods and an empty events object.
  TRttiType* Type = Instance ? TRttiContext::GetType(Instance->ClassType()) : nullptr;
  const TQvPublishedMemberList* List = Type ? &QvPublishedMembers(Type, invJSON) : nullptr;

  TLines EventLines;
  if (List) {
    for (const TQvPublishedMember& M : List->Members) AddMethod(M);
    for (const TQvPublishedEvent& E : List->Events) {
      // The key is the JavaScript spelling, while "name" carries the event's own spelling. The
      // first entry goes without a comma because the list is still empty.
      EventLines.push_back(Format("    %s\"%s\": {\"type\":\"server\", \"name\":\"%s\"}", EventLines.empty() ? "" : ", ",
                                  JsName(E.Name()), Str(E.Name())));
      AddEvent(E);
    }
  }

  // The function name must be an identifier while the strings keep the real name: module "a.b"
  // becomes function a_b but is still addressed as "a.b".
  const std::string N = Ident(ModuleName);
  TLines L = {"/*!", " * JavaScript Library v2.0.0", " */", ""};
  // an inserted block keeps its own line ends: an empty line follows it
  auto Block = [&L](const TLines& B) {
    L.insert(L.end(), B.begin(), B.end());
    L.emplace_back("");
  };
  // The enumerations stand outside the module function, as variables of the script itself.
  Block(FEnums);
  L.push_back("function " + N + "() {");
  L.insert(L.end(), {"  /// <signature>", "  ///   <summary>" + Doc(Type, "Summary") + "</summary>",
                     "  /// </signature>", "", "  EventTarget.call(this);", "", "  this.events = {"});
  L.insert(L.end(), EventLines.begin(), EventLines.end());
  L.insert(L.end(), {"  };", "  Object.freeze(this.events);", "", "  var _sessionManager;",
                     "  Object.defineProperty(this, \"sessionManager\", {", "    get: function() {",
                     "      return _sessionManager;", "    },", "    set: function(value) {",
                     "      _sessionManager = value;", "    }", "  });", "",
                     "  Object.defineProperty(this, \"active\", {", "    get: function () {",
                     "      return _sessionManager.moduleLoaded(\"" + FName + "\");", "    }", "  });", "",
                     "  Object.defineProperty(this, \"name\", {", "    get: function () {",
                     "      return \"" + FName + "\";", "    }", "  });", ""});
  Block(FMethods);
  Block(FEvents);
  L.emplace_back("}");
  std::string R;
  // Str and Comment have removed line breaks from the texts they handle, so such a text cannot
  // split its entry in two.
  for (const std::string& S : L) R += S + "\r\n";
  return R;
}

}  // namespace

std::string GenerateJS(TQvAppServerCustomModule* AModule) {
  if (!AModule) throw EArgumentNilException("AModule");
  // A new generator for each call, so nothing collected for one module shows up in the next.
  return TGenerator(AModule).Run();
}

}  // namespace qv
