/*
 * Converts database values between their stored kind and the type a caller asks for, and carries a
 * dataset through browsing, editing, posting and telling its listeners. A field holds no value
 * itself: reads ask the dataset by field index and convert the result, while writes convert first
 * and end in the dataset's edit buffer. Open must come before Edit or Insert, which fill that
 * buffer; Post hands it to InternalUpdate or InternalInsert, and Cancel drops it. Changes travel
 * as events from the dataset through its data sources to their links, which keep their own active
 * and editing flags. Conversion failures raise EConvertError, and wrong states raise
 * EDatabaseError.
 */
#include "Platform/db/DB.h"

#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// Booleans are left out on purpose of range checks: callers that store them as 0 or 1 test
// ftBoolean separately.
bool IsIntegerType(TFieldType T) noexcept {
  return T == ftSmallint || T == ftInteger || T == ftWord || T == ftAutoInc || T == ftLargeint;
}
bool IsDateType(TFieldType T) noexcept { return T == ftDate || T == ftTime || T == ftDateTime; }

// Being noreturn, it lets callers end a failing branch here without a return value.
[[noreturn]] void RaiseConvert(std::string_view AText, std::string_view AWhat) {
  throw EConvertError(Format("'%s' is not a valid %s", std::string(AText), std::string(AWhat)));
}

// Reads trimmed text as a whole number. "42" takes the direct path. "12.0" stops at the point, is
// read again as a double and gives 12, while "12.5" has a fraction and raises.
Int64 TextToInt64(std::string_view S) {
  while (!S.empty() && S.front() == ' ') S.remove_prefix(1);
  while (!S.empty() && S.back() == ' ') S.remove_suffix(1);
  std::string_view D = S;
  // std::from_chars takes a minus sign but no plus sign, so one leading plus is removed by hand.
  if (!D.empty() && D.front() == '+') D.remove_prefix(1);
  Int64 V = 0;
  auto [P, E] = std::from_chars(D.data(), D.data() + D.size(), V);
  // The pointer test rejects trailing characters, which from_chars alone would accept: "12abc"
  // parses as 12 but does not end at the end of the text.
  if (E != std::errc() || P != D.data() + D.size() || D.empty()) {
    // a stored real with no fraction (SQLite's numeric affinity) still reads as an integer
    double F = 0;
    auto [P2, E2] = std::from_chars(D.data(), D.data() + D.size(), F);
    // The bound lies just below 2^63 (about 9.223e18), so the cast cannot overflow. Infinity fails
    // the bound, and NaN fails the comparison with its own truncation.
    if (E2 == std::errc() && P2 == D.data() + D.size() && !D.empty() && F == std::trunc(F) &&
        std::fabs(F) < 9.2e18)
      return static_cast<Int64>(F);
    RaiseConvert(S, "integer value");
  }
  return V;
}

// The whole trimmed text must be a number; empty text raises and does not read as 0.
double TextToDouble(std::string_view S) {
  while (!S.empty() && S.front() == ' ') S.remove_prefix(1);
  while (!S.empty() && S.back() == ' ') S.remove_suffix(1);
  std::string_view D = S;
  if (!D.empty() && D.front() == '+') D.remove_prefix(1);
  double V = 0;
  auto [P, E] = std::from_chars(D.data(), D.data() + D.size(), V);
  if (E != std::errc() || P != D.data() + D.size() || D.empty()) RaiseConvert(S, "floating point value");
  return V;
}

// Null reads as 0. A real is rounded with halves away from zero, so 2.5 gives 3 and -2.5 gives -3,
// but the text "2.5" raises because TextToInt64 accepts no fraction.
Int64 ValueToInt64(const TQvDBValue& V) {
  switch (V.Kind) {
    case TQvDBKind::Null: return 0;
    case TQvDBKind::Int: return V.I;
    case TQvDBKind::Float:
      // Written as a negated "less than" so that NaN, for which every comparison is false, is
      // refused as well.
      if (!(std::fabs(V.D) < 9.2e18)) throw EConvertError("Floating point value out of integer range");
      return static_cast<Int64>(std::llround(V.D));
    case TQvDBKind::Text:
    case TQvDBKind::Blob: return TextToInt64(V.S);
  }
  return 0;
}

double ValueToDouble(const TQvDBValue& V) {
  switch (V.Kind) {
    case TQvDBKind::Null: return 0;
    case TQvDBKind::Int: return static_cast<double>(V.I);
    case TQvDBKind::Float: return V.D;
    case TQvDBKind::Text:
    case TQvDBKind::Blob: return TextToDouble(V.S);
  }
  return 0;
}

// Text must be "true", "1", "false", "0" or empty, the words in either case; other text such as
// "2" raises. Numbers are looser: a value other than zero is true.
bool ValueToBool(const TQvDBValue& V) {
  if (V.Kind == TQvDBKind::Text || V.Kind == TQvDBKind::Blob) {
    if (SameText(V.S, "true") || V.S == "1") return true;
    if (SameText(V.S, "false") || V.S == "0" || V.S.empty()) return false;
    RaiseConvert(V.S, "boolean value");
  }
  return V.Kind == TQvDBKind::Float ? V.D != 0 : V.I != 0;
}

// A number is taken as a day count with the time of day as its fraction; text goes through the
// date parser.
TDateTime ValueToDateTime(const TQvDBValue& V) {
  switch (V.Kind) {
    case TQvDBKind::Null: return TDateTime(0);
    case TQvDBKind::Int: return TDateTime(static_cast<double>(V.I));
    case TQvDBKind::Float: return TDateTime(V.D);
    case TQvDBKind::Text:
    case TQvDBKind::Blob: return QvDBParseDateTime(V.S);
  }
  return TDateTime(0);
}

