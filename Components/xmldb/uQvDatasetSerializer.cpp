/*
 * Writes the rows of a dataset as an XML data packet, a dataset XML document or a JSON document,
 * and hands client datasets over as whole binary packets. A run goes from Serialize to the
 * format's DoSerialize, whose RunDocument body calls SerializeFields and then SerializeRows. The
 * first fills FFieldList with a value writer and the fixed row text per field, and the rows depend
 * on that list. Text gathers in FOut and leaves through HandOut, to the stream or to a held copy,
 * so that a failed run can be undone. JSON rows can bypass FOut through a row buffer filled from a
 * prepared plan.
 */
#include "Components/xmldb/uQvDatasetSerializer.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvDateUtils.h"
#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXMLUtils_Values.h"
#include "Components/xmldb/uQvDatasetSerializer_Impl.h"
#include "Components/xmldb/uQvXMLDBStartup_Impl.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <array>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace qv {

namespace {

// Size at which buffered text is handed on. It is compared after a whole row, so a buffer can
// exceed it by the length of one row.
constexpr std::size_t cFlushAt = 64 * 1024;

// Bytes that the XML text writer copies as they are: printable ASCII but the markup five.
constexpr auto cXMLPlain = [] {
  // Value initialization leaves control bytes, 0x7F and everything from 0x80 up at false, so the
  // escapers must deal with those themselves.
  std::array<bool, 256> T{};
  for (int C = 32; C < 127; ++C) T[static_cast<std::size_t>(C)] = true;
  for (unsigned char C : {'"', '&', '\'', '<', '>'}) T[C] = false;
  return T;
}();

// Bytes that a JSON string takes as they are (QvStrToJSON leaves them alone).
constexpr auto cJSONPlain = [] {
  // As in the XML table, bytes from 0x80 up stay false; PutJSONTextPlain looks at them separately
  // before it gives up on a text.
  std::array<bool, 256> T{};
  for (int C = 32; C < 127; ++C) T[static_cast<std::size_t>(C)] = true;
  for (unsigned char C : {'"', '\\', '/'}) T[C] = false;
  return T;
}();

// Appends a decimal character reference: code 233 becomes "&#233;". The largest 32-bit code has
// ten digits, so after "&#" there is still room for the semicolon and the result of to_chars needs
// no check.
void AppendRef(std::string& AOut, std::uint32_t ACode) {
  char B[16] = {'&', '#'};
  auto [P, E] = std::to_chars(B + 2, B + sizeof B - 1, ACode);
  (void)E;
  *P++ = ';';
  AOut.append(B, P);
}

// The code point at P (advancing P); U+FFFD for a malformed sequence (one byte consumed).
std::uint32_t DecodeUTF8(const unsigned char*& P, const unsigned char* E) {
  const char* Q = reinterpret_cast<const char*>(P);
  const Char C = qv::DecodeUTF8(Q, reinterpret_cast<const char*>(E));
  P = reinterpret_cast<const unsigned char*>(Q);
  return C;
}

using detail::AppendFloat;
using detail::AppendInt;

// The whole text must be one finite number. from_chars takes neither leading blanks nor a plus
// sign, so callers strip them first. It does accept "inf" and "nan", which isfinite then refuses.
// The order of the tests matters: D is set only when the parse succeeded.
bool IsNumberText(std::string_view S) {
  double D;
  auto [P, E] = std::from_chars(S.data(), S.data() + S.size(), D);
  return !S.empty() && E == std::errc() && P == S.data() + S.size() && std::isfinite(D);
}

// The value writers share one member pointer type with a void* parameter; WriteRowValue passes
// them the field's TFieldInfo, which is recovered here.
PFieldInfo Info(void* P) { return static_cast<PFieldInfo>(P); }

// Stored ISO text in the canonical form is turned into the xs forms by copying its
// digits, which gives the same text as reading and writing it again, without the round
// trip through TDateTime. Answers false for anything else (the caller takes the long way).
int Num2(const char* P) {
  // Reads exactly two bytes, which the caller must have checked to exist. A non-digit gives -1,
  // which falls outside the ranges the callers test, so they need no separate error check.
  if (P[0] < '0' || P[0] > '9' || P[1] < '0' || P[1] > '9') return -1;
  return (P[0] - '0') * 10 + (P[1] - '0');
}

// Looks at the first ten bytes and ignores what follows, so a caller must check the length or cut
// the text itself.
bool IsCanonicalDate(std::string_view S) {
  if (S.size() < 10 || S[4] != '-' || S[7] != '-') return false;
  for (int I : {0, 1, 2, 3})
    if (S[I] < '0' || S[I] > '9') return false;
  const int Y = (S[0] - '0') * 1000 + (S[1] - '0') * 100 + (S[2] - '0') * 10 + (S[3] - '0');
  const int M = Num2(S.data() + 5), D = Num2(S.data() + 8);
  static constexpr int cDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes cDays. The table gives February 29 days, which leaves
  // the leap year decision to the next test. A year 0000 is refused and takes the long way.
  if (Y < 1 || M < 1 || M > 12 || D < 1 || D > cDays[M - 1]) return false;
  // 2000-02-29 passes because 2000 divides by 400; 1900-02-29 is refused.
  if (M == 2 && D == 29 && !(Y % 4 == 0 && (Y % 100 != 0 || Y % 400 == 0))) return false;
  return true;
}

// "hh:nn:ss[.fff...]": the milliseconds digits (the first three, zero-padded) into AMs.
bool IsCanonicalTime(std::string_view S, char (&AMs)[3]) {
  // Unlike the date test this one covers the text to its end, so a trailing zone or blank makes it
  // fail.
  if (S.size() < 8 || S[2] != ':' || S[5] != ':') return false;
  const int H = Num2(S.data()), N = Num2(S.data() + 3), Sec = Num2(S.data() + 6);
  if (H < 0 || H > 23 || N < 0 || N > 59 || Sec < 0 || Sec > 59) return false;
  // The zeros are the padding for short fractions: "12:30:05.5" leaves 5, 0, 0, which is 500
  // milliseconds.
  AMs[0] = AMs[1] = AMs[2] = '0';
  if (S.size() > 8) {
    // A point without digits after it is not canonical.
    if (S[8] != '.' || S.size() == 9) return false;
    for (std::size_t I = 9; I < S.size(); ++I) {
      if (S[I] < '0' || S[I] > '9') return false;
      // Digits after the third are checked but dropped, not rounded: ".1239" gives 123.
      if (I < 12) AMs[I - 9] = S[I];
    }
  }
  return true;
}

// Leaves AOut untouched when it answers false, so the caller can go on to the long way without
// cutting anything back.
bool FastDate(std::string_view S, std::string& AOut) {
  if (!IsCanonicalDate(S)) return false;
  AOut.append(S.data(), 10);
  return true;
}

// Always writes three decimals: "08:15:00" becomes "08:15:00.000". Nothing is appended when the
// text is refused.
bool FastTime(std::string_view S, std::string& AOut) {
  char Ms[3];
  if (!IsCanonicalTime(S, Ms)) return false;
  AOut.append(S.data(), 8);
  AOut.push_back('.');
  AOut.append(Ms, 3);
  return true;
}

// The shape of a field's description, shared by the three documents.
struct TFieldShape {
  const char* Type;
  // A null pointer leaves the subtype out of the description.
  const char* SubType = nullptr;
  // -1 leaves the width out, as it does for Decimals below; 0 is a real value and is written.
  int Width = -1;
  int Decimals = -1;
  bool DecimalsFirst = false;
  bool Bounds = false;  // the template has the two bound pieces
};

// The single place that maps a field type to its described type, so the XML and JSON descriptions
// agree. A type added here also needs a value writer in SerializeFields, which refuses unknown
// types with the same message.
TFieldShape ShapeOf(TField* F) {
  switch (F->DataType()) {
    case ftSmallint:
    case ftWord: return {"i2", nullptr, -1, -1, false, true};
    case ftInteger:
    case ftAutoInc: return {"i4", nullptr, -1, -1, false, true};
    case ftLargeint: return {"i8", nullptr, -1, -1, false, true};
    case ftFloat: return {"r8", nullptr, -1, -1, false, true};
    // Four decimals are fixed for currency, and the width is the field's precision, or 0 when the
    // field is no TFloatField. The decimals are written before the width here, unlike for ftBCD.
    case ftCurrency: {
      auto* FF = dynamic_cast<TFloatField*>(F);
      return {"fixed", nullptr, FF ? FF->Precision() : 0, 4, true, true};
    }
    case ftBCD: {
      auto* B = dynamic_cast<TBCDField*>(F);
      return {"fixed", nullptr, B ? B->Precision() : 0, F->Size(), false, true};
    }
    case ftBoolean: return {"boolean"};
    case ftString: return {"string", nullptr, F->Size()};
    case ftFixedChar: return {"string", "FixedChar", F->Size()};
    // The width counts two bytes per character: a field of size 20 is described with 40.
    case ftWideString: return {"string.uni", nullptr, 2 * F->Size()};
    case ftGuid: return {"string", "Guid", 38};
    case ftDate: return {"date"};
    case ftTime: return {"time"};
    case ftDateTime: return {"dateTime"};
    case ftBlob:
    case ftGraphic: return {"bin.hex", "Binary"};
    case ftMemo:
    case ftFmtMemo: return {"bin.hex", "Text"};
    default: break;
  }
  throw Exception(Format("FieldType %d is not supported", static_cast<int>(F->DataType())));
}

// Currency is picked out first so that its bound is formatted by QvDBCurrencyText, as the row
// values are; the rest is written as a shortest float or as an integer.
std::string BoundText(const Variant& V) {
  std::string R;
  if (VarType(V) == varCurrency) return QvDBCurrencyText(V.AsCurrency());
  if (VarIsFloat(V)) AppendFloat(R, V.AsDouble(), false);
  else AppendInt(R, V.AsInt64());
  return R;
}

// The FIELD (upper) or field (lower) element of the two XML documents.
// The row's value as read once; text forms go through the field's own rules.
bool RowBool(const TFieldInfo& AInfo) {
  // Stored numbers are true when not zero. Other kinds, such as text, are left to AsBoolean, which
  // reads the field at the dataset's current row and not the value kept in Current.
  const TQvDBValue& V = AInfo.Current;
  if (V.Kind == TQvDBKind::Int) return V.I != 0;
  if (V.Kind == TQvDBKind::Float) return V.D != 0;
  return AInfo.Field->AsBoolean();
}

// ALower changes the case of the element name and of the subtype, width, decimals and bound
// attributes; attrname, fieldtype, required, origin and readonly are lower case in both documents.
std::string XMLFieldElement(const TFieldInfo& AInfo, bool ALower) {
  TFieldShape S = ShapeOf(AInfo.Field);
  auto N = [&](const char* Upper, const char* Lower) { return ALower ? Lower : Upper; };
  std::string R = ALower ? "<field attrname=\"" : "<FIELD attrname=\"";
  R += AInfo.Field->FieldName();
  R += "\" fieldtype=\"";
  R += S.Type;
  R += '"';
  if (S.SubType) R += Format(" %s=\"%s\"", N("SUBTYPE", "subtype"), S.SubType);
  // For a currency field of precision 15 this gives DECIMALS="4" WIDTH="15"; the other branch puts
  // the width first and skips a part that is -1.
  if (S.DecimalsFirst) {
    R += Format(" %s=\"%d\" %s=\"%d\"", N("DECIMALS", "decimals"), S.Decimals, N("WIDTH", "width"), S.Width);
  } else {
    if (S.Width >= 0) R += Format(" %s=\"%d\"", N("WIDTH", "width"), S.Width);
    if (S.Decimals >= 0) R += Format(" %s=\"%d\"", N("DECIMALS", "decimals"), S.Decimals);
  }
  // A null Variant means that the field has no bound, and its attribute is left out.
  if (S.Bounds) {
    if (!VarIsNull(AInfo.MinValue)) R += Format(" %s=\"%s\"", N("MINVALUE", "minvalue"), BoundText(AInfo.MinValue));
    if (!VarIsNull(AInfo.MaxValue)) R += Format(" %s=\"%s\"", N("MAXVALUE", "maxvalue"), BoundText(AInfo.MaxValue));
  }
  if (AInfo.Required) R += " required=\"true\"";
  if (!AInfo.Origin.empty()) R += " origin=\"" + QvStrToXML(AInfo.Origin, true, true) + "\"";
  if (AInfo.ReadOnly) R += " readonly=\"true\"";
  R += "/>";
  return R;
}

}  // namespace

