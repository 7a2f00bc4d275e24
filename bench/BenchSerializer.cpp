// The serializer framework's walks over a graph of 10,000 objects with 10 members each,
// through a recording format (one short line per write operation, the cheapest a
// format can be), beside a hand-written writer that emits the same lines without type
// information. Reading runs the recorded script back into a fresh graph. Rates are
// members per second.
#include "Components/xml/serializer/uQvSerializer.h"

#include "Platform/rtl/SysUtils.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Measures a format's cost per member in both directions. Fill builds the graph; QvSerialize
// drives TBenchSerializer, whose callbacks turn into text lines, and HandWritten makes its own
// text from the same graph. For reading, TBenchDeserializer splits the text into lines and hands
// each to the deserializer on top of a stack kept by the root one. Children put themselves on that
// stack when they get a parent, and the matching "}" takes them off. Registration ties the classes
// and the format value together and has to be in place before a benchmark runs.
constexpr auto cBenchFormat = static_cast<TQvSerializeFormat>(3);
constexpr int cObjects = 10000;
// Has to match the number of properties registered for TBenchItem, since the rates use cObjects *
// cMembers = 100,000 members per pass.
constexpr int cMembers = 10;

class TBenchItem : public TObject {
public:
  int FA = 0, FB = 0, FC = 0;
  Int64 FD = 0;
  double FE = 0, FF = 0;
  bool FG = false;
  std::string FH, FI, FJ;
};

class TBenchRoot : public TObject {
public:
  // The root owns its items. In the reading benchmark the root lives inside the timed loop, so
  // these deletes are part of the measured time.
  ~TBenchRoot() override {
    for (TBenchItem* I : FItems) delete I;
  }
  std::vector<TBenchItem*> FItems;  // owned
};

class TBenchSerializer : public TQvSerializer {
public:
  [[nodiscard]] TQvSerializeFormat Format() const override { return cBenchFormat; }
  void SerializeStartType(std::string_view N, const TQvTypeInfo*, int) override { Line('{', N, {}); }
  // The closing line carries no name; the reader pairs it with its opening line by counting depth.
  void SerializeEndType(std::string_view, const TQvTypeInfo*, int) override { Write("}\n"); }
  void SerializeValue(std::string_view N, const TQvTypeInfo*, const TValue& V, int) override {
    // A string value is read straight from the TValue's storage, other kinds go through ToString.
    // A temporary made here lives until the call to Line ends, so the view it receives stays
    // valid.
    Line('=', N, V.Kind() == tkUString ? *static_cast<const std::string*>(V.GetReferenceToRawData()) : V.ToString());
  }

private:
  // Builds one line and passes it on in a single Write. An empty value leaves out the second space
  // as well, so an empty H gives "= H". The reader cuts at the first space and at the newline, so
  // names must hold neither, while values may hold spaces but no newline.
  void Line(char Op, std::string_view N, std::string_view V) {
    std::string S;
    // The 4 covers the operation character, up to two spaces and the newline, so the string is
    // allocated at most once.
    S.reserve(N.size() + V.size() + 4);
    S += Op;
    S += ' ';
    S.append(N);
    if (!V.empty()) {
      S += ' ';
      S.append(V);
    }
    S += '\n';
    Write(S);
  }
};