// Reads exactly N decimal digits at P. P moves past them only on success; on short input or a
// non-digit the result is -1 and P stays where it was.
int Digits(std::string_view S, std::size_t& P, int N) {
  if (P + static_cast<std::size_t>(N) > S.size()) return -1;
  int V = 0;
  for (int I = 0; I < N; ++I) {
    char C = S[P + static_cast<std::size_t>(I)];
    if (C < '0' || C > '9') return -1;
    V = V * 10 + (C - '0');
  }
  P += static_cast<std::size_t>(N);
  return V;
}

// Parses HH:MM with optional seconds and fraction, and leaves P at the first character not used.
// The caller must check that this is the end of the text.
bool ParseTimePart(std::string_view S, std::size_t& P, double& AFrac) {
  int H = Digits(S, P, 2);
  if (H < 0 || P >= S.size() || S[P] != ':') return false;
  ++P;
  int M = Digits(S, P, 2);
  if (M < 0) return false;
  int Sec = 0, Ms = 0;
  if (P < S.size() && S[P] == ':') {
    ++P;
    Sec = Digits(S, P, 2);
    if (Sec < 0) return false;
    if (P < S.size() && S[P] == '.') {
      ++P;
      // Each digit has a tenth of the weight of the one before: ".5" gives 5 * 100 = 500 ms and
      // ".1239" gives 100 + 20 + 3 = 123 ms. After three digits the scale is 0, so further digits
      // are skipped, not rounded.
      int Scale = 100;
      std::size_t Start = P;
      while (P < S.size() && S[P] >= '0' && S[P] <= '9') {
        if (Scale > 0) Ms += (S[P] - '0') * Scale;
        Scale /= 10;
        ++P;
      }
      if (P == Start) return false;
    }
  }
  TDateTime T;
  // The digit reads allow values such as 25:70, so the range of hour, minute and second is checked
  // here.
  if (!TryEncodeTime(static_cast<Word>(H), static_cast<Word>(M), static_cast<Word>(Sec), static_cast<Word>(Ms), T))
    return false;
  AFrac = T.Value;
  return true;
}

TBytes ToBytes(std::string_view S) { return TBytes(S.begin(), S.end()); }

}  // namespace

// The switch has no default, which lets a compiler warn when an enumerator is added without a
// name. A value outside the list gets its number, as in "ft99".
std::string FieldTypeName(TFieldType AType) {
  switch (AType) {
    case ftUnknown: return "ftUnknown";
    case ftString: return "ftString";
    case ftSmallint: return "ftSmallint";
    case ftInteger: return "ftInteger";
    case ftWord: return "ftWord";
    case ftBoolean: return "ftBoolean";
    case ftFloat: return "ftFloat";
    case ftCurrency: return "ftCurrency";
    case ftBCD: return "ftBCD";
    case ftDate: return "ftDate";
    case ftTime: return "ftTime";
    case ftDateTime: return "ftDateTime";
    case ftBytes: return "ftBytes";
    case ftVarBytes: return "ftVarBytes";
    case ftAutoInc: return "ftAutoInc";
    case ftBlob: return "ftBlob";
    case ftMemo: return "ftMemo";
    case ftGraphic: return "ftGraphic";
    case ftFmtMemo: return "ftFmtMemo";
    case ftFixedChar: return "ftFixedChar";
    case ftWideString: return "ftWideString";
    case ftLargeint: return "ftLargeint";
    case ftGuid: return "ftGuid";
  }
  return "ft" + std::to_string(static_cast<int>(AType));
}

std::string QvDBFloatText(double AValue) {
  char Buf[32];
  auto [P, E] = std::to_chars(Buf, Buf + sizeof Buf, AValue);
  (void)E;
  return std::string(Buf, P);
}

// Writes a currency with exactly four decimals and returns the end; no terminating zero is
// written. A scaled value of -12345 becomes "-1.2345". The caller must supply at least 21
// characters, the length of the lowest value, "-922337203685477.5808".
char* QvDBPutCurrencyText(char* AOut, Currency AValue) noexcept {
  Int64 S = AValue.Scaled;
  // Negating in unsigned arithmetic also works for the lowest Int64, whose positive counterpart
  // does not fit an Int64.
  UInt64 U = S < 0 ? 0 - static_cast<UInt64>(S) : static_cast<UInt64>(S);
  char* P = AOut;
  if (S < 0) *P++ = '-';
  P = std::to_chars(P, P + 20, U / 10000).ptr;
  unsigned F = static_cast<unsigned>(U % 10000);
  *P++ = '.';
  // Walks the divisors 1000, 100, 10 and 1 so that leading zeros of the fraction are kept: 50 is
  // written as "0050".
  for (unsigned D = 1000; D > 0; D /= 10) *P++ = static_cast<char>('0' + F / D % 10);
  return P;
}

std::string QvDBCurrencyText(Currency AValue) {
  char B[32];
  return std::string(B, QvDBPutCurrencyText(B, AValue));
}

std::string QvDBDateText(TDateTime AValue) {
  Word Y, M, D;
  DecodeDate(AValue, Y, M, D);
  char B[32];
  std::snprintf(B, sizeof B, "%04u-%02u-%02u", Y, M, D);
  return B;
}

