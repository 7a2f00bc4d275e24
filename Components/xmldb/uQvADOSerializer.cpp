/*
 * Turns a recordset that ADO saved in its ADTG form into an XML data packet, a JSON document or a
 * plain text dump, going from saved bytes to output text without building records. Run points the
 * read position at the bytes and starts the format class's DoSerialize, which must run
 * SerializeFields before SerializeRows. SerializeFields parses the column descriptors, gives each
 * column a value writer and leaves the read position at the first row. The row loops then call
 * those writers through member pointers. The writers share the read position, the output buffer
 * FOut and the flag FFieldValueNull, by which a writer reports a zero-length value to its row
 * loop.
 */
#include "Components/xmldb/uQvADOSerializer.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvStreams.h"
#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xmldb/uQvDatasetSerializer_Impl.h"
#include "Components/xmldb/uQvXMLDBStartup_Impl.h"
#include "Components/xmldb/DBClient.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

using PInfo = TQvADODatasetSerializer::PFieldInfo;
// The value writers share one signature with an untyped argument, since they are called through
// one kind of member pointer; this recovers the column description that the row loops pass in.
PInfo Info(void* P) { return static_cast<PInfo>(P); }

// Shared exit of the bounds checks. It does not return, so code after a check may rely on the
// bytes being there.
[[noreturn]] void Short() { throw EQvADOStreamError("The saved recordset ends inside a value"); }


// "yyyymmdd" and, unless it is midnight, "Thh:nn:ssmmm", as the packets of ADO datasets
// write dates.
void AppendDigits(std::string& AOut, unsigned V, int ACount) {
  // Digits are filled from the last place backwards, which pads with zeros and drops digits that
  // do not fit: 7 in three places gives "007", 1234 in two gives "34". ACount must not exceed the
  // 8 bytes of B; the callers here use 2 to 4.
  char B[8];
  for (int I = ACount - 1; I >= 0; --I, V /= 10) B[I] = static_cast<char>('0' + V % 10);
  AOut.append(B, static_cast<std::size_t>(ACount));
}

void CompactDateTime(std::string& AOut, unsigned Y, unsigned M, unsigned D, unsigned H, unsigned N, unsigned S,
                     unsigned Ms) {
  AppendDigits(AOut, Y, 4);
  AppendDigits(AOut, M, 2);
  AppendDigits(AOut, D, 2);
  // The milliseconds follow the seconds with no separator: 5 March 2024, 14:07:09.050 becomes
  // "20240305T14:07:09050", while midnight of that day is just "20240305".
  if (H || N || S || Ms) {
    AOut.push_back('T');
    AppendDigits(AOut, H, 2);
    AOut.push_back(':');
    AppendDigits(AOut, N, 2);
    AOut.push_back(':');
    AppendDigits(AOut, S, 2);
    AppendDigits(AOut, Ms, 3);
  }
}

// UTF-16LE bytes as UTF-8 appended to AOut; ASCII code units are copied directly.
void AppendWideBytes(std::string& AOut, const std::uint8_t* P, std::size_t ACount) {
  // Copying stops at the first unit that is not ASCII, and everything from there is converted in
  // one piece. A surrogate pair therefore reaches UTF16ToUTF8 whole, as its first half already
  // ends the copying.
  std::size_t I = 0;
  while (I < ACount && P[2 * I + 1] == 0 && P[2 * I] < 0x80) AOut.push_back(static_cast<char>(P[2 * I++]));
  if (I == ACount) return;
  std::u16string Rest(ACount - I, u'\0');
  // Units are put together from single bytes, so neither the alignment of P nor the byte order of
  // the machine matters.
  for (std::size_t K = I; K < ACount; ++K)
    Rest[K - I] = static_cast<char16_t>(P[2 * K] | (P[2 * K + 1] << 8));
  AOut += UTF16ToUTF8(Rest);
}


// Text of a MINVALUE or MAXVALUE attribute. Currency is tested first so that a currency bound goes
// through the same routine as the currency values in the rows.
std::string BoundText(const Variant& V) {
  if (VarType(V) == varCurrency) return QvDBCurrencyText(V.AsCurrency());
  std::string R;
  if (VarIsFloat(V)) detail::AppendFloat(R, V.AsDouble(), false);
  else detail::AppendInt(R, V.AsInt64());
  return R;
}

bool IsOneOf(int V, std::initializer_list<int> L) {
  for (int X : L)
    if (V == X) return true;
  return false;
}

// The union of the type 130 subtypes that GetFieldMetadata maps to wide text. Keep the two in
// step: a subtype accepted there but missing here falls through to the exception at the end of the
// XML SerializeFieldMetadata. Subtypes 202, 232 and 234 are handled apart, as "bin.hex".
bool IsWideTextSubType(int S) { return IsOneOf(S, {8, 104, 24, 120, 136, 74, 98, 106, 0, 96}); }

}  // namespace

// AMagnitude is a 128-bit unsigned integer with its lowest byte first, AScale the number of
// decimals. ASign 1 means positive; any other value puts a minus in front.
std::string QvADODecimalText(const std::uint8_t (&AMagnitude)[16], std::uint8_t AScale, std::uint8_t ASign) {
  unsigned __int128 M = 0;
  // Starts at the highest byte, so each shift makes room for the next lower one.
  for (int I = 15; I >= 0; --I) M = (M << 8) | AMagnitude[I];
  char Digits[48];
  int N = 0;
  // Digits come out lowest first and are reversed below. The loop body runs at least once, so zero
  // yields "0"; the largest 128-bit value has 39 digits and fits the buffer.
  do {
    Digits[N++] = static_cast<char>('0' + static_cast<int>(M % 10));
    M /= 10;
  } while (M != 0);
  std::string D(Digits, static_cast<std::size_t>(N));
  std::reverse(D.begin(), D.end());
  // Zeros are added until at least one digit stands before the point: magnitude 5 with scale 2
  // goes from "5" to "005" and then to "0.05".
  if (D.size() < static_cast<std::size_t>(AScale) + 1) D.insert(0, static_cast<std::size_t>(AScale) + 1 - D.size(), '0');
  if (AScale > 0) D.insert(D.size() - AScale, 1, '.');
  return ASign != 1 ? "-" + D : D;
}

