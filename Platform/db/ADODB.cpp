/*
 * Turns the rows of a dataset into one binary TableGram stream: a header, a descriptor for each
 * column, the rows and an end byte. QvADOColumnTypeOf maps a field to a type code and flags, and
 * PutValue later switches on that same code, so a new code needs a case in both. The nullable flag
 * also decides which columns get a bit in the row bitmap. Save gathers the output in a memory
 * buffer and writes it in one call, so a value that fails to convert leaves the destination
 * untouched.
 */
#include "Platform/db/ADODB.h"

#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <charconv>
#include <cstring>

namespace qv {

namespace {

// Flag words of the descriptors: 0x40 marks a column that may be null.
constexpr std::uint16_t cNullable = 0x40;

// Growing output buffer. Callers cast signed values to unsigned first, so -2 through U16 goes out
// as FE FF.
struct TOut {
  std::string B;
  // little-endian bytes of an unsigned value
  template <class T>
  void Put(T V) {
    char Bytes[sizeof(T)];
    for (std::size_t I = 0; I < sizeof(T); ++I) Bytes[I] = static_cast<char>((V >> (8 * I)) & 0xFF);
    B.append(Bytes, sizeof(T));
  }
  void U8(std::uint8_t V) { B.push_back(static_cast<char>(V)); }
  void U16(std::uint16_t V) { Put(V); }
  void U32(std::uint32_t V) { Put(V); }
  void U64(std::uint64_t V) { Put(V); }
  void Dbl(double D) {
    std::uint64_t U;
    std::memcpy(&U, &D, 8);
    U64(U);
  }
  void Wide(std::u16string_view S) {
    for (char16_t C : S) U16(static_cast<std::uint16_t>(C));
  }
};

// Stored ISO text "YYYY-MM-DD hh:nn:ss[.zzz]" read by its digits (the common case); false
// for anything else, which takes the long way through TDateTime.
bool CanonicalDateTime(const TQvDBValue& V, Word& Y, Word& M, Word& D, Word& H, Word& N, Word& S, Word& Ms) {
  std::string_view T = V.S;
  // The length test comes first because the fixed positions after it are read without a further
  // check.
  if (V.Kind != TQvDBKind::Text || T.size() < 19 || T[4] != '-' || T[7] != '-' || (T[10] != ' ' && T[10] != 'T') ||
      T[13] != ':' || T[16] != ':')
    return false;
  auto Dig = [&](std::size_t From, std::size_t Count, Word& Out) {
    unsigned R = 0;
    for (std::size_t I = From; I < From + Count; ++I) {
      if (T[I] < '0' || T[I] > '9') return false;
      R = R * 10 + static_cast<unsigned>(T[I] - '0');
    }
    Out = static_cast<Word>(R);
    return true;
  };
  if (!Dig(0, 4, Y) || !Dig(5, 2, M) || !Dig(8, 2, D) || !Dig(11, 2, H) || !Dig(14, 2, N) || !Dig(17, 2, S)) return false;
  Ms = 0;
  if (T.size() > 19) {
    // Accepts one to three fraction digits; a bare point or a longer fraction is refused. ".5"
    // reads as 5 and is padded twice to 500 ms.
    if (T[19] != '.' || T.size() > 23 || T.size() == 20) return false;
    Word F = 0;
    if (!Dig(20, T.size() - 20, F)) return false;
    for (std::size_t I = T.size(); I < 23; ++I) F = static_cast<Word>(F * 10);
    Ms = F;
  }
  TDateTime Check;
  // The digit checks alone would let month 13 through; the trial encoding refuses it. On false the
  // outputs may be partly filled, so the caller must set them all again.
  return TryEncodeDateTime(Y, M, D, H, N, S, Ms, Check);
}

// A decimal text ("-123.45", "7", "1e3" is refused) as magnitude digits and scale.
void PutDecimal(TOut& O, const TField* F, std::uint8_t APrecision) {
  // Writes 19 bytes: precision, scale, sign (1 for plus, 0 for minus) and a 16-byte magnitude.
  // "-123.45" gives scale 2, sign 0 and magnitude 12345.
  std::string T = F->AsString();
  std::string_view S = T;
  bool Neg = false;
  if (!S.empty() && (S.front() == '-' || S.front() == '+')) {
    Neg = S.front() == '-';
    S.remove_prefix(1);
  }
  unsigned __int128 M = 0;
  int Scale = 0, Digits = 0;
  bool Point = false;
  for (char C : S) {
    if (C == '.' && !Point) {
      Point = true;
      continue;
    }
    // At most 38 digits are taken, leading zeros included, which keeps the magnitude within 128
    // bits. A second point also ends here, as it is no digit.
    if (C < '0' || C > '9' || ++Digits > 38)
      throw EDatabaseError(Format("Field '%s': '%s' cannot be saved as a numeric value", F->FieldName(), T));
    M = M * 10 + static_cast<unsigned>(C - '0');
    if (Point) ++Scale;
  }
  O.U8(APrecision);
  O.U8(static_cast<std::uint8_t>(Scale));
  O.U8(Neg ? 0 : 1);
  for (int I = 0; I < 16; ++I) O.U8(static_cast<std::uint8_t>(M >> (8 * I)));
}

// Writes one non-null value in the layout its column's type code calls for. Codes 128 and 130 put
// a 32-bit byte count in front; the others have a fixed size.
void PutValue(TOut& O, const TField* F, const TQvADOColumnType& C) {
  switch (C.FieldType) {
    case 2: O.U16(static_cast<std::uint16_t>(F->AsInteger())); break;
    case 3: O.U32(static_cast<std::uint32_t>(F->AsInteger())); break;
    case 20: O.U64(static_cast<std::uint64_t>(F->AsLargeInt())); break;
    case 5: O.Dbl(F->AsFloat()); break;
    case 6: O.U64(static_cast<std::uint64_t>(F->AsCurrency().Scaled)); break;
    case 7: O.Dbl(F->AsDateTime().Value); break;
    case 11: O.U16(F->AsBoolean() ? 0xFFFF : 0); break;
    case 72: {
      TGUID G = F->AsGuid();
      // The first three parts go out low byte first and D4 in its stored order, so
      // 00112233-4455-... starts 33 22 11 00 55 44.
      O.U32(G.D1);
      O.U16(G.D2);
      O.U16(G.D3);
      for (std::uint8_t B : G.D4) O.U8(B);
      break;
    }
    case 128: {
      TBytes B = F->AsBytes();
      O.U32(static_cast<std::uint32_t>(B.size()));
      O.B.append(reinterpret_cast<const char*>(B.data()), B.size());
      break;
    }
    case 130: {
      // V and Copy must outlive T, which is only a view into one of them.
      TQvDBValue V = F->Value();
      std::string Copy;
      std::string_view T = V.S;
      if (V.Kind != TQvDBKind::Text && V.Kind != TQvDBKind::Blob) {
        Copy = F->AsString();
        T = Copy;
      }
      bool Ascii = true;
      for (unsigned char C : T)
        if (C >= 0x80) {
          Ascii = false;
          break;
        }
      if (Ascii) {  // one code unit per byte
        // The count is in bytes, not characters: "abc" writes 6, then 61 00 62 00 63 00. This
        // branch gives the same bytes as the UTF-16 one without converting.
        O.U32(static_cast<std::uint32_t>(T.size() * 2));
        const std::size_t At = O.B.size();
        O.B.resize(At + 2 * T.size());
        for (std::size_t I = 0; I < T.size(); ++I) {
          O.B[At + 2 * I] = T[I];
          O.B[At + 2 * I + 1] = '\0';
        }
      } else {
        std::u16string W = UTF8ToUTF16(T);
        O.U32(static_cast<std::uint32_t>(W.size() * 2));
        O.Wide(W);
      }
      break;
    }
    case 131: PutDecimal(O, F, static_cast<std::uint8_t>(C.Precision)); break;
    case 135: {
      Word Y, M, D, H, N, S, Ms;
      if (!CanonicalDateTime(F->Value(), Y, M, D, H, N, S, Ms)) DecodeDateTime(F->AsDateTime(), Y, M, D, H, N, S, Ms);
      // A time field carries day zero of TDateTime, 1899-12-30, whatever date its value holds.
      if (F->DataType() == ftTime) {
        Y = 1899;
        M = 12;
        D = 30;
      }
      for (Word V : {Y, M, D, H, N, S}) O.U16(V);
      // The fraction is stored in nanoseconds: 250 ms becomes 250000000, and the largest, 999 ms,
      // still fits 32 bits.
      O.U32(static_cast<std::uint32_t>(Ms) * 1000000u);
      break;
    }
    default: break;
  }
}

}  // namespace

// Chooses type code, length, precision, scale and flags for a field. A required field mostly loses
// the 0x40 flag and with it its bitmap bit; memo types keep it regardless, since 232 contains
// 0x40.
TQvADOColumnType QvADOColumnTypeOf(const TField* AField) {
  const bool Null = !AField->Required();
  const std::uint16_t N = Null ? cNullable : 0;
  TQvADOColumnType C;
  C.Scale = 255;
  switch (AField->DataType()) {
    case ftSmallint: C = {2, 2, 5, 255, static_cast<std::uint16_t>(0x20 | N)}; break;
    case ftInteger:
    case ftWord: C = {3, 4, 10, 255, static_cast<std::uint16_t>(0x20 | N)}; break;
    // Flags 16 lack 0x40, so this column has no bitmap bit and its value is written in every row.
    case ftAutoInc: C = {3, 4, 10, 255, 16}; break;
    case ftLargeint: C = {20, 8, 19, 255, static_cast<std::uint16_t>(0x20 | N)}; break;
    case ftFloat: C = {5, 8, 15, 255, static_cast<std::uint16_t>(0x20 | N)}; break;
    case ftCurrency: {
      auto* F = dynamic_cast<const TFloatField*>(AField);
      C = {6, 8, static_cast<std::uint16_t>(F ? F->Precision() : 19), 255, static_cast<std::uint16_t>(0x20 | N)};
      break;
    }
    // Length 19 matches what PutDecimal writes, and the field's Size serves as the scale.
    case ftBCD: {
      auto* F = dynamic_cast<const TBCDField*>(AField);
      C = {131, 19, static_cast<std::uint16_t>(F ? F->Precision() : 18), static_cast<std::uint16_t>(AField->Size()),
           static_cast<std::uint16_t>(0x20 | N)};
      break;
    }
    case ftBoolean: C = {11, 2, 255, 255, static_cast<std::uint16_t>(0x20 | N)}; break;
    case ftDate: C = {7, 8, 255, 255, static_cast<std::uint16_t>(0x20 | N)}; break;
    case ftTime:
    case ftDateTime: C = {135, 16, 19, 3, static_cast<std::uint16_t>(0x20 | N)}; break;
    case ftGuid: C = {72, 16, 255, 255, static_cast<std::uint16_t>(0x20 | N)}; break;
    // texts as wide text with a 32-bit length, so any length fits
    case ftString:
    case ftFixedChar:
    case ftWideString: C = {130, static_cast<std::uint16_t>(AField->Size()), 255, 255, static_cast<std::uint16_t>(Null ? 96 : 0)}; break;
    case ftMemo:
    case ftFmtMemo: C = {130, 0, 255, 255, 232}; break;
    case ftBlob:
    case ftGraphic: C = {128, 0xFFFF, 255, 255, static_cast<std::uint16_t>(Null ? 232 : 136)}; break;
    default:
      throw EDatabaseError(Format("Field type %d cannot be saved", static_cast<int>(AField->DataType())));
  }
  return C;
}

// Moves the dataset's own cursor from the first row to the end and does not restore the position.
// Column types are worked out first, so an unsupported field raises before the cursor moves.
void TQvADORecordset::Save(const IRef<IStream>& ADestination, int APersistFormat) {
  if (APersistFormat != adPersistADTG) throw EDatabaseError("Only the TableGram persist format is supported");
  TDataSet* D = FDataSet;
  const int N = D->FieldCount();
  std::vector<TQvADOColumnType> Types;
  for (int I = 0; I < N; ++I) Types.push_back(QvADOColumnTypeOf(D->Fields(I)));
  TOut O;
  // The explicit length keeps the trailing zero byte, at which a plain C string would end.
  O.B = std::string("QVADTG\x01\x00", 8);  // header; the readers skip it
  for (int I = 0; I < N; ++I) {
    const TQvADOColumnType& C = Types[static_cast<std::size_t>(I)];
    O.U32(0x00018000);  // the column marker 00 80 01 00
    O.U16(static_cast<std::uint16_t>(I + 1));
    std::u16string Name = UTF8ToUTF16(D->Fields(I)->FieldName());
    // Counts UTF-16 code units, unlike the text values in the rows, whose prefix counts bytes.
    O.U16(static_cast<std::uint16_t>(Name.size()));
    O.Wide(Name);
    // The zeros are spelled as 16-bit values because a braced list of mixed types would not
    // compile here.
    for (std::uint16_t W : {C.FieldType, C.Length, std::uint16_t(0), C.Precision, std::uint16_t(0), C.Scale,
                            std::uint16_t(0), C.Flags, std::uint16_t(0), std::uint16_t(0)})
      O.U16(W);
    O.U16(0xFFFF);                  // end of column
    O.U8(I + 1 == N ? 7 : 6);       // 7: the last descriptor
    if (I + 1 != N) O.U8(0);        // the token byte between descriptors
  }
  int Bits = 0;
  for (const auto& C : Types)
    if (C.Flags & cNullable) ++Bits;
  bool Any = false;
  for (D->First(); !D->Eof(); D->Next()) {
    // Written before each row except the first, so an empty dataset has only the end byte after
    // its descriptors.
    if (Any) O.U8(0x10);  // another row follows
    Any = true;
    // One bit per nullable column, rounded up to whole bytes: nine such columns take two bytes.
    std::string Bitmap(static_cast<std::size_t>((Bits + 7) / 8), '\0');
    int Bit = 0;
    for (int I = 0; I < N; ++I) {
      if (!(Types[static_cast<std::size_t>(I)].Flags & cNullable)) continue;
      // A set bit means a value follows. Bits run from the highest down, so the third nullable
      // column uses 0x20 of the first byte.
      if (!D->Fields(I)->IsNull()) Bitmap[static_cast<std::size_t>(Bit / 8)] |= static_cast<char>(0x80 >> (Bit % 8));
      ++Bit;
    }
    O.B += Bitmap;
    Bit = 0;
    for (int I = 0; I < N; ++I) {
      const TQvADOColumnType& C = Types[static_cast<std::size_t>(I)];
      const bool HasBit = C.Flags & cNullable;
      // Bit must advance here exactly as in the loop above, for null and non-null columns alike,
      // or later columns would test the wrong bit. A null column writes no bytes.
      if (HasBit && !(Bitmap[static_cast<std::size_t>(Bit / 8)] & (0x80 >> (Bit % 8)))) {
        ++Bit;
        continue;
      }
      if (HasBit) ++Bit;
      PutValue(O, D->Fields(I), C);
    }
  }
  O.U8(0x0F);  // end of the rows
  Cardinal Written = 0;
  // A short write counts as a failure even when the stream answers S_OK.
  if (ADestination->Write(O.B.data(), static_cast<Cardinal>(O.B.size()), Written) != S_OK || Written != O.B.size())
    throw EDatabaseError("The recordset could not be written to the stream");
}

TADODataSet::TADODataSet(TComponent* AOwner) : TQvSQLiteDataSet(AOwner) {}
TADODataSet::~TADODataSet() = default;

// Creates the recordset on first use and returns the same object afterwards. The dataset owns it,
// so callers must not delete it; the open check is repeated on each call.
TQvADORecordset* TADODataSet::Recordset() {
  if (!Active()) throw EDatabaseError(GetName() + ": Cannot perform this operation on a closed dataset");
  if (!FRecordset) FRecordset = std::make_unique<TQvADORecordset>(this);
  return FRecordset.get();
}

namespace {
// Nothing reads this constant; it is there for its constructor, which receives the registration of
// the class and its parent.
const TQvRegistration Registration([] { QvRegisterType<TADODataSet>("ADODB.TADODataSet").Parent<TQvSQLiteDataSet>(); });
}  // namespace

}  // namespace qv