std::string QvDBTimeText(TDateTime AValue) {
  Word H, N, S, Ms;
  DecodeTime(AValue, H, N, S, Ms);
  char B[32];
  std::snprintf(B, sizeof B, "%02u:%02u:%02u.%03u", H, N, S, Ms);
  return B;
}

// The milliseconds are written even when zero, as in "2024-03-05 14:07:09.000". With four-digit
// years, the order of such texts is also their order in time.
std::string QvDBDateTimeText(TDateTime AValue) { return QvDBDateText(AValue) + " " + QvDBTimeText(AValue); }

// Accepts a date with an optional time after a space or 'T', a time alone, or a plain number of
// days. Only trailing blanks are dropped, and empty text raises.
TDateTime QvDBParseDateTime(std::string_view AText) {
  std::string_view S = AText;
  while (!S.empty() && S.back() == ' ') S.remove_suffix(1);
  std::size_t P = 0;
  // Days and the time of day are kept apart because they combine by sign: 1899-12-28 is day -2, so
  // with 06:00 it becomes -2 - 0.25 = -2.25, not -1.75.
  double Days = 0, Frac = 0;
  bool Ok = false;
  if (S.size() >= 10 && S[4] == '-' && S[7] == '-') {
    int Y = Digits(S, P, 4);
    ++P;
    int M = Digits(S, P, 2);
    ++P;
    int D = Digits(S, P, 2);
    TDateTime Date;
    Ok = Y >= 0 && M >= 0 && D >= 0 &&
         TryEncodeDate(static_cast<Word>(Y), static_cast<Word>(M), static_cast<Word>(D), Date);
    Days = Date.Value;
    if (Ok && P < S.size()) {
      // The separator is tested before P moves past it, and the end is tested after the time has
      // been read; && guarantees this order. Text left over after the time therefore fails.
      Ok = (S[P] == ' ' || S[P] == 'T') && ParseTimePart(S, ++P, Frac) && P == S.size();
    }
  } else if (S.size() >= 5 && S[2] == ':') {
    Ok = ParseTimePart(S, P, Frac) && P == S.size();
  } else if (!S.empty()) {
    double V = 0;
    auto [E, Err] = std::from_chars(S.data(), S.data() + S.size(), V);
    if (Err == std::errc() && E == S.data() + S.size()) return TDateTime(V);
  }
  if (!Ok) RaiseConvert(AText, "date and time");
  // negative days keep the time of day as a positive fraction
  return TDateTime(Days < 0 ? Days - Frac : Days + Frac);
}

// ---------------------------------------------------------------------------
// TField
// ---------------------------------------------------------------------------
TField::TField(TDataSet* ADataSet, std::string_view AFieldName, TFieldType ADataType, int ASize)
    : FDataSet(ADataSet), FFieldName(AFieldName), FDataType(ADataType), FSize(ASize) {}
TField::~TField() = default;

TQvDBValue TField::Value() const { return FDataSet->GetFieldValue(FIndex); }

// Null gives an empty string. Stored text comes back as it is, even for dates, so formatting
// applies to values stored as numbers; booleans read "True" or "False" in either case.
std::string TField::AsString() const {
  TQvDBValue V = Value();
  switch (V.Kind) {
    case TQvDBKind::Null: return std::string();
    case TQvDBKind::Text:
    case TQvDBKind::Blob:
      if (FDataType == ftBoolean) return ValueToBool(V) ? "True" : "False";
      return std::string(V.S);
    default: break;
  }
  if (FDataType == ftBoolean) return ValueToBool(V) ? "True" : "False";
  if (FDataType == ftDate) return QvDBDateText(ValueToDateTime(V));
  if (FDataType == ftTime) return QvDBTimeText(ValueToDateTime(V));
  if (FDataType == ftDateTime) return QvDBDateTimeText(ValueToDateTime(V));
  // Tested before the plain integer case, so that an integer 5 stored in a currency field reads
  // "5.0000" and not "5".
  if (FDataType == ftCurrency) return QvDBCurrencyText(QvDBToCurrency(ValueToDouble(V)));
  if (V.Kind == TQvDBKind::Int) return std::to_string(V.I);
  // A real stored in an integer field is rounded, so 2.6 reads "3".
  if (IsIntegerType(FDataType)) return std::to_string(ValueToInt64(V));
  return QvDBFloatText(V.D);
}

// The limit is the largest Int64 divided by 10000. As a double the literal becomes
// 922337203685477.625, so the strict comparison lets through at most 922337203685477.5, which
// still fits when scaled. NaN does not fit.
bool QvDBCurrencyFits(double AValue) noexcept { return std::fabs(AValue) < 922337203685477.5807; }

Currency QvDBToCurrency(double AValue) {
  if (!QvDBCurrencyFits(AValue))
    throw EConvertError(Format("%s is out of the range of a currency value", QvDBFloatText(AValue)));
  return Currency(AValue);
}

// Range by field type: -1 fits a smallint but not a word, and 65535 the reverse. Types without a
// case of their own, ftInteger and ftAutoInc among them, use the 32-bit range.
bool QvDBIntFits(TFieldType AType, Int64 AValue) noexcept {
  switch (AType) {
    case ftSmallint: return AValue >= INT16_MIN && AValue <= INT16_MAX;
    case ftWord: return AValue >= 0 && AValue <= UINT16_MAX;
    case ftLargeint: return true;
    default: return AValue >= INT32_MIN && AValue <= INT32_MAX;
  }
}