// ---------------------------------------------------------------------------
// Construction and the run
// ---------------------------------------------------------------------------
void TQvADODatasetSerializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  TQvSerializer::Create(AInstance, ATypeInfo);
  Assert(AInstance != nullptr);
  Assert(ATypeInfo != nullptr && ATypeInfo->Kind == tkClass);
  // The untyped pointer is read back as a TObject pointer, so the caller must have passed exactly
  // that; a pointer to another base or to the derived class could be misread before the dynamic
  // cast checks anything.
  FDataset = dynamic_cast<TADODataSet*>(static_cast<TObject*>(AInstance));
  if (!FDataset) throw EInvalidCast("Invalid class typecast");
  // A dataset that implements this interface supplies its own options. They are only starting
  // values: the setters, as TQvADODatasetConverter uses them, replace them before the run.
  if (auto* S = dynamic_cast<IQvSerializableADODataset*>(static_cast<TObject*>(FDataset))) {
    FAddRecNoAsField = S->GetAddRecNoAsField();
    FNotAllowedFieldOptions = S->GetNotAllowedFieldOptions();
  } else {
    FAddRecNoAsField = false;
    FNotAllowedFieldOptions = TQvAllowedDataSetFieldOptionsSet();
  }
  // Markers that SerializeFields looks for, compared as little-endian numbers: the start is the
  // four bytes 00 80 01 00, the end the two bytes FF FF.
  FColumnStart = 0x00018000;
  FColumnEnd = 0xFFFF;
}

// Call this only between rows or after the document is complete. The row loops remember a position
// in FOut and cut back to it when a value is dropped, and a flush within a row would make that
// position meaningless.
void TQvADODatasetSerializer::FlushOut() {
  if (FOut.empty()) return;
  FStream->WriteBuffer(FOut.data(), static_cast<Int64>(FOut.size()));
  FOut.clear();
}

// One complete pass over ASaved. Counters, columns and buffer are reset first, so the same
// serializer can run again. The input is not copied, so the bytes behind ASaved must stay alive
// until this returns.
void TQvADODatasetSerializer::Run(std::string_view ASaved, TStream* AStream) {
  FRecordCount = 0;
  FFieldList.clear();
  FOut.clear();
  FLastRow = false;
  FInputStart = reinterpret_cast<const std::uint8_t*>(ASaved.data());
  FInputLength = static_cast<Integer>(ASaved.size());
  FInputEnd = FInputStart + ASaved.size();
  FInputPos = FInputStart;
  FStream = AStream;
  // a stream that can be cut back takes the document as it grows (and is cut back should
  // the run fail); any other gets it whole at the end
  const Int64 Start = detail::RollbackStart(AStream);
  FWriteThrough = Start >= 0;
  try {
    TQvSerializer::Serialize(AStream);
    FlushOut();
  } catch (...) {
    // Text not yet written is dropped and text already written is cut off the stream, so a failed
    // run leaves no partial document where rolling back is possible.
    FOut.clear();
    if (Start >= 0) detail::RollBack(AStream, Start);
    FFieldList.clear();
    FInputStart = FInputEnd = FInputPos = nullptr;
    throw;
  }
  // The column descriptions hold pointers to dataset fields and the input pointers refer to the
  // caller's bytes, so neither is kept after the run. FRecordCount stays, because the converter
  // asks for the count afterwards.
  FFieldList.clear();
  FInputStart = FInputEnd = FInputPos = nullptr;
}

void TQvADODatasetSerializer::Serialize(TStream* AStream) {
  // The cursor and lock settings have to be made on a closed dataset, so an open one is closed
  // first. The dataset is also closed on both ways out, whatever state it came in, and the
  // settings stay changed.
  FDataset->Close();
  FDataset->SetCursorLocation(clUseClient);
  FDataset->SetCursorType(ctOpenForwardOnly);
  FDataset->SetLockType(ltReadOnly);
  // Declared before the adapter that writes into it, so it is destroyed after the adapter. Run
  // reads this memory in place.
  TQvMemoryStream Saved(131072);
  IRef<IStream> Adapter(new TStreamAdapter(&Saved));
  try {
    FDataset->Open();
    FDataset->Recordset()->Save(Adapter, adPersistADTG);
    Run(std::string_view(static_cast<const char*>(Saved.Memory()), static_cast<std::size_t>(Saved.GetSize())), AStream);
  } catch (...) {
    FDataset->Close();
    throw;
  }
  FDataset->Close();
}

// Takes bytes saved earlier and does not open the dataset. GetFieldMetadata still matches columns
// to whatever fields FDataset has at that moment; with no fields, columns carry no field, origin
// or bounds, and type 129 columns are refused.
void TQvADODatasetSerializer::SerializeSaved(std::string_view ASaved, TStream* AStream) { Run(ASaved, AStream); }

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------
void TQvADODatasetSerializer::IncParsePos(std::size_t ACount) {
  if (Left() < ACount) Short();
  FInputPos += ACount;
}

// The check comes before the copy, so on failure neither the buffer nor the read position has
// changed.
void TQvADODatasetSerializer::ReadBuffer(void* ABuffer, std::size_t ACount) {
  if (Left() < ACount) Short();
  std::memcpy(ABuffer, FInputPos, ACount);
  FInputPos += ACount;
}

namespace {
// Builds the value in the unsigned type and converts at the end, which keeps the shifts free of
// sign trouble: the bytes FE FF read as a 16-bit signed value give 0xFFFE, that is -2. Reading
// byte by byte also works at odd addresses, which occur all the time in this packed input.
template <class T>
T ReadLE(const std::uint8_t* P) {
  std::make_unsigned_t<T> V = 0;
  for (std::size_t I = 0; I < sizeof(T); ++I) V |= static_cast<std::make_unsigned_t<T>>(P[I]) << (8 * I);
  return static_cast<T>(V);
}
}  // namespace

namespace {
// One little-endian value at the read position, checked against the end.
template <class T>
T Take(const std::uint8_t*& APos, const std::uint8_t* AEnd) {
  if (static_cast<std::size_t>(AEnd - APos) < sizeof(T)) Short();
  T V = ReadLE<T>(APos);
  APos += sizeof(T);
  return V;
}
}  // namespace

Integer TQvADODatasetSerializer::ReadInteger() { return Take<std::int32_t>(FInputPos, FInputEnd); }
Int64 TQvADODatasetSerializer::ReadInt64() { return Take<std::int64_t>(FInputPos, FInputEnd); }
SmallInt TQvADODatasetSerializer::ReadSmallInt() { return Take<std::int16_t>(FInputPos, FInputEnd); }
Byte TQvADODatasetSerializer::ReadByte() { return Take<std::uint8_t>(FInputPos, FInputEnd); }
Word TQvADODatasetSerializer::ReadWord() { return Take<std::uint16_t>(FInputPos, FInputEnd); }
LongWord TQvADODatasetSerializer::ReadLongWord() { return Take<std::uint32_t>(FInputPos, FInputEnd); }
ShortInt TQvADODatasetSerializer::ReadShortInt() { return Take<std::int8_t>(FInputPos, FInputEnd); }