// Passing false turns characters outside ASCII into numeric references, so the escaped text is
// pure ASCII whatever the field holds.
void QvDatasetEscapeXML(std::string& AOut, std::string_view AText) { detail::EscapeXML(AOut, AText, false); }

// Answers the position to cut back to, or -1 when the stream must get the document in one piece.
Int64 detail::RollbackStart(TStream* AStream) {
  // streams whose SetSize truncates; the base class's does nothing
  const bool Cuts = dynamic_cast<TMemoryStream*>(AStream) || dynamic_cast<THandleStream*>(AStream);
  if (!Cuts) return -1;
  try {
    const Int64 P = AStream->GetPosition();
    // The position must be the end of the stream, since cutting back would otherwise also remove
    // bytes that stood after it before the run.
    return P >= 0 && P == AStream->GetSize() ? P : -1;
  } catch (const Exception&) {
    // A stream that cannot tell its position or size, such as a handle that does not seek, is
    // treated as one that cannot be cut back.
    return -1;
  }
}

// Runs while another exception is being handled, so its own errors are swallowed to let the first
// one reach the caller.
void detail::RollBack(TStream* AStream, Int64 AStart) noexcept {
  try {
    AStream->SetSize(AStart);
    // Shortening a stream need not move its position, so it is set explicitly; later writes would
    // otherwise start beyond the new end.
    AStream->SetPosition(AStart);
  } catch (...) {
  }
}

// The longest Int64 text, -9223372036854775808, has 20 characters, so the buffer always suffices
// and the result of to_chars needs no check.
void detail::AppendInt(std::string& AOut, Int64 AValue) {
  char B[24];
  auto [P, E] = std::to_chars(B, B + sizeof B, AValue);
  (void)E;
  AOut.append(B, P);
}

// Writes the shortest text that reads back as the same value of type T. The type matters: a float
// 0.1 gives "0.1", but widened to double first it would give 0.10000000149011612. That is why
// AppendSingle exists beside AppendFloat.
template <class T>
static void AppendShortest(std::string& AOut, T AValue, bool ANonFiniteAsNull) {
  if (!std::isfinite(AValue)) {
    // NaN is tested before the sign, because a comparison with NaN is false and would end up as
    // "INF".
    AOut += ANonFiniteAsNull ? "null" : std::isnan(AValue) ? "NaN" : AValue < 0 ? "-INF" : "INF";
    return;
  }
  char B[32];
  auto [P, E] = std::to_chars(B, B + sizeof B, AValue);
  (void)E;
  AOut.append(B, P);
}

void detail::AppendFloat(std::string& AOut, double AValue, bool ANonFiniteAsNull) {
  AppendShortest(AOut, AValue, ANonFiniteAsNull);
}
void detail::AppendSingle(std::string& AOut, float AValue, bool ANonFiniteAsNull) {
  AppendShortest(AOut, AValue, ANonFiniteAsNull);
}

// Takes each byte as a character code of its own and does no UTF-8 decoding: byte 0xE9 becomes
// "&#233;", and the two bytes C3 A9 become two references. EscapeXML is the one that decodes
// sequences.
void detail::EscapeXMLBytes(std::string& AOut, std::string_view ABytes) {
  for (unsigned char C : ABytes) {
    if (cXMLPlain[C]) AOut.push_back(static_cast<char>(C));
    else if (C == '"') AOut += "&quot;";
    else if (C == '&') AOut += "&amp;";
    else if (C == '\'') AOut += "&apos;";
    else if (C == '<') AOut += "&lt;";
    else if (C == '>') AOut += "&gt;";
    else AppendRef(AOut, C);
  }
}

