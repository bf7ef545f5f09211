// What the compiler's code needs from a C library, for a program without
// one: the byte functions, strlen and memmem, and 64-bit division.
#include <cstdint>
#include <cstring>

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
  void* d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d <= s || d >= s + count) return memcpy(to, from, count);
  // Overlapping with the source below: from the end down.
  for (size_t i = count; i > 0; --i) d[i - 1] = s[i - 1];
  return to;
}

void* memset(void* to, int value, size_t count) {
  void* d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

void* memchr(const void* bytes, int value, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  const auto c = static_cast<unsigned char>(value);
  for (size_t i = 0; i < count; ++i)
    if (p[i] == c) return const_cast<unsigned char*>(p + i);
  return nullptr;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void* memmem(const void* hay, size_t size, const void* needle, size_t length) {
  const auto* h = static_cast<const unsigned char*>(hay);
  if (length == 0) return const_cast<unsigned char*>(h);
  for (size_t i = 0; i + length <= size; ++i)
    if (memcmp(h + i, needle, length) == 0) return const_cast<unsigned char*>(h + i);
  return nullptr;
}

// Unsigned 64-bit division, one quotient bit a step; a zero divisor raises
// the processor's division error, as a division instruction would.
static std::uint64_t DivideUnsigned(std::uint64_t n, std::uint64_t d, std::uint64_t* rest) {
  if (d == 0) {
    volatile std::uint32_t zero = 0;
    std::uint32_t one = 1;
    asm volatile("divl %1" : "+a"(one) : "r"(zero), "d"(0u));
  }
  std::uint64_t q = 0;
  std::uint64_t r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = (r << 1) | ((n >> bit) & 1);
    if (r >= d) {
      r -= d;
      q |= std::uint64_t{1} << bit;
    }
  }
  if (rest != nullptr) *rest = r;
  return q;
}

// The compiler's run-time names for 64-bit division on a 32-bit target.
std::uint64_t __udivdi3(  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    std::uint64_t n, std::uint64_t d) {
  return DivideUnsigned(n, d, nullptr);
}

std::uint64_t __umoddi3(  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    std::uint64_t n, std::uint64_t d) {
  std::uint64_t r = 0;
  DivideUnsigned(n, d, &r);
  return r;
}

std::int64_t __divdi3(  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    std::int64_t n, std::int64_t d) {
  const bool negative = (n < 0) != (d < 0);
  const std::uint64_t q =
      DivideUnsigned(n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n),
                     d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d), nullptr);
  return negative ? static_cast<std::int64_t>(0 - q) : static_cast<std::int64_t>(q);
}

std::int64_t __moddi3(  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    std::int64_t n, std::int64_t d) {
  std::uint64_t r = 0;
  DivideUnsigned(n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n),
                 d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d), &r);
  return n < 0 ? static_cast<std::int64_t>(0 - r) : static_cast<std::int64_t>(r);
}

// The compiler's run-time names for 64-bit shifts, which the smallest code
// calls rather than inlines; worked in 32-bit halves, so that they call
// nothing themselves.
namespace {
struct Halves {
  std::uint32_t Low;
  std::uint32_t High;
};
Halves Split(std::uint64_t v) {
  Halves h;
  memcpy(&h, &v, sizeof h);
  return h;
}
std::uint64_t Join(Halves h) {
  std::uint64_t v;
  memcpy(&v, &h, sizeof v);
  return v;
}
}  // namespace

std::uint64_t __ashldi3(  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    std::uint64_t value, int count) {
  Halves h = Split(value);
  const auto n = static_cast<std::uint32_t>(count) & 63u;
  if (n >= 32) {
    h.High = h.Low << (n - 32);
    h.Low = 0;
  } else if (n > 0) {
    h.High = (h.High << n) | (h.Low >> (32 - n));
    h.Low <<= n;
  }
  return Join(h);
}

std::uint64_t __lshrdi3(  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    std::uint64_t value, int count) {
  Halves h = Split(value);
  const auto n = static_cast<std::uint32_t>(count) & 63u;
  if (n >= 32) {
    h.Low = h.High >> (n - 32);
    h.High = 0;
  } else if (n > 0) {
    h.Low = (h.Low >> n) | (h.High << (32 - n));
    h.High >>= n;
  }
  return Join(h);
}

std::int64_t __ashrdi3(  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    std::int64_t value, int count) {
  Halves h = Split(static_cast<std::uint64_t>(value));
  const auto n = static_cast<std::uint32_t>(count) & 63u;
  const std::uint32_t sign = (h.High & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0u;
  if (n >= 32) {
    h.Low = n == 32 ? h.High : (h.High >> (n - 32)) | (sign << (64 - n));
    h.High = sign;
  } else if (n > 0) {
    h.Low = (h.Low >> n) | (h.High << (32 - n));
    h.High = (h.High >> n) | (sign << (32 - n));
  }
  return static_cast<std::int64_t>(Join(h));
}

}  // extern "C"