// The four bytes are read as an integer and their bits copied into the float; a plain conversion
// would change the number.
Single TQvADODatasetSerializer::ReadSingle() {
  std::uint32_t U = ReadLongWord();
  Single F;
  std::memcpy(&F, &U, 4);
  return F;
}
Double TQvADODatasetSerializer::ReadDouble() {
  std::uint64_t U = static_cast<std::uint64_t>(ReadInt64());
  Double D;
  std::memcpy(&D, &U, 8);
  return D;
}
// The stored 64-bit integer is taken over as the scaled currency value, with no floating-point
// step that could round it.
Currency TQvADODatasetSerializer::ReadCurrency() { return Currency::FromScaled(ReadInt64()); }

// ACount is in UTF-16 units, not bytes. The check divides what is left instead of doubling ACount,
// so a huge count cannot overflow and slip through.
std::u16string TQvADODatasetSerializer::ReadWideString(std::size_t ACount) {
  if (Left() / 2 < ACount) Short();
  std::u16string W(ACount, u'\0');
  for (std::size_t I = 0; I < ACount; ++I) W[I] = static_cast<char16_t>(ReadLE<std::uint16_t>(FInputPos + 2 * I));
  FInputPos += 2 * ACount;
  return W;
}

// Reads a four-byte length in bytes. Negative values are refused before the conversion to
// unsigned, and the rest is compared with what remains after the prefix, so a caller may read that
// many bytes without another check.
std::size_t TQvADODatasetSerializer::ReadLength(std::size_t AUnit) {
  (void)AUnit;
  Integer L = ReadInteger();
  if (L < 0 || static_cast<std::size_t>(L) > Left())
    throw EQvADOStreamError(qv::Format("The saved recordset holds a length out of range (%d)", L));
  return static_cast<std::size_t>(L);
}

// ---------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------
void TQvADODatasetSerializer::SerializeFields() {
  // Counts the columns that own a bit in each row's null bitmap. GetFieldMetadata raises it column
  // by column, so the descriptors must be handled in stream order.
  FColumnCountNotAutoInc = 0;
  auto MarkerAt = [this](const std::uint8_t* P) {
    return FInputEnd - P >= 4 && ReadLE<std::uint32_t>(P) == FColumnStart;
  };
  // the first descriptor: the marker followed by the ordinal 1
  while (FInputPos < FInputEnd) {
    if (MarkerAt(FInputPos)) {
      if (FInputEnd - FInputPos >= 6 && ReadLE<std::uint16_t>(FInputPos + 4) == 1) break;
      // A marker with another ordinal is not the first column. The step is limited to what is
      // left, so the position cannot pass the end.
      FInputPos += std::min<std::size_t>(5, Left());
    } else {
      ++FInputPos;
    }
  }
  if (FInputPos >= FInputEnd) throw EQvADOStreamError("The saved recordset holds no column descriptor");
  bool Last = false;
  // Each pass handles one descriptor or skips one byte. A descriptor is the marker, the ordinal,
  // the name's length in UTF-16 units, the name, ten 16-bit values, further bytes up to an end
  // marker, and one byte that is 7 after the last column.
  while (FInputPos < FInputEnd && !Last) {
    if (MarkerAt(FInputPos)) {
      IncParsePos(4);
      auto D = std::make_unique<TFieldInfo>();
      D->FieldIdx = ReadSmallInt();
      const Word N = ReadWord();
      D->FieldName = UTF16ToUTF8(ReadWideString(N));
      // The order of this list is the order in the stream; swapping two entries would swap their
      // meaning without any error here.
      for (std::int16_t* W : {&D->FieldType, &D->FieldLength, &D->Unknown01, &D->FieldWidth, &D->Unknown02,
                              &D->Unknown03, &D->Unknown04, &D->FieldSubType, &D->Unknown05, &D->Unknown06})
        *W = ReadSmallInt();
      // Columns numbered beyond the dataset's own fields are hidden: with 5 fields, ordinal 6 is.
      // A dataset without fields hides nothing. This must be known before the scan below, which
      // also ends at a zero word for hidden columns.
      D->Hidden = D->FieldIdx > FieldCount() && FieldCount() > 0;
      TFieldInfo* P = D.get();
      FFieldList.push_back(std::move(D));
      // Moves in steps of two bytes, so an end marker counts only at an even distance from the
      // values just read.
      for (;;) {
        if (Left() < 2) throw EQvADOStreamError("No \"End Of Column\" found!");
        const std::uint16_t W = ReadLE<std::uint16_t>(FInputPos);
        if (W == FColumnEnd || (P->Hidden && W == 0)) break;
        FInputPos += 2;
      }
      FInputPos += 2;
      Last = ReadByte() == 7;
      // Must come first: it fills in the type names, bounds and flags that SerializeFieldMetadata
      // writes.
      GetFieldMetadata(P);
      SerializeFieldMetadata(P);
      // Leaves at once, without the extra step below, because the byte now at the read position is
      // the first one of the row data.
      if (Last) break;
    }
    if (FInputPos < FInputEnd) ++FInputPos;
  }
  if (!Last) throw EQvADOStreamError("The saved recordset ends before its last column descriptor");
  // An added column with no bytes in the input; the row loops write FRecordCount for it. Subtype
  // 120 has bit 0x40 set, which makes it not required, and Hidden keeps it from taking a null bit.
  // With 8 nullable columns a ninth bit would make the bitmap two bytes long and shift the reading
  // of every row.
  if (FAddRecNoAsField) {
    auto D = std::make_unique<TFieldInfo>();
    D->FieldIdx = static_cast<std::int16_t>(FFieldList.size() + 1);
    D->FieldName = "RecNo";
    D->FieldType = 3;
    D->FieldLength = 4;
    D->FieldWidth = 10;
    D->Unknown03 = 255;
    D->FieldSubType = 120;
    D->Hidden = true;
    TFieldInfo* P = D.get();
    FFieldList.push_back(std::move(D));
    GetFieldMetadata(P);
    SerializeFieldMetadata(P);
  }
  // One bit per nullable column, rounded up to whole bytes: 8 columns need 1 byte, 9 need 2, none
  // need 0. ReadRowStart reads exactly this many bytes before each row's values.
  FBitmap.assign(static_cast<std::size_t>((FColumnCountNotAutoInc + 7) / 8), '\0');
}

