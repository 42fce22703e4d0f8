#pragma once
// The site-script fixtures of the host tests, and the expected outcome of calling their
// functions, shared by the API tests, the tool tests and the thread test.

#include <string>
#include <vector>

namespace hosttest {

// Path of a file under tests/scripting/fixtures.
std::string FixturePath(const std::string& name);
// The text of a fixture file (empty when it cannot be read).
std::string Fixture(const std::string& name);

struct SiteCall {
  const char* function;
  std::vector<std::string> args;  // UTF-8 text arguments
  bool ok;                        // whether the call runs to its end
  const char* result;             // its result as text, when it does
};

// Calls of host_site_lib.pas that a catalogue makes, with their outcomes.
const std::vector<SiteCall>& SiteCalls();

}  // namespace hosttest
