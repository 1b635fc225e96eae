/*
 * Expands a format string into a caller's UCS-2 buffer in one pass. UnicodeVSPrint walks the
 * format and hands literal and converted units alike to one Sink, which drops what does not fit,
 * so no conversion has to check for space. Integers reach PutNumber as a magnitude and a sign
 * flag. Finish has to come last, since only it writes the terminator.
 */
#include "support/ucs2_print.h"

namespace nvar {
namespace {

// Output cursor that never writes past the last unit kept for the terminator.
class Sink {
 public:
  Sink(CHAR16* buffer, UINTN units) : buffer_(buffer), capacity_(units) {}
  void Put(CHAR16 c) {
    // With a capacity of 4 units, three are stored and later ones are dropped, which leaves Finish
    // room for the terminator.
    if (count_ + 1 < capacity_) buffer_[count_++] = c;
  }
  UINTN Finish() {
    if (capacity_ > 0) buffer_[count_] = 0;
    return count_;
  }

 private:
  CHAR16* buffer_;
  UINTN capacity_;
  UINTN count_ = 0;
};

void PutNumber(Sink& out, UINT64 value, bool negative, UINT32 base, bool upper, UINTN width,
               bool zeroPad) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The largest 64-bit value has 20 decimal digits, so the digits fit with room to spare.
  char tmp[24];
  UINTN n = 0;
  do {
    tmp[n++] = digits[value % base];
    value /= base;
  } while (value != 0 && n < sizeof(tmp));
  UINTN len = n + (negative ? 1 : 0);
  // The sign goes before zeros but after blanks: -5 in width 4 gives "-005" or "  -5".
  if (negative && zeroPad) out.Put(u'-');
  for (; len < width; ++len) out.Put(zeroPad ? u'0' : u' ');
  if (negative && !zeroPad) out.Put(u'-');
  while (n > 0) out.Put(static_cast<CHAR16>(tmp[--n]));
}

}  // namespace

UINTN UnicodeVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Args) {
  if (Buffer == nullptr || Format == nullptr || BufferSize < sizeof(CHAR16)) return 0;
  Sink out(Buffer, BufferSize / sizeof(CHAR16));
  for (const CHAR16* f = Format; *f != 0; ++f) {
    if (*f != u'%') {
      out.Put(*f);
      continue;
    }
    const CHAR16* start = f++;
    bool zeroPad = false;
    bool longArg = false;
    UINTN width = 0;
    if (*f == u'0') {
      zeroPad = true;
      ++f;
    }
    while (*f >= u'0' && *f <= u'9') width = width * 10 + static_cast<UINTN>(*f++ - u'0');
    if (*f == u'l') {
      longArg = true;
      ++f;
    }
    switch (*f) {
      case u's': {
        // Width and the zero flag are parsed but not applied to strings and characters.
        const CHAR16* s = va_arg(Args, const CHAR16*);
        if (s == nullptr) s = u"(null)";
        while (*s != 0) out.Put(*s++);
        break;
      }
      case u'a': {
        const char* s = va_arg(Args, const char*);
        if (s == nullptr) s = "(null)";
        while (*s != 0) out.Put(static_cast<CHAR16>(static_cast<unsigned char>(*s++)));
        break;
      }
      case u'c':
        // A CHAR16 passed through the ellipsis is promoted to int and must be read as one.
        out.Put(static_cast<CHAR16>(va_arg(Args, int)));
        break;
      case u'd': {
        INT64 v = longArg ? va_arg(Args, INT64) : va_arg(Args, INT32);
        const bool neg = v < 0;
        // Negating in unsigned arithmetic also works for the smallest INT64, whose magnitude 2^63
        // does not fit a signed value.
        const UINT64 mag = neg ? (~static_cast<UINT64>(v) + 1) : static_cast<UINT64>(v);
        PutNumber(out, mag, neg, 10, false, width, zeroPad);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        UINT64 v = longArg ? va_arg(Args, UINT64) : va_arg(Args, UINT32);
        PutNumber(out, v, false, *f == u'u' ? 10 : 16, *f == u'X', width, zeroPad);
        break;
      }
      case u'%':
        out.Put(u'%');
        break;
      case 0:
        // A lone '%' at the end: copy it and stop.
        for (const CHAR16* c = start; c < f; ++c) out.Put(*c);
        // f stands on the terminator here, so going round the loop would step past it.
        return out.Finish();
      default:
        // No argument is consumed: "%5q" comes out as "%5q".
        for (const CHAR16* c = start; c <= f; ++c) out.Put(*c);
        break;
    }
  }
  return out.Finish();
}

UINTN UnicodeSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...) {
  va_list args;
  va_start(args, Format);
  const UINTN n = UnicodeVSPrint(Buffer, BufferSize, Format, args);
  va_end(args);
  return n;
}

}  // namespace nvar