Integer TField::AsInteger() const {
  Int64 V = AsLargeInt();
  if (!QvDBIntFits(FDataType, V)) {
    const char* Kind = FDataType == ftSmallint ? "smallint" : FDataType == ftWord ? "word" : "integer";
    throw EConvertError(Format("%d is not a valid %s value (field '%s')", V, Kind, FFieldName));
  }
  return static_cast<Integer>(V);
}
Int64 TField::AsLargeInt() const {
  TQvDBValue V = Value();
  if (FDataType == ftBoolean) return ValueToBool(V) ? 1 : 0;
  return ValueToInt64(V);
}
// Date fields need their own path because they are stored as text: "2024-01-01" is no number for
// ValueToDouble, but as a date it gives 45292.
double TField::AsFloat() const {
  TQvDBValue V = Value();
  if (IsDateType(FDataType)) return ValueToDateTime(V).Value;
  return ValueToDouble(V);
}
Currency TField::AsCurrency() const { return QvDBToCurrency(AsFloat()); }
bool TField::AsBoolean() const { return ValueToBool(Value()); }
TDateTime TField::AsDateTime() const { return ValueToDateTime(Value()); }

// A blob of 16 bytes is taken as the GUID's memory image and copied as it stands. Other non-null
// values are parsed as GUID text and raise when malformed.
TGUID TField::AsGuid() const {
  TQvDBValue V = Value();
  if (V.Kind == TQvDBKind::Null) return TGUID::Empty();
  if (V.Kind == TQvDBKind::Blob && V.S.size() == 16) {
    TGUID G;
    std::memcpy(&G, V.S.data(), 16);
    return G;
  }
  TGUID G;
  if (!TGUID::TryParse(V.S, G)) RaiseConvert(V.S, "GUID value");
  return G;
}

// Numbers give the characters of their text, not their binary form: 42 in an integer field gives
// the two bytes '4' and '2'.
TBytes TField::AsBytes() const {
  TQvDBValue V = Value();
  if (V.Kind == TQvDBKind::Text || V.Kind == TQvDBKind::Blob) return ToBytes(V.S);
  if (V.Kind == TQvDBKind::Null) return TBytes();
  return ToBytes(AsString());
}

Variant TField::AsVariant() const {
  TQvDBValue V = Value();
  // Checked before the typed reads, which would turn null into 0, false or an empty string.
  if (V.Kind == TQvDBKind::Null) return Null();
  switch (FDataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: return Variant(AsInteger());
    case ftLargeint: return Variant(static_cast<long long>(AsLargeInt()));
    case ftBoolean: return Variant(AsBoolean());
    case ftFloat: return Variant(AsFloat());
    case ftCurrency:
    // A BCD value passes through currency here, so decimals past the fourth do not reach the
    // variant; AsString still returns stored text in full.
    case ftBCD: return Variant(AsCurrency());
    case ftDate:
    case ftTime:
    case ftDateTime: return Variant(AsDateTime());
    case ftBlob:
    case ftGraphic: return BytesToVariant(AsBytes());
    default: return Variant(AsString());
  }
}

// The setters and Clear end here after converting, so a value that cannot be converted raises
// before the edit buffer is touched.
void TField::Store(TQvDBCell ACell) { FDataSet->SetFieldValue(FIndex, std::move(ACell)); }

// Empty text clears number, boolean, date and GUID fields. Text and blob fields store it as an
// empty value, which is not null and so satisfies a required field.
void TField::SetAsString(std::string_view AValue) {
  TQvDBCell C;
  if (IsIntegerType(FDataType)) {
    if (AValue.empty()) return Clear();
    C.Kind = TQvDBKind::Int;
    C.I = TextToInt64(AValue);
  } else if (FDataType == ftFloat || FDataType == ftCurrency || FDataType == ftBCD) {
    if (AValue.empty()) return Clear();
    C.Kind = TQvDBKind::Float;
    C.D = TextToDouble(AValue);
    // The conversion above still serves as the check that the text is a number; its double result
    // is then replaced by the text.
    if (FDataType == ftBCD) {  // keep the decimal text exactly as given
      C.Kind = TQvDBKind::Text;
      C.S = AValue;
    }
  } else if (FDataType == ftBoolean) {
    if (AValue.empty()) return Clear();
    C.Kind = TQvDBKind::Int;
    C.I = ValueToBool(TQvDBValue{TQvDBKind::Text, 0, 0, AValue}) ? 1 : 0;
  } else if (IsDateType(FDataType)) {
    if (AValue.empty()) return Clear();
    // Goes through a date value so that different spellings are stored alike: "2024-03-05T14:07"
    // in a date-time field becomes "2024-03-05 14:07:00.000".
    return SetAsDateTime(QvDBParseDateTime(AValue));
  } else if (FDataType == ftGuid) {
    if (AValue.empty()) return Clear();
    TGUID G;
    if (!TGUID::TryParse(AValue, G)) RaiseConvert(AValue, "GUID value");
    C.Kind = TQvDBKind::Text;
    C.S = G.ToString();
  } else {
    C.Kind = (FDataType == ftBlob || FDataType == ftGraphic) ? TQvDBKind::Blob : TQvDBKind::Text;
    C.S = AValue;
  }
  Store(std::move(C));
}