/// Reads the lines back: "{ Name" starts a member or element, "= Name Value" is a value.
class TBenchDeserializer : public TQvDeserializer {
public:
  [[nodiscard]] TQvSerializeFormat Format() const override { return cBenchFormat; }
  // Climbs from P to the topmost deserializer and pushes this object on that one's stack.
  // DoDeserialize notices a new child only by this growth. The cast needs the topmost parent to be
  // a TBenchDeserializer. With a null parent nothing is pushed.
  void SetParent(TQvCustomSerializer* P) override {
    TQvDeserializer::SetParent(P);
    if (!P) return;
    TQvCustomSerializer* T = P;
    while (T->FParent) T = T->FParent;
    static_cast<TBenchDeserializer*>(T)->FStack.push_back(IRef<TQvDeserializer>(this));
    SetAutoDestroy(true);
  }
  std::string ReadClassName(std::string_view) override { return {}; }
  // Works through the script line by line, for example "{ ", "{ Items", "{ TBenchItem", "= A 0",
  // "}". The views point into Text, which must therefore outlive the loop.
  void DoDeserialize() override {
    // Entries already on the stack are left alone: at this height the current deserializer is this
    // object itself.
    const std::size_t Base = FStack.size();
    RawByteString Text(FStream->GetSize(), '\0');
    FStream->SetPosition(0);
    FStream->ReadBuffer(Text.data(), static_cast<Int64>(Text.size()));
    std::string_view All(Text);
    std::vector<char> Kinds;  // per open "{": 'c' child made, 'n' none, 'e' array element
    int Depth = 0;
    std::string Ns, Name, Q;
    while (!All.empty()) {
      std::size_t E = All.find('\n');
      std::string_view L = All.substr(0, E);
      All.remove_prefix(E == std::string_view::npos ? All.size() : E + 1);
      // Looked up again for each line, because the line before may have pushed or popped a child.
      TQvDeserializer* Cur = FStack.size() > Base ? FStack.back().get() : this;
      if (L[0] == '{') {
        // Depth goes from 0 to 1 here without an entry in Kinds. The closing side skips the same
        // frame when Depth returns to 0, which keeps Kinds balanced.
        if (Depth++ == 0) continue;  // the root's own frame
        Name.assign(L.substr(2));
        const std::size_t Before = FStack.size();
        if (Cur->IsArraySerializer()) Cur->InitializeArrayElement("", Name);
        else (void)Cur->CanDeserialize(Ns, Name, Q, true);
        // Only growth of the stack counts, so an array element that made its own child is marked
        // 'c' too. A 'n' frame must not pop at its "}", or its parent would be removed early.
        Kinds.push_back(FStack.size() > Before ? 'c' : 'n');
      } else if (L[0] == '}') {
        if (--Depth == 0) continue;
        if (Kinds.back() == 'c') {
          // The child finishes its type while it is still on the stack; the pop then drops the
          // stack's reference to it.
          FStack.back()->DeserializeEndType();
          FStack.pop_back();
        }
        Kinds.pop_back();
      } else {
        std::string_view R = L.substr(2);
        // Only the first space separates, so "= H name 5" gives the name "H" and the value "name
        // 5". With no second space the value is empty.
        std::size_t Sp = R.find(' ');
        Name.assign(R.substr(0, Sp));
        std::string_view V = Sp == std::string_view::npos ? std::string_view() : R.substr(Sp + 1);
        // Emptied so that nothing left from an earlier line reaches DeserializeValue through Q.
        Q.clear();
        if (Cur->CanDeserialize(Ns, Name, Q, true) == desYes) Cur->DeserializeValue("", Name, V, Q);
      }
    }
  }
  Int64 ValueToInt(std::string_view T) override { return Num<Int64>(T); }
  Int64 ValueToInt64(std::string_view T) override { return Num<Int64>(T); }
  Extended ValueToFloat(std::string_view T) override { return Num<double>(T); }
  std::string ValueToStr(std::string_view T) override { return std::string(T); }
  TDate ValueToDate(std::string_view T) override { return TDate(Num<double>(T)); }
  TTime ValueToTime(std::string_view T) override { return TTime(Num<double>(T)); }
  TDateTime ValueToDateTime(std::string_view T) override { return TDateTime(Num<double>(T)); }
  // Text other than these two spellings, the empty string included, reads as false.
  bool ValueToBool(std::string_view T) override { return T == "True" || T == "true"; }
  Variant ValueToVar(std::string_view T, std::string_view) override { return Variant(std::string(T)); }
  TValue ValueToVal(std::string_view T, std::string_view) override { return TValue::From<std::string>(std::string(T)); }

  std::vector<IRef<TQvDeserializer>> FStack;

private:
  // Parses with from_chars, which ignores the locale and allocates nothing. V starts at zero and
  // stays so when the text is no number or is out of range; trailing characters are ignored, so
  // "12x" gives 12.
  template <class N>
  static N Num(std::string_view T) {
    N V{};
    std::from_chars(T.data(), T.data() + T.size(), V);
    return V;
  }
};

const TQvRegistration Registration([] {
  // HandWritten spells out these names in this order. A property added here also belongs there, in
  // Fill and in cMembers.
  QvRegisterType<TBenchItem>("uBench.TBenchItem")
      .Parent<TObject>()
      .Property("A", &TBenchItem::FA, &TBenchItem::FA)
      .Property("B", &TBenchItem::FB, &TBenchItem::FB)
      .Property("C", &TBenchItem::FC, &TBenchItem::FC)
      .Property("D", &TBenchItem::FD, &TBenchItem::FD)
      .Property("E", &TBenchItem::FE, &TBenchItem::FE)
      .Property("F", &TBenchItem::FF, &TBenchItem::FF)
      .Property("G", &TBenchItem::FG, &TBenchItem::FG)
      .Property("H", &TBenchItem::FH, &TBenchItem::FH)
      .Property("I", &TBenchItem::FI, &TBenchItem::FI)
      .Property("J", &TBenchItem::FJ, &TBenchItem::FJ);
  QvRegisterType<TBenchRoot>("uBench.TBenchRoot").Parent<TObject>().Field("Items", &TBenchRoot::FItems);
  // QvSerialize and QvDeserialize are called with this same format value, which is how the
  // benchmarks reach these two classes.
  QvRegisterSerializer(cBenchFormat, static_cast<PTypeInfo>(nullptr), QvClassRef<TBenchSerializer>(),
                       QvClassRef<TBenchDeserializer>());
});