// Completes a column: its dataset field, flags, bounds, null bit and value writer. The field is
// looked up by ordinal first and by name if the names differ, since the dataset may order its
// fields differently; a visible column that matches neither way stops the run.
void TQvADODatasetSerializer::GetFieldMetadata(PFieldInfo D) {
  TField* F = nullptr;
  if (D->FieldIdx >= 1 && D->FieldIdx <= FieldCount()) {
    F = FDataset->Fields(D->FieldIdx - 1);
    if (!AnsiSameText(F->FieldName(), D->FieldName)) {
      F = FDataset->FindField(D->FieldName);
      if (!F) throw Exception(qv::Format("There is no field with name (=%s)", D->FieldName));
    }
  }
  D->Field = F;
  // Taken from the stream alone at this point, because it decides below whether the column has a
  // null bit. The dataset's and the caller's wishes are applied only after that.
  D->Required = !(D->FieldSubType & 0x40);
  if (F) {
    D->Origin = F->Origin();
    D->LookupResultField = F->LookupResultField();
    D->ReadOnly = F->ReadOnly() && !FNotAllowedFieldOptions.Contains(aoReadOnly);
    // 0 stands for "no bound"; a negative bound is kept
    if (auto* IF = dynamic_cast<TIntegerField*>(F)) {
      if (IF->MinValue() != 0) D->MinValue = Variant(IF->MinValue());
      if (IF->MaxValue() != 0) D->MaxValue = Variant(IF->MaxValue());
    } else if (auto* FF = dynamic_cast<TFloatField*>(F)) {
      if (FF->MinValue() != 0.0) D->MinValue = Variant(FF->MinValue());
      if (FF->MaxValue() != 0.0) D->MaxValue = Variant(FF->MaxValue());
    } else if (auto* BF = dynamic_cast<TBCDField*>(F)) {
      if (BF->MinValue() != Currency(0)) D->MinValue = Variant(BF->MinValue());
      if (BF->MaxValue() != Currency(0)) D->MaxValue = Variant(BF->MaxValue());
    }
  }
  // Required and hidden columns have no null bit. Required is narrowed here for the output only;
  // doing it earlier would give such a column a bit that the rows do not contain, and every later
  // column would test the wrong one.
  if (D->Required || D->Hidden) {
    D->NullCheckByteIdx = 0;
    D->NullCheckByteVal = 0;
    D->Required = D->Required && !FNotAllowedFieldOptions.Contains(aoRequired) && (!F || F->Required());
  } else {
    // Bits run from the highest down. The tenth nullable column finds the counter at 9 and gets
    // byte 1 with mask 0x40, from 1 << (7 - 1).
    D->NullCheckByteIdx = FColumnCountNotAutoInc / 8;
    D->NullCheckByteVal = static_cast<std::uint8_t>(1u << (7 - FColumnCountNotAutoInc % 8));
    ++FColumnCountNotAutoInc;
  }
  using S = TQvADODatasetSerializer;
  const int Sub = D->FieldSubType;
  // The writer chosen must consume exactly the bytes the column occupies in a row, since nothing
  // else marks where the next value begins. CDSFieldType is more than output text: the row loops
  // compare it with "string" to decide what a zero-length value becomes.
  switch (D->FieldType) {
    case 2: D->WriteFieldValueProc = &S::WriteSmallIntValue; D->CDSFieldType = "i2"; break;
    case 3:
      D->WriteFieldValueProc = &S::WriteIntegerValue;
      D->CDSFieldType = "i4";
      if (Sub == 16 && !FNotAllowedFieldOptions.Contains(aoAutoInc)) D->Subtype = "Autoinc";
      break;
    case 4: D->WriteFieldValueProc = &S::WriteSingleValue; D->CDSFieldType = "r8"; break;
    case 5: D->WriteFieldValueProc = &S::WriteDoubleValue; D->CDSFieldType = "r8"; break;
    case 6: D->WriteFieldValueProc = &S::WriteCurrencyValue; D->CDSFieldType = "fixed"; break;
    case 7: D->WriteFieldValueProc = &S::WriteDateValue; D->CDSFieldType = "dateTime"; break;
    case 11: D->WriteFieldValueProc = &S::WriteBooleanValue; D->CDSFieldType = "boolean"; break;
    case 12: throw Exception("SqlVariantType is not supported");
    case 17: D->WriteFieldValueProc = &S::WriteShortIntValue; D->CDSFieldType = "i2"; break;
    case 20:
    case 25: D->WriteFieldValueProc = &S::WriteBigIntValue; D->CDSFieldType = "i8"; break;
    case 72: D->WriteFieldValueProc = &S::WriteGuidValue; D->CDSFieldType = "string"; break;
    case 128:
      // Subtypes with a message of their own come first; after them only 232 and 136 are let
      // through as binary data.
      if (Sub == 104 || Sub == 8) throw Exception("VarBinaryType is not supported");
      if (Sub == 120 || Sub == 24) throw Exception("BinaryType is not supported");
      if (Sub == 592) throw Exception("TimeStampType is not supported");
      if (Sub != 232 && Sub != 136) throw Exception("Required TimeStampType is not supported");
      D->WriteFieldValueProc = &S::WriteImageValue;
      D->CDSFieldType = "bin.hex";
      break;
    case 129:
      // The class of the dataset field tells a string column from a long text, and FixedChar tells
      // whether a length prefix exists, so this type cannot be read without its field.
      if (!F) throw Exception("Hidden stringfields are not supported");
      if (auto* SF = dynamic_cast<TStringField*>(F)) {
        D->CDSFieldType = "string";
        if (SF->FixedChar()) {
          D->WriteFieldValueProc = &S::WriteFixedStringValue;
          D->Subtype = "FixedChar";
        } else if (D->FieldLength > 256) {
          D->WriteFieldValueProc = &S::WriteLongVarStringValue;
        } else {
          D->WriteFieldValueProc = &S::WriteVarStringValue;
        }
      } else {
        D->WriteFieldValueProc = &S::WriteVarTextValue;
        D->CDSFieldType = "bin.hex";
        D->Subtype = "Text";
      }
      break;
    case 130: {
      // With aoUnicode among the options not allowed, wide columns are declared "string" instead
      // of "string.uni", and WriteWideStringValue hands the same choice to the escaping.
      const char* Uni = FNotAllowedFieldOptions.Contains(aoUnicode) ? "string" : "string.uni";
      if (Sub == 8 || Sub == 104) {
        D->CDSFieldType = Uni;
        // FieldLength decides the size of the length prefix: one byte up to 255, four bytes above.
        D->WriteFieldValueProc = D->FieldLength <= 255 ? &S::WriteVarWideShortStringValue : &S::WriteVarWideStringValue;
      } else if (IsOneOf(Sub, {24, 120, 136})) {
        D->CDSFieldType = Uni;
        D->WriteFieldValueProc = &S::WriteFixedWideStringValue;
      } else if (IsOneOf(Sub, {74, 98, 106})) {
        D->CDSFieldType = Uni;
        D->WriteFieldValueProc = D->FieldLength == 255 ? &S::WriteVarWideTextValue : &S::WriteVarWideStringValue;
      } else if (Sub == 0 || Sub == 96) {
        D->CDSFieldType = Uni;
        D->WriteFieldValueProc = &S::WriteVarWideTextValue;
      } else if (IsOneOf(Sub, {202, 232, 234})) {
        D->CDSFieldType = "bin.hex";
        D->WriteFieldValueProc = &S::WriteVarWideTextValue;
      } else {
        throw Exception(qv::Format("Field %s has an unknown fieldtype %d; subtype %d", D->FieldName,
                               static_cast<int>(D->FieldType), Sub));
      }
      break;
    }
    case 131: D->WriteFieldValueProc = &S::WriteDecimalValue; D->CDSFieldType = "fixed"; break;
    case 135: D->WriteFieldValueProc = &S::WriteDateTimeValue; D->CDSFieldType = "dateTime"; break;
    default: throw Exception(qv::Format("FieldType %d is not supported", static_cast<int>(D->FieldType)));
  }
}

