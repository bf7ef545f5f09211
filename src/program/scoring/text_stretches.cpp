// Stretches of known text: a few intervals of places, merged where they
// meet, and the run of windows a measure's bytes complete. None of it is
// state of the search or of a save: it lives outside the data segment.
#include "program/scoring/text_stretches.h"

#include "program/scoring/text_scoring.h"

namespace {

// --- State -----------------------------------------------------------------------

constexpr int kRoom = 8;  // stretches kept; the one lowest in the region goes first
constexpr int kWindow = 10;

struct Stretch {
  TextPlace First;
  TextPlace Last;
};

Stretch Known[kRoom];
int KnownCount = 0;

// What the stretches belong to.
struct RegionKey {
  std::uint8_t Region;
  std::uint32_t Index;
  std::uint64_t Identity;
};
RegionKey KnownOf{};
bool KeySet = false;

// The run: the windows ending from RunFirst up to the last byte passed all
// scored above the limit; RunScores holds the scores of the last RunHeld
// bytes (at most ten, RunAt the oldest once ten are held).
TextPlace RunNext = 0;
TextPlace RunFirst = 0;
std::uint16_t RunScores[kWindow];
int RunHeld = 0;
int RunAt = 0;
unsigned RunSum = 0;
bool (*RunFixed)(TextPlace) = nullptr;

void Forget(int k) {
  Known[k] = Known[KnownCount - 1];
  --KnownCount;
}

// The windows of the run up to the place before next are learnt.
void CloseRunBefore(TextPlace next) {
  if (next > RunFirst) LearnTextStretch(RunFirst, next - 1);
}

// No byte held: the first window of the run ends ten bytes on.
void RestartRun(TextPlace next) {
  RunNext = next;
  RunFirst = next + (kWindow - 1);
  RunHeld = 0;
  RunAt = 0;
  RunSum = 0;
}

}  // namespace

bool SkipKnownText = false;
bool MeasureEveryByte = false;

void ForgetTextStretches() {
  KnownCount = 0;
  KeySet = false;
}

void UseTextStretchesOf(std::uint8_t region, std::uint32_t index, std::uint64_t identity) {
  if (KeySet && KnownOf.Region == region && KnownOf.Index == index && KnownOf.Identity == identity) return;
  KnownCount = 0;
  KnownOf = RegionKey{region, index, identity};
  KeySet = true;
}

void LearnTextStretch(TextPlace first, TextPlace last) {
  if (last < first) return;
  // Merge every stretch that overlaps or touches the new one.
  for (int k = 0; k < KnownCount;) {
    const Stretch& s = Known[k];
    if (s.First <= last + 1 && first <= s.Last + 1) {
      if (s.First < first) first = s.First;
      if (s.Last > last) last = s.Last;
      Forget(k);
      k = 0;
    } else {
      ++k;
    }
  }
  if (KnownCount == kRoom) {
    int lowest = 0;
    for (int k = 1; k < KnownCount; ++k) {
      if (Known[k].Last < Known[lowest].Last) lowest = k;
    }
    Forget(lowest);
  }
  Known[KnownCount++] = Stretch{first, last};
}

bool FindTextStretch(TextPlace place, TextPlace& first, TextPlace& last) {
  for (int k = 0; k < KnownCount; ++k) {
    if (Known[k].First <= place && place <= Known[k].Last) {
      first = Known[k].First;
      last = Known[k].Last;
      return true;
    }
  }
  return false;
}

bool KnownTextBelow(TextPlace at, TextPlace lowest, TextPlace& to) {
  TextPlace first = 0;
  TextPlace last = 0;
  // The window of the position at ends at at + 9.
  if (!FindTextStretch(at + (kWindow - 1), first, last)) return false;
  to = first >= lowest + kWindow ? first - kWindow : lowest;
  return to < at;
}

void BeginTextRun(TextPlace place, bool (*fixed)(TextPlace)) {
  RunFixed = fixed;
  RestartRun(place);
}

void PassTextByte(std::uint8_t b) {
  const TextPlace place = RunNext++;
  if (RunFixed != nullptr && !RunFixed(place)) {
    // No window that holds this byte is the same for the next hit.
    CloseRunBefore(place);
    RestartRun(place + 1);
    return;
  }
  if (RunHeld == kWindow) {
    RunSum -= RunScores[RunAt];
  } else {
    ++RunHeld;
  }
  RunScores[RunAt] = ByteScore(b);
  RunSum += RunScores[RunAt];
  RunAt = RunAt == kWindow - 1 ? 0 : RunAt + 1;
  if (RunHeld < kWindow) return;
  if (RunSum <= TextWindowLimit) {
    // The window ending here is an end of text: the run stops before it.
    CloseRunBefore(place);
    RunFirst = place + 1;
  }
}

void SkipTextRun(TextPlace place) {
  CloseRunBefore(RunNext);
  RestartRun(place);
}

void EndTextRun() { CloseRunBefore(RunNext); }
