/* Wide strings of a test application in its driver manager's width:
   APP_WIDTH 2 (unixODBC, UTF-16) or 4 (iODBC, wchar_t / UCS-4). */
#ifndef OMBRIX_TEST_APP_STRINGS_H
#define OMBRIX_TEST_APP_STRINGS_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if APP_WIDTH == 4
typedef uint32_t app_char;
#else
typedef uint16_t app_char;
#endif

static int g_failures = 0;

#define CHECK(cond, ...)                                         \
  do {                                                           \
    if (!(cond)) {                                               \
      ++g_failures;                                              \
      fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                              \
      fputc('\n', stderr);                                       \
    }                                                            \
  } while (0)

/* ASCII text into a zero-terminated application string. */
static inline void to_app(const char* s, app_char* out) {
  while (*s) *out++ = (unsigned char)*s++;
  *out = 0;
}

/* An application string back as 8-bit text ('?' for anything not ASCII). */
static inline void from_app(const app_char* in, char* out, size_t n) {
  size_t i = 0;
  for (; in[i] && i + 1 < n; ++i) out[i] = in[i] < 128 ? (char)in[i] : '?';
  out[i] = 0;
}

/* A code point as UTF-8 at out (room for 4 bytes); answers the bytes written. */
static inline size_t utf8_put(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = (char)c;
    return 1;
  }
  if (c < 0x800) {
    out[0] = (char)(0xC0 | (c >> 6));
    out[1] = (char)(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = (char)(0xE0 | (c >> 12));
    out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[2] = (char)(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (c >> 18));
  out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
  out[3] = (char)(0x80 | (c & 0x3F));
  return 4;
}

/* UTF-8 text into a zero-terminated application string (UTF-16 with
   surrogates, or UTF-32), and back. */
static inline void app_text_from_utf8(const char* s, app_char* out) {
  const unsigned char* p = (const unsigned char*)s;
  while (*p) {
    uint32_t c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    for (; more && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
    if (sizeof(app_char) == 2 && c >= 0x10000) {
      *out++ = (app_char)(0xD800 + ((c - 0x10000) >> 10));
      *out++ = (app_char)(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *out++ = (app_char)c;
    }
  }
  *out = 0;
}

static inline void app_text_to_utf8(const app_char* in, char* out, size_t n) {
  size_t o = 0;
  for (; *in && o + 5 < n; ++in) {
    uint32_t c = *in;
    if (sizeof(app_char) == 2 && c >= 0xD800 && c < 0xDC00 && in[1] >= 0xDC00 && in[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[1] - 0xDC00);
      ++in;
    }
    o += utf8_put(c, out + o);
  }
  out[o] = 0;
}

#endif
