// The JSON text scanner, the pull reader, the form-urlencoded reader and the event
// component.
#include "Components/xml/json/uQvJSON.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvStreams.h"
#include "Components/xml/json/uQvJSON_Impl.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qv {

namespace detail {

namespace {
/// The character at P as UTF-8 text ("" at the end): the found part of a message.
std::string CharAt(const TQvTextParser& AScanner, const char* P) {
  const char* End = AScanner.EndPtr();
  if (P >= End) return {};
  // Utf8Step covers the whole sequence, so a message does not quote half of a multi-byte
  // character.
  return std::string(P, static_cast<std::size_t>(Utf8Step(P, End) - P));
}
}  // namespace

// Moves the scanner to P before throwing, because the reader's locator takes its line and column
// from the scanner while the error is being reported. The found part of the message is empty when
// P is at the end.
void QvJSONRaiseNotWellFormed(TQvTextParser& AScanner, std::string_view AExpected, const char* P) {
  AScanner.SetCurPtr(P);
  throw EQvJSONParseError(_cQvJSONNotWellFormed, std::string(AExpected), CharAt(AScanner, P),
                          cQvJSONErrNotWellFormed);
}

// Sets the position first for the same reason, so that the error is reported at the place where
// ALimit was exceeded.
void QvJSONRaiseTooDeep(TQvTextParser& AScanner, int ALimit, const char* P) {
  AScanner.SetCurPtr(P);
  throw EQvJSONParseError(_cQvJSONTooDeep, ALimit, cQvJSONErrNotWellFormed);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// TQvJSONTextParser
// ---------------------------------------------------------------------------
TQvJSONTextParser::TQvJSONTextParser(TStream* AStream, bool AOwnsStream, Cardinal ACodePage)
    : TQvTextParser(AStream, AOwnsStream, ACodePage) {
  Sniff(ACodePage);
  // Comes after Sniff, which may have replaced the code page given to the base constructor.
  SetCharacterSetType(GetCharacterSetType());
}

TQvJSONTextParser::TQvJSONTextParser(const void* ABuffer, std::size_t ASize, Cardinal ACodePage)
    : TQvTextParser(ABuffer, ASize, ACodePage) {
  Sniff(ACodePage);
  SetCharacterSetType(GetCharacterSetType());
}

void TQvJSONTextParser::Sniff(Cardinal ACodePage) {
  // Text announced in a single-byte code page may really be UTF-16 or UTF-32: the NUL
  // bytes of its first characters tell.
  if (ACodePage == 1200 || ACodePage == 0 || !QvIsSingleByteCodePage(ACodePage)) return;
  std::string_view Raw = RawBytes();
  // Places beyond a short input keep the value 1 and so do not count as NUL: the input "5" gives
  // 35 01 01 01, in which no zero is found.
  unsigned char B[4] = {1, 1, 1, 1};
  for (std::size_t I = 0; I < 4 && I < Raw.size(); ++I) B[I] = static_cast<unsigned char>(Raw[I]);
  const bool Z0 = B[0] == 0, Z1 = B[1] == 0, Z2 = B[2] == 0, Z3 = B[3] == 0;
  // With x for a non-zero byte, the refused layouts are 0 0 0 x (UTF-32 big-endian), 0 x 0 x
  // (UTF-16 big-endian) and x 0 0 0 (UTF-32 little-endian).
  if ((Z0 && Z1 && Z2 && !Z3) || (Z0 && !Z1 && Z2 && !Z3) || (!Z0 && Z1 && Z2 && Z3))
    throw Exception(std::string(_cQvJSONEncodingNotSupported));
  // UTF-16 little-endian has its zeros in the second and fourth place: "[1" arrives as 5B 00 31 00
  // and selects 1200.
  if (!Z0 && Z1 && !Z2 && Z3)
    SetCodePage(1200);
  else
    SetCodePage(65001);
}

void TQvJSONTextParser::SetCharacterSetType(TQvCharacterSetType Value) {
  // Scanning runs over UTF-8 bytes whatever the family, so the family only records
  // what the input was.
  TQvTextParser::SetCharacterSetType(Value);
}

// Tests the current character without stepping over it, so the caller has to advance after a
// success. The view on the parameter is valid long enough, since the raising function copies it
// into the exception.
bool TQvJSONTextParser::CheckCurrChar(char AChar, bool ARaise) {
  if (CurrA() == AChar) return true;
  if (ARaise) detail::QvJSONRaiseNotWellFormed(*this, std::string_view(&AChar, 1), CurPtr());
  return false;
}

// ---------------------------------------------------------------------------
// TQvJSONReader
// ---------------------------------------------------------------------------
TQvJSONReader::TQvJSONReader() : FPublicID(std::to_string(reinterpret_cast<std::uintptr_t>(this))) {
  // The reader hands itself out as a locator reference when it reports an error. Without this
  // setting, the release of that reference could destroy a reader that its creator still owns.
  SetAutoDestroy(false);
}

TQvJSONReader::~TQvJSONReader() { delete FScanner; }

// After an end-of-input error the stored number is answered instead of the scanner's. Otherwise
// the scanner is asked, and the result is -1 when no parse is running.
int TQvJSONReader::GetLineNr() {
  if (FAtEnd) return FLine;
  if (FScanner) return FScanner->GetLineNr();
  return -1;
}

int TQvJSONReader::GetColNr() {
  if (FAtEnd) return FCol;
  if (FScanner) return FScanner->GetColNr();
  return -1;
}

// Takes ownership of AScanner, also when the parse throws. FScanner is set for the duration of
// InternalParse, which includes the call to the error handler, so a handler can still ask for the
// position.
void TQvJSONReader::RunParse(TQvJSONTextParser* AScanner, std::string_view APublicID) {
  std::unique_ptr<TQvJSONTextParser> Owned(AScanner);
  FScanner = AScanner;
  // Declared after Owned and therefore destroyed before it: FScanner is cleared first and does not
  // point to a deleted scanner.
  struct TReset {
    TQvJSONReader* R;
    ~TReset() { R->FScanner = nullptr; }
  } Reset{this};
  FPublicID = std::string(APublicID);
  InternalParse();
}

void TQvJSONReader::ParseStream(TStream* AStream, Word ACodePage, std::string_view APublicID) {
  // Set before the scanner is built, so the new id is in place even if that construction throws.
  FPublicID = std::string(APublicID);
  RunParse(new TQvJSONTextParser(AStream, false, ACodePage), APublicID);
}

void TQvJSONReader::ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID) {
  FPublicID = std::string(APublicID);
  auto* Stream = new TFileStream(AFileName, AMode);
  Cardinal CodePage;
  // Until the scanner is given the stream, it belongs to this method, so a failure to detect the
  // code page has to free it here.
  try {
    CodePage = QvGetCodePage(*Stream);
  } catch (...) {
    delete Stream;
    throw;
  }
  RunParse(new TQvJSONTextParser(Stream, true, CodePage), APublicID);
}

void TQvJSONReader::ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage, std::string_view APublicID) {
  FPublicID = std::string(APublicID);
  RunParse(new TQvJSONTextParser(ABuffer, ASize, ACodePage), APublicID);
}