// This setter and SetAsFloat call each other but cannot loop: integers and booleans are stored
// here, floats, currencies, BCD and dates over there. A change to either type test must keep that
// split.
void TField::SetAsLargeInt(Int64 AValue) {
  if (IsIntegerType(FDataType) && !QvDBIntFits(FDataType, AValue))
    throw EConvertError(Format("%d is out of the range of field '%s'", AValue, FFieldName));
  if (IsIntegerType(FDataType) || FDataType == ftBoolean) {
    // A boolean is reduced to 0 or 1, whatever non-zero number was given.
    TQvDBCell C{TQvDBKind::Int, FDataType == ftBoolean ? (AValue != 0) : AValue, 0, {}};
    return Store(std::move(C));
  }
  if (FDataType == ftFloat || FDataType == ftCurrency || FDataType == ftBCD || IsDateType(FDataType))
    return SetAsFloat(static_cast<double>(AValue));
  SetAsString(std::to_string(AValue));
}

void TField::SetAsFloat(double AValue) {
  if (IsIntegerType(FDataType)) {
    if (!(std::fabs(AValue) < 9.2e18)) throw EConvertError("Floating point value out of integer range");
    // Rounds first and leaves the range of the field type to SetAsLargeInt, so 32767.4 fits a
    // smallint and 32767.5 raises.
    return SetAsLargeInt(static_cast<Int64>(std::llround(AValue)));
  }
  if (IsDateType(FDataType)) return SetAsDateTime(TDateTime(AValue));
  if (FDataType == ftFloat || FDataType == ftCurrency || FDataType == ftBCD) {
    // The trip through Currency limits the value to four decimals and raises when it is out of
    // range, so the stored double matches what a currency can hold.
    if (FDataType == ftCurrency || FDataType == ftBCD) AValue = QvDBToCurrency(AValue).ToDouble();
    return Store(TQvDBCell{TQvDBKind::Float, 0, AValue, {}});
  }
  if (FDataType == ftBoolean) return SetAsLargeInt(AValue != 0);
  SetAsString(QvDBFloatText(AValue));
}

void TField::SetAsCurrency(Currency AValue) {
  // Stored as text, which keeps the exact decimal value that a double might only approximate.
  if (FDataType == ftBCD) return Store(TQvDBCell{TQvDBKind::Text, 0, 0, QvDBCurrencyText(AValue)});
  SetAsFloat(AValue.ToDouble());
}

void TField::SetAsBoolean(bool AValue) {
  if (FDataType == ftBoolean || IsIntegerType(FDataType)) return SetAsLargeInt(AValue ? 1 : 0);
  SetAsString(AValue ? "True" : "False");
}

// Date and text fields store text. A date field drops the time of day and a time field drops the
// date; text fields get both. Other types receive the day count as a number.
void TField::SetAsDateTime(TDateTime AValue) {
  std::string T = FDataType == ftDate   ? QvDBDateText(AValue)
                  : FDataType == ftTime ? QvDBTimeText(AValue)
                                        : QvDBDateTimeText(AValue);
  if (IsDateType(FDataType) || FDataType == ftString || FDataType == ftWideString || FDataType == ftFixedChar ||
      FDataType == ftMemo || FDataType == ftFmtMemo)
    return Store(TQvDBCell{TQvDBKind::Text, 0, 0, std::move(T)});
  SetAsFloat(AValue.Value);
}

void TField::SetAsBytes(std::string_view ABytes) {
  if (FDataType == ftBlob || FDataType == ftGraphic) return Store(TQvDBCell{TQvDBKind::Blob, 0, 0, std::string(ABytes)});
  SetAsString(ABytes);
}

void TField::SetAsVariant(const Variant& AValue) {
  // Must come first: both null and empty variants clear the field, whatever its type.
  if (VarIsNull(AValue) || VarIsEmpty(AValue)) return Clear();
  if (VarIsArray(AValue)) {
    TBytes B = VariantToBytes(AValue);
    return SetAsBytes(std::string_view(reinterpret_cast<const char*>(B.data()), B.size()));
  }
  switch (FDataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      // Strings go through SetAsString so that the field's own parsing applies, including empty
      // text clearing the field. The same holds for the other typed cases below.
      if (VarIsStr(AValue)) return SetAsString(AValue.StrRef());
      return SetAsLargeInt(AValue.AsInt64());
    case ftBoolean:
      if (VarIsStr(AValue)) return SetAsString(AValue.StrRef());
      return SetAsBoolean(AValue.AsBoolean());
    case ftFloat:
      if (VarIsStr(AValue)) return SetAsString(AValue.StrRef());
      return SetAsFloat(AValue.AsDouble());
    case ftCurrency:
    case ftBCD:
      if (VarIsStr(AValue)) return SetAsString(AValue.StrRef());
      return SetAsCurrency(AValue.AsCurrency());
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (VarIsStr(AValue)) return SetAsString(AValue.StrRef());
      return SetAsDateTime(AValue.AsDateTime());
    default: return SetAsString(VarIsStr(AValue) ? AValue.StrRef() : AValue.AsString());
  }
}

void TField::Clear() { Store(TQvDBCell{}); }

TStringField::TStringField(TDataSet* ADataSet, std::string_view AFieldName, int ASize, bool AFixedChar)
    : TField(ADataSet, AFieldName, AFixedChar ? ftFixedChar : ftString, ASize) {}

// Text and blob content is written unchanged, and other kinds as their text. T is declared outside
// the branch because S may point into it until the write. Null writes nothing.
void TBlobField::SaveToStream(TStream* AStream) const {
  TQvDBValue V = Value();
  std::string T;
  std::string_view S = V.S;
  if (V.Kind != TQvDBKind::Text && V.Kind != TQvDBKind::Blob) {
    T = AsString();
    S = T;
  }
  if (!S.empty()) AStream->WriteBuffer(S.data(), static_cast<Int64>(S.size()));
}

