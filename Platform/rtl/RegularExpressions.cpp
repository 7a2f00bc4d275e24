/*
 * Compiles UTF-8 patterns with PCRE2 and runs match, replace and split operations over byte
 * offsets. A TRegEx holds a shared state made of the compiled code and a match context with its
 * limits; matches keep that state and their subject alive, so they can search on and look up names
 * after the TRegEx is gone. Each attempt goes through Exec, which turns PCRE2 errors into
 * exceptions. ForEachMatch drives the repeated scans, and TMatchBuilder copies offset pairs into
 * TMatch objects. Limits must be changed through Unshare first, since copies and matches may refer
 * to the same state.
 */
#include "Platform/rtl/RegularExpressions.h"

// Must stand before the include: pcre2.h uses it to map the generic pcre2_ names to the 8-bit
// library, where one code unit is one byte.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <utility>

namespace qv {

namespace detail {

// The compiled pattern; shared by every copy of a TRegEx and by its matches.
struct TRegExCode {
  // Owned here. It stays null when compilation fails, and pcre2_code_free accepts null, so the
  // destructor needs no test.
  pcre2_code* Code = nullptr;
  std::string Pattern;
  TRegExOptions Options;
  // Capturing groups without group 0. pcre2_pattern_info writes through a pointer to a 32-bit
  // unsigned value, so the type must stay as it is.
  std::uint32_t CaptureCount = 0;

  TRegExCode() = default;
  // A copy would free the same Code twice; sharing goes through shared_ptr instead.
  TRegExCode(const TRegExCode&) = delete;
  TRegExCode& operator=(const TRegExCode&) = delete;
  ~TRegExCode() { pcre2_code_free(Code); }
};

// The compiled pattern plus the limits of one TRegEx. A TRegEx that changes its limits
// while matches still refer to the state takes a copy first.
struct TRegExState {
  std::shared_ptr<const TRegExCode> Code;
  // Owned by this state and never null once a constructor has finished. The limits take effect
  // only through this context, which Exec passes to every match.
  pcre2_match_context* Context = nullptr;
  // The limits as numbers, for the getters and for Apply. After changing one, call Apply, or
  // matching goes on with the old value.
  Cardinal MatchLimit = TRegEx::DefaultMatchLimit;
  Cardinal DepthLimit = TRegEx::DefaultDepthLimit;

  TRegExState() : Context(pcre2_match_context_create(nullptr)) {
    if (!Context) throw ERegularExpressionError("Out of memory");
    Apply();
  }
  // Shares the compiled code but gives the new state its own context. The context copy carries the
  // limits already set, so Apply is not needed here.
  TRegExState(const TRegExState& O)
      : Code(O.Code), Context(pcre2_match_context_copy(O.Context)),
        MatchLimit(O.MatchLimit), DepthLimit(O.DepthLimit) {
    if (!Context) throw ERegularExpressionError("Out of memory");
  }
  TRegExState& operator=(const TRegExState&) = delete;
  ~TRegExState() { pcre2_match_context_free(Context); }