void TQvJSONReader::Parse(std::string_view AText, std::string_view APublicID) {
  ParseBuffer(AText.data(), static_cast<Cardinal>(AText.size()), 65001, APublicID);
}

void TQvJSONReader::Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID) {
  ParseBuffer(ABytes.data(), static_cast<Cardinal>(ABytes.size()), ACodePage, APublicID);
}

// Needs both handlers and a scanner. A missing handler is raised outside the try block and
// therefore does not reach FatalError, while an error during the scan is reported there and then
// thrown again, so the caller sees it too.
void TQvJSONReader::InternalParse() {
  if (!FContentHandler) throw EQvJSONException(std::string(_cQvJSONNoContentHandler), cQvJSONErrNoContentHandler);
  if (!FErrorHandler) throw EQvJSONException(std::string(_cQvJSONNoErrorHandler), cQvJSONErrNoErrorHandler);
  Assert(FScanner != nullptr, "JSON reader without scanner");
  // Clears what an earlier parse left behind; otherwise the position of an old end-of-input error
  // would be answered during this one.
  FAtEnd = false;
  FLine = FCol = -1;
  try {
    // The tree builder is final: a document load calls it directly, chosen once here.
    if (auto* Builder = dynamic_cast<TQvJSONHandler*>(FContentHandler.get())) {
      detail::TQvJSONBuilderSink Sink{Builder};
      detail::TQvJSONScan<detail::TQvJSONBuilderSink>(*FScanner, Sink, FMaxDepth).Document();
    } else if (auto* Runner = dynamic_cast<detail::TQvJSONScanRunner*>(FContentHandler.get())) {
      Runner->RunScan(*FScanner, FMaxDepth);
    } else {
      // Any other handler gets its events through the interface.
      detail::TQvJSONIntfSink Sink{FContentHandler.get()};
      detail::TQvJSONScan<detail::TQvJSONIntfSink>(*FScanner, Sink, FMaxDepth).Document();
    }
  } catch (const Exception& E) {
    // Set before the handler is called, because GetLineNr and GetColNr decide by it which position
    // they answer.
    FAtEnd = dynamic_cast<const EQvTextParserEOF*>(&E) != nullptr;
    if (FErrorHandler) FErrorHandler->FatalError(IRef<IQvJSONLocator>(this), E.Message());
    throw;
  }
}

