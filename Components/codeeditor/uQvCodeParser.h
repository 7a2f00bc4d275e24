// Tokenizer base of the code editor: a push-back character buffer filled from a stream or,
// piece by piece, from a callback; line counting; the comment state that crosses a line
// end (RemarkEnd, LineKind); the registry colour styles of the outside IDE; and event
// handler descriptions from type information.
//
// Characters are code points: text arrives as UTF-8 and each character read is one code
// point (Char). The end of the text reads as #0. No tokenizer raises on any text.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/TypInfo.h"
#include "Platform/vcl/Graphics.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// A set of token kinds of up to 128 members (the language enumerations have up to 79,
/// more than the 64 of TSet).
template <class E>
class TQvKindSet {
public:
  constexpr TQvKindSet() noexcept = default;
  constexpr TQvKindSet(std::initializer_list<E> Items) noexcept {
    for (E I : Items) Include(I);
  }
  /// Every kind from First to Last, both included.
  static constexpr TQvKindSet Range(E First, E Last) noexcept {
    TQvKindSet S;
    for (unsigned I = static_cast<unsigned>(First); I <= static_cast<unsigned>(Last); ++I) S.Include(static_cast<E>(I));
    return S;
  }
  [[nodiscard]] constexpr bool Contains(E V) const noexcept {
    const unsigned I = static_cast<unsigned>(V);
    return (FBits[I >> 6] >> (I & 63)) & 1u;
  }
  constexpr TQvKindSet& Include(E V) noexcept {
    const unsigned I = static_cast<unsigned>(V);
    FBits[I >> 6] |= std::uint64_t{1} << (I & 63);
    return *this;
  }
  [[nodiscard]] constexpr bool IsEmpty() const noexcept { return FBits[0] == 0 && FBits[1] == 0; }
  friend constexpr TQvKindSet operator+(TQvKindSet A, TQvKindSet B) noexcept {
    A.FBits[0] |= B.FBits[0];
    A.FBits[1] |= B.FBits[1];
    return A;
  }

private:
  std::uint64_t FBits[2] = {0, 0};
};

/// Token kinds of the base tokenizer.
enum TlngToken { tUnknown, tLineBreak, tLine, tEndOfFile };

/// With AReset the source restarts (S is ignored); otherwise the next piece of text
/// (UTF-8) goes into S and the answer is true, or false when there is no more.
using TQvOnGetNewBuffer = std::function<bool(bool AReset, std::string& S)>;
/// May change the colours and style chosen for a token.
using TQvOnGetTokenPaintInfo =
    std::function<void(const std::string& AToken, TColor& ABackGround, TColor& ATextColor, TFontStyles& AFontStyle)>;

class EQvParser : public Exception {
public:
  using Exception::Exception;
};

class TQvLangParser : public TComponent {
public:
  /// LineNr 1, no stream, empty buffer.
  explicit TQvLangParser(TComponent* AOwner);
  /// Frees an owned stream.
  ~TQvLangParser() override;

  /// Frees the current stream when owned, takes AStream (UTF-8 text), records Owner and
  /// loads the buffer.
  void SetInputStream(TStream* AStream, bool Owner);
  /// Reset, then an empty buffer: the entry point of the editor and the handler finders.
  void ResetBuffer();

  /// The next character (#0 at the end of the text); a line feed counts a line.
  Char ReadChar() { return InternalReadChar(); }
  /// The character read last (#0 when none).
  [[nodiscard]] Char ReadCurrChar() const noexcept {
    return FPushPos > 0 && FPushPos <= FPushBufferLength ? FPushBuffer[static_cast<std::size_t>(FPushPos - 1)] : 0;
  }
  /// Puts a character back in front of the unread text; a line feed uncounts a line.
  void PushChar(Char AChar) { InternalPushChar(AChar); }
  /// Pushes the characters of AStr (UTF-8) back so they are read again in their order.
  void PushStr(std::string_view AStr);
  /// The next character, left unread.
  Char PeekChar();

