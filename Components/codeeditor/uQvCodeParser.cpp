/*
 * Turns UTF-8 text into single code points for the tokenizers and offers helpers for event
 * handlers and highlight styles. Text from the callback or the stream passes through
 * LoadPushBuffer and Fill into FPushBuffer, where ReadChar takes characters out and PushChar puts
 * them back. FPushPos, FPushBufferLength and FLineNr have to change together, so tokenizers go
 * through these calls rather than the buffer. Reset only empties the buffer; the next read loads
 * it. The method descriptions and registry functions at the end do not use the buffer.
 */
#include "Components/codeeditor/uQvCodeParser.h"

#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"
#include "Platform/vcl/Registry.h"

namespace qv {

namespace detail {

void AppendUTF8Slow(std::string& S, Char C) { AppendUTF8(S, C); }

std::string UpperAscii(std::string_view S) { return AsciiUpperCopy(S); }

}  // namespace detail

namespace {

constexpr std::size_t cStreamChunk = 4096;

// Length of the UTF-8 sequence a lead byte starts (1 for bytes that start none).
int SequenceLength(unsigned char B) noexcept {
  // Continuation bytes, 0xC0, 0xC1 and everything above 0xF4 start no valid sequence. They count
  // as 1, so LoadPushBuffer does not hold them back to wait for more bytes.
  if (B >= 0xF0 && B <= 0xF4) return 4;
  if (B >= 0xE0) return B <= 0xEF ? 3 : 1;
  if (B >= 0xC2) return 2;
  return 1;
}

}  // namespace

TQvLangParser::TQvLangParser(TComponent* AOwner) : TComponent(AOwner) {}

TQvLangParser::~TQvLangParser() {
  if (FOwned) delete FInputStream;
}

void TQvLangParser::SetInputStream(TStream* AStream, bool Owner) {
  // Passing the same stream again only changes the ownership; deleting it here would leave
  // FInputStream dangling.
  if (FOwned && FInputStream != AStream) delete FInputStream;
  FInputStream = AStream;
  FOwned = Owner;
  // Bytes kept from the old stream must not be put in front of the new one.
  FPartial.clear();
  LoadPushBuffer();
}

void TQvLangParser::Fill(std::string_view Utf8, bool AppendEnd) {
  FPushBuffer.clear();
  // One more than the bytes leaves room for the closing #0; there are never more code points than
  // bytes.
  FPushBuffer.reserve(Utf8.size() + 1);
  const char* P = Utf8.data();
  const char* E = P + Utf8.size();
  while (P < E) {
    const auto B = static_cast<unsigned char>(*P);
    if (B < 0x80) {
      FPushBuffer.push_back(B);
      ++P;
    } else {
      FPushBuffer.push_back(DecodeUTF8(P, E));
    }
  }
  // The #0 tells the tokenizers that the text has ended.
  if (AppendEnd) FPushBuffer.push_back(0);
  FPushBufferLength = static_cast<int>(FPushBuffer.size());
  FPushPos = 0;
}

void TQvLangParser::LoadPushBuffer() {
  if (FOnGetNewBuffer) {
    std::string S;
    // A piece is passed on without #0, since more may follow; only the answer false yields the end
    // mark.
    if (FOnGetNewBuffer(false, S))
      Fill(S, false);
    else
      Fill({}, true);
    return;
  }
  if (!FInputStream) return;
  // The bytes held back last time go in front of the new chunk, so the cut code point is whole
  // again.
  std::string Bytes = std::move(FPartial);
  FPartial.clear();
  const std::size_t Kept = Bytes.size();
  Bytes.resize(Kept + cStreamChunk);
  const Int64 Got = FInputStream->Read(Bytes.data() + Kept, static_cast<Int64>(cStreamChunk));
  Bytes.resize(Kept + static_cast<std::size_t>(Got > 0 ? Got : 0));
  // A short read is taken as the end of the text, so a stream has to fill the request as long as
  // it has data.
  const bool AtEnd = Got < static_cast<Int64>(cStreamChunk);
  if (!AtEnd) {
    // Keep a code point cut by the chunk end for the next load.
    std::size_t Lead = Bytes.size();
    // Steps back over continuation bytes to the last lead byte; a sequence has at most four bytes.
    for (int Back = 0; Back < 4 && Lead > 0; ++Back) {
      --Lead;
      if ((static_cast<unsigned char>(Bytes[Lead]) & 0xC0) != 0x80) break;
    }
    // If the chunk ends in E2 82, Lead is two bytes before the end and the sequence needs three,
    // so both bytes wait in FPartial. A complete last character stays in this load.
    if (Lead < Bytes.size() && Lead + SequenceLength(static_cast<unsigned char>(Bytes[Lead])) > Bytes.size()) {
      FPartial = Bytes.substr(Lead);
      Bytes.resize(Lead);
    }
  }
  Fill(Bytes, AtEnd);
}

// LineKind and RemarkEnd are left alone, so a comment still open from an earlier line survives the
// restart.
void TQvLangParser::Reset() {
  FText.clear();
  if (FOnGetNewBuffer) {
    std::string S = FText;
    FOnGetNewBuffer(true, S);
  } else if (FInputStream) {
    FInputStream->SetPosition(0);
  }
  FPartial.clear();
  FLineNr = 1;
  FPushPos = 0;
  FPushBuffer.clear();
  FPushBufferLength = 0;
}

void TQvLangParser::ResetBuffer() {
  Reset();
  FPushBuffer.clear();
  FPushPos = 0;
  FPushBufferLength = 0;
}

Char TQvLangParser::InternalReadChar() {
  if (FPushPos >= FPushBufferLength) {
    // Loading replaces the whole buffer. If nothing came, #0 is answered without moving FPushPos,
    // and the next call tries to load again.
    LoadPushBuffer();
    if (FPushPos >= FPushBufferLength) return 0;
  }
  const Char C = FPushBuffer[static_cast<std::size_t>(FPushPos++)];
  if (C == 10) ++FLineNr;
  return C;
}

void TQvLangParser::InternalPushChar(Char AChar) {
  if (AChar == 10) --FLineNr;
  // A slot already read is reused, and the character may differ from the one read there. At the
  // front of the buffer there is no such slot, so the buffer grows and FPushPos stays 0.
  if (FPushPos > 0) {
    FPushBuffer[static_cast<std::size_t>(--FPushPos)] = AChar;
  } else {
    FPushBuffer.insert(FPushBuffer.begin(), AChar);
    FPushBufferLength = static_cast<int>(FPushBuffer.size());
  }
}

void TQvLangParser::PushStr(std::string_view AStr) {
  const std::u32string Chars = [&] {
    std::u32string R;
    const char* P = AStr.data();
    const char* E = P + AStr.size();
    while (P < E) R.push_back(DecodeUTF8(P, E));
    return R;
  }();
  // Each push lands in front of the one before, so the text goes in from its end: for "abc" c, b,
  // a, and the next read gives a.
  for (auto It = Chars.rbegin(); It != Chars.rend(); ++It) PushChar(*It);
}

Char TQvLangParser::PeekChar() {
  const Char C = ReadChar();
  // Pushing back also undoes the line count if the character was a line feed.
  PushChar(C);
  return C;
}

void TQvLangParser::GetPaintInfo(const std::string& AToken, TColor& BackGround, TColor& TextColor,
                                 TFontStyles& FontStyle) {
  if (FOnGetPaintInfo) FOnGetPaintInfo(AToken, BackGround, TextColor, FontStyle);
}

// The carriage return alone ends a line; line feeds are dropped. "ab", CR, LF, "cd" gives "ab" as
// tLine, then tLineBreak, then "cd" together with tEndOfFile, so the last line's text arrives with
// the end.
TlngToken TQvLangParser::InternalGetNextToken(std::string& Token) {
  Token.clear();
  for (;;) {
    const Char C = ReadChar();
    if (C == 0) return tEndOfFile;
    if (C == 10) continue;
    if (C == 13) {
      if (Token.empty()) return tLineBreak;
      // The line's text goes out first; the return is left for the next call, which finds Token
      // empty and reports the break.
      PushChar(C);
      return tLine;
    }
    detail::Append(Token, C);
  }
}

void TQvLangParser::ReadCommentTo(std::string& AToken, std::string_view E, int AKind) {
  // The state is set before reading, so leaving at a line end keeps it without further work. E
  // must hold at least one character.
  FLineKind = AKind;
  FRemarkEnd = std::string(E);
  const Char E1 = static_cast<unsigned char>(E[0]);
  const Char E2 = E.size() > 1 ? static_cast<unsigned char>(E[1]) : 0;
  for (;;) {
    const Char C = ReadChar();
    if ((C == 13 || C == 10) && FEndLines) {
      // The line end stays unread so that the tokenizer can report it as a line break.
      PushChar(C);
      // A comment that closes with its line has nothing to continue on the next one.
      if (E.size() == 1 && E1 == C) FRemarkEnd.clear();
      return;  // the open state stays for the next call
    }
    if (C == 0) break;
    if (C == E1 && E.size() == 1) {
      detail::Append(AToken, C);
      break;
    }
    if (C == E1 && E.size() == 2) {
      const Char N = ReadChar();
      if (N == E2) {
        detail::Append(AToken, C);
        detail::Append(AToken, N);
        break;
      }
      PushChar(N);
    }
    detail::Append(AToken, C);
  }
  FLineKind = 0;
  FRemarkEnd.clear();
}

bool TQvLangParser::GetNextToken(std::string& Token, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                                 bool& LineBreak) {
  const TlngToken K = InternalGetNextToken(Token);
  BackGround = clWindow;
  TextColor = clWindowText;
  FontStyle = TFontStyles{};
  // The end of the text counts as a line break too, so the last line is closed even without a
  // carriage return.
  LineBreak = K == tLineBreak || K == tEndOfFile;
  return true;
}

std::string TQvLangParser::CreateMethod(TObject*, std::string_view, std::string& AName) {
  AName.clear();
  return {};
}

std::string TQvLangParser::GetSameMethods(TObject*, std::string_view) { return {}; }

int TQvLangParser::MethodLineNr(std::string_view) { return -1; }

// ---------------------------------------------------------------------------
// Method descriptions
// ---------------------------------------------------------------------------
TQvMethodParam* TQvMethodDescription::AddParam() {
  // The parameters are allocated one by one, so the returned pointer stays valid when the list
  // grows.
  FParams.push_back(std::make_unique<TQvMethodParam>());
  return FParams.back().get();
}

// All checks come before the description is allocated, so a nullptr answer leaves nothing to free.
TQvMethodDescription* GetMethodDescription(TObject* AInstance, std::string_view APropName) {
  if (!AInstance) return nullptr;
  const std::string Name = Trim(APropName);
  if (Name.empty()) return nullptr;
  TRttiType* T = TRttiContext::GetType(AInstance->ClassType());
  TRttiProperty* P = T ? T->GetProperty(Name) : nullptr;
  if (!P || P->Visibility() != mvPublished) return nullptr;
  PTypeInfo MT = P->PropertyTypeInfo();
  if (!MT || MT->Kind != tkMethod) return nullptr;
  auto* D = new TQvMethodDescription;
  // A method type with a result type is described as a function, any other as a procedure.
  D->SetProcType(MT->ResultType ? mkFunction : mkProcedure);
  if (auto* C = dynamic_cast<TComponent*>(AInstance)) D->SetName(C->GetName());
  D->SetProcName(P->Name());
  for (const TMethodParam& MP : MT->MethodParams) {
    TQvMethodParam* Q = D->AddParam();
    if (MP.Flags.Contains(pfOut))
      Q->SetParamType(ptOut);
    else if (MP.Flags.Contains(pfConst))
      Q->SetParamType(ptConst);
    else if (MP.Flags.Contains(pfVar))
      Q->SetParamType(ptVar);
    Q->SetName(MP.Name);
    // An untyped parameter has no type information and gets an empty type name.
    Q->SetParamVarType(MP.Type ? MP.Type->Name() : std::string());
  }
  if (MT->ResultType) D->SetResultType(MT->ResultType->Name());
  return D;
}

// ---------------------------------------------------------------------------
// Registry styles
// ---------------------------------------------------------------------------
namespace {

// The position is the number stored in the registry, so the order must not change: 1 is clMaroon,
// 12 is clBlue.
constexpr TColor cPalette[16] = {clBlack, clMaroon, clGreen,  clOlive, clNavy, clPurple,  clTeal, clGray,
                                 clSilver, clRed,   clLime,   clYellow, clBlue, clFuchsia, clAqua, clWhite};

std::string JoinKey(std::string_view KeyPath, std::string_view Element) {
  std::string K(KeyPath);
  // Accepts key paths with or without a closing backslash: "A\B" and "A\B\" both give "A\B\C" for
  // the element C.
  if (!K.empty() && K.back() != '\\') K += '\\';
  K += Element;
  return K;
}

bool ReadFlag(TRegistry& R, std::string_view Name) {
  // The type is checked before reading because a flag may be stored as a number or as text. A
  // missing value or another type counts as not set.
  switch (R.GetDataType(Name)) {
    case rdInteger: return R.ReadInteger(Name) != 0;
    case rdString: return SameText(R.ReadString(Name), "True");
    default: return false;
  }
}

TColor ReadColor(TRegistry& R, std::string_view KeyPath, std::string_view Element, std::string_view Name,
                 TColor Default) {
  if (R.GetDataType(Name) == rdInteger) {
    const Integer N = R.ReadInteger(Name);
    return N >= 0 && N <= 15 ? cPalette[N] : Default;
  }
  const std::string S = R.ValueExists(Name) ? R.ReadString(Name) : std::string();
  if (S.empty()) {
    TRegistry Old;
    if (Old.OpenKey("\\" + JoinKey(KeyPath, Element) + "\\", false)) {
      // The older value has the same name without the last four characters: "Background Color New"
      // becomes "Background Color".
      const Integer N = Old.ReadInteger(Name.substr(0, Name.size() >= 4 ? Name.size() - 4 : 0));
      if (N >= 0 && N <= 15) return cPalette[N];
    }
    return Default;
  }
  // Text that starts with a digit must be a palette number: "12" gives clBlue, while "16" or "1x"
  // gives the default. Other text is looked up as a colour name.
  if (S[0] >= '0' && S[0] <= '9') {
    Integer N = -1;
    if (!TryStrToInt(S, N)) N = -1;
    return N >= 0 && N <= 15 ? cPalette[N] : Default;
  }
  TColor C;
  return IdentToColor(S, C) ? C : Default;
}

}  // namespace

void GetPaintInfoFromReg(std::string_view KeyPath, std::string_view ElementName, TColor& BackGround,
                         TColor& TextColor, TFontStyles& FontStyle) {
  TRegistry R(KEY_READ);
  R.SetRootKey(HKEY_CURRENT_USER);
  const bool Open = R.OpenKeyReadOnly("\\" + JoinKey(KeyPath, ElementName));
  const std::pair<const char*, TFontStyle> Flags[] = {{"Bold", fsBold}, {"Italic", fsItalic}, {"Underline", fsUnderline}};
  // Each of the three flags is set or removed explicitly, so what the caller passed in for them
  // does not survive, even when the key cannot be opened.
  for (const auto& [Name, Style] : Flags) {
    if (Open && ReadFlag(R, Name))
      FontStyle.Include(Style);
    else
      FontStyle.Exclude(Style);
  }
  // A set default flag wins over a stored colour, which is then not read.
  if (Open && ReadFlag(R, "Default BackGround"))
    BackGround = clWindow;
  else
    BackGround = ReadColor(R, KeyPath, ElementName, "Background Color New", clWindow);
  if (Open && ReadFlag(R, "Default ForeGround"))
    TextColor = clWindowText;
  else
    TextColor = ReadColor(R, KeyPath, ElementName, "Foreground Color New", clWindowText);
}

bool DelphiKnown(int Version) {
  TRegistry R(KEY_READ);
  R.SetRootKey(HKEY_CURRENT_USER);
  if (!R.OpenKeyReadOnly(Format("\\software\\borland\\delphi\\%d.0\\", Version))) return false;
  // Checking the type first avoids reading a value that is missing or is not text.
  return R.GetDataType("App") == rdString && !R.ReadString("App").empty();
}

void GetPaintInfoFromDelphi(int Version, std::string_view ElementName, TColor& BackGround, TColor& TextColor,
                            TFontStyles& FontStyle) {
  GetPaintInfoFromReg(Format("Software\\Borland\\Delphi\\%d.0\\Editor\\HighLight\\", Version), ElementName,
                      BackGround, TextColor, FontStyle);
}

}  // namespace qv