// ---------------------------------------------------------------------------
// TQvFormURLEncodedJSONReader
// ---------------------------------------------------------------------------
namespace {

// Reads at most two digits and stops at End. The "$" makes StrToInt read them as hexadecimal: "2F"
// becomes "$2F" and gives 47. Characters that are no hex digits, or no digits at all, end in its
// conversion error.
int HexByte(const char* P, const char* End) {
  std::string Digits;
  for (int I = 0; I < 2 && P + I < End; ++I) Digits += P[I];
  return StrToInt("$" + Digits);
}

/// One part of a key: a member name or an array index, with what it started.
struct TFormPart {
  std::string Name;
  bool IsIndex = false;
  bool HasArray = false;   // index part: the array it started or took over
  bool HasObject = false;  // the object started for its value or element
};

// Turns key=value pairs into JSON events. FCurrent holds the parts of the key being read, FOpen
// the parts of the previous key that are not closed yet, so neighbouring keys can share a
// container. For "a[b]=1&a[c]=2" the first key starts member a, an object and member b; only b is
// closed after its value. The second key finds a still open and adds c, which gives
// {"a":{"b":"1","c":"2"}}.
class TFormScan {
public:
  TFormScan(TQvTextParser& AScanner, IQvJSONContentHandler* AHandler, int AMaxDepth, bool AKeepControls)
      : FP(AScanner.CurPtr()), FEnd(AScanner.EndPtr()), FScanner(AScanner), FH(AHandler), FMaxDepth(AMaxDepth),
        FKeepControls(AKeepControls) {}

  void Run() {
    FH->StartDocument();
    FH->StartObject();
    bool First = true;
    for (;;) {
      FCurrent.clear();
      const char* KeyStart = FP;
      std::string FirstName = ReadName();
      // A last key that starts with "_" and has no "=" is dropped, even if it is the first one.
      if (FP >= FEnd && !FirstName.empty() && FirstName[0] == '_') break;
      if (!First && KeyStart < FEnd && *KeyStart == '_') {
        // A later key beginning with "_" (a cache buster) is passed over with its value.
        SkipPair();
        if (FP >= FEnd) break;
        continue;
      }
      First = false;
      // A new top-level name ends the previous member with all that is still open inside it.
      if (!FOpen.empty() && FOpen[0].Name != FirstName) CloseFrom(0);
      if (FOpen.empty()) {
        FH->StartMember(FirstName);
        FCurrent.push_back(TFormPart{FirstName});
      } else {
        // The copy brings the flags along, so that a later Close still knows which object was
        // started for this part.
        FCurrent.push_back(FOpen[0]);
      }
      while (FP < FEnd && *FP != '=') ReadBracketPart();
      Sync();
      // Raises at the end of the input, so "a" alone is an error and not a member with an empty
      // value.
      Step();  // the "="
      FH->Value(jdtString, ReadValue());
      // A member is complete with its value and is closed at once. An index stays open, because
      // the next pair may add another element to the same array.
      if (!FCurrent.back().IsIndex) {
        Close(FCurrent.back());
        FCurrent.pop_back();
      }
      FOpen = FCurrent;
      if (FP < FEnd) ++FP;  // the "&"
      if (FP >= FEnd) break;
    }
    CloseFrom(0);
    FH->EndObject();
    FH->EndDocument();
  }

private:
  // The scan moves its own pointer, so the scanner has to be told the position before it steps or
  // reports an error.
  void Sync() { FScanner.SetCurPtr(FP); }

