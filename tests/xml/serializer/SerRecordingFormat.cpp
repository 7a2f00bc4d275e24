/*
 * Writes serializer calls as text lines and replays a line script as deserializer calls, so tests
 * can compare the exact sequence of operations. The writing half only formats what it is told. The
 * reading half parses the script in DoDeserialize on the reader that was started; child readers
 * attach themselves in SetParent to the stack of the topmost reader, which also keeps the log and
 * the class name pending for the line in hand. The innermost reader on that stack receives the
 * next line, and a closing line ends and releases it.
 */
#include "SerRecordingFormat.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/SysUtils.h"

#include <charconv>
#include <sstream>

namespace qv::test {

namespace {

std::string TypeText(const TQvTypeInfo* T) { return T ? T->QualifiedName() : std::string("nil"); }

std::string ValueText(const TValue& V) {
  if (V.IsEmpty() && V.Kind() != tkClass) return "(empty)";
  if (V.Kind() == tkClass) return V.AsObject() ? V.ToString() : "nil";
  return V.ToString();
}

}  // namespace

void TRecSerializer::SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) {
  Write(qv::Format("Start(%s,%s,%d)\n", std::string(AMemberName), TypeText(AType), AIndex));
}
void TRecSerializer::SerializeEndType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) {
  Write(qv::Format("End(%s,%s,%d)\n", std::string(AMemberName), TypeText(AType), AIndex));
}
void TRecSerializer::SerializeName(std::string_view AMemberName, TQvSerializerMemberType AMemberType,
                                   TQvTypeKind AParentKind, TQvTypeKind AKind) {
  Write(qv::Format("Name(%s,%d,%d,%d)\n", std::string(AMemberName), static_cast<int>(AMemberType),
                   static_cast<int>(AParentKind), static_cast<int>(AKind)));
}
void TRecSerializer::SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType, const TValue& AValue,
                                    int AIndex) {
  Write(qv::Format("Value(%s,%s,%s,%d)\n", std::string(AMemberName), TypeText(AMemberType), ValueText(AValue), AIndex));
}

TRecDeserializer::~TRecDeserializer() {
  // release the children innermost first, as their members would have ended
  while (!FStack.empty()) FStack.pop_back();
}

// Follows the parent chain to the root, so that children log and stack on one shared instance.
// Where the root is no recording reader, the caller serves as its own root.
TRecDeserializer* TRecDeserializer::Top() {
  TQvCustomSerializer* S = this;
  while (S->FParent) S = S->FParent;
  auto* R = dynamic_cast<TRecDeserializer*>(S);
  return R ? R : this;
}

void TRecDeserializer::SetParent(TQvCustomSerializer* AParent) {
  // The base call comes first because Top() depends on the parent link. With a null parent nothing
  // is logged or stacked.
  TQvDeserializer::SetParent(AParent);
  if (!AParent) return;
  Note("SetParent(" + FName + ")");
  Top()->FStack.push_back(IRef<TQvDeserializer>(this));
  SetAutoDestroy(true);
}

std::string TRecDeserializer::ReadClassName(std::string_view AText) {
  if (AText.empty() || AText[0] != '@') return std::string();
  // The length is E - 1 because the name starts after the '@': for "@AB" and a newline, E is 3 and
  // two characters are taken.
  std::size_t E = AText.find('\n');
  return std::string(AText.substr(1, E == std::string_view::npos ? std::string_view::npos : E - 1));
}

bool TRecDeserializer::ReadClassName(std::string& AClassName) {
  AClassName = Top()->FPendingClass;
  Note("ReadClassName(" + AClassName + ")");
  return !AClassName.empty();
}

TQvCanDeserialize TRecDeserializer::CanDeserialize(std::string& ANamespace, std::string& AName,
                                                   std::string& AQualifiedTypeName, bool ARaiseIfNotFound) {
  // The base call makes the child reader for a complex member, so the child's SetParent and
  // StartType lines stand in the log before this one; if it throws, no line is written.
  TQvCanDeserialize R = TQvDeserializer::CanDeserialize(ANamespace, AName, AQualifiedTypeName, ARaiseIfNotFound);
  Note(qv::Format("CanDeserialize(%s,%s)=%d", FName, AName, static_cast<int>(R)));
  return R;
}

void TRecDeserializer::DeserializeStartType() {
  Note("StartType(" + FName + ")");
  TQvDeserializer::DeserializeStartType();
}

void TRecDeserializer::DeserializeValue(std::string_view ANamespace, std::string_view AName, std::string_view AValue,
                                        std::string_view AQualifiedTypeName) {
  Note(qv::Format("Value(%s,%s,%s)", FName, std::string(AName), std::string(AValue)));
  TQvDeserializer::DeserializeValue(ANamespace, AName, AValue, AQualifiedTypeName);
}

void TRecDeserializer::DeserializeEndType() {
  Note("EndType(" + FName + ")");
  TQvDeserializer::DeserializeEndType();
}

