// A site that lists many videos on each page, for the page-walk tests: its catalogue, and its two
// pages served by a loopback server (two videos and the next page, then one video).
#pragma once

#include "engine/ServicesDeserializer.h"
#include "support/TestHttpServer.h"

#include <string>

namespace reelwink::test {

// Makes the catalogue in use the one site "Virtual", for addresses on /virtual.test/.
inline void LoadVirtualSiteCatalogue()
{
    SetRWWebsites(LoadRWWebsitesFromXML(R"XML(<services>
      <webservice URL="/virtual.test/" DisplayName="Virtual" type="virtual">
        <parsekeyword type="str:parsefromkeyword" param="host" from="%URL%">http://%PARAM%/</parsekeyword>
        <if type="not-exists" val1="%virtual-prev%"><get>http://%host%/virtual.test/page1</get></if>
        <if val1="%virtual-prev%"><get>%virtual-prev%</get></if>
        <parsekeyword type="str:regexp" param="virtual-url" post-replace="$1">&lt;a href="([^"]+)"&gt;</parsekeyword>
        <parsekeyword type="str:regexp" param="virtual-title" post-replace="\1">&lt;a href="[^"]+"&gt;([^&lt;]*)&lt;/a&gt;</parsekeyword>
        <parsekeyword param="virtual-next">next="%PARAM%"</parsekeyword>
      </webservice></services>)XML"));
}

// Serves the two pages: "One & only" and "Two" (host/v1, host/v2) and the next page, then "Three"
// (host/v3). Answers the server's base address.
inline std::string ServeVirtualSite(TestHttpServer& server)
{
    const std::string host = server.url("");
    server.serve("/virtual.test/page1", "<a href=\"" + host + "/v1\">One &amp; only</a> <a href=\"" + host +
                                            "/v2\">Two</a> next=\"" + host + "/virtual.test/page2\"");
    server.serve("/virtual.test/page2", "<a href=\"" + host + "/v3\">Three</a>");
    return host;
}

}  // namespace reelwink::test
