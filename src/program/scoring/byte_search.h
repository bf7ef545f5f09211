// The byte loops the scan runs over every chunk it reads: zero bytes marked
// and the phrase searched. Each has a plain form that any processor runs and
// vector forms for x86-64 (SSE2, and AVX2 or AVX-512 where the processor has
// it), chosen once, at the first call; every form gives the same result byte
// for byte.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

// Puts 0x01 in place of every zero byte of bytes[0, count).
void MarkZeroBytes(std::uint8_t* bytes, std::size_t count);

// The first place in hay[0, size) where needle[0, length) lies wholly, or
// NotFound; an empty needle lies at 0. Linear in size for every needle: a
// phrase like "aaaa" over a run of "a" costs no more than other bytes.
std::size_t FindBytes(const std::uint8_t* hay, std::size_t size, const std::uint8_t* needle, std::size_t length);

// The phrase in a buffer read as a zero-terminated string: the first place
// at or after first where phrase[0, length) lies wholly in bytes[first, end)
// and before the first zero byte of bytes[0, end). NotFound when there is
// none, when the phrase is empty, or when first is past end.
std::size_t FindBeforeZero(const std::uint8_t* bytes, std::size_t first, std::size_t end, const std::uint8_t* phrase,
                           std::size_t length);

// The forms the loops take: the plain one, SSE2, AVX2, AVX-512 (with its
// byte operations), or the best this processor runs (the default). For the
// tests, which check every form.
enum class ByteSearchForm { Plain, Sse2, Avx2, Avx512, Best };
bool ByteSearchFormAvailable(ByteSearchForm form);
// Uses form (the best available one at or below it when this processor
// lacks it); returns the form now in use.
ByteSearchForm UseByteSearchForm(ByteSearchForm form);