// ---------------------------------------------------------------------------
// Value writers
// ---------------------------------------------------------------------------
void TQvADODatasetSerializer::WriteShortIntValue(void*) { detail::AppendInt(FOut, ReadByte()); }
// The numeric writers emit bare text. The XML row loop puts quotes around it and JSON needs none,
// so both formats can use them.
void TQvADODatasetSerializer::WriteSmallIntValue(void*) { detail::AppendInt(FOut, ReadSmallInt()); }
void TQvADODatasetSerializer::WriteIntegerValue(void*) { detail::AppendInt(FOut, ReadInteger()); }
void TQvADODatasetSerializer::WriteBigIntValue(void*) { detail::AppendInt(FOut, ReadInt64()); }
void TQvADODatasetSerializer::WriteDoubleValue(void*) { detail::AppendFloat(FOut, ReadDouble(), false); }
void TQvADODatasetSerializer::WriteSingleValue(void*) { detail::AppendSingle(FOut, ReadSingle(), false); }
void TQvADODatasetSerializer::WriteCurrencyValue(void*) { FOut += QvDBCurrencyText(ReadCurrency()); }

// Consumes 19 bytes: precision, scale, sign and the 16-byte magnitude. The precision is not needed
// for the text but must be read to reach the scale.
void TQvADODatasetSerializer::WriteDecimalValue(void*) {
  (void)ReadByte();  // precision
  const Byte Scale = ReadByte();
  const Byte Sign = ReadByte();
  std::uint8_t M[16];
  ReadBuffer(M, 16);
  FOut += QvADODecimalText(M, Scale, Sign);
}

// ACount is in UTF-16 units. A count of zero or less writes nothing and sets FFieldValueNull,
// leaving the row loop to decide between an empty value and none.
void TQvADODatasetSerializer::WriteWideStringValue(Integer ACount) {
  if (ACount <= 0) {
    FFieldValueNull = true;
    return;
  }
  if (Left() / 2 < static_cast<std::size_t>(ACount)) Short();
  FScratch.clear();
  AppendWideBytes(FScratch, FInputPos, static_cast<std::size_t>(ACount));
  FInputPos += 2 * static_cast<std::size_t>(ACount);
  // The text is first made UTF-8 in FScratch and then escaped into FOut, as escaping can lengthen
  // it.
  detail::EscapeXML(FOut, FScratch, FNotAllowedFieldOptions.Contains(aoUnicode));
}

// Fixed-width columns have no prefix; FieldLength itself is the number of units to read.
void TQvADODatasetSerializer::WriteFixedWideStringValue(void* P) { WriteWideStringValue(Info(P)->FieldLength); }
// The one-byte prefix counts bytes while the callee wants units: a prefix of 10 stands for 5
// units.
void TQvADODatasetSerializer::WriteVarWideShortStringValue(void*) { WriteWideStringValue(ReadByte() / 2); }
void TQvADODatasetSerializer::WriteVarWideStringValue(void*) {
  WriteWideStringValue(static_cast<Integer>(ReadLength(2) / 2));
}
void TQvADODatasetSerializer::WriteVarWideTextValue(void* P) { WriteVarWideStringValue(P); }

// Narrow counterpart of WriteWideStringValue: here ACount is in bytes, and zero is reported
// through FFieldValueNull in the same way.
void TQvADODatasetSerializer::WriteStringValue(Integer ACount) {
  if (ACount <= 0) {
    FFieldValueNull = true;
    return;
  }
  if (Left() < static_cast<std::size_t>(ACount)) Short();
  detail::EscapeXMLBytes(FOut, std::string_view(reinterpret_cast<const char*>(FInputPos), static_cast<std::size_t>(ACount)));
  FInputPos += ACount;
}

void TQvADODatasetSerializer::WriteFixedStringValue(void* P) { WriteStringValue(Info(P)->FieldLength); }
void TQvADODatasetSerializer::WriteVarStringValue(void*) { WriteStringValue(ReadByte()); }
void TQvADODatasetSerializer::WriteLongVarStringValue(void*) { WriteStringValue(static_cast<Integer>(ReadLength(1))); }
void TQvADODatasetSerializer::WriteVarTextValue(void* P) { WriteLongVarStringValue(P); }

// A date column keeps its time of day, written as a date-time.
void TQvADODatasetSerializer::WriteDateValue(void*) {
  // The value counts days from 30 December 1899 with the time as the fraction: 2.25 is 1 January
  // 1900, 06:00, written "19000101T06:00:00000". Values that are not finite or lie out of range
  // are refused before they reach DecodeDateTime.
  const double V = ReadDouble();
  if (!std::isfinite(V) || V < -693593 || V > 2958466) throw EQvADOStreamError("The saved recordset holds an invalid date");
  Word Y, M, D, H, N, S, Ms;
  DecodeDateTime(TDateTime(V), Y, M, D, H, N, S, Ms);
  CompactDateTime(FOut, Y, M, D, H, N, S, Ms);
}

