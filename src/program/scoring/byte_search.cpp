// The scan's byte loops in their plain and vector forms.
//
// Zero bytes are marked with an unsigned maximum: max(b, 1) is b for every
// byte but 0, which becomes 1. The phrase is searched with a filter on two
// of its bytes, the two rarest in text, 32 to 128 places at a time; each
// place where both match is then compared whole. Where the candidates keep
// failing (a phrase of one repeated byte over a run of that byte makes
// every place one), the search goes on from there in linear time (Knuth,
// Morris and Pratt), so no input costs more than a bounded number of looks
// at each byte.
#include "program/scoring/byte_search.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PILK_BYTE_SEARCH_X86 1
#include <immintrin.h>
#endif

namespace {

// Needles up to this length are searched here; longer ones (no phrase is)
// go to the C library's memmem, which is linear for them too.
constexpr std::size_t kLongestNeedle = 64;

// --- Plain forms ------------------------------------------------------------------

void MarkPlain(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] == 0) bytes[i] = 0x01;
}

// Linear-time search; length is 1 to kLongestNeedle.
std::size_t FindLinear(const std::uint8_t* hay, std::size_t size, const std::uint8_t* needle, std::size_t length) {
  if (size < length) return NotFound;
  std::uint8_t border[kLongestNeedle];  // border[i]: the longest proper border of needle[0, i]
  border[0] = 0;
  for (std::size_t i = 1, k = 0; i < length; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = static_cast<std::uint8_t>(k);
  }
  for (std::size_t i = 0, k = 0; i < size; ++i) {
    while (k > 0 && hay[i] != needle[k]) k = border[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == length) return i + 1 - length;
  }
  return NotFound;
}

// The linear search from place at on, as a place in hay.
std::size_t FindLinearFrom(const std::uint8_t* hay, std::size_t size, std::size_t at, const std::uint8_t* needle,
                           std::size_t length) {
  const std::size_t r = FindLinear(hay + at, size - at, needle, length);
  return r == NotFound ? NotFound : r + at;
}

// Whether the candidates that failed cost more than the bytes passed.
inline bool TooManyFailures(std::size_t failures, std::size_t length, std::size_t passed) {
  return failures * length > passed + 1024;
}

// How common a byte is in memory that holds text, as a rank: 0 rarest.
// Marked zero bytes (0x01) and spaces come first, then lower-case letters
// by how often English uses them; capitals, digits, punctuation and the
// other bytes are rarer.
constexpr std::uint8_t CommonRank(std::uint8_t b) {
  constexpr const char* kLetters = "zqjxkvbpygfwmucldrhsnioate";  // rarest first
  for (int i = 0; kLetters[i] != 0; ++i) {
    if (b == static_cast<std::uint8_t>(kLetters[i])) return static_cast<std::uint8_t>(150 + 4 * i);
    if (b == static_cast<std::uint8_t>(kLetters[i] - 'a' + 'A')) return static_cast<std::uint8_t>(90 + 2 * i);
  }
  if (b == 0x01) return 255;
  if (b == ' ') return 254;
  if (b == 0xFF) return 252;
  if (b == '\n' || b == '\r' || b == '.' || b == ',') return 200;
  if (b >= '0' && b <= '9') return 120;
  if (b < 0x20) return 80;
  if (b < 0x7F) return 70;
  return 60;
}

struct RankTable {
  std::uint8_t Rank[256];
  constexpr RankTable() : Rank() {
    for (int b = 0; b < 256; ++b) Rank[b] = CommonRank(static_cast<std::uint8_t>(b));
  }
};
constexpr RankTable kRanks;

// The two places of the needle whose bytes the vector forms look for: the
// rarest byte and the next rarest at another place, so that few places of
// the haystack pass the filter and need a whole compare.
struct FilterPair {
  std::size_t At1, At2;
  std::uint8_t Byte1, Byte2;
};

FilterPair RarestPair(const std::uint8_t* needle, std::size_t length) {
  std::size_t a = 0;
  for (std::size_t i = 1; i < length; ++i)
    if (kRanks.Rank[needle[i]] < kRanks.Rank[needle[a]]) a = i;
  std::size_t b = a == 0 ? 1 : 0;
  for (std::size_t i = 0; i < length; ++i)
    if (i != a && kRanks.Rank[needle[i]] < kRanks.Rank[needle[b]]) b = i;
  return {a, b, needle[a], needle[b]};
}