// Plain runs, the three short escapes of printable bytes and U+0080..U+00FF (kept as
// they are) are written here, at most two bytes per byte; nullptr for text that needs the
// shared JSON escaper (control bytes, characters above U+00FF, broken UTF-8). The JSON
// writer prepares room for the worst case in its whole buffer, which costs more than the
// copy for short values, so it only gets the rarer cases.
char* detail::PutJSONTextPlain(char* AOut, std::string_view AText) noexcept {
  // The caller provides two bytes of room per byte of text. No terminator is written, and after
  // nullptr the room may be partly filled, so the caller must drop or overwrite it.
  const auto* P = reinterpret_cast<const unsigned char*>(AText.data());
  const auto* E = P + AText.size();
  while (P < E) {
    const unsigned char C = *P;
    if (cJSONPlain[C]) {
      *AOut++ = static_cast<char>(C);
      ++P;
    } else if (C == '"' || C == '\\' || C == '/') {
      *AOut++ = '\\';
      *AOut++ = static_cast<char>(C);
      ++P;
    } else if ((C == 0xC2 || C == 0xC3) && E - P >= 2 && (P[1] & 0xC0) == 0x80) {
      *AOut++ = static_cast<char>(C);
      *AOut++ = static_cast<char>(P[1]);
      // The lead bytes C2 and C3 cover exactly U+0080 to U+00FF, so the pair is consumed together
      // once its second byte is known to exist and to be a continuation byte.
      P += 2;
    } else {
      return nullptr;
    }
  }
  return AOut;
}

void detail::AppendJSONText(std::string& AOut, std::string_view AText, std::string& AScratch) {
  const std::size_t Mark = AOut.size();
  // Grows to the worst case, writes in place and shrinks to what was used, which avoids a capacity
  // check per byte.
  AOut.resize(Mark + 2 * AText.size());
  if (char* E = PutJSONTextPlain(AOut.data() + Mark, AText)) {
    AOut.resize(static_cast<std::size_t>(E - AOut.data()));
    return;
  }
  // Removes the partly written attempt before the shared escaper starts again from the beginning
  // of the text. AScratch is cleared but keeps its capacity for the next value.
  AOut.resize(Mark);
  AScratch.clear();
  QvStrToJSONAppend(AScratch, AText);
  AOut.append(AScratch);
}