  void Step() {
    Sync();
    FScanner.Next();  // raises the end-of-input exception at the end
    FP = FScanner.CurPtr();
  }

  // The length is compared first, so that memcmp does not read beyond the end.
  bool At(std::string_view S) const {
    return static_cast<std::size_t>(FEnd - FP) >= S.size() && std::memcmp(FP, S.data(), S.size()) == 0;
  }

  void SkipPair() {
    while (FP < FEnd && *FP != '&') ++FP;
    if (FP < FEnd) ++FP;
  }

  /// Decodes "%XX" (and the further "%XX" of a UTF-8 sequence) at FP.
  std::string ReadPercent() {
    int B = HexByte(FP + 1, FEnd);
    FP += 3;
    // A sequence cut off by the end of the input would otherwise leave FP behind FEnd.
    if (FP > FEnd) FP = FEnd;
    std::string Bytes(1, static_cast<char>(B));
    if (B >= 0x80) {
      int More = 0;
      // Counts the one bits after the top bit, which is the number of bytes that follow. For
      // "%E2%82%AC" the lead byte E2 is 11100010, so More is 2 and two further "%XX" are read.
      for (int Bit = 0x40; Bit && (B & Bit); Bit >>= 1) ++More;
      for (int I = 0; I < More; ++I) {
        if (FP >= FEnd || *FP != '%') throw Exception("Invalid UTF8 Encoding detected");
        Bytes += static_cast<char>(HexByte(FP + 1, FEnd));
        FP += 3;
        if (FP > FEnd) FP = FEnd;
      }
      return TQvEncoding::ConvertA(Bytes, 65001);
    }
    return Bytes;
  }

  std::string ReadName() {
    std::string Name;
    while (FP < FEnd) {
      const char C = *FP;
      if (C == '=' || C == '[' || C == ']' || At("%5B") || At("%5D")) break;
      if (C == '%') {
        Name += ReadPercent();
      } else {
        Name += C;
        ++FP;
      }
    }
    return Name;
  }

  std::string ReadValue() {
    std::string Text;
    // Kept for the test at the end, which looks at the raw first character: a value starting with
    // a literal "[" or "{" is returned without escaping, but one starting with "%7B" is escaped.
    const char* Start = FP;
    while (FP < FEnd && *FP != '&') {
      const char C = *FP;
      if (C == '+') {
        Text += ' ';
        ++FP;
      } else if (C == '%') {
        std::string D = ReadPercent();
        // Control characters are dropped, except line breaks, which are data.
        if (FKeepControls || !(D.size() == 1 && static_cast<unsigned char>(D[0]) < 32 && D[0] != '\r' && D[0] != '\n'))
          Text += D;
      } else {
        Text += C;
        ++FP;
      }
    }
    if (FP > Start && (*Start == '[' || *Start == '{')) return Text;
    return QvStrToJSON(Text);
  }

  // Whether AName is the number after the open index: "0" is followed by "1" and "9" by "10". An
  // empty or non-numeric name has no successor.
  static bool IsNextIndex(const TFormPart& APart, const std::string& AName) {
    if (APart.Name.empty() || AName.empty()) return false;
    for (char C : APart.Name)
      if (C < '0' || C > '9') return false;
    // An index too large for stoll throws; it then counts as not consecutive.
    try {
      return AName == std::to_string(std::stoll(APart.Name) + 1);
    } catch (...) {
      return false;
    }
  }