// The scan searches every chunk for one phrase: the pair is chosen again
// only for another needle. The program runs on one thread; plain static
// storage, since thread-local storage needs a segment of its own that a
// real-mode PC does not have.
struct ChosenPair {
  std::uint8_t Needle[kLongestNeedle];
  std::size_t Length = 0;
  FilterPair Pair{};
};
ChosenPair LastChosen;

FilterPair ChooseFilterPair(const std::uint8_t* needle, std::size_t length) {
  ChosenPair& last = LastChosen;
  if (length != last.Length || std::memcmp(needle, last.Needle, length) != 0) {
    std::memcpy(last.Needle, needle, length);
    last.Length = length;
    last.Pair = RarestPair(needle, length);
  }
  return last.Pair;
}

// First-byte candidates found with memchr; length is 1 to kLongestNeedle.
std::size_t FindPlain(const std::uint8_t* hay, std::size_t size, const std::uint8_t* needle, std::size_t length,
                      const FilterPair&) {
  if (size < length) return NotFound;
  const std::size_t last = size - length;  // the last place the needle can start
  std::size_t failures = 0;
  for (std::size_t i = 0; i <= last; ++i) {
    const void* p = std::memchr(hay + i, needle[0], last + 1 - i);
    if (p == nullptr) return NotFound;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - hay);
    if (hay[i + length - 1] == needle[length - 1] && std::memcmp(hay + i, needle, length) == 0) return i;
    if (TooManyFailures(++failures, length, i)) return FindLinearFrom(hay, size, i + 1, needle, length);
  }
  return NotFound;
}

#ifdef PILK_BYTE_SEARCH_X86

// --- SSE2 (every x86-64 processor) ----------------------------------------------------

void MarkSse2(std::uint8_t* bytes, std::size_t count) {
  const __m128i one = _mm_set1_epi8(1);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_max_epu8(v, one));
  }
  MarkPlain(bytes + i, count - i);
}

// Compares the candidates of one step whole: bit k of mask stands for the
// place i + k. Returns the place of a match, or NotFound; sets tooMany (and
// returns the failing place) once the failures outweigh the bytes passed.
inline std::size_t CheckCandidates(std::uint64_t mask, std::size_t i, const std::uint8_t* hay,
                                   const std::uint8_t* needle, std::size_t length, std::size_t& failures,
                                   bool& tooMany) {
  while (mask != 0) {
    const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(mask));
    if (std::memcmp(hay + at, needle, length) == 0) return at;
    if (TooManyFailures(++failures, length, i)) {
      tooMany = true;
      return at;
    }
    mask &= mask - 1;
  }
  return NotFound;
}

// Places i to i + 15 where the needle's two filter bytes both lie.
inline __m128i PairsSse2(const std::uint8_t* hay, std::size_t i, const FilterPair& f, __m128i byte1, __m128i byte2) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + f.At1));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + f.At2));
  return _mm_and_si128(_mm_cmpeq_epi8(a, byte1), _mm_cmpeq_epi8(b, byte2));
}

inline std::uint64_t MaskSse2(__m128i v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }

// length is 2 to kLongestNeedle.
std::size_t FindSse2(const std::uint8_t* hay, std::size_t size, const std::uint8_t* needle, std::size_t length,
                     const FilterPair& f) {
  if (size < length + 32) return FindPlain(hay, size, needle, length, f);
  const __m128i byte1 = _mm_set1_epi8(static_cast<char>(f.Byte1));
  const __m128i byte2 = _mm_set1_epi8(static_cast<char>(f.Byte2));
  const std::size_t last = size - length;  // the last place the needle can start
  std::size_t failures = 0;
  std::size_t i = 0;
  // 32 places a step; the loads, at most length - 1 further on, end at most at size.
  for (; i + 32 <= last + 1; i += 32) {
    const __m128i e0 = PairsSse2(hay, i, f, byte1, byte2);
    const __m128i e1 = PairsSse2(hay, i + 16, f, byte1, byte2);
    if (_mm_movemask_epi8(_mm_or_si128(e0, e1)) == 0) continue;
    bool tooMany = false;
    const std::size_t r =
        CheckCandidates(MaskSse2(e0) | (MaskSse2(e1) << 16), i, hay, needle, length, failures, tooMany);
    if (tooMany) return FindLinearFrom(hay, size, r, needle, length);
    if (r != NotFound) return r;
  }
  const std::size_t r = FindPlain(hay + i, size - i, needle, length, f);
  return r == NotFound ? NotFound : r + i;
}

