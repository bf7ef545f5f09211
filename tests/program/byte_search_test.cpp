// The scan's byte loops in every form this processor runs, against plain
// references on random inputs: every length from 0 to 300, every alignment
// within a cache line, zero bytes and the phrase's bytes planted at the edges
// of the input and of the vectors, and canary bytes around every buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "program/scoring/byte_search.h"

namespace {

// The loops as the scan had them before the vector forms: a byte loop, and
// memchr for the first zero, then memmem before it.
void ReferenceMark(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] == 0) bytes[i] = 0x01;
}

std::size_t ReferenceFind(const std::uint8_t* hay, std::size_t size, const std::uint8_t* needle, std::size_t length) {
  if (length == 0) return 0;
  for (std::size_t i = 0; i + length <= size; ++i)
    if (std::memcmp(hay + i, needle, length) == 0) return i;
  return NotFound;
}

std::size_t ReferenceBeforeZero(const std::uint8_t* bytes, std::size_t first, std::size_t end,
                                const std::uint8_t* phrase, std::size_t length) {
  if (length == 0) return NotFound;
  const void* zero = std::memchr(bytes, 0, end);
  const std::size_t limit = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes) : end;
  if (first >= limit || limit - first < length) return NotFound;
  const void* hit = memmem(bytes + first, limit - first, phrase, length);
  return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes) : NotFound;
}

const char* Name(ByteSearchForm form) {
  switch (form) {
    case ByteSearchForm::Plain: return "plain";
    case ByteSearchForm::Sse2: return "SSE2";
    case ByteSearchForm::Avx2: return "AVX2";
    case ByteSearchForm::Avx512: return "AVX-512";
    default: return "best";
  }
}

// Runs body once in every form this processor has, then goes back to the best.
class EveryForm : public testing::Test {
 protected:
  template <typename Body>
  void ForEachForm(Body body) {
    for (ByteSearchForm form :
         {ByteSearchForm::Plain, ByteSearchForm::Sse2, ByteSearchForm::Avx2, ByteSearchForm::Avx512}) {
      if (!ByteSearchFormAvailable(form)) continue;
      ASSERT_EQ(UseByteSearchForm(form), form);
      SCOPED_TRACE(Name(form));
      body();
    }
  }
  void TearDown() override { UseByteSearchForm(ByteSearchForm::Best); }
};

constexpr std::uint8_t kCanary = 0xC5;
constexpr std::size_t kSlack = 64;

// A buffer at a chosen alignment with canary bytes on both sides.
struct Guarded {
  std::vector<std::uint8_t> store;
  std::uint8_t* bytes;
  std::size_t size;
  Guarded(std::size_t n, std::size_t alignment) : store(n + 3 * kSlack, kCanary), size(n) {
    auto base = reinterpret_cast<std::uintptr_t>(store.data() + kSlack);
    base = (base + kSlack - 1) / kSlack * kSlack + alignment;
    bytes = reinterpret_cast<std::uint8_t*>(base);
  }
  bool CanariesIntact() const {
    for (const std::uint8_t* p = store.data(); p < bytes; ++p)
      if (*p != kCanary) return false;
    for (const std::uint8_t* p = bytes + size; p < store.data() + store.size(); ++p)
      if (*p != kCanary) return false;
    return true;
  }
};

// Bytes drawn from a small alphabet so that candidates are frequent, with
// zeros in places; the alphabet's letters and 0 also land on the edges.
void FillRandom(std::mt19937& rng, std::uint8_t* bytes, std::size_t n, int letters, int zeroOneIn) {
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] =
        (zeroOneIn > 0 && rng() % zeroOneIn == 0) ? std::uint8_t{0} : static_cast<std::uint8_t>('a' + rng() % letters);
  }
}

// Places that matter to a vector loop: the ends and the 16- and 32-byte edges.
std::size_t EdgePlace(std::mt19937& rng, std::size_t room) {
  const std::size_t edges[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64};
  switch (rng() % 4) {
    case 0: return room;  // at the very end
    case 1: return std::min(room, edges[rng() % std::size(edges)]);
    case 2: return room - std::min(room, edges[rng() % std::size(edges)]);
    default: return rng() % (room + 1);
  }
}

