#include "Components/xmldb/DBClient.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/xml/sax/uQvSAX.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/uQvSAXQuietHandler.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace qv {

namespace {

// The leading bytes by which LoadFromStream tells a binary packet from an XML one.
constexpr char cMagic[4] = {'Q', 'V', 'D', 'P'};
// Follows the leading bytes. LoadBinary refuses a different number, so a change of the layout
// needs a new one here.
constexpr std::uint8_t cVersion = 1;

// ---------------------------------------------------------------------------
// Binary packet
// ---------------------------------------------------------------------------
struct TWriter {
  std::string B;
  void U8(std::uint8_t V) { B.push_back(static_cast<char>(V)); }
  // Least significant byte first, taken out by shifts, so the packet does not depend on the byte
  // order of the machine: 0x01020304 is written as 04 03 02 01.
  void U32(std::uint32_t V) {
    for (int I = 0; I < 4; ++I) B.push_back(static_cast<char>((V >> (8 * I)) & 0xFF));
  }
  void U64(std::uint64_t V) {
    for (int I = 0; I < 8; ++I) B.push_back(static_cast<char>((V >> (8 * I)) & 0xFF));
  }
  void Str(std::string_view S) {
    // Must precede the cast, which would silently cut a larger size and put the reader out of step
    // with the bytes that follow.
    if (S.size() > 0xFFFFFFFFu) throw EDatabaseError("Value too large for a data packet");
    U32(static_cast<std::uint32_t>(S.size()));
    B.append(S);
  }
};

// Every read is checked against the end of the packet.
struct TReader {
  std::string_view B;
  // The next unread byte. P must not pass B.size(), or the unsigned subtractions in Need and Left
  // would wrap.
  std::size_t P = 0;
  [[noreturn]] static void Bad() { throw EDatabaseError("Invalid binary data packet"); }
  void Need(std::size_t N) const {
    // Compares with what remains instead of adding N to P, a sum that could overflow.
    if (B.size() - P < N) Bad();
  }
  std::uint8_t U8() {
    Need(1);
    return static_cast<std::uint8_t>(B[P++]);
  }
  std::uint32_t U32() {
    Need(4);
    std::uint32_t V = 0;
    // The cast to an unsigned byte comes first: char may be signed, and a byte such as 0xFF would
    // otherwise spread ones over the higher bits.
    for (int I = 0; I < 4; ++I) V |= std::uint32_t(static_cast<std::uint8_t>(B[P + I])) << (8 * I);
    P += 4;
    return V;
  }
  std::uint64_t U64() {
    Need(8);
    std::uint64_t V = 0;
    for (int I = 0; I < 8; ++I) V |= std::uint64_t(static_cast<std::uint8_t>(B[P + I])) << (8 * I);
    P += 8;
    return V;
  }
  std::string Str() {
    std::uint32_t N = U32();
    // Checked before the string is made, so a false length cannot ask for more memory than the
    // packet has bytes.
    Need(N);
    std::string S(B.substr(P, N));
    P += N;
    return S;
  }
  std::size_t Left() const { return B.size() - P; }
};

// Writes a tag byte and then the value: 0 for no bound, 1 for an integer, 2 for the bits of a
// double, 3 for a currency. Currency is tested ahead of the floats so that it is stored as its
// exact scaled integer: 1.25 becomes 12500.
void WriteVariantBound(TWriter& W, const Variant& V) {
  if (VarIsNull(V) || VarIsEmpty(V)) return W.U8(0);
  if (VarType(V) == varCurrency) {
    W.U8(3);
    return W.U64(static_cast<std::uint64_t>(V.AsCurrency().Scaled));
  }
  if (VarIsFloat(V)) {
    W.U8(2);
    double D = V.AsDouble();
    std::uint64_t U;
    std::memcpy(&U, &D, 8);
    return W.U64(U);
  }
  W.U8(1);
  W.U64(static_cast<std::uint64_t>(V.AsInt64()));
}

// The tag decides how many bytes follow. An unknown one has to stop the load, because the start of
// the next item could not be found.
Variant ReadVariantBound(TReader& R) {
  switch (R.U8()) {
    case 0: return Null();
    case 1: return Variant(static_cast<int>(static_cast<Int64>(R.U64())));
    case 2: {
      std::uint64_t U = R.U64();
      double D;
      std::memcpy(&D, &U, 8);
      return Variant(D);
    }
    case 3: return Variant(Currency::FromScaled(static_cast<Int64>(R.U64())));
    default: TReader::Bad();
  }
}

// Guards the cast from a packet byte to TFieldType. A field type added elsewhere must be listed
// here too, or packets that contain it can be saved but not loaded.
bool KnownType(std::uint8_t T) {
  switch (T) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftCurrency:
    case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftAutoInc: case ftBlob: case ftMemo:
    case ftGraphic: case ftFmtMemo: case ftFixedChar: case ftWideString: case ftLargeint: case ftGuid: return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// XML packet
// ---------------------------------------------------------------------------
bool IsInt(TFieldType T) {
  // Boolean is left out although its cells are integers as well: it has its own texts and no range
  // check.
  return T == ftSmallint || T == ftInteger || T == ftWord || T == ftAutoInc || T == ftLargeint;
}

Int64 ParseInt(std::string_view S) {
  Int64 V = 0;
  auto [P, E] = std::from_chars(S.data(), S.data() + S.size(), V);
  // The whole text must be used up: "12a" stops at the "a" and raises, as do blanks, a leading
  // plus sign, an empty text and a number beyond 64 bits.
  if (E != std::errc() || P != S.data() + S.size() || S.empty())
    throw EDatabaseError(Format("'%s' is not a valid integer value", std::string(S)));
  return V;
}

double ParseFloat(std::string_view S) {
  if (S == "INF") return HUGE_VAL;
  if (S == "-INF") return -HUGE_VAL;
  double V = 0;
  auto [P, E] = std::from_chars(S.data(), S.data() + S.size(), V);
  if (E != std::errc() || P != S.data() + S.size() || S.empty())
    throw EDatabaseError(Format("'%s' is not a valid floating point value", std::string(S)));
  return V;
}

// The date forms the packet writers emit: the xs forms ("2024-01-02",
// "2024-01-02T03:04:05.000", "03:04:05.000") and the compact ones ("20240102",
// "20240102T03:04:05000").
TDateTime ParseDate(std::string_view S) {
  // Picks out the compact date: eight or more characters without a dash. The colon test keeps a
  // time such as "03:04:05" out, which also has eight characters and no dash. S[2] is read after
  // the size test.
  if (S.size() >= 8 && S.find('-') == std::string_view::npos && S[2] != ':') {
    std::string X = std::string(S.substr(0, 4)) + "-" + std::string(S.substr(4, 2)) + "-" + std::string(S.substr(6, 2));
    if (S.size() > 8) {
      std::string_view T = S.substr(8);
      // Example: "20240102T03:04:05000" leaves the 12 characters "T03:04:05000", and X becomes
      // "2024-01-02 03:04:05.000". Another tail is appended as it stands.
      if (T.size() == 12 && T[0] == 'T') {
        X += " " + std::string(T.substr(1, 8)) + "." + std::string(T.substr(9, 3));
      } else {
        X += std::string(T);
      }
    }
    return QvDBParseDateTime(X);
  }
  return QvDBParseDateTime(S);
}

// Turns attribute text into the cell kind of the field's type. Text that does not fit raises
// during the load, and other library exceptions are rethrown as EDatabaseError, the one type to
// which AddRow adds the row and field.
TQvDBCell CellFromText(TFieldType T, std::string_view S) {
  TQvDBCell C;
  try {
    if (IsInt(T)) {
      C.Kind = TQvDBKind::Int;
      C.I = ParseInt(S);
      // ParseInt accepts the full 64-bit range, so narrower types need this second check: 40000
      // parses, but is too large for a signed 16-bit field.
      if (!QvDBIntFits(T, C.I))
        throw EDatabaseError(Format("'%s' is out of the range of field type %s", std::string(S),
                                    T == ftSmallint ? "i2" : T == ftWord ? "word" : "i4"));
    } else if (T == ftBoolean) {
      C.Kind = TQvDBKind::Int;
      if (SameText(S, "TRUE")) C.I = 1;
      else if (SameText(S, "FALSE")) C.I = 0;
      else throw EDatabaseError(Format("'%s' is not a valid boolean value", std::string(S)));
    } else if (T == ftFloat || T == ftCurrency) {
      // A float field may hold infinity. The currency test is written as a negated "less than", so
      // it refuses infinity and also a NaN, for which every comparison of this sort is false.
      C.Kind = TQvDBKind::Float;
      C.D = ParseFloat(S);
      // a currency holds a 64-bit count of ten-thousandths
      if (T == ftCurrency && !(std::fabs(C.D) < 922337203685477.5807))
        throw EDatabaseError(Format("'%s' is out of the range of field type fixed (currency)", std::string(S)));
    } else if (T == ftGuid) {
      TGUID G;
      if (!TGUID::TryParse(S, G)) throw EDatabaseError(Format("'%s' is not a valid GUID value", std::string(S)));
      C.Kind = TQvDBKind::Text;
      // Stores the GUID as ToString writes it, so different accepted spellings end up as one text.
      C.S = G.ToString();
    } else if (T == ftBCD) {
      (void)ParseFloat(S);
      // The parse above merely checks that the text is a number. The digits are kept as text,
      // because a double cannot hold every digit of a long decimal.
      C.Kind = TQvDBKind::Text;
      C.S = S;
    } else if (T == ftDate || T == ftTime || T == ftDateTime) {
      TDateTime D = ParseDate(S);
      C.Kind = TQvDBKind::Text;
      // The parsed value is written out again, so xs and compact forms of the same moment give the
      // same cell text.
      C.S = T == ftDate ? QvDBDateText(D) : T == ftTime ? QvDBTimeText(D) : QvDBDateTimeText(D);
    } else if (T == ftBlob || T == ftGraphic) {
      C.Kind = TQvDBKind::Blob;
      C.S = QvBase64Decode(S);
    } else {
      C.Kind = TQvDBKind::Text;
      C.S = S;
    }
  } catch (const EDatabaseError&) {
    throw;
  } catch (const Exception& E) {
    throw EDatabaseError(E.Message());
  }
  return C;
}

// Builds definitions and rows from element attributes; text between tags is ignored. Elements are
// recognized by name and depth together: FIELD at depth 4 and ROW at depth 3, whatever their
// parents are called.
class TPacketHandler : public TInterfacedObject, public detail::TQvSAXQuietHandler {
public:
  TPacketHandler() { SetAutoDestroy(false); }
  std::vector<TQvClientFieldDef> Defs;
  std::vector<std::vector<TQvDBCell>> Rows;
  // Lets LoadXML tell a parse that met no root element from a valid packet without fields.
  bool SawRoot = false;

  // the reader raises after FatalError; the message reaches the caller with its exception
  void Characters(std::string_view) override {}
  void EndElement(std::string_view, std::string_view, std::string_view) override { --FDepth; }

  void StartElement(std::string_view, std::string_view, std::string_view AQName, IQvSAXAttributes* A) override {
    // Counts the element being opened, so the root has depth 1. EndElement takes it back, and the
    // two must stay paired for the depth tests to hold.
    ++FDepth;
    if (FDepth == 1) {
      if (AQName != "DATAPACKET") throw EDatabaseError("Not a data packet: the root element is not DATAPACKET");
      SawRoot = true;
      return;
    }
    if (AQName == "FIELD" && FDepth == 4) return AddField(A);
    if (AQName == "ROW" && FDepth == 3) return AddRow(A);
  }

private:
  int FDepth = 0;
  // Maps a field name to its index in Defs, which is also the index of its cell in a row. Names
  // must match exactly, including case.
  std::unordered_map<std::string, std::size_t> FIndex;

  // A missing attribute and an empty one both give an empty string, so callers treat them alike.
  static std::string Attr(IQvSAXAttributes* A, std::string_view AName) {
    Integer I = A->GetIndex(AName);
    return I < 0 ? std::string() : QvXMLToStr(A->GetValue(I));
  }

  void AddField(IQvSAXAttributes* A) {
    // every row holds one cell per field: fields after rows would leave them short
    if (!Rows.empty()) throw EDatabaseError("Data packet field after its rows");
    TQvClientFieldDef D;
    D.Name = Attr(A, "attrname");
    if (D.Name.empty()) throw EDatabaseError("Data packet field without attrname");
    std::string Type = Attr(A, "fieldtype"), Sub = Attr(A, "SUBTYPE");
    std::string Width = Attr(A, "WIDTH"), Decimals = Attr(A, "DECIMALS");
    // An absent width or scale counts as 0; one that is present must be a complete integer, or the
    // load fails.
    auto Num = [](const std::string& S) { return S.empty() ? 0 : static_cast<int>(ParseInt(S)); };
    if (Type == "i2") D.DataType = ftSmallint;
    else if (Type == "i4") D.DataType = SameText(Sub, "Autoinc") ? ftAutoInc : ftInteger;
    else if (Type == "i8") D.DataType = ftLargeint;
    else if (Type == "r8") D.DataType = ftFloat;
    else if (Type == "fixed") {
      // a currency field lists DECIMALS="4" before WIDTH (a numeric one of the ADO packets
      // lists its own DECIMALS first too)
      bool Money = SameText(Sub, "Money") || (Decimals == "4" && A->GetIndex("WIDTH") >= 0 &&
                                              A->GetIndex("DECIMALS") < A->GetIndex("WIDTH"));
      // Without a SUBTYPE, DECIMALS="4" followed by WIDTH="19" gives a currency. With the two in
      // the other order the field is a BCD with Precision 19 and Size 4.
      D.DataType = Money ? ftCurrency : ftBCD;
      D.Precision = Num(Width);
      if (!Money) D.Size = Num(Decimals);
    } else if (Type == "boolean") D.DataType = ftBoolean;
    else if (Type == "string") {
      D.DataType = SameText(Sub, "FixedChar") ? ftFixedChar : SameText(Sub, "Guid") ? ftGuid : ftString;
      D.Size = Num(Width);
    } else if (Type == "string.uni") {
      D.DataType = ftWideString;
      // WIDTH is halved here: WIDTH="40" gives a Size of 20.
      D.Size = Num(Width) / 2;
    } else if (Type == "date") D.DataType = ftDate;
    else if (Type == "time") D.DataType = ftTime;
    else if (Type == "dateTime") D.DataType = ftDateTime;
    else if (Type == "bin.hex") D.DataType = SameText(Sub, "Text") ? ftMemo : ftBlob;
    else throw EDatabaseError(Format("Data packet field %s has the unknown type \"%s\"", D.Name, Type));
    D.Required = Attr(A, "required") == "true";
    D.ReadOnly = Attr(A, "readonly") == "true";
    D.Origin = Attr(A, "origin");
    for (auto [Name, Target] : {std::pair{"MINVALUE", &D.MinValue}, std::pair{"MAXVALUE", &D.MaxValue}}) {
      std::string V = Attr(A, Name);
      // An absent bound leaves the Variant untouched, and InternalOpen then sets no limit on the
      // field.
      if (V.empty()) continue;
      if (IsInt(D.DataType)) *Target = Variant(static_cast<int>(ParseInt(V)));
      else if (D.DataType == ftBCD) *Target = Variant(Currency(ParseFloat(V)));
      else *Target = Variant(ParseFloat(V));
    }
    // Defs.size() is the index the definition gets in the push below, so the two steps must stay
    // together. emplace reports a name that is already present, which would leave two fields fed
    // by one attribute.
    if (!FIndex.emplace(D.Name, Defs.size()).second)
      throw EDatabaseError(Format("Data packet field %s is described twice", D.Name));
    Defs.push_back(std::move(D));
  }

  void AddRow(IQvSAXAttributes* A) {
    // as in the binary form, which could not hold them
    if (Defs.empty()) throw EDatabaseError("Data packet row without fields");
    // The row starts with one default cell per field, so a field without an attribute still has
    // its place.
    std::vector<TQvDBCell> Row(Defs.size());
    for (PQvSAXXMAttribute R = A->FirstAttribute(); R; R = R->Next) {
      auto It = FIndex.find(std::string(R->QName));
      if (It == FIndex.end()) continue;  // RowState and other attributes of no field
      try {
        Row[It->second] = CellFromText(Defs[It->second].DataType, QvXMLToStr(R->Value));
      } catch (const EDatabaseError& E) {
        // The row is not stored yet, hence the plus one: an error in the first row is reported as
        // row 1.
        throw EDatabaseError(Format("Data packet row %d, field %s: %s", static_cast<int>(Rows.size() + 1),
                                    Defs[It->second].Name, E.Message()));
      }
    }
    Rows.push_back(std::move(Row));
  }
};

}  // namespace

TCustomClientDataSet::TCustomClientDataSet(TComponent* AOwner) : TDataSet(AOwner) {}
TCustomClientDataSet::~TCustomClientDataSet() = default;

// Drops the rows but keeps FieldDefs, from which Open builds the fields again. Closing comes
// first, so the rows do not vanish under an open dataset.
void TCustomClientDataSet::CreateDataSet() {
  Close();
  FRecords.clear();
  Open();
}

void TCustomClientDataSet::EmptyDataSet() {
  // A record still being inserted is given up before the rows go. First then puts the cursor back,
  // as FCurrent may lie beyond the emptied list.
  if (State() == dsInsert) Cancel();
  FRecords.clear();
  if (Active()) First();
}

// One-based, with 0 for a closed dataset or a cursor at the end.
int TCustomClientDataSet::RecNo() const noexcept {
  return Active() && !Eof() ? static_cast<int>(FCurrent) + 1 : 0;
}

void TCustomClientDataSet::InternalOpen() {
  // Fields are created in the order of the definitions. InternalGetValue uses a field's index
  // directly as a cell index, so this order must not change.
  for (const auto& D : FieldDefs) {
    TField* F = AddField(CreateFieldOfType(this, D.Name, D.DataType, D.Size, D.Precision));
    F->SetRequired(D.Required);
    F->SetReadOnly(D.ReadOnly);
    F->SetOrigin(D.Origin);
    auto Bound = [](const Variant& V, auto Set) {
      if (!VarIsNull(V) && !VarIsEmpty(V)) Set(V);
    };
    if (auto* I = dynamic_cast<TIntegerField*>(F)) {
      Bound(D.MinValue, [&](const Variant& V) { I->SetMinValue(V.AsInteger()); });
      Bound(D.MaxValue, [&](const Variant& V) { I->SetMaxValue(V.AsInteger()); });
    } else if (auto* Fl = dynamic_cast<TFloatField*>(F)) {
      // 15 is the number of decimal digits a double holds reliably; it serves when the definition
      // gives no precision.
      Fl->SetPrecision(D.Precision > 0 ? D.Precision : 15);
      Bound(D.MinValue, [&](const Variant& V) { Fl->SetMinValue(V.AsDouble()); });
      Bound(D.MaxValue, [&](const Variant& V) { Fl->SetMaxValue(V.AsDouble()); });
    } else if (auto* B = dynamic_cast<TBCDField*>(F)) {
      Bound(D.MinValue, [&](const Variant& V) { B->SetMinValue(V.AsCurrency()); });
      Bound(D.MaxValue, [&](const Variant& V) { B->SetMaxValue(V.AsCurrency()); });
    }
  }
  // Brings every row to one cell per definition. InternalGetValue indexes without a check and
  // relies on it.
  for (auto& R : FRecords) R.resize(FieldDefs.size());
}

// The rows stay in memory, so opening again shows the same records. CreateDataSet and
// LoadFromStream clear them themselves.
void TCustomClientDataSet::InternalClose() {}

bool TCustomClientDataSet::InternalFirst() {
  FCurrent = 0;
  return !FRecords.empty();
}

// Stops at the number of records instead of running on: with two records the cursor goes from 0 to
// 1 (true), then to 2 (false), and further calls leave it there.
bool TCustomClientDataSet::InternalNext() {
  if (FCurrent < FRecords.size()) ++FCurrent;
  return FCurrent < FRecords.size();
}

TQvDBValue TCustomClientDataSet::InternalGetValue(int AIndex) const {
  // Past the end, or without records, a field reads as a default value rather than out of the
  // list.
  if (FCurrent >= FRecords.size()) return TQvDBValue{};
  return FRecords[FCurrent][static_cast<std::size_t>(AIndex)].View();
}

void TCustomClientDataSet::InternalInsert(const std::vector<TQvDBCell>& ARecord) {
  // The record goes to the end wherever the cursor stood, and the cursor moves to it.
  FRecords.push_back(ARecord);
  FCurrent = FRecords.size() - 1;
}

void TCustomClientDataSet::SaveToStream(TStream* AStream, TDataPacketFormat AFormat) {
  if (AFormat != dfBinary)
    throw EDatabaseError("The client dataset saves binary packets; the XML data packet is written by its serializer");
  // Posts a pending insert first, so that it is among the records written below.
  if (State() == dsInsert) Post();
  TWriter W;
  W.B.append(cMagic, 4);
  W.U8(cVersion);
  W.U32(static_cast<std::uint32_t>(FieldDefs.size()));
  for (const auto& D : FieldDefs) {
    W.U8(D.DataType);
    W.U32(static_cast<std::uint32_t>(D.Size));
    W.U32(static_cast<std::uint32_t>(D.Precision));
    // Bit 0 means required and bit 1 read-only, so a field that is both gets 3.
    W.U8(static_cast<std::uint8_t>((D.Required ? 1 : 0) | (D.ReadOnly ? 2 : 0)));
    W.Str(D.Name);
    W.Str(D.Origin);
    WriteVariantBound(W, D.MinValue);
    WriteVariantBound(W, D.MaxValue);
  }
  W.U32(static_cast<std::uint32_t>(FRecords.size()));
  for (const auto& R : FRecords) {
    for (std::size_t I = 0; I < FieldDefs.size(); ++I) {
      // A short row is filled up with default cells, as the loader expects one per field. The two
      // operands differ in value category, so C is bound to a temporary that lives as long as the
      // reference.
      const TQvDBCell& C = I < R.size() ? R[I] : TQvDBCell{};
      // The number of the kind goes into the packet, so renumbering TQvDBKind would break saved
      // packets; LoadBinary tests for 0 to 4.
      W.U8(static_cast<std::uint8_t>(C.Kind));
      switch (C.Kind) {
        case TQvDBKind::Null: break;
        case TQvDBKind::Int: W.U64(static_cast<std::uint64_t>(C.I)); break;
        case TQvDBKind::Float: {
          std::uint64_t U;
          std::memcpy(&U, &C.D, 8);
          W.U64(U);
          break;
        }
        case TQvDBKind::Text:
        case TQvDBKind::Blob: W.Str(C.S); break;
      }
    }
  }
  // The packet is complete before the stream is touched, so an error while building it writes
  // nothing.
  AStream->WriteBuffer(W.B.data(), static_cast<Int64>(W.B.size()));
}

void TCustomClientDataSet::LoadBinary(std::string_view ABytes) {
  TReader R{ABytes};
  R.Need(5);
  // Steps over the four leading bytes, which the caller has already compared; Need(5) covers them
  // and the version.
  R.P = 4;
  if (R.U8() != cVersion) throw EDatabaseError("Unsupported binary data packet version");
  // N is checked against the remaining bytes before the vector is sized by it. Dividing avoids an
  // overflow: 150 bytes left allow at most 10 definitions.
  std::uint32_t N = R.U32();
  if (N > R.Left() / 15) TReader::Bad();  // each definition takes at least 15 bytes
  std::vector<TQvClientFieldDef> Defs(N);
  for (auto& D : Defs) {
    std::uint8_t T = R.U8();
    if (!KnownType(T)) TReader::Bad();
    D.DataType = static_cast<TFieldType>(T);
    // Clearing the top bit keeps Size and Precision from becoming negative.
    D.Size = static_cast<int>(R.U32() & 0x7FFFFFFF);
    D.Precision = static_cast<int>(R.U32() & 0x7FFFFFFF);
    std::uint8_t Flags = R.U8();
    D.Required = Flags & 1;
    D.ReadOnly = Flags & 2;
    D.Name = R.Str();
    D.Origin = R.Str();
    D.MinValue = ReadVariantBound(R);
    D.MaxValue = ReadVariantBound(R);
  }
  std::uint32_t Count = R.U32();
  // Limits the memory for rows in the same way: with 4 fields and 100 bytes left, at most 25 rows
  // pass. N must be tested first because of the division; rows without fields are refused next, as
  // no bytes would back their count.
  if (N > 0 && Count > R.Left() / N) TReader::Bad();  // each value takes at least a byte
  if (N == 0 && Count > 0) TReader::Bad();
  std::vector<std::vector<TQvDBCell>> Rows(Count, std::vector<TQvDBCell>(N));
  for (auto& Row : Rows) {
    for (auto& C : Row) {
      std::uint8_t K = R.U8();
      switch (K) {
        case 0: break;
        case 1: C.Kind = TQvDBKind::Int; C.I = static_cast<Int64>(R.U64()); break;
        case 2: {
          C.Kind = TQvDBKind::Float;
          std::uint64_t U = R.U64();
          std::memcpy(&C.D, &U, 8);
          break;
        }
        case 3:
        // Text and blob cells share one layout, a length and the bytes, and differ in their kind
        // alone.
        case 4: C.Kind = static_cast<TQvDBKind>(K); C.S = R.Str(); break;
        default: TReader::Bad();
      }
    }
  }
  // The packet must end exactly here; extra bytes mean that it was not laid out as assumed.
  if (R.Left() != 0) TReader::Bad();
  // as in the XML form: a value its field cannot hold is refused now, not when written
  for (std::size_t K = 0; K < Rows.size(); ++K)
    for (std::size_t I = 0; I < N; ++I) {
      const TQvDBCell& C = Rows[K][I];
      const TFieldType T = Defs[I].DataType;
      if ((IsInt(T) && C.Kind == TQvDBKind::Int && !QvDBIntFits(T, C.I)) ||
          (T == ftCurrency && C.Kind == TQvDBKind::Float && !QvDBCurrencyFits(C.D)))
        throw EDatabaseError(Format("Binary data packet row %d, field %s: a value out of the range of its type",
                                    static_cast<int>(K + 1), Defs[I].Name));
    }
  // Reached after all checks, so a refused packet leaves no partly read rows in the dataset.
  FieldDefs = std::move(Defs);
  FRecords = std::move(Rows);
}

void TCustomClientDataSet::LoadXML(std::string_view ABytes) {
  IRef<TPacketHandler> H(new TPacketHandler);
  // The constructor turns automatic destruction off; it is turned on once H holds the object. H is
  // declared before Reader, so it outlives the reader that calls it.
  H->SetAutoDestroy(true);
  TQvSAXXMLReader Reader;
  Reader.SetContentHandler(IRef<IQvSAXContentHandler>(H.get()));
  Reader.SetErrorHandler(IRef<IQvSAXErrorHandler>(H.get()));
  try {
    Reader.ParseBuffer(ABytes.data(), ABytes.size(), 0, "");
  } catch (const EDatabaseError&) {
    // Errors raised by the handler already say what is wrong with the packet and pass unchanged.
    // Those of the XML reader are wrapped, so callers meet a single exception type from here.
    throw;
  } catch (const Exception& E) {
    throw EDatabaseError("Invalid XML data packet: " + E.Message());
  }
  if (!H->SawRoot) throw EDatabaseError("Not a data packet: the root element is not DATAPACKET");
  FieldDefs = std::move(H->Defs);
  FRecords = std::move(H->Rows);
}

void TCustomClientDataSet::LoadFromStream(TStream* AStream) {
  Close();
  // Takes what lies between the current position and the end, so a packet may follow other data in
  // the stream but must be the last thing in it.
  std::string B(static_cast<std::size_t>(AStream->GetSize() - AStream->GetPosition()), '\0');
  if (!B.empty()) AStream->ReadBuffer(B.data(), static_cast<Int64>(B.size()));
  FieldDefs.clear();
  FRecords.clear();
  try {
    if (B.size() >= 4 && std::memcmp(B.data(), cMagic, 4) == 0) LoadBinary(B);
    else LoadXML(B);
  } catch (...) {
    // After a failure the dataset stays closed, with neither fields nor rows; its former content
    // was given up before the load began.
    FieldDefs.clear();
    FRecords.clear();
    throw;
  }
  Open();
}

namespace {
// Runs while static objects are initialized, before main. Both classes get a type entry naming
// their parent, but RegisterClass is called for TClientDataSet alone.
const TQvRegistration Registration([] {
  QvRegisterType<TCustomClientDataSet>("DBClient.TCustomClientDataSet").Parent<TDataSet>();
  QvRegisterType<TClientDataSet>("DBClient.TClientDataSet").Parent<TCustomClientDataSet>();
  RegisterClass<TClientDataSet>();
});
}  // namespace

}  // namespace qv