  // Reads one "[name]" and sends the events that lead from the open parts to it. In
  // "a[0]=x&a[1]=y" the part 0 starts an array and stays open; the part 1 follows it and takes
  // that array over, so the result is {"a":["x","y"]}.
  void ReadBracketPart() {
    // Each part may open one more object or array below the root object: the JSON
    // readers' limit holds here too.
    if (static_cast<int>(FCurrent.size()) + 1 > FMaxDepth) [[unlikely]]
      detail::QvJSONRaiseTooDeep(FScanner, FMaxDepth, FP);
    if (*FP == '[') {
      ++FP;
    } else if (At("%5B")) {
      FP += 3;
    } else {
      std::string Found(FP, static_cast<std::size_t>(std::min<std::ptrdiff_t>(3, FEnd - FP)));
      Sync();
      throw Exception(Format("The parser expected to read a \"[\" character, but \"%s\", was read instead!", Found));
    }
    std::string Name = ReadName();
    // The encoded bracket is three characters long. Step passes a single one and raises if the
    // input ends inside the brackets.
    if (At("%5D"))
      FP += 3;
    else
      Step();
    // The position of this part in its key; FOpen[I] is the part the previous key had at the same
    // depth.
    const std::size_t I = FCurrent.size();
    TFormPart Part;
    Part.Name = Name;
    bool TookArray = false;
    if (FOpen.size() > I && FOpen[I].Name != Name) {
      TFormPart& Open = FOpen[I];
      // Only the innermost open part can hand its array over. The object of the finished element
      // is ended, but the array is not, and TookArray carries that fact to the new part.
      if (I == FOpen.size() - 1 && Open.IsIndex && Open.HasArray && IsNextIndex(Open, Name)) {
        if (Open.HasObject) FH->EndObject();
        FOpen.pop_back();
        TookArray = true;
      } else {
        CloseFrom(I);
      }
    }
    if (FOpen.size() > I) {
      // The same part as in the previous key: its flags are taken over and no start event is sent
      // again.
      Part = FOpen[I];
    } else if (TookArray) {
      Part.IsIndex = true;
      Part.HasArray = true;
    } else if (Name.empty() || Name == "0") {
      FH->StartArray();
      Part.IsIndex = true;
      Part.HasArray = true;
    } else if (Name[0] >= '0' && Name[0] <= '9') {
      Part.IsIndex = true;
    } else {
      // More current than open parts means that the parent was started by this key and has no
      // object yet. When the parent is still open from the previous key, its object is too, and a
      // second one would nest wrongly.
      if (FCurrent.size() > FOpen.size()) {
        FH->StartObject();
        FCurrent.back().HasObject = true;
      }
      FH->StartMember(Name);
    }
    FCurrent.push_back(std::move(Part));
  }

  // The object was started inside the element or member, so it has to end before the array or the
  // member does.
  void Close(const TFormPart& APart) {
    if (APart.IsIndex) {
      if (APart.HasObject) FH->EndObject();
      if (APart.HasArray) FH->EndArray();
    } else {
      if (APart.HasObject) FH->EndObject();
      FH->EndMember();
    }
  }

  /// Closes the open parts from the innermost down to AIndex.
  void CloseFrom(std::size_t AIndex) {
    while (FOpen.size() > AIndex) {
      Close(FOpen.back());
      FOpen.pop_back();
    }
  }

  const char* FP;
  const char* FEnd;
  TQvTextParser& FScanner;
  IQvJSONContentHandler* FH;
  std::vector<TFormPart> FCurrent;
  std::vector<TFormPart> FOpen;
  int FMaxDepth;
  bool FKeepControls;
};

}  // namespace

// Unlike the JSON reader, this one works without an error handler; only the content handler is
// required.
void TQvFormURLEncodedJSONReader::InternalParse() {
  Assert(FScanner != nullptr, "JSON reader without scanner");
  if (!FContentHandler) throw EQvJSONException(std::string(_cQvJSONNoContentHandler), cQvJSONErrNoContentHandler);
  try {
    TFormScan(*FScanner, FContentHandler.get(), FMaxDepth, FKeepControls).Run();
  } catch (const Exception& E) {
    if (FErrorHandler) FErrorHandler->FatalError(IRef<IQvJSONLocator>(this), E.Message());
    throw;
  }
}

