/*
 * Checks LocaleCharset against the C library's own reading of LC_ALL, LC_CTYPE and LANG, for
 * combinations set directly in the process environment. Each case sets the three variables and
 * compares the two answers. The variables are unset at the end.
 */
#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "program/startup.h"

namespace boral {
namespace {

// What the C library itself makes of the environment.
Charset ByTheLibrary() {
  // The empty name makes the library choose the locale from the environment.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  // "ANSI_X3.4-1968" is glibc's name for ASCII; any codeset other than the two named here counts
  // as Latin-1.
  const Charset charset = std::strcmp(codeset, "UTF-8") == 0 ? Charset::kUtf8
                          : std::strcmp(codeset, "ANSI_X3.4-1968") == 0
                              ? Charset::kAscii
                              : Charset::kLatin1;
  // Restores the "C" locale so the next case and later tests start from the default.
  std::setlocale(LC_CTYPE, "C");
  return charset;
}

void Set(const char* variable, const char* value) {
  // A null value removes the variable rather than setting it empty; an empty value is a different
  // case.
  if (value == nullptr) {
    unsetenv(variable);
  } else {
    setenv(variable, value, 1);
  }
}

// The names known without loading a locale give the library's own answer,
// whichever variable names them.
TEST(LocaleCharset, KnownNamesGiveTheLibrarysAnswer) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
  };
  // By POSIX rules, LC_ALL takes precedence over LC_CTYPE, which takes precedence over LANG, and
  // an empty value counts as unset. For example, {"", "C.UTF-8", "C"} resolves through LC_CTYPE.
  const Case cases[] = {
      {nullptr, nullptr, nullptr},   {nullptr, nullptr, "C"},
      {nullptr, nullptr, "POSIX"},   {nullptr, nullptr, "C.UTF-8"},
      {nullptr, nullptr, "C.utf8"},  {"C", nullptr, "C.UTF-8"},
      {"", "C.UTF-8", "C"},          {nullptr, "", "C.UTF-8"},
      {"C.UTF-8", "POSIX", nullptr},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.lc_all ? each.lc_all : "-") + " " +
                 (each.lc_ctype ? each.lc_ctype : "-") + " " +
                 (each.lang ? each.lang : "-"));
    Set("LC_ALL", each.lc_all);
    Set("LC_CTYPE", each.lc_ctype);
    Set("LANG", each.lang);
    EXPECT_EQ(LocaleCharset(), ByTheLibrary());
  }
  // Leaves the environment without these variables for the tests that follow.
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  unsetenv("LANG");
}

}  // namespace
}  // namespace boral
