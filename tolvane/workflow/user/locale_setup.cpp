/*
 * Takes the user's locale, then overrides two categories; the order matters, since each later
 * setlocale call changes only its own category and leaves the rest as set first.
 */
#include "locale_setup.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace tolvane {

void useUserLocale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace tolvane