  /// The next token (UTF-8) with its style; LineBreak when the token ends a line. The
  /// base yields each line's text as one token followed by a line break and never
  /// answers false.
  virtual bool GetNextToken(std::string& Token, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                            bool& LineBreak);
  [[nodiscard]] virtual std::string GetLanguage() { return "<undefined language>"; }
  /// Event-handler helpers of the script languages; the base answers "", "" and -1.
  virtual std::string CreateMethod(TObject* AInstance, std::string_view APropName, std::string& AName);
  virtual std::string GetSameMethods(TObject* AInstance, std::string_view APropName);
  virtual int MethodLineNr(std::string_view AMethodName);

  [[nodiscard]] const TQvOnGetTokenPaintInfo& GetOnPaintInfo() const noexcept { return FOnGetPaintInfo; }
  void SetOnPaintInfo(TQvOnGetTokenPaintInfo Value) { FOnGetPaintInfo = std::move(Value); }
  [[nodiscard]] const TQvOnGetNewBuffer& GetOnGetNewBuffer() const noexcept { return FOnGetNewBuffer; }
  /// When assigned it is the source and the stream is not read.
  void SetOnGetNewBuffer(TQvOnGetNewBuffer Value) { FOnGetNewBuffer = std::move(Value); }
  [[nodiscard]] int GetLineNr() const noexcept { return FLineNr; }
  [[nodiscard]] bool GetInRemark() const noexcept { return FInRemark; }
  void SetInRemark(bool Value) noexcept { FInRemark = Value; }
  [[nodiscard]] const std::string& GetRemarkEnd() const noexcept { return FRemarkEnd; }
  void SetRemarkEnd(std::string_view Value) { FRemarkEnd = std::string(Value); }
  [[nodiscard]] bool GetEndLines() const noexcept { return FEndLines; }
  void SetEndLines(bool Value) noexcept { FEndLines = Value; }
  [[nodiscard]] int GetLineKind() const noexcept { return FLineKind; }
  void SetLineKind(int Value) noexcept { FLineKind = Value; }

protected:
  /// Refills the buffer from the callback (an empty piece still counts as one), or from
  /// the stream (at most 4096 bytes; a short read appends #0), else leaves it.
  virtual void LoadPushBuffer();
  /// Restarts the source and empties the buffer; LineNr 1.
  virtual void Reset();
  virtual Char InternalReadChar();
  virtual void InternalPushChar(Char AChar);
  /// Calls OnPaintInfo when assigned.
  virtual void GetPaintInfo(const std::string& AToken, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle);
  /// The base scanner step: a line's text (tLine), a line break, or the end.
  TlngToken InternalGetNextToken(std::string& Token);
  /// Reads a comment on up to its closing text E (one or two characters), appending to
  /// AToken; LineKind = AKind and RemarkEnd = E while it is open. With EndLines it
  /// stops at a line end (left unread) and keeps that open state (a one-character E
  /// that is the line end clears RemarkEnd); at its end or the text end the state is
  /// cleared.
  void ReadCommentTo(std::string& AToken, std::string_view E, int AKind);

  std::string FText;
  TStream* FInputStream = nullptr;
  std::u32string FPushBuffer;
  int FPushBufferLength = 0;
  int FPushPos = 0;
  bool FOwned = false;
  int FLineNr = 1;
  TQvOnGetNewBuffer FOnGetNewBuffer;
  bool FInRemark = false;
  std::string FRemarkEnd;
  bool FEndLines = false;
  int FLineKind = 0;
  TQvOnGetTokenPaintInfo FOnGetPaintInfo;

private:
  void Fill(std::string_view Utf8, bool AppendEnd);
  std::string FPartial;  // bytes of a code point split between two stream reads
};

using TQvLangParserClass = TClass;

// ---------------------------------------------------------------------------
// Method descriptions (for the script handler generators)
// ---------------------------------------------------------------------------
enum TQvParamType { ptVar, ptOut, ptConst, ptNone };

class TQvMethodParam : public TObject {
public:
  [[nodiscard]] const std::string& GetName() const noexcept { return FName; }
  void SetName(std::string_view Value) { FName = std::string(Value); }
  [[nodiscard]] TQvParamType GetParamType() const noexcept { return FParamType; }
  void SetParamType(TQvParamType Value) noexcept { FParamType = Value; }
  [[nodiscard]] const std::string& GetParamVarType() const noexcept { return FParamVarType; }
  void SetParamVarType(std::string_view Value) { FParamVarType = std::string(Value); }

private:
  std::string FParamVarType;
  std::string FName;
  TQvParamType FParamType = ptVar;
};