void TRecDeserializer::DoDeserialize() {
  TRecDeserializer* T = Top();
  const std::size_t Base = T->FStack.size();
  auto Current = [&]() -> TQvDeserializer* { return T->FStack.size() > Base ? T->FStack.back().get() : this; };
  std::string Text(QvStreamToAnsiString(FStream, false));
  std::istringstream In(Text);
  std::string Line;
  std::vector<bool> Frames;  // whether each open "{" or "+" made a child
  std::string ElemName;
  int Skip = 0;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '@') continue;
    const char Op = Line[0];
    std::string Rest = Line.size() > 2 ? Line.substr(2) : std::string();
    // "= Street Main" gives Name "Street" and Arg "Main"; only the first space splits, so "=
    // Colors Red, Blue" keeps "Red, Blue" whole.
    std::string Name = Rest.substr(0, Rest.find(' '));
    std::string Arg = Rest.find(' ') == std::string::npos ? std::string() : Rest.substr(Rest.find(' ') + 1);
    // Inside a member that was not taken, openings and closings are only counted, so its own
    // closing line brings Skip from 1 back to 0 and reading resumes after it.
    if (Skip > 0) {
      if (Op == '{' || Op == '+') ++Skip;
      else if (Op == '}' || Op == '-') --Skip;
      continue;
    }
    std::string Ns, Qtn;
    switch (Op) {
      case '{': {
        const std::size_t Before = T->FStack.size();
        T->FPendingClass = Arg;
        TQvCanDeserialize R = Current()->CanDeserialize(Ns, Name, Qtn, true);
        T->FPendingClass.clear();
        // desYes without a new child, as for a component owned elsewhere, is skipped like a
        // refusal. No frame is pushed, since the skip also consumes the closing line.
        if (R != desYes || T->FStack.size() == Before) {
          Skip = 1;
          break;
        }
        Frames.push_back(true);
        break;
      }
      case '+': {
        const std::size_t Before = T->FStack.size();
        ElemName = Name;
        T->FPendingClass = Arg;
        Current()->InitializeArrayElement("", Name);
        T->FPendingClass.clear();
        // A simple element makes no child; recording this keeps its "-" from releasing the array's
        // reader, which is still on top.
        Frames.push_back(T->FStack.size() > Before);
        break;
      }
      case '=':
        if (Current()->CanDeserialize(Ns, Name, Qtn, true) == desYes) Current()->DeserializeValue("", Name, Arg, Qtn);
        break;
      case '.': Current()->DeserializeValue("", ElemName, Rest, ""); break;
      case '}':
      case '-': {
        const bool Made = Frames.back();
        Frames.pop_back();
        if (Made) {
          TQvDeserializer* C = Current();
          // C is a bare pointer kept alive by the stack, so its end call must come before the pop.
          C->DeserializeEndType();
          T->FStack.pop_back();
        }
        break;
      }
      default: throw Exception("bad script line: " + Line);
    }
  }
}

Int64 TRecDeserializer::ValueToInt(std::string_view AText) { return AText.empty() ? 0 : StrToInt64(AText); }
Int64 TRecDeserializer::ValueToInt64(std::string_view AText) { return AText.empty() ? 0 : StrToInt64(AText); }
Extended TRecDeserializer::ValueToFloat(std::string_view AText) {
  double D = 0;
  // On text that does not start with a number from_chars leaves D unchanged, so the result is 0
  // and nothing is thrown.
  std::from_chars(AText.data(), AText.data() + AText.size(), D);
  return D;
}
std::string TRecDeserializer::ValueToStr(std::string_view AText) { return std::string(AText); }
TDate TRecDeserializer::ValueToDate(std::string_view AText) { return TDate(ValueToFloat(AText)); }
TTime TRecDeserializer::ValueToTime(std::string_view AText) { return TTime(ValueToFloat(AText)); }
TDateTime TRecDeserializer::ValueToDateTime(std::string_view AText) { return TDateTime(ValueToFloat(AText)); }
bool TRecDeserializer::ValueToBool(std::string_view AText) { return AText == "true" || AText == "1"; }
Variant TRecDeserializer::ValueToVar(std::string_view AText, std::string_view) { return Variant(std::string(AText)); }
TValue TRecDeserializer::ValueToVal(std::string_view AText, std::string_view AQualifiedTypeName) {
  TValue S = TValue::From<std::string>(std::string(AText));
  TValue R;
  // Converts to the named type where it is known and the conversion works; otherwise the text
  // itself is the value.
  if (PTypeInfo T = FindTypeInfoByName(AQualifiedTypeName); T && S.ToType(T, R)) return R;
  return S;
}

void RegisterRecordingFormat() {
  static const bool Done = [] {
    QvRegisterSerializer(cRecFormat, static_cast<PTypeInfo>(nullptr), QvClassRef<TRecSerializer>(),
                         QvClassRef<TRecDeserializer>());
    return true;
  }();
  (void)Done;
}

}  // namespace qv::test
