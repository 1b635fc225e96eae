// The four memory functions the compiler calls for struct copies and
// zeroing, and the core's support/ uses. They are written with string
// instructions so that the compiler cannot turn them back into calls to
// themselves.
#include <stddef.h>

extern "C" {

// Eight bytes a step, then the rest byte by byte: an emulated CPU runs
// string instructions one element at a time.
void* memcpy(void* dst, const void* src, size_t n) {
  void* d = dst;
  size_t words = n / 8;
  size_t bytes = n % 8;
  asm volatile("rep movsq" : "+D"(d), "+S"(src), "+c"(words) : : "memory");
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(bytes) : : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  // Overlapping with the destination above the source: copy backwards.
  d += n - 1;
  s += n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  void* d = dst;
  size_t words = n / 8;
  size_t bytes = n % 8;
  const unsigned long long pattern = 0x0101010101010101ULL * static_cast<unsigned char>(value);
  asm volatile("rep stosq" : "+D"(d), "+c"(words) : "a"(pattern) : "memory");
  asm volatile("rep stosb" : "+D"(d), "+c"(bytes) : "a"(pattern) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
