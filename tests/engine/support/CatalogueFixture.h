// The test catalogue and the pages of its sites, for the resolver and tool tests.
#pragma once
#include <string>

#include "support/TestHttpServer.h"

namespace reelwink {

std::string ReadFile(const std::string& path);
// The text of tests/engine/fixtures/catalogue/Services.xml.
std::string FixtureCatalogue();
std::string FixtureCataloguePath();
// Serves the pages of the test catalogue's sites.
void ServeFixturePages(test::TestHttpServer& server);

}  // namespace reelwink