  void Apply() noexcept {
    pcre2_set_match_limit(Context, MatchLimit);
    pcre2_set_depth_limit(Context, DepthLimit);
  }
};

}  // namespace detail

namespace {

using detail::TRegExState;

// Serves both the positive codes of pcre2_compile and the negative ones of pcre2_match. When PCRE2
// has no text for the code, the number itself is reported.
std::string PcreMessage(int Code) {
  PCRE2_UCHAR Buffer[256];
  int N = pcre2_get_error_message(Code, Buffer, sizeof Buffer);
  if (N < 0) return "error " + std::to_string(Code);
  return std::string(reinterpret_cast<const char*>(Buffer), static_cast<std::size_t>(N));
}

struct TMatchDataDeleter {
  void operator()(pcre2_match_data* P) const noexcept { pcre2_match_data_free(P); }
};
using TMatchData = std::unique_ptr<pcre2_match_data, TMatchDataDeleter>;

// Sizing the block from the pattern gives the ovector one pair for the whole match and one for
// each capturing group, which lets callers read pairs 0..CaptureCount without a bounds check.
TMatchData NewMatchData(const TRegExState& S) {
  TMatchData MD(pcre2_match_data_create_from_pattern(S.Code->Code, nullptr));
  if (!MD) throw ERegularExpressionError("Out of memory");
  return MD;
}

// One match attempt: the number of set pairs (> 0), or 0 for no match. Limits, invalid
// UTF-8 and bad offsets raise.
int Exec(const TRegExState& S, std::string_view Subject, std::size_t Start, std::uint32_t Flags,
         pcre2_match_data* MD) {
  // PCRE2 takes this option per match, not at compile time, so it is added here for every attempt
  // rather than in the constructor.
  if (S.Code->Options.Contains(roNotEmpty)) Flags |= PCRE2_NOTEMPTY;
  int Rc = pcre2_match(S.Code->Code, reinterpret_cast<PCRE2_SPTR>(Subject.data()), Subject.size(),
                       Start, Flags, MD, S.Context);
  if (Rc == PCRE2_ERROR_NOMATCH) return 0;
  if (Rc < 0) throw ERegularExpressionError("Error matching the regular expression: " + PcreMessage(Rc));
  return Rc;  // 0 (ovector too small) cannot happen: the match data fits the pattern
}

// Calls OnMatch(ovector) for each successive match from Start until it returns false.
// After an empty match the next attempt may not be empty at the same place, so the
// scan always moves on. The subject's UTF-8 is checked on the first attempt only.
template <class F>
void ForEachMatch(const TRegExState& S, std::string_view Subject, std::size_t Start, bool Checked,
                  F&& OnMatch) {
  // Start equal to the size is still searched, because a pattern such as "$" can match empty at
  // the very end.
  if (Start > Subject.size()) return;
  TMatchData MD = NewMatchData(S);
  std::uint32_t Flags = Checked ? PCRE2_NO_UTF_CHECK : 0;
  for (;;) {
    if (Exec(S, Subject, Start, Flags, MD.get()) == 0) return;
    // Points into MD, and the next Exec overwrites it, so OnMatch must copy whatever it wants to
    // keep.
    const PCRE2_SIZE* Ov = pcre2_get_ovector_pointer(MD.get());
    if (!OnMatch(Ov)) return;
    if (Ov[1] < Start) return;  // cannot progress (\K tricks); stop rather than loop
    // Example: "a*" on "baac" gives (0,0); the retry at 0 may not be empty there, so it moves on
    // to (1,3); then come (3,3) and (4,4), and the last retry at 4 finds nothing. Without the flag
    // the scan would return (0,0) forever.
    Flags = PCRE2_NO_UTF_CHECK | (Ov[0] == Ov[1] ? PCRE2_NOTEMPTY_ATSTART : 0);
    Start = Ov[1];
  }
}

TMatch NoMatch() { return TMatch(); }

}  // namespace

// ---------------------------------------------------------------------------
// Groups and matches
// ---------------------------------------------------------------------------
const TGroup& TGroupCollection::operator[](int Index) const {
  if (Index < 0 || Index >= Count())
    throw ERegularExpressionError("Index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<std::size_t>(Index)];
}

// Resolves the name through the pattern's name table. A match without a state, as NoMatch returns,
// raises for every name.
const TGroup& TGroupCollection::operator[](std::string_view Name) const {
  if (FState) {
    // PCRE2 expects a zero-terminated name, which a string_view does not promise.
    std::string Z(Name);
    const pcre2_code* Code = FState->Code->Code;
    int N = pcre2_substring_number_from_name(Code, reinterpret_cast<PCRE2_SPTR>(Z.c_str()));
    if (N == PCRE2_ERROR_NOUNIQUESUBSTRING) {
      // Duplicate names ((?J)): the first of them that took part in the match.
      PCRE2_SPTR First = nullptr, Last = nullptr;
      int Size = pcre2_substring_nametable_scan(Code, reinterpret_cast<PCRE2_SPTR>(Z.c_str()), &First, &Last);
      if (Size > 0) {
        // First and Last are the first and last table entries with this name, Size bytes apart;
        // Last is itself an entry, hence the <=.
        for (PCRE2_SPTR E = First; E <= Last; E += Size) {
          // Each entry starts with the group number in two bytes, high byte first: bytes 1 and 2
          // give 1 * 256 + 2 = 258.
          int G = (E[0] << 8) | E[1];
          if (G < Count() && FItems[static_cast<std::size_t>(G)].Success()) return FItems[static_cast<std::size_t>(G)];
        }
        // None of the groups took part, so the first entry is returned as an unsuccessful group
        // instead of raising.
        N = (First[0] << 8) | First[1];
      }
    }
    if (N >= 0 && N < Count()) return FItems[static_cast<std::size_t>(N)];
  }
  throw ERegularExpressionError("Invalid group name: " + std::string(Name));
}

const std::string& TMatch::Value() const noexcept {
  // The method returns a reference, so a match without groups needs an empty string that outlives
  // the call.
  static const std::string Empty;
  return FGroups.FItems.empty() ? Empty : FGroups.FItems[0].Value();
}

std::size_t TMatch::Index() const noexcept {
  return FGroups.FItems.empty() ? 0 : FGroups.FItems[0].Index();
}

std::size_t TMatch::Length() const noexcept {
  return FGroups.FItems.empty() ? 0 : FGroups.FItems[0].Length();
}

namespace detail {

// Builds TMatch objects from an ovector; a friend of TMatch and TGroupCollection.
struct TMatchBuilder {
  static TMatch Build(const std::shared_ptr<const TRegExState>& S,
                      const std::shared_ptr<const std::string>& Subject, const PCRE2_SIZE* Ov);
};

}  // namespace detail

namespace {

using detail::TMatchBuilder;

// The first match at or after Start, in a subject already held by the match.
TMatch Search(const std::shared_ptr<const TRegExState>& S, const std::shared_ptr<const std::string>& Subject,
              std::size_t Start, std::uint32_t Flags) {
  // PCRE2 would report such an offset as an error; here a start past the end simply means no
  // match.
  if (Start > Subject->size()) return NoMatch();
  TMatchData MD = NewMatchData(*S);
  if (Exec(*S, *Subject, Start, Flags, MD.get()) == 0) return NoMatch();
  return TMatchBuilder::Build(S, Subject, pcre2_get_ovector_pointer(MD.get()));
}

}  // namespace

// Repeats the step ForEachMatch makes between two matches, but from the stored groups and with new
// match data on each call. The limits are those of the state the match was made with.
TMatch TMatch::NextMatch() const {
  // An unsuccessful match yields another unsuccessful one, so a loop on Success() ends by itself.
  if (!FSuccess || !FGroups.FState || !FSubject) return NoMatch();
  const TGroup& G = FGroups.FItems[0];
  std::size_t End = G.Index() + G.Length();
  // The search that produced this match has already checked the subject's UTF-8.
  std::uint32_t Flags = PCRE2_NO_UTF_CHECK | (G.Length() == 0 ? PCRE2_NOTEMPTY_ATSTART : 0);
  return Search(FGroups.FState, FSubject, End, Flags);
}

const TMatch& TMatchCollection::operator[](int Index) const {
  if (Index < 0 || Index >= Count())
    throw ERegularExpressionError("Index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<std::size_t>(Index)];
}

// ---------------------------------------------------------------------------
// TRegEx
// ---------------------------------------------------------------------------
TRegEx::TRegEx(std::string_view Pattern, TRegExOptions Options) {
  auto Code = std::make_shared<detail::TRegExCode>();
  Code->Pattern = std::string(Pattern);
  Code->Options = Options;
  // Options without a compile flag are handled elsewhere: roCompiled after compilation and
  // roNotEmpty in Exec.
  std::uint32_t Flags = PCRE2_UTF;
  if (Options.Contains(roIgnoreCase)) Flags |= PCRE2_CASELESS;
  if (Options.Contains(roMultiLine)) Flags |= PCRE2_MULTILINE;
  if (Options.Contains(roExplicitCapture)) Flags |= PCRE2_NO_AUTO_CAPTURE;
  if (Options.Contains(roSingleLine)) Flags |= PCRE2_DOTALL;
  if (Options.Contains(roIgnorePatternSpace)) Flags |= PCRE2_EXTENDED;
  int Err = 0;
  PCRE2_SIZE ErrOffset = 0;
  Code->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern.data()), Pattern.size(), Flags,
                             &Err, &ErrOffset, nullptr);
  if (!Code->Code)
    throw ERegularExpressionError("Error in regular expression at offset " + std::to_string(ErrOffset) +
                                  ": " + PcreMessage(Err));
  // A JIT failure (no JIT support, pattern too large) leaves the interpreter in use.
  if (Options.Contains(roCompiled)) pcre2_jit_compile(Code->Code, PCRE2_JIT_COMPLETE);
  pcre2_pattern_info(Code->Code, PCRE2_INFO_CAPTURECOUNT, &Code->CaptureCount);
  FState = std::make_shared<TRegExState>();
  FState->Code = std::move(Code);
}

// Gives this TRegEx a state of its own when a copy or a live match shares the present one. Only
// the context and limits are duplicated; the pattern is not compiled again.
void TRegEx::Unshare() {
  if (FState.use_count() > 1) FState = std::make_shared<TRegExState>(*FState);
}

Cardinal TRegEx::GetMatchLimit() const noexcept { return FState->MatchLimit; }
Cardinal TRegEx::GetDepthLimit() const noexcept { return FState->DepthLimit; }

// With B copied from A, B.SetMatchLimit(1000) first detaches B, so A and the matches already made
// keep their limit. Storing before Unshare would change them too.
void TRegEx::SetMatchLimit(Cardinal Value) {
  Unshare();
  FState->MatchLimit = Value;
  FState->Apply();
}

void TRegEx::SetDepthLimit(Cardinal Value) {
  Unshare();
  FState->DepthLimit = Value;
  FState->Apply();
}

const std::string& TRegEx::Pattern() const noexcept { return FState->Code->Pattern; }
TRegExOptions TRegEx::Options() const noexcept { return FState->Code->Options; }

// Copies the text of each group, so the result does not depend on the ovector. The subject is
// shared rather than copied, for NextMatch.
TMatch detail::TMatchBuilder::Build(const std::shared_ptr<const TRegExState>& S,
                            const std::shared_ptr<const std::string>& Subject, const PCRE2_SIZE* Ov) {
  TMatch M;
  M.FSuccess = true;
  M.FSubject = Subject;
  M.FGroups.FState = S;
  // Group 0 plus all capturing groups, even those after the last one that matched; PCRE2 marks
  // those pairs as unset, so Count() is the same for every match of a pattern.
  std::uint32_t N = S->Code->CaptureCount + 1;
  M.FGroups.FItems.reserve(N);
  for (std::uint32_t I = 0; I < N; ++I) {
    PCRE2_SIZE B = Ov[2 * I], E = Ov[2 * I + 1];
    if (B == PCRE2_UNSET || E < B)
      M.FGroups.FItems.emplace_back();
    else
      M.FGroups.FItems.emplace_back(B, E - B, Subject->substr(B, E - B), true);
  }
  return M;
}

// Needs no TMatch, so the input is searched in place without copying it.
bool TRegEx::IsMatch(std::string_view Input) const {
  TMatchData MD = NewMatchData(*FState);
  return Exec(*FState, Input, 0, 0, MD.get()) > 0;
}

TMatch TRegEx::Match(std::string_view Input, std::size_t StartPos) const {
  // The match may outlive Input and NextMatch needs the text again, hence an owned copy.
  return Search(FState, std::make_shared<const std::string>(Input), StartPos, 0);
}

TMatchCollection TRegEx::Matches(std::string_view Input, std::size_t StartPos) const {
  TMatchCollection R;
  // One copy of the input serves all the matches of the collection.
  auto Subject = std::make_shared<const std::string>(Input);
  ForEachMatch(*FState, *Subject, StartPos, false, [&](const PCRE2_SIZE* Ov) {
    R.FItems.push_back(TMatchBuilder::Build(FState, Subject, Ov));
    return true;
  });
  return R;
}

namespace {

// A replacement text split once into literal runs and group references.
struct TReplacePart {
  std::string Literal;
  // Otherwise in 0..CaptureCount; ParseReplacement checks this, and Replace indexes the ovector
  // with it unchecked.
  int Group = -1;  // -1: literal
};

std::vector<TReplacePart> ParseReplacement(std::string_view R, const pcre2_code* Code,
                                           std::uint32_t CaptureCount) {
  std::vector<TReplacePart> Parts;
  // Appends to the preceding literal part if there is one, so neighbouring pieces of plain text
  // become a single part.
  auto Lit = [&](std::string_view T) {
    if (Parts.empty() || Parts.back().Group >= 0) Parts.push_back({});
    Parts.back().Literal.append(T);
  };
  auto Ref = [&](int G) { Parts.push_back({std::string(), G}); };
  auto IsDigit = [](char C) { return C >= '0' && C <= '9'; };
  std::size_t I = 0;
  while (I < R.size()) {
    char C = R[I];
    // Plain text up to the next "$" or "\". One that is the last character has nothing to refer to
    // and joins the literal: "cost$" becomes one part of five characters.
    if ((C != '$' && C != '\\') || I + 1 == R.size()) {
      std::size_t J = R.find_first_of("$\\", I + 1);
      if (J == std::string_view::npos || J == R.size() - 1) J = R.size();
      Lit(R.substr(I, J - I));
      I = J;
      continue;
    }
    char D = R[I + 1];
    if (D == C) {  // "$$" or "\\"
      Lit(R.substr(I, 1));
      I += 2;
    } else if (IsDigit(D)) {
      // The longest number (at most two digits) that names an existing group.
      int One = D - '0';
      // With 3 groups, "$12" fails here because 12 > 3 and becomes group 1 followed by the text
      // "2"; with 12 groups it is group 12. "$5" with 3 groups stays literal.
      if (I + 2 < R.size() && IsDigit(R[I + 2]) &&
          static_cast<std::uint32_t>(One * 10 + (R[I + 2] - '0')) <= CaptureCount) {
        Ref(One * 10 + (R[I + 2] - '0'));
        I += 3;
      } else if (static_cast<std::uint32_t>(One) <= CaptureCount) {
        Ref(One);
        I += 2;
      } else {
        Lit(R.substr(I, 2));
        I += 2;
      }
    } else if (C == '$' && D == '{') {
      std::size_t Close = R.find('}', I + 2);
      if (Close == std::string_view::npos) {
        Lit(R.substr(I, 2));
        I += 2;
        continue;
      }
      std::string Name(R.substr(I + 2, Close - I - 2));
      int G = -1;
      // Nine digits are at most 999999999, which fits an int, so std::stoi cannot overflow. A
      // longer number goes to the name lookup and finds nothing, since PCRE2 names cannot start
      // with a digit.
      if (!Name.empty() && std::all_of(Name.begin(), Name.end(), IsDigit) && Name.size() <= 9) {
        int N = std::stoi(Name);
        if (static_cast<std::uint32_t>(N) <= CaptureCount) G = N;
      } else if (!Name.empty()) {
        int N = pcre2_substring_number_from_name(Code, reinterpret_cast<PCRE2_SPTR>(Name.c_str()));
        // No match exists yet at this point, so a duplicated name is bound to the first entry of
        // the name table for all matches.
        if (N == PCRE2_ERROR_NOUNIQUESUBSTRING) {
          PCRE2_SPTR First = nullptr, Last = nullptr;
          if (pcre2_substring_nametable_scan(Code, reinterpret_cast<PCRE2_SPTR>(Name.c_str()), &First, &Last) > 0)
            N = (First[0] << 8) | First[1];
        }
        if (N >= 0) G = N;
      }
      if (G >= 0)
        Ref(G);
      else
        Lit(R.substr(I, Close + 1 - I));
      I = Close + 1;
    } else {
      Lit(R.substr(I, 2));
      I += 2;
    }
  }
  return Parts;
}

}  // namespace

// Parses the replacement once, then alternates the text between matches with the expanded parts.
// "\d+" with "<$0>" on "a1b22" appends "a", "<1>", "b", "<22>" and gives "a<1>b<22>".
std::string TRegEx::Replace(std::string_view Input, std::string_view Replacement, int Count) const {
  std::vector<TReplacePart> Parts = ParseReplacement(Replacement, FState->Code->Code, FState->Code->CaptureCount);
  std::string Out;
  Out.reserve(Input.size());
  // End of the last replaced match; everything in Input before it is already accounted for in Out.
  std::size_t Copied = 0;
  int Done = 0;
  // The callback replaces before it tests the count, so a Count of 0 has to be kept out here.
  if (Count != 0)
    ForEachMatch(*FState, Input, 0, false, [&](const PCRE2_SIZE* Ov) {
      Out.append(Input, Copied, Ov[0] - Copied);
      for (const TReplacePart& P : Parts) {
        if (P.Group < 0) {
          Out += P.Literal;
        } else {
          PCRE2_SIZE B = Ov[2 * P.Group], E = Ov[2 * P.Group + 1];
          if (B != PCRE2_UNSET && E >= B) Out.append(Input, B, E - B);
        }
      }
      Copied = Ov[1];
      // A negative Count never stops the scan; with Count 2, Done reaches 2 at the second match
      // and the scan ends.
      return Count < 0 || ++Done < Count;
    });
  Out.append(Input, Copied);
  return Out;
}

std::string TRegEx::Replace(std::string_view Input, const TMatchEvaluator& Evaluator, int Count) const {
  std::string Out;
  Out.reserve(Input.size());
  std::size_t Copied = 0;
  int Done = 0;
  // The evaluator receives full TMatch objects, which share ownership of their subject and may be
  // kept or searched on, so Input is copied once.
  auto Subject = std::make_shared<const std::string>(Input);
  if (Count != 0)
    ForEachMatch(*FState, *Subject, 0, false, [&](const PCRE2_SIZE* Ov) {
      Out.append(*Subject, Copied, Ov[0] - Copied);
      Out += Evaluator(TMatchBuilder::Build(FState, Subject, Ov));
      Copied = Ov[1];
      return Count < 0 || ++Done < Count;
    });
  Out.append(*Subject, Copied);
  return Out;
}

// Each match ends one piece, and the rest of the input always forms the last, so the result has at
// least one piece even for empty input. Adjacent separators give an empty piece between them.
std::vector<std::string> TRegEx::Split(std::string_view Input, int Count) const {
  std::vector<std::string> Pieces;
  std::size_t From = 0;
  if (Count != 1)
    ForEachMatch(*FState, Input, 0, false, [&](const PCRE2_SIZE* Ov) {
      // An empty match at either end splits nothing off.
      if (Ov[0] == Ov[1] && (Ov[0] == 0 || Ov[0] == Input.size())) return true;
      Pieces.emplace_back(Input.substr(From, Ov[0] - From));
      From = Ov[1];
      // The + 1 reserves room for the final piece: "a,b,c" split at "," with Count 2 stops after
      // "a" and leaves "b,c".
      return Count <= 0 || static_cast<int>(Pieces.size()) + 1 < Count;
    });
  Pieces.emplace_back(Input.substr(From));
  return Pieces;
}

// The static forms compile the pattern on every call; for repeated use, keep a TRegEx.
bool TRegEx::IsMatch(std::string_view Input, std::string_view Pattern, TRegExOptions Options) {
  return TRegEx(Pattern, Options).IsMatch(Input);
}

// The temporary TRegEx ends here, but the returned match shares its state, so NextMatch still
// works.
TMatch TRegEx::Match(std::string_view Input, std::string_view Pattern, TRegExOptions Options) {
  return TRegEx(Pattern, Options).Match(Input);
}

TMatchCollection TRegEx::Matches(std::string_view Input, std::string_view Pattern, TRegExOptions Options) {
  return TRegEx(Pattern, Options).Matches(Input);
}

std::string TRegEx::Replace(std::string_view Input, std::string_view Pattern, std::string_view Replacement,
                            TRegExOptions Options) {
  return TRegEx(Pattern, Options).Replace(Input, Replacement);
}

std::string TRegEx::Replace(std::string_view Input, std::string_view Pattern, const TMatchEvaluator& Evaluator,
                            TRegExOptions Options) {
  return TRegEx(Pattern, Options).Replace(Input, Evaluator);
}

std::vector<std::string> TRegEx::Split(std::string_view Input, std::string_view Pattern, TRegExOptions Options) {
  return TRegEx(Pattern, Options).Split(Input);
}

std::string TRegEx::Escape(std::string_view Text) {
  // White space and "#" matter only under roIgnorePatternSpace, where they would otherwise be
  // ignored. All entries are ASCII, so the bytes of a multi-byte UTF-8 character are never split
  // by a backslash. "a.b#c" becomes "a\.b\#c".
  static constexpr std::string_view Special = "\\^$.|?*+()[]{}# \t\n\r\f\v";
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 4);
  for (char C : Text) {
    if (Special.find(C) != std::string_view::npos) Out += '\\';
    Out += C;
  }
  return Out;
}

}  // namespace qv
