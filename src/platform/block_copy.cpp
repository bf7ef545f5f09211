// The moves' copy in its vector forms, chosen once at the first call.
#include "platform/block_copy.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PILK_BLOCK_COPY_X86 1
#include <immintrin.h>
#endif

namespace pilk {
namespace {

#ifdef PILK_BLOCK_COPY_X86

void CopySse2(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
  }
  if (i < count) std::memcpy(to + i, from + i, count - i);
}

__attribute__((target("avx2"))) void CopyAvx2(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  std::size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 96), d);
  }
  if (i < count) std::memcpy(to + i, from + i, count - i);
}

using CopyLoop = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

CopyLoop Chosen() {
  static const CopyLoop loop = __builtin_cpu_supports("avx2") ? CopyAvx2 : CopySse2;
  return loop;
}

#endif

}  // namespace

void CopyBlock(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
#ifdef PILK_BLOCK_COPY_X86
  Chosen()(to, from, count);
#else
  if (count > 0) std::memcpy(to, from, count);
#endif
}

}  // namespace pilk