// Reads from the stream's current position to its end, not from its start; a caller that has just
// written the stream must rewind it first.
void TBlobField::LoadFromStream(TStream* AStream) {
  std::string B(static_cast<std::size_t>(AStream->GetSize() - AStream->GetPosition()), '\0');
  if (!B.empty()) AStream->ReadBuffer(B.data(), static_cast<Int64>(B.size()));
  SetAsBytes(B);
}

// The size reaches string and BCD fields and the precision BCD fields; other types ignore both.
// Types without a case, such as ftBytes and ftVarBytes, raise.
std::unique_ptr<TField> CreateFieldOfType(TDataSet* ADataSet, std::string_view AFieldName, TFieldType AType, int ASize,
                                          int APrecision) {
  switch (AType) {
    case ftString: return std::make_unique<TStringField>(ADataSet, AFieldName, ASize);
    case ftFixedChar: return std::make_unique<TStringField>(ADataSet, AFieldName, ASize, true);
    case ftWideString: return std::make_unique<TWideStringField>(ADataSet, AFieldName, ASize);
    case ftGuid: return std::make_unique<TGuidField>(ADataSet, AFieldName);
    case ftSmallint: return std::make_unique<TSmallintField>(ADataSet, AFieldName);
    case ftInteger: return std::make_unique<TIntegerField>(ADataSet, AFieldName);
    case ftWord: return std::make_unique<TWordField>(ADataSet, AFieldName);
    case ftAutoInc: return std::make_unique<TAutoIncField>(ADataSet, AFieldName);
    case ftLargeint: return std::make_unique<TLargeintField>(ADataSet, AFieldName);
    case ftBoolean: return std::make_unique<TBooleanField>(ADataSet, AFieldName);
    case ftFloat: return std::make_unique<TFloatField>(ADataSet, AFieldName);
    case ftCurrency: return std::make_unique<TCurrencyField>(ADataSet, AFieldName);
    case ftBCD: return std::make_unique<TBCDField>(ADataSet, AFieldName, APrecision, ASize);
    case ftDate: return std::make_unique<TDateField>(ADataSet, AFieldName);
    case ftTime: return std::make_unique<TTimeField>(ADataSet, AFieldName);
    case ftDateTime: return std::make_unique<TDateTimeField>(ADataSet, AFieldName);
    case ftBlob: return std::make_unique<TBlobField>(ADataSet, AFieldName);
    case ftMemo: return std::make_unique<TMemoField>(ADataSet, AFieldName);
    case ftFmtMemo: return std::make_unique<TMemoField>(ADataSet, AFieldName, ftFmtMemo);
    case ftGraphic: return std::make_unique<TGraphicField>(ADataSet, AFieldName);
    default: break;
  }
  throw EDatabaseError(Format("Field type %d is not supported", static_cast<int>(AType)));
}

// ---------------------------------------------------------------------------
// TDataSet
// ---------------------------------------------------------------------------
TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}
TDataSet::~TDataSet() {
  // Walks a copy, because SetDataSet(nullptr) removes the source from FDataSources. InternalClose
  // is not called here: the derived part is already destroyed, so a derived class must release its
  // query in its own destructor.
  for (TDataSource* D : std::vector<TDataSource*>(FDataSources)) D->SetDataSet(nullptr);
  DestroyFields();
}

TField* TDataSet::AddField(std::unique_ptr<TField> AField) {
  // The index is the position in FFields and also addresses FBuffer and the values of a row, so
  // fields must not be reordered or removed singly afterwards.
  AField->FIndex = static_cast<int>(FFields.size());
  FFields.push_back(std::move(AField));
  return FFields.back().get();
}

void TDataSet::DestroyFields() noexcept { FFields.clear(); }

// Does nothing when already open. If opening or the move to the first row fails, the dataset is
// left inactive and without fields, and the first error goes on to the caller.
void TDataSet::Open() {
  if (Active()) return;
  DestroyFields();
  try {
    InternalOpen();
    FState = dsBrowse;
    FEof = !InternalFirst();
  } catch (...) {
    FState = dsInactive;
    // An error while closing is swallowed, since it would otherwise replace the one that explains
    // why opening failed.
    try {
      InternalClose();
    } catch (...) {
    }
    DestroyFields();
    throw;
  }
  Moved();
  // The state event must go first: links ignore deDataSetChange until UpdateState has marked them
  // active.
  DataEvent(deUpdateState);
  DataEvent(deDataSetChange);
}

// Pending edits are discarded, not posted; a caller that wants them must call Post first.
void TDataSet::Close() {
  if (!Active()) return;
  FBuffer.clear();
  FOldValues.clear();
  Moved();
  FState = dsInactive;
  FEof = true;
  InternalClose();
  // Sent after the state has become inactive, so that links see it, and before the fields are
  // destroyed, so that listeners can still let go of field pointers.
  DataEvent(deUpdateState);
  DestroyFields();
}

void TDataSet::First() {
  if (!Active()) throw EDatabaseError(GetName() + ": Cannot perform this operation on a closed dataset");
  // An edit is posted but an unfinished insert is dropped, unlike in Next, which posts both. If
  // Post raises, the dataset does not move.
  if (FState == dsEdit) Post();
  if (FState == dsInsert) Cancel();
  Moved();
  FEof = !InternalFirst();
  DataEvent(deDataSetChange);
}