// Values depend only on the index, so each benchmark works on an identical graph. R takes
// ownership of the items.
void Fill(TBenchRoot& R) {
  for (int I = 0; I < cObjects; ++I) {
    auto* X = new TBenchItem;
    X->FA = I;
    X->FB = I * 2;
    X->FC = -I;
    // Widened before multiplying: the last item gives 9999 * 1000003 = 9,999,029,997, too large
    // for a 32-bit int.
    X->FD = Int64{I} * 1000003;
    X->FE = I * 0.5;
    X->FF = I / 3.0;
    X->FG = I % 2 == 0;
    X->FH = "name " + std::to_string(I);
    X->FI = "caf\xC3\xA9";
    X->FJ = std::string(24, 'x');
    R.FItems.push_back(X);
  }
}

/// The same lines as the framework's output, written by hand.
std::string HandWritten(const TBenchRoot& R) {
  std::string S;
  // A starting capacity, not a limit; past 1 MiB the string grows by itself.
  S.reserve(1 << 20);
  auto Line = [&](char Op, std::string_view N, std::string_view V) {
    S += Op;
    S += ' ';
    S.append(N);
    if (!V.empty()) {
      S += ' ';
      S.append(V);
    }
    S += '\n';
  };
  Line('{', "", {});
  Line('{', "Items", {});
  for (const TBenchItem* X : R.FItems) {
    Line('{', "TBenchItem", {});
    Line('=', "A", std::to_string(X->FA));
    Line('=', "B", std::to_string(X->FB));
    Line('=', "C", std::to_string(X->FC));
    Line('=', "D", std::to_string(X->FD));
    // Doubles take the same TValue conversion as in SerializeValue, so their digits match and both
    // writers pay for it.
    Line('=', "E", TValue::From(X->FE).ToString());
    Line('=', "F", TValue::From(X->FF).ToString());
    Line('=', "G", X->FG ? "True" : "False");
    Line('=', "H", X->FH);
    Line('=', "I", X->FI);
    Line('=', "J", X->FJ);
    S += "}\n";
  }
  // Closes "Items" and then the root's unnamed frame.
  S += "}\n}\n";
  return S;
}

void BM_FrameworkSerialize(benchmark::State& State) {
  TBenchRoot R;
  Fill(R);
  std::size_t Bytes = 0;
  for (auto _ : State) {
    TQvSerializedData D = QvSerialize(cBenchFormat, TValue::FromObject(&R));
    Bytes = D.size();
    benchmark::DoNotOptimize(D.data());
  }
  // The counter is multiplied by the iterations and divided by the time: 100,000 members in a 10
  // ms pass show as 10 million per second.
  State.counters["members/s"] =
      benchmark::Counter(static_cast<double>(cObjects) * cMembers, benchmark::Counter::kIsIterationInvariantRate);
  State.SetBytesProcessed(static_cast<Int64>(Bytes) * State.iterations());
}

void BM_HandWrittenSerialize(benchmark::State& State) {
  TBenchRoot R;
  Fill(R);
  for (auto _ : State) {
    std::string S = HandWritten(R);
    benchmark::DoNotOptimize(S.data());
  }
  State.counters["members/s"] =
      benchmark::Counter(static_cast<double>(cObjects) * cMembers, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FrameworkDeserialize(benchmark::State& State) {
  TBenchRoot Src;
  Fill(Src);
  // Made once outside the loop, so writing is not part of the reading time.
  const TQvSerializedData Data = QvSerialize(cBenchFormat, TValue::FromObject(&Src));
  for (auto _ : State) {
    TBenchRoot R;
    (void)QvDeserialize(cBenchFormat, TValue::FromObject(&R), Data);
    // The size is compared first, so back() is not reached on an empty or short result.
    if (R.FItems.size() != static_cast<std::size_t>(cObjects) || R.FItems.back()->FH != Src.FItems.back()->FH)
      State.SkipWithError("read back differs");
  }
  State.counters["members/s"] =
      benchmark::Counter(static_cast<double>(cObjects) * cMembers, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_FrameworkSerialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenSerialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameworkDeserialize)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
