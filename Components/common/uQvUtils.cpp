/*
 * Gives the program tolerant conversions of Variants and text, small string tools, and facts about
 * the process, its files and its threads. The Variant converters share one contract: a value that
 * doesn't convert gives the caller's default, or EConvertError when ARaise is set. Integer results
 * go through VarToWhole, which rejects fractions and never rounds, and number text goes through
 * the strict parsers ParseInt64 and ParseDouble. The text functions work on UTF-8, decoding it
 * where characters rather than bytes matter. The only state kept between calls is the pair of
 * per-thread names at the end.
 */
#include "Components/common/uQvUtils.h"

#include "Platform/rtl/Unicode.h"

#include "Components/common/uQvEncoding.h"
#include "Platform/rtl/Streams.h"

#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/AsciiText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <limits>
#include <optional>
#include <pwd.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <sys/types.h>
#include <unistd.h>

namespace qv {

namespace {

// Never returns, so a converter calls it just before its default return and needs no else branch.
[[noreturn]] void RaiseConvert(const Variant& V, std::string_view ATarget) {
  std::string Msg = "Could not convert variant of type (";
  Msg += VarTypeAsText(V.VType());
  Msg += ") into type (";
  Msg += ATarget;
  Msg += ")";
  throw EConvertError(Msg);
}

// The whole trimmed text must be a number: "12x" gives false although Out already holds 12, so
// callers may read Out only after true.
bool ParseInt64(std::string_view S, Int64& Out) noexcept {
  S = TrimView(S);
  // from_chars takes a minus sign but no plus sign, so "+5" would fail without this.
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  auto [P, Ec] = std::from_chars(S.data(), S.data() + S.size(), Out);
  return Ec == std::errc() && P == S.data() + S.size();
}

// Independent of the locale: the decimal separator is a point. from_chars also reads "inf" and
// "nan", which the isfinite test turns into failures.
bool ParseDouble(std::string_view S, double& Out) noexcept {
  S = TrimView(S);
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  auto [P, Ec] = std::from_chars(S.data(), S.data() + S.size(), Out, std::chars_format::general);
  return Ec == std::errc() && P == S.data() + S.size() && std::isfinite(Out);
}

bool IsStrVar(const Variant& V) noexcept { return VarIsStr(V) && !VarIsArray(V); }

bool IsDateVar(const Variant& V) noexcept { return V.VType() == varDate; }

// A whole number that fits Int64, from any scalar; false for what is no integer.
bool VarToWhole(const Variant& V, Int64& Out) noexcept {
  if (IsStrVar(V)) {
    // Integer parsing comes first because a double holds whole numbers exactly only up to 2^53;
    // longer digit strings would lose their last digits. The double path then accepts forms such
    // as "1e3" (1000) and "12.0" (12), while "1.5" fails.
    if (ParseInt64(V.StrRef(), Out)) return true;
    double D;
    if (!ParseDouble(V.StrRef(), D)) return false;
    // The bounds are -2^63 and 2^63. The upper one is excluded because 2^63 is one more than the
    // largest Int64, and casting a double outside the range is undefined.
    if (D != std::trunc(D) || D < -9.2233720368547758e18 || D >= 9.2233720368547758e18) return false;
    Out = static_cast<Int64>(D);
    return true;
  }
  if (VarIsFloat(V) || IsDateVar(V)) {
    double D;
    try {
      D = V.AsDouble();
    } catch (...) {
      return false;
    }
    if (!std::isfinite(D) || D != std::trunc(D) || D < -9.2233720368547758e18 || D >= 9.2233720368547758e18)
      return false;
    Out = static_cast<Int64>(D);
    return true;
  }
  if (VarIsOrdinal(V)) {
    // The function is noexcept, so an exception leaving it would end the process; a failed read
    // becomes false instead.
    try {
      Out = V.AsInt64();
      return true;
    } catch (...) {
      return false;
    }
  }
  return false;
}

// Width is a minimum: 7 at width 2 gives "07", while a longer number keeps all its digits.
std::string Pad(unsigned V, int Width) {
  std::string S = std::to_string(V);
  if (static_cast<int>(S.size()) < Width) S.insert(0, Width - S.size(), '0');
  return S;
}

// Maps one code point to one code point, so a letter whose upper case needs two characters, such
// as U+00DF, stays as it is.
char32_t ToUpperCP(char32_t C) noexcept {
  if (C >= 'a' && C <= 'z') return C - 32;
  if (C < 0x80) return C;
  // Latin-1 and the basic Greek and Cyrillic blocks cover the names this is used on.
  if ((C >= 0xE0 && C <= 0xFE && C != 0xF7)) return C - 32;
  // U+03C2, the final sigma, is left out because 32 below it lies U+03A2, which is not assigned.
  if (C >= 0x3B1 && C <= 0x3C9 && C != 0x3C2) return C - 32;
  if (C >= 0x430 && C <= 0x44F) return C - 32;
  // This Cyrillic block lies 80 above its capitals, not 32: U+0451 becomes U+0401.
  if (C >= 0x450 && C <= 0x45F) return C - 80;
  if (C >= 0x100 && C <= 0x17F && (C & 1)) return C - 1;
  return C;
}

char32_t ToLowerCP(char32_t C) noexcept {
  if (C >= 'A' && C <= 'Z') return C + 32;
  if (C < 0x80) return C;
  // U+00D7 is the multiplication sign, which sits among the capitals but has no lower case.
  if ((C >= 0xC0 && C <= 0xDE && C != 0xD7)) return C + 32;
  if (C >= 0x391 && C <= 0x3A9 && C != 0x3A2) return C + 32;
  if (C >= 0x410 && C <= 0x42F) return C + 32;
  if (C >= 0x400 && C <= 0x40F) return C + 80;
  if (C >= 0x100 && C <= 0x17F && !(C & 1)) return C + 1;
  return C;
}

}  // namespace

// ---------------------------------------------------------------------------
// Variant conversions
// ---------------------------------------------------------------------------
std::string QvVarToStr(const Variant& V, std::string_view ADefault, bool ARaise) {
  // Empty and null have no text of their own, so they count as failures here and don't turn into
  // an empty string.
  if (VarIsEmpty(V) || VarIsNull(V)) {
    if (ARaise) RaiseConvert(V, "String");
    return std::string(ADefault);
  }
  if (IsDateVar(V)) {
    // ISO form so that the text reads back the same in every locale.
    const TDateTime D = V.AsDateTime();
    Word Y, Mo, Dd, H, Mi, S, Ms;
    DecodeDateTime(D, Y, Mo, Dd, H, Mi, S, Ms);
    // Fixed widths give, for example, "2024-03-05T07:08:09.000"; such texts also sort in time
    // order.
    std::string R = Pad(Y, 4) + '-' + Pad(Mo, 2) + '-' + Pad(Dd, 2) + 'T' + Pad(H, 2) + ':' + Pad(Mi, 2) +
                    ':' + Pad(S, 2) + '.' + Pad(Ms, 3);
    return R;
  }
  try {
    return VarToStr(V);
  } catch (const Exception&) {
    if (ARaise) RaiseConvert(V, "String");
    return std::string(ADefault);
  }
}

// Text counts as true or false by word first, then as a number: " TRUE " and "2" give true, "0.0"
// gives false, and "yes" is a failure.
bool QvVarToBool(const Variant& V, bool ADefault, bool ARaise) {
  if (V.VType() == varBoolean) return V.AsBoolean();
  if (IsStrVar(V)) {
    const std::string_view S = TrimView(V.StrRef());
    if (QvSameText(S, "true")) return true;
    if (QvSameText(S, "false")) return false;
    double D;
    if (ParseDouble(S, D)) return D != 0;
  } else if (VarIsNumeric(V) || IsDateVar(V)) {
    // A failed read is swallowed so that it ends in the shared raise-or-default lines below, like
    // unreadable text.
    try {
      return V.AsDouble() != 0;
    } catch (const Exception&) {
    }
  }
  if (ARaise) RaiseConvert(V, "Boolean");
  return ADefault;
}

Integer QvVarToInt(const Variant& V, Integer ADefault, bool ARaise) {
  Int64 R;
  // The range is tested on the Int64 before narrowing, so 3000000000 is a failure and doesn't wrap
  // to a negative number. R is read only after VarToWhole succeeded, since it may be unset
  // otherwise.
  if (VarToWhole(V, R) && R >= std::numeric_limits<Integer>::min() && R <= std::numeric_limits<Integer>::max())
    return static_cast<Integer>(R);
  if (ARaise) RaiseConvert(V, "Integer");
  return ADefault;
}

Int64 QvVarToInt64(const Variant& V, Int64 ADefault, bool ARaise) {
  Int64 R;
  if (VarToWhole(V, R)) return R;
  if (ARaise) RaiseConvert(V, "Int64");
  return ADefault;
}

// Unlike the integer conversions this keeps fractions. Text must be a finite number in full, so
// "1.5 kg" is a failure.
Double QvVarToDouble(const Variant& V, Double ADefault, bool ARaise) {
  if (IsStrVar(V)) {
    double D;
    if (ParseDouble(V.StrRef(), D)) return D;
  } else if (VarIsNumeric(V) || IsDateVar(V)) {
    try {
      return V.AsDouble();
    } catch (const Exception&) {
    }
  }
  if (ARaise) RaiseConvert(V, "Double");
  return ADefault;
}

// The value passes through Double, so it carries no more than Double precision, and an error
// message names Double as the target.
Extended QvVarToExtended(const Variant& V, Extended ADefault, bool ARaise) {
  return QvVarToDouble(V, ADefault, ARaise);
}

bool QvVarIsEmpty(const Variant& V) noexcept { return VarIsClear(V) || VarIsNull(V); }

int QvVarArrayCount(const Variant& V) noexcept {
  if (VarArrayDimCount(V) == 0) return 0;
  try {
    // Both bounds are inclusive and the lower one need not be 0: bounds 1 to 5 give 5. Only the
    // first dimension is counted.
    return VarArrayHighBound(V, 1) - VarArrayLowBound(V, 1) + 1;
  } catch (...) {
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------
std::string QvPadLeft(std::string_view AText, int ALength, Char APadChar) {
  // ALength is in code points, not bytes. UTF-8 continuation bytes (10xxxxxx) are skipped, so a
  // two-byte letter counts once. Text already long enough is returned whole, never cut.
  int Count = 0;
  for (char C : AText)
    if ((static_cast<unsigned char>(C) & 0xC0) != 0x80) ++Count;
  std::string R;
  if (Count < ALength) {
    std::string PadChar;
    AppendUTF8(PadChar, APadChar);
    R.reserve(AText.size() + PadChar.size() * (ALength - Count));
    for (int I = Count; I < ALength; ++I) R += PadChar;
  }
  R += AText;
  return R;
}

bool QvSameText(std::string_view A, std::string_view B) noexcept { return AsciiSameText(A, B); }

// ADelimiters is a set of single bytes, and empty pieces are dropped: "a,,b" split at "," gives
// "a" and "b". Use QvStringToList where empty fields count.
std::vector<std::string> QvTokenize(std::string_view AText, std::string_view ADelimiters) {
  std::vector<std::string> R;
  const TQvCharSet Delims(ADelimiters);
  std::size_t Start = 0;
  // The loop runs one step past the end to flush the last token; the size test comes first so that
  // AText[I] is not read there.
  for (std::size_t I = 0; I <= AText.size(); ++I) {
    if (I == AText.size() || Delims.Contains(AText[I])) {
      if (I > Start) R.emplace_back(AText.substr(Start, I - Start));
      Start = I + 1;
    }
  }
  return R;
}

// Appends to AList without clearing it, unlike the list form of QvStringToList, and returns the
// number of tokens added.
int QvTokenize(std::string_view AText, TStrings& AList, std::string_view ADelimiters) {
  const std::vector<std::string> Parts = QvTokenize(AText, ADelimiters);
  for (const std::string& P : Parts) AList.Add(P);
  return static_cast<int>(Parts.size());
}

// ASeparator is matched as a whole string and empty fields are kept: "a;;b;" at ";" gives "a", "",
// "b" and "". Empty text gives no fields at all.
std::vector<std::string> QvStringToList(std::string_view AText, std::string_view ASeparator) {
  std::vector<std::string> R;
  if (AText.empty()) return R;
  // An empty separator is found at every position without moving Start, so the loop below would
  // never end.
  if (ASeparator.empty()) {
    R.emplace_back(AText);
    return R;
  }
  std::size_t Start = 0;
  for (;;) {
    const std::size_t P = AText.find(ASeparator, Start);
    if (P == std::string_view::npos) {
      R.emplace_back(AText.substr(Start));
      return R;
    }
    R.emplace_back(AText.substr(Start, P - Start));
    Start = P + ASeparator.size();
  }
}

void QvStringToList(std::string_view AText, std::string_view ASeparator, TStrings& AList) {
  // The list is emptied before AText is read, so AText must not point into the list's own strings.
  AList.Clear();
  for (const std::string& P : QvStringToList(AText, ASeparator)) AList.Add(P);
}

std::string QvTrim(std::string_view AText) { return std::string(TrimView(AText)); }

Double QvStrToFloat(std::string_view AText, Double ADefault) {
  double D;
  return ParseDouble(AText, D) ? D : ADefault;
}

std::string QvStripLiterals(std::string_view AText) {
  // At least two characters are needed, or a lone quote would serve as both ends. One matching
  // pair is removed; quotes inside stay as they are.
  if (AText.size() >= 2 && (AText.front() == '"' || AText.front() == '\'') && AText.back() == AText.front())
    return std::string(AText.substr(1, AText.size() - 2));
  return std::string(AText);
}

// Each blank is replaced one for one, so the length stays the same and a CR LF pair becomes two
// spaces.
std::string QvNormalizeString(std::string_view AText) {
  std::string R(AText);
  for (char& C : R)
    if (C == '\t' || C == '\n' || C == '\r') C = ' ';
  return R;
}

std::string QvSimplifyString(std::string_view AText) {
  std::string R;
  R.reserve(AText.size());
  bool Blank = false;
  for (char C : AText) {
    if (C == ' ' || C == '\t' || C == '\n' || C == '\r') {
      // A run of blanks is only noted here and written when the next visible character comes, so
      // runs shrink to one space and trailing blanks vanish. While R is empty nothing is noted,
      // which drops leading ones: "  a \n b " gives "a b".
      Blank = !R.empty();
      continue;
    }
    if (Blank) R += ' ';
    Blank = false;
    R += C;
  }
  return R;
}

// Works on code points so that multi-byte letters change case whole. ASeparators matters only to
// the word and camel modes.
std::string QvCharCase(std::string_view AText, int AMode, std::string_view ASeparators) {
  const std::u32string T = UTF8ToUTF32(AText);
  const std::u32string Seps = UTF8ToUTF32(ASeparators);
  auto IsSep = [&](char32_t C) { return Seps.find(C) != std::u32string::npos; };
  std::string R;
  R.reserve(AText.size());
  switch (static_cast<TQvCharCaseMode>(AMode)) {
    case ccmLower:
      for (char32_t C : T) AppendUTF8(R, ToLowerCP(C));
      return R;
    case ccmUpper:
      for (char32_t C : T) AppendUTF8(R, ToUpperCP(C));
      return R;
    case ccmFirstUpper:
    case ccmFirstLower:
      for (std::size_t I = 0; I < T.size(); ++I)
        AppendUTF8(R, I == 0 ? (AMode == ccmFirstUpper ? ToUpperCP(T[I]) : ToLowerCP(T[I])) : T[I]);
      return R;
    // Separators are kept and only the first letter of each word changes: "foo bAR" with a space
    // as separator gives "Foo BAR".
    case ccmWordsUpper: {
      bool Start = true;
      for (char32_t C : T) {
        if (IsSep(C)) {
          Start = true;
          AppendUTF8(R, C);
          continue;
        }
        AppendUTF8(R, Start ? ToUpperCP(C) : C);
        Start = false;
      }
      return R;
    }
    // Separators are dropped and mark where the next capital goes: "foo_bar" at "_" gives
    // "FooBar", or "fooBar" for ccmCamel.
    case ccmUpperCamel:
    case ccmCamel: {
      bool Start = true;
      bool First = true;
      for (char32_t C : T) {
        if (IsSep(C)) {
          Start = true;
          continue;
        }
        // First is tested ahead of Start because both are true at the first letter, which ccmCamel
        // must lower.
        if (First && AMode == ccmCamel) AppendUTF8(R, ToLowerCP(C));
        else AppendUTF8(R, Start ? ToUpperCP(C) : C);
        Start = false;
        First = false;
      }
      return R;
    }
    // ccmNone, like a number that matches no mode, leaves the switch and returns the text
    // unchanged.
    case ccmNone:
      break;
  }
  return std::string(AText);
}

// ---------------------------------------------------------------------------
// Process and thread facts
// ---------------------------------------------------------------------------
UInt32 QvGetCurrentThreadId() noexcept { return static_cast<UInt32>(::syscall(SYS_gettid)); }

std::string QvGetComputerName() {
  // gethostname need not terminate a name it had to cut; the zeroed buffer and the byte held back
  // ensure an end.
  char Buf[256] = {};
  if (::gethostname(Buf, sizeof(Buf) - 1) != 0) return {};
  return Buf;
}

std::string QvGetUserName() {
  const long Size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, hence the fixed fallback size.
  std::vector<char> Buf(Size > 0 ? static_cast<std::size_t>(Size) : 16384);
  passwd Pw{};
  passwd* Res = nullptr;
  // A user without an entry is reported as success with a null Res, so both are tested. pw_name
  // points into Buf and is copied into the result before Buf goes away.
  if (::getpwuid_r(::geteuid(), &Pw, Buf.data(), Buf.size(), &Res) == 0 && Res && Res->pw_name)
    return Res->pw_name;
  return {};
}

// AExeName must be a bare name, since it is compared with the last part of each path. Case and a
// trailing ".exe" are ignored on both sides, so "Demo.exe" finds a running "demo".
bool QvProcessExists(std::string_view AExeName) {
  auto StripExe = [](std::string_view S) {
    if (S.size() > 4 && QvSameText(S.substr(S.size() - 4), ".exe")) S.remove_suffix(4);
    return S;
  };
  const std::string_view Want = StripExe(AExeName);
  if (Want.empty()) return false;
  DIR* D = ::opendir("/proc");
  if (!D) return false;
  bool Found = false;
  while (dirent* E = ::readdir(D)) {
    // Only the entries of /proc that start with a digit are processes.
    if (E->d_name[0] < '0' || E->d_name[0] > '9') continue;
    // comm holds at most 15 bytes of the name; compare the executable's path when it is
    // readable and fall back to comm otherwise.
    std::string Name;
    char Link[4096];
    const std::string Base = std::string("/proc/") + E->d_name;
    // readlink writes no terminator, so the view below takes its length from N.
    const ssize_t N = ::readlink((Base + "/exe").c_str(), Link, sizeof(Link) - 1);
    if (N > 0) {
      std::string_view P(Link, static_cast<std::size_t>(N));
      // Linux adds these 10 characters when the file of a running program was removed or replaced;
      // left on, they would spoil the match.
      if (P.ends_with(" (deleted)")) P.remove_suffix(10);
      const std::size_t Slash = P.rfind('/');
      Name = std::string(Slash == std::string_view::npos ? P : P.substr(Slash + 1));
    } else if (FILE* F = std::fopen((Base + "/comm").c_str(), "r")) {
      char Buf[64] = {};
      if (std::fgets(Buf, sizeof(Buf), F)) Name = Buf;
      std::fclose(F);
      while (!Name.empty() && (Name.back() == '\n' || Name.back() == '\r')) Name.pop_back();
    }
    if (QvSameText(StripExe(Name), Want)) {
      Found = true;
      // Leaves by break rather than return so that the directory handle is still closed.
      break;
    }
  }
  ::closedir(D);
  return Found;
}

int QvGetElevationLevel() noexcept { return ::geteuid() == 0 ? 1 : 0; }

Word QvGetWindowsVersion() noexcept { return 1000; }

// -1 stands for a missing path and for anything but a regular file, so 0 means a file that is
// really empty. stat follows links, so a link gives its target's size.
Int64 QvGetFileSize(std::string_view APath) noexcept {
  struct stat St {};
  const std::string P(APath);
  if (::stat(P.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return -1;
  return static_cast<Int64>(St.st_size);
}

bool QvRemoveDir(std::string_view APath) {
  std::error_code Ec;
  const std::filesystem::path P(APath);
  // symlink_status looks at the path itself, so a link to a directory is refused and the directory
  // it points to keeps its content.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(P, Ec))) return false;
  std::filesystem::remove_all(P, Ec);
  return !Ec;
}

void QvSaveString(std::string_view AFileName, std::string_view AText, Cardinal ACodePage, bool AWriteBOM) {
  std::string Bytes;
  // Only UTF-8 (65001) and UTF-16 in little (1200) and big endian order (1201) have a mark here;
  // for other code pages AWriteBOM has no effect.
  if (AWriteBOM) {
    if (ACodePage == 65001) Bytes = "\xEF\xBB\xBF";
    else if (ACodePage == 1200) Bytes = "\xFF\xFE";
    else if (ACodePage == 1201) Bytes = "\xFE\xFF";
  }
  Bytes += TQvEncoding::ConvertW(AText, ACodePage);
  // fmCreate replaces an existing file. The text is converted before this point, so an exception
  // during conversion leaves the old file untouched.
  TFileStream F(std::string(AFileName), fmCreate);
  F.WriteBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
}

TQvFileVersionInfo QvFileVersionInfo(std::string_view AFileName) {
  // Opening proves the file is there and readable; ELF files have nothing more to read.
  const TFileStream F(std::string(AFileName), fmOpenRead | fmShareDenyNone);
  return TQvFileVersionInfo{};
}

bool QvShellExecOpenWebSite(std::string_view AURL) {
  // The URL comes from settings or servers: it is an argument, never shell text, and only
  // web URLs are handed to the opener.
  const bool Web = (AURL.size() > 7 && QvSameText(AURL.substr(0, 7), "http://")) ||
                   (AURL.size() > 8 && QvSameText(AURL.substr(0, 8), "https://"));
  if (!Web) return false;
  // The argument array needs writable, terminated strings, which a string_view can't offer.
  std::string Url(AURL);
  char Prog[] = "xdg-open";
  char* Argv[] = {Prog, Url.data(), nullptr};
  pid_t Pid = 0;
  // True means only that the opener was started; whether a page appeared is not known.
  if (::posix_spawnp(&Pid, Prog, nullptr, nullptr, Argv, environ) != 0) return false;
  // Reap the opener in the background so that it leaves no zombie.
  std::thread([Pid] { int St = 0; ::waitpid(Pid, &St, 0); }).detach();
  return true;
}

namespace {
thread_local std::string GThreadName;
// What this thread last gave the kernel, which keeps 15 bytes of a name: a worker named
// after each request mostly repeats them, and each renaming is a system call.
thread_local std::optional<std::string> GKernelName;
}  // namespace

void QvSetThreadName(std::string_view AName) {
  // The full name is stored before the early return below, so QvGetThreadName stays right even
  // when the kernel call is skipped.
  GThreadName = AName;
  const std::string_view Short = AName.substr(0, 15);
  // Names that differ only after byte 15, such as "Worker-12345678 A" and "Worker-12345678 B",
  // need one kernel call. The optional keeps "not set yet" apart from an empty name.
  if (GKernelName && *GKernelName == Short) return;
  GKernelName = std::string(Short);
  ::pthread_setname_np(::pthread_self(), GKernelName->c_str());
}

// Answers for the calling thread only, with the uncut name; it is empty until QvSetThreadName has
// run on that thread.
std::string QvGetThreadName() { return GThreadName; }

}  // namespace qv