// --- AVX2 (chosen at run time) -------------------------------------------------------------

__attribute__((target("avx2"))) void MarkAvx2(std::uint8_t* bytes, std::size_t count) {
  const __m256i one = _mm256_set1_epi8(1);
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), _mm256_max_epu8(a, one));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i + 32), _mm256_max_epu8(b, one));
  }
  for (; i + 32 <= count; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), _mm256_max_epu8(a, one));
  }
  MarkSse2(bytes + i, count - i);
}

__attribute__((target("avx2"))) inline __m256i PairsAvx2(const std::uint8_t* hay, std::size_t i, const FilterPair& f,
                                                         __m256i byte1, __m256i byte2) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + f.At1));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + f.At2));
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, byte1), _mm256_cmpeq_epi8(b, byte2));
}

__attribute__((target("avx2"))) inline std::uint64_t MaskAvx2(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

__attribute__((target("avx2"))) std::size_t FindAvx2(const std::uint8_t* hay, std::size_t size,
                                                     const std::uint8_t* needle, std::size_t length,
                                                     const FilterPair& f) {
  if (size < length + 64) return FindSse2(hay, size, needle, length, f);
  const __m256i byte1 = _mm256_set1_epi8(static_cast<char>(f.Byte1));
  const __m256i byte2 = _mm256_set1_epi8(static_cast<char>(f.Byte2));
  const std::size_t last = size - length;
  std::size_t failures = 0;
  std::size_t i = 0;
  // 64 places a step, one branch for both halves.
  for (; i + 64 <= last + 1; i += 64) {
    const __m256i e0 = PairsAvx2(hay, i, f, byte1, byte2);
    const __m256i e1 = PairsAvx2(hay, i + 32, f, byte1, byte2);
    const __m256i any = _mm256_or_si256(e0, e1);
    if (_mm256_testz_si256(any, any)) continue;
    bool tooMany = false;
    const std::size_t r =
        CheckCandidates(MaskAvx2(e0) | (MaskAvx2(e1) << 32), i, hay, needle, length, failures, tooMany);
    if (tooMany) return FindLinearFrom(hay, size, r, needle, length);
    if (r != NotFound) return r;
  }
  const std::size_t r = FindSse2(hay + i, size - i, needle, length, f);
  return r == NotFound ? NotFound : r + i;
}

// --- AVX-512 with byte operations (chosen at run time) ------------------------------------------
//
// A compare gives a mask of 64 places at once. (A masked store of 1 where
// the bytes are 0 marks as well, and is slower than the maximum.)

__attribute__((target("avx512f,avx512bw"))) void MarkAvx512(std::uint8_t* bytes, std::size_t count) {
  const __m512i one = _mm512_set1_epi8(1);
  std::size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    const __m512i a = _mm512_loadu_si512(bytes + i);
    const __m512i b = _mm512_loadu_si512(bytes + i + 64);
    _mm512_storeu_si512(bytes + i, _mm512_max_epu8(a, one));
    _mm512_storeu_si512(bytes + i + 64, _mm512_max_epu8(b, one));
  }
  MarkAvx2(bytes + i, count - i);
}

// Places i to i + 63 where the needle's two filter bytes both lie.
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t PairsAvx512(const std::uint8_t* hay, std::size_t i,
                                                                             const FilterPair& f, __m512i byte1,
                                                                             __m512i byte2) {
  const __m512i a = _mm512_loadu_si512(hay + i + f.At1);
  const __m512i b = _mm512_loadu_si512(hay + i + f.At2);
  return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, byte1), b, byte2);
}