void TDataSet::Next() {
  if (!Active()) throw EDatabaseError(GetName() + ": Cannot perform this operation on a closed dataset");
  if (FState == dsInsert || FState == dsEdit) Post();
  Moved();
  // At the end the query is not stepped again, so repeated calls leave FEof true.
  if (!FEof) FEof = !InternalNext();
  DataEvent(deDataSetChange);
}

TField* TDataSet::Fields(int AIndex) const {
  if (AIndex < 0 || AIndex >= FieldCount()) throw EDatabaseError(Format("List index out of bounds (%d)", AIndex));
  return FFields[static_cast<std::size_t>(AIndex)].get();
}

// Compares without regard to case. With duplicate names the first field wins; an unknown name
// gives null, where FieldByName raises.
TField* TDataSet::FindField(std::string_view AFieldName) const {
  for (const auto& F : FFields)
    if (AnsiSameText(F->FieldName(), AFieldName)) return F.get();
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view AFieldName) const {
  TField* F = FindField(AFieldName);
  if (!F) throw EDatabaseError(Format("%s: Field '%s' not found", GetName(), std::string(AFieldName)));
  return F;
}

void TDataSet::Insert() {
  if (!Active()) throw EDatabaseError(GetName() + ": Cannot perform this operation on a closed dataset");
  // A row still being entered is posted first; if that raises, its values stay in the buffer and
  // no new row is begun.
  if (FState == dsInsert || FState == dsEdit) Post();
  FBuffer.assign(FFields.size(), TQvDBCell{});
  FState = dsInsert;
  DataEvent(deUpdateState);
  DataEvent(deDataSetChange);
}

// Does nothing when already editing or inserting. With no current row, at the end or in an empty
// dataset, it starts an insert.
void TDataSet::Edit() {
  if (!Active()) throw EDatabaseError(GetName() + ": Cannot perform this operation on a closed dataset");
  if (FState == dsEdit || FState == dsInsert) return;
  if (FEof) return Insert();
  FOldValues.clear();
  FOldValues.reserve(FFields.size());
  for (const auto& F : FFields) FOldValues.push_back(TQvDBCell::FromValue(GetFieldValue(F->Index())));
  // Two copies are kept: setters change FBuffer while FOldValues holds the row as read, and
  // InternalUpdate receives both.
  FBuffer = FOldValues;
  FState = dsEdit;
  DataEvent(deUpdateState);
  DataEvent(deDataSetChange);
}

// Default for a dataset that cannot update. Edit itself succeeds, so the error appears in Post and
// the dataset stays in dsEdit until Cancel is called.
void TDataSet::InternalUpdate(const std::vector<TQvDBCell>&, const std::vector<TQvDBCell>&) {
  throw EDatabaseError(GetName() + ": Cannot modify a read-only dataset");
}

namespace {
// The bytes of a blob field's value, stored into the field when the stream is freed.
class TQvBlobWriteStream : public TBytesStream {
public:
  TQvBlobWriteStream(TField* AField, const TBytes& AContent) : TBytesStream(AContent), FField(AField) {
    if (AContent.empty()) SetSize(0);
  }
  // Stores the whole content even if nothing was written, so an untouched bmWrite stream leaves an
  // empty value. Free the stream before Post, Cancel or Close: outside edit mode the store raises
  // and is swallowed here, and after Close the field no longer exists.
  ~TQvBlobWriteStream() override {
    try {
      TBytes B = Bytes();
      FField->SetAsBytes(std::string_view(reinterpret_cast<const char*>(B.data()), B.size()));
    } catch (...) {  // a destructor cannot raise; the state was checked when the stream was made
    }
  }

private:
  TField* FField;
};
}  // namespace

// Reading is allowed in any state and gives the value as it is at the call. Writing needs edit or
// insert mode and a field that is not read-only.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* AField, TBlobStreamMode AMode) {
  if (!AField || AField->DataSet() != this) throw EDatabaseError(GetName() + ": Field does not belong to the dataset");
  if (!dynamic_cast<TBlobField*>(AField)) throw EDatabaseError(Format("Field '%s' is not a blob field", AField->FieldName()));
  if (AMode == bmRead) return std::make_unique<TBytesStream>(AField->AsBytes());
  if (FState != dsEdit && FState != dsInsert) throw EDatabaseError(GetName() + ": Dataset not in edit or insert mode");
  if (AField->ReadOnly()) throw EDatabaseError(Format("Field '%s' cannot be modified", AField->FieldName()));
  // bmWrite starts from nothing; the remaining mode starts from the present content, so that it
  // can be changed in part.
  return std::make_unique<TQvBlobWriteStream>(AField, AMode == bmWrite ? TBytes() : AField->AsBytes());
}

void TDataSet::DataEvent(TDataEvent AEvent, TField* AField) {
  if (FDataSources.empty()) return;
  // Disabled controls miss the display events only. State changes and requests to write pending
  // input still pass, so links keep the right flags and Post loses no input.
  if ((AEvent == deFieldChange || AEvent == deRecordChange || AEvent == deDataSetChange) && ControlsDisabled()) return;
  // Walks a copy, since a handler may attach or detach a source during the loop.
  for (TDataSource* D : std::vector<TDataSource*>(FDataSources)) D->DataEvent(AEvent, AField);
}