void TQvADODatasetSerializer::WriteDateTimeValue(void*) {
  Word V[6];
  for (Word& W : V) W = ReadWord();
  // The fraction is in billionths of a second and is cut, not rounded, to milliseconds: 123456789
  // gives 123. The remainders below keep each part within the number of digits it is written with.
  const LongWord Fraction = ReadLongWord();
  CompactDateTime(FOut, V[0] % 10000u, V[1] % 100u, V[2] % 100u, V[3] % 100u, V[4] % 100u, V[5] % 100u,
                  Fraction / 1000000u % 1000u);
}

// The stored value is a 16-bit word, and any value other than zero counts as true.
void TQvADODatasetSerializer::WriteBooleanValue(void*) { FOut += ReadWord() != 0 ? "TRUE" : "FALSE"; }

// The first three parts are stored as little-endian numbers, the last eight bytes in plain order;
// together they take 16 bytes.
void TQvADODatasetSerializer::WriteGuidValue(void*) {
  TGUID G;
  G.D1 = ReadLongWord();
  G.D2 = ReadWord();
  G.D3 = ReadWord();
  ReadBuffer(G.D4, 8);
  FOut += G.ToString();
}

void TQvADODatasetSerializer::WriteImageValue(void*) {
  // ReadLength has made sure that this many bytes remain, so they are encoded in place. A length
  // of zero does not set FFieldValueNull, so the value stays in the output as empty text.
  const std::size_t L = ReadLength(1);
  FOut += QvBase64Encode(std::string_view(reinterpret_cast<const char*>(FInputPos), L));
  FInputPos += L;
}

bool TQvADODatasetSerializer::ReadRowStart() {
  // Set by ReadRowEnd from the byte that closed the previous row.
  if (FLastRow) return false;
  // the end token alone ends a recordset without rows; a stream cut after a row's end
  // (or before any row) has no end token at all
  if (Left() == 0 || (Left() == 1 && *FInputPos != 15)) throw EQvADOStreamError("The saved recordset ends before its rows' end");
  if (Left() == 1) {
    FLastRow = true;
    return false;
  }
  // The null bitmap stands before the row's values and is overwritten for each row, so a column's
  // presence must be tested while its own row is being read.
  ReadBuffer(FBitmap.data(), FBitmap.size());
  // Raised before the values are written, so the first row is number 1 both in "RecNo" and in the
  // separator test of the JSON loop.
  ++FRecordCount;
  return true;
}

// Each row is followed by one byte, and 15 marks the last row. This is also the point where
// buffered text may go to the stream, because no row loop holds a position in FOut now.
bool TQvADODatasetSerializer::ReadRowEnd() {
  FLastRow = ReadByte() == 15;
  if (FWriteThrough && FOut.size() >= 64 * 1024) FlushOut();
  return !FLastRow;
}