TEST_F(EveryForm, MarkZeroBytesMatchesTheByteLoop) {
  std::mt19937 rng(1);
  ForEachForm([&] {
    for (std::size_t n = 0; n <= 300; ++n) {
      for (std::size_t alignment = 0; alignment < kSlack; alignment += (n < 80 ? 1 : 7)) {
        Guarded g(n, alignment);
        for (std::size_t i = 0; i < n; ++i) g.bytes[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
        if (n > 0) g.bytes[0] = 0, g.bytes[n - 1] = 0;
        std::vector<std::uint8_t> want(g.bytes, g.bytes + n);
        ReferenceMark(want.data(), n);
        MarkZeroBytes(g.bytes, n);
        ASSERT_EQ(std::vector<std::uint8_t>(g.bytes, g.bytes + n), want)
            << "length " << n << " alignment " << alignment;
        ASSERT_TRUE(g.CanariesIntact()) << "length " << n << " alignment " << alignment;
      }
    }
  });
}

TEST_F(EveryForm, MarkZeroBytesKeepsEveryOtherByteValue) {
  ForEachForm([&] {
    std::uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
    MarkZeroBytes(all, sizeof all);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(all[i], 255 - i);
    EXPECT_EQ(all[255], 0x01);
  });
}

TEST_F(EveryForm, FindBytesMatchesTheNaiveSearch) {
  std::mt19937 rng(2);
  ForEachForm([&] {
    for (int round = 0; round < 40000; ++round) {
      const std::size_t n = rng() % 301;
      const std::size_t alignment = rng() % kSlack;
      std::size_t length = 1 + rng() % 8;
      if (rng() % 3 == 0) length = 1 + rng() % 54;
      if (rng() % 50 == 0) length = 65 + rng() % 40;  // longer than any phrase
      const int letters = 1 + static_cast<int>(rng() % 4);
      Guarded g(n, alignment);
      FillRandom(rng, g.bytes, n, letters, rng() % 2 ? 9 : 0);
      std::vector<std::uint8_t> needle(length);
      FillRandom(rng, needle.data(), length, letters, 0);
      if (n >= length && rng() % 2) std::memcpy(g.bytes + EdgePlace(rng, n - length), needle.data(), length);
      const std::size_t got = FindBytes(g.bytes, n, needle.data(), length);
      ASSERT_EQ(got, ReferenceFind(g.bytes, n, needle.data(), length))
          << "length " << n << " alignment " << alignment << " needle " << length << " letters " << letters;
      ASSERT_TRUE(g.CanariesIntact());
    }
  });
}

// A phrase of one repeated byte, or nearly, over a run of that byte: every
// place is a candidate, so the search goes over to its linear form; it still
// finds the first place.
TEST_F(EveryForm, FindBytesOverRunsOfThePhrasesByte) {
  const struct {
    const char* what;
    std::string needle;
    std::size_t at;  // where it is planted in the run of 'a'
  } cases[] = {
      {"54 a, then b, at the end", std::string(53, 'a') + "b", 20000 - 54},
      {"b, then 53 a, in the middle", "b" + std::string(53, 'a'), 9001},
      {"a b in the middle of 54 a", std::string(27, 'a') + "b" + std::string(26, 'a'), 12345},
      {"all a: the first place", std::string(54, 'a'), 0},
      {"absent: a c among a", std::string(30, 'a') + "c" + std::string(3, 'a'), NotFound},
  };
  ForEachForm([&] {
    for (const auto& c : cases) {
      std::vector<std::uint8_t> hay(20000, 'a');
      std::string needle = c.needle;
      if (c.at != NotFound) std::memcpy(hay.data() + c.at, needle.data(), needle.size());
      const auto* n = reinterpret_cast<const std::uint8_t*>(needle.data());
      EXPECT_EQ(FindBytes(hay.data(), hay.size(), n, needle.size()),
                ReferenceFind(hay.data(), hay.size(), n, needle.size()))
          << c.what;
    }
  });
}

TEST_F(EveryForm, FindBeforeZeroMatchesTheZeroTerminatedSearch) {
  std::mt19937 rng(3);
  ForEachForm([&] {
    for (int round = 0; round < 40000; ++round) {
      const std::size_t n = rng() % 301;
      const std::size_t alignment = rng() % kSlack;
      const std::size_t length = rng() % 3 == 0 ? 1 + rng() % 54 : 1 + rng() % 6;
      const int letters = 1 + static_cast<int>(rng() % 3);
      Guarded g(n, alignment);
      FillRandom(rng, g.bytes, n, letters, 0);
      std::vector<std::uint8_t> phrase(length);
      FillRandom(rng, phrase.data(), length, letters, 0);
      if (n >= length && rng() % 2) std::memcpy(g.bytes + EdgePlace(rng, n - length), phrase.data(), length);
      // A zero before, inside or after the phrase's place, or none.
      if (n > 0 && rng() % 2) g.bytes[rng() % 2 ? EdgePlace(rng, n - 1) : rng() % n] = 0;
      const std::size_t first = rng() % 3 == 0 ? 0 : rng() % (n + 2);
      const std::size_t end = rng() % 3 == 0 ? n : rng() % (n + 1);
      const std::size_t got = FindBeforeZero(g.bytes, first, end, phrase.data(), length);
      ASSERT_EQ(got, ReferenceBeforeZero(g.bytes, first, end, phrase.data(), length))
          << "length " << n << " first " << first << " end " << end << " phrase " << length;
      ASSERT_TRUE(g.CanariesIntact());
    }
  });
}

TEST(ByteSearch, AnEmptyPhraseIsNeverFoundBeforeAZero) {
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(FindBeforeZero(bytes, 0, 3, bytes, 0), NotFound);
  EXPECT_EQ(FindBytes(bytes, 3, bytes, 0), 0u);
}

TEST(ByteSearch, TheBestFormIsTheDefault) {
  const ByteSearchForm best = UseByteSearchForm(ByteSearchForm::Best);
  EXPECT_NE(best, ByteSearchForm::Best);
  EXPECT_TRUE(ByteSearchFormAvailable(best));
  EXPECT_TRUE(ByteSearchFormAvailable(ByteSearchForm::Plain));
}

}  // namespace