class TQvMethodDescription : public TObject {
public:
  TQvMethodDescription() = default;
  TQvMethodDescription(const TQvMethodDescription&) = delete;
  TQvMethodDescription& operator=(const TQvMethodDescription&) = delete;

  /// A new parameter, appended and owned.
  TQvMethodParam* AddParam();
  [[nodiscard]] TQvMethodParam* Params(int Index) const { return FParams.at(static_cast<std::size_t>(Index)).get(); }
  /// The number of parameters in the list (the stored count is not read).
  [[nodiscard]] int GetParamCount() const noexcept { return static_cast<int>(FParams.size()); }
  void SetParamCount(int Value) noexcept { FParamCount = Value; }
  [[nodiscard]] const std::string& GetName() const noexcept { return FName; }
  void SetName(std::string_view Value) { FName = std::string(Value); }
  [[nodiscard]] const std::string& GetProcName() const noexcept { return FProcName; }
  void SetProcName(std::string_view Value) { FProcName = std::string(Value); }
  [[nodiscard]] const std::string& GetResultType() const noexcept { return FResultType; }
  void SetResultType(std::string_view Value) { FResultType = std::string(Value); }
  [[nodiscard]] TMethodKind GetProcType() const noexcept { return FProcType; }
  void SetProcType(TMethodKind Value) noexcept { FProcType = Value; }

private:
  int FParamCount = 0;
  std::string FName;
  std::string FProcName;
  std::string FResultType;
  TMethodKind FProcType = mkProcedure;
  std::vector<std::unique_ptr<TQvMethodParam>> FParams;
};

/// The event property APropName of AInstance described from its type information:
/// nullptr when AInstance is nil, the name is blank, or there is no published property
/// of a method type by that name. The caller frees the result.
[[nodiscard]] TQvMethodDescription* GetMethodDescription(TObject* AInstance, std::string_view APropName);

/// Reads the style of a highlight element under HKEY_CURRENT_USER\<KeyPath>\<Element>
/// (flags "Bold", "Italic", "Underline", "Default BackGround", "Default ForeGround";
/// colours "Background Color New", "Foreground Color New" with the old integer values as
/// fallback). Missing keys and values leave the defaults; a missing old integer value
/// under an existing key raises ERegistryException.
void GetPaintInfoFromReg(std::string_view KeyPath, std::string_view ElementName, TColor& BackGround,
                         TColor& TextColor, TFontStyles& FontStyle);
/// Whether the IDE of that version is installed (its "App" value is not empty).
[[nodiscard]] bool DelphiKnown(int Version);
void GetPaintInfoFromDelphi(int Version, std::string_view ElementName, TColor& BackGround, TColor& TextColor,
                            TFontStyles& FontStyle);

namespace detail {
template <class E, class T, bool JS>
struct TScriptScanner;
/// Characters of the ASCII classes the tokenizers test (nothing above #127 belongs).
inline bool IsDigit(Char C) noexcept { return C >= '0' && C <= '9'; }
inline bool IsHexDigit(Char C) noexcept { return C < 0x80 && HexDigitValue(static_cast<char>(C)) >= 0; }
inline bool IsLetter(Char C) noexcept { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
inline bool IsIdentChar(Char C) noexcept { return IsLetter(C) || IsDigit(C) || C == '_'; }
void AppendUTF8Slow(std::string& S, Char C);
/// Appends one code point as UTF-8.
inline void Append(std::string& S, Char C) {
  if (C < 0x80)
    S.push_back(static_cast<char>(C));
  else
    AppendUTF8Slow(S, C);
}
/// The style of kind K from a language's style table: the first entry from 1 on whose
/// Tokens hold K, else entry 0.
template <class TTable, class E>
void ApplyStyle(const TTable& Info, E K, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle) noexcept {
  const auto* S = &Info[0];
  for (std::size_t I = 1; I < Info.size(); ++I)
    if (Info[I].Tokens.Contains(K)) {
      S = &Info[I];
      break;
    }
  BackGround = S->BckColor;
  TextColor = S->TextColor;
  FontStyle = S->Style;
}
/// ASCII upper case of a token.
std::string UpperAscii(std::string_view S);
}  // namespace detail

}  // namespace qv