// ---------------------------------------------------------------------------
// The data packet
// ---------------------------------------------------------------------------
void TQvMIDASADODatasetSerializer::DoSerialize(TQvSerializer*, std::string_view, std::string_view) {
  WriteString("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
  // Has to precede the rows: it fills FFieldList, sizes the bitmap and moves the read position to
  // the first row, besides writing the FIELD elements.
  SerializeFields();
  WriteString("</FIELDS><PARAMS/></METADATA><ROWDATA>");
  SerializeRows();
  WriteString("</ROWDATA></DATAPACKET>");
}

void TQvMIDASADODatasetSerializer::SerializeFieldMetadata(PFieldInfo D) {
  // Each optional attribute is prepared with its leading blank, or as an empty string when absent,
  // so the branches below can simply join them.
  const std::string Req = D->Required ? " REQUIRED=\"true\"" : "";
  const std::string RO = D->ReadOnly ? " READONLY=\"true\"" : "";
  const std::string Org = D->Origin.empty() ? "" : " ORIGIN=\"" + QvStrToXML(D->Origin, true, true) + "\"";
  const std::string Lk =
      D->LookupResultField.empty() ? "" : " LookupResultField=\"" + QvStrToXML(D->LookupResultField, true, true) + "\"";
  const std::string Mn = VarIsNull(D->MinValue) ? "" : " MINVALUE=\"" + BoundText(D->MinValue) + "\"";
  const std::string Mx = VarIsNull(D->MaxValue) ? "" : " MAXVALUE=\"" + BoundText(D->MaxValue) + "\"";
  const std::string Sub = D->Subtype.empty() ? "" : " SUBTYPE=\"" + D->Subtype + "\"";
  const int T = D->FieldType, S = D->FieldSubType;
  std::string R = "<FIELD attrname=\"" + D->FieldName + "\" fieldtype=\"";
  // The branches follow the types accepted by GetFieldMetadata, so a new type needs both places.
  // The width of "string.uni" counts two per character: FieldLength 20 gives WIDTH="40", but 20
  // when the column is declared "string". Bounds are written only for numeric and date columns.
  if (T == 2 || T == 17) R += "i2\"" + Req + RO + Org + Lk + Mn + Mx;
  else if (T == 3) R += "i4\"" + Sub + Req + RO + Org + Lk + Mn + Mx;
  else if (T == 4 || T == 5) R += "r8\"" + Req + RO + Org + Lk + Mn + Mx;
  else if (T == 6) R += "fixed\"" + Req + qv::Format(" DECIMALS=\"4\" WIDTH=\"%d\"", D->FieldWidth) + RO + Org + Lk + Mn + Mx;
  else if (T == 7 || T == 135) R += "dateTime\"" + Req + RO + Org + Lk + Mn + Mx;
  else if (T == 11) R += "boolean\"" + Req + RO + Org + Lk;
  else if (T == 20 || T == 25) R += "i8\"" + Req + RO + Org + Lk + Mn + Mx;
  else if (T == 72) R += "string\"" + Req + " SUBTYPE=\"Guid\" WIDTH=\"38\"" + RO + Org + Lk;
  else if (T == 128 && (S == 232 || S == 136)) R += "bin.hex\"" + Req + " SUBTYPE=\"Binary\"" + RO + Org;
  else if (T == 129 && D->CDSFieldType == "string" && D->Subtype == "FixedChar")
    R += "string\"" + Req + Sub + qv::Format(" WIDTH=\"%d\"", D->FieldLength) + RO + Org + Lk;
  else if (T == 129 && D->CDSFieldType == "string") R += "string\"" + Req + qv::Format(" WIDTH=\"%d\"", D->FieldLength) + RO + Org + Lk;
  else if (T == 129) R += "bin.hex\"" + Req + Sub + RO + Org;
  else if (T == 130 && IsOneOf(S, {202, 232, 234})) R += "bin.hex\"" + Req + " SUBTYPE=\"Text\"" + RO + Org;
  else if (T == 130 && IsWideTextSubType(S) && FNotAllowedFieldOptions.Contains(aoUnicode))
    R += "string\"" + Req + qv::Format(" WIDTH=\"%d\"", D->FieldLength) + RO + Org + Lk;
  else if (T == 130 && IsWideTextSubType(S))
    R += "string.uni\"" + Req + qv::Format(" WIDTH=\"%d\"", 2 * D->FieldLength) + RO + Org + Lk;
  else if (T == 131 && D->Unknown03 != 0)
    R += "fixed\"" + Req + qv::Format(" DECIMALS=\"%d\" WIDTH=\"%d\"", D->Unknown03, D->FieldWidth) + RO + Org + Lk + Mn + Mx;
  else if (T == 131) R += "fixed\"" + Req + qv::Format(" WIDTH=\"%d\"", D->FieldWidth) + RO + Org + Lk + Mn + Mx;
  else throw Exception(qv::Format("FieldType %d is not supported", T));
  R += "/>";
  WriteString(R);
}

void TQvMIDASADODatasetSerializer::SerializeRows() {
  while (ReadRowStart()) {
    WriteString("<ROW ");
    for (std::size_t I = 0; I < FFieldList.size(); ++I) {
      TFieldInfo& D = *FFieldList[I];
      // A null column is left out of the row and has no bytes in the input either, so nothing is
      // read for it.
      if (!Present(D)) continue;
      // Taken before the leading blank, so that cutting back to it removes the whole attribute.
      const std::size_t Mark = FOut.size();
      FFieldValueNull = false;
      if (IsRecNo(I)) {
        WriteString(" " + D.FieldName + "=\"");
        detail::AppendInt(FOut, FRecordCount);
        WriteString("\"");
        continue;
      }
      WriteString(" ");
      WriteString(D.FieldName);
      WriteString("=\"");
      try {
        (this->*D.WriteFieldValueProc)(&D);
      } catch (Exception& E) {
        // Adds the column name to the message and passes the same exception on; Run then undoes
        // the output.
        E.SetMessage(E.Message() + "\r\nField: " + D.FieldName);
        throw;
      }
      // A zero-length value keeps an empty attribute only where the type is exactly "string". For
      // other types, "string.uni" included, the attribute is removed.
      if (FFieldValueNull && D.CDSFieldType != "string") FOut.resize(Mark);  // the attribute goes
      else FOut.push_back('"');
    }
    WriteString("/>");
    ReadRowEnd();
  }
}

// ---------------------------------------------------------------------------
// The dataset JSON document
// ---------------------------------------------------------------------------
void TQvADODatasetSerializerEx::Create(void* AInstance, PTypeInfo ATypeInfo) {
  TQvADODatasetSerializer::Create(AInstance, ATypeInfo);
  FSerializeFieldInfo = true;
}

void TQvJSONADODatasetSerializer::DoSerialize(TQvSerializer*, std::string_view, std::string_view) {
  FFirstField = true;
  if (FSerializeFieldInfo) {
    WriteString("{ \"className\": \"");
    WriteString(FDataset->ClassName());
    WriteString("\", \"fields\": [");
    SerializeFields();
    WriteString("], \"rows\": [");
    SerializeRows();
    WriteString("]}");
  } else {
    // Needed even though it writes nothing in this mode: the columns must still be parsed before
    // the rows can be read.
    SerializeFields();
    WriteString("[");
    SerializeRows();
    WriteString("]");
  }
}

// A column without a dataset field (hidden, "RecNo") gets an object of its own description.
void TQvJSONADODatasetSerializer::SerializeFieldMetadata(PFieldInfo D) {
  // Without field descriptions the output is only the array of rows, yet SerializeFields still
  // calls this for each column.
  if (!FSerializeFieldInfo) return;
  if (!FFirstField) WriteString(", ");
  FFirstField = false;
  if (D->Field) {
    WriteString(detail::JSONFieldObject(D->Field, D->Required, D->ReadOnly, D->MinValue, D->MaxValue,
                                        D->Origin.empty() ? std::string_view() : std::string_view(D->Field->Origin())));
    return;
  }
  std::string R = "{ \"FieldName\": \"" + D->FieldName + "\", \"DisplayLabel\": \"" + D->FieldName +
                  "\", \"Fieldtype\": \"" + D->CDSFieldType + "\"";
  if (D->Required) R += ", \"Required\": true";
  R += " }";
  WriteString(R);
}

void TQvJSONADODatasetSerializer::SerializeRows() {
  while (ReadRowStart()) {
    if (FRecordCount != 1) WriteString(", ");
    WriteString("{");
    // Tracks whether this row has a member yet. It cannot be derived from the column index, since
    // null columns are skipped and dropped values are cut out again.
    bool First = true;
    for (std::size_t I = 0; I < FFieldList.size(); ++I) {
      TFieldInfo& D = *FFieldList[I];
      if (!Present(D)) continue;
      const std::size_t Mark = FOut.size();
      FFieldValueNull = false;
      if (!First) WriteString(", ");
      WriteString(" \"");
      WriteString(D.FieldName);
      WriteString("\": ");
      if (IsRecNo(I)) {
        detail::AppendInt(FOut, FRecordCount);
        First = false;
        continue;
      }
      (this->*D.WriteFieldValueProc)(&D);
      if (FFieldValueNull) {
        // For a zero-length value the writer has written nothing, not even quotes, so a bare null
        // can stand here. Columns of other types lose the member altogether.
        if (D.CDSFieldType == "string") {
          WriteString("null");
        } else {
          FOut.resize(Mark);  // member and separator go; the next member is the first
          continue;
        }
      }
      First = false;
    }
    WriteString("}");
    ReadRowEnd();
  }
}

// Quotes are written here and not by the row loop, because numbers, booleans and null must stay
// unquoted in JSON.
void TQvJSONADODatasetSerializer::WriteWideStringValue(Integer ACount) {
  if (ACount <= 0) {
    FFieldValueNull = true;
    return;
  }
  if (Left() / 2 < static_cast<std::size_t>(ACount)) Short();
  FText.clear();
  AppendWideBytes(FText, FInputPos, static_cast<std::size_t>(ACount));
  FInputPos += 2 * static_cast<std::size_t>(ACount);
  FOut.push_back('"');
  // FScratch is handed over as a separate buffer, which is why the text itself is kept in FText.
  detail::AppendJSONText(FOut, FText, FScratch);
  FOut.push_back('"');
}

// Bytes are widened one to one before the conversion to UTF-8: the byte E9 becomes U+00E9, which
// takes two bytes in the output.
void TQvJSONADODatasetSerializer::WriteStringValue(Integer ACount) {
  if (ACount <= 0) {
    FFieldValueNull = true;
    return;
  }
  if (Left() < static_cast<std::size_t>(ACount)) Short();
  // a narrow byte is the character with that code
  std::u16string W(FInputPos, FInputPos + ACount);
  FInputPos += ACount;
  FOut.push_back('"');
  detail::AppendJSONText(FOut, UTF16ToUTF8(W), FScratch);
  FOut.push_back('"');
}

// Date, GUID and binary values reuse the base class's text and only add quotes. Should the base
// writer throw after the opening quote, Run discards the unfinished text.
void TQvJSONADODatasetSerializer::WriteDateValue(void* P) {
  FOut.push_back('"');
  TQvADODatasetSerializer::WriteDateValue(P);
  FOut.push_back('"');
}
void TQvJSONADODatasetSerializer::WriteDateTimeValue(void* P) {
  FOut.push_back('"');
  TQvADODatasetSerializer::WriteDateTimeValue(P);
  FOut.push_back('"');
}
// JSON literals are lower case, unlike the upper-case words of the data packet.
void TQvJSONADODatasetSerializer::WriteBooleanValue(void*) { FOut += ReadWord() != 0 ? "true" : "false"; }
void TQvJSONADODatasetSerializer::WriteGuidValue(void* P) {
  FOut.push_back('"');
  TQvADODatasetSerializer::WriteGuidValue(P);
  FOut.push_back('"');
}
void TQvJSONADODatasetSerializer::WriteImageValue(void* P) {
  FOut.push_back('"');
  TQvADODatasetSerializer::WriteImageValue(P);
  FOut.push_back('"');
}
void TQvJSONADODatasetSerializer::WriteDoubleValue(void*) { detail::AppendFloat(FOut, ReadDouble(), true); }
void TQvJSONADODatasetSerializer::WriteSingleValue(void*) { detail::AppendSingle(FOut, ReadSingle(), true); }

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------
void TQvADODumpSerializer::DoSerialize(TQvSerializer*, std::string_view, std::string_view) {
  SerializeFields();
  SerializeRows();
}

void TQvADODumpSerializer::SerializeFieldMetadata(PFieldInfo D) {
  WriteString(qv::Format("column %d %s type=%d length=%d width=%d scale=%d subtype=%d cds=%s sub=%s hidden=%d "
                     "required=%d bit=%d/%d field=%s\n",
                     static_cast<int>(D->FieldIdx), D->FieldName, static_cast<int>(D->FieldType),
                     static_cast<int>(D->FieldLength), static_cast<int>(D->FieldWidth), static_cast<int>(D->Unknown03),
                     static_cast<int>(D->FieldSubType), D->CDSFieldType, D->Subtype, D->Hidden ? 1 : 0,
                     D->Required ? 1 : 0, D->NullCheckByteIdx, static_cast<int>(D->NullCheckByteVal),
                     D->Field ? D->Field->FieldName() : std::string("-")));
}

// Unlike the other formats, each row lists every column: a null shows as NULL and a zero-length
// text as EMPTY, so the two can be told apart. Values come from the base writers and are not
// quoted.
void TQvADODumpSerializer::SerializeRows() {
  while (ReadRowStart()) {
    WriteString(qv::Format("row %d:", FRecordCount));
    for (std::size_t I = 0; I < FFieldList.size(); ++I) {
      TFieldInfo& D = *FFieldList[I];
      WriteString(" " + D.FieldName + "=");
      if (!Present(D)) {
        WriteString("NULL");
        continue;
      }
      if (IsRecNo(I)) {
        detail::AppendInt(FOut, FRecordCount);
        continue;
      }
      FFieldValueNull = false;
      (this->*D.WriteFieldValueProc)(&D);
      if (FFieldValueNull) WriteString("EMPTY");
    }
    WriteString("\n");
    ReadRowEnd();
  }
}

// ---------------------------------------------------------------------------
// Converter and registration
// ---------------------------------------------------------------------------
TQvADODatasetConverter::TQvADODatasetConverter(TADODataSet* ADataset, bool AAddRecNoAsField)
    : TQvADODatasetConverter(ADataset, {}, AAddRecNoAsField) {}

// Fills this stream with the data packet of ADataset. The serializer comes from the registry, so
// QvADOSerializerUnitInit must have run before. Options are set after creation and therefore
// override those the dataset supplies itself.
TQvADODatasetConverter::TQvADODatasetConverter(TADODataSet* ADataset, TQvAllowedDataSetFieldOptionsSet ANotAllowed,
                                               bool AAddRecNoAsField) {
  TQvSerializerPtr S = QvCreateSerializer(sfDataPacket, TValue::FromObject(ADataset));
  auto* A = dynamic_cast<TQvADODatasetSerializer*>(S.get());
  if (!A) throw EInvalidCast("Invalid class typecast");
  A->SetAddRecNoAsField(AAddRecNoAsField);
  A->SetNotAllowedFieldOptions(ANotAllowed);
  A->Serialize(this);
  FRecordCount = A->RecordCount();
  // Writing leaves the position at the end; it goes back to the start so that a reader gets the
  // packet from its first byte.
  SetPosition(0);
}

// Makes the XML and JSON classes available to QvCreateSerializer for ADO datasets; the dump class
// is not registered here.
void detail::QvADOSerializerUnitInit() {
  QvRegisterSerializer(sfDataPacket, ClassOf<TADODataSet>(), QvClassRef<TQvMIDASADODatasetSerializer>(), nullptr);
  QvRegisterSerializer(sfJSON, ClassOf<TADODataSet>(), QvClassRef<TQvJSONADODatasetSerializer>(), nullptr);
}

}  // namespace qv
