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

#endif