__attribute__((target("avx512f,avx512bw"))) std::size_t FindAvx512(const std::uint8_t* hay, std::size_t size,
                                                                   const std::uint8_t* needle, std::size_t length,
                                                                   const FilterPair& f) {
  if (size < length + 128) return FindAvx2(hay, size, needle, length, f);
  const __m512i byte1 = _mm512_set1_epi8(static_cast<char>(f.Byte1));
  const __m512i byte2 = _mm512_set1_epi8(static_cast<char>(f.Byte2));
  const std::size_t last = size - length;
  std::size_t failures = 0;
  std::size_t i = 0;
  // 128 places a step, one branch for both halves.
  for (; i + 128 <= last + 1; i += 128) {
    const std::uint64_t e0 = PairsAvx512(hay, i, f, byte1, byte2);
    const std::uint64_t e1 = PairsAvx512(hay, i + 64, f, byte1, byte2);
    if ((e0 | e1) == 0) continue;
    bool tooMany = false;
    std::size_t r = CheckCandidates(e0, i, hay, needle, length, failures, tooMany);
    if (!tooMany && r == NotFound) r = CheckCandidates(e1, i + 64, hay, needle, length, failures, tooMany);
    if (tooMany) return FindLinearFrom(hay, size, r, needle, length);
    if (r != NotFound) return r;
  }
  const std::size_t r = FindAvx2(hay + i, size - i, needle, length, f);
  return r == NotFound ? NotFound : r + i;
}

#endif

// --- Choosing the form ---------------------------------------------------------------

using MarkLoop = void (*)(std::uint8_t*, std::size_t);
using FindLoop = std::size_t (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t, const FilterPair&);

struct Loops {
  ByteSearchForm Form;
  MarkLoop Mark;
  FindLoop Find;  // for needles of 2 to kLongestNeedle bytes
};

Loops LoopsFor(ByteSearchForm form) {
#ifdef PILK_BYTE_SEARCH_X86
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  if (form == ByteSearchForm::Avx512 && !avx512) form = ByteSearchForm::Avx2;
  if (form == ByteSearchForm::Best) form = avx512 ? ByteSearchForm::Avx512 : ByteSearchForm::Avx2;
  if (form == ByteSearchForm::Avx2 && !avx2) form = ByteSearchForm::Sse2;
  if (form == ByteSearchForm::Avx512) return {form, MarkAvx512, FindAvx512};
  if (form == ByteSearchForm::Avx2) return {form, MarkAvx2, FindAvx2};
  if (form == ByteSearchForm::Sse2) return {form, MarkSse2, FindSse2};
#else
  (void)form;  // one form only
#endif
  return {ByteSearchForm::Plain, MarkPlain, FindPlain};
}

Loops& Current() {
  static Loops loops = LoopsFor(ByteSearchForm::Best);
  return loops;
}

}  // namespace

void MarkZeroBytes(std::uint8_t* bytes, std::size_t count) { Current().Mark(bytes, count); }

std::size_t FindBytes(const std::uint8_t* hay, std::size_t size, const std::uint8_t* needle, std::size_t length) {
  if (length == 0) return 0;
  if (size < length) return NotFound;
  if (length == 1) {
    const void* p = std::memchr(hay, needle[0], size);
    return p == nullptr ? NotFound : static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - hay);
  }
  if (length > kLongestNeedle) {
    const void* p = memmem(hay, size, needle, length);
    return p == nullptr ? NotFound : static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - hay);
  }
  return Current().Find(hay, size, needle, length, ChooseFilterPair(needle, length));
}

std::size_t FindBeforeZero(const std::uint8_t* bytes, std::size_t first, std::size_t end, const std::uint8_t* phrase,
                           std::size_t length) {
  if (length == 0 || first >= end) return NotFound;
  const std::size_t r = FindBytes(bytes + first, end - first, phrase, length);
  if (r == NotFound) return NotFound;
  // The first place in [first, end) counts only when no zero byte comes
  // before its end; then no place before a zero byte holds the phrase at all.
  const std::size_t at = first + r;
  return std::memchr(bytes, 0, at + length) == nullptr ? at : NotFound;
}

bool ByteSearchFormAvailable(ByteSearchForm form) {
#ifdef PILK_BYTE_SEARCH_X86
  if (form == ByteSearchForm::Avx512)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return form != ByteSearchForm::Avx2 || __builtin_cpu_supports("avx2");
#else
  return form == ByteSearchForm::Plain || form == ByteSearchForm::Best;
#endif
}

ByteSearchForm UseByteSearchForm(ByteSearchForm form) {
  Current() = LoopsFor(form);
  return Current().Form;
}