// Outside edit and insert mode FBuffer is empty, so the state check also guards the index below.
void TDataSet::SetFieldValue(int AIndex, TQvDBCell ACell) {
  if (FState != dsInsert && FState != dsEdit) throw EDatabaseError(GetName() + ": Dataset not in edit or insert mode");
  FBuffer[static_cast<std::size_t>(AIndex)] = std::move(ACell);
  DataEvent(deFieldChange, FFields[static_cast<std::size_t>(AIndex)].get());
}

// If a check or the database call raises, the buffer and state are untouched: the user can correct
// the values and post again, or cancel.
void TDataSet::Post() {
  if (FState != dsInsert && FState != dsEdit) throw EDatabaseError(GetName() + ": Dataset not in edit or insert mode");
  DataEvent(deUpdateRecord);  // controls write their pending changes first
  for (const auto& F : FFields)
    if (F->Required() && F->DataType() != ftAutoInc && FBuffer[static_cast<std::size_t>(F->Index())].Kind == TQvDBKind::Null)
      throw EDatabaseError(Format("Field '%s' must have a value", F->FieldName()));
  if (FState == dsEdit) {
    InternalUpdate(FOldValues, FBuffer);
    // the open query still holds the old row: show the posted one until the dataset moves
    FPosted = std::move(FBuffer);
    FHasPosted = true;
  } else {
    InternalInsert(FBuffer);
  }
  // Needed after the move into FPosted too, because a moved-from vector has no guaranteed content.
  FBuffer.clear();
  FOldValues.clear();
  FState = dsBrowse;
  DataEvent(deUpdateState);
  DataEvent(deDataSetChange);
}

void TDataSet::Cancel() {
  if (FState != dsInsert && FState != dsEdit) return;
  FBuffer.clear();
  FOldValues.clear();
  FState = dsBrowse;
  DataEvent(deUpdateState);
  DataEvent(deDataSetChange);
}

// ---------------------------------------------------------------------------
// Data sources and links
// ---------------------------------------------------------------------------
TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Walks a copy, because each SetDataSource(nullptr) removes its link from FLinks.
  for (TDataLink* L : std::vector<TDataLink*>(FLinks)) L->SetDataSource(nullptr);
}

// Keeps both sides in step: the source leaves the old dataset's list before joining the new one's.
// Links hear of the state first, then of the data if the new dataset is open.
void TDataSource::SetDataSet(TDataSet* AValue) {
  if (AValue == FDataSet) return;
  if (FDataSet) {
    std::erase(FDataSet->FDataSources, this);
    FDataSet->RemoveFreeNotification(this);
  }
  FDataSet = AValue;
  if (FDataSet) {
    FDataSet->FDataSources.push_back(this);
    FDataSet->FreeNotification(this);
  }
  DataEvent(deUpdateState, nullptr);
  if (FDataSet && FDataSet->Active()) DataEvent(deDataSetChange, nullptr);
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDataSet) SetDataSet(nullptr);
}

void TDataSource::Edit() {
  // Relies on State() not being dsBrowse when no dataset is set, as FDataSet is used without a
  // check of its own.
  if (FAutoEdit && State() == dsBrowse) FDataSet->Edit();
}

void TDataSource::DataEvent(TDataEvent AEvent, TField* AField) {
  for (TDataLink* L : std::vector<TDataLink*>(FLinks)) L->DataEvent(AEvent, AField);
}

// In this destructor, overrides of a derived link are out of reach, so a derived class that wants
// the closing callbacks must detach in its own destructor.
TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* AValue) {
  if (AValue == FDataSource) return;
  if (FDataSource) std::erase(FDataSource->FLinks, this);
  FDataSource = AValue;
  if (FDataSource) FDataSource->FLinks.push_back(this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool AValue) {
  if (FReadOnly == AValue) return;
  FReadOnly = AValue;
  UpdateState();
}

// The answer is ready on return because events run at once: the dataset enters dsEdit and sends
// deUpdateState, and UpdateState sets FEditing. A read-only link, or a source without auto-edit in
// browse state, gives false.
bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

// While FUpdating is set, the deFieldChange caused by the link's own write does not come back as
// RecordChanged, and a nested call returns at once. The flag is reset on errors too, or the link
// would stay deaf to changes.
void TDataLink::UpdateRecord() {
  if (FUpdating) return;
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

// Callbacks run only when a flag really changes, and the flag is set before the callback so that
// code called from it sees the new state.
void TDataLink::UpdateState() {
  TDataSet* D = DataSet();
  const bool A = D && D->Active();
  if (A != FActive) {
    FActive = A;
    ActiveChanged();
  }
  // D is used without a null check because FActive implies a dataset. Setting the link read-only
  // during an edit turns its editing flag off.
  const bool E = FActive && !FReadOnly && (D->State() == dsEdit || D->State() == dsInsert);
  if (E != FEditing) {
    FEditing = E;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent AEvent, TField* AField) {
  switch (AEvent) {
    case deUpdateState: UpdateState(); break;
    case deDataSetChange:
      if (FActive) DataSetChanged();
      break;
    case deFieldChange:
    case deRecordChange:
      if (FActive && !FUpdating) RecordChanged(AField);
      break;
    case deUpdateRecord: UpdateRecord(); break;
  }
}

namespace {
// Runs during static initialisation, so the two base types are registered without an explicit
// call.
const TQvRegistration Registration([] {
  QvRegisterType<TDataSet>("DB.TDataSet").Parent<TComponent>();
  QvRegisterType<TField>("DB.TField").Parent<TObject>();
});
}  // namespace

}  // namespace qv