// Copies plain runs in one piece and escapes the bytes between them. AKeepNonASCII decides whether
// characters from 0x7F up stay as they are or become references: for U+00E9 either the two bytes
// C3 A9 or "&#233;".
void detail::EscapeXML(std::string& AOut, std::string_view AText, bool AKeepNonASCII) {
  const auto* P = reinterpret_cast<const unsigned char*>(AText.data());
  const auto* E = P + AText.size();
  while (P < E) {
    const unsigned char* Run = P;
    while (P < E && cXMLPlain[*P]) ++P;
    if (P != Run) AOut.append(reinterpret_cast<const char*>(Run), static_cast<std::size_t>(P - Run));
    if (P >= E) break;
    switch (*P) {
      case '"': AOut += "&quot;"; ++P; break;
      case '&': AOut += "&amp;"; ++P; break;
      case '\'': AOut += "&apos;"; ++P; break;
      case '<': AOut += "&lt;"; ++P; break;
      case '>': AOut += "&gt;"; ++P; break;
      default:
        // What gets here below 0x7F is a control byte, since printable bytes and the markup
        // characters were taken above; a tab becomes "&#9;".
        if (*P < 0x7F) {
          AppendRef(AOut, *P++);
        } else if (AKeepNonASCII) {
          const unsigned char* S = P;
          // Decoding serves here to find the end of the sequence; the original bytes are copied,
          // not a new encoding. 0x7F is a complete character of one byte.
          std::uint32_t Code = *P == 0x7F ? (++P, 0x7Fu) : DecodeUTF8(P, E);
          // A malformed byte also decodes to U+FFFD but consumes one byte, while a genuine U+FFFD
          // takes three. The length tells them apart, and just the malformed byte is replaced.
          if (Code == 0xFFFD && P == S + 1) AOut += "\xEF\xBF\xBD";
          else AOut.append(reinterpret_cast<const char*>(S), static_cast<std::size_t>(P - S));
        } else if (*P == 0x7F) {
          AppendRef(AOut, *P++);
        } else {
          // A malformed byte comes back as U+FFFD and is written as "&#65533;", so broken UTF-8
          // does not stop the run.
          AppendRef(AOut, DecodeUTF8(P, E));
        }
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// TQvDatasetSerializer
// ---------------------------------------------------------------------------
void TQvDatasetSerializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  // AInstance must have been a TObject* when it became a void*, because it is cast back to that
  // type. Nil, or an object that is no TDataSet, turns into a null pointer here and fails the
  // assertion of the other Create.
  Assert(ATypeInfo != nullptr && ATypeInfo->Kind == tkClass);
  Create(dynamic_cast<TDataSet*>(static_cast<TObject*>(AInstance)));
}

void TQvDatasetSerializer::Create(TDataSet* ADataset) {
  Assert(ADataset != nullptr);
  PTypeInfo T = ADataset->ClassType()->ClassInfo();
  TQvSerializer::Create(static_cast<TObject*>(ADataset), T ? T : TypeInfo<TDataSet>());
  FDataset = ADataset;
  // The dataset itself may set the limits; otherwise there is no practical row limit and no field
  // option is withheld. Both settings are overwritten here, so a caller that wants its own values
  // must set them after Create.
  if (auto* S = dynamic_cast<IQvSerializableDataset*>(static_cast<TObject*>(ADataset))) {
    FMaxRecords = S->GetMaxRecords();
    FNotAllowedFieldOptions = S->GetNotAllowedFieldOptions();
  } else {
    FMaxRecords = 2147483647;
    FNotAllowedFieldOptions = TQvAllowedDataSetFieldOptionsSet();
  }
}

// The one gate for output: while a document is held its text collects in FHeld, otherwise it goes
// to the stream. Code that wrote to FStream directly would get ahead of held text.
void TQvDatasetSerializer::HandOut(const char* AData, std::size_t ACount) {
  if (ACount == 0) return;
  if (FHolding) FHeld.append(AData, ACount);
  else FStream->WriteBuffer(AData, static_cast<Int64>(ACount));
}

void TQvDatasetSerializer::FlushOut() {
  HandOut(FOut.data(), FOut.size());
  FOut.clear();
}

// Answers true just for the outermost run. A nested run finds the hold already active, gets false
// and passes it to EndHold, which then leaves the hold to its owner. FStream must be set before
// the call.
bool TQvDatasetSerializer::BeginHold() {
  if (FHolding || FRollbackAt >= 0) return false;
  // a stream that can be cut back takes the document as it grows; any other gets it whole
  FRollbackAt = detail::RollbackStart(FStream);
  FHolding = FRollbackAt < 0;
  FHeld.clear();
  return true;
}

void TQvDatasetSerializer::EndHold(bool AOuter, bool AComplete) {
  if (!AOuter) return;
  // The state is reset before the stream is touched, so the serializer is ready for another run
  // whatever happens next.
  const Int64 At = FRollbackAt;
  FRollbackAt = -1;
  if (At >= 0) {
    if (!AComplete) detail::RollBack(FStream, At);
    return;
  }
  // FHolding has to be off before HandOut, or the text would be appended to FHeld again instead of
  // reaching the stream. FHeld is emptied by the swap, so an incomplete document simply vanishes
  // with the local string.
  FHolding = false;
  std::string Held;
  Held.swap(FHeld);
  if (AComplete) HandOut(Held.data(), Held.size());
}

void TQvDatasetSerializer::Serialize(TStream* AStream) {
  // A dataset that was closed is opened for the run and closed again on both ways out; one that
  // was open stays open.
  const bool WasActive = FDataset->Active();
  FRecordCount = 0;
  FFieldList = std::make_unique<std::vector<std::unique_ptr<TFieldInfo>>>();
  FOut.clear();
  FStream = AStream;
  // The document reaches the stream only when it is complete: a failure leaves nothing.
  const bool Outer = BeginHold();
  try {
    // Opening happens inside the try block, so a dataset that fails to open also releases the hold
    // and the field list.
    if (!WasActive) FDataset->Open();
    TQvSerializer::Serialize(AStream);
    // The rest of FOut goes out before EndHold, while a failed write can still be undone with the
    // rest of the document.
    FlushOut();
    EndHold(Outer, true);
  } catch (...) {
    // Text left from the failed document would otherwise be written by the next flush.
    FOut.clear();
    EndHold(Outer, false);
    FreeFieldList();
    if (!WasActive) FDataset->Close();
    throw;
  }
  FreeFieldList();
  if (!WasActive) FDataset->Close();
}

// Runs the body of a format's DoSerialize. When Serialize has already prepared the run, just the
// body and a flush are needed. Otherwise the document is being written without that frame, and the
// same steps are done here: open the dataset, make the field list, hold the output and undo
// everything on failure.
template <class F>
void TQvDatasetSerializer::RunDocument(F&& ABody) {
  if (InRun()) {
    ABody();
    FlushOut();
    return;
  }
  const bool WasActive = FDataset->Active();
  FRecordCount = 0;
  FFieldList = std::make_unique<std::vector<std::unique_ptr<TFieldInfo>>>();
  const bool Outer = BeginHold();
  try {
    if (!WasActive) FDataset->Open();
    ABody();
    FlushOut();
    EndHold(Outer, true);
  } catch (...) {
    FOut.clear();
    EndHold(Outer, false);
    FreeFieldList();
    if (!WasActive) FDataset->Close();
    throw;
  }
  FreeFieldList();
  if (!WasActive) FDataset->Close();
}

// Describes each field, chooses its value writer and builds its fixed row text before the
// description is written. It must run before SerializeRows even when no description is wanted,
// because the rows walk the list made here. One field of an unsupported type fails the whole run.
void TQvDatasetSerializer::SerializeFields() {
  for (int I = 0; I < FDataset->FieldCount(); ++I) {
    TField* F = FDataset->Fields(I);
    FFieldList->push_back(std::make_unique<TFieldInfo>());
    TFieldInfo& FI = *FFieldList->back();
    FI.Field = F;
    FI.FieldName = F->FieldName();
    // A flag is dropped when its option is in FNotAllowedFieldOptions; the read-only flag below
    // follows the same rule.
    FI.Required = F->Required() && !FNotAllowedFieldOptions.Contains(aoRequired);
    FI.Origin = F->Origin();
    FI.ReadOnly = F->ReadOnly() && !FNotAllowedFieldOptions.Contains(aoReadOnly);
    // 0 stands for "no bound"; a negative bound is kept
    if (auto* IF = dynamic_cast<TIntegerField*>(F)) {
      // With a minimum of 0 and a maximum of 100 just the maximum is described, since MinValue
      // then keeps its initial value.
      if (IF->MinValue() != 0) FI.MinValue = Variant(IF->MinValue());
      if (IF->MaxValue() != 0) FI.MaxValue = Variant(IF->MaxValue());
    } else if (auto* FF = dynamic_cast<TFloatField*>(F)) {
      if (FF->MinValue() != 0.0) FI.MinValue = Variant(FF->MinValue());
      if (FF->MaxValue() != 0.0) FI.MaxValue = Variant(FF->MaxValue());
    } else if (auto* BF = dynamic_cast<TBCDField*>(F)) {
      if (BF->MinValue() != Currency(0)) FI.MinValue = Variant(BF->MinValue());
      if (BF->MaxValue() != Currency(0)) FI.MaxValue = Variant(BF->MaxValue());
    }
    switch (F->DataType()) {
      case ftString:
      case ftMemo:
      case ftFmtMemo:
      case ftFixedChar: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteStringValue; break;
      case ftSmallint:
      case ftInteger:
      case ftWord: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteIntValue; break;
      case ftAutoInc:
        FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteIntValue;
        if (!FNotAllowedFieldOptions.Contains(aoAutoInc)) FI.SubType = "Autoinc";
        break;
      case ftBoolean: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteBooleanValue; break;
      case ftFloat: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteFloatValue; break;
      case ftCurrency: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteCurrencyValue; break;
      case ftBCD: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteDecimalValue; break;
      case ftDate: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteDateValue; break;
      case ftTime: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteTimeValue; break;
      case ftDateTime: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteDateTimeValue; break;
      case ftBlob:
      case ftGraphic: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteImageValue; break;
      case ftWideString: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteWideStringValue; break;
      case ftLargeint: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteBigIntValue; break;
      case ftGuid: FI.WriteFieldValueProc = &TQvDatasetSerializer::WriteGuidValue; break;
      default: throw Exception(qv::Format("FieldType %d is not supported", static_cast<int>(F->DataType())));
    }
    // Done once per field, so that a row merely appends ready text around each value.
    PrepareRowPieces(FI);
    SerializeFieldMetadata(&FI);
  }
}

void TQvDatasetSerializer::SerializeRows() {
  FRecordCount = 0;
  // The cursor is moved to the first row and left where the loop stops; the caller's position is
  // not restored. A FMaxRecords of 0 gives no rows.
  FDataset->First();
  while (!FDataset->Eof() && FRecordCount < FMaxRecords) {
    ++FRecordCount;
    // The row number starts at 1; the JSON writer relies on that to leave out the separator before
    // the first row.
    SerializeRow(FRecordCount);
    if (FOut.size() >= cFlushAt) FlushOut();
    FDataset->Next();
  }
}

// Writes opening text, value and closing text as a unit. A value writer that raises
// EQvFieldValueNull makes the column count as null: the output is cut back to Mark, so no
// half-written attribute or element remains, and false tells the caller that nothing was added.
// Other exceptions pass through and end the run.
bool TQvDatasetSerializer::WriteRowValue(TFieldInfo& AInfo) {
  const std::size_t Mark = FOut.size();
  FOut += AInfo.RowOpen;
  try {
    (this->*AInfo.WriteFieldValueProc)(&AInfo);
  } catch (const EQvFieldValueNull&) {
    FOut.resize(Mark);
    return false;
  }
  FOut += AInfo.RowClose;
  return true;
}

void TQvDatasetSerializer::_WriteStringValue(std::string_view AText) {
  // In the XML formats an empty text is left out like a null. The JSON writer overrides this
  // method and writes an empty string instead.
  if (AText.empty()) throw EQvFieldValueNull("empty");
  QvDatasetEscapeXML(FOut, AText);
}

void TQvDatasetSerializer::_WriteStringValueA(std::string_view ABytes) {
  if (ABytes.empty()) throw EQvFieldValueNull("empty");
  detail::EscapeXMLBytes(FOut, ABytes);
}

void TQvDatasetSerializer::WriteIntValue(void* P) {
  TField* F = Info(P)->Field;
  const TQvDBValue& V = Info(P)->Current;
  // A stored integer outside the range of the field's type is not written directly but left to
  // AsInteger, which applies the field's own rules.
  if (V.Kind == TQvDBKind::Int && QvDBIntFits(F->DataType(), V.I)) AppendInt(FOut, V.I);
  else AppendInt(FOut, F->AsInteger());
}

void TQvDatasetSerializer::WriteBigIntValue(void* P) {
  TField* F = Info(P)->Field;
  const TQvDBValue& V = Info(P)->Current;
  // The stored integer already has the full 64-bit width, so no range test is needed here.
  AppendInt(FOut, V.Kind == TQvDBKind::Int ? V.I : F->AsLargeInt());
}

void TQvDatasetSerializer::WriteFloatValue(void* P) {
  TField* F = Info(P)->Field;
  const TQvDBValue& V = Info(P)->Current;
  // FNonFiniteAsNull is switched on by the JSON writer; the XML documents get NaN, INF or -INF.
  AppendFloat(FOut, V.Kind == TQvDBKind::Float ? V.D : F->AsFloat(), FNonFiniteAsNull);
}

void TQvDatasetSerializer::WriteCurrencyValue(void* P) {
  const TQvDBValue& V = Info(P)->Current;
  // Stored floats and integers pass through the currency type, so both come out in the same text
  // form as a value converted by the field.
  if (V.Kind == TQvDBKind::Float) FOut += QvDBCurrencyText(QvDBToCurrency(V.D));
  else if (V.Kind == TQvDBKind::Int) FOut += QvDBCurrencyText(QvDBToCurrency(static_cast<double>(V.I)));
  else FOut += QvDBCurrencyText(Info(P)->Field->AsCurrency());
}

void TQvDatasetSerializer::WriteDecimalValue(void* P) {
  TField* F = Info(P)->Field;
  const TQvDBValue& V = Info(P)->Current;
  if (V.Kind == TQvDBKind::Int) return AppendInt(FOut, V.I);
  if (V.Kind == TQvDBKind::Float) return AppendFloat(FOut, V.D, FNonFiniteAsNull);
  // a decimal stored as text is written as it is, once it reads as a number
  std::string T = F->AsString();
  // S is a view into T, so trimming copies nothing, but T has to live until S has been appended.
  std::string_view S = T;
  while (!S.empty() && S.front() == ' ') S.remove_prefix(1);
  while (!S.empty() && S.back() == ' ') S.remove_suffix(1);
  // One leading plus sign is removed because IsNumberText would refuse it: " +12.50 " is written
  // as "12.50".
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  // The number is parsed just as a check; the digits are copied from the text, so a decimal longer
  // than a double can hold keeps all of them. Empty text raises here and does not count as null.
  if (!IsNumberText(S)) throw EConvertError(qv::Format("'%s' is not a valid BCD value", T));
  FOut += S;
}

void TQvDatasetSerializer::WriteStringValue(void* P) {
  TField* F = Info(P)->Field;
  const TQvDBValue& V = Info(P)->Current;
  // Text already in the stored value is escaped from where it lies; other kinds, such as a number
  // in a text column, are first converted by AsString.
  if (V.Kind == TQvDBKind::Text || V.Kind == TQvDBKind::Blob) return _WriteStringValue(V.S);
  _WriteStringValue(F->AsString());
}

void TQvDatasetSerializer::WriteWideStringValue(void* P) { WriteStringValue(P); }

void TQvDatasetSerializer::WriteDateValue(void* P) {
  TField* F = Info(P)->Field;
  const TQvDBValue& V = Info(P)->Current;
  // The length must be tested here, since FastDate ignores anything after the tenth byte. A date
  // stored with a time goes through AsDateTime.
  if (V.Kind == TQvDBKind::Text && V.S.size() == 10 && FastDate(V.S, FOut)) return;
  FOut += QvDateToXML(F->AsDateTime(), tzfNone);
}

void TQvDatasetSerializer::WriteTimeValue(void* P) {
  TField* F = Info(P)->Field;
  const TQvDBValue& V = Info(P)->Current;
  // No length test is needed, because the time check covers the whole text.
  if (V.Kind == TQvDBKind::Text && FastTime(V.S, FOut)) return;
  FOut += QvTimeToXML(F->AsDateTime(), tzfNone);
}

void TQvDatasetSerializer::WriteDateTimeValue(void* P) {
  TField* F = Info(P)->Field;
  const TQvDBValue& V = Info(P)->Current;
  // 19 is the shortest full form: ten for the date, one separator and eight for the time.
  // "2024-05-01 08:15:30.25" becomes "2024-05-01T08:15:30.250".
  if (V.Kind == TQvDBKind::Text && V.S.size() >= 19 && (V.S[10] == ' ' || V.S[10] == 'T')) {
    const std::size_t Mark = FOut.size();
    if (FastDate(V.S.substr(0, 10), FOut)) {
      FOut.push_back('T');
      if (FastTime(V.S.substr(11), FOut)) return;
    }
    // The date and the T may already be in the output when the time is refused, for example for a
    // trailing zone letter; they are removed before the long way writes the value in full.
    FOut.resize(Mark);
  }
  FOut += QvDateTimeToXML(F->AsDateTime(), tzfNone);
}
void TQvDatasetSerializer::WriteBooleanValue(void* P) { FOut += RowBool(*Info(P)) ? "TRUE" : "FALSE"; }
void TQvDatasetSerializer::WriteGuidValue(void* P) { FOut += Info(P)->Field->AsGuid().ToString(); }

void TQvDatasetSerializer::WriteImageValue(void* P) {
  TField* F = Info(P)->Field;
  const TQvDBValue& V = Info(P)->Current;
  // Owns the converted bytes, because B is merely a view and must stay valid until the encoding
  // below.
  std::string Bytes;
  std::string_view B = V.S;
  if (V.Kind != TQvDBKind::Text && V.Kind != TQvDBKind::Blob) {
    Bytes = F->AsString();
    B = Bytes;
  }
  // Goes through the virtual method, so each format decides about quotes and about an empty value.
  _WriteStringValue(QvBase64Encode(B));
}

// ---------------------------------------------------------------------------
// TQvDatasetSerializerEx
// ---------------------------------------------------------------------------
void TQvDatasetSerializerEx::Create(TDataSet* ADataset) {
  TQvDatasetSerializer::Create(ADataset);
  // Create switches the field descriptions on, so a caller that does not want them must turn them
  // off afterwards.
  FSerializeFieldInfo = true;
}

// ---------------------------------------------------------------------------
// The data packet
// ---------------------------------------------------------------------------
void TQvMIDASDatasetSerializer::DoSerialize(TQvSerializer*, std::string_view, std::string_view) {
  RunDocument([this] {
    Out("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    // The fields come first in the document and also build the list that SerializeRows reads, so
    // the two calls cannot change places.
    SerializeFields();
    Out("</FIELDS><PARAMS/></METADATA><ROWDATA>");
    SerializeRows();
    Out("</ROWDATA></DATAPACKET>");
  });
}

void TQvMIDASDatasetSerializer::SerializeFieldMetadata(PFieldInfo AFieldInfo) {
  Out(XMLFieldElement(*AFieldInfo, false));
}

// Row values are attributes: field ID with value 5 gives ID="5" with a blank in front, which
// separates it from the attribute before it.
void TQvMIDASDatasetSerializer::PrepareRowPieces(TFieldInfo& AInfo) {
  AInfo.RowOpen = " " + AInfo.FieldName + "=\"";
  AInfo.RowClose = "\"";
}

void TQvMIDASDatasetSerializer::SerializeRow(Integer) {
  Out("<ROW ");
  // Each value is read once into Current, where the value writers look for it. A null column gets
  // no attribute at all, so a row of nulls is just an empty ROW element.
  for (auto& FI : *FFieldList)
    if ((FI->Current = FI->Field->Value()).Kind != TQvDBKind::Null) WriteRowValue(*FI);
  Out("/>");
}

// ---------------------------------------------------------------------------
// The dataset XML document
// ---------------------------------------------------------------------------
void TQvXMLDatasetSerializer::DoSerialize(TQvSerializer*, std::string_view, std::string_view) {
  RunDocument([this] {
    Out("<dataset xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"");
    Out(FDataset->ClassName());
    Out("\"><name  xsi:type=\"xsd:string\">");
    Out(FDataset->GetName());
    Out("</name>");
    if (FSerializeFieldInfo) Out("<fields>");
    // Called whether or not descriptions are wanted, because it also fills the field list;
    // SerializeFieldMetadata is what stays silent.
    SerializeFields();
    if (FSerializeFieldInfo) Out("</fields>");
    Out("<rowdata>");
    SerializeRows();
    Out("</rowdata></dataset>");
  });
}

void TQvXMLDatasetSerializer::SerializeFieldMetadata(PFieldInfo AFieldInfo) {
  if (!FSerializeFieldInfo) return;
  Out(XMLFieldElement(*AFieldInfo, true));
}

// Row values are child elements named after the field; a null, or an empty text, leaves no element
// behind.
void TQvXMLDatasetSerializer::PrepareRowPieces(TFieldInfo& AInfo) {
  AInfo.RowOpen = "<" + AInfo.FieldName + ">";
  AInfo.RowClose = "</" + AInfo.FieldName + ">";
}

void TQvXMLDatasetSerializer::SerializeRow(Integer) {
  Out("<row>");
  for (auto& FI : *FFieldList)
    if ((FI->Current = FI->Field->Value()).Kind != TQvDBKind::Null) WriteRowValue(*FI);
  Out("</row>");
}

// ---------------------------------------------------------------------------
// The dataset JSON document
// ---------------------------------------------------------------------------
void TQvJSONDatasetSerializer::Create(TDataSet* ADataset) {
  TQvDatasetSerializerEx::Create(ADataset);
  // JSON has no literal for NaN or the infinities, so such values are written as null.
  FNonFiniteAsNull = true;
}

void TQvJSONDatasetSerializer::DoSerialize(TQvSerializer*, std::string_view, std::string_view) {
  RunDocument([this] {
    // Reset for each document, since the same serializer can run again and would otherwise begin
    // its field list with a comma.
    FFirstField = true;
    if (FSerializeFieldInfo) {
      Out("{ \"className\": \"");
      Out(FInstanceTypeInfo ? FInstanceTypeInfo->SchemaName("") : std::string(FDataset->ClassName()));
      Out("\", \"fields\": [");
      SerializeFields();
      Out("], \"rows\": [");
      SerializeRows();
      Out("]}");
    } else {
      // Without descriptions the document is a bare array of rows, but the fields still have to be
      // prepared for them.
      SerializeFields();
      Out("[");
      SerializeRows();
      Out("]");
    }
  });
}

// At the root the document stands alone; as a member of another value the member frame
// is written around it.
void TQvJSONDatasetSerializer::SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int) {
  // Without a parent no frame is written; SerializeEndType makes the same test, so the braces stay
  // balanced.
  if (!FParent) return;
  Out("\"");
  Out(AMemberName);
  Out("\": { \"className\" : \"");
  if (AType) Out(AType->SchemaName(""));
  Out("\"");
  FlushOut();
}

void TQvJSONDatasetSerializer::SerializeEndType(std::string_view, const TQvTypeInfo*, int) {
  if (!FParent) return;
  Out("}");
  FlushOut();
}

void TQvJSONDatasetSerializer::SerializeName(std::string_view, TQvSerializerMemberType, TQvTypeKind, TQvTypeKind) {}

void TQvJSONDatasetSerializer::SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType,
                                              const TValue& AValue, int) {
  // A member without type information counts as an ordinary value and is written from its Variant.
  const TQvTypeKind K = AMemberType ? AMemberType->TypeKind() : TQvTypeKind(0);
  Out("\"");
  Out(AMemberName);
  // Enumerations and sets are written twice, as text and as number: a member Kind with text kB and
  // ordinal 1 gives "Kind": "kB", "KindEx": 1.
  if (K == qtkEnumeration || K == qtkSet) {
    Out("\": \"");
    Out(AValue.ToString());
    Out("\", \"");
    Out(AMemberName);
    Out("Ex\": ");
    Out(QvInt64ToXML(AValue.AsOrdinal()));
  } else {
    Out("\": ");
    Out(QvVarToJSON(AValue.AsVariant()));
  }
  FlushOut();
}

// The JSON counterpart of XMLFieldElement, built from the same shape and with the same rules for
// parts left out. Numbers and bounds stand without quotes.
std::string detail::JSONFieldObject(TField* AField, bool ARequired, bool AReadOnly, const Variant& AMin,
                                    const Variant& AMax, std::string_view AOrigin) {
  TFieldShape S = ShapeOf(AField);
  std::string R = "{ \"FieldName\": \"" + AField->FieldName() + "\", \"DisplayLabel\": \"" + AField->DisplayLabel() +
                  "\", \"Fieldtype\": \"" + S.Type + "\"";
  if (S.SubType) R += qv::Format(", \"SubType\": \"%s\"", S.SubType);
  if (S.DecimalsFirst) {
    R += qv::Format(", \"Decimals\": %d, \"Width\": %d", S.Decimals, S.Width);
  } else {
    if (S.Width >= 0) R += qv::Format(", \"Width\": %d", S.Width);
    if (S.Decimals >= 0) R += qv::Format(", \"Decimals\": %d", S.Decimals);
  }
  if (S.Bounds) {
    if (!VarIsNull(AMin)) R += ", \"MinValue\": " + BoundText(AMin);
    if (!VarIsNull(AMax)) R += ", \"MaxValue\": " + BoundText(AMax);
  }
  if (ARequired) R += ", \"Required\": true";
  if (!AOrigin.empty()) R += ", \"Origin\": \"" + QvStrToJSON(AOrigin) + "\"";
  if (AReadOnly) R += ", \"ReadOnly\": true";
  R += " }";
  return R;
}

void TQvJSONDatasetSerializer::SerializeFieldMetadata(PFieldInfo AFieldInfo) {
  if (!FSerializeFieldInfo) return;
  // FFirstField is what places the commas between descriptions; it changes just when a description
  // is really written.
  if (!FFirstField) Out(", ");
  FFirstField = false;
  const TFieldInfo& FI = *AFieldInfo;
  Out(detail::JSONFieldObject(FI.Field, FI.Required, FI.ReadOnly, FI.MinValue, FI.MaxValue, FI.Origin));
}

namespace {
// How the JSON row writer takes a value of the stored kind it expects; anything else
// goes through the field's value writer.
enum TJSONRowKind : std::uint8_t { jrkWriter, jrkText, jrkInt16, jrkWord, jrkInt32, jrkInt64, jrkFloat, jrkCurrency,
                                   jrkBoolean, jrkDate, jrkTime, jrkDateTime };

// Types without a direct form here, such as ftBCD, ftGuid and the binary ones, are given jrkWriter
// and keep using their value writer for each row.
TJSONRowKind JSONRowKind(TFieldType AType) {
  switch (AType) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftWideString: return jrkText;
    case ftSmallint: return jrkInt16;
    case ftWord: return jrkWord;
    case ftInteger:
    case ftAutoInc: return jrkInt32;
    case ftLargeint: return jrkInt64;
    case ftFloat: return jrkFloat;
    case ftCurrency: return jrkCurrency;
    case ftBoolean: return jrkBoolean;
    case ftDate: return jrkDate;
    case ftTime: return jrkTime;
    case ftDateTime: return jrkDateTime;
    default: return jrkWriter;
  }
}

// Rounds up to a multiple of 16: 9 gives 16, 16 stays 16 and 17 gives 32.
constexpr std::size_t Padded(std::size_t N) { return (N + 15) & ~std::size_t{15}; }

// Copies a piece whose source is padded to whole 16-byte blocks; the room must have 16
// bytes to spare.
char* PutPiece(char* AOut, const char* APiece, std::size_t ALen) {
  // Copies whole blocks, so up to 15 bytes beyond ALen are overwritten. The returned pointer
  // ignores them, and the value written next replaces them.
  for (std::size_t K = 0; K < ALen; K += 16) std::memcpy(AOut + K, APiece + K, 16);
  return AOut + ALen;
}
}  // namespace

// The closing piece stays empty, because JSON values that need quotes get them from the value
// writers.
void TQvJSONDatasetSerializer::PrepareRowPieces(TFieldInfo& AInfo) {
  AInfo.RowOpen = " \"" + AInfo.FieldName + "\": ";
  AInfo.RowClose.clear();
}

void TQvJSONDatasetSerializer::SerializeRows() {
  FPlan.clear();
  // a descendant may write values its own way: it keeps the value writers
  if (typeid(*this) == typeid(TQvJSONDatasetSerializer)) {
    for (auto& P : *FFieldList) {
      TRowColumn C;
      C.Info = P.get();
      C.Index = P->Field->Index();
      C.Kind = JSONRowKind(P->Field->DataType());
      std::string First = P->RowOpen;
      // For these kinds the opening quote is part of the piece; PutRowValue adds just the closing
      // one. The two places must agree on the list of kinds.
      if (C.Kind == jrkText || C.Kind == jrkDate || C.Kind == jrkTime || C.Kind == jrkDateTime) First += '"';
      const std::string Next = ", " + First;
      C.FirstLen = static_cast<std::uint32_t>(First.size());
      // Both forms of the piece share one string, each starting on a 16-byte boundary. For a text
      // field NAME the first form has 10 bytes, the form with the leading comma starts at 16 and
      // has 12, and the whole string takes 32.
      C.NextAt = static_cast<std::uint32_t>(Padded(First.size()));
      C.NextLen = static_cast<std::uint32_t>(Next.size());
      // The blanks fill the last block of each form, so that PutPiece can read full blocks without
      // leaving the string.
      C.Pieces.assign(C.NextAt + Padded(Next.size()), ' ');
      C.Pieces.replace(0, First.size(), First);
      C.Pieces.replace(C.NextAt, Next.size(), Next);
      FPlan.push_back(std::move(C));
    }
  }
  // Planned rows collect in the row buffer, which goes to the stream when full; what it
  // holds at the end (also after a failure) goes before what the output holds.
  auto End = [this] {
    FPlan.clear();
    // Rows still in the row buffer are older than anything in FOut, so they go in front of it. For
    // rows written by the value writers FRowLen is 0 and nothing is inserted.
    FOut.insert(0, FRowBuf.data(), FRowLen);
    FRowLen = 0;
  };
  FRowLen = 0;
  try {
    // Planned rows are handed out directly, so the text before them must leave FOut first or the
    // rows would overtake it. It also gives SerializeRow the empty FOut it needs, since that
    // method clears FOut after each value it writes through it.
    if (!FPlan.empty()) FlushOut();
    TQvDatasetSerializerEx::SerializeRows();
  } catch (...) {
    End();
    throw;
  }
  End();
}

// Writes the piece and the value from its stored form into the row buffer; false (and
// nothing written) when the stored form is not one the plan takes.
bool TQvJSONDatasetSerializer::PutRowValue(const TRowColumn& C, const TQvDBValue& V, bool AFirst) {
  const char* Piece = C.Pieces.data() + (AFirst ? 0 : C.NextAt);
  const std::size_t PieceLen = AFirst ? C.FirstLen : C.NextLen;
  // room for the piece (with the copy's spare bytes) and N bytes of value
  auto Room = [&](std::size_t N) __attribute__((always_inline)) {
    // The 16 spare bytes cover what PutPiece may copy past the end of the piece. Growing to at
    // least twice the old size keeps the number of reallocations low.
    const std::size_t Need = FRowLen + PieceLen + 16 + N;
    if (FRowBuf.size() < Need) [[unlikely]]
      FRowBuf.resize(std::max(Need, 2 * FRowBuf.size()));
    return PutPiece(FRowBuf.data() + FRowLen, Piece, PieceLen);
  };
  // Nothing counts as written until FRowLen moves here. That is why a case may return false, or
  // start again with Room, after bytes have already been put into the buffer.
  auto Done = [&](char* AEnd) { FRowLen = static_cast<std::size_t>(AEnd - FRowBuf.data()); };
  switch (C.Kind) {
    case jrkText: {
      if (V.Kind != TQvDBKind::Text && V.Kind != TQvDBKind::Blob) return false;
      // Two bytes per byte of text is the most the plain writer produces; the extra one is for the
      // closing quote.
      char* E = detail::PutJSONTextPlain(Room(2 * V.S.size() + 1), V.S);
      if (!E) {
        FScratch.clear();
        QvStrToJSONAppend(FScratch, V.S);
        // Room is called again with the size of the escaped text. FRowLen has not moved, so the
        // piece and value of the first attempt are overwritten, and the earlier pointer must not
        // be used because the buffer may have moved.
        char* W = Room(FScratch.size() + 1);
        std::memcpy(W, FScratch.data(), FScratch.size());
        E = W + FScratch.size();
      }
      *E++ = '"';
      Done(E);
      return true;
    }
    case jrkInt16:
    case jrkWord:
    case jrkInt32:
    case jrkInt64: {
      // a value out of the type's range goes to the value writer, which raises
      if (V.Kind != TQvDBKind::Int) return false;
      if (C.Kind == jrkInt32 ? (V.I < INT32_MIN || V.I > INT32_MAX)
          : C.Kind == jrkInt16 ? (V.I < INT16_MIN || V.I > INT16_MAX)
          : C.Kind == jrkWord  ? (V.I < 0 || V.I > UINT16_MAX)
                               : false)
        return false;
      char* W = Room(24);
      Done(std::to_chars(W, W + 24, V.I).ptr);
      return true;
    }
    case jrkFloat: {
      // A non-finite value is left to the value writer, which puts null for it.
      if (V.Kind != TQvDBKind::Float || !std::isfinite(V.D)) return false;
      char* W = Room(32);
      Done(std::to_chars(W, W + 32, V.D).ptr);
      return true;
    }
    case jrkCurrency: {
      if (V.Kind != TQvDBKind::Float && V.Kind != TQvDBKind::Int) return false;
      const double D = V.Kind == TQvDBKind::Float ? V.D : static_cast<double>(V.I);
      if (!QvDBCurrencyFits(D)) return false;  // the value writer raises
      Done(QvDBPutCurrencyText(Room(25), Currency(D)));
      return true;
    }
    case jrkBoolean: {
      // A boolean stored as text is left to the value writer and so to the field's own reading of
      // it.
      if (V.Kind != TQvDBKind::Int && V.Kind != TQvDBKind::Float) return false;
      const bool B = V.Kind == TQvDBKind::Int ? V.I != 0 : V.D != 0;
      char* W = Room(5);
      std::memcpy(W, B ? "true" : "false", B ? 4 : 5);
      Done(W + (B ? 4 : 5));
      return true;
    }
    case jrkDate: {
      // Needs exactly ten bytes, because the date test does not look further.
      if (V.Kind != TQvDBKind::Text || V.S.size() != 10 || !IsCanonicalDate(V.S)) return false;
      char* W = Room(11);
      std::memcpy(W, V.S.data(), 10);
      W[10] = '"';
      Done(W + 11);
      return true;
    }
    case jrkTime:
    case jrkDateTime: {
      char Ms[3];
      if (V.Kind != TQvDBKind::Text) return false;
      const bool Date = C.Kind == jrkDateTime;
      // The length test also guards the access to the separator and the cut at position 11 below.
      if (Date && !(V.S.size() >= 19 && (V.S[10] == ' ' || V.S[10] == 'T') && IsCanonicalDate(V.S.substr(0, 10))))
        return false;
      const std::string_view T = Date ? V.S.substr(11) : V.S;
      if (!IsCanonicalTime(T, Ms)) return false;
      // Enough for the longest form: 11 bytes of date with T, 12 of time with milliseconds and the
      // closing quote.
      char* W = Room(24);
      if (Date) {
        std::memcpy(W, V.S.data(), 10);
        W[10] = 'T';
        W += 11;
      }
      std::memcpy(W, T.data(), 8);
      W[8] = '.';
      std::memcpy(W + 9, Ms, 3);
      W[12] = '"';
      Done(W + 13);
      return true;
    }
    default: return false;
  }
}

void TQvJSONDatasetSerializer::SerializeRow(Integer ARowNo) {
  // Without a plan, or with one that does not match the field list, the row is written through the
  // value writers into FOut.
  if (FPlan.empty() || FPlan.size() != FFieldList->size()) return SerializeRowByWriters(ARowNo);
  // the storage's row in place, when it has one, instead of a copy per field
  const TQvDBValue* Row = FDataset->CurrentRowValues();
  // Makes room for the comma, blank and brace written below through a raw pointer.
  if (FRowBuf.size() < FRowLen + 4) FRowBuf.resize(FRowLen + 4096);
  char* W = FRowBuf.data() + FRowLen;
  if (ARowNo != 1) {
    *W++ = ',';
    *W++ = ' ';
  }
  *W++ = '{';
  FRowLen = static_cast<std::size_t>(W - FRowBuf.data());
  bool First = true;
  for (const TRowColumn& C : FPlan) {
    const TQvDBValue* V;
    if (Row) {
      // The storage's row is addressed by the field's own index, not by its place in the plan.
      V = &Row[C.Index];
    } else {
      C.Info->Current = C.Info->Field->Value();
      V = &C.Info->Current;
    }
    // First is left alone, so the next column that is written still takes the piece without a
    // comma.
    if (V->Kind == TQvDBKind::Null) continue;
    if (C.Kind != jrkWriter && PutRowValue(C, *V, First)) {
      First = false;
      continue;
    }
    // the value writer appends to the output, which is empty while rows are planned
    TFieldInfo& FI = *C.Info;
    // The value writers read Current, so a value taken from the storage's row must be copied there
    // before the call.
    if (V != &FI.Current) FI.Current = *V;
    if (!First) Out(", ");
    if (WriteRowValue(FI)) {
      First = false;
      AppendRowText(FOut);
    }
    FOut.clear();  // a value taken as null takes its separator along
  }
  AppendRowText("}");
  if (FRowLen >= cFlushAt) {
    // Handed out at a row boundary and past FOut, which is empty at this point, so the order of
    // the output is kept.
    HandOut(FRowBuf.data(), FRowLen);
    FRowLen = 0;
  }
}

void TQvJSONDatasetSerializer::AppendRowText(std::string_view AText) {
  if (FRowBuf.size() < FRowLen + AText.size()) FRowBuf.resize(std::max(FRowLen + AText.size(), 2 * FRowBuf.size()));
  std::memcpy(FRowBuf.data() + FRowLen, AText.data(), AText.size());
  FRowLen += AText.size();
}

void TQvJSONDatasetSerializer::SerializeRowByWriters(Integer ARowNo) {
  if (ARowNo != 1) Out(", ");
  Out("{");
  bool First = true;
  // The separator depends on what has been written, not on the column's position: in the second
  // row, with A null and B holding 3, the text is a comma, then { "B": 3}.
  for (auto& FI : *FFieldList) {
    if ((FI->Current = FI->Field->Value()).Kind == TQvDBKind::Null) continue;
    const std::size_t Mark = FOut.size();
    if (!First) Out(", ");
    if (WriteRowValue(*FI)) First = false;
    else FOut.resize(Mark);  // the separator goes with the value
  }
  Out("}");
}

// Does not raise for empty text, unlike the base method, so an empty string stays distinct from a
// null, which is left out of the row.
void TQvJSONDatasetSerializer::_WriteStringValue(std::string_view AText) {
  FOut.push_back('"');
  detail::AppendJSONText(FOut, AText, FScratch);
  FOut.push_back('"');
}

void TQvJSONDatasetSerializer::_WriteStringValueA(std::string_view ABytes) { _WriteStringValue(ABytes); }

void TQvJSONDatasetSerializer::WriteDateValue(void* P) {
  // The base writer appends the bare date text, so the quotes are added around it; the time,
  // date-time and GUID writers do the same.
  Out('"');
  TQvDatasetSerializer::WriteDateValue(P);
  Out('"');
}
void TQvJSONDatasetSerializer::WriteTimeValue(void* P) {
  Out('"');
  TQvDatasetSerializer::WriteTimeValue(P);
  Out('"');
}
void TQvJSONDatasetSerializer::WriteDateTimeValue(void* P) {
  Out('"');
  TQvDatasetSerializer::WriteDateTimeValue(P);
  Out('"');
}
void TQvJSONDatasetSerializer::WriteBooleanValue(void* P) { Out(RowBool(*Info(P)) ? "true" : "false"); }
void TQvJSONDatasetSerializer::WriteGuidValue(void* P) {
  Out('"');
  TQvDatasetSerializer::WriteGuidValue(P);
  Out('"');
}
// No quotes are added here: the base method ends in the virtual _WriteStringValue, which already
// writes them in this class.
void TQvJSONDatasetSerializer::WriteImageValue(void* P) { TQvDatasetSerializer::WriteImageValue(P); }

// ---------------------------------------------------------------------------
// Converter and the client-dataset pair
// ---------------------------------------------------------------------------
TQvMIDASDatasetConverter::TQvMIDASDatasetConverter(TDataSet* ADataset, Integer AMaxRecords,
                                                   TQvAllowedDataSetFieldOptionsSet ANotAllowed) {
  Assert(ADataset != nullptr);
  PTypeInfo T = ADataset->ClassType()->ClassInfo();
  TQvSerializerPtr S = QvCreateSerializer(sfDataPacket, TValue::FromObject(ADataset, T ? T : TypeInfo<TDataSet>()));
  // The limits are set after the serializer is created, because Create resets them, and before
  // Serialize reads them. A serializer that is no TQvDatasetSerializer gets neither.
  if (auto* D = dynamic_cast<TQvDatasetSerializer*>(S.get())) {
    D->FMaxRecords = AMaxRecords;
    D->SetNotAllowedFieldOptions(ANotAllowed);
  }
  S->Serialize(this);
  // Rewinds, so that a reader starts at the beginning of the packet.
  SetPosition(0);
}

namespace {
// Gives null both for nil and for an object of another class; callers test the result. The pointer
// must have been a TObject* before it became a void*.
TCustomClientDataSet* ClientDataSetOf(void* AInstance) {
  return AInstance ? dynamic_cast<TCustomClientDataSet*>(static_cast<TObject*>(AInstance)) : nullptr;
}
// Being noreturn, it lets the overrides below that have a result type end without a return
// statement.
[[noreturn]] void NotUsed() { throw ENotSupportedException("The client dataset deserializer reads only whole packets"); }
}  // namespace

void TQvMIDASClientDatasetSerializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  TQvSerializer::Create(AInstance, ATypeInfo);
  Assert(ATypeInfo != nullptr && ATypeInfo->Kind == tkClass);
  Assert(AInstance != nullptr);
  Assert(ClientDataSetOf(AInstance) != nullptr);
}