// ---------------------------------------------------------------------------
// TQvJSONParser
// ---------------------------------------------------------------------------
TQvJSONParser::TQvJSONParser(TComponent* AOwner) : TComponent(AOwner) {}

TQvJSONParser::~TQvJSONParser() {
  delete FReader;
  FReader = nullptr;
  FLocator = nullptr;
}

// Builds a new reader for each parse and makes this component both of its handlers. Clear is
// declared after Reader, so FReader is null again before the reader is destroyed, also when ACall
// throws.
template <class F>
void TQvJSONParser::Run(bool AForm, F&& ACall) {
  std::unique_ptr<TQvJSONReader> Reader(AForm ? new TQvFormURLEncodedJSONReader : new TQvJSONReader);
  FReader = Reader.get();
  struct TClear {
    TQvJSONParser* P;
    ~TClear() { P->FReader = nullptr; }
  } Clear{this};
  Reader->SetErrorHandler(IRef<IQvJSONErrorHandler>(this));
  Reader->SetContentHandler(IRef<IQvJSONContentHandler>(this));
  ACall(*Reader);
}

void TQvJSONParser::ParseStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded, std::string_view APublicID) {
  Run(AIsUrlFormEncoded, [&](TQvJSONReader& R) { R.ParseStream(AStream, ACodePage, APublicID); });
}

void TQvJSONParser::ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage, bool AIsUrlFormEncoded,
                                std::string_view APublicID) {
  Run(AIsUrlFormEncoded, [&](TQvJSONReader& R) { R.ParseBuffer(ABuffer, ASize, ACodePage, APublicID); });
}

void TQvJSONParser::ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID) {
  // Files and the two Parse overloads are read as JSON; form data can come in through ParseStream
  // and ParseBuffer.
  Run(false, [&](TQvJSONReader& R) { R.ParseFile(AFileName, AMode, APublicID); });
}

void TQvJSONParser::Parse(std::string_view AText, std::string_view APublicID) {
  Run(false, [&](TQvJSONReader& R) { R.Parse(AText, APublicID); });
}

void TQvJSONParser::Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID) {
  Run(false, [&](TQvJSONReader& R) { R.Parse(ABytes, ACodePage, APublicID); });
}

// An event without an assigned handler is dropped. Names, values and messages are turned into
// strings of their own before they are passed on.
void TQvJSONParser::StartDocument() { if (OnStartDocument) OnStartDocument(); }
void TQvJSONParser::StartObject() { if (OnStartObject) OnStartObject(); }
void TQvJSONParser::StartMember(std::string_view AName) { if (OnStartMember) OnStartMember(std::string(AName)); }
void TQvJSONParser::StartArray() { if (OnStartArray) OnStartArray(); }
void TQvJSONParser::Value(TQvJSONDataType AValueType, std::string_view AValue) {
  if (OnValue) OnValue(AValueType, std::string(AValue));
}
void TQvJSONParser::EndArray() { if (OnEndArray) OnEndArray(); }
void TQvJSONParser::EndMember() { if (OnEndMember) OnEndMember(); }
void TQvJSONParser::EndObject() { if (OnEndObject) OnEndObject(); }
void TQvJSONParser::EndDocument() { if (OnEndDocument) OnEndDocument(); }
void TQvJSONParser::Warning(const IRef<IQvJSONLocator>& ALocator, std::string_view AMessage) {
  if (OnWarning) OnWarning(ALocator, std::string(AMessage));
}
void TQvJSONParser::Error(const IRef<IQvJSONLocator>& ALocator, std::string_view AMessage) {
  if (OnError) OnError(ALocator, std::string(AMessage));
}
// The reader throws the error again after this call, so an assigned handler can record it but not
// suppress it.
void TQvJSONParser::FatalError(const IRef<IQvJSONLocator>& ALocator, std::string_view AMessage) {
  if (OnFatalError) OnFatalError(ALocator, std::string(AMessage));
}

}  // namespace qv
