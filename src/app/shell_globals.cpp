/*
 * Holds the one set of globals, built on the first call in a way that is thread-safe by the
 * language's rules for local statics.
 */
#include "app/shell_globals.hpp"

namespace tarvo::app {

ShellGlobals& shell_globals() {
  static ShellGlobals globals;
  return globals;
}

}  // namespace tarvo::app