void TQvMIDASClientDatasetSerializer::Serialize(TStream* AStream) {
  // The client dataset writes its own binary packet; field list, row limit and the output buffer
  // of the other writers play no part.
  ClientDataSetOf(FInstancePtr)->SaveToStream(AStream, dfBinary);
}

void TQvMIDASClientDatasetDeserializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  TQvDeserializer::Create(AInstance, ATypeInfo);
  Assert(ATypeInfo != nullptr && ATypeInfo->Kind == tkClass);
  if (AInstance) {
    Assert(ClientDataSetOf(AInstance) != nullptr);
  } else {
    // Without an instance the type alone is checked: its name must be known to GetClass and lead
    // to a client dataset class. Deserialize still needs an instance and raises without one.
    TClass C = GetClass(ATypeInfo->Name());
    Assert(C != nullptr && C->InheritsFrom(ClassOf<TCustomClientDataSet>()));
  }
}

void TQvMIDASClientDatasetDeserializer::Deserialize(TStream* AStream) {
  TCustomClientDataSet* D = ClientDataSetOf(FInstancePtr);
  if (!D) throw EDatabaseError("There is no client dataset to load the packet into");
  D->LoadFromStream(AStream);
}

// Deserialize hands the whole stream to LoadFromStream, so none of the value readers from here on
// has anything to do; a call to one raises.
std::string TQvMIDASClientDatasetDeserializer::ReadClassName(std::string_view) { NotUsed(); }
void TQvMIDASClientDatasetDeserializer::DoDeserialize() { NotUsed(); }
Int64 TQvMIDASClientDatasetDeserializer::ValueToInt(std::string_view) { NotUsed(); }
Int64 TQvMIDASClientDatasetDeserializer::ValueToInt64(std::string_view) { NotUsed(); }
Extended TQvMIDASClientDatasetDeserializer::ValueToFloat(std::string_view) { NotUsed(); }
std::string TQvMIDASClientDatasetDeserializer::ValueToStr(std::string_view) { NotUsed(); }
TDate TQvMIDASClientDatasetDeserializer::ValueToDate(std::string_view) { NotUsed(); }
TTime TQvMIDASClientDatasetDeserializer::ValueToTime(std::string_view) { NotUsed(); }
TDateTime TQvMIDASClientDatasetDeserializer::ValueToDateTime(std::string_view) { NotUsed(); }
bool TQvMIDASClientDatasetDeserializer::ValueToBool(std::string_view) { NotUsed(); }
Variant TQvMIDASClientDatasetDeserializer::ValueToVar(std::string_view, std::string_view) { NotUsed(); }
TValue TQvMIDASClientDatasetDeserializer::ValueToVal(std::string_view, std::string_view) { NotUsed(); }

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------
void detail::QvDatasetSerializerUnitInit() {
  // The three TDataSet formats are registered without a deserializer, so they can be written but
  // not read back; the client dataset's packet has both directions.
  QvRegisterSerializer(sfDataPacket, ClassOf<TDataSet>(), QvClassRef<TQvMIDASDatasetSerializer>(), nullptr);
  QvRegisterSerializer(sfXML, ClassOf<TDataSet>(), QvClassRef<TQvXMLDatasetSerializer>(), nullptr);
  QvRegisterSerializer(sfJSON, ClassOf<TDataSet>(), QvClassRef<TQvJSONDatasetSerializer>(), nullptr);
  QvRegisterSerializer(sfDataPacket, ClassOf<TCustomClientDataSet>(), QvClassRef<TQvMIDASClientDatasetSerializer>(),
                       QvClassRef<TQvMIDASClientDatasetDeserializer>());
}

}  // namespace qv
